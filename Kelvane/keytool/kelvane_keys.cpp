// kelvane-keys: makes and converts Kelvane's key material. Prints paths and reasons, never keys.
//   generate --private FILE --key-file FILE
//   import PEM --private FILE
//   add-public PRIVATE-OR-PEM --key-file FILE [--ids 2,2]
//   export-public FILE --pem OUT [--ids 2,2]
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "KeyTool.h"
#include "keys/Keys.h"
#include "sigengine/bytes.h"

namespace kt = kelvane::keytool;

namespace {

void Usage() {
  std::fputs(
      "usage:\n"
      "  kelvane-keys generate --private FILE --key-file FILE\n"
      "  kelvane-keys import PEM --private FILE\n"
      "  kelvane-keys add-public PRIVATE-OR-PEM --key-file FILE [--ids 2,2]\n"
      "  kelvane-keys export-public FILE --pem OUT [--ids 2,2]\n",
      stderr);
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "kelvane-keys: %s\n", message.c_str());
  return 1;
}

bool ParseIds(const std::string& text, int& id1, int& id2) {
  char extra = 0;
  return std::sscanf(text.c_str(), "%d,%d%c", &id1, &id2, &extra) == 2;
}

bool ReadText(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

bool IsPem(const std::string& text) {
  return text.find("-----BEGIN ") != std::string::npos;
}

off_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The public half of a private record or of any PEM RSA key.
bool LoadPublic(const std::string& path, RsaPublicKey& pub, std::string& error) {
  std::string text;
  if (!ReadText(path, text)) {
    error = "cannot open " + path;
    return false;
  }
  if (IsPem(text)) {
    const bool ok = kt::PublicFromPem(text, pub, error);
    sigengine::Wipe(text.data(), text.size());
    return ok;
  }
  sigengine::Wipe(text.data(), text.size());
  RsaPrivateKey key;
  if (!kt::ReadPrivateRecord(path, key, error)) return false;
  pub = RsaPublicKeyOf(key);
  sigengine::Wipe(&key, sizeof key);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage();
    return 2;
  }
  const std::string command = argv[1];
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
    return Fail("--ids takes two numbers, as in 2,2");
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
    if (!ReadText(positional, pem)) return Fail("cannot open " + positional);
    RsaPrivateKey key;
    const bool parsed = kt::PrivateFromPem(pem, key, error);
    sigengine::Wipe(pem.data(), pem.size());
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
