// The key file search. Input: the whole of "\VORTAN\pkeys2.e". The search for (2, 2) and for the
// ids of the input's first record must find exactly the first complete record with those ids,
// read here independently, and only when its key can be an RSA key: odd modulus above 3, odd
// exponent above 1, and x^e != x (mod n) for x = 2 and 3 (OpenSSL's arithmetic).
#include <openssl/bn.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "device/DevicePaths.h"
#include "keys/Keys.h"
#include "sigengine/bytes.h"

namespace {

std::string g_keyFile;

std::int32_t Le32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(sigengine::LoadLe32(p));
}

bool CanBeRsa(const std::uint8_t* modulus, const std::uint8_t* exponent) {
  bool exponentAboveOne = false;
  for (int i = 0; i < 127; ++i) exponentAboveOne = exponentAboveOne || exponent[i] != 0;
  exponentAboveOne = exponentAboveOne || exponent[127] > 1;
  if ((modulus[127] & 1) == 0 || (exponent[127] & 1) == 0 || !exponentAboveOne) return false;
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* n = BN_bin2bn(modulus, 128, nullptr);
  BIGNUM* e = BN_bin2bn(exponent, 128, nullptr);
  BIGNUM* x = BN_new();
  BIGNUM* r = BN_new();
  FUZZ_CHECK(ctx && n && e && x && r);
  bool sound = BN_cmp(n, BN_value_one()) > 0 && !(BN_is_word(n, 3));
  for (BN_ULONG small : {2, 3}) {
    if (!sound) break;
    FUZZ_CHECK(BN_set_word(x, small) == 1 && BN_mod_exp(r, x, e, n, ctx) == 1);
    sound = BN_cmp(r, x) != 0;
  }
  for (BIGNUM* b : {n, e, x, r}) BN_free(b);
  BN_CTX_free(ctx);
  return sound;
}

void Check(const std::uint8_t* data, std::size_t size, std::int32_t id1, std::int32_t id2) {
  const std::uint8_t* expected = nullptr;
  for (std::size_t at = 0; at + kelvane::kKeyFileRecordSize <= size;
       at += kelvane::kKeyFileRecordSize) {
    if (Le32(data + at) == id1 && Le32(data + at + 4) == id2) {
      expected = data + at;
      break;
    }
  }
  const RsaPublicKey* key = nullptr;
  const int result = kelvane::FindPublicKey(1, id1, id2, key);
  if (expected == nullptr || !CanBeRsa(expected + 10, expected + 138)) {
    FUZZ_CHECK(result == 1);
    return;
  }
  FUZZ_CHECK(result == 0);
  FUZZ_CHECK(key->bits == sigengine::LoadLe16(expected + 8));
  FUZZ_CHECK(std::memcmp(key->modulus, expected + 10, 128) == 0);
  FUZZ_CHECK(std::memcmp(key->publicExponent, expected + 138, 128) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string root = fuzz::ScratchDir() + "/root";
  mkdir(root.c_str(), 0755);
  mkdir((root + "/VORTAN").c_str(), 0755);
  kelvane::SetDeviceRoot(root);
  g_keyFile = root + "/VORTAN/pkeys2.e";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::WriteHostFile(g_keyFile, data, size);
  Check(data, size, kelvane::kSigningKeyId1, kelvane::kSigningKeyId2);
  if (size >= 8) Check(data, size, Le32(data), Le32(data + 4));
  return 0;
}
