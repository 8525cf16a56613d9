// MD5 (RFC 1321): the update and pad shared with MD4 (internal.h); the block transform is fully
// unrolled with the message words in locals, which are wiped after every block.
#include <bit>

#include "internal.h"

namespace sigengine_detail {
namespace {

inline void StepF(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t x, int s, std::uint32_t t) {
  a = b + std::rotl(a + (d ^ (b & (c ^ d))) + x + t, s);
}
inline void StepG(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t x, int s, std::uint32_t t) {
  // (b & d) and (c & ~d) share no bits, so adding them equals or-ing and shortens the chain.
  a = b + std::rotl(a + x + t + (c & ~d) + (b & d), s);
}
inline void StepH(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t x, int s, std::uint32_t t) {
  a = b + std::rotl(a + (b ^ c ^ d) + x + t, s);
}
inline void StepI(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t x, int s, std::uint32_t t) {
  a = b + std::rotl(a + (c ^ (b | ~d)) + x + t, s);
}

void Md5Transform(std::uint32_t state[4], const std::uint8_t* block) {
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLe32(block + 4 * i);
  std::uint32_t a = state[0];
  std::uint32_t b = state[1];
  std::uint32_t c = state[2];
  std::uint32_t d = state[3];

  StepF(a, b, c, d, x[0], 7, 0xd76aa478u);
  StepF(d, a, b, c, x[1], 12, 0xe8c7b756u);
  StepF(c, d, a, b, x[2], 17, 0x242070dbu);
  StepF(b, c, d, a, x[3], 22, 0xc1bdceeeu);
  StepF(a, b, c, d, x[4], 7, 0xf57c0fafu);
  StepF(d, a, b, c, x[5], 12, 0x4787c62au);
  StepF(c, d, a, b, x[6], 17, 0xa8304613u);
  StepF(b, c, d, a, x[7], 22, 0xfd469501u);
  StepF(a, b, c, d, x[8], 7, 0x698098d8u);
  StepF(d, a, b, c, x[9], 12, 0x8b44f7afu);
  StepF(c, d, a, b, x[10], 17, 0xffff5bb1u);
  StepF(b, c, d, a, x[11], 22, 0x895cd7beu);
  StepF(a, b, c, d, x[12], 7, 0x6b901122u);
  StepF(d, a, b, c, x[13], 12, 0xfd987193u);
  StepF(c, d, a, b, x[14], 17, 0xa679438eu);
  StepF(b, c, d, a, x[15], 22, 0x49b40821u);

  StepG(a, b, c, d, x[1], 5, 0xf61e2562u);
  StepG(d, a, b, c, x[6], 9, 0xc040b340u);
  StepG(c, d, a, b, x[11], 14, 0x265e5a51u);
  StepG(b, c, d, a, x[0], 20, 0xe9b6c7aau);
  StepG(a, b, c, d, x[5], 5, 0xd62f105du);
  StepG(d, a, b, c, x[10], 9, 0x02441453u);
  StepG(c, d, a, b, x[15], 14, 0xd8a1e681u);
  StepG(b, c, d, a, x[4], 20, 0xe7d3fbc8u);
  StepG(a, b, c, d, x[9], 5, 0x21e1cde6u);
  StepG(d, a, b, c, x[14], 9, 0xc33707d6u);
  StepG(c, d, a, b, x[3], 14, 0xf4d50d87u);
  StepG(b, c, d, a, x[8], 20, 0x455a14edu);
  StepG(a, b, c, d, x[13], 5, 0xa9e3e905u);
  StepG(d, a, b, c, x[2], 9, 0xfcefa3f8u);
  StepG(c, d, a, b, x[7], 14, 0x676f02d9u);
  StepG(b, c, d, a, x[12], 20, 0x8d2a4c8au);

  StepH(a, b, c, d, x[5], 4, 0xfffa3942u);
  StepH(d, a, b, c, x[8], 11, 0x8771f681u);
  StepH(c, d, a, b, x[11], 16, 0x6d9d6122u);
  StepH(b, c, d, a, x[14], 23, 0xfde5380cu);
  StepH(a, b, c, d, x[1], 4, 0xa4beea44u);
  StepH(d, a, b, c, x[4], 11, 0x4bdecfa9u);
  StepH(c, d, a, b, x[7], 16, 0xf6bb4b60u);
  StepH(b, c, d, a, x[10], 23, 0xbebfbc70u);
  StepH(a, b, c, d, x[13], 4, 0x289b7ec6u);
  StepH(d, a, b, c, x[0], 11, 0xeaa127fau);
  StepH(c, d, a, b, x[3], 16, 0xd4ef3085u);
  StepH(b, c, d, a, x[6], 23, 0x04881d05u);
  StepH(a, b, c, d, x[9], 4, 0xd9d4d039u);
  StepH(d, a, b, c, x[12], 11, 0xe6db99e5u);
  StepH(c, d, a, b, x[15], 16, 0x1fa27cf8u);
  StepH(b, c, d, a, x[2], 23, 0xc4ac5665u);

  StepI(a, b, c, d, x[0], 6, 0xf4292244u);
  StepI(d, a, b, c, x[7], 10, 0x432aff97u);
  StepI(c, d, a, b, x[14], 15, 0xab9423a7u);
  StepI(b, c, d, a, x[5], 21, 0xfc93a039u);
  StepI(a, b, c, d, x[12], 6, 0x655b59c3u);
  StepI(d, a, b, c, x[3], 10, 0x8f0ccc92u);
  StepI(c, d, a, b, x[10], 15, 0xffeff47du);
  StepI(b, c, d, a, x[1], 21, 0x85845dd1u);
  StepI(a, b, c, d, x[8], 6, 0x6fa87e4fu);
  StepI(d, a, b, c, x[15], 10, 0xfe2ce6e0u);
  StepI(c, d, a, b, x[6], 15, 0xa3014314u);
  StepI(b, c, d, a, x[13], 21, 0x4e0811a1u);
  StepI(a, b, c, d, x[4], 6, 0xf7537e82u);
  StepI(d, a, b, c, x[11], 10, 0xbd3af235u);
  StepI(c, d, a, b, x[2], 15, 0x2ad7d2bbu);
  StepI(b, c, d, a, x[9], 21, 0xeb86d391u);

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  Wipe(x, sizeof x);
}

}  // namespace

void Md5Begin(Md5State* s) {
  MdBegin(s);
}

void Md5Add(Md5State* s, const std::uint8_t* data, std::uint32_t length) {
  MdAdd<Md5Transform>(s, data, length);
}

void Md5Finish(Md5State* s, std::uint8_t digest[16]) {
  MdFinish<Md5Transform>(s, digest);
}

}  // namespace sigengine_detail
