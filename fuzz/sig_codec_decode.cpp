// The signature files' codec. Input: a flag byte, then either a stream to decode (bit count in
// two bytes, then the stream) or bytes to encode. Whatever decodes is re-encoded by an encoder
// written here from the symbol rules alone, which SigEncode must match bit for bit and which must
// decode back to the same bytes.
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "sigfile/SigCodec.h"

namespace {

using kelvane::kCodecBufferSize;

struct Stream {
  std::vector<std::uint8_t> bytes;
  std::uint32_t bits = 0;
};

void PutSymbol(Stream& s, unsigned symbol) {
  const std::size_t k = s.bits / 2;
  if (k / 4 >= s.bytes.size()) s.bytes.push_back(0);
  s.bytes[k / 4] = static_cast<std::uint8_t>(s.bytes[k / 4] | symbol << (2 * (k % 4)));
  s.bits += 2;
}

unsigned BitLength(std::uint32_t v) {
  unsigned n = 0;
  while (v != 0) {
    ++n;
    v >>= 1;
  }
  return n;
}

// Byte item: b + 1 from the least significant digit up, 1 and 0 as themselves, the top digit as 2.
// Run item: the zero count's digits, 1 as 2 and 0 as 3, the top one left out for an even count.
Stream ReferenceEncode(const std::vector<std::uint8_t>& bytes) {
  Stream s;
  std::uint32_t zeros = 0;
  auto run = [&] {
    if (zeros == 0) return;
    const unsigned n = BitLength(zeros) - (zeros % 2 == 0 ? 1 : 0);
    for (unsigned j = 0; j < n; ++j) PutSymbol(s, (zeros >> j & 1) != 0 ? 2 : 3);
    zeros = 0;
  };
  for (std::uint8_t b : bytes) {
    if (b == 0) {
      ++zeros;
      continue;
    }
    run();
    const std::uint32_t v = b + 1u;
    const unsigned n = BitLength(v);
    for (unsigned j = 0; j + 1 < n; ++j) PutSymbol(s, v >> j & 1);
    PutSymbol(s, 2);
  }
  run();
  return s;
}

void CheckRoundTrip(const std::vector<std::uint8_t>& bytes) {
  const Stream ref = ReferenceEncode(bytes);
  std::uint8_t encoded[kCodecBufferSize];
  std::memset(encoded, 0, sizeof encoded);
  const std::uint32_t bits = kelvane::SigEncode(bytes.data(), bytes.size(), encoded);
  if (ref.bytes.size() > kCodecBufferSize) {
    FUZZ_CHECK(bits == 0);  // does not fit the encoder's buffer
    return;
  }
  FUZZ_CHECK(bits == ref.bits);
  FUZZ_CHECK(ref.bytes.empty() || std::memcmp(encoded, ref.bytes.data(), ref.bytes.size()) == 0);
  for (std::size_t i = ref.bytes.size(); i < kCodecBufferSize; ++i) FUZZ_CHECK(encoded[i] == 0);
  if (bits == 0 || ref.bytes.size() > kelvane::kMaxStreamBytes) return;
  std::uint8_t decoded[kCodecBufferSize];
  const std::size_t n = kelvane::SigDecode(ref.bytes.data(), ref.bits, decoded);
  if (bytes.size() > kCodecBufferSize) {
    FUZZ_CHECK(n == 0);  // more than the decoder's buffer holds: refused
    return;
  }
  FUZZ_CHECK(n == bytes.size());
  FUZZ_CHECK(std::memcmp(decoded, bytes.data(), n) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Reader in(data, size);
  const std::uint8_t mode = in.Byte();
  if ((mode & 1) == 0) {
    std::uint32_t bits = in.Byte();
    bits |= static_cast<std::uint32_t>(in.Byte()) << 8;
    const std::vector<std::uint8_t> stream = in.Rest();
    // The decoder reads ceil(bits / 8) bytes: never more than the input holds.
    if (stream.size() < (bits + 7) / 8) bits = static_cast<std::uint32_t>(stream.size() * 8);
    std::uint8_t decoded[kCodecBufferSize];
    const std::size_t n = kelvane::SigDecode(stream.data(), bits, decoded);
    FUZZ_CHECK(n <= kCodecBufferSize);
    if ((bits + 7) / 8 > kelvane::kMaxStreamBytes || bits == 0) FUZZ_CHECK(n == 0);
    if (n > 0) CheckRoundTrip(std::vector<std::uint8_t>(decoded, decoded + n));
  } else {
    CheckRoundTrip(in.Bytes(2 * kCodecBufferSize));
  }
  return 0;
}
