#include "run/SigningRun.h"

#include <string>
#include <vector>

#include "device/DeviceFiles.h"
#include "device/DevicePaths.h"
#include "keys/Keys.h"
#include "sigengine/bytes.h"
#include "sigfile/SigFile.h"
#include "sigfile/WorkingStorage.h"
#include "text/Utf16.h"

namespace kelvane {

namespace {

constexpr std::int32_t kWalkKeySet = 1;
constexpr std::u16string_view kBootImages[] = {u"eboot.nb0", u"nk.nb0"};
// The largest signature list a check reads (a list entry is at most 2 * 262 bytes).
constexpr std::int32_t kMaxListBytes = 16 * 1024 * 1024;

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

// "\mDOC 4" + "\" + the path below the Applications folder.
bool ListEntryFor(std::u16string_view fullPath, char16_t (&line)[kMaxPath]) {
  return U16Copy(line, kMaxPath, kListDeviceFolder) && U16Append(line, kMaxPath, u"\\") &&
         U16Append(line, kMaxPath, fullPath.substr(kApplicationsFolder.size()));
}

// The list entry, a zero character, then CR LF.
void AppendListEntry(std::u16string_view fullPath) {
  char16_t line[kMaxPath];
  ListEntryFor(fullPath, line);
  WriteU16(std::u16string_view(line, U16Length(line, kMaxPath)), true);
  WriteU16(u"\r\n", false);
}

// A boot image's name occurs in the folded path (the device folds the path, then searches).
bool IsBootImage(std::u16string_view path) {
  for (std::u16string_view image : kBootImages) {
    for (std::size_t at = 0; at + image.size() <= path.size(); ++at) {
      std::size_t i = 0;
      while (i < image.size() && U16FoldChar(path[at + i]) == image[i]) ++i;
      if (i == image.size()) return true;
    }
  }
  return false;
}

// A signature file is never taken up: its own signature file would be itself (eboot.nb0.sig,
// found by its "eboot.nb0", would be signed over itself and so destroy eboot.nb0.bak's signature).
bool IsSignatureFile(std::u16string_view name) {
  return name.size() >= 4 && U16EqualFolded(name.substr(name.size() - 4), u".sig");
}

enum class Chosen { kNo, kListed, kBootImage };

// Which files the run takes up: non-empty executables and libraries (listed), and boot images.
Chosen Choose(std::u16string_view path, const DevFindEntry& entry) {
  if (entry.sizeHigh == 0 && entry.sizeLow == 0) return Chosen::kNo;
  if (IsSignatureFile(path)) return Chosen::kNo;
  if (HasExtension(path, u"exe") == 1 || HasExtension(path, u"dll") == 1) return Chosen::kListed;
  return IsBootImage(path) ? Chosen::kBootImage : Chosen::kNo;
}

enum class Mode { kSign, kCheck };

struct Walk {
  Mode mode;
  RunSink& window;
  // Checking: the list entries the signed executables and libraries make.
  std::vector<std::u16string> listed;
  bool allGood = true;
};

// A failure at a path: shown as progress (cut to what a path buffer holds) and reported.
void Fail(Walk& walk, std::u16string_view path, Outcome why) {
  const std::u16string_view shown = path.substr(0, std::min(path.size(), kMaxPath - 1));
  walk.window.Post(SigProgressMessage, shown, 0);
  walk.window.Report(shown, why);
  walk.allGood = false;
}

// Signing: verified, else signed. Checking: the verdict alone.
Outcome TakeUp(Walk& walk, std::u16string_view path) {
  const Verdict verdict = VerifyFileFor(path, kWalkKeySet);
  if (walk.mode == Mode::kCheck) {
    switch (verdict) {
      case Verdict::kValid:
        return Outcome::kValid;
      case Verdict::kMissing:
        return Outcome::kMissing;
      case Verdict::kWrong:
        return Outcome::kWrong;
      case Verdict::kUnreadable:
        return Outcome::kUnreadable;
    }
  }
  if (verdict == Verdict::kValid) return Outcome::kValid;
  return SignFile(path, kWholeFileOffset, kWholeFileLength, DigestMd5, kSigningKeySet,
                  kSigningKeyId1, kSigningKeyId2) == 1
             ? Outcome::kSigned
             : Outcome::kNotSigned;
}

// 1 to go on, 0 when the walk stops (signing stops at its first failure; checking goes on to
// report every file, and stops only in a folder it cannot list).
int WalkFolder(std::u16string_view folder, Walk& walk) {
  const bool goOn = walk.mode == Mode::kCheck;
  DevFind find;
  switch (find.Open(folder)) {
    case FindOpen::kOpened:
      break;
    case FindOpen::kMissingOrEmpty:
      return 1;
    case FindOpen::kFailed:
      // It may hold files that would stay unsigned: the run cannot pass it over.
      Fail(walk, folder, Outcome::kUnreadableFolder);
      return goOn ? 1 : 0;
  }
  DevFindEntry entry;
  char16_t fullPath[kMaxPath];
  std::u16string longPath;
  while (find.Next(entry)) {
    const std::u16string_view name(entry.name, U16Length(entry.name, kMaxPath));
    fullPath[0] = 0;
    const bool fits = U16Copy(fullPath, kMaxPath, folder) && U16Append(fullPath, kMaxPath, u"\\") &&
                      U16Append(fullPath, kMaxPath, name);
    if (!fits) {
      longPath.assign(folder);
      longPath += u'\\';
      longPath += name;
    }
    const std::u16string_view path =
        fits ? std::u16string_view(fullPath, U16Length(fullPath, kMaxPath)) : longPath;

    // Nothing in the tree may lead elsewhere: a link or a mount fails the run, whatever it is.
    if (entry.refusal != EntryRefusal::kNone) {
      Fail(walk, path,
           entry.refusal == EntryRefusal::kLink ? Outcome::kLink : Outcome::kOtherFileSystem);
      if (!goOn) return 0;
      continue;
    }
    const bool isFolder = (entry.attributes & kAttrFolder) != 0;
    const Chosen chosen = isFolder ? Chosen::kNo : Choose(path, entry);
    if (!isFolder && chosen == Chosen::kNo) continue;
    // A folder or chosen file no device path reaches: it could be neither walked nor signed.
    if (!fits || entry.unspellable) {
      Fail(walk, path, !fits ? Outcome::kTooLong : Outcome::kUnspellable);
      if (!goOn) return 0;
      continue;
    }
    if (isFolder) {
      if (WalkFolder(path, walk) == 0) return 0;
      continue;
    }

    char16_t folded[kMaxPath];
    std::u16string_view shown = path;
    if (chosen == Chosen::kBootImage) {
      // Boot images are reported folded, as the device finds them; the file is used as found,
      // since a host file system, unlike the device's, may tell the cases apart.
      U16Copy(folded, kMaxPath, path);
      U16FoldInPlace(folded);
      shown = std::u16string_view(folded, path.size());
    }
    walk.window.Post(SigProgressMessage, shown, 0);
    const Outcome outcome = TakeUp(walk, path);
    walk.window.Report(shown, outcome);
    if (!OutcomeIsGood(outcome)) {
      walk.allGood = false;
      if (!goOn) return 0;
      continue;
    }
    if (chosen == Chosen::kListed) {
      if (walk.mode == Mode::kSign) {
        AppendListEntry(path);
      } else {
        char16_t line[kMaxPath];
        if (ListEntryFor(path, line)) walk.listed.emplace_back(line, U16Length(line, kMaxPath));
      }
    }
  }
  if (find.failed()) {
    // The rest of the folder is unknown: a failed read is not its end.
    Fail(walk, folder, Outcome::kUnreadableFolder);
    return goOn ? 1 : 0;
  }
  return 1;
}

// The entries of the SD card's list; false when it cannot be read.
bool ReadList(std::vector<std::u16string>& entries) {
  entries.clear();
  DevFile file;
  std::int32_t size = 0;
  if (!file.OpenRead(kSdSigListPath) || !file.Size(size) || size > kMaxListBytes) return false;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (size > 0 && !file.ReadExact(bytes.data(), bytes.size())) return false;
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<char16_t>(sigengine::LoadLe16(bytes.data() + i)));
  }
  if (bytes.size() % 2 != 0) text.push_back(u'\uFFFD');  // a cut-short character: no entry
  static constexpr std::u16string_view kEnd(u"\0\r\n", 3);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find(kEnd, start);
    if (end == std::u16string::npos) {
      entries.push_back(text.substr(start));  // malformed tail: matches no file
      break;
    }
    entries.push_back(text.substr(start, end - start));
    start = end + kEnd.size();
  }
  return true;
}

// Every signed executable and library once in the list, and nothing else in it.
void CheckList(Walk& walk) {
  std::vector<std::u16string> entries;
  if (!ReadList(entries)) entries.clear();
  std::vector<bool> matched(entries.size(), false);
  for (const std::u16string& want : walk.listed) {
    bool found = false;
    for (std::size_t i = 0; i < entries.size() && !found; ++i) {
      if (!matched[i] && entries[i] == want) matched[i] = found = true;
    }
    if (!found) {
      walk.window.Report(want, Outcome::kNotListed);
      walk.allGood = false;
    }
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!matched[i]) {
      walk.window.Report(entries[i], Outcome::kListedNotSigned);
      walk.allGood = false;
    }
  }
}

}  // namespace

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kValid:
      return "valid";
    case Outcome::kSigned:
      return "signed";
    case Outcome::kMissing:
      return "missing";
    case Outcome::kWrong:
      return "wrong";
    case Outcome::kUnreadable:
      return "unreadable";
    case Outcome::kNotSigned:
      return "not-signed";
    case Outcome::kLink:
      return "link";
    case Outcome::kOtherFileSystem:
      return "other-file-system";
    case Outcome::kUnspellable:
      return "unspellable";
    case Outcome::kTooLong:
      return "too-long";
    case Outcome::kUnreadableFolder:
      return "unreadable-folder";
    case Outcome::kListFailed:
      return "list-failed";
    case Outcome::kNotListed:
      return "not-listed";
    case Outcome::kListedNotSigned:
      return "listed-not-signed";
  }
  return "unknown";
}

const char* OutcomeReason(Outcome outcome) {
  switch (outcome) {
    case Outcome::kValid:
      return "has a valid signature";
    case Outcome::kSigned:
      return "signed";
    case Outcome::kMissing:
      return "has no signature file";
    case Outcome::kWrong:
      return "has a signature file that does not verify it";
    case Outcome::kUnreadable:
      return "cannot be read whole";
    case Outcome::kNotSigned:
      return "has no valid signature and could not be signed";
    case Outcome::kLink:
      return "is a symbolic link; the tree may hold none";
    case Outcome::kOtherFileSystem:
      return "is on another file system (a mount point); the walk stays on the root's";
    case Outcome::kUnspellable:
      return "has a name the device cannot spell (not UTF-8, or holding a backslash)";
    case Outcome::kTooLong:
      return "has a path too long for the device's 260-character buffers";
    case Outcome::kUnreadableFolder:
      return "is a folder that cannot be listed whole";
    case Outcome::kListFailed:
      return "could not be written whole or copied to the SD card";
    case Outcome::kNotListed:
      return "is signed but missing from SigList.log";
    case Outcome::kListedNotSigned:
      return "is in SigList.log but names no validly signed file";
  }
  return "failed";
}

int HasExtension(std::u16string_view path, std::u16string_view ext) {
  if (path.size() < 3 || ext.size() < 3) return 0;
  return U16EqualFolded(path.substr(path.size() - 3), ext.substr(0, 3)) ? 1 : 0;
}

int SignFolder(std::u16string_view folder, RunSink& window) {
  Walk walk{Mode::kSign, window, {}, true};
  return WalkFolder(folder, walk);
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
  Walk walk{Mode::kSign, window, {}, true};
  const int walked = WalkFolder(kApplicationsFolder, walk);
  g_sigListLog.Close();
  // The list is copied whatever the walk's outcome, but only when this run created it: after a
  // failed create, "\SigList.log" is an older run's list. A list that was not written whole or
  // did not reach the SD card fails the run rather than passing for this run's list.
  // Without an update folder on the SD card there is nowhere to copy to, and nothing missing.
  const bool copied = created && DevCopyFile(kRootSigListPath, kSdSigListPath) == 1;
  const bool listed = g_sigListComplete && (copied || !DevFolderExists(kApplicationsFolder));
  if (!listed) window.Report(kRootSigListPath, Outcome::kListFailed);
  const bool ok = walked == 1 && listed;
  window.Post(SigDoneMessage, {}, ok ? 1 : 0);
  return ok ? 0 : -1;
}

int CheckingRun(RunSink& window) {
  RunGuard guard;
  if (!guard.held()) {
    window.Post(SigDoneMessage, {}, 0);
    return -1;
  }
  Walk walk{Mode::kCheck, window, {}, true};
  WalkFolder(kApplicationsFolder, walk);
  CheckList(walk);
  window.Post(SigDoneMessage, {}, walk.allGood ? 1 : 0);
  return walk.allGood ? 0 : -1;
}

}  // namespace kelvane
