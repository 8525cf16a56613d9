// File operations on device paths, the roles the signing run needs from the device's file
// system. Every operation reaches its file through open folder handles (device/Resolve.h):
// from the walk's open folder when the file lies in it, else from the root; never through a
// link, never onto another file system. Each passes its fault point.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "device/Resolve.h"
#include "text/Utf16.h"

namespace kelvane {

inline constexpr std::uint32_t kAttrFolder = 0x10;
inline constexpr std::uint32_t kAttrArchive = 0x20;

// 1 when the file was deleted, else 0.
int DevDeleteFile(std::u16string_view path);

// Copies `from` over `to` (created or replaced). 1 on success, else 0.
int DevCopyFile(std::u16string_view from, std::u16string_view to);

// 1 when the path names a regular file, else 0.
int DevFileExists(std::u16string_view path);

// 1 when the path names a folder, else 0.
int DevFolderExists(std::u16string_view path);

// The size of a regular file as a signed 32-bit number. 1 on success; 0 for a missing file,
// something that is not a file (a link included), or a size that does not fit.
int DevFileSize(std::u16string_view path, std::int32_t& size);

// One open file. Reads may go through a caller-owned read-ahead buffer; the data still reaches
// the caller in the pieces it asks for.
class DevFile {
 public:
  DevFile() = default;
  DevFile(const DevFile&) = delete;
  DevFile& operator=(const DevFile&) = delete;
  ~DevFile() { Close(); }

  // A regular file only: a link, another file system or anything else fails.
  bool OpenRead(std::u16string_view path, std::uint8_t* readAhead = nullptr,
                std::size_t readAheadSize = 0);
  // The open file's size as a signed 32-bit number (the size fault point): false when it does
  // not fit. Size and bytes come from the same open file.
  bool Size(std::int32_t& size);
  // True when the open file still has the size and change time `Size` saw: nothing wrote to
  // or truncated it since. A read that raced a change (a truncation can zero bytes a read is
  // copying) is caught by this, not by the byte count.
  bool UnchangedSinceSize();
  // Creates the file, or truncates it if it exists.
  bool OpenWrite(std::u16string_view path);
  bool Seek(std::int32_t offset);
  // Reads up to `count` bytes. Fails when the stream reports an error, or when no byte came and
  // the stream is at its end.
  bool ReadChunk(void* buffer, std::size_t count, std::size_t& got);
  // Succeeds only when all `count` bytes arrive.
  bool ReadExact(void* buffer, std::size_t count);
  // True when a further read delivers nothing because the file has ended (not on an error).
  bool AtEnd();
  // Succeeds only when all bytes were written.
  bool Write(const void* buffer, std::size_t count);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  bool Fill();

  int fd_ = -1;
  // What `Size` saw: the size and the change and modification times.
  bool sized_ = false;
  std::int64_t seenSize_ = 0;
  std::int64_t seenChange_[2] = {0, 0};
  std::int64_t seenModify_[2] = {0, 0};
  std::uint8_t* ahead_ = nullptr;
  std::size_t aheadSize_ = 0;
  std::size_t aheadPos_ = 0;
  std::size_t aheadLen_ = 0;
  bool eof_ = false;
  bool error_ = false;
};

// readdir through its fault point: null at the end of the folder (errno left 0 when it was 0)
// and null with errno set when the read failed. An armed fault fails the read with EOVERFLOW, as
// a 32-bit host's readdir does for an entry it cannot represent. Callers clear errno first.
::dirent* ReadFolderEntry(DIR* dir);

// One folder entry as the device's enumeration reports it.
enum class EntryRefusal : std::uint8_t {
  kNone,
  kLink,             // a symbolic link (to anything, or dangling)
  kOtherFileSystem,  // a mount point or bind mount: not on the folder's file system
};

struct DevFindEntry {
  char16_t name[kMaxPath];
  std::uint32_t attributes;
  std::uint32_t sizeHigh;
  std::uint32_t sizeLow;
  // The host's name could not be spelt on the device (see DevFind); nothing can reach the entry
  // by its device path.
  bool unspellable;
  // Set for an entry the walk must not pass over nor enter (attributes then 0).
  EntryRefusal refusal;
};

enum class FindOpen {
  kOpened,          // entries follow (possibly none)
  kMissingOrEmpty,  // no such folder: nothing to enumerate
  kFailed,          // the folder exists, or may, but cannot be enumerated
};

// Enumeration of a folder's entries, in the order the file system returns them, without "." and
// "..". The folder is opened from its parent's open handle when that is being enumerated, and
// its listing is read once, at the first entry asked for; while the enumeration is open, every
// device path below the folder is reached from its handle and case-blind lookups in it use that
// listing (one read per visit, however many files in it are looked up). A symbolic link, or an
// entry on another file system, is reported with `refusal` set; anything that is neither a file
// nor a folder is passed over. A name the device could not spell (malformed, or holding "\") is
// reported with U+FFFD in place of the offending characters and `unspellable` set.
class DevFind {
 public:
  DevFind() = default;
  DevFind(const DevFind&) = delete;
  DevFind& operator=(const DevFind&) = delete;
  ~DevFind() { Close(); }

  // A folder that does not exist (or is not a folder) is missing; one that exists but cannot be
  // opened (no permission, a link, another file system, no descriptors left) has failed.
  // Enumerations nest (one per level of a walk) and close in reverse order.
  FindOpen Open(std::u16string_view folder);
  // True with the next entry; false at the end of the folder or when the listing failed, which
  // failed() then tells: a read of the folder that reports an error (as readdir does with errno
  // set, EOVERFLOW on a 32-bit host) is never taken for its end.
  bool Next(DevFindEntry& entry);
  bool failed() const { return failed_; }
  void Close();

 private:
  FolderVisit visit_;
  std::size_t next_ = 0;
  bool failed_ = false;
};

}  // namespace kelvane
