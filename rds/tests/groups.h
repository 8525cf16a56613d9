// Groups built from the layouts of the RDS standard, written out here for the decoder's tests
// (independent of the decoder's code). Block B's common part: group type (4 bits), version,
// TP, PTY (5 bits); the rest is the group's own.
#pragma once

#include <cstdint>
#include <string>

#include "rds/decoder.h"

namespace rds::test {

constexpr uint16_t kPi = 0xD318;
constexpr uint8_t kPty = 10;

inline uint16_t B(int type, bool versionB, uint16_t rest, bool tp = false, int pty = kPty) {
  return static_cast<uint16_t>(type << 12 | (versionB ? 1 : 0) << 11 | (tp ? 1 : 0) << 10 |
                               (pty & 0x1F) << 5 | (rest & 0x1F));
}
inline uint16_t Chars(uint8_t hi, uint8_t lo) {
  return static_cast<uint16_t>(hi << 8 | lo);
}
inline uint16_t Chars(const std::string& s, size_t at) {
  auto ch = [&](size_t i) { return i < s.size() ? static_cast<uint8_t>(s[i]) : uint8_t{' '}; };
  return Chars(ch(at), ch(at + 1));
}
inline Group Make(uint16_t a, uint16_t b, uint16_t c, uint16_t d, int64_t timeMs = 0) {
  return Group{{a, b, c, d}, {}, timeMs};
}
// 0A: TA bit 4, M/S bit 3, DI bit 2, segment bits 1..0; block C two AF codes; block D two PS
// characters.
inline Group G0A(int segment, const std::string& ps, uint16_t afCodes = 0xE0CD, bool ta = false,
                 bool tp = false, uint16_t pi = kPi) {
  return Make(pi, B(0, false, static_cast<uint16_t>((ta ? 0x10 : 0) | 0x08 | (segment & 3)), tp),
              afCodes, Chars(ps, static_cast<size_t>(2 * segment)));
}
// 2A: text A/B flag bit 4, segment bits 3..0; four characters in C and D.
inline Group G2A(int segment, const std::string& text, bool flagB = false) {
  const size_t at = static_cast<size_t>(4 * segment);
  return Make(kPi, B(2, false, static_cast<uint16_t>((flagB ? 0x10 : 0) | segment)),
              Chars(text, at), Chars(text, at + 2));
}
// 2B: two characters in D; block C' is the PI.
inline Group G2B(int segment, const std::string& text, bool flagB = false) {
  return Make(kPi, B(2, true, static_cast<uint16_t>((flagB ? 0x10 : 0) | segment)), kPi,
              Chars(text, static_cast<size_t>(2 * segment)));
}

}  // namespace rds::test
