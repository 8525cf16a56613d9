// Digests against the RFC test suites and against pad-boundary vectors, split feeding, and the
// refusal of a kind that is not offered.
// OpenSSL's low-level MD4/MD5 contexts can be set to any state, so they check the bit count
// near 2^32 bytes without hashing that much.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/md4.h>
#include <openssl/md5.h>

#include <cstring>
#include <sstream>

#include "sigengine/sigengine.h"
#include "test_util.h"

using sigengine_test::Bytes;
using sigengine_test::Hex;

namespace {

std::string Digest(DigestKind kind, const Bytes& message, const std::vector<std::size_t>& pieces) {
  DigestContext context;
  EXPECT_EQ(DigestBegin(&context, kind), StatusOk);
  std::size_t offset = 0;
  for (std::size_t piece : pieces) {
    EXPECT_EQ(DigestAdd(&context, message.data() + offset, static_cast<std::uint32_t>(piece)),
              StatusOk);
    offset += piece;
  }
  EXPECT_EQ(DigestAdd(&context, message.data() + offset,
                      static_cast<std::uint32_t>(message.size() - offset)),
            StatusOk);
  std::uint8_t digest[16];
  std::int32_t length = 0;
  EXPECT_EQ(DigestFinish(&context, digest, &length), StatusOk);
  EXPECT_EQ(length, 16);
  return Hex(digest, sizeof digest);
}

std::string Digest(DigestKind kind, const Bytes& message) {
  return Digest(kind, message, {});
}

Bytes Pattern(std::size_t length) {
  Bytes message(length);
  for (std::size_t i = 0; i < length; ++i) message[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return message;
}

std::string Unquote(std::istringstream& in) {
  std::string text;
  in >> std::ws;
  char c = 0;
  in.get(c);  // opening quote
  while (in.get(c) && c != '"') text += c;
  return text;
}

TEST(SigDigestVectors, RfcSuitesForAllThreeKinds) {
  const auto lines =
      sigengine_test::DataLines(sigengine_test::TestFile("data/rfc_digest_suites.txt"));
  ASSERT_EQ(lines.size(), 21u);
  for (const auto& line : lines) {
    std::istringstream in(line);
    int kind = 0;
    int repeat = 0;
    in >> kind >> repeat;
    const std::string text = Unquote(in);
    std::string expected;
    in >> expected;
    Bytes message;
    for (int i = 0; i < repeat; ++i) message.insert(message.end(), text.begin(), text.end());
    EXPECT_EQ(Digest(kind, message), expected) << line;
    // Byte by byte gives the same.
    std::vector<std::size_t> ones(message.size() > 0 ? message.size() - 1 : 0, 1);
    EXPECT_EQ(Digest(kind, message, ones), expected) << line;
  }
}

TEST(SigDigestVectors, PadBoundaryLengths) {
  const auto lines = sigengine_test::DataLines(sigengine_test::TestFile("data/pad_boundaries.txt"));
  ASSERT_EQ(lines.size(), 57u);
  for (const auto& line : lines) {
    std::istringstream in(line);
    int kind = 0;
    std::size_t length = 0;
    std::string expected;
    in >> kind >> length >> expected;
    EXPECT_EQ(Digest(kind, Pattern(length)), expected) << line;
  }
}

TEST(SigDigestFeeding, AnySplitGivesTheSameDigest) {
  struct Case {
    std::size_t length;
    std::vector<std::size_t> pieces;  // the rest goes in a last call
  };
  const std::vector<Case> cases = {
      {1000, {10, 100}},  // 10, 100, 890
      {1000, {0, 1000}},  // empty calls around the whole message
      {55, {54}},
      {56, {55}},
      {56, {1, 54}},
      {63, {62}},
      {64, {63}},
      {64, {32}},
      {65, {64}},
      {65, {1}},
      {65, {63, 1}},
      {129, {63, 2, 63}},
      {200, {15, 1, 16, 17, 64}},
  };
  for (DigestKind kind : {DigestMd2, DigestMd4, DigestMd5}) {
    for (const auto& c : cases) {
      const Bytes message = Pattern(c.length);
      EXPECT_EQ(Digest(kind, message, c.pieces), Digest(kind, message))
          << "kind " << kind << " length " << c.length;
    }
    // Every two-piece split of a 130-byte message, crossing each block boundary.
    const Bytes message = Pattern(130);
    const std::string whole = Digest(kind, message);
    for (std::size_t cut = 0; cut <= message.size(); ++cut) {
      EXPECT_EQ(Digest(kind, message, {cut}), whole) << "kind " << kind << " cut " << cut;
    }
  }
}

TEST(SigDigestFeeding, EmptyCallsNeedNoBuffer) {
  for (DigestKind kind : {DigestMd2, DigestMd4, DigestMd5}) {
    DigestContext context;
    ASSERT_EQ(DigestBegin(&context, kind), StatusOk);
    ASSERT_EQ(DigestAdd(&context, nullptr, 0), StatusOk);
    std::uint8_t digest[16];
    std::int32_t length = 0;
    ASSERT_EQ(DigestFinish(&context, digest, &length), StatusOk);
    EXPECT_EQ(Hex(digest, 16), Digest(kind, {}));
  }
}

TEST(SigDigestFeeding, UnalignedInput) {
  const Bytes message = Pattern(300);
  for (DigestKind kind : {DigestMd2, DigestMd4, DigestMd5}) {
    const std::string expected = Digest(kind, message);
    for (std::size_t shift = 1; shift < 8; ++shift) {
      Bytes shifted(shift, 0xAA);
      shifted.insert(shifted.end(), message.begin(), message.end());
      DigestContext context;
      ASSERT_EQ(DigestBegin(&context, kind), StatusOk);
      ASSERT_EQ(DigestAdd(&context, shifted.data() + shift, 300), StatusOk);
      std::uint8_t digest[16];
      std::int32_t length = 0;
      ASSERT_EQ(DigestFinish(&context, digest, &length), StatusOk);
      EXPECT_EQ(Hex(digest, 16), expected);
    }
  }
}

TEST(SigDigestContextState, FinishZeroesTheStateAndKeepsTheKind) {
  for (DigestKind kind : {DigestMd2, DigestMd4, DigestMd5}) {
    DigestContext context;
    std::memset(&context, 0x5A, sizeof context);
    ASSERT_EQ(DigestBegin(&context, kind), StatusOk);
    const Bytes message = Pattern(77);
    ASSERT_EQ(DigestAdd(&context, message.data(), 77), StatusOk);
    std::uint8_t digest[16];
    std::int32_t length = 0;
    ASSERT_EQ(DigestFinish(&context, digest, &length), StatusOk);
    EXPECT_EQ(length, 16);
    EXPECT_EQ(context.kind, kind);
    const auto* state = reinterpret_cast<const std::uint8_t*>(&context.state);
    for (std::size_t i = 0; i < sizeof context.state; ++i) {
      ASSERT_EQ(state[i], 0) << "kind " << kind << " byte " << i;
    }
  }
}

TEST(SigDigestContextState, KindNotOfferedIsRefusedEverywhere) {
  for (DigestKind kind : {0, 1, 3, 6, 7, -5, 256}) {
    DigestContext context;
    std::memset(&context, 0x33, sizeof context);
    EXPECT_EQ(DigestBegin(&context, kind), StatusBadDigestKind);
    EXPECT_EQ(context.kind, kind);
    const std::uint8_t data[3] = {1, 2, 3};
    EXPECT_EQ(DigestAdd(&context, data, 3), StatusBadDigestKind);
    std::uint8_t digest[16];
    std::memset(digest, 0xEE, sizeof digest);
    std::int32_t length = -1;
    EXPECT_EQ(DigestFinish(&context, digest, &length), StatusBadDigestKind);
    EXPECT_EQ(length, -1);
    EXPECT_EQ(digest[0], 0xEE);
    // The state was never touched.
    const auto* state = reinterpret_cast<const std::uint8_t*>(&context.state);
    for (std::size_t i = 0; i < sizeof context.state; ++i) ASSERT_EQ(state[i], 0x33);
  }
}

TEST(SigDigestContextState, ContextIsReusableAfterBeginAgain) {
  DigestContext context;
  const Bytes message = Pattern(100);
  std::uint8_t digest[16];
  std::int32_t length = 0;
  ASSERT_EQ(DigestBegin(&context, DigestMd5), StatusOk);
  ASSERT_EQ(DigestAdd(&context, message.data(), 100), StatusOk);
  ASSERT_EQ(DigestFinish(&context, digest, &length), StatusOk);
  // A longer MD5 state, then MD2 in the same storage.
  ASSERT_EQ(DigestBegin(&context, DigestMd2), StatusOk);
  ASSERT_EQ(DigestAdd(&context, message.data(), 100), StatusOk);
  ASSERT_EQ(DigestFinish(&context, digest, &length), StatusOk);
  EXPECT_EQ(Hex(digest, 16), Digest(DigestMd2, message));
}

// The 64-bit bit count of MD4 and MD5: the low word takes 8 x length with the carry into the high
// word, the high word also takes length >> 29. A message of 512 MiB or more needs the carry; a
// context preset just below such a length checks it without hashing that much, against the
// description's rule for the two words and against OpenSSL's digest from the same preset state.
struct CountCase {
  std::uint32_t low, high;  // preset bit count
  std::uint32_t add;        // bytes then fed
};

class SigDigestBitCount : public ::testing::TestWithParam<DigestKind> {};

// OpenSSL's digest from the same preset state: chaining words, a bit count near the carry and
// the bytes already buffered, then `add` more bytes. MD4_CTX and MD5_CTX share their layout.
template <typename Context, typename Update, typename Final>
void OpenSslFromPreset(const std::uint32_t (&chain)[4], std::uint32_t low, std::uint32_t high,
                       const Bytes& buffered, const Bytes& more, std::size_t add, Update update,
                       Final final, std::uint8_t* out) {
  Context ref{};
  ref.A = chain[0], ref.B = chain[1], ref.C = chain[2], ref.D = chain[3];
  ref.Nl = low, ref.Nh = high;
  if (!buffered.empty()) std::memcpy(ref.data, buffered.data(), buffered.size());
  ref.num = static_cast<unsigned>(buffered.size());
  update(&ref, more.data(), add);
  final(out, &ref);
}

TEST_P(SigDigestBitCount, CarriesIntoTheHighWord) {
  const DigestKind kind = GetParam();
  const CountCase cases[] = {
      {0xFFFFFE00u, 0, 100},       // 64 bytes short of 512 MiB, then 100 bytes
      {0xFFFFFFF8u, 0, 1},         // one byte short: exactly 512 MiB
      {0xFFFFFC00u, 0, 4096},      // a whole-block run across the carry
      {0xFFFFFF00u, 7, 1000},      // carry into a high word already counting
      {0x00000000u, 1, 10},        // just past 512 MiB: no carry needed
      {0xFFFFFFF0u, 0xFFu, 0x31},  // a partly filled buffer (62 bytes) before the carry
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << c.high << ":" << c.low << " +" << std::dec << c.add);
    const Bytes buffered = Pattern((c.low >> 3) & 63);
    const Bytes more = Pattern(c.add + 11);
    DigestContext context;
    ASSERT_EQ(DigestBegin(&context, kind), StatusOk);
    const bool md5 = kind == DigestMd5;
    std::uint32_t* words = md5 ? context.state.md5.state : context.state.md4.state;
    std::uint32_t* count = md5 ? context.state.md5.count : context.state.md4.count;
    std::uint8_t* buffer = md5 ? context.state.md5.buffer : context.state.md4.buffer;
    const std::uint32_t chain[4] = {0x01234567u, 0x89ABCDEFu, 0xFEDCBA98u, 0x76543210u ^ c.low};
    std::memcpy(words, chain, sizeof chain);
    count[0] = c.low;
    count[1] = c.high;
    if (!buffered.empty()) std::memcpy(buffer, buffered.data(), buffered.size());
    ASSERT_EQ(DigestAdd(&context, more.data(), c.add), StatusOk);

    const std::uint64_t bits = (std::uint64_t{c.high} << 32 | c.low) + 8ull * c.add;
    EXPECT_EQ(count[0], static_cast<std::uint32_t>(bits));
    EXPECT_EQ(count[1], static_cast<std::uint32_t>(bits >> 32));

    std::uint8_t digest[16];
    std::int32_t length = 0;
    ASSERT_EQ(DigestFinish(&context, digest, &length), StatusOk);

    std::uint8_t expected[16];
    if (kind == DigestMd5) {
      OpenSslFromPreset<MD5_CTX>(chain, c.low, c.high, buffered, more, c.add, MD5_Update, MD5_Final,
                                 expected);
    } else {
      OpenSslFromPreset<MD4_CTX>(chain, c.low, c.high, buffered, more, c.add, MD4_Update, MD4_Final,
                                 expected);
    }
    EXPECT_EQ(Hex(digest, 16), Hex(expected, 16));
  }
}

INSTANTIATE_TEST_SUITE_P(Md4AndMd5, SigDigestBitCount, ::testing::Values(DigestMd4, DigestMd5),
                         [](const auto& p) { return p.param == DigestMd4 ? "md4" : "md5"; });

}  // namespace
