// RSA block operations: PKCS #1 v1.5 type 1 wrapping and unwrapping, and the raw public and
// private (Chinese remainder) operations. Keys are read in place from their stored records.
#include "internal.h"

using sigengine::Wipe;

namespace {

constexpr std::uint32_t kBlockOverhead = 11;  // 00 01, at least 8 bytes FF, 00
constexpr std::uint32_t kMinPadding = 8;
constexpr std::uint32_t kBytesPerNumber = 4 * MpMaxDigits;

std::uint32_t ModulusBytes(std::uint16_t bits) {
  return (static_cast<std::uint32_t>(bits) + 7) / 8;
}

// The modulus must fit in k bytes, or results written in k bytes would be silently cut short.
bool ModulusFits(const std::uint8_t (&modulus)[128], std::uint32_t k) {
  for (std::uint32_t i = 0; i + k < sizeof modulus; ++i) {
    if (modulus[i] != 0) return false;
  }
  return true;
}

// An input longer than a number holds: any non-zero byte up there makes it at least the modulus.
bool InputOverflows(const std::uint8_t* input, std::uint32_t length) {
  for (std::uint32_t i = 0; i + kBytesPerNumber < length; ++i) {
    if (input[i] != 0) return true;
  }
  return false;
}

// What both raw operations check before any number is built: a key no larger than a block, its
// modulus within the key's k bytes, and an input no larger than a number. StatusOk sets k.
template <typename Key>
EngineStatus CheckOperands(const Key& key, const std::uint8_t* input, std::uint32_t inputLength,
                           std::uint32_t& k) {
  if (key.bits > MaxModulusBits) return StatusBadLength;
  k = ModulusBytes(key.bits);
  if (!ModulusFits(key.modulus, k)) return StatusBadLength;
  if (InputOverflows(input, inputLength)) return StatusBadData;
  return StatusOk;
}

}  // namespace

EngineStatus RsaPublicOp(std::uint8_t* output, std::uint32_t* outputLength,
                         const std::uint8_t* input, std::uint32_t inputLength,
                         const RsaPublicKey* key) {
  std::uint32_t k = 0;
  const EngineStatus checked = CheckOperands(*key, input, inputLength, k);
  if (checked != StatusOk) return checked;

  MpNumber x;
  MpNumber n;
  MpNumber e;
  MpNumber y;
  MpDecode(x, MpMaxDigits, input, inputLength);
  MpDecode(n, MpMaxDigits, key->modulus, sizeof key->modulus);
  MpDecode(e, MpMaxDigits, key->publicExponent, sizeof key->publicExponent);
  const unsigned int nDigits = MpDigitCount(n, MpMaxDigits);
  const unsigned int eDigits = MpDigitCount(e, MpMaxDigits);

  // Compared over every digit: x may have more significant digits than n.
  EngineStatus status = StatusBadData;
  if (MpCompare(x, n, MpMaxDigits) < 0) {
    *outputLength = k;
    MpModExp(y, x, e, eDigits, n, nDigits);
    MpEncode(output, k, y, nDigits);
    status = StatusOk;
  }
  Wipe(x, sizeof x);
  Wipe(y, sizeof y);
  return status;
}

EngineStatus RsaPrivateOp(std::uint8_t* output, std::uint32_t* outputLength,
                          const std::uint8_t* input, std::uint32_t inputLength,
                          const RsaPrivateKey* key) {
  std::uint32_t k = 0;
  const EngineStatus checked = CheckOperands(*key, input, inputLength, k);
  if (checked != StatusOk) return checked;

  MpNumber x;
  MpNumber n;
  MpNumber p;
  MpNumber q;
  MpNumber dP;
  MpNumber dQ;
  MpNumber qInv;
  MpNumber xP;
  MpNumber xQ;
  MpNumber yP;
  MpNumber yQ;
  MpProduct t;  // room for t * q over 2 * pDigits digits whatever pDigits is
  MpDecode(x, MpMaxDigits, input, inputLength);
  MpDecode(n, MpMaxDigits, key->modulus, sizeof key->modulus);
  MpDecode(p, MpMaxDigits, key->prime1, sizeof key->prime1);
  MpDecode(q, MpMaxDigits, key->prime2, sizeof key->prime2);
  MpDecode(dP, MpMaxDigits, key->exponent1, sizeof key->exponent1);
  MpDecode(dQ, MpMaxDigits, key->exponent2, sizeof key->exponent2);
  MpDecode(qInv, MpMaxDigits, key->coefficient, sizeof key->coefficient);
  MpZero(xP, MpMaxDigits);
  MpZero(xQ, MpMaxDigits);
  MpZero(yP, MpMaxDigits);
  MpZero(yQ, MpMaxDigits);
  MpZero(t, MpMaxProductDigits);

  const unsigned int xDigits = MpDigitCount(x, MpMaxDigits);
  const unsigned int nDigits = MpDigitCount(n, MpMaxDigits);
  const unsigned int pDigits = MpDigitCount(p, MpMaxDigits);

  // Everything modulo q runs over p's digit count and the recombination subtracts once, so a key
  // must have q < p, its CRT values within p's digits, and n = p * q; any other key would yield a
  // wrong signature, which is refused instead.
  bool keyValid = pDigits != 0 && MpCompare(q, p, MpMaxDigits) < 0 &&
                  MpDigitCount(q, MpMaxDigits) != 0 && MpDigitCount(dP, MpMaxDigits) <= pDigits &&
                  MpDigitCount(dQ, MpMaxDigits) <= pDigits &&
                  MpDigitCount(qInv, MpMaxDigits) <= pDigits;
  if (keyValid) {
    MpMul(t, p, q, pDigits);
    keyValid = MpDigitCount(t, 2 * pDigits) <= MpMaxDigits && MpCompare(t, n, MpMaxDigits) == 0;
    MpZero(t, MpMaxProductDigits);
  }

  EngineStatus status = StatusBadData;
  if (keyValid && MpCompare(x, n, MpMaxDigits) < 0) {
    *outputLength = k;
    MpMod(xP, x, xDigits, p, pDigits);
    MpMod(xQ, x, xDigits, q, pDigits);
    // yP = xP^dP mod p and yQ = xQ^dQ mod q, worked side by side.
    sigengine_detail::MpModExpPair(yP, xP, dP, p, yQ, xQ, dQ, q, pDigits);
    if (MpCompare(yP, yQ, pDigits) >= 0) {
      MpSub(t, yP, yQ, pDigits);
    } else {
      MpSub(t, yQ, yP, pDigits);
      MpSub(t, p, t, pDigits);
    }
    MpModMul(t, t, qInv, p, pDigits);
    MpMul(t, t, q, pDigits);
    MpAdd(t, t, yQ, nDigits);
    MpEncode(output, k, t, nDigits);
    status = StatusOk;
  }

  Wipe(x, sizeof x);
  Wipe(p, sizeof p);
  Wipe(q, sizeof q);
  Wipe(dP, sizeof dP);
  Wipe(dQ, sizeof dQ);
  Wipe(qInv, sizeof qInv);
  Wipe(xP, sizeof xP);
  Wipe(xQ, sizeof xQ);
  Wipe(yP, sizeof yP);
  Wipe(yQ, sizeof yQ);
  Wipe(t, sizeof t);
  return status;
}

EngineStatus RsaBlockSign(std::uint8_t* output, std::uint32_t* outputLength,
                          const std::uint8_t* input, std::uint32_t inputLength,
                          const RsaPrivateKey* key) {
  // A key above 1024 bits would not fit the 128-byte block: refused before any block is built.
  if (key->bits > MaxModulusBits) return StatusBadLength;
  const std::uint32_t k = ModulusBytes(key->bits);
  if (k < kBlockOverhead || inputLength > k - kBlockOverhead) return StatusBadLength;

  std::uint8_t block[MaxSignatureLength];
  const std::uint32_t separator = k - inputLength - 1;
  block[0] = 0x00;
  block[1] = 0x01;
  std::memset(block + 2, 0xFF, separator - 2);
  block[separator] = 0x00;
  if (inputLength != 0) std::memcpy(block + separator + 1, input, inputLength);

  const EngineStatus status = RsaPrivateOp(output, outputLength, block, k, key);
  Wipe(block, sizeof block);
  return status;
}

EngineStatus RsaBlockRecover(std::uint8_t* output, std::uint32_t* outputLength,
                             const std::uint8_t* input, std::uint32_t inputLength,
                             const RsaPublicKey* key) {
  if (key->bits > MaxModulusBits) return StatusBadLength;
  const std::uint32_t k = ModulusBytes(key->bits);
  if (inputLength > k) return StatusBadLength;

  std::uint8_t block[MaxSignatureLength] = {};
  std::uint32_t blockLength = 0;
  EngineStatus status = RsaPublicOp(block, &blockLength, input, inputLength, key);
  if (status == StatusOk) {
    status = StatusBadData;
    if (k >= 2 && block[0] == 0x00 && block[1] == 0x01) {
      std::uint32_t i = 2;
      while (i + 1 < k && block[i] == 0xFF) ++i;
      // The separator must lie inside the block (a tiny key leaves no room for one).
      if (i < k && block[i] == 0x00) {
        const std::uint32_t length = k - (i + 1);
        *outputLength = length;
        if (i - 2 >= kMinPadding) {
          if (length != 0) std::memcpy(output, block + i + 1, length);
          status = StatusOk;
        }
      }
    }
  }
  Wipe(block, sizeof block);
  return status;
}
