#include "device/DevicePaths.h"

#include "device/DeviceFiles.h"
#include "utf/utf.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

namespace kelvane {

namespace {

std::string& RootStorage() {
  static std::string root;
  return root;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Case-blind lookup of `name` in `folder`: the sibling's real name in `found`, or `spelt` when
// none matches. False when the folder cannot be listed whole (a read error is never taken for the
// end of the folder), since the match might be in the part not seen.
bool FindSibling(const std::string& folder, const std::u16string& name, const std::string& spelt,
                 std::string& found) {
  found = spelt;
  DIR* dir = opendir(folder.empty() ? "/" : folder.c_str());
  if (dir == nullptr) return errno == ENOENT || errno == ENOTDIR;
  std::u16string candidate;
  bool listed = true;
  for (;;) {
    errno = 0;
    const dirent* entry = ReadFolderEntry(dir);
    if (entry == nullptr) {
      listed = errno == 0;
      break;
    }
    if (!utf::Utf8ToUtf16(entry->d_name, candidate)) continue;
    if (U16EqualFolded(candidate, name)) {
      found = entry->d_name;
      break;
    }
  }
  closedir(dir);
  return listed;
}

}  // namespace

void SetDeviceRoot(std::string hostFolder) {
  while (hostFolder.size() > 1 && hostFolder.back() == '/') hostFolder.pop_back();
  RootStorage() = std::move(hostFolder);
}

const std::string& DeviceRoot() {
  return RootStorage();
}

bool HostPathFor(std::u16string_view devicePath, std::string& hostPath) {
  if (devicePath.empty() || devicePath[0] != u'\\') return false;
  if (devicePath.find(u'/') != std::u16string_view::npos) return false;
  const std::string& root = DeviceRoot();
  const std::string base = root == "/" ? std::string() : root;

  std::string spelt;
  if (!utf::Utf16ToUtf8(devicePath, spelt)) return false;
  for (char& c : spelt) {
    if (c == '\\') c = '/';
  }
  // Reject empty, "." and ".." components: they would leave the device root.
  std::size_t start = 1;
  while (start <= spelt.size()) {
    std::size_t end = spelt.find('/', start);
    if (end == std::string::npos) end = spelt.size();
    const std::string_view part(spelt.data() + start, end - start);
    if (part.empty() && end != spelt.size()) return false;
    if (part == "." || part == "..") return false;
    start = end + 1;
  }

  hostPath = base + spelt;
  if (spelt.size() == 1 || Exists(hostPath)) return true;

  // Walk component by component, taking the sibling that matches case-blind.
  std::string resolved = base;
  std::u16string component;
  start = 1;
  bool parentExists = true;
  while (start <= spelt.size()) {
    std::size_t end = spelt.find('/', start);
    if (end == std::string::npos) end = spelt.size();
    const std::string part = spelt.substr(start, end - start);
    std::string next = resolved + "/" + part;
    if (parentExists && !part.empty() && !Exists(next)) {
      if (utf::Utf8ToUtf16(part, component)) {
        std::string sibling;
        if (!FindSibling(resolved, component, part, sibling)) return false;
        next = resolved + "/" + sibling;
      }
      parentExists = Exists(next);
    }
    resolved = std::move(next);
    start = end + 1;
  }
  hostPath = std::move(resolved);
  return true;
}

}  // namespace kelvane
