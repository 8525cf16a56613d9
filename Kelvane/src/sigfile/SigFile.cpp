#include "sigfile/SigFile.h"

#include <sigengine/bytes.h>
#include <sigengine/sigengine.h>

#include <algorithm>
#include <cstring>

#include "device/DeviceFiles.h"
#include "keys/Keys.h"

namespace kelvane {

using sigengine::LoadLe32;
using sigengine::StoreLe32;

namespace {

constexpr std::u16string_view kSigExtension = u".sig";

bool KindOffered(std::int32_t kind) {
  return kind == DigestMd4 || kind == DigestMd5;
}

using AddFn = EngineStatus (*)(SignatureContext*, const std::uint8_t*, std::uint32_t);

// Feeds `length` bytes of the open file to the engine in chunks of at most 1024. Fewer bytes
// than that (the file shrank since its size was taken) fail: the record would name a range the
// digest does not cover. With `toEnd`, the file must end there too (it did not grow).
bool DigestRange(DevFile& file, std::int32_t length, bool toEnd, AddFn add) {
  WorkingStorage& ws = Storage();
  std::int64_t remaining = length;
  while (remaining > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(remaining, kChunkSize));
    remaining -= static_cast<std::int64_t>(n);
    if (!file.ReadExact(ws.chunk, n)) return false;
    if (add(&ws.context, ws.chunk, static_cast<std::uint32_t>(n)) != StatusOk) return false;
  }
  return !toEnd || file.AtEnd();
}

// Whether the record covers the whole of a file of `size` bytes (then offset 0, length size).
bool CoversWholeFile(SignatureRecord& record, std::int32_t size) {
  if (!KindOffered(record.digestKind)) return false;
  if (record.signatureLength > kMaxRecordSignature) return false;
  if (record.rangeOffset < 0) return false;
  if (record.rangeOffset >= size) return false;
  if (record.rangeLength <= 0) return false;
  if (static_cast<std::int64_t>(record.rangeOffset) + record.rangeLength > size) return false;
  if (record.rangeLength != size) return false;
  record.rangeOffset = 0;
  record.rangeLength = size;
  return true;
}

}  // namespace

int SigFileName(std::u16string_view path, char16_t (&name)[kSigNameSize]) {
  name[0] = 0;
  if (path.size() >= kMaxSignablePath) return 0;
  const std::size_t dot = path.rfind(u'.');
  const std::u16string_view stem = dot == std::u16string_view::npos ? path : path.substr(0, dot);
  if (stem.empty()) return 0;
  if (!U16Copy(name, kSigNameSize, stem) || !U16Append(name, kSigNameSize, kSigExtension)) {
    name[0] = 0;
    return 0;
  }
  return 1;
}

int ReadSigFile(std::u16string_view sigPath, SignatureRecord& record) {
  WorkingStorage& ws = Storage();
  DevFile file;
  if (!file.OpenRead(sigPath)) return 0;
  std::int32_t size = 0;
  if (!file.Size(size) || size > static_cast<std::int32_t>(kChunkSize)) return 0;
  std::size_t got = 0;
  if (!file.ReadChunk(ws.chunk, kChunkSize, got)) return 0;
  // The file may have grown since its size was taken.
  std::uint8_t extra;
  std::size_t extraGot = 0;
  if (file.ReadChunk(&extra, 1, extraGot)) return 0;
  file.Close();

  if (got < 4) return 0;
  const std::uint32_t bits = LoadLe32(ws.chunk);
  if (got != 4 + (static_cast<std::uint64_t>(bits) + 7) / 8) return 0;
  // Exactly one record, never a short decode topped up with stale buffer bytes.
  if (SigDecode(ws.chunk + 4, bits, ws.decoded) != kSignatureRecordSize) return 0;
  LoadRecord(ws.decoded, record);
  return 1;
}

int CheckSigRecord(std::u16string_view path, SignatureRecord& record) {
  WorkingStorage& ws = Storage();
  if (SigFileName(path, ws.sigName) == 0) return 0;
  if (ReadSigFile(ws.sigName, record) == 0) return 0;
  DevFile file;
  std::int32_t size = 0;
  if (!file.OpenRead(path) || !file.Size(size)) return 0;
  return CoversWholeFile(record, size) ? 1 : 0;
}

int SignFile(std::u16string_view path, std::int32_t rangeOffset, std::int32_t rangeLength,
             std::int32_t digestKind, std::int32_t keySet, std::int32_t keyId1,
             std::int32_t keyId2) {
  WorkingStorage& ws = Storage();
  if (SigFileName(path, ws.sigName) == 0) return 0;
  // Size and bytes from one open file: what is recorded is what was digested.
  DevFile file;
  if (!file.OpenRead(path, ws.readAhead, sizeof ws.readAhead)) return 0;
  std::int32_t size = 0;
  if (!file.Size(size)) return 0;
  // A negative offset would record a range the file does not have.
  if (rangeOffset < 0 || rangeOffset >= size) return 0;
  if (static_cast<std::int64_t>(rangeOffset) + rangeLength > size || rangeLength <= 0) {
    rangeLength = size - rangeOffset;
  }
  const bool toEnd = static_cast<std::int64_t>(rangeOffset) + rangeLength == size;
  if (!KindOffered(digestKind)) return 0;

  if (rangeOffset > 0 && !file.Seek(rangeOffset)) return 0;
  if (SigningBegin(&ws.context, digestKind) != StatusOk) {
    ClearContextAndChunk();
    return 0;
  }
  // A file written to or truncated while it was read may have delivered bytes it never held
  // at any one time (a truncation zeroes what a read is still copying): no record for those.
  if (!DigestRange(file, rangeLength, toEnd, SigningAdd) || !file.UnchangedSinceSize()) {
    ClearContextAndChunk();
    return 0;
  }
  file.Close();

  const RsaPrivateKey* key = nullptr;
  if (FindSigningKey(keySet, keyId1, keyId2, key) != 0) {
    ClearContextAndChunk();
    return 0;
  }
  std::uint32_t signatureLength = 0;
  std::memset(ws.record.signature, 0, sizeof ws.record.signature);
  const EngineStatus status =
      SigningFinish(&ws.context, ws.record.signature, &signatureLength, key);
  ClearContextAndChunk();
  if (status != StatusOk || signatureLength > MaxSignatureLength) return 0;

  ws.record.keySet = keySet;
  ws.record.keyId1 = keyId1;
  ws.record.keyId2 = keyId2;
  ws.record.digestKind = digestKind;
  ws.record.rangeOffset = rangeOffset;
  ws.record.rangeLength = rangeLength;
  ws.record.signatureLength = static_cast<std::int32_t>(signatureLength);

  DevFile sig;
  if (!sig.OpenWrite(ws.sigName)) return 0;
  std::uint8_t recordBytes[kSignatureRecordSize];
  StoreRecord(ws.record, recordBytes);
  std::memset(ws.encoded, 0, sizeof ws.encoded);
  const std::uint32_t bits = SigEncode(recordBytes, sizeof recordBytes, ws.encoded);
  std::uint8_t count[4];
  StoreLe32(count, bits);
  const bool written =
      bits != 0 && sig.Write(count, sizeof count) && sig.Write(ws.encoded, (bits + 7) / 8);
  sig.Close();
  if (!written) {
    // An incomplete signature file would only fail verification later; leave none behind.
    DevDeleteFile(ws.sigName);
    return 0;
  }
  return 1;
}

int VerifyFile(std::u16string_view path, std::int32_t keySet) {
  return VerifyFileFor(path, keySet) == Verdict::kValid ? 1 : 0;
}

Verdict VerifyFileFor(std::u16string_view path, std::int32_t keySet) {
  WorkingStorage& ws = Storage();
  SignatureRecord& record = ws.record;
  if (SigFileName(path, ws.sigName) == 0) return Verdict::kMissing;
  // The file checked against the record is the file digested: one open file for both.
  DevFile file;
  if (!file.OpenRead(path, ws.readAhead, sizeof ws.readAhead)) return Verdict::kUnreadable;
  std::int32_t size = 0;
  if (!file.Size(size)) return Verdict::kUnreadable;
  if (DevFileExists(ws.sigName) == 0) return Verdict::kMissing;
  if (ReadSigFile(ws.sigName, record) == 0) return Verdict::kWrong;
  if (!CoversWholeFile(record, size)) return Verdict::kWrong;
  // Key checks first: a record that cannot verify is not worth reading the file for.
  if (record.keySet != keySet) return Verdict::kWrong;
  const RsaPublicKey* key = nullptr;
  if (FindPublicKey(record.keySet, record.keyId1, record.keyId2, key) != 0) return Verdict::kWrong;

  if (VerifyingBegin(&ws.context, record.digestKind) != StatusOk) {
    ClearContextAndChunk();
    return Verdict::kWrong;
  }
  if (!DigestRange(file, record.rangeLength, true, VerifyingAdd) || !file.UnchangedSinceSize()) {
    ClearContextAndChunk();
    return Verdict::kUnreadable;
  }
  file.Close();
  const EngineStatus status = VerifyingFinish(
      &ws.context, record.signature, static_cast<std::uint32_t>(record.signatureLength), key);
  ClearContextAndChunk();
  return status == StatusOk ? Verdict::kValid : Verdict::kWrong;
}

const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kValid:
      return "valid";
    case Verdict::kMissing:
      return "missing";
    case Verdict::kWrong:
      return "wrong";
    case Verdict::kUnreadable:
      return "unreadable";
  }
  return "wrong";
}

}  // namespace kelvane
