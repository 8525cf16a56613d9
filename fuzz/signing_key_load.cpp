// The provisioned signing key loader. Input: the key file's bytes (written with mode 0600). A key
// is taken only when it is one 706-byte record of a 1024-bit key whose signature OpenSSL accepts
// under the record's own public half; anything else leaves no signing key behind.
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "keys/Keys.h"
#include "sigengine/bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz::ScratchDir() + "/signing.key";
  fuzz::WriteHostFile(path, data, size, 0600);
  const kelvane::KeyLoadResult result = kelvane::LoadSigningKey(path);
  const RsaPrivateKey* key = nullptr;
  const int found = kelvane::FindSigningKey(1, 2, 2, key);
  if (result != kelvane::KeyLoadResult::kOk) {
    FUZZ_CHECK(found == 1);
    FUZZ_CHECK(std::strlen(kelvane::DescribeKeyLoad(result)) > 0);
    return 0;
  }
  FUZZ_CHECK(size == sizeof(RsaPrivateKey));
  FUZZ_CHECK(found == 0);
  FUZZ_CHECK(key->bits == MaxModulusBits && sigengine::LoadLe16(data) == MaxModulusBits);
  FUZZ_CHECK(std::memcmp(reinterpret_cast<const std::uint8_t*>(key) + 2, data + 2, size - 2) == 0);
  // A signature the loaded key makes is one OpenSSL accepts under the record's public half.
  static constexpr std::uint8_t kMessage[] = {'f', 'u', 'z', 'z'};
  SignatureContext context;
  std::uint8_t signature[MaxSignatureLength];
  std::uint32_t length = 0;
  FUZZ_CHECK(SigningBegin(&context, DigestMd5) == StatusOk);
  FUZZ_CHECK(SigningAdd(&context, kMessage, sizeof kMessage) == StatusOk);
  FUZZ_CHECK(SigningFinish(&context, signature, &length, key) == StatusOk);
  FUZZ_CHECK(
      fuzz::OpenSslAcceptsMd5(RsaPublicKeyOf(*key), signature, length, kMessage, sizeof kMessage));
  kelvane::ForgetSigningKey();
  return 0;
}
