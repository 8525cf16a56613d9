// The multi-precision arithmetic, checked against itself through identities that hold for any
// operands: (x + y) - y = x, x * y / y = x rem 0, q * m + r = x with r < m, shifts undone, the
// modular product against product-then-reduce, and the 2-bit-window power against a plain
// square-and-multiply. Input: a digit count, a shift, then the operands' bytes.
#include <cstring>

#include "FuzzSupport.h"

namespace {

constexpr unsigned kMax = MpMaxDigits;

void Load(fuzz::Reader& in, MpDigit* out, unsigned digits) {
  MpZero(out, kMax);
  const auto bytes = in.Bytes(4 * digits);
  MpDecode(out, digits, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

bool Equal(const MpDigit* a, const MpDigit* b, unsigned digits) {
  return std::memcmp(a, b, digits * sizeof(MpDigit)) == 0;
}

// A value over `digits` digits; the digits above it are filled with a pattern an operation must
// not read.
void Garbage(MpDigit* number, unsigned from, unsigned to) {
  for (unsigned i = from; i < to; ++i) number[i] = 0xA5A5A5A5u ^ i;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Reader in(data, size);
  const unsigned n = 1 + in.Byte() % kMax;
  const unsigned shift = in.Byte() % 32;
  MpNumber x, y, m, e;
  Load(in, x, n);
  Load(in, y, n);
  Load(in, m, n);
  Load(in, e, 1);

  // Encoding and decoding.
  {
    std::uint8_t bytes[4 * kMax];
    MpEncode(bytes, 4 * n, x, n);
    MpNumber back;
    MpDecode(back, n, bytes, 4 * n);
    FUZZ_CHECK(Equal(back, x, n));
  }

  // Sum and difference; comparison agrees with the borrow.
  {
    MpNumber sum, diff, xs, ys;
    MpAssign(xs, x, n);
    MpAssign(ys, y, n);
    Garbage(xs, n, kMax);
    Garbage(ys, n, kMax);
    const MpDigit carry = MpAdd(sum, xs, ys, n);
    const MpDigit borrow = MpSub(diff, sum, ys, n);
    FUZZ_CHECK(carry == borrow);
    FUZZ_CHECK(Equal(diff, x, n));
    const int c = MpCompare(xs, ys, n);
    FUZZ_CHECK(c == -MpCompare(ys, xs, n));
    MpNumber d;
    const MpDigit b = MpSub(d, xs, ys, n);
    FUZZ_CHECK((c < 0) == (b == 1));
    FUZZ_CHECK((c == 0) == (MpDigitCount(d, n) == 0 && b == 0));
  }

  // Shifts undo each other.
  {
    MpNumber left, right;
    const MpDigit out = MpShiftLeft(left, x, shift, n);
    const MpDigit low = MpShiftRight(right, left, shift, n);
    FUZZ_CHECK(low == 0);
    if (shift > 0) right[n - 1] |= out << (32 - shift);
    FUZZ_CHECK(Equal(right, x, n));
  }

  // Product and division.
  const unsigned yDigits = MpDigitCount(y, n);
  if (yDigits > 0) {
    MpProduct product, quotient;
    MpMul(product, x, y, n);
    MpNumber remainder;
    MpDivide(quotient, remainder, product, 2 * n, y, yDigits);
    FUZZ_CHECK(MpDigitCount(remainder, yDigits) == 0);
    MpProduct wide;
    MpZero(wide, 2 * n);
    MpAssign(wide, x, n);
    FUZZ_CHECK(Equal(quotient, wide, 2 * n));
  }
  const unsigned mDigits = MpDigitCount(m, n);
  if (mDigits > 0) {
    // q * m + r = x, r < m.
    MpProduct quotient;
    MpNumber r;
    MpDivide(quotient, r, x, n, m, mDigits);
    FUZZ_CHECK(MpCompare(r, m, mDigits) < 0);
    MpProduct back;
    MpNumber qn, mn;
    MpZero(qn, kMax);
    MpZero(mn, kMax);
    MpAssign(qn, quotient, n);
    MpAssign(mn, m, n);
    MpMul(back, qn, mn, n);
    MpNumber rn;
    MpZero(rn, kMax);
    MpAssign(rn, r, mDigits);
    MpProduct rw;
    MpZero(rw, 2 * n);
    MpAssign(rw, rn, n);
    MpDigit carry = MpAdd(back, back, rw, 2 * n);
    FUZZ_CHECK(carry == 0);
    for (unsigned i = n; i < 2 * n; ++i) FUZZ_CHECK(back[i] == 0);
    FUZZ_CHECK(Equal(back, x, n));

    // Modular product against product-then-reduce, on reduced operands.
    MpNumber xr, yr;
    MpZero(xr, kMax);
    MpZero(yr, kMax);
    MpMod(xr, x, n, m, mDigits);
    MpMod(yr, y, n, m, mDigits);
    MpNumber mm;
    MpModMul(mm, xr, yr, m, mDigits);
    MpProduct p2;
    MpMul(p2, xr, yr, mDigits);
    MpNumber expect;
    MpMod(expect, p2, 2 * mDigits, m, mDigits);
    FUZZ_CHECK(Equal(mm, expect, mDigits));

    // Power: plain square-and-multiply from the top bit of a one-digit exponent.
    MpNumber power;
    MpModExp(power, xr, e, 1, m, mDigits);
    MpNumber t;
    MpZero(t, kMax);
    t[0] = 1;
    for (int bit = 31; bit >= 0; --bit) {
      MpModMul(t, t, t, m, mDigits);
      if ((e[0] >> bit & 1) != 0) MpModMul(t, t, xr, m, mDigits);
    }
    if (e[0] == 0) {
      // x^0 = 1 whatever the modulus, as the operation defines it.
      MpZero(t, kMax);
      t[0] = 1;
    }
    FUZZ_CHECK(Equal(power, t, mDigits));
  }
  return 0;
}
