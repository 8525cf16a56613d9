// Test groups written from the ALERT-C layouts: 3A registrations and 8A groups as hex blocks,
// and free-format bits split into the 28-bit payloads of subsequent groups.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rds/decoder.h"

namespace tmctest {

inline constexpr uint16_t kPi = 0xD301;

// One step of a test: a 3A registration (block C), an 8A group (blocks B, C, D), a new station,
// or device time passing.
struct Step {
  enum Kind { Registration, Group, NewStation, Time } kind = Group;
  uint16_t b = 0, c = 0, d = 0;
  int64_t ms = 0;
  uint16_t pi = kPi;
  bool uncorrectable = false;  // block C lost
};

inline Step Reg(uint16_t c, int64_t ms = 0) {
  return Step{Step::Registration, 0, c, 0, ms};
}
inline Step G(uint16_t b, uint16_t c, uint16_t d, int64_t ms = 0) {
  return Step{Step::Group, b, c, d, ms};
}
inline Step Lost(uint16_t b, uint16_t c, uint16_t d, int64_t ms = 0) {
  Step s{Step::Group, b, c, d, ms};
  s.uncorrectable = true;
  return s;
}
inline Step NewStation(uint16_t pi) {
  Step s;
  s.kind = Step::NewStation;
  s.pi = pi;
  return s;
}
inline Step At(int64_t ms) {
  return Step{Step::Time, 0, 0, 0, ms};
}
inline Step OnPi(Step s, uint16_t pi) {
  s.pi = pi;
  return s;
}

inline rds::Group MakeGroup(const Step& s) {
  rds::Group g;
  g.blocks = {s.pi, s.b, s.c, s.d};
  if (s.uncorrectable) g.status[2] = rds::BlockStatus::Uncorrectable;
  g.timeMs = s.ms;
  return g;
}

// Free-format bits written as '0'/'1' (other characters ignored), padded with zeros to whole
// groups and cut into the blocks C (12 low bits) and D of subsequent groups: {c bits, d}.
struct Payload {
  uint16_t c = 0, d = 0;
};
inline std::vector<Payload> Payloads(const std::string& written) {
  std::string bits;
  for (char ch : written) {
    if (ch == '0' || ch == '1') bits.push_back(ch);
  }
  while (bits.empty() || bits.size() % 28 != 0) bits.push_back('0');
  std::vector<Payload> out;
  for (size_t at = 0; at < bits.size(); at += 28) {
    auto v = static_cast<uint32_t>(std::stoul(bits.substr(at, 28), nullptr, 2));
    out.push_back({static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v & 0xFFFF)});
  }
  return out;
}

}  // namespace tmctest
