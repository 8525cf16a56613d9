// What the key handling refuses, wherever a key is taken: weak public exponents, keys whose values
// disagree, lenient PEM, oversized inputs, ids out of range, key files that are not whole
// records or already hold the ids, and how the private record is written.
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "KelvaneTest.h"
#include "child_program.h"
#include "sigfile/SigFile.h"
#include "testsupport/missing_tool.h"

namespace kelvane_test {
namespace {

using testsupport::ProgramRun;
using testsupport::RunShell;

const std::string kKeys = KELVANE_KEYS_BIN;
const std::string kKelvane = KELVANE_BIN;

// d, dP and dQ of 1: with e = 1 (mod p - 1 and q - 1) the CRT values stay consistent.
void UnitPrivateExponents(RsaPrivateKey& key) {
  std::memset(key.privateExponent, 0, 128);
  key.privateExponent[127] = 1;
  std::memset(key.exponent1, 0, 64);
  key.exponent1[63] = 1;
  std::memset(key.exponent2, 0, 64);
  key.exponent2[63] = 1;
}

// The test key with e = 1 + lambda(n) and d = dP = dQ = 1: consistent as RSA values go (e d = 1
// mod p - 1 and q - 1), and x^e = x mod n for every x.
RsaPrivateKey EveryXIsItsOwnSignature() {
  RsaPrivateKey key = TestKey();
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* p = BN_bin2bn(key.prime1, 64, nullptr);
  BIGNUM* q = BN_bin2bn(key.prime2, 64, nullptr);
  BIGNUM* p1 = BN_new();
  BIGNUM* q1 = BN_new();
  BIGNUM* g = BN_new();
  BIGNUM* l = BN_new();
  BN_sub(p1, p, BN_value_one());
  BN_sub(q1, q, BN_value_one());
  BN_gcd(g, p1, q1, ctx);
  BN_mul(l, p1, q1, ctx);
  BN_div(l, nullptr, l, g, ctx);  // lambda(n) = lcm(p - 1, q - 1)
  BN_add(l, l, BN_value_one());
  BN_bn2binpad(l, key.publicExponent, 128);
  UnitPrivateExponents(key);
  for (BIGNUM* b : {p, q, p1, q1, g, l}) BN_free(b);
  BN_CTX_free(ctx);
  return key;
}

RsaPrivateKey WithExponent(std::uint32_t e) {
  RsaPrivateKey key = TestKey();
  std::memset(key.publicExponent, 0, 128);
  key.publicExponent[124] = static_cast<std::uint8_t>(e >> 24);
  key.publicExponent[125] = static_cast<std::uint8_t>(e >> 16);
  key.publicExponent[126] = static_cast<std::uint8_t>(e >> 8);
  key.publicExponent[127] = static_cast<std::uint8_t>(e);
  if (e == 1) UnitPrivateExponents(key);
  return key;
}

class KeyRefusalTest : public DeviceRootTest {
 protected:
  fs::path Pem(const std::string& name, const RsaPrivateKey& key, bool publicOnly = false) {
    std::string pem, error;
    const bool ok = publicOnly ? keytool::PublicToPem(RsaPublicKeyOf(key), pem, error)
                               : keytool::PrivateToPem(key, pem, error);
    EXPECT_TRUE(ok) << error;
    const fs::path path = tmp_ / name;
    WriteFile(path, Bytes(pem.begin(), pem.end()));
    return path;
  }
  fs::path Record(const std::string& name, const RsaPrivateKey& key) {
    const fs::path path = tmp_ / name;
    std::string error;
    EXPECT_TRUE(keytool::WritePrivateRecord(path.string(), key, error)) << error;
    return path;
  }
};

struct WeakKey {
  const char* name;
  friend void PrintTo(const WeakKey& v, std::ostream* os) { *os << v.name; }
  RsaPrivateKey (*make)();
  const char* says;
};

class WeakKeys : public KeyRefusalTest, public ::testing::WithParamInterface<WeakKey> {};

TEST_P(WeakKeys, AreRefusedEverywhereAKeyIsTaken) {
  const RsaPrivateKey weak = GetParam().make();
  const std::string says = GetParam().says;
  // import (a private PEM) and add-public (private PEM, public PEM, private record).
  const fs::path privPem = Pem("weak.pem", weak), pubPem = Pem("weak.pub", weak, true);
  ProgramRun r = RunShell(kKeys + " import " + Q(privPem) + " --private " + Q(tmp_ / "out.key"));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find(says), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(tmp_ / "out.key"));
  const fs::path record = Record("weak.key", weak);
  for (const fs::path& in : {privPem, pubPem, record}) {
    r = RunShell(kKeys + " add-public " + Q(in) + " --key-file " + Q(tmp_ / "keys.e"));
    EXPECT_EQ(r.status, 1) << in << "\n" << r.output;
    EXPECT_NE(r.output.find(says), std::string::npos) << in << "\n" << r.output;
    EXPECT_FALSE(fs::exists(tmp_ / "keys.e")) << in;
  }
  // The signing key's load.
  EXPECT_EQ(LoadSigningKey(record.string()), KeyLoadResult::kBadKey);
  // The key file search: not found, and a padded block is no signature.
  std::string error;
  fs::create_directories(root_ / "VORTAN");
  ASSERT_TRUE(keytool::WriteKeyFileRecord((root_ / "VORTAN/pkeys2.e").string(), 2, 2,
                                          RsaPublicKeyOf(weak), true, error));
  const RsaPublicKey* found = nullptr;
  const char* problem = nullptr;
  EXPECT_EQ(LookUpPublicKey(1, 2, 2, found, problem), KeyLookup::kRefused);
  ASSERT_NE(problem, nullptr);
  EXPECT_NE(std::string(problem).find(says), std::string::npos) << problem;
  EXPECT_EQ(FindPublicKey(1, 2, 2, found), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, WeakKeys,
    ::testing::Values(WeakKey{"exponentOnePlusLambda", EveryXIsItsOwnSignature, "x^e = x"},
                      WeakKey{"exponentOne", [] { return WithExponent(1); }, "1 or less"},
                      WeakKey{"exponentEven", [] { return WithExponent(65536); }, "even"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(KeyRefusalTest, TheRunsWarningNamesTheRealReason) {
  // A key file whose (2,2) key is refused as weak is not a key file "without" the key.
  InstallKeys();
  std::string error;
  ASSERT_TRUE(keytool::WriteKeyFileRecord((root_ / "VORTAN/pkeys2.e").string(), 2, 2,
                                          RsaPublicKeyOf(EveryXIsItsOwnSignature()), true, error));
  const ProgramRun r =
      RunShell(kKelvane + " --headless --root " + Q(root_) + " --key " + Q(tmp_ / "signing.key"));
  EXPECT_NE(r.output.find("refused: x^e = x"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("holds no public key"), std::string::npos) << r.output;
}

TEST_F(KeyRefusalTest, IdsAreReadWithRangeChecks) {
  const fs::path priv = Record("signing.key", TestKey());
  const fs::path kf = tmp_ / "keys.e";
  for (const char* bad : {"1,99999999999", "2147483648,1", "-1,2", "2", "2,2,2", "a,b", "1,", ",1",
                          "0x2,2", " 2,2", "2,2 "}) {
    const ProgramRun r = RunShell(kKeys + " add-public " + Q(priv) + " --key-file " + Q(kf) +
                                  " --ids '" + bad + "'");
    EXPECT_EQ(r.status, 1) << bad << "\n" << r.output;
    EXPECT_NE(r.output.find("--ids takes two numbers"), std::string::npos) << bad;
    EXPECT_FALSE(fs::exists(kf)) << bad;
  }
  const ProgramRun r =
      RunShell(kKeys + " add-public " + Q(priv) + " --key-file " + Q(kf) + " --ids 2147483647,0");
  ASSERT_EQ(r.status, 0) << r.output;
  const Bytes written = ReadFile(kf);
  ASSERT_EQ(written.size(), 266u);
  EXPECT_EQ(Bytes(written.begin(), written.begin() + 8),
            (Bytes{0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}));
}

TEST_F(KeyRefusalTest, AddPublicRefusesKeyFilesItWouldSpoil) {
  const fs::path priv = Record("signing.key", TestKey());
  const fs::path kf = tmp_ / "keys.e";
  const auto add = [&](const std::string& ids) {
    return RunShell(kKeys + " add-public " + Q(priv) + " --key-file " + Q(kf) + " --ids " + ids);
  };
  ASSERT_EQ(add("2,2").status, 0);
  // Ids already there: the first record would decide, the new key would never be used.
  ProgramRun r = add("2,2");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("already holds a key with ids 2,2"), std::string::npos) << r.output;
  EXPECT_EQ(fs::file_size(kf), 266u);
  ASSERT_EQ(add("2,3").status, 0);
  // A file that is not whole records.
  Bytes cut = ReadFile(kf);
  cut.resize(400);
  WriteFile(kf, cut);
  r = add("5,5");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("not a whole number of 266-byte records"), std::string::npos);
  EXPECT_EQ(fs::file_size(kf), 400u);
  // An empty input is no key (and is read without touching a null buffer).
  WriteFile(tmp_ / "empty", {});
  r = RunShell(kKeys + " add-public " + Q(tmp_ / "empty") + " --key-file " + Q(tmp_ / "k2.e"));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("706"), std::string::npos) << r.output;
}

TEST_F(KeyRefusalTest, AddPublicChecksAPrivateKeyAsImportDoes) {
  RsaPrivateKey wrongD = TestKey();
  wrongD.privateExponent[100] ^= 0x01;
  RsaPrivateKey pEqualsQ = TestKey();
  std::memcpy(pEqualsQ.prime2, pEqualsQ.prime1, 64);
  for (const auto& [name, key, says] :
       {std::tuple{"wrongD", wrongD, "d is not"}, std::tuple{"pEqualsQ", pEqualsQ, "p equals q"}}) {
    const fs::path pem = Pem(std::string(name) + ".pem", key);
    const fs::path record = Record(std::string(name) + ".key", key);
    ProgramRun r = RunShell(kKeys + " import " + Q(pem) + " --private " + Q(tmp_ / "x.key"));
    EXPECT_EQ(r.status, 1) << name << r.output;
    for (const fs::path& in : {pem, record}) {
      r = RunShell(kKeys + " add-public " + Q(in) + " --key-file " + Q(tmp_ / "keys.e"));
      EXPECT_EQ(r.status, 1) << in << "\n" << r.output;
      EXPECT_NE(r.output.find(says), std::string::npos) << in << "\n" << r.output;
    }
  }
  EXPECT_FALSE(fs::exists(tmp_ / "keys.e"));
}

// --- strict PEM ---------------------------------------------------------------------------------

Bytes Der(std::uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  if (content.size() < 0x80) {
    out.push_back(static_cast<std::uint8_t>(content.size()));
  } else if (content.size() < 0x100) {
    out.insert(out.end(), {0x81, static_cast<std::uint8_t>(content.size())});
  } else {
    out.insert(out.end(), {0x82, static_cast<std::uint8_t>(content.size() >> 8),
                           static_cast<std::uint8_t>(content.size())});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// A DER INTEGER of unsigned big-endian bytes; `redundant` adds a leading zero byte (BER).
Bytes Int(const std::uint8_t* bytes, std::size_t size, bool redundant = false) {
  while (size > 1 && bytes[0] == 0) {
    ++bytes;
    --size;
  }
  Bytes content;
  if (redundant || (bytes[0] & 0x80) != 0) content.push_back(0);
  if (redundant && (bytes[0] & 0x80) != 0) content.push_back(0);
  content.insert(content.end(), bytes, bytes + size);
  return Der(0x02, content);
}

// PKCS #1 RSAPrivateKey of the test key; `berField` (0-8) gets a redundant leading zero.
Bytes Pkcs1(int berField = -1) {
  const RsaPrivateKey& k = TestKey();
  const std::uint8_t zero = 0;
  const std::pair<const std::uint8_t*, std::size_t> fields[] = {
      {&zero, 1},         {k.modulus, 128}, {k.publicExponent, 128}, {k.privateExponent, 128},
      {k.prime1, 64},     {k.prime2, 64},   {k.exponent1, 64},       {k.exponent2, 64},
      {k.coefficient, 64}};
  Bytes body;
  for (int i = 0; i < 9; ++i) {
    const Bytes v = Int(fields[i].first, fields[i].second, i == berField);
    body.insert(body.end(), v.begin(), v.end());
  }
  return Der(0x30, body);
}

std::string PemOf(const Bytes& der, const char* label = "RSA PRIVATE KEY") {
  std::string b64(4 * ((der.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), der.data(),
                                static_cast<int>(der.size()));
  b64.resize(static_cast<std::size_t>(n));
  std::string out = std::string("-----BEGIN ") + label + "-----\n";
  for (std::size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  return out + "-----END " + label + "-----\n";
}

TEST_F(KeyRefusalTest, OnlyStrictPemIsTaken) {
  const std::string good = PemOf(Pkcs1());
  Bytes indefinite = Pkcs1();
  indefinite[1] = 0x80;  // 30 80 ... 00 00, with the old length bytes gone
  indefinite.erase(indefinite.begin() + 2, indefinite.begin() + 4);
  indefinite.insert(indefinite.end(), {0, 0});
  Bytes trailingDer = Pkcs1();
  trailingDer.insert(trailingDer.end(), {0x05, 0x00});
  const struct {
    const char* name;
    std::string text;
    const char* says;
  } cases[] = {
      {"trailingText", good + "and a note\n", "text after the key"},
      {"secondKey", good + good, "a second key"},
      {"trailingDer", PemOf(trailingDer), "data after the key"},
      {"berVersion", PemOf(Pkcs1(0)), "BER"},
      {"berModulus", PemOf(Pkcs1(1)), "BER"},
      {"berCoefficient", PemOf(Pkcs1(8)), "BER"},
      {"indefiniteLength", PemOf(indefinite), "BER"},
      {"textBefore", "a note\n" + good, "text before the key"},
      {"otherLabel", PemOf(Pkcs1(), "CERTIFICATE"), "not an unencrypted"},
  };
  // The encoder above is right: its plain DER is taken.
  RsaPrivateKey key;
  std::string error;
  ASSERT_TRUE(keytool::PrivateFromPem(good, key, error)) << error;
  EXPECT_EQ(std::memcmp(&key, &TestKey(), sizeof key), 0);
  for (const auto& c : cases) {
    EXPECT_FALSE(keytool::PrivateFromPem(c.text, key, error)) << c.name;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
    RsaPublicKey pub;
    EXPECT_FALSE(keytool::PublicFromPem(c.text, pub, error)) << c.name;
    // And the program says so.
    WriteFile(tmp_ / "in.pem", Bytes(c.text.begin(), c.text.end()));
    const ProgramRun r =
        RunShell(kKeys + " import " + Q(tmp_ / "in.pem") + " --private " + Q(tmp_ / "o.key"));
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.output;
    EXPECT_FALSE(fs::exists(tmp_ / "o.key")) << c.name;
  }
}

TEST_F(KeyRefusalTest, InputFilesOverTheCapAreRefusedUnread) {
  const std::string good = PemOf(Pkcs1());
  std::string big = good;
  big.resize(keytool::kMaxInputBytes + 1, '\n');
  WriteFile(tmp_ / "big.pem", Bytes(big.begin(), big.end()));
  const ProgramRun r =
      RunShell(kKeys + " import " + Q(tmp_ / "big.pem") + " --private " + Q(tmp_ / "o.key"));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("no key file is over"), std::string::npos) << r.output;
}

TEST_F(KeyRefusalTest, ThePrivateRecordIsANewFileRenamedIntoPlace) {
  // A reader that opened the old file while it was readable never sees the new key.
  const fs::path out = tmp_ / "signing.key";
  WriteFile(out, Bytes(706, 0x11));
  fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::others_read);
  std::FILE* reader = std::fopen(out.c_str(), "rb");
  ASSERT_NE(reader, nullptr);
  const fs::path pem = Pem("k.pem", TestKey());
  const ProgramRun r = RunShell(kKeys + " import " + Q(pem) + " --private " + Q(out));
  ASSERT_EQ(r.status, 0) << r.output;
  Bytes seen(706);
  EXPECT_EQ(std::fread(seen.data(), 1, seen.size(), reader), 706u);
  std::fclose(reader);
  EXPECT_EQ(seen, Bytes(706, 0x11));
  EXPECT_EQ(fs::status(out).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(LoadSigningKey(out.string()), KeyLoadResult::kOk);
  // Nothing is left beside it.
  int files = 0;
  for (const auto& e : fs::directory_iterator(tmp_))
    files += e.path().filename().string().find(".new-") != std::string::npos;
  EXPECT_EQ(files, 0);
}

TEST_F(KeyRefusalTest, ASigningKeyOfAnotherUserIsRefused) {
  const fs::path key = Record("signing.key", TestKey());
  ASSERT_EQ(LoadSigningKey(key.string()), KeyLoadResult::kOk);
  if (chown(key.c_str(), geteuid() + 1, static_cast<gid_t>(-1)) != 0) {
    return testsupport::SkipTest("cannot give the file to another user here");
  }
  EXPECT_EQ(LoadSigningKey(key.string()), KeyLoadResult::kWrongOwner);
  EXPECT_NE(std::string(DescribeKeyLoad(KeyLoadResult::kWrongOwner)).find("another user"),
            std::string::npos);
}

}  // namespace
}  // namespace kelvane_test
