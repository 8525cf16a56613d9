// The event list file (format in event_list.h).
#include "rds/tmc/event_list.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace rds::tmc {
namespace {

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> out;
  size_t at = 0;
  while (true) {
    size_t end = line.find(';', at);
    out.push_back(Trim(line.substr(at, end == std::string_view::npos ? end : end - at)));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return out;
}

bool Number(const std::string& s, long lo, long hi, long* out) {
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

std::optional<EventList> EventList::Parse(std::string_view text, std::string* error) {
  EventList list;
  std::istringstream in{std::string(text)};
  std::string raw;
  int lineNo = 0;
  auto fail = [&](const std::string& why) -> std::optional<EventList> {
    if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
    return std::nullopt;
  };
  while (std::getline(in, raw)) {
    ++lineNo;
    std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = Fields(line);
    if (f.size() < 2 || f.size() > 5) return fail("expected code;text[;D|L[;class[;C]]]");
    long code = 0;
    if (!f[0].empty() && (f[0][0] == 'S' || f[0][0] == 's')) {
      if (!Number(f[0].substr(1), 0, 255, &code)) return fail("supplementary code is S0..S255");
      list.supplementary_[static_cast<uint16_t>(code)] = f[1];
      continue;
    }
    if (!Number(f[0], 1, 2047, &code)) return fail("event code is 1 to 2047");
    EventInfo info;
    info.text = f[1];
    if (f.size() > 2 && !f[2].empty()) {
      if (f[2] == "D") {
        info.durationType = DurationType::Dynamic;
      } else if (f[2] == "L") {
        info.durationType = DurationType::LongerLasting;
      } else {
        return fail("duration type is D or L");
      }
    }
    long cls = 0;
    if (f.size() > 3 && !f[3].empty()) {
      if (!Number(f[3], 1, 39, &cls)) return fail("update class is 1 to 39");
      info.updateClass = static_cast<uint8_t>(cls);
    }
    if (f.size() > 4 && !f[4].empty()) {
      if (f[4] != "C") return fail("the only flag is C (cancellation)");
      info.cancellation = true;
    }
    list.events_[static_cast<uint16_t>(code)] = std::move(info);
  }
  return list;
}

std::optional<EventList> EventList::Load(const std::string& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    if (error) *error = "cannot read " + path;
    return std::nullopt;
  }
  std::stringstream content;
  content << file.rdbuf();
  std::string why;
  auto list = Parse(content.str(), &why);
  if (!list && error) *error = path + ": " + why;
  return list;
}

const EventInfo* EventList::Find(uint16_t code) const {
  auto it = events_.find(code);
  return it == events_.end() ? nullptr : &it->second;
}

const std::string* EventList::Supplementary(uint16_t code) const {
  auto it = supplementary_.find(code);
  return it == supplementary_.end() ? nullptr : &it->second;
}

}  // namespace rds::tmc
