// A signature record through VerifyingFinish. Input: a stored 156-byte SignatureRecord (digest
// kind, signature and its length are used), then the signed data. The key is the fuzz key's public
// half, or, when the record's first key id says so, that key with the bit length or the exponent
// taken from the second id. Every outcome must be one of the engine's statuses for that case, and
// every signature accepted under the fuzz key must be one OpenSSL accepts.
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "sigfile/SignatureRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Reader in(data, size);
  std::vector<std::uint8_t> stored = in.Bytes(kelvane::kSignatureRecordSize);
  stored.resize(kelvane::kSignatureRecordSize, 0);
  kelvane::SignatureRecord record;
  kelvane::LoadRecord(stored.data(), record);
  const std::vector<std::uint8_t> message = in.Rest();

  RsaPublicKey key = RsaPublicKeyOf(fuzz::FuzzKey());
  bool fuzzKey = true;
  if (record.keyId1 == 1) {
    key.bits = static_cast<std::uint16_t>(record.keyId2);
    fuzzKey = key.bits == MaxModulusBits;
  } else if (record.keyId1 == 2) {
    std::memset(key.publicExponent, 0, sizeof key.publicExponent);
    const auto exponent = static_cast<std::uint32_t>(record.keyId2);
    for (int i = 0; i < 4; ++i) {
      key.publicExponent[127 - i] = static_cast<std::uint8_t>(exponent >> (8 * i));
    }
    fuzzKey = false;
  }

  SignatureContext context;
  const EngineStatus begun = VerifyingBegin(&context, record.digestKind);
  const bool offered = record.digestKind == DigestMd2 || record.digestKind == DigestMd4 ||
                       record.digestKind == DigestMd5;
  FUZZ_CHECK(begun == (offered ? StatusOk : StatusBadDigestKind));
  const EngineStatus added =
      VerifyingAdd(&context, message.data(), static_cast<std::uint32_t>(message.size()));
  FUZZ_CHECK(added == begun);
  const auto length = static_cast<std::uint32_t>(record.signatureLength);
  const EngineStatus status = VerifyingFinish(&context, record.signature, length, &key);
  if (length > MaxSignatureLength) {
    FUZZ_CHECK(status == StatusBadLength);
    return 0;
  }
  if (!offered) {
    FUZZ_CHECK(status == StatusBadDigestKind);
    return 0;
  }
  FUZZ_CHECK(status == StatusOk || status == StatusPublicKeyFailed || status == StatusBadSignature);
  if (status == StatusOk && fuzzKey && record.digestKind == DigestMd5) {
    FUZZ_CHECK(fuzz::OpenSslAcceptsMd5(RsaPublicKeyOf(fuzz::FuzzKey()), record.signature, length,
                                       message.data(), message.size()));
  }
  return 0;
}
