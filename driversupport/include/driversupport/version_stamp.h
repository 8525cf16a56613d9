// The version stamp each driver library writes at its start: the string value "Version" under
// its key below the registry's local-machine root, the version with its terminating zero.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace driversupport {

// False only when the key opened but the value could not be set; "RegSetValueEx failed\n" is
// then written to the debug output. A key that cannot be created or opened is passed over
// without a word.
inline bool WriteVersionStamp(const char16_t* key, const char16_t* version) {
  platform::RegistryKey opened = nullptr;
  if (platform::RegistryCreateKey(key, &opened) != platform::kRegistryOk) return true;
  // The string and its terminating zero, in bytes: 14 for "V08.11".
  const auto bytes =
      static_cast<uint32_t>((std::char_traits<char16_t>::length(version) + 1) * sizeof(char16_t));
  const bool set =
      platform::RegistrySetString(opened, u"Version", version, bytes) == platform::kRegistryOk;
  platform::RegistryCloseKey(opened);
  if (!set) platform::DebugPrint(u"RegSetValueEx failed\n");
  return set;
}

}  // namespace driversupport
