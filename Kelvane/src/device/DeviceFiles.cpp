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

// Opens without blocking on a FIFO, then insists on a regular file.
int OpenRegular(const std::string& host, int flags) {
  const int fd = open(host.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  const int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

#ifndef O_PATH
#define O_PATH O_RDONLY
#endif

// The folder that holds `hostPath` (as HostPathFor gave it), reached from the device root one
// component at a time without following any link, and the last component's name in `leaf`.
// -1 when a component is missing, not a folder, or a link: nothing below the root is ever reached
// through a link.
int OpenParentFromRoot(const std::string& hostPath, std::string& leaf) {
  const std::string& root = DeviceRoot();
  const std::string base = root == "/" ? std::string() : root;
  if (hostPath.size() <= base.size() + 1 || hostPath.compare(0, base.size(), base) != 0 ||
      hostPath[base.size()] != '/') {
    errno = EINVAL;
    return -1;
  }
  int dir = open(base.empty() ? "/" : base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::size_t start = base.size() + 1;
  while (dir >= 0) {
    const std::size_t end = hostPath.find('/', start);
    if (end == std::string::npos) {
      leaf = hostPath.substr(start);
      return dir;
    }
    const std::string part = hostPath.substr(start, end - start);
    const int next = openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int saved = errno;
    close(dir);
    errno = saved;
    dir = next;
    start = end + 1;
  }
  return -1;
}

// Opens a device file for writing from the root, following no link on the way or at the end.
int OpenDeviceFileForWriting(std::u16string_view path) {
  std::string host, leaf;
  if (!HostPathFor(path, host)) return -1;
  const int dir = OpenParentFromRoot(host, leaf);
  if (dir < 0) return -1;
  const int fd = OpenForWriting(dir, leaf.c_str(), WriteOpen::kTruncate, 0644);
  const int saved = errno;
  close(dir);
  errno = saved;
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
  std::string host, leaf;
  if (!HostPathFor(path, host)) return 0;
  const int dir = OpenParentFromRoot(host, leaf);
  if (dir < 0) return 0;
  const bool deleted = unlinkat(dir, leaf.c_str(), 0) == 0;
  close(dir);
  return deleted ? 1 : 0;
}

int DevCopyFile(std::u16string_view from, std::u16string_view to) {
  if (FaultHits(FaultPoint::kCopy)) return 0;
  std::string src;
  if (!HostPathFor(from, src)) return 0;
  const int in = OpenRegular(src, O_RDONLY);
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

int DevFolderExists(std::u16string_view path) {
  std::string host;
  if (!HostPathFor(path, host)) return 0;
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int DevFileSize(std::u16string_view path, std::int32_t& size) {
  if (FaultHits(FaultPoint::kSize)) return 0;
  std::string host;
  if (!HostPathFor(path, host)) return 0;
  struct stat st;
  if (stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  if (st.st_size > INT32_MAX) return 0;
  size = static_cast<std::int32_t>(st.st_size);
  return 1;
}

bool DevFile::OpenRead(std::u16string_view path, std::uint8_t* readAhead,
                       std::size_t readAheadSize) {
  Close();
  if (FaultHits(FaultPoint::kOpenRead)) return false;
  std::string host;
  if (!HostPathFor(path, host)) return false;
  fd_ = OpenRegular(host, O_RDONLY);
  if (fd_ < 0) return false;
#ifdef POSIX_FADV_SEQUENTIAL
  posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  ahead_ = readAheadSize > 0 ? readAhead : nullptr;
  aheadSize_ = ahead_ != nullptr ? readAheadSize : 0;
  return true;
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
  std::string host;
  if (!HostPathFor(folder, host)) return FindOpen::kFailed;
  DIR* dir = opendir(host.empty() ? "/" : host.c_str());
  if (dir == nullptr) {
    return errno == ENOENT || errno == ENOTDIR ? FindOpen::kMissingOrEmpty : FindOpen::kFailed;
  }
  dir_ = dir;
  return FindOpen::kOpened;
}

bool DevFind::Next(DevFindEntry& entry) {
  DIR* dir = static_cast<DIR*>(dir_);
  if (dir == nullptr || failed_) return false;
  for (;;) {
    errno = 0;
    const dirent* d = ReadFolderEntry(dir);
    if (d == nullptr) {
      failed_ = errno != 0;
      return false;
    }
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    struct stat st;
    if (fstatat(dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since it was listed
      failed_ = true;                 // listed, but not to be looked at: the listing failed
      return false;
    }
    if (S_ISLNK(st.st_mode)) {
      // Not followed into folders: a link loop must not carry the walk round forever.
      if (fstatat(dirfd(dir), d->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    }
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;

    std::u16string spelt;
    entry.unspellable = !utf::Utf8ToUtf16(d->d_name, spelt);
    if (entry.unspellable) {
      spelt.clear();
      // Keep what decodes, mark the rest; the name then maps to nothing on the host.
      for (unsigned char c : std::string_view(d->d_name)) {
        spelt.push_back(c < 0x80 ? static_cast<char16_t>(c) : u'\uFFFD');
      }
    }
    if (spelt.find(u'\\') != std::u16string::npos) {
      entry.unspellable = true;
      std::replace(spelt.begin(), spelt.end(), u'\\', u'\uFFFD');
    }
    if (!U16Copy(entry.name, kMaxPath, spelt)) continue;  // cannot happen: names have <= 255 bytes
    entry.attributes = S_ISDIR(st.st_mode) ? kAttrFolder : kAttrArchive;
    const auto size = S_ISDIR(st.st_mode) ? 0ull : static_cast<unsigned long long>(st.st_size);
    entry.sizeHigh = static_cast<std::uint32_t>(size >> 32);
    entry.sizeLow = static_cast<std::uint32_t>(size & 0xFFFFFFFFu);
    return true;
  }
}

void DevFind::Close() {
  if (dir_ != nullptr) closedir(static_cast<DIR*>(dir_));
  dir_ = nullptr;
  failed_ = false;
}

}  // namespace kelvane
