#include "FuzzSupport.h"

#include "KeyTool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "sigengine/bytes.h"

namespace fuzz {

namespace {

std::string MakeScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  return pattern;
}

void RemoveScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(ScratchDir(), ignored);
}

}  // namespace

const std::string& ScratchDir() {
  static const std::string dir = [] {
    std::string d = MakeScratchDir();
    return d;
  }();
  static const bool registered = std::atexit(RemoveScratchDir) == 0;
  (void)registered;
  return dir;
}

void WriteHostFile(const std::string& path, const std::uint8_t* data, std::size_t size,
                   unsigned mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(fchmod(fd, static_cast<mode_t>(mode)) == 0);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    FUZZ_CHECK(n > 0);
    done += static_cast<std::size_t>(n);
  }
  FUZZ_CHECK(close(fd) == 0);
}

const RsaPrivateKey& FuzzKey() {
  static const RsaPrivateKey key = [] {
    std::ifstream in(FUZZ_DATA_DIR "/fuzz-signing.key", std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    FUZZ_CHECK(bytes.size() == sizeof(RsaPrivateKey));
    RsaPrivateKey k;
    std::memcpy(&k, bytes.data(), sizeof k);
    k.bits = sigengine::LoadLe16(bytes.data());
    return k;
  }();
  return key;
}

bool OpenSslAcceptsMd5(const RsaPublicKey& key, const std::uint8_t* signature, std::uint32_t length,
                       const std::uint8_t* data, std::size_t size) {
  std::string pem, error;
  FUZZ_CHECK(kelvane::keytool::PublicToPem(key, pem, error));
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* pkey = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  FUZZ_CHECK(pkey != nullptr);
  const std::size_t k = (key.bits + 7u) / 8u;
  bool ok = false;
  if (length <= k && k <= MaxSignatureLength) {
    std::uint8_t full[MaxSignatureLength] = {};
    std::memcpy(full + (k - length), signature, length);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, EVP_md5(), nullptr, pkey) == 1 &&
         EVP_DigestVerify(ctx, full, k, data, size) == 1;
    EVP_MD_CTX_free(ctx);
  }
  EVP_PKEY_free(pkey);
  return ok;
}

std::vector<std::uint8_t> SignedFileContent() {
  std::vector<std::uint8_t> content(3000);
  for (std::size_t i = 0; i < content.size(); ++i) {
    content[i] = static_cast<std::uint8_t>((i * 131 + 7) & 0xFF);
  }
  return content;
}

}  // namespace fuzz
