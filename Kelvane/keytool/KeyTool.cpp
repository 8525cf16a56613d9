#include "KeyTool.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "device/WriteOpen.h"
#include "keys/Keys.h"
#include "sigengine/bytes.h"

namespace kelvane::keytool {

using sigengine::LoadLe16;
using sigengine::LoadLe32;
using sigengine::StoreLe16;
using sigengine::Wipe;

namespace {

struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

std::string OpensslError(const char* what) {
  const unsigned long code = ERR_get_error();
  std::string message = what;
  if (code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    message += ": ";
    message += text;
  }
  ERR_clear_error();
  return message;
}

Bn GetBn(const EVP_PKEY* pkey, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, name, &bn) != 1) return nullptr;
  return Bn(bn);
}

bool PutBn(const BIGNUM* bn, std::uint8_t* out, int size) {
  return bn != nullptr && BN_num_bytes(bn) <= size && BN_bn2binpad(bn, out, size) == size;
}

Bn BnFrom(const std::uint8_t* bytes, int size) {
  return Bn(BN_bin2bn(bytes, size, nullptr));
}

// --- strict PEM -------------------------------------------------------------------------------

// One DER value at the start of `p`: definite, minimal lengths, minimal INTEGERs, constructed
// forms only where DER has them; a nested key inside an OCTET STRING or BIT STRING (PKCS #8,
// SubjectPublicKeyInfo) is checked the same way. `used` is its length. Null when it is DER,
// else why not.
const char* DerValue(const std::uint8_t* p, std::size_t size, std::size_t& used, int depth);

// Exactly one DER value filling `size` bytes.
const char* DerWhole(const std::uint8_t* p, std::size_t size, int depth) {
  std::size_t used = 0;
  if (const char* why = DerValue(p, size, used, depth)) return why;
  return used == size ? nullptr : "data after the key's DER";
}

const char* DerValue(const std::uint8_t* p, std::size_t size, std::size_t& used, int depth) {
  if (depth > 8) return "DER nested too deep";
  if (size < 2) return "DER cut short";
  const std::uint8_t tag = p[0];
  if ((tag & 0x1F) == 0x1F) return "a DER tag no key uses";
  std::size_t at = 2;
  std::size_t length = p[1];
  if (length == 0x80) return "an indefinite length (BER, not DER)";
  if (length > 0x80) {
    const std::size_t count = length & 0x7F;
    if (count > 3 || at + count > size) return "DER length out of range";
    if (p[2] == 0) return "a length with leading zeros (BER, not DER)";
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = length << 8 | p[at + i];
    at += count;
    if (length < 0x80) return "a long form for a short length (BER, not DER)";
  }
  if (length > size - at) return "DER cut short";
  const std::uint8_t* content = p + at;
  used = at + length;
  const bool constructed = (tag & 0x20) != 0;
  if (constructed) {
    // SEQUENCE, SET and context-specific wrappers; constructed strings are BER only.
    if (tag != 0x30 && tag != 0x31 && (tag & 0xC0) != 0x80) {
      return "a constructed string (BER, not DER)";
    }
    std::size_t done = 0;
    while (done < length) {
      std::size_t child = 0;
      if (const char* why = DerValue(content + done, length - done, child, depth + 1)) return why;
      done += child;
    }
    return nullptr;
  }
  switch (tag) {
    case 0x02:  // INTEGER
      if (length == 0) return "an empty INTEGER";
      if (length > 1 && ((content[0] == 0x00 && (content[1] & 0x80) == 0) ||
                         (content[0] == 0xFF && (content[1] & 0x80) != 0))) {
        return "an INTEGER with a redundant leading byte (BER, not DER)";
      }
      return nullptr;
    case 0x05:  // NULL
      return length == 0 ? nullptr : "a NULL with content";
    case 0x01:  // BOOLEAN
      return length == 1 && (content[0] == 0 || content[0] == 0xFF) ? nullptr
                                                                    : "a BOOLEAN that is not DER";
    case 0x03:  // BIT STRING: a key inside when it starts as a SEQUENCE
      if (length == 0 || content[0] > 7) return "a malformed BIT STRING";
      if (length > 1 && content[1] == 0x30) return DerWhole(content + 1, length - 1, depth + 1);
      return nullptr;
    case 0x04:  // OCTET STRING: a key inside when it starts as a SEQUENCE
      if (length > 0 && content[0] == 0x30) return DerWhole(content, length, depth + 1);
      return nullptr;
    default:
      return nullptr;
  }
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

const char* StrictPem(const std::string& text, std::string& label, std::vector<std::uint8_t>& der) {
  static constexpr std::string_view kBegin = "-----BEGIN ";
  static constexpr std::string_view kDashes = "-----";
  der.clear();
  std::size_t at = 0;
  while (at < text.size() && IsSpace(text[at])) ++at;
  if (text.compare(at, kBegin.size(), kBegin) != 0) {
    return text.find(kBegin) == std::string::npos ? "no PEM key in it" : "text before the key";
  }
  at += kBegin.size();
  const std::size_t labelEnd = text.find(kDashes, at);
  const std::size_t lineEnd = text.find('\n', at);
  if (labelEnd == std::string::npos || (lineEnd != std::string::npos && labelEnd > lineEnd)) {
    return "a malformed BEGIN line";
  }
  label = text.substr(at, labelEnd - at);
  if (label != "RSA PRIVATE KEY" && label != "PRIVATE KEY" && label != "PUBLIC KEY") {
    return "not an unencrypted RSA PRIVATE KEY, PRIVATE KEY or PUBLIC KEY";
  }
  at = labelEnd + kDashes.size();
  const std::string end = "-----END " + label + "-----";
  const std::size_t endAt = text.find(end, at);
  if (endAt == std::string::npos) return "no END line for the key";
  // The body: base64 and line breaks only (headers would mean an encrypted key).
  std::uint32_t bits = 0;
  int bitCount = 0;
  bool padded = false;
  for (std::size_t i = at; i < endAt; ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      padded = true;
      continue;
    }
    const int v = Base64Value(c);
    if (v < 0) return c == ':' ? "PEM headers (an encrypted key?)" : "not base64 inside the key";
    if (padded) return "base64 after its padding";
    bits = bits << 6 | static_cast<std::uint32_t>(v);
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      der.push_back(static_cast<std::uint8_t>(bits >> bitCount));
    }
  }
  std::size_t after = endAt + end.size();
  while (after < text.size() && IsSpace(text[after])) ++after;
  if (after != text.size()) {
    return text.find(kBegin, after) != std::string::npos ? "a second key after the first"
                                                         : "text after the key";
  }
  if (der.empty()) return "an empty key";
  return DerWhole(der.data(), der.size(), 0);
}

namespace {

// A no-prompt pass phrase callback: encrypted keys are refused, never asked for.
int NoPassphrase(char*, int, int, void*) {
  return -1;
}

// The engine's records hold 1024-bit RSA keys only.
bool IsRsa1024(const EVP_PKEY* pkey, std::string& error) {
  if (EVP_PKEY_is_a(pkey, "RSA") != 1) {
    error = "not an RSA key";
    return false;
  }
  if (EVP_PKEY_get_bits(pkey) != static_cast<int>(MaxModulusBits)) {
    error = "not a 1024-bit key";
    return false;
  }
  return true;
}

// Why the private values do not make one RSA key (the checks of `openssl rsa -check`), or null
// when they do: p and q differ, n = p q, e d = 1 modulo p - 1 and q - 1, dP = d mod (p - 1),
// dQ = d mod (q - 1), qInv q = 1 mod p, p and q prime (the primality tests, the costly part,
// last).
const char* CrtInconsistency(const BIGNUM* n, const BIGNUM* e, const BIGNUM* d, const BIGNUM* p,
                             const BIGNUM* q, const BIGNUM* dp, const BIGNUM* dq,
                             const BIGNUM* qinv, BN_CTX* ctx) {
  Bn t(BN_new()), p1(BN_new()), q1(BN_new());
  if (!t || !p1 || !q1) return "out of memory";
  if (BN_cmp(p, q) == 0) return "p equals q";
  if (BN_mul(t.get(), p, q, ctx) != 1 || BN_cmp(t.get(), n) != 0) return "n is not p times q";
  if (BN_sub(p1.get(), p, BN_value_one()) != 1 || BN_sub(q1.get(), q, BN_value_one()) != 1) {
    return "out of memory";
  }
  if (BN_mod_mul(t.get(), e, d, p1.get(), ctx) != 1 || !BN_is_one(t.get()) ||
      BN_mod_mul(t.get(), e, d, q1.get(), ctx) != 1 || !BN_is_one(t.get())) {
    return "d is not the inverse of e";
  }
  if (BN_nnmod(t.get(), d, p1.get(), ctx) != 1 || BN_cmp(t.get(), dp) != 0) {
    return "exponent1 is not d mod (p - 1)";
  }
  if (BN_nnmod(t.get(), d, q1.get(), ctx) != 1 || BN_cmp(t.get(), dq) != 0) {
    return "exponent2 is not d mod (q - 1)";
  }
  if (BN_cmp(qinv, p) >= 0 || BN_mod_mul(t.get(), qinv, q, p, ctx) != 1 || !BN_is_one(t.get())) {
    return "coefficient is not the inverse of q mod p";
  }
  // The costly tests last, once the cheap relations hold.
  if (BN_check_prime(p, ctx, nullptr) != 1) return "p is not prime";
  if (BN_check_prime(q, ctx, nullptr) != 1) return "q is not prime";
  return nullptr;
}

// Why the public exponent makes no RSA key, or null.
const char* ExponentProblem(const BIGNUM* e) {
  if (BN_is_negative(e) || BN_cmp(e, BN_value_one()) <= 0)
    return "its public exponent is 1 or less";
  if (!BN_is_odd(e)) return "its public exponent is even";
  return nullptr;
}

bool ToPrivateRecord(const EVP_PKEY* pkey, RsaPrivateKey& key, std::string& error) {
  if (!IsRsa1024(pkey, error)) return false;
  Bn n = GetBn(pkey, OSSL_PKEY_PARAM_RSA_N), e = GetBn(pkey, OSSL_PKEY_PARAM_RSA_E),
     d = GetBn(pkey, OSSL_PKEY_PARAM_RSA_D), p = GetBn(pkey, OSSL_PKEY_PARAM_RSA_FACTOR1),
     q = GetBn(pkey, OSSL_PKEY_PARAM_RSA_FACTOR2), dp = GetBn(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1),
     dq = GetBn(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2),
     qinv = GetBn(pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
  if (!n || !e || !d || !p || !q || !dp || !dq || !qinv) {
    error = "the key lacks private values";
    return false;
  }
  std::unique_ptr<BN_CTX, void (*)(BN_CTX*)> ctx(BN_CTX_new(), BN_CTX_free);
  if (!ctx) {
    error = OpensslError("out of memory");
    return false;
  }
  if (const char* why = ExponentProblem(e.get())) {
    error = std::string("refused RSA key: ") + why;
    return false;
  }
  if (const char* why = CrtInconsistency(n.get(), e.get(), d.get(), p.get(), q.get(), dp.get(),
                                         dq.get(), qinv.get(), ctx.get())) {
    error = std::string("inconsistent RSA key: ") + why;
    return false;
  }
  // The engine wants p > q and q^-1 mod p.
  if (BN_cmp(p.get(), q.get()) < 0) {
    std::swap(p, q);
    std::swap(dp, dq);
    qinv.reset(BN_mod_inverse(nullptr, q.get(), p.get(), ctx.get()));
    if (!qinv) {
      error = OpensslError("cannot recompute the coefficient");
      return false;
    }
  }
  std::memset(&key, 0, sizeof key);
  key.bits = static_cast<std::uint16_t>(MaxModulusBits);
  if (!PutBn(n.get(), key.modulus, 128) || !PutBn(e.get(), key.publicExponent, 128) ||
      !PutBn(d.get(), key.privateExponent, 128) || !PutBn(p.get(), key.prime1, 64) ||
      !PutBn(q.get(), key.prime2, 64) || !PutBn(dp.get(), key.exponent1, 64) ||
      !PutBn(dq.get(), key.exponent2, 64) || !PutBn(qinv.get(), key.coefficient, 64)) {
    Wipe(&key, sizeof key);
    error = "the key's values do not fit the record";
    return false;
  }
  if (const char* why = PublicKeyProblem(RsaPublicKeyOf(key))) {
    Wipe(&key, sizeof key);
    error = std::string("refused RSA key: ") + why;
    return false;
  }
  return true;
}

bool ToPublicRecord(const EVP_PKEY* pkey, RsaPublicKey& key, std::string& error) {
  if (!IsRsa1024(pkey, error)) return false;
  Bn n = GetBn(pkey, OSSL_PKEY_PARAM_RSA_N), e = GetBn(pkey, OSSL_PKEY_PARAM_RSA_E);
  std::memset(&key, 0, sizeof key);
  key.bits = static_cast<std::uint16_t>(MaxModulusBits);
  if (!PutBn(n.get(), key.modulus, 128) || !PutBn(e.get(), key.publicExponent, 128)) {
    error = "the key's values do not fit the record";
    return false;
  }
  if (const char* why = PublicKeyProblem(key)) {
    error = std::string("refused RSA key: ") + why;
    return false;
  }
  return true;
}

Pkey FromRecord(const RsaPublicKey& pub, const RsaPrivateKey* priv, std::string& error) {
  std::unique_ptr<OSSL_PARAM_BLD, void (*)(OSSL_PARAM_BLD*)> bld(OSSL_PARAM_BLD_new(),
                                                                 OSSL_PARAM_BLD_free);
  Bn n = BnFrom(pub.modulus, 128), e = BnFrom(pub.publicExponent, 128);
  Bn d, p, q, dp, dq, qinv;
  bool ok = bld && n && e && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) &&
            OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get());
  if (ok && priv != nullptr) {
    d = BnFrom(priv->privateExponent, 128);
    p = BnFrom(priv->prime1, 64);
    q = BnFrom(priv->prime2, 64);
    dp = BnFrom(priv->exponent1, 64);
    dq = BnFrom(priv->exponent2, 64);
    qinv = BnFrom(priv->coefficient, 64);
    ok = d && p && q && dp && dq && qinv &&
         OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) &&
         OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()) &&
         OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) &&
         OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()) &&
         OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()) &&
         OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get());
  }
  OSSL_PARAM* params = ok ? OSSL_PARAM_BLD_to_param(bld.get()) : nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* pkey = nullptr;
  if (params == nullptr || ctx == nullptr || EVP_PKEY_fromdata_init(ctx) != 1 ||
      EVP_PKEY_fromdata(ctx, &pkey, priv != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                        params) != 1) {
    error = OpensslError("cannot build the key");
    pkey = nullptr;
  }
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  return Pkey(pkey);
}

// One key from PEM text in memory: a public key, or a private one. The text has passed
// StrictPem.
Pkey ReadPem(const std::string& pem, bool publicKey) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  return Pkey(publicKey ? PEM_read_bio_PUBKEY(bio.get(), nullptr, NoPassphrase, nullptr)
                        : PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr));
}

// The key as PEM text: its private form, or its public one.
bool WritePem(const EVP_PKEY* pkey, bool privateKey, std::string& pem, std::string& error) {
  Bio bio(BIO_new(BIO_s_mem()));
  const bool written = bio && (privateKey ? PEM_write_bio_PrivateKey(bio.get(), pkey, nullptr,
                                                                     nullptr, 0, nullptr, nullptr)
                                          : PEM_write_bio_PUBKEY(bio.get(), pkey)) == 1;
  if (!written) {
    error = OpensslError("cannot write the PEM");
    return false;
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  pem.assign(data, static_cast<std::size_t>(size));
  return true;
}

bool ReadWhole(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  std::string text;
  if (!ReadInputFile(path, text, error)) return false;
  bytes.assign(text.begin(), text.end());
  if (!text.empty()) Wipe(text.data(), text.size());
  return true;
}

bool WriteFd(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool GenerateKey(RsaPrivateKey& key, std::string& error) {
  Pkey pkey(EVP_RSA_gen(MaxModulusBits));
  if (!pkey) {
    error = OpensslError("key generation failed");
    return false;
  }
  return ToPrivateRecord(pkey.get(), key, error);
}

bool ReadInputFile(const std::string& path, std::string& text, std::string& error) {
  text.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = "cannot open " + path;
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) {
    error = path + " is not a regular file";
  } else if (st.st_size > static_cast<off_t>(kMaxInputBytes)) {
    ok = false;
    error = path + " is " + std::to_string(st.st_size) + " bytes; no key file is over " +
            std::to_string(kMaxInputBytes);
  } else {
    // One byte more than the size: a file that grew meanwhile is refused, not read on.
    text.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ok = got == static_cast<std::size_t>(st.st_size);
    text.resize(std::min(got, static_cast<std::size_t>(st.st_size)));
    if (!ok) error = "cannot read " + path + " whole";
  }
  close(fd);
  return ok;
}

bool PrivateFromPem(const std::string& pem, RsaPrivateKey& key, std::string& error) {
  std::string label;
  std::vector<std::uint8_t> der;
  if (const char* why = StrictPem(pem, label, der)) {
    error = std::string("not a strict PEM key: ") + why;
    return false;
  }
  const bool isPrivate = label != "PUBLIC KEY";
  Wipe(der.data(), der.size());
  if (!isPrivate) {
    error = "a public key, not a private one";
    return false;
  }
  Pkey pkey = ReadPem(pem, false);
  if (!pkey) {
    error = OpensslError("not a PEM private key (PKCS #1 or PKCS #8, unencrypted)");
    return false;
  }
  return ToPrivateRecord(pkey.get(), key, error);
}

bool PublicFromPem(const std::string& pem, RsaPublicKey& key, std::string& error) {
  std::string label;
  std::vector<std::uint8_t> der;
  if (const char* why = StrictPem(pem, label, der)) {
    error = std::string("not a strict PEM key: ") + why;
    return false;
  }
  Wipe(der.data(), der.size());
  if (label != "PUBLIC KEY") {
    // A private key is checked whole, as import checks it, before its public half is taken.
    RsaPrivateKey priv;
    if (!PrivateFromPem(pem, priv, error)) return false;
    key = RsaPublicKeyOf(priv);
    Wipe(&priv, sizeof priv);
    return true;
  }
  Pkey pkey = ReadPem(pem, true);
  if (!pkey) {
    error = OpensslError("not a PEM RSA key");
    return false;
  }
  return ToPublicRecord(pkey.get(), key, error);
}

bool CheckPrivateRecord(const RsaPrivateKey& record, RsaPublicKey& pub, std::string& error) {
  Pkey pkey = FromRecord(RsaPublicKeyOf(record), &record, error);
  if (!pkey) return false;
  RsaPrivateKey checked;
  if (!ToPrivateRecord(pkey.get(), checked, error)) return false;
  pub = RsaPublicKeyOf(checked);
  Wipe(&checked, sizeof checked);
  return true;
}

bool PublicToPem(const RsaPublicKey& key, std::string& pem, std::string& error) {
  Pkey pkey = FromRecord(key, nullptr, error);
  return pkey && WritePem(pkey.get(), false, pem, error);
}

bool PrivateToPem(const RsaPrivateKey& key, std::string& pem, std::string& error) {
  Pkey pkey = FromRecord(RsaPublicKeyOf(key), &key, error);
  return pkey && WritePem(pkey.get(), true, pem, error);
}

bool WritePrivateRecord(const std::string& path, const RsaPrivateKey& key, std::string& error) {
  // What is at the path now: a link, a file with other hard links or a non-file is refused.
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    const int refusal = S_ISLNK(st.st_mode)    ? ELOOP
                        : !S_ISREG(st.st_mode) ? EINVAL
                        : st.st_nlink > 1      ? EMLINK
                                               : 0;
    if (refusal != 0) {
      error = "cannot write " + path + ": " + DescribeWriteRefusal(refusal);
      return false;
    }
  } else if (errno != ENOENT) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  // A new file of mode 0600 from the start, renamed over the old one: a reader that opened the
  // old file never sees the new key, and the key is never readable to others on the way.
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = path + ".new-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  std::uint8_t bytes[sizeof(RsaPrivateKey)];
  std::memcpy(bytes, &key, sizeof bytes);
  StoreLe16(bytes, key.bits);
  bool ok = fchmod(fd, 0600) == 0 && WriteFd(fd, bytes, sizeof bytes) && fsync(fd) == 0;
  Wipe(bytes, sizeof bytes);
  if (close(fd) != 0) ok = false;
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    unlink(temporary.c_str());
    error = "cannot write " + path;
    return false;
  }
  return true;
}

bool ReadPrivateRecord(const std::string& path, RsaPrivateKey& key, std::string& error) {
  std::vector<std::uint8_t> bytes;
  if (!ReadWhole(path, bytes, error)) return false;
  const bool ok = bytes.size() == sizeof(RsaPrivateKey);
  if (ok) {
    std::memcpy(&key, bytes.data(), sizeof key);
    key.bits = LoadLe16(bytes.data());
  } else {
    error = path + " is not a private key record of 706 bytes";
  }
  if (!bytes.empty()) Wipe(bytes.data(), bytes.size());
  return ok;
}

bool WriteKeyFileRecord(const std::string& path, int keyId1, int keyId2, const RsaPublicKey& key,
                        bool truncate, std::string& error) {
  const int fd = OpenForWriting(AT_FDCWD, path.c_str(),
                                truncate ? WriteOpen::kTruncate : WriteOpen::kAppend, 0644);
  if (fd < 0) {
    error = "cannot write " + path + ": " + DescribeWriteRefusal(errno);
    return false;
  }
  KeyFileRecord record{keyId1, keyId2, key};
  std::uint8_t bytes[kKeyFileRecordSize];
  StoreKeyFileRecord(record, bytes);
  const bool ok = WriteFd(fd, bytes, sizeof bytes);
  if (close(fd) != 0 || !ok) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

bool WriteTextFile(const std::string& path, const std::string& text, std::string& error) {
  const int fd = OpenForWriting(AT_FDCWD, path.c_str(), WriteOpen::kTruncate, 0644);
  if (fd < 0) {
    error = "cannot write " + path + ": " + DescribeWriteRefusal(errno);
    return false;
  }
  const bool ok = WriteFd(fd, text.data(), text.size());
  if (close(fd) != 0 || !ok) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

bool ReadKeyFileRecord(const std::string& path, int keyId1, int keyId2, RsaPublicKey& key,
                       std::string& error) {
  std::vector<std::uint8_t> bytes;
  if (!ReadWhole(path, bytes, error)) return false;
  for (std::size_t at = 0; at + kKeyFileRecordSize <= bytes.size(); at += kKeyFileRecordSize) {
    const std::uint8_t* r = bytes.data() + at;
    const auto id1 = static_cast<std::int32_t>(LoadLe32(r));
    const auto id2 = static_cast<std::int32_t>(LoadLe32(r + 4));
    if (id1 == keyId1 && id2 == keyId2) {
      key.bits = LoadLe16(r + 8);
      std::memcpy(key.modulus, r + 10, 128);
      std::memcpy(key.publicExponent, r + 138, 128);
      return true;
    }
  }
  error = "no key with those ids in " + path;
  return false;
}

}  // namespace kelvane::keytool
