// The device-path mapping and its case-blind lookup. Input: one flag byte, then a device path as
// UTF-16LE, resolved in a fixed tree whose names differ in case (ASCII and Latin-1), hold bytes
// the device cannot spell, and include links. Checked against a walk of the tree written here
// with std::filesystem and the folding rule of the README (A-Z and Latin-1 capitals): a path that
// is not absolute, holds "/", a zero, "." or "..", an empty component or a lone surrogate is
// refused; one
// that leads through a link is refused; otherwise each component is taken as spelt when it
// exists, else the first sibling (in listing order) that matches ignoring case, else as spelt,
// and everything below a missing folder as spelt. With the flag, the same path is resolved again
// while its folder is open for a walk (its listing read once and looked up from memory): the
// answer must not change.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "device/DeviceFiles.h"
#include "device/DevicePaths.h"
#include "text/Utf16.h"
#include "utf/utf.h"

namespace {

namespace fs = std::filesystem;

std::string g_root;

char16_t Fold(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  return c;
}

// UTF-8 of a well-formed string by the standard library's conversion; nullopt on a lone
// surrogate.
std::optional<std::string> Utf8(std::u16string_view s) {
  try {
    return fs::path(std::u16string(s)).string();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool EqualFolded(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

// A host name's UTF-16 form when it is well-formed UTF-8 (as the device spells it), else nullopt.
std::optional<std::u16string> Wide(const std::string& name) {
  std::u16string out;
  if (!utf::Utf8ToUtf16(name, out)) return std::nullopt;
  return out;
}

// The expected host path, or nullopt when the mapping must refuse.
std::optional<std::string> Expected(std::u16string_view path) {
  if (path.empty() || path[0] != u'\\' || path.find(u'/') != std::u16string_view::npos ||
      path.find(u'\0') != std::u16string_view::npos) {
    return std::nullopt;
  }
  if (!Utf8(path)) return std::nullopt;
  std::vector<std::u16string_view> parts;
  for (std::size_t start = 1; start <= path.size();) {
    std::size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if ((parts[i].empty() && i + 1 != parts.size()) || parts[i] == u"." || parts[i] == u"..") {
      return std::nullopt;
    }
  }
  std::string host = g_root;
  bool missing = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string spelt = *Utf8(parts[i]);
    const bool last = i + 1 == parts.size();
    std::string name = spelt;
    std::error_code ec;
    if (!missing && !parts[i].empty() && !fs::exists(fs::symlink_status(host + "/" + spelt, ec))) {
      for (const auto& entry : fs::directory_iterator(host, ec)) {
        const std::string candidate = entry.path().filename().string();
        const auto wide = Wide(candidate);
        if (wide && EqualFolded(*wide, parts[i])) {
          name = candidate;
          break;
        }
      }
    }
    host += "/" + name;
    if (!missing && !last) {
      const fs::file_status st = fs::symlink_status(host, ec);
      if (fs::is_symlink(st)) return std::nullopt;  // never through a link
      if (!fs::is_directory(st)) missing = true;    // below it everything stays as spelt
    }
  }
  return host;
}

void Make(const std::string& below, bool folder) {
  const std::string path = g_root + "/" + below;
  if (folder) {
    fs::create_directories(path);
  } else {
    fuzz::WriteHostFile(path, reinterpret_cast<const std::uint8_t*>("x"), 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = fuzz::ScratchDir() + "/root";
  fs::create_directories(g_root);
  for (const char* folder : {"SD Memory/Update", "Sd memory 2", "Caf\xc3\xa9/\xc3\x84rger",
                             "caf\xc3\x89", "bad\xff", "a\\b", "VORTAN"}) {
    Make(folder, true);
  }
  for (const char* file : {"SD Memory/Update/App.exe", "SD Memory/Update/APP.EXE",
                           "SD Memory/Update/app.SIG", "SD Memory/Update/\xc3\xa4rger.dll",
                           "SD Memory/Update/\xef\xbf\xbd.exe", "SD Memory/Update/x\xff.exe",
                           "Caf\xc3\xa9/\xc3\x84rger/Nk.Nb0", "VORTAN/pkeys2.e", "plain.txt"}) {
    Make(file, false);
  }
  fs::create_symlink("SD Memory", g_root + "/link");
  fs::create_symlink("../Caf\xc3\xa9", g_root + "/SD Memory/Update/Up");
  fs::create_symlink("App.exe", g_root + "/SD Memory/Update/Alias.exe");
  fs::create_symlink("/", g_root + "/SD Memory/rootlink");
  kelvane::SetDeviceRoot(g_root);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool visit = (data[0] & 1) != 0;
  std::u16string path;
  for (std::size_t i = 1; i + 1 < size && path.size() < 300; i += 2) {
    path.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  }
  std::string host;
  const bool mapped = kelvane::HostPathFor(path, host);
  const std::optional<std::string> expected = Expected(path);
  FUZZ_CHECK(mapped == expected.has_value());
  if (!mapped) return 0;
  FUZZ_CHECK(host == *expected);
  if (visit) {
    // The same answer while the path's folder is being walked.
    const std::size_t cut = path.rfind(u'\\');
    kelvane::DevFind find;
    if (cut > 0 &&
        find.Open(std::u16string_view(path).substr(0, cut)) == kelvane::FindOpen::kOpened) {
      kelvane::DevFindEntry entry;
      find.Next(entry);  // reads the listing
      std::string again;
      FUZZ_CHECK(kelvane::HostPathFor(path, again));
      FUZZ_CHECK(again == host);
    }
  }
  return 0;
}
