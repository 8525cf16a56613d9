// Reaching device paths through open folder handles: the one way every device file operation
// finds its file. Internal to the device layer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelvane {

// Opens `name` (one component) in the folder `dirFd` without following a symbolic link and
// without leaving the folder's mount: openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS |
// RESOLVE_NO_XDEV where the kernel has it, else openat with O_NOFOLLOW and a check of the
// mount. -1 with errno ELOOP for a link, EXDEV for another mount (a mount point or a bind
// mount), as openat otherwise.
int OpenBeneath(int dirFd, const char* name, int flags, mode_t mode = 0);

// The mount an open file lies on (mount id where the kernel tells it, and the device).
struct MountOf {
  std::uint64_t device = 0;
  std::uint64_t mountId = 0;
  bool operator==(const MountOf&) const = default;
};
bool MountOfFd(int fd, MountOf& mount);
// Of an entry in a folder, not following a link; with its stat data.
bool MountOfEntry(int dirFd, const char* name, MountOf& mount, mode_t& mode, std::uint64_t& size);

// One folder being walked: its handle, and its listing, read once per visit. While it is open
// every device path below it is reached from its handle, and case-blind lookups in it use the
// listing. Visits nest (the walk holds one per level); the innermost is looked at first.
struct FolderVisit {
  int fd = -1;
  MountOf mount;
  std::u16string devicePath;
  std::string hostPath;
  std::vector<std::string> names;                          // in the order listed
  std::unordered_map<std::u16string, std::size_t> folded;  // first name of each folded spelling
  bool listed = false;
  bool listFailed = false;
  FolderVisit* outer = nullptr;

  // Reads the listing when that has not happened yet; false when it could not be read whole.
  bool EnsureListed();
  // The listed name that matches `name` ignoring case, or null.
  const std::string* FindFolded(std::u16string_view name) const;
  // A file this program created in the folder, so later lookups see it.
  void Add(const std::string& name);
  void Register();
  void Unregister();
};

enum class Resolution {
  kOk,       // `dirFd` is the folder that holds (or would hold) the leaf
  kBadPath,  // not absolute, ".", "..", "/", empty components or malformed text
  kMissing,  // a folder on the way does not exist
  kRefused,  // a link or another file system on the way (errno ELOOP or EXDEV)
  kFailed,   // a folder on the way could not be opened or listed
};

struct Resolved {
  Resolved() = default;
  Resolved(const Resolved&) = delete;
  Resolved& operator=(const Resolved&) = delete;
  ~Resolved();
  int dirFd = -1;                // owned
  MountOf mount;                 // of dirFd
  std::string leaf;              // as found case-blind, or as spelt; "." for the root itself
  std::string hostPath;          // the host path these names make (for messages)
  FolderVisit* visit = nullptr;  // the open visit of dirFd's folder, if any
};

// Finds the folder of the last component of `devicePath`, from the innermost open visit that
// holds the path or else from the root, one component at a time through OpenBeneath. Every
// component that does not exist as spelt is looked up case-blind among its siblings.
Resolution ResolveParent(std::u16string_view devicePath, Resolved& out);

// The root folder's handle (for reading its listing), or -1.
int OpenRootFolder();

}  // namespace kelvane
