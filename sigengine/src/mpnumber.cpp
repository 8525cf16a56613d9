// Multi-precision arithmetic on fixed digit arrays. Every temporary lives on the stack and is wiped
// before it goes out of scope, since the numbers passing through here include private-key values.
// The exponentiation keeps one work area for all its products and reductions and wipes it once at
// the end; the single operations wipe their own temporaries.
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

// All ones when the condition holds, zero otherwise: selections without branches.
inline std::uint64_t Mask64(bool condition) {
  return 0 - static_cast<std::uint64_t>(condition);
}

// Digit products are assembled from four 16 x 16-bit products of the digits' halves: the 32-bit
// targets have no cheap 64-bit multiply to rely on. Only the assembly uses 64-bit additions. The
// halves of a number are split once per operation, not once per digit product.
struct Halves {
  MpDigit low[MpMaxDigits];
  MpDigit high[MpMaxDigits];
};

void Split(Halves* h, const MpDigit* x, unsigned int n) {
  for (unsigned int i = 0; i < n; ++i) {
    h->low[i] = LowHalf(x[i]);
    h->high[i] = HighHalf(x[i]);
  }
}

// The product's column sums are plain loops of 16 x 16-bit products that the compiler vectorises.
// On x86-64 the product is built twice, for the baseline instruction set and for AVX2 (eight
// products per instruction), and the loader picks the one the processor runs; the results are
// the same integers. Other targets (armhf among them) have the one portable build, and so do the
// ThreadSanitizer builds: the loader runs the resolver that picks a build before the sanitizer's
// run time is up, and an instrumented resolver then crashes the program at its start.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define SIGENGINE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define SIGENGINE_VECTOR_CLONES
#endif

// r (2n digits, not aliasing x or y) = x * y over n digits, from the split halves of x and y.
// Schoolbook product taken column by column: every digit product x[i] * y[j] with i + j = k is
// summed into three 64-bit column sums (the low x low products, the two cross products, the
// high x high products) and the column's digit comes out of them and the carry in one step, so
// no carry runs from digit product to digit product. A column has at most 33 digit products, so
// the sums stay below 2^39.
SIGENGINE_VECTOR_CLONES void MultiplySplit(MpDigit* r, const Halves& x, unsigned int xDigits,
                                           const Halves& y, unsigned int yDigits, unsigned int n) {
  unsigned int k = 0;
  if (xDigits != 0 && yDigits != 0) {
    std::uint64_t carry = 0;
    for (; k + 1 < xDigits + yDigits; ++k) {
      const unsigned int first = k >= yDigits ? k - yDigits + 1 : 0;
      const unsigned int last = k < xDigits ? k : xDigits - 1;
      std::uint64_t lows = 0;
      std::uint64_t crosses = 0;
      std::uint64_t highs = 0;
      // x runs up from digit first while y runs down from digit k - first.
      const MpDigit* xLow = &x.low[first];
      const MpDigit* xHigh = &x.high[first];
      const MpDigit* yLow = &y.low[k - first];
      const MpDigit* yHigh = &y.high[k - first];
      for (std::ptrdiff_t i = 0, count = last - first + 1; i < count; ++i) {
        lows += xLow[i] * yLow[-i];
        crosses += static_cast<std::uint64_t>(xLow[i] * yHigh[-i]) + xHigh[i] * yLow[-i];
        highs += xHigh[i] * yHigh[-i];
      }
      const std::uint64_t low = lows + (crosses << 16) + carry;
      r[k] = static_cast<MpDigit>(low);
      carry = (low >> 32) + highs;
    }
    r[k++] = static_cast<MpDigit>(carry);
  }
  for (; k < 2 * n; ++k) r[k] = 0;
}

// a -= b over n digits; returns the borrow (0 or 1).
inline MpDigit SubtractInPlace(MpDigit* a, const MpDigit* b, unsigned int n) {
  std::uint64_t borrow = 0;
  for (unsigned int i = 0; i < n; ++i) {
    const std::uint64_t d = static_cast<std::uint64_t>(a[i]) - b[i] - borrow;
    a[i] = static_cast<MpDigit>(d);
    borrow = d >> 63;
  }
  return static_cast<MpDigit>(borrow);
}

unsigned int DigitBits(MpDigit a) {
  unsigned int bits = 0;
  while (a != 0) {
    ++bits;
    a >>= 1;
  }
  return bits;
}

// A divisor prepared for long division: normalised (top bit of its top digit set), split into
// halves, and the constants of the quotient estimate.
struct Divider {
  unsigned int digits;  // w: significant digits of the divisor
  unsigned int shift;   // normalisation shift
  MpDigit top;          // top digit of the normalised divisor
  MpDigit d[MpMaxDigits];
  Halves halves;
  // The estimate divides by c = top + 1 (when top is not all ones): its halves, c's 16-bit top
  // half plus one (the 32-bit divisions' divisor), and c, 2c and 3c at both quotient halves.
  MpDigit cLow;
  MpDigit cHigh;
  MpDigit halfDivisor;
  std::uint64_t steps[2][3];
};

void Prepare(Divider* v, const MpDigit* divisor, unsigned int w) {
  v->digits = w;
  v->shift = 32 - DigitBits(divisor[w - 1]);
  MpShiftLeft(v->d, divisor, v->shift, w);
  Split(&v->halves, v->d, w);
  v->top = v->d[w - 1];
  const MpDigit c = v->top + 1;  // wraps to 0 for an all-ones top, which the estimate does not use
  v->cLow = LowHalf(c);
  v->cHigh = HighHalf(c);
  v->halfDivisor = v->cHigh + 1;
  for (unsigned int m = 0; m < 3; ++m) {
    v->steps[0][m] = static_cast<std::uint64_t>(c) * (m + 1) << 16;
    v->steps[1][m] = static_cast<std::uint64_t>(c) * (m + 1);
  }
}

// One 16-bit half of the estimate: rest is below 2^16 * 2^32 * c (high half) or 2^32 * c (low
// half); the part from 32-bit division against the top half of c plus one is never too large and
// at most three short (the rest's top 32 bits over cHigh + 1 against over c / 2^16 differ by less
// than rest / 2^48 / cHigh^2 < 2, plus one each for the two roundings), so three compares with c,
// 2c and 3c finish it without a loop.
inline MpDigit QuotientHalf(std::uint64_t* rest, const Divider& v, int half) {
  const unsigned int at = half == 0 ? 16 : 0;
  const MpDigit top = static_cast<MpDigit>(*rest >> (16 + at));
  MpDigit q = top / v.halfDivisor;
  *rest -= (static_cast<std::uint64_t>(q * v.cLow) << at) +
           (static_cast<std::uint64_t>(q * v.cHigh) << (16 + at));
  const std::uint64_t r = *rest;
  const bool one = r >= v.steps[half][0];
  const bool two = r >= v.steps[half][1];
  const bool three = r >= v.steps[half][2];
  q += static_cast<MpDigit>(one) + static_cast<MpDigit>(two) + static_cast<MpDigit>(three);
  *rest = r - (v.steps[half][0] & Mask64(one)) - (v.steps[half][0] & Mask64(two)) -
          (v.steps[half][0] & Mask64(three));
  return q;
}

// The quotient digit estimate from the partial remainder's two top digits b1 (below c) and b0:
// floor((b1 * 2^32 + b0) / (top + 1)) in two 16-bit halves with 32-bit divisions, or b1 when the
// top digit has all bits set.
inline MpDigit EstimateQuotient(MpDigit b1, MpDigit b0, const Divider& v) {
  if (v.top == kMaxDigit) return b1;
  std::uint64_t rest = static_cast<std::uint64_t>(b1) << 32 | b0;
  const MpDigit qHigh = QuotientHalf(&rest, v, 0);
  const MpDigit qLow = QuotientHalf(&rest, v, 1);
  return (qHigh << 16) + qLow;
}

// a (w + 1 digits) -= q * d over the divisor's w digits. The partial result runs in a signed
// 64-bit value: each digit's term (a[i] minus the low part of q * d[i] minus the previous digit's
// high product) is independent of the others, and only an arithmetic shift and an add stand
// between one digit and the next. q is never too large, so the result is not negative.
inline void SubtractMultiple(MpDigit* a, MpDigit q, const Divider& v) {
  const MpDigit qLow = LowHalf(q);
  const MpDigit qHigh = HighHalf(q);
  const unsigned int w = v.digits;
  std::int64_t running = 0;
  MpDigit previousHigh = 0;
  for (unsigned int i = 0; i < w; ++i) {
    const MpDigit dLow = v.halves.low[i];
    const MpDigit dHigh = v.halves.high[i];
    const std::uint64_t low =
        qLow * dLow + ((static_cast<std::uint64_t>(qLow * dHigh) + qHigh * dLow) << 16);
    const std::int64_t term = static_cast<std::int64_t>(a[i]) - static_cast<std::int64_t>(low) -
                              static_cast<std::int64_t>(previousHigh);
    running = term + (running >> 32);
    a[i] = static_cast<MpDigit>(running);
    previousHigh = qHigh * dHigh;
  }
  a[w] += static_cast<MpDigit>((running >> 32) - static_cast<std::int64_t>(previousHigh));
}

// Whether the partial remainder a (w + 1 digits) is at least the divisor. The two top digits
// decide all but the rare case of a[w - 1] equal to the divisor's top digit.
inline bool NotBelowDivisor(const MpDigit* a, const Divider& v) {
  const unsigned int w = v.digits;
  if (a[w] != 0 || a[w - 1] > v.top) return true;
  if (a[w - 1] < v.top) return false;
  return MpCompare(a, v.d, w - 1) >= 0;
}

// The partial remainder of a division: the dividend shifted by the normalisation, one digit more.
using Remainder = MpDigit[MpMaxProductDigits + 1];

// One step of long division at the partial remainder part (w + 1 digits): the quotient digit
// estimate, q times the divisor off, and the corrections. Returns the quotient digit.
inline MpDigit DivideStep(MpDigit* part, const Divider& v) {
  const unsigned int w = v.digits;
  // An underestimate from the partial remainder's two top digits against top + 1.
  MpDigit q = EstimateQuotient(part[w], part[w - 1], v);
  if (q != 0) SubtractMultiple(part, q, v);
  while (NotBelowDivisor(part, v)) {
    ++q;
    part[w] -= SubtractInPlace(part, v.d, w);
  }
  return q;
}

// Shifts the dividend into the partial remainder cc (one digit more, and at least w digits).
void BeginDivision(Remainder cc, const MpDigit* dividend, unsigned int dividendDigits,
                   const Divider& v) {
  cc[dividendDigits] = MpShiftLeft(cc, dividend, v.shift, dividendDigits);
  for (unsigned int i = dividendDigits + 1; i < v.digits; ++i) cc[i] = 0;
}

// Long division of dividend (dividendDigits) by the prepared divisor; quotient (dividendDigits
// digits) and remainder (the divisor's w digits) may alias the dividend. cc is the working
// remainder.
void DivideWith(MpDigit* quotient, MpDigit* remainder, const MpDigit* dividend,
                unsigned int dividendDigits, const Divider& v, Remainder cc) {
  const unsigned int w = v.digits;
  BeginDivision(cc, dividend, dividendDigits, v);
  MpZero(quotient, dividendDigits);
  for (unsigned int i = dividendDigits + 1; i-- > w;) quotient[i - w] = DivideStep(&cc[i - w], v);
  MpShiftRight(remainder, cc, v.shift, w);
}

// The work area of one modular exponentiation: the prepared modulus, the product, the division's
// partial remainder and the split halves of both factors.
struct ModWork {
  Divider modulus;
  MpProduct product;
  Remainder remainder;
  Halves left;
  Halves right;
};

constexpr unsigned int kMaxLanes = 2;

// r[l] = x[l] * y[l] mod m[l] over n digits for each of the lanes, with their prepared moduli;
// r[l] may be x[l] or y[l], and x[l] == y[l] splits once (a squaring). The lanes' divisions run
// step by step side by side: a division step waits on the one before it, so a second,
// independent division fills the time one step spends waiting.
void ModMulLanes(MpDigit* const r[], const MpDigit* const x[], const MpDigit* const y[],
                 ModWork* const work[], unsigned int lanes, unsigned int n) {
  unsigned int lowest = 2 * n + 1;
  for (unsigned int l = 0; l < lanes; ++l) {
    ModWork& k = *work[l];
    const unsigned int xDigits = MpDigitCount(x[l], n);
    Split(&k.left, x[l], xDigits);
    unsigned int yDigits = xDigits;
    const Halves* right = &k.left;
    if (y[l] != x[l]) {
      yDigits = MpDigitCount(y[l], n);
      Split(&k.right, y[l], yDigits);
      right = &k.right;
    }
    MultiplySplit(k.product, k.left, xDigits, *right, yDigits, n);
    BeginDivision(k.remainder, k.product, 2 * n, k.modulus);
    if (k.modulus.digits < lowest) lowest = k.modulus.digits;
  }
  for (unsigned int i = 2 * n + 1; i-- > lowest;) {
    for (unsigned int l = 0; l < lanes; ++l) {
      const unsigned int w = work[l]->modulus.digits;
      if (i >= w) DivideStep(&work[l]->remainder[i - w], work[l]->modulus);
    }
  }
  for (unsigned int l = 0; l < lanes; ++l) {
    const Divider& v = work[l]->modulus;
    MpShiftRight(r[l], work[l]->remainder, v.shift, v.digits);
    for (unsigned int i = v.digits; i < n; ++i) r[l][i] = 0;
  }
}

// One exponentiation r = x^e mod m (fixed 2-bit window, most significant first).
struct Exponentiation {
  MpDigit* r;
  const MpDigit* x;
  const MpDigit* e;
  unsigned int exponentDigits;
  const MpDigit* m;
  // Work state.
  MpNumber powers[3];  // x, x^2 and x^3 mod m
  MpNumber t;
  ModWork work;
  unsigned int groups;  // 2-bit groups of the exponent taken, the top digit's leading zero pairs
                        // skipped
  MpDigit highest;      // the largest group value among them: the powers of x that are used
};

// The 2-bit group g of the exponent counted from the most significant one taken.
MpDigit WindowGroup(const Exponentiation& x, unsigned int g) {
  const unsigned int bit = 2 * (x.groups - 1 - g);
  return (x.e[bit / 32] >> (bit % 32)) & 3u;
}

// Runs the exponentiations of the lanes side by side over n modulus digits: each does exactly
// its own sequence of squarings and multiplications, and where two have work at the same time
// their modular multiplications go through ModMulLanes together.
void ExponentiateLanes(Exponentiation* job[], unsigned int lanes, unsigned int n) {
  Exponentiation* active[kMaxLanes] = {};
  unsigned int count = 0;
  unsigned int steps = 0;
  for (unsigned int l = 0; l < lanes; ++l) {
    Exponentiation& j = *job[l];
    MpAssign(j.powers[0], j.x, n);  // x is taken as given (below m)
    MpZero(j.t, n);
    j.t[0] = 1;
    j.groups = 0;
    const unsigned int w = MpDigitCount(j.m, n);
    if (w == 0) continue;  // nothing to reduce by: t stays 1
    Prepare(&j.work.modulus, j.m, w);
    const unsigned int eDigits = MpDigitCount(j.e, j.exponentDigits);
    if (eDigits != 0) {
      unsigned int skipped = 0;
      for (MpDigit top = j.e[eDigits - 1]; (top >> 30) == 0; top <<= 2) ++skipped;
      j.groups = 16 * eDigits - skipped;
    }
    j.highest = 0;
    for (unsigned int g = 0; g < j.groups; ++g) {
      const MpDigit v = WindowGroup(j, g);
      if (v > j.highest) j.highest = v;
    }
    if (j.groups > steps) steps = j.groups;
    active[count++] = &j;
  }

  MpDigit* r[kMaxLanes] = {};
  const MpDigit* x[kMaxLanes] = {};
  const MpDigit* y[kMaxLanes] = {};
  ModWork* work[kMaxLanes] = {};
  auto run = [&](unsigned int used) { ModMulLanes(r, x, y, work, used, n); };

  // x^2 and x^3, as far as the exponent uses them (a public exponent 65537 uses neither).
  for (unsigned int power = 1; power < 3; ++power) {
    unsigned int used = 0;
    for (unsigned int l = 0; l < count; ++l) {
      if (active[l]->highest <= power) continue;
      r[used] = active[l]->powers[power];
      x[used] = active[l]->powers[power - 1];
      y[used] = active[l]->x;
      work[used] = &active[l]->work;
      ++used;
    }
    if (used != 0) run(used);
  }

  for (unsigned int step = 0; step < steps; ++step) {
    // The lanes with a group at this step, each with its group's value: a shorter exponent
    // starts later, so all end together.
    unsigned int used = 0;
    MpDigit value[kMaxLanes] = {};
    Exponentiation* lane[kMaxLanes] = {};
    for (unsigned int l = 0; l < count; ++l) {
      Exponentiation& j = *active[l];
      if (step + j.groups < steps) continue;
      r[used] = j.t;
      x[used] = j.t;
      y[used] = j.t;
      work[used] = &j.work;
      value[used] = WindowGroup(j, step + j.groups - steps);
      lane[used] = &j;
      ++used;
    }
    run(used);
    run(used);
    unsigned int multiplied = 0;
    for (unsigned int l = 0; l < used; ++l) {
      if (value[l] == 0) continue;
      r[multiplied] = r[l];
      x[multiplied] = x[l];
      work[multiplied] = work[l];
      y[multiplied] = lane[l]->powers[value[l] - 1];
      ++multiplied;
    }
    if (multiplied != 0) run(multiplied);
  }
  for (unsigned int l = 0; l < lanes; ++l) MpAssign(job[l]->r, job[l]->t, n);
}

void Exponentiate(Exponentiation* job[], unsigned int lanes, unsigned int n) {
  ExponentiateLanes(job, lanes, n);
  for (unsigned int l = 0; l < lanes; ++l) Wipe(job[l], sizeof *job[l]);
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
  std::uint64_t carry = 0;
  for (unsigned int i = 0; i < digits; ++i) {
    const std::uint64_t sum = static_cast<std::uint64_t>(x[i]) + y[i] + carry;
    r[i] = static_cast<MpDigit>(sum);
    carry = sum >> 32;
  }
  return static_cast<MpDigit>(carry);
}

MpDigit MpSub(MpDigit* r, const MpDigit* x, const MpDigit* y, unsigned int digits) {
  std::uint64_t borrow = 0;
  for (unsigned int i = 0; i < digits; ++i) {
    const std::uint64_t d = static_cast<std::uint64_t>(x[i]) - y[i] - borrow;
    r[i] = static_cast<MpDigit>(d);
    borrow = d >> 63;
  }
  return static_cast<MpDigit>(borrow);
}

void MpMul(MpDigit* r, const MpDigit* x, const MpDigit* y, unsigned int digits) {
  Halves halves[2];
  Split(&halves[0], x, digits);
  Split(&halves[1], y, digits);
  MultiplySplit(r, halves[0], MpDigitCount(x, digits), halves[1], MpDigitCount(y, digits), digits);
  Wipe(halves, sizeof halves);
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
  Divider v;
  Remainder cc;
  Prepare(&v, divisor, w);
  DivideWith(quotient, remainder, dividend, dividendDigits, v, cc);
  for (unsigned int i = w; i < divisorDigits; ++i) remainder[i] = 0;
  // Only the digits written above hold anything.
  const unsigned int used = dividendDigits + 1 > w ? dividendDigits + 1 : w;
  Wipe(cc, used * sizeof(MpDigit));
  Wipe(&v, sizeof v);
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
  MpMul(t, x, y, digits);
  MpMod(r, t, 2 * digits, m, digits);
  Wipe(t, 2 * digits * sizeof(MpDigit));
}

void MpModExp(MpDigit* r, const MpDigit* x, const MpDigit* e, unsigned int exponentDigits,
              const MpDigit* m, unsigned int modulusDigits) {
  Exponentiation one{r, x, e, exponentDigits, m, {}, {}, {}, 0, 0};
  Exponentiation* job[] = {&one};
  Exponentiate(job, 1, modulusDigits);
}

namespace sigengine_detail {

void MpModExpPair(MpDigit* r1, const MpDigit* x1, const MpDigit* e1, const MpDigit* m1, MpDigit* r2,
                  const MpDigit* x2, const MpDigit* e2, const MpDigit* m2, unsigned int digits) {
  Exponentiation first{r1, x1, e1, digits, m1, {}, {}, {}, 0, 0};
  Exponentiation second{r2, x2, e2, digits, m2, {}, {}, {}, 0, 0};
  Exponentiation* job[] = {&first, &second};
  Exponentiate(job, 2, digits);
}

}  // namespace sigengine_detail
