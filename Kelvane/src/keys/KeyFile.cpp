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
}  // namespace

void StoreKeyFileRecord(const KeyFileRecord& record, std::uint8_t (&bytes)[kKeyFileRecordSize]) {
  StoreLe32(bytes, static_cast<std::uint32_t>(record.keyId1));
  StoreLe32(bytes + 4, static_cast<std::uint32_t>(record.keyId2));
  StoreLe16(bytes + 8, record.key.bits);
  std::memcpy(bytes + 10, record.key.modulus, 128);
  std::memcpy(bytes + 138, record.key.publicExponent, 128);
}

bool PublicKeyCanBeRsa(const RsaPublicKey& key) {
  const std::uint8_t* e = key.publicExponent;
  const std::size_t last = sizeof key.publicExponent - 1;
  bool aboveOne = e[last] > 1;
  for (std::size_t i = 0; i < last && !aboveOne; ++i) aboveOne = e[i] != 0;
  return (key.modulus[sizeof key.modulus - 1] & 1) != 0 && (e[last] & 1) != 0 && aboveOne;
}

int FindPublicKey(std::int32_t keySet, std::int32_t keyId1, std::int32_t keyId2,
                  const RsaPublicKey*& key) {
  // The key file holds key set 1 only.
  if (keySet != kSigningKeySet) return 1;
  DevFile file;
  if (!file.OpenRead(kKeyFilePath)) return 1;
  for (;;) {
    std::uint8_t id1[4], id2[4], bits[2];
    if (!file.ReadExact(id1, 4) || !file.ReadExact(id2, 4) || !file.ReadExact(bits, 2) ||
        !file.ReadExact(g_keyRecord.key.modulus, 128) ||
        !file.ReadExact(g_keyRecord.key.publicExponent, 128)) {
      return 1;
    }
    g_keyRecord.keyId1 = static_cast<std::int32_t>(LoadLe32(id1));
    g_keyRecord.keyId2 = static_cast<std::int32_t>(LoadLe32(id2));
    g_keyRecord.key.bits = LoadLe16(bits);
    if (g_keyRecord.keyId1 == keyId1 && g_keyRecord.keyId2 == keyId2) {
      // The first record with the ids decides; one that is no RSA key verifies nothing.
      if (!PublicKeyCanBeRsa(g_keyRecord.key)) return 1;
      key = &g_keyRecord.key;
      return 0;
    }
  }
}

}  // namespace kelvane
