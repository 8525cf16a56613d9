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

}  // namespace

bool SigningKeyUsable(const RsaPrivateKey& key) {
  if (key.bits != MaxModulusBits) return false;
  if ((key.modulus[0] & 0x80) == 0) return false;
  if (std::memcmp(key.prime1, key.prime2, sizeof key.prime1) <= 0) return false;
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
