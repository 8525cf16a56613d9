// Multi-precision arithmetic against vectors computed with Python integers. Inputs carry garbage
// above their digit count and outputs a sentinel, so every operation is also held to working over
// exactly the count it is given; the operations that allow it are also run in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>

#include "internal.h"  // MpModExpPair
#include "sigengine/sigengine.h"
#include "test_util.h"

namespace {

constexpr unsigned int kRoom = 80;  // digits per test array, room above every count
constexpr MpDigit kSentinel = 0xA5A5A5A5u;
constexpr MpDigit kGarbage = 0xDEADBEEFu;

using Digits = std::array<MpDigit, kRoom>;

// Hex text -> digits [0, count), `fill` above. Fails the test if the value needs more digits.
Digits Parse(const std::string& hex, unsigned int count, MpDigit fill) {
  Digits d;
  d.fill(fill);
  for (unsigned int i = 0; i < count; ++i) d[i] = 0;
  unsigned int digit = 0;
  unsigned int shift = 0;
  for (std::size_t i = hex.size(); i-- > 0;) {
    const MpDigit nibble = static_cast<MpDigit>(std::stoul(hex.substr(i, 1), nullptr, 16));
    if (nibble != 0) {
      EXPECT_LT(digit, count) << "value " << hex << " does not fit " << count << " digits";
      if (digit >= count) return d;
    }
    if (digit < count) d[digit] |= nibble << shift;
    shift += 4;
    if (shift == 32) {
      shift = 0;
      ++digit;
    }
  }
  return d;
}

// Digits [0, count) equal `hex`, and [count, kRoom) all equal `above`.
::testing::AssertionResult Holds(const Digits& actual, unsigned int count, const std::string& hex,
                                 MpDigit above) {
  const Digits expected = Parse(hex, count, above);
  for (unsigned int i = 0; i < kRoom; ++i) {
    if (actual[i] != expected[i]) {
      return ::testing::AssertionFailure()
             << "digit " << i << " is " << std::hex << actual[i] << ", expected " << expected[i]
             << (i >= count ? " (above the count)" : "");
    }
  }
  return ::testing::AssertionSuccess();
}

Digits Fresh() {
  Digits d;
  d.fill(kSentinel);
  return d;
}

using Fields = std::vector<std::string>;

std::vector<Fields> LoadVectors(const std::string& path) {
  std::vector<Fields> all;
  for (const auto& line : sigengine_test::DataLines(path)) {
    std::istringstream in(line);
    Fields fields;
    std::string f;
    while (in >> f) fields.push_back(f);
    all.push_back(fields);
  }
  return all;
}

unsigned int U(const std::string& s) {
  return static_cast<unsigned int>(std::stoul(s));
}

// Runs one vector line; returns false for an unknown operation.
void RunVector(const Fields& f) {
  const std::string& op = f[0];
  SCOPED_TRACE(::testing::Message() << op << " " << f[1] << " " << f[2]);
  if (op == "add" || op == "sub") {
    const unsigned int n = U(f[1]);
    const auto run = op == "add" ? MpAdd : MpSub;
    Digits x = Parse(f[2], n, kGarbage);
    Digits y = Parse(f[3], n, kGarbage + 1);
    Digits r = Fresh();
    EXPECT_EQ(run(r.data(), x.data(), y.data(), n), U(f[5]));
    EXPECT_TRUE(Holds(r, n, f[4], kSentinel));
    Digits xr = x;
    EXPECT_EQ(run(xr.data(), xr.data(), y.data(), n), U(f[5]));
    EXPECT_TRUE(Holds(xr, n, f[4], kGarbage));
    Digits yr = y;
    EXPECT_EQ(run(yr.data(), x.data(), yr.data(), n), U(f[5]));
    EXPECT_TRUE(Holds(yr, n, f[4], kGarbage + 1));
  } else if (op == "cmp") {
    const unsigned int n = U(f[1]);
    const Digits x = Parse(f[2], n, kGarbage);
    const Digits y = Parse(f[3], n, kGarbage + 7);  // differ above the count
    EXPECT_EQ(MpCompare(x.data(), y.data(), n), std::stoi(f[4]));
  } else if (op == "shl" || op == "shr") {
    const unsigned int n = U(f[1]);
    const unsigned int s = U(f[2]);
    const auto run = op == "shl" ? MpShiftLeft : MpShiftRight;
    Digits x = Parse(f[3], n, kGarbage);
    Digits r = Fresh();
    EXPECT_EQ(run(r.data(), x.data(), s, n), static_cast<MpDigit>(std::stoul(f[5])));
    EXPECT_TRUE(Holds(r, n, f[4], kSentinel));
    EXPECT_EQ(run(x.data(), x.data(), s, n), static_cast<MpDigit>(std::stoul(f[5])));
    EXPECT_TRUE(Holds(x, n, f[4], kGarbage));
  } else if (op == "mul") {
    const unsigned int n = U(f[1]);
    Digits x = Parse(f[2], n, kGarbage);
    Digits y = Parse(f[3], n, kGarbage + 1);
    Digits r = Fresh();
    MpMul(r.data(), x.data(), y.data(), n);
    EXPECT_TRUE(Holds(r, 2 * n, f[4], kSentinel));
    Digits xr = x;
    MpMul(xr.data(), xr.data(), y.data(), n);
    EXPECT_TRUE(Holds(xr, 2 * n, f[4], kGarbage));
    Digits yr = y;
    MpMul(yr.data(), x.data(), yr.data(), n);
    EXPECT_TRUE(Holds(yr, 2 * n, f[4], kGarbage + 1));
    Digits sq = x;  // x * x in place
    MpMul(sq.data(), sq.data(), sq.data(), n);
    Digits expected = Fresh();
    MpMul(expected.data(), x.data(), x.data(), n);
    for (unsigned int i = 0; i < 2 * n; ++i) EXPECT_EQ(sq[i], expected[i]);
  } else if (op == "div") {
    const unsigned int count = U(f[1]);
    const unsigned int dcount = U(f[2]);
    const Digits c = Parse(f[3], count, kGarbage);
    const Digits d = Parse(f[4], dcount, kGarbage + 1);
    Digits q = Fresh();
    Digits r = Fresh();
    MpDivide(q.data(), r.data(), c.data(), count, d.data(), dcount);
    EXPECT_TRUE(Holds(q, count, f[5], kSentinel));
    EXPECT_TRUE(Holds(r, dcount, f[6], kSentinel));
    Digits r2 = Fresh();
    MpMod(r2.data(), c.data(), count, d.data(), dcount);
    EXPECT_TRUE(Holds(r2, dcount, f[6], kSentinel));
  } else if (op == "modmul") {
    const unsigned int n = U(f[1]);
    const Digits x = Parse(f[2], n, kGarbage);
    const Digits y = Parse(f[3], n, kGarbage + 1);
    const Digits m = Parse(f[4], n, kGarbage + 2);
    Digits r = Fresh();
    MpModMul(r.data(), x.data(), y.data(), m.data(), n);
    EXPECT_TRUE(Holds(r, n, f[5], kSentinel));
    Digits xr = x;
    MpModMul(xr.data(), xr.data(), y.data(), m.data(), n);
    EXPECT_TRUE(Holds(xr, n, f[5], kGarbage));
    Digits yr = y;
    MpModMul(yr.data(), x.data(), yr.data(), m.data(), n);
    EXPECT_TRUE(Holds(yr, n, f[5], kGarbage + 1));
  } else if (op == "modexp") {
    const unsigned int ecount = U(f[1]);
    const unsigned int mcount = U(f[2]);
    const Digits x = Parse(f[3], mcount, kGarbage);
    const Digits e = Parse(f[4], ecount, kGarbage + 1);
    const Digits m = Parse(f[5], mcount, kGarbage + 2);
    Digits r = Fresh();
    MpModExp(r.data(), x.data(), e.data(), ecount, m.data(), mcount);
    EXPECT_TRUE(Holds(r, mcount, f[6], kSentinel));
  } else if (op == "codec") {
    const unsigned int n = U(f[1]);
    const unsigned int length = U(f[2]);
    const sigengine_test::Bytes data =
        f[3] == "-" ? sigengine_test::Bytes{} : sigengine_test::FromHex(f[3]);
    Digits r = Fresh();
    MpDecode(r.data(), n, data.data(), static_cast<std::uint32_t>(data.size()));
    EXPECT_TRUE(Holds(r, n, f[4], kSentinel));
    const Digits value = Parse(f[4], n, kGarbage);
    std::array<std::uint8_t, 160> out;
    out.fill(0xA5);
    MpEncode(out.data(), length, value.data(), n);
    EXPECT_EQ(sigengine_test::Hex(out.data(), length), f[5] == "-" ? "" : f[5]);
    for (std::size_t i = length; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << "byte " << i;
  } else {
    ADD_FAILURE() << "unknown operation " << op;
  }
}

// Runs every vector of the named operations; returns how many ran.
std::size_t RunAll(const std::vector<Fields>& vectors, const std::vector<std::string>& ops) {
  std::size_t ran = 0;
  for (const auto& f : vectors) {
    if (std::find(ops.begin(), ops.end(), f[0]) == ops.end()) continue;
    RunVector(f);
    ++ran;
    if (::testing::Test::HasFailure()) break;  // one vector's failure says enough
  }
  return ran;
}

const std::vector<Fields>& Vectors() {
  static const std::vector<Fields> vectors = LoadVectors(MP_VECTOR_FILE);
  return vectors;
}

TEST(SigMpVectors, AddSubtractCompare) {
  EXPECT_EQ(RunAll(Vectors(), {"add", "sub", "cmp"}), 600u);
}
TEST(SigMpVectors, Shifts) {
  EXPECT_EQ(RunAll(Vectors(), {"shl", "shr"}), 200u);
}
TEST(SigMpVectors, Multiply) {
  EXPECT_EQ(RunAll(Vectors(), {"mul"}), 300u);
}
TEST(SigMpVectors, Divide) {
  EXPECT_GT(RunAll(Vectors(), {"div"}), 500u);
}
TEST(SigMpVectors, ModularMultiply) {
  EXPECT_EQ(RunAll(Vectors(), {"modmul"}), 150u);
}
TEST(SigMpVectors, ModularExponent) {
  EXPECT_GT(RunAll(Vectors(), {"modexp"}), 140u);
}
// The private-key operation's two exponentiations side by side: every pair of exponentiation
// vectors with the same modulus count (exponents of different lengths, so one starts later)
// gives both vectors' results, and nothing above the count.
TEST(SigMpVectors, ModularExponentPairs) {
  std::vector<const Fields*> byCount[kRoom];
  for (const auto& f : Vectors()) {
    if (f[0] != "modexp") continue;
    const unsigned int mcount = U(f[2]);
    const std::size_t nibbles = f[4].find_first_not_of('0') == std::string::npos
                                    ? 0
                                    : f[4].size() - f[4].find_first_not_of('0');
    if (nibbles <= 8 * mcount) byCount[mcount].push_back(&f);  // e fits the modulus's count
  }
  std::size_t pairs = 0;
  for (unsigned int n = 1; n < kRoom; ++n) {
    for (std::size_t i = 0; i + 1 < byCount[n].size(); i += 2) {
      const Fields& a = *byCount[n][i];
      const Fields& b = *byCount[n][i + 1];
      const Digits xa = Parse(a[3], n, kGarbage), ea = Parse(a[4], n, kGarbage + 1);
      const Digits ma = Parse(a[5], n, kGarbage + 2);
      const Digits xb = Parse(b[3], n, kGarbage + 3), eb = Parse(b[4], n, kGarbage + 4);
      const Digits mb = Parse(b[5], n, kGarbage + 5);
      Digits ra = Fresh();
      Digits rb = Fresh();
      sigengine_detail::MpModExpPair(ra.data(), xa.data(), ea.data(), ma.data(), rb.data(),
                                     xb.data(), eb.data(), mb.data(), n);
      EXPECT_TRUE(Holds(ra, n, a[6], kSentinel)) << "first of the pair, " << n << " digits";
      EXPECT_TRUE(Holds(rb, n, b[6], kSentinel)) << "second of the pair, " << n << " digits";
      ++pairs;
    }
  }
  EXPECT_GT(pairs, 30u);
}
TEST(SigMpVectors, ByteStrings) {
  EXPECT_EQ(RunAll(Vectors(), {"codec"}), 150u);
}

// A new seed every run: the generator writes a fresh set and all of it must hold.
TEST(SigMpVectors, FreshRandomOperands) {
  const unsigned int seed = std::random_device{}();
  const std::string dir =
      std::getenv("VBOARD_STATE_DIR") ? std::getenv("VBOARD_STATE_DIR") : "/tmp";
  const std::string path = dir + "/mp_vectors_" + std::to_string(seed) + ".txt";
  const std::string command = std::string(PYTHON3) + " " +
                              sigengine_test::TestFile("gen_mp_vectors.py") + " " + path + " " +
                              std::to_string(seed);
  ASSERT_EQ(sigengine_test::Run(command), 0) << command;
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  const auto vectors = LoadVectors(path);
  EXPECT_GT(RunAll(vectors,
                   {"add", "sub", "cmp", "shl", "shr", "mul", "div", "modmul", "modexp", "codec"}),
            2000u);
  std::remove(path.c_str());
}

// The named edge cases, each on its own.
TEST(SigMpEdges, DecodeAndEncodeOf128Bytes) {
  std::uint8_t bytes[128];
  for (int i = 0; i < 128; ++i) bytes[i] = static_cast<std::uint8_t>(i < 3 ? 0 : 0xF0 + i);
  MpNumber x;
  std::fill(std::begin(x), std::end(x), kSentinel);
  MpDecode(x, MpMaxDigits, bytes, 128);
  EXPECT_EQ(x[32], 0u);
  EXPECT_EQ(x[31] >> 8, 0u);  // three leading zero bytes
  std::uint8_t out[128];
  std::fill(std::begin(out), std::end(out), 0xEE);
  MpEncode(out, 128, x, 32);
  EXPECT_EQ(sigengine_test::Hex(out, 128), sigengine_test::Hex(bytes, 128));
}

TEST(SigMpEdges, CompareLooksOnlyAtTheCount) {
  MpNumber x = {1, 2, 3, 4};
  MpNumber y = {1, 2, 3, 5};
  EXPECT_EQ(MpCompare(x, y, 3), 0);
  EXPECT_EQ(MpCompare(x, y, 4), -1);
  EXPECT_EQ(MpCompare(y, x, 4), 1);
  EXPECT_EQ(MpDigitCount(y, 3), 3u);
  EXPECT_EQ(MpDigitCount(y, 0), 0u);
  MpNumber zero = {};
  EXPECT_EQ(MpDigitCount(zero, MpMaxDigits), 0u);
}

TEST(SigMpEdges, DivisionByZeroAndOversizedShiftWriteNothing) {
  Digits c = Parse("123456789abcdef", 4, 0);
  Digits zero = Parse("0", 4, 0);
  Digits q = Fresh();
  Digits r = Fresh();
  MpDivide(q.data(), r.data(), c.data(), 4, zero.data(), 4);
  EXPECT_TRUE(Holds(q, 0, "0", kSentinel));
  EXPECT_TRUE(Holds(r, 0, "0", kSentinel));
  MpMod(r.data(), c.data(), 4, zero.data(), 4);
  EXPECT_TRUE(Holds(r, 0, "0", kSentinel));
  for (unsigned int s : {32u, 33u, 1000u}) {
    EXPECT_EQ(MpShiftLeft(r.data(), c.data(), s, 4), 0u);
    EXPECT_EQ(MpShiftRight(r.data(), c.data(), s, 4), 0u);
    EXPECT_TRUE(Holds(r, 0, "0", kSentinel));
  }
}

TEST(SigMpEdges, DividendBelowDivisorAndExponentsZeroAndOne) {
  const Digits m = Parse("fffffffff00000000000000000000000000000001", 6, 0);
  const Digits x = Parse("123456789abcdef0123456789", 6, 0);
  Digits q = Fresh();
  Digits r = Fresh();
  MpDivide(q.data(), r.data(), x.data(), 6, m.data(), 6);
  EXPECT_TRUE(Holds(q, 6, "0", kSentinel));
  EXPECT_TRUE(Holds(r, 6, "123456789abcdef0123456789", kSentinel));
  const Digits one = Parse("1", 2, 0);
  const Digits none = Parse("0", 2, 0);
  Digits y = Fresh();
  MpModExp(y.data(), x.data(), one.data(), 2, m.data(), 6);
  EXPECT_TRUE(Holds(y, 6, "123456789abcdef0123456789", kSentinel));
  MpModExp(y.data(), x.data(), none.data(), 2, m.data(), 6);
  EXPECT_TRUE(Holds(y, 6, "1", kSentinel));
  MpModExp(y.data(), x.data(), none.data(), 0, m.data(), 6);  // no exponent digits at all
  EXPECT_TRUE(Holds(y, 6, "1", kSentinel));
}

}  // namespace
