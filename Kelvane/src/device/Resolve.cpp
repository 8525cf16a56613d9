#include "device/Resolve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/DeviceFiles.h"
#include "device/DevicePaths.h"
#include "text/Utf16.h"
#include "utf/utf.h"

#if defined(SYS_openat2) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#define KELVANE_HAVE_OPENAT2 1
#endif

namespace kelvane {

namespace {

// The walk's open folders, innermost first. Per thread: a run walks on one thread.
thread_local FolderVisit* t_innermost = nullptr;

#ifdef KELVANE_HAVE_OPENAT2
std::atomic<bool> g_openat2Missing{false};
#endif

void CloseKeepingErrno(int fd) {
  const int saved = errno;
  close(fd);
  errno = saved;
}

// The mount id of an open file as /proc/self/fdinfo gives it ("mnt_id:"). False (errno
// ENOTSUP) when it cannot be read; an id of 0 is a real id there.
bool FdInfoMountId(int fd, std::uint64_t& mountId) {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
  const int info = open(path, O_RDONLY | O_CLOEXEC);
  if (info < 0) {
    errno = ENOTSUP;
    return false;
  }
  char text[1024];
  std::size_t used = 0;
  while (used < sizeof text - 1) {
    const ssize_t got = read(info, text + used, sizeof text - 1 - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    used += static_cast<std::size_t>(got);
  }
  close(info);
  text[used] = 0;
  static constexpr char kKey[] = "mnt_id:";
  for (const char* line = text; *line != 0;) {
    if (std::strncmp(line, kKey, sizeof kKey - 1) == 0) {
      char* end = nullptr;
      errno = 0;
      const unsigned long long id = std::strtoull(line + sizeof kKey - 1, &end, 10);
      if (errno == 0 && end != line + sizeof kKey - 1 && (*end == '\n' || *end == 0)) {
        mountId = id;
        return true;
      }
      break;
    }
    const char* next = std::strchr(line, '\n');
    if (next == nullptr) break;
    line = next + 1;
  }
  errno = ENOTSUP;
  return false;
}

bool IsLinkEntry(int dirFd, const char* name) {
  struct stat st;
  return fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

std::u16string Folded(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& c : out) c = U16FoldChar(c);
  return out;
}

// Every name in the folder but "." and "..", in the order listed. False when the listing could
// not be read whole (`names` then holds the part read).
bool ListNames(int dirFd, std::vector<std::string>& names) {
  names.clear();
  const int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  bool whole = true;
  for (;;) {
    errno = 0;
    const dirent* entry = ReadFolderEntry(dir);
    if (entry == nullptr) {
      whole = errno == 0;
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  closedir(dir);
  return whole;
}

// The host name of `name` in the folder: as spelt when that exists (or cannot be told), else
// the sibling that matches ignoring case, else as spelt. False when the folder's listing could
// not be read whole: the match might be in the part not seen.
bool LookUp(int dirFd, FolderVisit* visit, std::u16string_view name, const std::string& spelt,
            std::string& found) {
  found = spelt;
  struct stat st;
  if (fstatat(dirFd, spelt.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return true;
  if (visit != nullptr) {
    if (!visit->EnsureListed()) return false;
    if (const std::string* match = visit->FindFolded(name)) found = *match;
    return true;
  }
  std::vector<std::string> names;
  if (!ListNames(dirFd, names)) return errno == ENOENT || errno == ENOTDIR;
  std::u16string candidate;
  for (const std::string& n : names) {
    if (utf::Utf8ToUtf16(n, candidate) && U16EqualFolded(candidate, name)) {
      found = n;
      break;
    }
  }
  return true;
}

}  // namespace

int OpenBeneath(int dirFd, const char* name, int flags, mode_t mode) {
  flags |= O_CLOEXEC;
#ifdef KELVANE_HAVE_OPENAT2
  if (!g_openat2Missing.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0; attempt < 64; ++attempt) {
      const long fd = syscall(SYS_openat2, dirFd, name, &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      // A rename racing the lookup; the lookup is simply made again.
      if (errno == EAGAIN || errno == EINTR) continue;
      if (errno != ENOSYS) return -1;
      break;
    }
    if (errno == ENOSYS) g_openat2Missing.store(true, std::memory_order_relaxed);
    if (errno == EAGAIN) return -1;
  }
#endif
  // Without openat2: one component, O_NOFOLLOW, and the mount compared afterwards.
  if (std::strchr(name, '/') != nullptr || std::strcmp(name, "..") == 0) {
    errno = EXDEV;
    return -1;
  }
  const int fd = openat(dirFd, name, flags | O_NOFOLLOW, mode);
  if (fd < 0) {
    if ((errno == ENOTDIR || errno == ELOOP) && IsLinkEntry(dirFd, name)) errno = ELOOP;
    return -1;
  }
  struct stat st;
  MountOf inside, outside;
  if (fstat(fd, &st) != 0 || !MountOfFd(fd, inside) || !MountOfFd(dirFd, outside)) {
    CloseKeepingErrno(fd);
    return -1;
  }
  if (S_ISLNK(st.st_mode) || !(inside == outside)) {
    close(fd);
    errno = S_ISLNK(st.st_mode) ? ELOOP : EXDEV;
    return -1;
  }
  return fd;
}

bool MountOfFd(int fd, MountOf& mount) {
  mode_t mode = 0;
  std::uint64_t size = 0;
  return MountOfEntry(fd, "", mount, mode, size);
}

bool MountOfEntry(int dirFd, const char* name, MountOf& mount, mode_t& mode, std::uint64_t& size) {
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == 0 ? AT_EMPTY_PATH : 0);
  bool known = false;
#ifdef STATX_MNT_ID
  struct statx stx;
  if (statx(dirFd, name, flags, STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MNT_ID, &stx) == 0) {
    mount.device = (static_cast<std::uint64_t>(stx.stx_dev_major) << 32) | stx.stx_dev_minor;
    mount.mountId = (stx.stx_mask & STATX_MNT_ID) != 0 ? stx.stx_mnt_id : 0;
    mode = stx.stx_mode;
    size = stx.stx_size;
    known = true;
  } else if (errno != ENOSYS) {
    return false;
  }
#endif
  if (!known) {
    struct stat st;
    if (fstatat(dirFd, name, &st, flags) != 0) return false;
    mount.device = static_cast<std::uint64_t>(st.st_dev);
    mount.mountId = 0;
    mode = st.st_mode;
    size = static_cast<std::uint64_t>(st.st_size);
  }
  if (mount.mountId != 0) return true;
  // No mount id from the kernel (or from an emulator between: qemu-user sets STATX_MNT_ID in the
  // mask and leaves the id 0). The device alone does not tell a bind mount of the same file
  // system, so the id is read from /proc for a handle of the entry itself; where that cannot
  // be read either, the entry's mount cannot be told and the look fails.
  if (name[0] == 0) return FdInfoMountId(dirFd, mount.mountId);
  const int fd = openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // The handle's own data, so a swap of the entry since the first look cannot mix two files.
  const bool ok = MountOfEntry(fd, "", mount, mode, size);
  CloseKeepingErrno(fd);
  return ok;
}

bool FolderVisit::EnsureListed() {
  if (!listed) {
    listed = true;
    listFailed = !ListNames(fd, names);
    folded.reserve(names.size());
    std::u16string name;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (utf::Utf8ToUtf16(names[i], name)) folded.emplace(Folded(name), i);
    }
  }
  return !listFailed;
}

const std::string* FolderVisit::FindFolded(std::u16string_view name) const {
  const auto it = folded.find(Folded(name));
  return it == folded.end() ? nullptr : &names[it->second];
}

void FolderVisit::Add(const std::string& name) {
  if (!listed) return;  // the listing, when read, will hold it
  std::u16string wide;
  if (!utf::Utf8ToUtf16(name, wide)) return;
  const std::u16string key = Folded(wide);
  if (folded.count(key) != 0) return;
  names.push_back(name);
  folded.emplace(key, names.size() - 1);
}

void FolderVisit::Register() {
  outer = t_innermost;
  t_innermost = this;
}

void FolderVisit::Unregister() {
  for (FolderVisit** at = &t_innermost; *at != nullptr; at = &(*at)->outer) {
    if (*at == this) {
      *at = outer;
      break;
    }
  }
  outer = nullptr;
}

Resolved::~Resolved() {
  if (dirFd >= 0) close(dirFd);
}

int OpenRootFolder() {
  const std::string& root = DeviceRoot();
  return open(root.empty() ? "/" : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

Resolution ResolveParent(std::u16string_view devicePath, Resolved& out) {
  if (devicePath.empty() || devicePath[0] != u'\\') return Resolution::kBadPath;
  if (devicePath.find(u'/') != std::u16string_view::npos) return Resolution::kBadPath;
  // A device string ends at its first zero; no host name holds one.
  if (devicePath.find(u'\0') != std::u16string_view::npos) return Resolution::kBadPath;
  std::string spelt;
  if (!utf::Utf16ToUtf8(devicePath, spelt)) return Resolution::kBadPath;
  // Empty, "." and ".." components would leave the folder they are in.
  for (std::size_t start = 1; start <= devicePath.size();) {
    std::size_t end = devicePath.find(u'\\', start);
    if (end == std::u16string_view::npos) end = devicePath.size();
    const std::u16string_view part = devicePath.substr(start, end - start);
    if (part.empty() && end != devicePath.size()) return Resolution::kBadPath;
    if (part == u"." || part == u"..") return Resolution::kBadPath;
    start = end + 1;
  }

  // The innermost open folder that holds the path, else the root.
  FolderVisit* visit = t_innermost;
  while (visit != nullptr &&
         !(devicePath.size() > visit->devicePath.size() + 1 &&
           devicePath.compare(0, visit->devicePath.size(), visit->devicePath) == 0 &&
           devicePath[visit->devicePath.size()] == u'\\')) {
    visit = visit->outer;
  }
  const std::string& root = DeviceRoot();
  int fd = -1;
  std::size_t start = 1;
  if (visit != nullptr) {
    fd = fcntl(visit->fd, F_DUPFD_CLOEXEC, 0);
    out.hostPath = visit->hostPath;
    out.mount = visit->mount;
    start = visit->devicePath.size() + 1;
  } else {
    fd = OpenRootFolder();
    out.hostPath = root == "/" ? std::string() : root;
    if (fd >= 0 && !MountOfFd(fd, out.mount)) {
      CloseKeepingErrno(fd);
      fd = -1;
    }
  }
  if (fd < 0) return Resolution::kFailed;
  if (devicePath.size() == 1) {
    out.dirFd = fd;
    out.leaf = ".";
    out.hostPath += "/";
    return Resolution::kOk;
  }

  std::string part, name;
  while (start <= devicePath.size()) {
    std::size_t end = devicePath.find(u'\\', start);
    if (end == std::u16string_view::npos) end = devicePath.size();
    const std::u16string_view wide = devicePath.substr(start, end - start);
    if (wide.empty()) {  // a trailing "\": the folder itself
      out.dirFd = fd;
      out.leaf = ".";
      out.visit = visit;
      out.hostPath += "/";
      return Resolution::kOk;
    }
    utf::Utf16ToUtf8(wide, part);
    if (!LookUp(fd, visit, wide, part, name)) {
      CloseKeepingErrno(fd);
      return Resolution::kFailed;
    }
    out.hostPath += "/";
    out.hostPath += name;
    if (end == devicePath.size()) {
      out.dirFd = fd;
      out.leaf = std::move(name);
      out.visit = visit;
      return Resolution::kOk;
    }
    const int next = OpenBeneath(fd, name.c_str(), O_PATH | O_DIRECTORY);
    CloseKeepingErrno(fd);
    if (next < 0) {
      if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) {
        // Nothing below exists (no host name is that long either): the rest stays as spelt.
        std::string rest;
        utf::Utf16ToUtf8(devicePath.substr(end), rest);
        for (char& c : rest) {
          if (c == '\\') c = '/';
        }
        out.hostPath += rest;
        return Resolution::kMissing;
      }
      if (errno == ELOOP || errno == EXDEV) return Resolution::kRefused;
      return Resolution::kFailed;
    }
    fd = next;
    visit = nullptr;
    start = end + 1;
  }
  close(fd);
  return Resolution::kBadPath;  // not reached: the last component returns above
}

}  // namespace kelvane
