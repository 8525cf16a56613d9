// Key material for Kelvane from and to the forms OpenSSL knows. Host tool code only; the
// signing program itself never links this.
#pragma once

#include <sigengine/sigengine.h>

#include <string>

namespace kelvane::keytool {

// A new 1024-bit key (e = 65537) in the engine's record layout (p > q).
bool GenerateKey(RsaPrivateKey& key, std::string& error);

// A PKCS #1 or PKCS #8 PEM private RSA key of 1024 bits.
bool PrivateFromPem(const std::string& pem, RsaPrivateKey& key, std::string& error);

// A PEM public key (SubjectPublicKeyInfo) or private key, reduced to its public half.
bool PublicFromPem(const std::string& pem, RsaPublicKey& key, std::string& error);

// SubjectPublicKeyInfo PEM ("BEGIN PUBLIC KEY").
bool PublicToPem(const RsaPublicKey& key, std::string& pem, std::string& error);

// PKCS #8 PEM of a private record (for tests that sign with openssl).
bool PrivateToPem(const RsaPrivateKey& key, std::string& pem, std::string& error);

// Every file is written without following a link: a symbolic link, a file with other hard links
// or anything but a regular file at the path is refused, with the reason in `error`.
// Private record file: exactly 706 bytes, written with mode 0600.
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
