// MD4 (RFC 1320): the update and pad shared with MD5 (internal.h); the 48-step transform is
// fully unrolled with the message words in locals, which are wiped after every block.
#include <bit>

#include "internal.h"

namespace sigengine_detail {
namespace {

inline void StepF(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t x, int s) {
  a = std::rotl(a + (d ^ (b & (c ^ d))) + x, s);
}
inline void StepG(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t x, int s) {
  a = std::rotl(a + ((b & c) | (b & d) | (c & d)) + x + 0x5A827999u, s);
}
inline void StepH(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t x, int s) {
  a = std::rotl(a + (b ^ c ^ d) + x + 0x6ED9EBA1u, s);
}

void Md4Transform(std::uint32_t state[4], const std::uint8_t* block) {
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLe32(block + 4 * i);
  std::uint32_t a = state[0];
  std::uint32_t b = state[1];
  std::uint32_t c = state[2];
  std::uint32_t d = state[3];

  StepF(a, b, c, d, x[0], 3);
  StepF(d, a, b, c, x[1], 7);
  StepF(c, d, a, b, x[2], 11);
  StepF(b, c, d, a, x[3], 19);
  StepF(a, b, c, d, x[4], 3);
  StepF(d, a, b, c, x[5], 7);
  StepF(c, d, a, b, x[6], 11);
  StepF(b, c, d, a, x[7], 19);
  StepF(a, b, c, d, x[8], 3);
  StepF(d, a, b, c, x[9], 7);
  StepF(c, d, a, b, x[10], 11);
  StepF(b, c, d, a, x[11], 19);
  StepF(a, b, c, d, x[12], 3);
  StepF(d, a, b, c, x[13], 7);
  StepF(c, d, a, b, x[14], 11);
  StepF(b, c, d, a, x[15], 19);

  StepG(a, b, c, d, x[0], 3);
  StepG(d, a, b, c, x[4], 5);
  StepG(c, d, a, b, x[8], 9);
  StepG(b, c, d, a, x[12], 13);
  StepG(a, b, c, d, x[1], 3);
  StepG(d, a, b, c, x[5], 5);
  StepG(c, d, a, b, x[9], 9);
  StepG(b, c, d, a, x[13], 13);
  StepG(a, b, c, d, x[2], 3);
  StepG(d, a, b, c, x[6], 5);
  StepG(c, d, a, b, x[10], 9);
  StepG(b, c, d, a, x[14], 13);
  StepG(a, b, c, d, x[3], 3);
  StepG(d, a, b, c, x[7], 5);
  StepG(c, d, a, b, x[11], 9);
  StepG(b, c, d, a, x[15], 13);

  StepH(a, b, c, d, x[0], 3);
  StepH(d, a, b, c, x[8], 9);
  StepH(c, d, a, b, x[4], 11);
  StepH(b, c, d, a, x[12], 15);
  StepH(a, b, c, d, x[2], 3);
  StepH(d, a, b, c, x[10], 9);
  StepH(c, d, a, b, x[6], 11);
  StepH(b, c, d, a, x[14], 15);
  StepH(a, b, c, d, x[1], 3);
  StepH(d, a, b, c, x[9], 9);
  StepH(c, d, a, b, x[5], 11);
  StepH(b, c, d, a, x[13], 15);
  StepH(a, b, c, d, x[3], 3);
  StepH(d, a, b, c, x[11], 9);
  StepH(c, d, a, b, x[7], 11);
  StepH(b, c, d, a, x[15], 15);

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  Wipe(x, sizeof x);
}

}  // namespace

void Md4Begin(Md4State* s) {
  MdBegin(s);
}

void Md4Add(Md4State* s, const std::uint8_t* data, std::uint32_t length) {
  MdAdd<Md4Transform>(s, data, length);
}

void Md4Finish(Md4State* s, std::uint8_t digest[16]) {
  MdFinish<Md4Transform>(s, digest);
}

}  // namespace sigengine_detail
