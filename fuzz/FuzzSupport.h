// Shared pieces of the fuzz targets: a checked assertion that stops the run, a scratch folder per
// process, and the throwaway key pair of the fuzz data folder.
#pragma once

#include <sigengine/sigengine.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// A fuzz target's own consistency check: a failure is a finding, reported like a crash.
#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (false)

namespace fuzz {

// A private folder for this process, removed when it exits.
const std::string& ScratchDir();

// Writes a host file whole, replacing it, with the given mode.
void WriteHostFile(const std::string& path, const std::uint8_t* data, std::size_t size,
                   unsigned mode = 0644);

// The fuzz targets' key pair (data/fuzz-signing.key): a key for these programs only, never
// provisioned anywhere.
const RsaPrivateKey& FuzzKey();

// OpenSSL's verdict on an MD5 PKCS #1 v1.5 signature over `data` under a public key, as the
// independent check of whatever the engine accepts. A signature shorter than the modulus is
// taken with its leading zero bytes put back.
bool OpenSslAcceptsMd5(const RsaPublicKey& key, const std::uint8_t* signature, std::uint32_t length,
                       const std::uint8_t* data, std::size_t size);

// The content of the signed file that the signature-file target verifies against; the seed
// generator (make_seeds.py) builds the same bytes.
std::vector<std::uint8_t> SignedFileContent();

// Reads input bytes in order; past the end every read gives zeros.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint32_t U32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    return v;
  }
  // Up to `n` bytes (fewer at the end of the input).
  std::vector<std::uint8_t> Bytes(std::size_t n) {
    const std::size_t take = n < size_ - pos_ ? n : size_ - pos_;
    std::vector<std::uint8_t> out(data_ + pos_, data_ + pos_ + take);
    pos_ += take;
    return out;
  }
  std::vector<std::uint8_t> Rest() { return Bytes(size_ - pos_); }
  std::size_t left() const { return size_ - pos_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace fuzz
