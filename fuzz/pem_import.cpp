// The PEM import of kelvane-keys. Input: PEM text. A private key is taken only as a record whose
// values make one RSA key, checked here with OpenSSL's arithmetic, with p above q, and whose
// public half is what the public import of the same text gives.
#include <openssl/bn.h>

#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "KeyTool.h"

namespace {

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn Num(const std::uint8_t* bytes, int size) {
  return Bn(BN_bin2bn(bytes, size, nullptr));
}

void CheckRecord(const RsaPrivateKey& key) {
  std::unique_ptr<BN_CTX, void (*)(BN_CTX*)> ctx(BN_CTX_new(), BN_CTX_free);
  Bn n = Num(key.modulus, 128), e = Num(key.publicExponent, 128), d = Num(key.privateExponent, 128),
     p = Num(key.prime1, 64), q = Num(key.prime2, 64), dp = Num(key.exponent1, 64),
     dq = Num(key.exponent2, 64), qinv = Num(key.coefficient, 64);
  Bn t(BN_new()), p1(BN_new()), q1(BN_new());
  FUZZ_CHECK(ctx && n && e && d && p && q && dp && dq && qinv && t && p1 && q1);
  FUZZ_CHECK(key.bits == MaxModulusBits && BN_num_bits(n.get()) == 1024);
  FUZZ_CHECK(BN_cmp(p.get(), q.get()) > 0);
  FUZZ_CHECK(BN_mul(t.get(), p.get(), q.get(), ctx.get()) == 1 && BN_cmp(t.get(), n.get()) == 0);
  FUZZ_CHECK(BN_sub(p1.get(), p.get(), BN_value_one()) == 1);
  FUZZ_CHECK(BN_sub(q1.get(), q.get(), BN_value_one()) == 1);
  FUZZ_CHECK(BN_nnmod(t.get(), d.get(), p1.get(), ctx.get()) == 1 &&
             BN_cmp(t.get(), dp.get()) == 0);
  FUZZ_CHECK(BN_nnmod(t.get(), d.get(), q1.get(), ctx.get()) == 1 &&
             BN_cmp(t.get(), dq.get()) == 0);
  FUZZ_CHECK(BN_mod_mul(t.get(), qinv.get(), q.get(), p.get(), ctx.get()) == 1 &&
             BN_is_one(t.get()));
  FUZZ_CHECK(BN_mod_mul(t.get(), e.get(), d.get(), p1.get(), ctx.get()) == 1 && BN_is_one(t.get()));
  FUZZ_CHECK(BN_mod_mul(t.get(), e.get(), d.get(), q1.get(), ctx.get()) == 1 && BN_is_one(t.get()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string pem(reinterpret_cast<const char*>(data), size);
  RsaPrivateKey key;
  std::string error;
  if (kelvane::keytool::PrivateFromPem(pem, key, error)) {
    CheckRecord(key);
    RsaPublicKey pub;
    FUZZ_CHECK(kelvane::keytool::PublicFromPem(pem, pub, error));
    const RsaPublicKey half = RsaPublicKeyOf(key);
    FUZZ_CHECK(std::memcmp(&pub, &half, sizeof pub) == 0);
  } else {
    FUZZ_CHECK(!error.empty());
    RsaPublicKey pub;
    error.clear();
    if (!kelvane::keytool::PublicFromPem(pem, pub, error)) FUZZ_CHECK(!error.empty());
  }
  return 0;
}
