// Key material for Kelvane from and to the forms OpenSSL knows. Host tool code only; the
// signing program itself never links this.
#pragma once

#include <sigengine/sigengine.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelvane::keytool {

// Input files (PEMs, records, key files) are read whole, up to this size.
inline constexpr std::size_t kMaxInputBytes = 1024 * 1024;

// Reads a regular file of at most kMaxInputBytes whole; false with the reason otherwise.
bool ReadInputFile(const std::string& path, std::string& text, std::string& error);

// Null when `text` is exactly one PEM block ("RSA PRIVATE KEY", "PRIVATE KEY" or "PUBLIC KEY"),
// with nothing but white space around it, whose base64 body is one strict DER value (definite
// minimal lengths, minimal INTEGERs, nothing after it); else why not. The label and the DER come
// back.
const char* StrictPem(const std::string& text, std::string& label, std::vector<std::uint8_t>& der);

// The one consistency check of a private key, whatever form it came in (PEM or record): the
// values make one RSA key (as `openssl rsa -check`), the public exponent is odd and above 1, and
// PublicKeyProblem has nothing against the public half, which comes back in `pub`.
bool CheckPrivateRecord(const RsaPrivateKey& record, RsaPublicKey& pub, std::string& error);

// A new 1024-bit key (e = 65537) in the engine's record layout (p > q).
bool GenerateKey(RsaPrivateKey& key, std::string& error);

// A PKCS #1 or PKCS #8 PEM private RSA key of 1024 bits (strict PEM; checked as
// CheckPrivateRecord).
bool PrivateFromPem(const std::string& pem, RsaPrivateKey& key, std::string& error);

// A PEM public key (SubjectPublicKeyInfo) or private key (checked whole, as PrivateFromPem),
// reduced to its public half; PublicKeyProblem must have nothing against it.
bool PublicFromPem(const std::string& pem, RsaPublicKey& key, std::string& error);

// SubjectPublicKeyInfo PEM ("BEGIN PUBLIC KEY").
bool PublicToPem(const RsaPublicKey& key, std::string& pem, std::string& error);

// PKCS #8 PEM of a private record (for tests that sign with openssl).
bool PrivateToPem(const RsaPrivateKey& key, std::string& pem, std::string& error);

// Every file is written without following a link: a symbolic link, a file with other hard links
// or anything but a regular file at the path is refused, with the reason in `error`.
// Private record file: exactly 706 bytes, written as a new file of mode 0600 (O_EXCL) and
// renamed into place.
bool WritePrivateRecord(const std::string& path, const RsaPrivateKey& key, std::string& error);
bool ReadPrivateRecord(const std::string& path, RsaPrivateKey& key, std::string& error);

// Appends (or, with truncate, writes as the only record) a key file record.
bool WriteKeyFileRecord(const std::string& path, int keyId1, int keyId2, const RsaPublicKey& key,
                        bool truncate, std::string& error);

// Writes a text file whole (created or replaced), never through a link.
bool WriteTextFile(const std::string& path, const std::string& text, std::string& error);

// The public key of (keyId1, keyId2) in a key file; false when there is none.
bool ReadKeyFileRecord(const std::string& path, int keyId1, int keyId2, RsaPublicKey& key,
                       std::string& error);

}  // namespace kelvane::keytool
