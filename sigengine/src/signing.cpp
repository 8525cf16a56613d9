// Digest-then-RSA signing and verifying over one caller-owned context.
#include "internal.h"

using sigengine::Wipe;

namespace {

// DigestInfo of a 16-byte digest: SEQUENCE { SEQUENCE { OID 1.2.840.113549.2.<kind>, NULL },
// OCTET STRING (16) }.
constexpr std::uint8_t kDigestInfoHead[13] = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A,
                                              0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02};
constexpr std::uint8_t kDigestInfoMiddle[4] = {0x05, 0x00, 0x04, 0x10};
constexpr std::uint32_t kDigestBufferLength = 20;

static_assert(sizeof kDigestInfoHead + 1 + sizeof kDigestInfoMiddle + DigestLength ==
              DigestInfoLength);

void BuildDigestInfo(std::uint8_t (&info)[DigestInfoLength], DigestKind kind,
                     const std::uint8_t* digest) {
  std::memcpy(info, kDigestInfoHead, sizeof kDigestInfoHead);
  info[sizeof kDigestInfoHead] = static_cast<std::uint8_t>(kind);
  std::memcpy(info + sizeof kDigestInfoHead + 1, kDigestInfoMiddle, sizeof kDigestInfoMiddle);
  std::memcpy(info + sizeof kDigestInfoHead + 1 + sizeof kDigestInfoMiddle, digest, DigestLength);
}

// Compares every byte whatever the first difference, so timing tells nothing about where.
bool SameBytes(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t length) {
  std::uint8_t difference = 0;
  for (std::uint32_t i = 0; i < length; ++i)
    difference = static_cast<std::uint8_t>(difference | (a[i] ^ b[i]));
  return difference == 0;
}

}  // namespace

RsaPublicKey RsaPublicKeyOf(const RsaPrivateKey& key) {
  RsaPublicKey publicKey;
  publicKey.bits = key.bits;
  std::memcpy(publicKey.modulus, key.modulus, sizeof publicKey.modulus);
  std::memcpy(publicKey.publicExponent, key.publicExponent, sizeof publicKey.publicExponent);
  return publicKey;
}

EngineStatus SigningBegin(SignatureContext* context, DigestKind kind) {
  return DigestBegin(&context->digest, kind);
}

EngineStatus SigningAdd(SignatureContext* context, const std::uint8_t* data, std::uint32_t length) {
  return DigestAdd(&context->digest, data, length);
}

EngineStatus SigningFinish(SignatureContext* context, std::uint8_t* signature,
                           std::uint32_t* signatureLength, const RsaPrivateKey* key) {
  std::uint8_t digest[kDigestBufferLength];
  std::uint8_t info[DigestInfoLength];
  std::int32_t digestLength = 0;
  EngineStatus status = DigestFinish(&context->digest, digest, &digestLength);
  if (status == StatusOk) {
    BuildDigestInfo(info, context->digest.kind, digest);
    if (RsaBlockSign(signature, signatureLength, info, DigestInfoLength, key) != StatusOk) {
      status = StatusPrivateKeyFailed;
    } else {
      DigestBegin(&context->digest, context->digest.kind);
    }
  }
  Wipe(digest, sizeof digest);
  Wipe(info, sizeof info);
  return status;
}

EngineStatus VerifyingBegin(SignatureContext* context, DigestKind kind) {
  return DigestBegin(&context->digest, kind);
}

EngineStatus VerifyingAdd(SignatureContext* context, const std::uint8_t* data,
                          std::uint32_t length) {
  return DigestAdd(&context->digest, data, length);
}

EngineStatus VerifyingFinish(SignatureContext* context, const std::uint8_t* signature,
                             std::uint32_t signatureLength, const RsaPublicKey* key) {
  // Refused before any digest work, so the caller can still finish this message correctly.
  if (signatureLength > MaxSignatureLength) return StatusBadLength;

  std::uint8_t digest[kDigestBufferLength];
  std::uint8_t expected[DigestInfoLength];
  std::uint8_t block[MaxSignatureLength];
  std::int32_t digestLength = 0;
  std::uint32_t foundLength = 0;
  EngineStatus status = DigestFinish(&context->digest, digest, &digestLength);
  if (status == StatusOk) {
    BuildDigestInfo(expected, context->digest.kind, digest);
    if (RsaBlockRecover(block, &foundLength, signature, signatureLength, key) != StatusOk) {
      status = StatusPublicKeyFailed;
    } else if (foundLength != DigestInfoLength || !SameBytes(block, expected, DigestInfoLength)) {
      status = StatusBadSignature;
    } else {
      DigestBegin(&context->digest, context->digest.kind);
    }
  }
  Wipe(digest, sizeof digest);
  Wipe(expected, sizeof expected);
  Wipe(block, sizeof block);
  return status;
}
