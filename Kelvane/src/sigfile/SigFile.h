// Signature files beside the files they sign: naming, reading, checking, signing, verifying.
// All of it runs on the program's one working storage, so on one thread at a time.
#pragma once

#include <cstdint>
#include <string_view>

#include "sigfile/SignatureRecord.h"
#include "sigfile/WorkingStorage.h"

namespace kelvane {

// Paths of this many characters or more get no signature file (the name must fit 256).
inline constexpr std::size_t kMaxSignablePath = 252;

// The path up to its last "." (folder names included) followed by ".sig", or the whole path
// followed by ".sig" when it has no ".". 1 with the name in `name`; 0 for a path of 252
// characters or more, or one with nothing before its last ".".
int SigFileName(std::u16string_view path, char16_t (&name)[kSigNameSize]);

// 1 with the decoded record; 0 for a missing file, one over 1024 bytes, one whose length is not
// 4 + ceil(N / 8), or a stream that does not decode to exactly one 156-byte record.
int ReadSigFile(std::u16string_view sigPath, SignatureRecord& record);

// 1 with the record of the file's signature file when it covers the whole file (rangeOffset then
// 0, rangeLength the size); else 0.
int CheckSigRecord(std::u16string_view path, SignatureRecord& record);

// The whole file, as the signing run signs it: no offset, and a length that means "the rest".
inline constexpr std::int32_t kWholeFileOffset = 0;
inline constexpr std::int32_t kWholeFileLength = 0;

// Digests the range (a length of 0 or less, or one past the end, means the rest of the file),
// signs with the key (keySet, keyId1, keyId2) and writes the signature file. 1 when a complete
// new signature file was written; 0 otherwise, and then no incomplete signature file is left.
int SignFile(std::u16string_view path, std::int32_t rangeOffset, std::int32_t rangeLength,
             std::int32_t digestKind, std::int32_t keySet, std::int32_t keyId1,
             std::int32_t keyId2);

// 1 when the file's signature file holds a valid signature of the whole file made with a key of
// `keySet` that the key file holds; else 0.
int VerifyFile(std::u16string_view path, std::int32_t keySet);

// What VerifyFile found.
enum class Verdict : std::uint8_t {
  kValid,       // the signature file verifies the file's bytes
  kMissing,     // no signature file
  kWrong,       // a signature file that does not verify the file (or names no usable key)
  kUnreadable,  // the file itself cannot be read whole
};
Verdict VerifyFileFor(std::u16string_view path, std::int32_t keySet);
const char* VerdictName(Verdict verdict);

}  // namespace kelvane
