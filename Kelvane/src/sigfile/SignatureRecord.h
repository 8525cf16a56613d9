// The content of every ".sig" file: which key signed which byte range with which digest.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvane {

inline constexpr std::size_t kSignatureRecordSize = 156;
inline constexpr std::int32_t kMaxRecordSignature = 128;

// Field order and widths are the stored layout; the stored form is little-endian, converted
// explicitly by the two functions below so the record reads the same on any host.
struct SignatureRecord {
  std::int32_t keySet;
  std::int32_t keyId1;
  std::int32_t keyId2;
  std::int32_t digestKind;
  std::int32_t rangeOffset;
  std::int32_t rangeLength;
  std::uint8_t signature[128];
  std::int32_t signatureLength;
};
static_assert(sizeof(SignatureRecord) == kSignatureRecordSize);
static_assert(offsetof(SignatureRecord, signature) == 24);
static_assert(offsetof(SignatureRecord, signatureLength) == 152);

void StoreRecord(const SignatureRecord& record, std::uint8_t (&bytes)[kSignatureRecordSize]);
void LoadRecord(const std::uint8_t* bytes, SignatureRecord& record);

}  // namespace kelvane
