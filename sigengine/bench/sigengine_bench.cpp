// Engine rates next to OpenSSL's for the same work: MD5 over 8 KB buffers, and signing and
// verifying a DigestInfo with one 1024-bit key (PKCS #1 v1.5 type 1 block, the RSA operation and
// its encoding). The key is a PEM file named by SIGENGINE_BENCH_PEM for OpenSSL and the same key
// as a 706-byte private key record named by SIGENGINE_BENCH_KEY for the engine (run.py makes both
// and runs the two sides interleaved on one core).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sigengine/sigengine.h"

namespace {

bool LoadKey(RsaPrivateKey* key) {
  const char* path = std::getenv("SIGENGINE_BENCH_KEY");
  if (path == nullptr) return false;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  const bool ok = std::fread(key, 1, sizeof *key, f) == sizeof *key;
  std::fclose(f);
  return ok;
}

EVP_PKEY* LoadPem() {
  const char* path = std::getenv("SIGENGINE_BENCH_PEM");
  if (path == nullptr) return nullptr;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return nullptr;
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return key;
}

const std::uint8_t* Md5Buffer() {
  static std::uint8_t buffer[8192];
  for (std::size_t i = 0; i < sizeof buffer; ++i) buffer[i] = static_cast<std::uint8_t>(i * 31);
  return buffer;
}

// An MD5 DigestInfo (the digest bytes vary per signature).
struct Info {
  std::uint8_t bytes[DigestInfoLength] = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                          0x86, 0xF7, 0x0D, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
};

void BM_Md5_8K(benchmark::State& state) {
  const std::uint8_t* buffer = Md5Buffer();
  DigestContext context;
  std::uint8_t digest[16];
  std::int32_t length = 0;
  for (auto _ : state) {
    DigestBegin(&context, DigestMd5);
    DigestAdd(&context, buffer, 8192);
    DigestFinish(&context, digest, &length);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 8192);
}
BENCHMARK(BM_Md5_8K);

void BM_OpenSsl_Md5_8K(benchmark::State& state) {
  const std::uint8_t* buffer = Md5Buffer();
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const EVP_MD* md5 = EVP_md5();
  std::uint8_t digest[16];
  unsigned int length = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex(context, md5, nullptr);
    EVP_DigestUpdate(context, buffer, 8192);
    EVP_DigestFinal_ex(context, digest, &length);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(context);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 8192);
}
BENCHMARK(BM_OpenSsl_Md5_8K);

// The RSA part of a signature: DigestInfo in, 128-byte signature out (what `openssl speed` times).
void BM_Rsa1024_Sign(benchmark::State& state) {
  RsaPrivateKey key;
  if (!LoadKey(&key)) {
    state.SkipWithError("SIGENGINE_BENCH_KEY names no key record");
    return;
  }
  Info info;
  std::uint8_t signature[MaxSignatureLength];
  std::uint32_t length = 0;
  for (auto _ : state) {
    if (RsaBlockSign(signature, &length, info.bytes, sizeof info.bytes, &key) != StatusOk) {
      state.SkipWithError("signing failed");
      break;
    }
    benchmark::DoNotOptimize(signature);
    info.bytes[20]++;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_Rsa1024_Sign)->Unit(benchmark::kMicrosecond);

void BM_OpenSsl_Rsa1024_Sign(benchmark::State& state) {
  EVP_PKEY* key = LoadPem();
  EVP_PKEY_CTX* context = key == nullptr ? nullptr : EVP_PKEY_CTX_new(key, nullptr);
  if (context == nullptr || EVP_PKEY_sign_init(context) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) <= 0) {
    state.SkipWithError("SIGENGINE_BENCH_PEM names no usable key");
  } else {
    Info info;
    std::uint8_t signature[MaxSignatureLength];
    for (auto _ : state) {
      std::size_t length = sizeof signature;
      if (EVP_PKEY_sign(context, signature, &length, info.bytes, sizeof info.bytes) <= 0) {
        state.SkipWithError("signing failed");
        break;
      }
      benchmark::DoNotOptimize(signature);
      info.bytes[20]++;
    }
  }
  EVP_PKEY_CTX_free(context);
  EVP_PKEY_free(key);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_OpenSsl_Rsa1024_Sign)->Unit(benchmark::kMicrosecond);

void BM_Rsa1024_Verify(benchmark::State& state) {
  RsaPrivateKey key;
  if (!LoadKey(&key)) {
    state.SkipWithError("SIGENGINE_BENCH_KEY names no key record");
    return;
  }
  const RsaPublicKey pub = RsaPublicKeyOf(key);
  const Info info;
  std::uint8_t signature[MaxSignatureLength];
  std::uint8_t recovered[MaxSignatureLength];
  std::uint32_t length = 0;
  RsaBlockSign(signature, &length, info.bytes, sizeof info.bytes, &key);
  for (auto _ : state) {
    std::uint32_t found = 0;
    if (RsaBlockRecover(recovered, &found, signature, length, &pub) != StatusOk ||
        found != DigestInfoLength) {
      state.SkipWithError("verifying failed");
      break;
    }
    benchmark::DoNotOptimize(recovered);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_Rsa1024_Verify)->Unit(benchmark::kMicrosecond);

void BM_OpenSsl_Rsa1024_Verify(benchmark::State& state) {
  EVP_PKEY* key = LoadPem();
  EVP_PKEY_CTX* context = key == nullptr ? nullptr : EVP_PKEY_CTX_new(key, nullptr);
  const Info info;
  std::uint8_t signature[MaxSignatureLength];
  std::size_t length = sizeof signature;
  if (context == nullptr || EVP_PKEY_sign_init(context) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) <= 0 ||
      EVP_PKEY_sign(context, signature, &length, info.bytes, sizeof info.bytes) <= 0 ||
      EVP_PKEY_verify_recover_init(context) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) <= 0) {
    state.SkipWithError("SIGENGINE_BENCH_PEM names no usable key");
  } else {
    std::uint8_t recovered[MaxSignatureLength];
    for (auto _ : state) {
      std::size_t found = sizeof recovered;
      if (EVP_PKEY_verify_recover(context, recovered, &found, signature, length) <= 0 ||
          found != DigestInfoLength) {
        state.SkipWithError("verifying failed");
        break;
      }
      benchmark::DoNotOptimize(recovered);
    }
  }
  EVP_PKEY_CTX_free(context);
  EVP_PKEY_free(key);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_OpenSsl_Rsa1024_Verify)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
