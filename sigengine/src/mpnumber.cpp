// Multi-precision arithmetic on fixed digit arrays. Every temporary lives on the stack and is wiped
// before it goes out of scope, since the numbers passing through here include private-key values.
#include "internal.h"

using sigengine::Wipe;

namespace {

constexpr MpDigit kMaxDigit = 0xFFFFFFFFu;
constexpr MpDigit kHalfMask = 0xFFFFu;

inline MpDigit LowHalf(MpDigit x) {
  return x & kHalfMask;
}
inline MpDigit HighHalf(MpDigit x) {
  return x >> 16;
}

// Digit products are assembled from four 16 x 16-bit products of the digits' halves: the 32-bit
// targets have no cheap 64-bit multiply to rely on. Only the assembly uses 64-bit additions.
struct Halves {
  explicit Halves(MpDigit c) : low(LowHalf(c)), high(HighHalf(c)) {}
  MpDigit low;
  MpDigit high;
};

// c * d + addend, exact in 64 bits: (2^32 - 1)^2 + 2 (2^32 - 1) = 2^64 - 1.
inline std::uint64_t MultiplyAdd(Halves c, MpDigit d, std::uint64_t addend) {
  const MpDigit dLow = LowHalf(d);
  const MpDigit dHigh = HighHalf(d);
  const MpDigit p0 = c.low * dLow;
  const MpDigit p1 = c.low * dHigh;
  const MpDigit p2 = c.high * dLow;
  const MpDigit p3 = c.high * dHigh;
  // The addend (which carries the previous digit's carry) goes in last: it is the only input on
  // the digit-to-digit dependency chain.
  const std::uint64_t product =
      p0 + ((static_cast<std::uint64_t>(p1) + p2) << 16) + (static_cast<std::uint64_t>(p3) << 32);
  return product + addend;
}

// a = b + c * d over n digits; returns the carry digit.
inline MpDigit AddDigitMult(MpDigit* a, const MpDigit* b, MpDigit c, const MpDigit* d,
                            unsigned int n) {
  const Halves halves(c);
  MpDigit carry = 0;
  for (unsigned int i = 0; i < n; ++i) {
    const std::uint64_t t = MultiplyAdd(halves, d[i], b[i]) + carry;
    a[i] = static_cast<MpDigit>(t);
    carry = static_cast<MpDigit>(t >> 32);
  }
  return carry;
}

// a = b - c * d over n digits; returns the borrow digit.
inline MpDigit SubDigitMult(MpDigit* a, const MpDigit* b, MpDigit c, const MpDigit* d,
                            unsigned int n) {
  const Halves halves(c);
  MpDigit borrow = 0;
  for (unsigned int i = 0; i < n; ++i) {
    const std::uint64_t t = MultiplyAdd(halves, d[i], borrow);
    const MpDigit low = static_cast<MpDigit>(t);
    const MpDigit bi = b[i];
    a[i] = bi - low;
    borrow = static_cast<MpDigit>(t >> 32) + (low > bi ? 1u : 0u);
  }
  return borrow;
}

unsigned int DigitBits(MpDigit a) {
  unsigned int bits = 0;
  while (a != 0) {
    ++bits;
    a >>= 1;
  }
  return bits;
}

// floor((b1 * 2^32 + b0) / c) for c > 2^31 and b1 < c, in two 16-bit quotient halves using 32-bit
// divisions only.
MpDigit DigitDiv(MpDigit b1, MpDigit b0, MpDigit c) {
  const MpDigit cHigh = HighHalf(c);
  const MpDigit cLow = LowHalf(c);
  MpDigit t1 = b1;
  MpDigit t0 = b0;

  // High half: underestimate against cHigh + 1, subtract, then step up.
  MpDigit qHigh = cHigh == kHalfMask ? HighHalf(t1) : t1 / (cHigh + 1);
  MpDigit u = qHigh * cLow;
  MpDigit v = qHigh * cHigh;
  MpDigit uShifted = u << 16;
  if ((t0 -= uShifted) > kMaxDigit - uShifted) --t1;
  t1 -= HighHalf(u);
  t1 -= v;
  const MpDigit cLowShifted = cLow << 16;
  while (t1 > cHigh || (t1 == cHigh && t0 >= cLowShifted)) {
    if ((t0 -= cLowShifted) > kMaxDigit - cLowShifted) --t1;
    t1 -= cHigh;
    ++qHigh;
  }

  // Low half: the rest is below c * 2^16, so its top 32 bits fit a digit.
  const MpDigit top = (t1 << 16) + HighHalf(t0);
  MpDigit qLow = cHigh == kHalfMask ? HighHalf(top) : top / (cHigh + 1);
  u = qLow * cLow;
  v = qLow * cHigh;
  if ((t0 -= u) > kMaxDigit - u) --t1;
  uShifted = v << 16;
  if ((t0 -= uShifted) > kMaxDigit - uShifted) --t1;
  t1 -= HighHalf(v);
  while (t1 > 0 || t0 >= c) {
    if ((t0 -= c) > kMaxDigit - c) --t1;
    ++qLow;
  }
  return (qHigh << 16) + qLow;
}

// r (2n digits, not aliasing x or y) = x * y over n digits.
void MultiplyInto(MpDigit* r, const MpDigit* x, const MpDigit* y, unsigned int n) {
  MpZero(r, 2 * n);
  const unsigned int xDigits = MpDigitCount(x, n);
  const unsigned int yDigits = MpDigitCount(y, n);
  for (unsigned int i = 0; i < xDigits; ++i) {
    r[i + yDigits] += AddDigitMult(&r[i], &r[i], x[i], y, yDigits);
  }
}

}  // namespace

void MpDecode(MpDigit* out, unsigned int digits, const std::uint8_t* bytes, std::uint32_t length) {
  std::int64_t j = static_cast<std::int64_t>(length) - 1;
  for (unsigned int i = 0; i < digits; ++i) {
    MpDigit t = 0;
    for (unsigned int shift = 0; j >= 0 && shift < 32; --j, shift += 8) {
      t |= static_cast<MpDigit>(bytes[j]) << shift;
    }
    out[i] = t;
  }
}

void MpEncode(std::uint8_t* out, std::uint32_t length, const MpDigit* number, unsigned int digits) {
  std::int64_t j = static_cast<std::int64_t>(length) - 1;
  for (unsigned int i = 0; i < digits && j >= 0; ++i) {
    const MpDigit t = number[i];
    for (unsigned int shift = 0; j >= 0 && shift < 32; --j, shift += 8) {
      out[j] = static_cast<std::uint8_t>(t >> shift);
    }
  }
  for (; j >= 0; --j) out[j] = 0;
}

void MpZero(MpDigit* number, unsigned int digits) {
  for (unsigned int i = 0; i < digits; ++i) number[i] = 0;
}

void MpAssign(MpDigit* out, const MpDigit* number, unsigned int digits) {
  for (unsigned int i = 0; i < digits; ++i) out[i] = number[i];
}

MpDigit MpAdd(MpDigit* r, const MpDigit* x, const MpDigit* y, unsigned int digits) {
  MpDigit carry = 0;
  for (unsigned int i = 0; i < digits; ++i) {
    MpDigit sum = x[i] + carry;
    if (sum < carry) {
      sum = y[i];  // x[i] was all ones and the carry was 1: the sum is y[i], carry stays 1
    } else {
      sum += y[i];
      carry = sum < y[i] ? 1u : 0u;
    }
    r[i] = sum;
  }
  return carry;
}

MpDigit MpSub(MpDigit* r, const MpDigit* x, const MpDigit* y, unsigned int digits) {
  MpDigit borrow = 0;
  for (unsigned int i = 0; i < digits; ++i) {
    MpDigit diff = x[i] - borrow;
    if (diff > kMaxDigit - borrow) {
      diff = kMaxDigit - y[i];  // x[i] was 0 and the borrow was 1: borrow stays 1
    } else {
      const MpDigit yi = y[i];
      borrow = yi > diff ? 1u : 0u;
      diff -= yi;
    }
    r[i] = diff;
  }
  return borrow;
}

void MpMul(MpDigit* r, const MpDigit* x, const MpDigit* y, unsigned int digits) {
  MpProduct t;
  MultiplyInto(t, x, y, digits);
  MpAssign(r, t, 2 * digits);
  Wipe(t, 2 * digits * sizeof(MpDigit));
}

MpDigit MpShiftLeft(MpDigit* r, const MpDigit* x, unsigned int shift, unsigned int digits) {
  if (shift >= 32) return 0;
  if (shift == 0) {
    MpAssign(r, x, digits);
    return 0;
  }
  const unsigned int back = 32 - shift;
  MpDigit carry = 0;
  for (unsigned int i = 0; i < digits; ++i) {
    const MpDigit xi = x[i];
    r[i] = (xi << shift) | carry;
    carry = xi >> back;
  }
  return carry;
}

MpDigit MpShiftRight(MpDigit* r, const MpDigit* x, unsigned int shift, unsigned int digits) {
  if (shift >= 32) return 0;
  if (shift == 0) {
    MpAssign(r, x, digits);
    return 0;
  }
  const unsigned int back = 32 - shift;
  MpDigit carry = 0;
  for (unsigned int i = digits; i-- > 0;) {
    const MpDigit xi = x[i];
    r[i] = (xi >> shift) | carry;
    carry = xi << back;
  }
  return carry;
}

int MpCompare(const MpDigit* x, const MpDigit* y, unsigned int digits) {
  for (unsigned int i = digits; i-- > 0;) {
    if (x[i] > y[i]) return 1;
    if (x[i] < y[i]) return -1;
  }
  return 0;
}

unsigned int MpDigitCount(const MpDigit* x, unsigned int digits) {
  for (unsigned int i = digits; i-- > 0;) {
    if (x[i] != 0) return i + 1;
  }
  return 0;
}

void MpDivide(MpDigit* quotient, MpDigit* remainder, const MpDigit* dividend,
              unsigned int dividendDigits, const MpDigit* divisor, unsigned int divisorDigits) {
  const unsigned int w = MpDigitCount(divisor, divisorDigits);
  if (w == 0) return;

  // Normalise so the divisor's top digit has its top bit set; the partial remainder gets one digit
  // more than the dividend for the bits shifted out.
  const unsigned int shift = 32 - DigitBits(divisor[w - 1]);
  MpDigit cc[MpMaxProductDigits + 1];
  MpDigit dd[MpMaxDigits];
  cc[dividendDigits] = MpShiftLeft(cc, dividend, shift, dividendDigits);
  for (unsigned int i = dividendDigits + 1; i < w; ++i) cc[i] = 0;  // dividend shorter than divisor
  MpShiftLeft(dd, divisor, shift, w);
  const MpDigit top = dd[w - 1];

  MpZero(quotient, dividendDigits);
  for (unsigned int i = dividendDigits + 1; i-- > w;) {
    const unsigned int pos = i - w;  // quotient digit position, from the top down
    // An underestimate from the partial remainder's two top digits against top + 1.
    MpDigit q = top == kMaxDigit ? cc[pos + w] : DigitDiv(cc[pos + w], cc[pos + w - 1], top + 1);
    if (q != 0) cc[pos + w] -= SubDigitMult(&cc[pos], &cc[pos], q, dd, w);
    while (cc[pos + w] != 0 || MpCompare(&cc[pos], dd, w) >= 0) {
      ++q;
      cc[pos + w] -= MpSub(&cc[pos], &cc[pos], dd, w);
    }
    quotient[pos] = q;
  }

  MpZero(remainder, divisorDigits);
  MpShiftRight(remainder, cc, shift, w);
  // Only the digits written above hold anything.
  const unsigned int used = dividendDigits + 1 > w ? dividendDigits + 1 : w;
  Wipe(cc, used * sizeof(MpDigit));
  Wipe(dd, w * sizeof(MpDigit));
}

void MpMod(MpDigit* remainder, const MpDigit* dividend, unsigned int dividendDigits,
           const MpDigit* divisor, unsigned int divisorDigits) {
  MpProduct quotient;
  MpDivide(quotient, remainder, dividend, dividendDigits, divisor, divisorDigits);
  Wipe(quotient, dividendDigits * sizeof(MpDigit));
}

void MpModMul(MpDigit* r, const MpDigit* x, const MpDigit* y, const MpDigit* m,
              unsigned int digits) {
  MpProduct t;
  MultiplyInto(t, x, y, digits);
  MpMod(r, t, 2 * digits, m, digits);
  Wipe(t, 2 * digits * sizeof(MpDigit));
}

void MpModExp(MpDigit* r, const MpDigit* x, const MpDigit* e, unsigned int exponentDigits,
              const MpDigit* m, unsigned int modulusDigits) {
  // x, x^2 and x^3 mod m for the 2-bit window; x is taken as given (below m).
  MpNumber powers[3];
  MpNumber t;
  MpAssign(powers[0], x, modulusDigits);
  MpModMul(powers[1], powers[0], x, m, modulusDigits);
  MpModMul(powers[2], powers[1], x, m, modulusDigits);

  MpZero(t, modulusDigits);
  t[0] = 1;

  const unsigned int eDigits = MpDigitCount(e, exponentDigits);
  for (unsigned int i = eDigits; i-- > 0;) {
    MpDigit ei = e[i];
    unsigned int bits = 32;
    if (i == eDigits - 1) {
      while ((ei >> 30) == 0) {
        ei <<= 2;
        bits -= 2;
      }
    }
    for (unsigned int j = 0; j < bits; j += 2, ei <<= 2) {
      MpModMul(t, t, t, m, modulusDigits);
      MpModMul(t, t, t, m, modulusDigits);
      const MpDigit v = ei >> 30;
      if (v != 0) MpModMul(t, t, powers[v - 1], m, modulusDigits);
    }
  }

  MpAssign(r, t, modulusDigits);
  Wipe(powers, sizeof powers);
  Wipe(t, sizeof t);
}
