#include <cstring>

#include "device/DeviceFiles.h"
#include "device/DevicePaths.h"
#include "keys/Keys.h"
#include "sigengine/bytes.h"
#include "sigfile/SignatureRecord.h"

namespace kelvane {

using sigengine::LoadLe16;
using sigengine::LoadLe32;
using sigengine::StoreLe16;
using sigengine::StoreLe32;

namespace {
// The last record read; the found key is handed out from here.
KeyFileRecord g_keyRecord;
// The last key PublicKeyProblem found sound.
RsaPublicKey g_soundKey{};
bool g_soundKeyKnown = false;
}  // namespace

void StoreKeyFileRecord(const KeyFileRecord& record, std::uint8_t (&bytes)[kKeyFileRecordSize]) {
  StoreLe32(bytes, static_cast<std::uint32_t>(record.keyId1));
  StoreLe32(bytes + 4, static_cast<std::uint32_t>(record.keyId2));
  StoreLe16(bytes + 8, record.key.bits);
  std::memcpy(bytes + 10, record.key.modulus, 128);
  std::memcpy(bytes + 138, record.key.publicExponent, 128);
}

const char* PublicKeyProblem(const RsaPublicKey& key) {
  MpNumber n, e, x, r;
  constexpr unsigned kDigits = 32;  // 1024 bits
  MpZero(n, MpMaxDigits);
  MpZero(e, MpMaxDigits);
  MpDecode(n, kDigits, key.modulus, sizeof key.modulus);
  MpDecode(e, kDigits, key.publicExponent, sizeof key.publicExponent);
  if ((n[0] & 1) == 0) return "its modulus is even";
  MpZero(x, MpMaxDigits);
  x[0] = 3;
  if (MpCompare(n, x, kDigits) <= 0) return "its modulus is 3 or less";
  x[0] = 1;
  if (MpCompare(e, x, kDigits) <= 0) return "its public exponent is 1 or less";
  if ((e[0] & 1) == 0) return "its public exponent is even";
  const unsigned modulusDigits = MpDigitCount(n, kDigits);
  const unsigned exponentDigits = MpDigitCount(e, kDigits);
  for (MpDigit small : {2u, 3u}) {
    MpZero(x, MpMaxDigits);
    x[0] = small;
    MpModExp(r, x, e, exponentDigits, n, modulusDigits);
    if (MpCompare(r, x, modulusDigits) == 0) {
      return "x^e = x mod n for a small x: a signature that is just the padded block would "
             "verify";
    }
  }
  return nullptr;
}

KeyLookup LookUpPublicKey(std::int32_t keySet, std::int32_t keyId1, std::int32_t keyId2,
                          const RsaPublicKey*& key, const char*& problem) {
  problem = nullptr;
  // The key file holds key set 1 only.
  if (keySet != kSigningKeySet) return KeyLookup::kNoRecord;
  DevFile file;
  if (!file.OpenRead(kKeyFilePath)) return KeyLookup::kNoKeyFile;
  for (;;) {
    std::uint8_t id1[4], id2[4], bits[2];
    if (!file.ReadExact(id1, 4) || !file.ReadExact(id2, 4) || !file.ReadExact(bits, 2) ||
        !file.ReadExact(g_keyRecord.key.modulus, 128) ||
        !file.ReadExact(g_keyRecord.key.publicExponent, 128)) {
      return KeyLookup::kNoRecord;
    }
    g_keyRecord.keyId1 = static_cast<std::int32_t>(LoadLe32(id1));
    g_keyRecord.keyId2 = static_cast<std::int32_t>(LoadLe32(id2));
    g_keyRecord.key.bits = LoadLe16(bits);
    if (g_keyRecord.keyId1 == keyId1 && g_keyRecord.keyId2 == keyId2) {
      // The first record with the ids decides; one that is no RSA key verifies nothing. The
      // last key found sound is remembered, so a run does not repeat the check for every file.
      if (!g_soundKeyKnown || std::memcmp(&g_soundKey, &g_keyRecord.key, sizeof g_soundKey) != 0) {
        problem = PublicKeyProblem(g_keyRecord.key);
        if (problem != nullptr) return KeyLookup::kRefused;
        g_soundKey = g_keyRecord.key;
        g_soundKeyKnown = true;
      }
      key = &g_keyRecord.key;
      return KeyLookup::kFound;
    }
  }
}

int FindPublicKey(std::int32_t keySet, std::int32_t keyId1, std::int32_t keyId2,
                  const RsaPublicKey*& key) {
  const char* problem = nullptr;
  return LookUpPublicKey(keySet, keyId1, keyId2, key, problem) == KeyLookup::kFound ? 0 : 1;
}

}  // namespace kelvane
