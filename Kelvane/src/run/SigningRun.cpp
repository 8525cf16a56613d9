#include "run/SigningRun.h"

#include <string>

#include "device/DeviceFiles.h"
#include "device/DevicePaths.h"
#include "sigengine/bytes.h"
#include "sigfile/SigFile.h"
#include "sigfile/WorkingStorage.h"
#include "text/Utf16.h"

namespace kelvane {

namespace {

constexpr std::int32_t kWalkKeySet = 1;
constexpr std::u16string_view kBootImages[] = {u"eboot.nb0", u"nk.nb0"};

// The open list of one run, and whether every write to it landed.
DevFile g_sigListLog;
bool g_sigListComplete = false;

void WriteU16(std::u16string_view text, bool terminate) {
  std::uint8_t bytes[2 * (kMaxPath + 1)];
  std::size_t n = 0;
  for (char16_t c : text) {
    sigengine::StoreLe16(bytes + n, static_cast<std::uint16_t>(c));
    n += 2;
  }
  if (terminate) {
    bytes[n++] = 0;
    bytes[n++] = 0;
  }
  if (!g_sigListLog.Write(bytes, n)) g_sigListComplete = false;
}

// "\mDOC 4" + "\" + the path below the Applications folder, a zero character, then CR LF.
void AppendListEntry(std::u16string_view fullPath) {
  char16_t line[kMaxPath];
  U16Copy(line, kMaxPath, kListDeviceFolder);
  U16Append(line, kMaxPath, u"\\");
  U16Append(line, kMaxPath, fullPath.substr(kApplicationsFolder.size()));
  WriteU16(std::u16string_view(line, U16Length(line, kMaxPath)), true);
  WriteU16(u"\r\n", false);
}

bool IsBootImage(std::u16string_view foldedPath) {
  for (std::u16string_view image : kBootImages) {
    if (U16Contains(foldedPath, image)) return true;
  }
  return false;
}

// A signature file is never taken up: its own signature file would be itself (eboot.nb0.sig,
// found by its "eboot.nb0", would be signed over itself and so destroy eboot.nb0.bak's signature).
bool IsSignatureFile(std::u16string_view name) {
  return name.size() >= 4 && U16EqualFolded(name.substr(name.size() - 4), u".sig");
}

bool VerifiedOrSigned(std::u16string_view path) {
  return VerifyFile(path, kWalkKeySet) == 1 || SignFile(path, 0, 0, 5, 1, 2, 2) == 1;
}

// An entry whose full path would not fit the device's 260-character buffers: no file of it can
// be signed or walked, so a folder or a chosen file there fails the run instead of being passed
// over as if it were fine.
int TooLongEntry(std::u16string_view folder, const DevFindEntry& entry, RunSink& window) {
  std::u16string path(folder);
  path += u'\\';
  path += entry.name;
  // Whoever shows progress gets at most what a path buffer holds.
  const std::u16string_view shown = std::u16string_view(path).substr(0, kMaxPath - 1);
  if ((entry.attributes & kAttrFolder) != 0) {
    window.Post(SigProgressMessage, shown, 0);
    return 0;
  }
  if (entry.sizeHigh == 0 && entry.sizeLow == 0) return 1;
  if (IsSignatureFile(path)) return 1;
  if (HasExtension(path, u"exe") == 1 || HasExtension(path, u"dll") == 1) {
    window.Post(SigProgressMessage, shown, 0);
    return 0;
  }
  for (char16_t& c : path) c = U16FoldChar(c);
  if (IsBootImage(path)) {
    window.Post(SigProgressMessage, std::u16string_view(path).substr(0, kMaxPath - 1), 0);
    return 0;
  }
  return 1;
}

}  // namespace

int HasExtension(std::u16string_view path, std::u16string_view ext) {
  if (path.size() < 3 || ext.size() < 3) return 0;
  return U16EqualFolded(path.substr(path.size() - 3), ext.substr(0, 3)) ? 1 : 0;
}

int SignFolder(std::u16string_view folder, RunSink& window) {
  DevFind find;
  switch (find.Open(folder)) {
    case FindOpen::kOpened:
      break;
    case FindOpen::kMissingOrEmpty:
      return 1;
    case FindOpen::kFailed:
      // It may hold files that would stay unsigned: the run cannot pass it over.
      window.Post(SigProgressMessage, folder, 0);
      return 0;
  }
  DevFindEntry entry;
  char16_t fullPath[kMaxPath];
  while (find.Next(entry)) {
    fullPath[0] = 0;
    const std::u16string_view name(entry.name, U16Length(entry.name, kMaxPath));
    if (!U16Copy(fullPath, kMaxPath, folder) || !U16Append(fullPath, kMaxPath, u"\\") ||
        !U16Append(fullPath, kMaxPath, name)) {
      if (TooLongEntry(folder, entry, window) == 0) return 0;
      continue;
    }
    const std::u16string_view path(fullPath, U16Length(fullPath, kMaxPath));

    if ((entry.attributes & kAttrFolder) != 0) {
      if (entry.unspellable) {
        // No device path reaches it, so it cannot be enumerated: like an unreadable folder.
        window.Post(SigProgressMessage, path, 0);
        return 0;
      }
      if (SignFolder(path, window) == 0) return 0;
      continue;
    }
    if (entry.sizeHigh == 0 && entry.sizeLow == 0) continue;
    if (IsSignatureFile(name)) continue;

    if (HasExtension(path, u"exe") == 1 || HasExtension(path, u"dll") == 1) {
      window.Post(SigProgressMessage, path, 0);
      if (!VerifiedOrSigned(path)) return 0;
      AppendListEntry(path);
      continue;
    }

    // Boot images are found in the folded path; the file is used as found, since a host file
    // system, unlike the device's, may tell the cases apart.
    char16_t folded[kMaxPath];
    U16Copy(folded, kMaxPath, path);
    U16FoldInPlace(folded);
    const std::u16string_view foldedPath(folded, path.size());
    if (!IsBootImage(foldedPath)) continue;
    window.Post(SigProgressMessage, foldedPath, 0);
    if (!VerifiedOrSigned(path)) return 0;
  }
  if (find.failed()) {
    // The rest of the folder is unknown: a failed read is not its end.
    window.Post(SigProgressMessage, folder, 0);
    return 0;
  }
  return 1;
}

int SigningRun(RunSink& window) {
  RunGuard guard;
  if (!guard.held()) {
    window.Post(SigDoneMessage, {}, 0);
    return -1;
  }
  DevDeleteFile(kSdSigListPath);
  const bool created = g_sigListLog.OpenWrite(kRootSigListPath);
  g_sigListComplete = created;
  const int walked = SignFolder(kApplicationsFolder, window);
  g_sigListLog.Close();
  // The list is copied whatever the walk's outcome, but only when this run created it: after a
  // failed create, "\SigList.log" is an older run's list. A list that was not written whole or
  // did not reach the SD card fails the run rather than passing for this run's list.
  // Without an update folder on the SD card there is nowhere to copy to, and nothing missing.
  const bool copied = created && DevCopyFile(kRootSigListPath, kSdSigListPath) == 1;
  const bool ok =
      walked == 1 && g_sigListComplete && (copied || !DevFolderExists(kApplicationsFolder));
  window.Post(SigDoneMessage, {}, ok ? 1 : 0);
  return ok ? 0 : -1;
}

}  // namespace kelvane
