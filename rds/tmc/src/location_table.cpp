// Location Table Exchange Format reader (see location_table.h).
#include "rds/tmc/location_table.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace rds::tmc {
namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> Split(std::string_view line) {
  std::vector<std::string> out;
  size_t at = 0;
  while (true) {
    size_t end = line.find(';', at);
    std::string f(line.substr(at, end == std::string_view::npos ? line.size() - at : end - at));
    while (!f.empty() && (f.back() == '\r' || f.back() == ' ')) f.pop_back();
    if (f.size() >= 2 && f.front() == '"' && f.back() == '"') f = f.substr(1, f.size() - 2);
    out.push_back(f);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return out;
}

// Rows of one table file as column-name -> value maps.
class Table {
 public:
  explicit Table(std::string_view text) {
    std::istringstream in{ToUtf8(text)};
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
      if (line.empty() || line == "\r") continue;
      std::vector<std::string> f = Split(line);
      if (header) {
        for (size_t i = 0; i < f.size(); ++i) {
          std::string name = Upper(f[i]);
          // A byte order mark before the first name.
          if (i == 0 && name.rfind("\xEF\xBB\xBF", 0) == 0) name.erase(0, 3);
          columns_[name] = i;
        }
        header = false;
        continue;
      }
      rows_.push_back(std::move(f));
    }
  }
  size_t Rows() const { return rows_.size(); }
  std::string Get(size_t row, const char* column) const {
    auto it = columns_.find(column);
    if (it == columns_.end() || it->second >= rows_[row].size()) return "";
    return rows_[row][it->second];
  }
  long Number(size_t row, const char* column) const {
    std::string s = Get(row, column);
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    return s.empty() || *end != '\0' ? 0 : v;
  }

 private:
  std::map<std::string, size_t> columns_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace

static bool ValidUtf8(std::string_view t) {
  for (size_t i = 0; i < t.size();) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
    if (n == 9 || i + n >= t.size() + (n == 0 ? 1 : 0)) return false;
    for (size_t k = 1; k <= n; ++k) {
      if ((static_cast<unsigned char>(t[i + k]) >> 6) != 2) return false;
    }
    i += n + 1;
  }
  return true;
}

std::string ToUtf8(std::string_view text) {
  bool valid = ValidUtf8(text);
  if (valid) return std::string(text);
  std::string out;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::optional<LocationTables> LocationTables::FromTexts(
    const std::map<std::string, std::string>& files, std::string* error) {
  auto text = [&](const char* name) -> const std::string* {
    for (const auto& [file, content] : files) {
      if (Upper(file) == name) return &content;
    }
    return nullptr;
  };
  const std::string* names = text("NAMES.DAT");
  const std::string* points = text("POINTS.DAT");
  if (!names || !points) {
    if (error) *error = "no NAMES.DAT and POINTS.DAT (Location Table Exchange Format)";
    return std::nullopt;
  }
  std::map<long, std::string> nameOf;
  {
    Table t(*names);
    std::map<long, long> language;
    for (size_t r = 0; r < t.Rows(); ++r) {
      long nid = t.Number(r, "NID"), lid = t.Number(r, "LID");
      // One name per id: the first language of the table.
      if (!nameOf.count(nid) || lid < language[nid]) {
        nameOf[nid] = t.Get(r, "NAME");
        language[nid] = lid;
      }
    }
  }
  auto name = [&](long nid) { return nid != 0 && nameOf.count(nid) ? nameOf[nid] : ""; };
  LocationTables tables;
  auto readLocations = [&](const std::string* content, char cls) {
    if (!content) return;
    Table t(*content);
    for (size_t r = 0; r < t.Rows(); ++r) {
      Location l;
      l.code = static_cast<uint16_t>(t.Number(r, "LCD"));
      std::string c = t.Get(r, "CLASS");
      l.locationClass = c.empty() ? cls : c[0];
      l.type = static_cast<int>(t.Number(r, "TCD"));
      l.subtype = static_cast<int>(t.Number(r, "STCD"));
      l.roadNumber = t.Get(r, "ROADNUMBER");
      l.roadName = name(t.Number(r, "RNID"));
      l.firstName = name(t.Number(r, cls == 'A' ? "NID" : "N1ID"));
      l.secondName = name(t.Number(r, "N2ID"));
      l.junction = t.Get(r, "JUNCTIONNUMBER");
      l.road = static_cast<uint16_t>(t.Number(r, "ROA_LCD"));
      auto table = static_cast<uint8_t>(t.Number(r, "TABCD"));
      tables.locations_[{table, l.code}] = l;
    }
  };
  readLocations(text("ROADS.DAT"), 'L');
  readLocations(text("SEGMENTS.DAT"), 'L');
  readLocations(points, 'P');
  readLocations(text("ADMINISTRATIVEAREA.DAT"), 'A');
  readLocations(text("OTHERAREAS.DAT"), 'A');
  if (const std::string* offsets = text("POFFSETS.DAT")) {
    Table t(*offsets);
    for (size_t r = 0; r < t.Rows(); ++r) {
      auto key = std::make_pair(static_cast<uint8_t>(t.Number(r, "TABCD")),
                                static_cast<uint16_t>(t.Number(r, "LCD")));
      auto it = tables.locations_.find(key);
      if (it == tables.locations_.end()) continue;
      it->second.negativeOffset = static_cast<uint16_t>(t.Number(r, "NEG_OFF_LCD"));
      it->second.positiveOffset = static_cast<uint16_t>(t.Number(r, "POS_OFF_LCD"));
    }
  }
  // Road numbers of points and segments come from their road.
  for (auto& [key, l] : tables.locations_) {
    if (!l.roadNumber.empty() || l.road == 0) continue;
    auto road = tables.locations_.find({key.first, l.road});
    if (road != tables.locations_.end()) l.roadNumber = road->second.roadNumber;
  }
  return tables;
}

std::optional<LocationTables> LocationTables::Load(const std::string& dir, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string file = Upper(entry.path().filename().string());
    if (file.size() < 4 || file.compare(file.size() - 4, 4, ".DAT") != 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    files[file] = content.str();
  }
  if (ec) {
    if (error) *error = "cannot read " + dir;
    return std::nullopt;
  }
  std::string why;
  auto tables = FromTexts(files, &why);
  if (!tables && error) *error = dir + ": " + why;
  return tables;
}

const Location* LocationTables::Find(uint8_t table, uint16_t code) const {
  auto it = locations_.find({table, code});
  return it == locations_.end() ? nullptr : &it->second;
}

std::string LocationTables::Describe(uint8_t table, uint16_t code) const {
  const Location* l = Find(table, code);
  if (!l) return "";
  std::string text = l->roadNumber;
  std::string names = l->firstName;
  if (!l->secondName.empty()) names += (names.empty() ? "" : " - ") + l->secondName;
  if (!l->roadName.empty() && l->locationClass != 'P') {
    names = l->roadName + (names.empty() ? "" : ": " + names);
  }
  if (!names.empty()) text += (text.empty() ? "" : " ") + names;
  if (!l->junction.empty()) text += " (" + l->junction + ")";
  return text;
}

std::optional<uint16_t> LocationTables::Step(uint8_t table, uint16_t code, bool negative,
                                             int steps) const {
  uint16_t at = code;
  for (int i = 0; i < steps; ++i) {
    const Location* l = Find(table, at);
    if (!l) return std::nullopt;
    uint16_t next = negative ? l->negativeOffset : l->positiveOffset;
    if (next == 0) return std::nullopt;
    at = next;
  }
  return at;
}

}  // namespace rds::tmc
