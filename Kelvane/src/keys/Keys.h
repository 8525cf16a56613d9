// Key lookup by (key set, id, id): public keys of key set 1 from the device's key file, and the
// one provisioned signing key (key set 1, ids 2 and 2).
#pragma once

#include <sigengine/sigengine.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvane {

inline constexpr std::int32_t kSigningKeySet = 1;
inline constexpr std::int32_t kSigningKeyId1 = 2;
inline constexpr std::int32_t kSigningKeyId2 = 2;

// One record of "\VORTAN\pkeys2.e"; stored as 266 bytes: ids (little-endian), then the key.
struct KeyFileRecord {
  std::int32_t keyId1;
  std::int32_t keyId2;
  RsaPublicKey key;
};
inline constexpr std::size_t kKeyFileRecordSize = 266;
static_assert(4 + 4 + sizeof(RsaPublicKey) == kKeyFileRecordSize);
static_assert(offsetof(KeyFileRecord, key) == 8);

// Stored form of a key file record, for the tools that write key files.
void StoreKeyFileRecord(const KeyFileRecord& record, std::uint8_t (&bytes)[kKeyFileRecordSize]);

// Why a public key is refused, or null when it can be an RSA key: the modulus must be odd and
// above 3, the exponent odd and above 1, and x^e must differ from x (mod n) for x = 2 and 3.
// Where x^e = x for every x (an exponent of 1, or 1 + a multiple of lambda(n)), a signature that
// is merely the padded block verifies for any file; an even exponent or modulus is no RSA key.
// Every place that takes a public key asks this: the key file search, the key tools' import and
// add-public, and the signing key's load.
const char* PublicKeyProblem(const RsaPublicKey& key);
inline bool PublicKeyCanBeRsa(const RsaPublicKey& key) {
  return PublicKeyProblem(key) == nullptr;
}

enum class KeyLookup {
  kFound,
  kNoKeyFile,  // the key file cannot be opened
  kNoRecord,   // no whole record with the ids
  kRefused,    // the first record with the ids holds a key PublicKeyProblem refuses
};

// The first whole record with the ids in the device's key file; with kRefused, `problem` says
// why its key is refused. `key` points at a program-wide buffer that the next lookup overwrites.
KeyLookup LookUpPublicKey(std::int32_t keySet, std::int32_t keyId1, std::int32_t keyId2,
                          const RsaPublicKey*& key, const char*& problem);

// 0 with `key` pointing at the found key (as LookUpPublicKey); 1 when not found. The first record
// with the ids wins; a cut-short last record is never found, and neither is a key that
// PublicKeyProblem refuses.
int FindPublicKey(std::int32_t keySet, std::int32_t keyId1, std::int32_t keyId2,
                  const RsaPublicKey*& key);

// 0 with `key` pointing at the signing key for (1, 2, 2) once one is loaded; 1 otherwise.
int FindSigningKey(std::int32_t keySet, std::int32_t keyId1, std::int32_t keyId2,
                   const RsaPrivateKey*& key);

enum class KeyLoadResult {
  kOk,
  kMissing,     // cannot be opened
  kNotAFile,    // not a regular file
  kTooOpen,     // group or others have access
  kWrongOwner,  // owned by another user than the one running the program
  kWrongSize,   // not exactly one RsaPrivateKey record
  kUnreadable,  // read failed
  kBadKey,      // not a usable 1024-bit key (fields inconsistent, signing self-test failed)
};

// Loads the provisioned signing key from a host file holding one RsaPrivateKey record (706
// bytes). The file must belong to the user running the program and must not be accessible to
// group or others, as ssh insists for its keys.
KeyLoadResult LoadSigningKey(const std::string& hostPath);

// Short reason for a refused key, without any key material.
const char* DescribeKeyLoad(KeyLoadResult result);

// Wipes the loaded key; FindSigningKey then finds nothing.
void ForgetSigningKey();

// Checks a private key record: 1024 bits, p > q, and a signature it makes verifies with its own
// public half. Uses its own context, never the program's working storage.
bool SigningKeyUsable(const RsaPrivateKey& key);

}  // namespace kelvane
