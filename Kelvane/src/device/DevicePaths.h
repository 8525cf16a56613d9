// The device's fixed paths and the host folder that stands for the device's "\".
#pragma once

#include <string>
#include <string_view>

#include "text/Utf16.h"

namespace kelvane {

inline constexpr std::u16string_view kApplicationsFolder =
    u"\\SD Memory\\GPS Update Files\\{5E2C7A41-93D8-4F0B-A6E2-1C47B9D03F88}\\Applications";
static_assert(kApplicationsFolder.size() == 79);

inline constexpr std::u16string_view kSdSigListPath =
    u"\\SD Memory\\GPS Update Files\\{5E2C7A41-93D8-4F0B-A6E2-1C47B9D03F88}\\Applications\\SigList."
    u"log";
inline constexpr std::u16string_view kRootSigListPath = u"\\SigList.log";
inline constexpr std::u16string_view kListDeviceFolder = u"\\mDOC 4";
inline constexpr std::u16string_view kKeyFilePath = u"\\VORTAN\\pkeys2.e";

// The host folder for "\". Set once at start-up, before any run.
void SetDeviceRoot(std::string hostFolder);
const std::string& DeviceRoot();

// Host path for a device path ("\A\B" -> "<root>/A/B"), found as every file operation finds
// it (device/Resolve.h): the device's file system ignores case, so a component that does not
// exist as spelt is looked up case-blind among its siblings; a component that matches nothing
// is kept as spelt (a file about to be created), and so is everything below a missing folder.
// False for a path that is not absolute, holds a "/" or a malformed character, or names "." or
// "..", and for one that leads through a link, into another file system or through a folder
// that cannot be listed.
bool HostPathFor(std::u16string_view devicePath, std::string& hostPath);

}  // namespace kelvane
