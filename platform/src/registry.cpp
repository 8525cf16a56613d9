// Registry: keys under the local-machine root with string values, kept in a .reg text file
// (UTF-8) that people and tools can read. Every change is a read-modify-write of the whole file
// under an exclusive file lock, written to a temporary file and renamed over the old one, so a
// reader never sees half a file and two processes never lose each other's values.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "internal.h"
#include "platform/testing.h"
#include "utf/utf.h"
#include "vboard/board.h"

namespace platform {
namespace detail {
namespace {

constexpr char kHeader[] = "Windows Registry Editor Version 5.00";
constexpr char16_t kRoot[] = u"HKEY_LOCAL_MACHINE";

struct Entry {
  bool isString = false;
  std::u16string name;  // value name ("" for the default value)
  std::u16string data;
  std::string raw;  // a line kept as read (other value types, comments)
};

struct Section {
  std::u16string key;  // full name, e.g. HKEY_LOCAL_MACHINE\Drivers\BuiltIn
  std::vector<Entry> entries;
};

struct Store {
  std::vector<std::string> preamble;
  std::vector<Section> sections;
};

char16_t Fold(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Key and value names compare without regard to (ASCII) letter case, as on the device.
bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

std::u16string FullKeyName(std::u16string_view subKey) {
  std::u16string full = kRoot;
  size_t i = 0;
  while (i < subKey.size()) {
    size_t j = subKey.find(u'\\', i);
    if (j == std::u16string_view::npos) j = subKey.size();
    if (j > i) {
      full += u'\\';
      full += subKey.substr(i, j - i);
    }
    i = j + 1;
  }
  return full;
}

std::string Escape(std::u16string_view text) {
  std::string out;
  for (char c : utf::Utf16ToUtf8Lossy(text)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

bool NeedsHexForm(std::u16string_view text) {
  for (char16_t c : text)
    if (c < 0x20) return true;
  return false;
}

std::string HexForm(std::u16string_view text) {
  std::string out = "hex(1):";
  char buffer[8];
  bool first = true;
  auto add = [&](unsigned b) {
    std::snprintf(buffer, sizeof buffer, first ? "%02x" : ",%02x", b);
    out += buffer;
    first = false;
  };
  for (char16_t c : text) {
    add(c & 0xFFu);
    add(c >> 8);
  }
  add(0);
  add(0);
  return out;
}

// Parses a quoted string starting at text[pos] == '"'; pos ends after the closing quote.
bool ParseQuoted(const std::string& text, size_t& pos, std::string& out) {
  if (pos >= text.size() || text[pos] != '"') return false;
  ++pos;
  out.clear();
  while (pos < text.size()) {
    const char c = text[pos++];
    if (c == '"') return true;
    if (c == '\\' && pos < text.size()) {
      out += text[pos++];
      continue;
    }
    out += c;
  }
  return false;
}

bool ParseHexString(const std::string& text, std::u16string& out) {
  std::vector<unsigned> bytes;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ',' || text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size()) break;
    char* end = nullptr;
    const unsigned long b = std::strtoul(text.c_str() + i, &end, 16);
    if (end == text.c_str() + i || b > 0xFF) return false;
    bytes.push_back(static_cast<unsigned>(b));
    i = static_cast<size_t>(end - text.c_str());
  }
  if (bytes.size() % 2 != 0) return false;
  out.clear();
  for (size_t k = 0; k + 1 < bytes.size(); k += 2) {
    const auto c = static_cast<char16_t>(bytes[k] | (bytes[k + 1] << 8));
    if (c == 0) break;
    out += c;
  }
  return true;
}

bool ParseValueLine(const std::string& line, Entry& entry) {
  size_t pos = 0;
  std::string name;
  if (!line.empty() && line[0] == '@') {
    pos = 1;
  } else if (!ParseQuoted(line, pos, name)) {
    return false;
  }
  if (pos >= line.size() || line[pos] != '=') return false;
  ++pos;
  std::string data;
  if (pos < line.size() && line[pos] == '"') {
    if (!ParseQuoted(line, pos, data) || pos != line.size()) return false;
    entry.data = utf::Utf8ToUtf16Lossy(data);
  } else if (line.compare(pos, 7, "hex(1):") == 0) {
    if (!ParseHexString(line.substr(pos + 7), entry.data)) return false;
  } else {
    return false;
  }
  entry.isString = true;
  entry.name = utf::Utf8ToUtf16Lossy(name);
  return true;
}

Store Parse(const std::string& text) {
  Store store;
  std::istringstream in(text);
  std::string line;
  bool firstLine = true;
  while (std::getline(in, line)) {
    if (firstLine && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    firstLine = false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      store.sections.push_back({utf::Utf8ToUtf16Lossy(line.substr(1, line.size() - 2)), {}});
      continue;
    }
    if (store.sections.empty()) {
      if (!line.empty() && line != kHeader) store.preamble.push_back(line);
      continue;
    }
    if (line.empty()) continue;
    Entry entry;
    if (!ParseValueLine(line, entry)) {
      entry = Entry{};
      entry.raw = line;
    }
    store.sections.back().entries.push_back(std::move(entry));
  }
  return store;
}

std::string Render(const Store& store) {
  std::string out = kHeader;
  out += "\n";
  for (const auto& line : store.preamble) out += line + "\n";
  for (const auto& section : store.sections) {
    out += "\n[" + utf::Utf16ToUtf8Lossy(section.key) + "]\n";
    for (const auto& e : section.entries) {
      if (!e.isString) {
        out += e.raw + "\n";
        continue;
      }
      out += e.name.empty() ? std::string("@") : "\"" + Escape(e.name) + "\"";
      out += "=";
      out += NeedsHexForm(e.data) ? HexForm(e.data) : "\"" + Escape(e.data) + "\"";
      out += "\n";
    }
  }
  return out;
}

std::string RegistryPath() {
  if (auto path = vboard::Setting("VBOARD_REGISTRY"); path && !path->empty()) return *path;
  return vboard::StateDirectory() + "/registry.reg";
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return std::string();
    return std::nullopt;
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return content.str();
}

bool WriteFileAtomically(const std::string& path, const std::string& content) {
  static std::atomic<unsigned> counter{0};
  const std::string temp =
      path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter.fetch_add(1));
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) ok = false;
  if (ok && rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) unlink(temp.c_str());
  return ok;
}

// Runs `change` on the store under the file lock and writes the result back.
bool Modify(const std::function<void(Store&)>& change) {
  const std::string path = RegistryPath();
  std::error_code ignored;
  const auto parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
  const int lockFd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd < 0) return false;
  bool ok = false;
  if (flock(lockFd, LOCK_EX) == 0) {
    if (auto text = ReadFile(path)) {
      Store store = Parse(*text);
      change(store);
      const std::string rendered = Render(store);
      // Nothing changed (a key opened again, a value set to what it holds): no rewrite.
      ok = rendered == *text || WriteFileAtomically(path, rendered);
    }
    flock(lockFd, LOCK_UN);
  }
  close(lockFd);
  return ok;
}

Section& FindOrAddSection(Store& store, const std::u16string& key) {
  for (auto& s : store.sections)
    if (SameName(s.key, key)) return s;
  store.sections.push_back({key, {}});
  return store.sections.back();
}

struct KeyObject final : KernelObject {
  explicit KeyObject(std::u16string k) : KernelObject(ObjectType::RegistryKey), key(std::move(k)) {}
  const std::u16string key;
};

}  // namespace
}  // namespace detail

using namespace detail;

int32_t RegistryCreateKey(const WideChar* subKey, RegistryKey* key) {
  if (key == nullptr) return kRegistryError;
  *key = nullptr;
  if (subKey == nullptr || FaultHits(testing::Fault::RegistryCreateKey())) return kRegistryError;
  std::u16string full = FullKeyName({subKey, WideLength(subKey)});
  if (!Modify([&](Store& store) { (void)FindOrAddSection(store, full); })) return kRegistryError;
  *key = AddObject(std::make_shared<KeyObject>(std::move(full)));
  return kRegistryOk;
}

int32_t RegistrySetString(RegistryKey key, const WideChar* valueName, const WideChar* data,
                          uint32_t byteCount) {
  auto k = Find<KeyObject>(key, ObjectType::RegistryKey);
  if (!k) return kRegistryError;
  if (byteCount % 2 != 0 || (data == nullptr && byteCount != 0)) return kRegistryError;
  if (FaultHits(testing::Fault::RegistrySetValue())) return kRegistryError;
  // The string is the data up to its first NUL, never beyond the given byte count.
  std::u16string text;
  for (uint32_t i = 0; i < byteCount / 2 && data[i] != 0; ++i) text += data[i];
  const std::u16string name = valueName ? std::u16string(valueName, WideLength(valueName)) : u"";
  const bool ok = Modify([&](Store& store) {
    Section& section = FindOrAddSection(store, k->key);
    for (auto& e : section.entries) {
      if (e.isString && SameName(e.name, name)) {
        e.data = text;
        return;
      }
      // Another type under the same name gives way to the string.
      if (!e.isString) {
        if (e.raw.size() > 0 && e.raw[0] == '"') {
          size_t pos = 0;
          std::string rawName;
          if (ParseQuoted(e.raw, pos, rawName) && SameName(utf::Utf8ToUtf16Lossy(rawName), name)) {
            e = Entry{true, name, text, {}};
            return;
          }
        }
      }
    }
    section.entries.push_back(Entry{true, name, text, {}});
  });
  return ok ? kRegistryOk : kRegistryError;
}

int32_t RegistryCloseKey(RegistryKey key) {
  if (!Find<KeyObject>(key, ObjectType::RegistryKey)) return kRegistryError;
  return CloseHandle(key) ? kRegistryOk : kRegistryError;
}

namespace testing {

std::optional<std::u16string> RegistryReadString(std::u16string_view subKey,
                                                 std::u16string_view valueName) {
  auto text = ReadFile(RegistryPath());
  if (!text) return std::nullopt;
  const Store store = Parse(*text);
  const std::u16string full = FullKeyName(subKey);
  for (const auto& s : store.sections) {
    if (!SameName(s.key, full)) continue;
    for (const auto& e : s.entries)
      if (e.isString && SameName(e.name, valueName)) return e.data;
  }
  return std::nullopt;
}

std::string RegistryFilePath() {
  return RegistryPath();
}

}  // namespace testing
}  // namespace platform
