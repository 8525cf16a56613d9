#include "sigfile/SignatureRecord.h"

#include <cstring>

#include "sigengine/bytes.h"

namespace kelvane {

using sigengine::LoadLe32;
using sigengine::StoreLe32;

void StoreRecord(const SignatureRecord& record, std::uint8_t (&bytes)[kSignatureRecordSize]) {
  StoreLe32(bytes + 0, static_cast<std::uint32_t>(record.keySet));
  StoreLe32(bytes + 4, static_cast<std::uint32_t>(record.keyId1));
  StoreLe32(bytes + 8, static_cast<std::uint32_t>(record.keyId2));
  StoreLe32(bytes + 12, static_cast<std::uint32_t>(record.digestKind));
  StoreLe32(bytes + 16, static_cast<std::uint32_t>(record.rangeOffset));
  StoreLe32(bytes + 20, static_cast<std::uint32_t>(record.rangeLength));
  std::memcpy(bytes + 24, record.signature, sizeof record.signature);
  StoreLe32(bytes + 152, static_cast<std::uint32_t>(record.signatureLength));
}

void LoadRecord(const std::uint8_t* bytes, SignatureRecord& record) {
  record.keySet = static_cast<std::int32_t>(LoadLe32(bytes + 0));
  record.keyId1 = static_cast<std::int32_t>(LoadLe32(bytes + 4));
  record.keyId2 = static_cast<std::int32_t>(LoadLe32(bytes + 8));
  record.digestKind = static_cast<std::int32_t>(LoadLe32(bytes + 12));
  record.rangeOffset = static_cast<std::int32_t>(LoadLe32(bytes + 16));
  record.rangeLength = static_cast<std::int32_t>(LoadLe32(bytes + 20));
  std::memcpy(record.signature, bytes + 24, sizeof record.signature);
  record.signatureLength = static_cast<std::int32_t>(LoadLe32(bytes + 152));
}

}  // namespace kelvane
