// kelvane-keys: makes and converts Kelvane's key material. Prints paths and reasons, never keys.
//   generate --private FILE --key-file FILE
//   import PEM --private FILE
//   add-public PRIVATE-OR-PEM --key-file FILE [--ids 2,2]
//   export-public FILE --pem OUT [--ids 2,2]
#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "KeyTool.h"
#include "keys/Keys.h"
#include "project_version.h"
#include "sigengine/bytes.h"

namespace kt = kelvane::keytool;

namespace {

void Usage() {
  std::fputs(
      "usage:\n"
      "  kelvane-keys generate --private FILE --key-file FILE\n"
      "  kelvane-keys import PEM --private FILE\n"
      "  kelvane-keys add-public PRIVATE-OR-PEM --key-file FILE [--ids 2,2]\n"
      "  kelvane-keys export-public FILE --pem OUT [--ids 2,2]\n"
      "  kelvane-keys --version\n",
      stderr);
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "kelvane-keys: %s\n", message.c_str());
  return 1;
}

// One id: decimal digits only, 0 to 2147483647 (a record holds it as a signed 32-bit number).
bool ParseId(std::string_view text, int& id) {
  if (text.empty() || text.size() > 10) return false;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > INT32_MAX) return false;
  id = static_cast<int>(value);
  return true;
}

bool ParseIds(const std::string& text, int& id1, int& id2) {
  const std::size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  return ParseId(std::string_view(text).substr(0, comma), id1) &&
         ParseId(std::string_view(text).substr(comma + 1), id2);
}

// Why a record with the ids cannot be appended to the key file, or empty when it can: the file
// must be whole records, none with the same ids (the first record with the ids decides, so a
// second one would never be used). A missing file is empty; a link or a file with other links is
// left to the writer, which refuses it with its own reason.
std::string AppendRefusal(const std::string& keyFile, int id1, int id2) {
  struct stat st;
  if (lstat(keyFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) return {};
  std::string bytes, error;
  if (!kt::ReadInputFile(keyFile, bytes, error)) return error;
  if (bytes.size() % kelvane::kKeyFileRecordSize != 0) {
    return keyFile + " is " + std::to_string(bytes.size()) +
           " bytes, not a whole number of 266-byte records; nothing appended";
  }
  for (std::size_t at = 0; at < bytes.size(); at += kelvane::kKeyFileRecordSize) {
    const auto* r = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
    if (static_cast<std::int32_t>(sigengine::LoadLe32(r)) == id1 &&
        static_cast<std::int32_t>(sigengine::LoadLe32(r + 4)) == id2) {
      return keyFile + " already holds a key with ids " + std::to_string(id1) + "," +
             std::to_string(id2) +
             " (the first record decides, so the new one would never be "
             "used); nothing appended";
    }
  }
  return {};
}

bool IsPem(const std::string& text) {
  return text.find("-----BEGIN ") != std::string::npos;
}

off_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The public half of a private record or of any PEM RSA key.
// Both are checked as import checks a key (one consistency check): a private key whole, a
// public key against PublicKeyProblem.
bool LoadPublic(const std::string& path, RsaPublicKey& pub, std::string& error) {
  std::string text;
  if (!kt::ReadInputFile(path, text, error)) return false;
  const bool pem = IsPem(text);
  bool ok = false;
  if (pem) {
    ok = kt::PublicFromPem(text, pub, error);
    if (!ok) error = path + ": " + error;
  }
  if (!text.empty()) sigengine::Wipe(text.data(), text.size());
  if (pem) return ok;
  RsaPrivateKey key;
  if (!kt::ReadPrivateRecord(path, key, error)) return false;
  ok = kt::CheckPrivateRecord(key, pub, error);
  if (!ok) error = path + ": " + error;
  sigengine::Wipe(&key, sizeof key);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage();
    return 2;
  }
  const std::string command = argv[1];
  if (command == "--version") {
    std::printf("kelvane-keys %s\n", project::kVersion);
    return 0;
  }
  std::string positional;
  std::map<std::string, std::string> options;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--", 0) == 0) {
      if (i + 1 >= argc) {
        Usage();
        return 2;
      }
      options[arg] = argv[++i];
    } else if (positional.empty()) {
      positional = arg;
    } else {
      Usage();
      return 2;
    }
  }
  auto option = [&](const char* name) -> const std::string* {
    auto it = options.find(name);
    return it == options.end() ? nullptr : &it->second;
  };
  int id1 = kelvane::kSigningKeyId1, id2 = kelvane::kSigningKeyId2;
  if (const std::string* ids = option("--ids"); ids != nullptr && !ParseIds(*ids, id1, id2)) {
    return Fail("--ids takes two numbers from 0 to 2147483647, as in 2,2");
  }
  std::string error;

  if (command == "generate") {
    const std::string* priv = option("--private");
    const std::string* keyFile = option("--key-file");
    if (priv == nullptr || keyFile == nullptr || !positional.empty()) {
      Usage();
      return 2;
    }
    RsaPrivateKey key;
    if (!kt::GenerateKey(key, error)) return Fail(error);
    const bool ok =
        kt::WritePrivateRecord(*priv, key, error) &&
        kt::WriteKeyFileRecord(*keyFile, kelvane::kSigningKeyId1, kelvane::kSigningKeyId2,
                               RsaPublicKeyOf(key), true, error);
    sigengine::Wipe(&key, sizeof key);
    if (!ok) return Fail(error);
    std::printf("private key record written to %s (mode 0600); public key (ids 2,2) to %s\n",
                priv->c_str(), keyFile->c_str());
    return 0;
  }

  if (command == "import") {
    const std::string* priv = option("--private");
    if (priv == nullptr || positional.empty()) {
      Usage();
      return 2;
    }
    std::string pem;
    if (!kt::ReadInputFile(positional, pem, error)) return Fail(error);
    RsaPrivateKey key;
    const bool parsed = kt::PrivateFromPem(pem, key, error);
    if (!pem.empty()) sigengine::Wipe(pem.data(), pem.size());
    if (!parsed) return Fail(positional + ": " + error);
    const bool ok = kt::WritePrivateRecord(*priv, key, error);
    sigengine::Wipe(&key, sizeof key);
    if (!ok) return Fail(error);
    std::printf("private key record written to %s (mode 0600)\n", priv->c_str());
    return 0;
  }

  if (command == "add-public") {
    const std::string* keyFile = option("--key-file");
    if (keyFile == nullptr || positional.empty()) {
      Usage();
      return 2;
    }
    RsaPublicKey pub;
    if (!LoadPublic(positional, pub, error)) return Fail(error);
    if (const std::string refusal = AppendRefusal(*keyFile, id1, id2); !refusal.empty()) {
      return Fail(refusal);
    }
    if (!kt::WriteKeyFileRecord(*keyFile, id1, id2, pub, false, error)) return Fail(error);
    std::printf("public key (ids %d,%d) appended to %s\n", id1, id2, keyFile->c_str());
    return 0;
  }

  if (command == "export-public") {
    const std::string* out = option("--pem");
    if (out == nullptr || positional.empty()) {
      Usage();
      return 2;
    }
    RsaPublicKey pub;
    const off_t size = FileSize(positional);
    bool ok;
    if (size == static_cast<off_t>(sizeof(RsaPrivateKey))) {
      ok = LoadPublic(positional, pub, error);
    } else if (size > 0 && size % static_cast<off_t>(kelvane::kKeyFileRecordSize) == 0) {
      ok = kt::ReadKeyFileRecord(positional, id1, id2, pub, error);
    } else {
      ok = LoadPublic(positional, pub, error);
    }
    if (!ok) return Fail(error);
    std::string pem;
    if (!kt::PublicToPem(pub, pem, error)) return Fail(error);
    if (!kt::WriteTextFile(*out, pem, error)) return Fail(error);
    std::printf("public key written to %s\n", out->c_str());
    return 0;
  }

  Usage();
  return 2;
}
