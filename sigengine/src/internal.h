// Engine-internal helpers shared by the digest, arithmetic and RSA sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sigengine/bytes.h"
#include "sigengine/sigengine.h"

namespace sigengine_detail {

using sigengine::LoadLe32;
using sigengine::StoreLe32;
using sigengine::Wipe;

void Md2Begin(Md2State* s);
void Md2Add(Md2State* s, const std::uint8_t* data, std::uint32_t length);
void Md2Finish(Md2State* s, std::uint8_t digest[16]);

void Md4Begin(Md4State* s);
void Md4Add(Md4State* s, const std::uint8_t* data, std::uint32_t length);
void Md4Finish(Md4State* s, std::uint8_t digest[16]);

void Md5Begin(Md5State* s);
void Md5Add(Md5State* s, const std::uint8_t* data, std::uint32_t length);
void Md5Finish(Md5State* s, std::uint8_t digest[16]);

// r1 = x1^e1 mod m1 and r2 = x2^e2 mod m2, exponents and moduli over the same digit count: the
// two exponentiations of MpModExp run side by side (the private-key operation's two halves).
void MpModExpPair(MpDigit* r1, const MpDigit* x1, const MpDigit* e1, const MpDigit* m1, MpDigit* r2,
                  const MpDigit* x2, const MpDigit* e2, const MpDigit* m2, unsigned int digits);

// The 64-byte final pad of MD4 and MD5: 0x80 then zeros.
extern const std::uint8_t kMdPadding[64];

// MD4 and MD5 share their start values, block buffering, bit count and final pad; only the block
// transform differs. It is a template argument so each digest still calls its own transform
// directly, inlined into the loop.
using MdTransform = void (*)(std::uint32_t state[4], const std::uint8_t* block);

template <typename State>
void MdBegin(State* s) {
  s->state[0] = 0x67452301u;
  s->state[1] = 0xefcdab89u;
  s->state[2] = 0x98badcfeu;
  s->state[3] = 0x10325476u;
  s->count[0] = 0;
  s->count[1] = 0;
}

template <MdTransform Transform, typename State>
void MdAdd(State* s, const std::uint8_t* data, std::uint32_t length) {
  std::uint32_t index = (s->count[0] >> 3) & 0x3Fu;
  s->count[0] += length << 3;
  if (s->count[0] < (length << 3)) ++s->count[1];
  s->count[1] += length >> 29;

  const std::uint32_t partLength = 64 - index;
  std::uint32_t i = 0;
  if (length >= partLength) {
    std::memcpy(&s->buffer[index], data, partLength);
    Transform(s->state, s->buffer);
    for (i = partLength; length - i >= 64; i += 64) Transform(s->state, data + i);
    index = 0;
  }
  if (length > i) std::memcpy(&s->buffer[index], data + i, length - i);
}

template <MdTransform Transform, typename State>
void MdFinish(State* s, std::uint8_t digest[16]) {
  std::uint8_t bits[8];
  StoreLe32(bits, s->count[0]);
  StoreLe32(bits + 4, s->count[1]);
  const std::uint32_t index = (s->count[0] >> 3) & 0x3Fu;
  const std::uint32_t padLength = index < 56 ? 56 - index : 120 - index;
  MdAdd<Transform>(s, kMdPadding, padLength);
  MdAdd<Transform>(s, bits, 8);
  for (int i = 0; i < 4; ++i) StoreLe32(digest + 4 * i, s->state[i]);
  Wipe(bits, sizeof bits);
  Wipe(s, sizeof *s);
}

}  // namespace sigengine_detail
