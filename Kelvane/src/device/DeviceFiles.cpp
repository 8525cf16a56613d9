#include "device/DeviceFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "device/DevicePaths.h"
#include "device/Faults.h"
#include "device/WriteOpen.h"
#include "utf/utf.h"

namespace kelvane {

namespace {

// Opens a device file for reading: a regular file reached through open folder handles, without
// blocking on a FIFO.
int OpenDeviceFileForReading(std::u16string_view path) {
  Resolved at;
  if (ResolveParent(path, at) != Resolution::kOk) return -1;
  const int fd = OpenBeneath(at.dirFd, at.leaf.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  const int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

// Opens a device file for writing, following no link on the way or at the end, on the root's
// file system only (a bind-mounted file is refused before it is truncated).
int OpenDeviceFileForWriting(std::u16string_view path) {
  Resolved at;
  if (ResolveParent(path, at) != Resolution::kOk) return -1;
  struct stat before;
  const bool existed = fstatat(at.dirFd, at.leaf.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0;
  // Opened without truncation first: nothing is changed before the mount has been checked.
  const int fd = OpenForWriting(at.dirFd, at.leaf.c_str(), WriteOpen::kAppend, 0644);
  if (fd < 0) return -1;
  MountOf mount;
  int refusal = 0;
  if (!MountOfFd(fd, mount)) {
    refusal = errno;
  } else if (!(mount == at.mount)) {
    refusal = EXDEV;
  } else {
    const int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_APPEND) != 0 || ftruncate(fd, 0) != 0) refusal = errno;
  }
  if (refusal != 0) {
    close(fd);
    errno = refusal;
    return -1;
  }
  if (!existed && at.visit != nullptr) at.visit->Add(at.leaf);
  return fd;
}

bool WriteAll(int fd, const void* data, std::size_t count) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (count > 0) {
    const ssize_t n = write(fd, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int DevDeleteFile(std::u16string_view path) {
  if (FaultHits(FaultPoint::kDelete)) return 0;
  Resolved at;
  if (ResolveParent(path, at) != Resolution::kOk) return 0;
  return unlinkat(at.dirFd, at.leaf.c_str(), 0) == 0 ? 1 : 0;
}

int DevCopyFile(std::u16string_view from, std::u16string_view to) {
  if (FaultHits(FaultPoint::kCopy)) return 0;
  const int in = OpenDeviceFileForReading(from);
  if (in < 0) return 0;
  const int out = OpenDeviceFileForWriting(to);
  if (out < 0) {
    close(in);
    return 0;
  }
  std::uint8_t buffer[4096];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!WriteAll(out, buffer, static_cast<std::size_t>(n))) {
      ok = false;
      break;
    }
  }
  close(in);
  if (close(out) != 0) ok = false;
  return ok ? 1 : 0;
}

int DevFileExists(std::u16string_view path) {
  Resolved at;
  if (ResolveParent(path, at) != Resolution::kOk) return 0;
  struct stat st;
  return fstatat(at.dirFd, at.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
             ? 1
             : 0;
}

int DevFolderExists(std::u16string_view path) {
  Resolved at;
  if (ResolveParent(path, at) != Resolution::kOk) return 0;
  struct stat st;
  return fstatat(at.dirFd, at.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)
             ? 1
             : 0;
}

int DevFileSize(std::u16string_view path, std::int32_t& size) {
  if (FaultHits(FaultPoint::kSize)) return 0;
  const int fd = OpenDeviceFileForReading(path);
  if (fd < 0) return 0;
  struct stat st;
  const bool ok = fstat(fd, &st) == 0 && st.st_size <= INT32_MAX;
  close(fd);
  if (!ok) return 0;
  size = static_cast<std::int32_t>(st.st_size);
  return 1;
}

bool DevFile::OpenRead(std::u16string_view path, std::uint8_t* readAhead,
                       std::size_t readAheadSize) {
  Close();
  if (FaultHits(FaultPoint::kOpenRead)) return false;
  fd_ = OpenDeviceFileForReading(path);
  if (fd_ < 0) return false;
#ifdef POSIX_FADV_SEQUENTIAL
  posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  ahead_ = readAheadSize > 0 ? readAhead : nullptr;
  aheadSize_ = ahead_ != nullptr ? readAheadSize : 0;
  return true;
}

bool DevFile::Size(std::int32_t& size) {
  if (fd_ < 0 || FaultHits(FaultPoint::kSize)) return false;
  struct stat st;
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > INT32_MAX) return false;
  size = static_cast<std::int32_t>(st.st_size);
  sized_ = true;
  seenSize_ = st.st_size;
  seenChange_[0] = st.st_ctim.tv_sec;
  seenChange_[1] = st.st_ctim.tv_nsec;
  seenModify_[0] = st.st_mtim.tv_sec;
  seenModify_[1] = st.st_mtim.tv_nsec;
  return true;
}

bool DevFile::UnchangedSinceSize() {
  if (fd_ < 0 || !sized_) return false;
  struct stat st;
  if (fstat(fd_, &st) != 0) return false;
  return st.st_size == seenSize_ && st.st_ctim.tv_sec == seenChange_[0] &&
         st.st_ctim.tv_nsec == seenChange_[1] && st.st_mtim.tv_sec == seenModify_[0] &&
         st.st_mtim.tv_nsec == seenModify_[1];
}

bool DevFile::OpenWrite(std::u16string_view path) {
  Close();
  if (FaultHits(FaultPoint::kCreate)) return false;
  fd_ = OpenDeviceFileForWriting(path);
  return fd_ >= 0;
}

bool DevFile::Seek(std::int32_t offset) {
  if (fd_ < 0 || offset < 0 || FaultHits(FaultPoint::kSeek)) return false;
  if (lseek(fd_, offset, SEEK_SET) < 0) return false;
  aheadPos_ = aheadLen_ = 0;
  eof_ = false;
  return true;
}

bool DevFile::Fill() {
  for (;;) {
    const ssize_t n = read(fd_, ahead_, aheadSize_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = true;
      return false;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    aheadPos_ = 0;
    aheadLen_ = static_cast<std::size_t>(n);
    return true;
  }
}

bool DevFile::ReadChunk(void* buffer, std::size_t count, std::size_t& got) {
  got = 0;
  if (fd_ < 0) return false;
  if (FaultHits(FaultPoint::kRead)) {
    error_ = true;
    return false;
  }
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (got < count && !error_) {
    if (ahead_ != nullptr) {
      if (aheadPos_ == aheadLen_ && !Fill()) break;
      const std::size_t n = std::min(count - got, aheadLen_ - aheadPos_);
      std::memcpy(out + got, ahead_ + aheadPos_, n);
      aheadPos_ += n;
      got += n;
    } else {
      const ssize_t n = read(fd_, out + got, count - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = true;
      } else if (n == 0) {
        eof_ = true;
        break;
      } else {
        got += static_cast<std::size_t>(n);
      }
    }
  }
  if (error_) return false;
  return !(got == 0 && eof_);
}

bool DevFile::ReadExact(void* buffer, std::size_t count) {
  std::size_t got = 0;
  return ReadChunk(buffer, count, got) && got == count;
}

bool DevFile::AtEnd() {
  std::uint8_t extra = 0;
  std::size_t got = 0;
  return !ReadChunk(&extra, 1, got) && !error_ && eof_;
}

bool DevFile::Write(const void* buffer, std::size_t count) {
  if (fd_ < 0 || FaultHits(FaultPoint::kWrite)) return false;
  return WriteAll(fd_, buffer, count);
}

void DevFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  ahead_ = nullptr;
  aheadSize_ = aheadPos_ = aheadLen_ = 0;
  eof_ = error_ = false;
  sized_ = false;
}

::dirent* ReadFolderEntry(DIR* dir) {
  if (FaultHits(FaultPoint::kList)) {
    errno = EOVERFLOW;
    return nullptr;
  }
  return readdir(dir);
}

FindOpen DevFind::Open(std::u16string_view folder) {
  Close();
  if (FaultHits(FaultPoint::kEnumerate)) return FindOpen::kFailed;
  Resolved at;
  switch (ResolveParent(folder, at)) {
    case Resolution::kOk:
      break;
    case Resolution::kMissing:
      return FindOpen::kMissingOrEmpty;
    default:
      return FindOpen::kFailed;
  }
  const int fd = at.leaf == "." ? openat(at.dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                : OpenBeneath(at.dirFd, at.leaf.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    return errno == ENOENT || errno == ENOTDIR ? FindOpen::kMissingOrEmpty : FindOpen::kFailed;
  }
  visit_.fd = fd;
  if (!MountOfFd(fd, visit_.mount)) {
    Close();
    return FindOpen::kFailed;
  }
  visit_.devicePath.assign(folder);
  visit_.hostPath = std::move(at.hostPath);
  if (!visit_.hostPath.empty() && visit_.hostPath.back() == '/') visit_.hostPath.pop_back();
  visit_.Register();
  return FindOpen::kOpened;
}

bool DevFind::Next(DevFindEntry& entry) {
  if (visit_.fd < 0 || failed_) return false;
  visit_.EnsureListed();
  while (next_ < visit_.names.size()) {
    const std::string& host = visit_.names[next_++];
    MountOf mount;
    mode_t mode = 0;
    std::uint64_t size = 0;
    if (!MountOfEntry(visit_.fd, host.c_str(), mount, mode, size)) {
      if (errno == ENOENT) continue;  // gone since it was listed
      failed_ = true;                 // listed, but not to be looked at: the listing failed
      return false;
    }
    entry.refusal = EntryRefusal::kNone;
    if (S_ISLNK(mode)) {
      entry.refusal = EntryRefusal::kLink;
    } else if (!S_ISDIR(mode) && !S_ISREG(mode)) {
      continue;
    } else if (!(mount == visit_.mount)) {
      entry.refusal = EntryRefusal::kOtherFileSystem;
    }

    std::u16string spelt;
    entry.unspellable = !utf::Utf8ToUtf16(host, spelt);
    if (entry.unspellable) {
      spelt.clear();
      // Keep what decodes, mark the rest; the name then maps to nothing on the host.
      for (unsigned char c : host) spelt.push_back(c < 0x80 ? static_cast<char16_t>(c) : u'\uFFFD');
    }
    if (spelt.find(u'\\') != std::u16string::npos) {
      entry.unspellable = true;
      std::replace(spelt.begin(), spelt.end(), u'\\', u'\uFFFD');
    }
    if (!U16Copy(entry.name, kMaxPath, spelt)) continue;  // cannot happen: names have <= 255 bytes
    if (entry.refusal != EntryRefusal::kNone) {
      entry.attributes = 0;
      entry.sizeHigh = entry.sizeLow = 0;
      return true;
    }
    entry.attributes = S_ISDIR(mode) ? kAttrFolder : kAttrArchive;
    if (S_ISDIR(mode)) size = 0;
    entry.sizeHigh = static_cast<std::uint32_t>(size >> 32);
    entry.sizeLow = static_cast<std::uint32_t>(size & 0xFFFFFFFFu);
    return true;
  }
  failed_ = visit_.listFailed;
  return false;
}

void DevFind::Close() {
  if (visit_.fd >= 0) {
    visit_.Unregister();
    close(visit_.fd);
  }
  visit_ = FolderVisit{};
  next_ = 0;
  failed_ = false;
}

}  // namespace kelvane
