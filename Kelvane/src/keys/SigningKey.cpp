#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "keys/Keys.h"
#include "sigengine/bytes.h"

namespace kelvane {

using sigengine::Wipe;

namespace {

// The provisioned key, where it lies for the whole program.
RsaPrivateKey g_signingKey;
std::atomic<bool> g_signingKeyLoaded{false};

bool IsOne(const MpDigit* x, unsigned digits) {
  return x[0] == 1 && MpDigitCount(x, digits) == 1;
}

// The record's values agree as one RSA key's must, checked with a few multiplications (before
// anything as costly as a signature): n = p q, e dP = 1 mod p - 1, e dQ = 1 mod q - 1, qInv q =
// 1 mod p, with dP, dQ and qInv reduced. p > q is checked by the caller.
bool CrtValuesAgree(const RsaPrivateKey& key) {
  constexpr unsigned kDigits = 32;  // n, e
  constexpr unsigned kHalf = 16;    // p, q and the CRT values
  MpNumber n, e, p, q, dp, dq, qinv, one, p1, q1, reduced, t;
  MpProduct product;
  for (MpDigit* x : {n, e, p, q, dp, dq, qinv, one, p1, q1, reduced, t}) MpZero(x, MpMaxDigits);
  MpDecode(n, kDigits, key.modulus, sizeof key.modulus);
  MpDecode(e, kDigits, key.publicExponent, sizeof key.publicExponent);
  MpDecode(p, kHalf, key.prime1, sizeof key.prime1);
  MpDecode(q, kHalf, key.prime2, sizeof key.prime2);
  MpDecode(dp, kHalf, key.exponent1, sizeof key.exponent1);
  MpDecode(dq, kHalf, key.exponent2, sizeof key.exponent2);
  MpDecode(qinv, kHalf, key.coefficient, sizeof key.coefficient);
  one[0] = 1;
  MpMul(product, p, q, kHalf);
  if (MpCompare(product, n, kDigits) != 0) return false;
  MpSub(p1, p, one, kHalf);
  MpSub(q1, q, one, kHalf);
  if (MpCompare(q1, one, kHalf) <= 0) return false;  // q <= 2, and so p - 1 > 1 as well
  if (MpCompare(dp, p1, kHalf) >= 0 || MpCompare(dq, q1, kHalf) >= 0) return false;
  if (MpCompare(qinv, p, kHalf) >= 0) return false;
  MpMod(reduced, e, kDigits, p1, kHalf);
  MpModMul(t, reduced, dp, p1, kHalf);
  if (!IsOne(t, kHalf)) return false;
  MpZero(reduced, MpMaxDigits);
  MpMod(reduced, e, kDigits, q1, kHalf);
  MpModMul(t, reduced, dq, q1, kHalf);
  if (!IsOne(t, kHalf)) return false;
  MpModMul(t, qinv, q, p, kHalf);
  return IsOne(t, kHalf);
}

}  // namespace

bool SigningKeyUsable(const RsaPrivateKey& key) {
  if (key.bits != MaxModulusBits) return false;
  if ((key.modulus[0] & 0x80) == 0) return false;
  if (std::memcmp(key.prime1, key.prime2, sizeof key.prime1) <= 0) return false;
  if (!CrtValuesAgree(key)) return false;
  const RsaPublicKey pub = RsaPublicKeyOf(key);
  // With x^e = x the probe below would verify whatever the private half is.
  if (!PublicKeyCanBeRsa(pub)) return false;
  SignatureContext context;
  static constexpr std::uint8_t kProbe[] = {'k', 'e', 'y', ' ', 'c', 'h', 'e', 'c', 'k'};
  std::uint8_t signature[MaxSignatureLength];
  std::uint32_t length = 0;
  bool ok = SigningBegin(&context, DigestMd5) == StatusOk &&
            SigningAdd(&context, kProbe, sizeof kProbe) == StatusOk &&
            SigningFinish(&context, signature, &length, &key) == StatusOk &&
            length == MaxSignatureLength;
  ok = ok && VerifyingBegin(&context, DigestMd5) == StatusOk &&
       VerifyingAdd(&context, kProbe, sizeof kProbe) == StatusOk &&
       VerifyingFinish(&context, signature, length, &pub) == StatusOk;
  Wipe(&context, sizeof context);
  return ok;
}

KeyLoadResult LoadSigningKey(const std::string& hostPath) {
  ForgetSigningKey();
  const int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return KeyLoadResult::kMissing;
  struct stat st;
  KeyLoadResult result = KeyLoadResult::kOk;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    result = KeyLoadResult::kNotAFile;
  } else if (st.st_uid != geteuid()) {
    result = KeyLoadResult::kWrongOwner;
  } else if ((st.st_mode & 077) != 0) {
    result = KeyLoadResult::kTooOpen;
  } else if (st.st_size != static_cast<off_t>(sizeof(RsaPrivateKey))) {
    result = KeyLoadResult::kWrongSize;
  } else {
    std::uint8_t bytes[sizeof(RsaPrivateKey)];
    std::size_t got = 0;
    while (got < sizeof bytes) {
      const ssize_t n = read(fd, bytes + got, sizeof bytes - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got != sizeof bytes) {
      result = KeyLoadResult::kUnreadable;
    } else {
      std::memcpy(&g_signingKey, bytes, sizeof bytes);
      g_signingKey.bits = sigengine::LoadLe16(bytes);
      if (!SigningKeyUsable(g_signingKey)) result = KeyLoadResult::kBadKey;
    }
    Wipe(bytes, sizeof bytes);
  }
  close(fd);
  if (result == KeyLoadResult::kOk) {
    g_signingKeyLoaded = true;
  } else {
    Wipe(&g_signingKey, sizeof g_signingKey);
  }
  return result;
}

const char* DescribeKeyLoad(KeyLoadResult result) {
  switch (result) {
    case KeyLoadResult::kOk:
      return "usable";
    case KeyLoadResult::kMissing:
      return "cannot be opened";
    case KeyLoadResult::kNotAFile:
      return "is not a regular file";
    case KeyLoadResult::kTooOpen:
      return "is accessible to group or others (chmod 600 it)";
    case KeyLoadResult::kWrongOwner:
      return "belongs to another user (chown it to the user who signs)";
    case KeyLoadResult::kWrongSize:
      return "is not one private key record of 706 bytes";
    case KeyLoadResult::kUnreadable:
      return "cannot be read";
    case KeyLoadResult::kBadKey:
      return "does not hold a usable 1024-bit RSA key (inconsistent, or a weak public exponent)";
  }
  return "is unusable";
}

void ForgetSigningKey() {
  g_signingKeyLoaded = false;
  Wipe(&g_signingKey, sizeof g_signingKey);
}

int FindSigningKey(std::int32_t keySet, std::int32_t keyId1, std::int32_t keyId2,
                   const RsaPrivateKey*& key) {
  if (!g_signingKeyLoaded || keySet != kSigningKeySet || keyId1 != kSigningKeyId1 ||
      keyId2 != kSigningKeyId2) {
    return 1;
  }
  key = &g_signingKey;
  return 0;
}

}  // namespace kelvane
