// Signatures against OpenSSL (keys from `openssl genrsa`, signatures from `openssl dgst`), the
// engine's own signing and verifying rules, and the refusal of forged, malformed and mis-sized
// input.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "sigengine/sigengine.h"
#include "test_util.h"

using sigengine_test::Bytes;
using sigengine_test::Hex;

namespace {

Bytes Pattern(std::size_t length, unsigned int seed) {
  std::mt19937 rng(seed);
  Bytes data(length);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  return data;
}

struct Signed {
  EngineStatus status;
  Bytes signature;
};

// Feeds data the way the signing tool does: chunks of at most 1024 bytes.
void Feed(SignatureContext* context, const Bytes& data, bool verifying, std::size_t chunk = 1024) {
  for (std::size_t offset = 0; offset < data.size(); offset += chunk) {
    const auto n = static_cast<std::uint32_t>(std::min(chunk, data.size() - offset));
    ASSERT_EQ(verifying ? VerifyingAdd(context, data.data() + offset, n)
                        : SigningAdd(context, data.data() + offset, n),
              StatusOk);
  }
}

Signed EngineSign(const RsaPrivateKey& key, DigestKind kind, const Bytes& data) {
  SignatureContext context;
  EXPECT_EQ(SigningBegin(&context, kind), StatusOk);
  Feed(&context, data, false);
  std::uint8_t signature[MaxSignatureLength];
  std::uint32_t length = 0;
  const EngineStatus status = SigningFinish(&context, signature, &length, &key);
  return {status, Bytes(signature, signature + (status == StatusOk ? length : 0))};
}

EngineStatus EngineVerify(const RsaPublicKey& key, DigestKind kind, const Bytes& data,
                          const Bytes& signature) {
  SignatureContext context;
  EXPECT_EQ(VerifyingBegin(&context, kind), StatusOk);
  Feed(&context, data, true, 700);
  return VerifyingFinish(&context, signature.data(), static_cast<std::uint32_t>(signature.size()),
                         &key);
}

// The raw private-key operation on a block: how the tests make signatures of any block they like.
Bytes RawPrivate(const RsaPrivateKey& key, const Bytes& block) {
  std::uint8_t out[MaxSignatureLength];
  std::uint32_t length = 0;
  EXPECT_EQ(
      RsaPrivateOp(out, &length, block.data(), static_cast<std::uint32_t>(block.size()), &key),
      StatusOk);
  return Bytes(out, out + length);
}

Bytes Md5(const Bytes& data) {
  DigestContext context;
  DigestBegin(&context, DigestMd5);
  DigestAdd(&context, data.data(), static_cast<std::uint32_t>(data.size()));
  std::uint8_t digest[16];
  std::int32_t length = 0;
  DigestFinish(&context, digest, &length);
  return Bytes(digest, digest + 16);
}

Bytes DigestInfo(DigestKind kind, const Bytes& digest) {
  Bytes info = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A,
                0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, static_cast<std::uint8_t>(kind),
                0x05, 0x00, 0x04, 0x10};
  info.insert(info.end(), digest.begin(), digest.end());
  return info;
}

// 00 01, `ffCount` bytes FF, `separator`, then the payload: padded on the right to k bytes by
// the caller's choice of ffCount.
Bytes Block(std::size_t ffCount, std::uint8_t separator, const Bytes& payload,
            std::uint8_t type = 0x01, std::uint8_t lead = 0x00) {
  Bytes block = {lead, type};
  block.insert(block.end(), ffCount, 0xFF);
  block.push_back(separator);
  block.insert(block.end(), payload.begin(), payload.end());
  return block;
}

class SigOpenSslInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(sigengine_test::MakeOpenSslKey(1024, "rsa", &key_)); }

  static RsaPublicKey Public() { return RsaPublicKeyOf(key_.record); }

  static std::string Path(const std::string& name) {
    return sigengine_test::WorkDir() + "/" + name;
  }

  static Bytes OpenSslSign(const std::string& digest, const Bytes& data) {
    sigengine_test::WriteFile(Path("data.bin"), data);
    EXPECT_EQ(sigengine_test::Run("openssl dgst -" + digest + " -sign " + key_.privatePem +
                                  " -out " + Path("openssl.sig") + " " + Path("data.bin")),
              0);
    return sigengine_test::ReadFile(Path("openssl.sig"));
  }

  static int OpenSslVerify(const std::string& digest, const Bytes& data, const Bytes& signature,
                           const std::string& extra = "") {
    sigengine_test::WriteFile(Path("data.bin"), data);
    sigengine_test::WriteFile(Path("engine.sig"), signature);
    return sigengine_test::Run("openssl dgst -" + digest + " " + extra + " -verify " +
                               key_.publicPem + " -signature " + Path("engine.sig") + " " +
                               Path("data.bin") + " >/dev/null");
  }

  static sigengine_test::OpenSslKey key_;
};

sigengine_test::OpenSslKey SigOpenSslInterop::key_;

const std::size_t kLengths[] = {0, 1, 55, 1023, 1024, 1025, 5000};

TEST_F(SigOpenSslInterop, EngineSignaturesAreOpenSslsAndVerifyThere) {
  for (std::size_t length : kLengths) {
    const Bytes data = Pattern(length, static_cast<unsigned int>(length));
    const Signed mine = EngineSign(key_.record, DigestMd5, data);
    ASSERT_EQ(mine.status, StatusOk);
    ASSERT_EQ(mine.signature.size(), 128u);
    EXPECT_EQ(Hex(mine.signature), Hex(OpenSslSign("md5", data))) << "length " << length;
    EXPECT_EQ(OpenSslVerify("md5", data, mine.signature), 0) << "length " << length;
  }
}

TEST_F(SigOpenSslInterop, OpenSslSignaturesVerifyInTheEngine) {
  const RsaPublicKey pub = Public();
  for (std::size_t length : kLengths) {
    const Bytes data = Pattern(length, static_cast<unsigned int>(length) + 99);
    const Bytes signature = OpenSslSign("md5", data);
    EXPECT_EQ(EngineVerify(pub, DigestMd5, data, signature), StatusOk) << "length " << length;
    Bytes other = data;
    other.push_back(0);
    EXPECT_EQ(EngineVerify(pub, DigestMd5, other, signature), StatusBadSignature);
  }
}

TEST_F(SigOpenSslInterop, Md4SignatureFailsInAnMd5Context) {
  const RsaPublicKey pub = Public();
  const Bytes data = Pattern(3000, 4);
  const Signed md4 = EngineSign(key_.record, DigestMd4, data);
  ASSERT_EQ(md4.status, StatusOk);
  EXPECT_EQ(EngineVerify(pub, DigestMd5, data, md4.signature), StatusBadSignature);
  EXPECT_EQ(EngineVerify(pub, DigestMd4, data, md4.signature), StatusOk);
  // OpenSSL 3.0 writes arc 3 into its own MD4 DigestInfo, so its verify refuses MD4 signatures
  // that carry RFC 1320's md4 identifier (arc 4). Check the block OpenSSL recovers instead: type 1
  // padding around our DigestInfo of OpenSSL's MD4 digest.
  sigengine_test::WriteFile(Path("data.bin"), data);
  sigengine_test::WriteFile(Path("md4.sig"), md4.signature);
  ASSERT_EQ(
      sigengine_test::Run("openssl dgst -md4 -provider legacy -provider default -binary -out " +
                          Path("md4.bin") + " " + Path("data.bin")),
      0);
  ASSERT_EQ(sigengine_test::Run("openssl pkeyutl -verifyrecover -pubin -inkey " + key_.publicPem +
                                " -pkeyopt rsa_padding_mode:none -in " + Path("md4.sig") +
                                " -out " + Path("md4.block")),
            0);
  EXPECT_EQ(Hex(sigengine_test::ReadFile(Path("md4.block"))),
            Hex(Block(91, 0x00, DigestInfo(DigestMd4, sigengine_test::ReadFile(Path("md4.bin"))))));
  const Signed md2 = EngineSign(key_.record, DigestMd2, data);
  ASSERT_EQ(md2.status, StatusOk);
  EXPECT_EQ(EngineVerify(pub, DigestMd2, data, md2.signature), StatusOk);
  EXPECT_EQ(EngineVerify(pub, DigestMd5, data, md2.signature), StatusBadSignature);
}

TEST_F(SigOpenSslInterop, RawOperationsMatchOpenSslAndInvertEachOther) {
  const RsaPublicKey pub = Public();
  for (unsigned int seed = 0; seed < 6; ++seed) {
    Bytes x = Pattern(128, seed);
    x[0] = static_cast<std::uint8_t>(seed == 0 ? 0 : x[0] & 0x3F);  // below the modulus
    if (seed == 1) std::fill(x.begin(), x.begin() + 20, 0);         // leading zero bytes
    const Bytes y = RawPrivate(key_.record, x);
    ASSERT_EQ(y.size(), 128u);
    sigengine_test::WriteFile(Path("x.bin"), x);
    ASSERT_EQ(sigengine_test::Run("openssl rsautl -sign -raw -inkey " + key_.privatePem + " -in " +
                                  Path("x.bin") + " -out " + Path("y.bin") + " 2>/dev/null"),
              0);
    EXPECT_EQ(Hex(y), Hex(sigengine_test::ReadFile(Path("y.bin"))));
    std::uint8_t back[128];
    std::uint32_t length = 0;
    ASSERT_EQ(RsaPublicOp(back, &length, y.data(), 128, &pub), StatusOk);
    ASSERT_EQ(length, 128u);
    EXPECT_EQ(Hex(back, 128), Hex(x));
  }
}

class SigSignatures : public SigOpenSslInterop {};

TEST_F(SigSignatures, LeadingZeroSignatureVerifiesWithAndWithoutItsZeros) {
  const RsaPublicKey pub = Public();
  Bytes data = {'m', 0, 0};
  Signed found{StatusOk, {}};
  for (int i = 0; i < 20000; ++i) {
    data[1] = static_cast<std::uint8_t>(i);
    data[2] = static_cast<std::uint8_t>(i >> 8);
    found = EngineSign(key_.record, DigestMd5, data);
    ASSERT_EQ(found.status, StatusOk);
    if (found.signature[0] == 0) break;
  }
  ASSERT_EQ(found.signature[0], 0) << "no signature with a zero first byte found";
  ASSERT_EQ(found.signature.size(), 128u);
  EXPECT_EQ(Hex(found.signature), Hex(OpenSslSign("md5", data)));
  EXPECT_EQ(EngineVerify(pub, DigestMd5, data, found.signature), StatusOk);
  const Bytes trimmed(found.signature.begin() + 1, found.signature.end());
  EXPECT_EQ(EngineVerify(pub, DigestMd5, data, trimmed), StatusOk);
}

TEST_F(SigSignatures, OverlongSignatureLeavesTheDigestRunning) {
  const RsaPublicKey pub = Public();
  const Bytes data = Pattern(2500, 7);
  const Signed good = EngineSign(key_.record, DigestMd5, data);
  ASSERT_EQ(good.status, StatusOk);
  SignatureContext context;
  ASSERT_EQ(VerifyingBegin(&context, DigestMd5), StatusOk);
  Feed(&context, data, true);
  Bytes overlong(129, 0);
  std::copy(good.signature.begin(), good.signature.end(), overlong.begin() + 1);
  EXPECT_EQ(VerifyingFinish(&context, overlong.data(), 129, &pub), StatusBadLength);
  EXPECT_EQ(VerifyingFinish(&context, good.signature.data(), 128, &pub), StatusOk);
}

TEST_F(SigSignatures, FinishBeginsAgainWithTheSameKind) {
  const RsaPublicKey pub = Public();
  const Bytes data = Pattern(1500, 8);
  SignatureContext context;
  ASSERT_EQ(SigningBegin(&context, DigestMd5), StatusOk);
  std::uint8_t first[128];
  std::uint8_t second[128];
  std::uint32_t length = 0;
  Feed(&context, data, false);
  ASSERT_EQ(SigningFinish(&context, first, &length, &key_.record), StatusOk);
  EXPECT_EQ(length, 128u);
  Feed(&context, data, false);
  ASSERT_EQ(SigningFinish(&context, second, &length, &key_.record), StatusOk);
  EXPECT_EQ(Hex(first, 128), Hex(second, 128));

  // Verifying twice in a row, and the empty message right after.
  ASSERT_EQ(VerifyingBegin(&context, DigestMd5), StatusOk);
  for (int round = 0; round < 2; ++round) {
    Feed(&context, data, true);
    EXPECT_EQ(VerifyingFinish(&context, first, 128, &pub), StatusOk);
  }
}

TEST_F(SigSignatures, EmptyMessageSignsAndVerifies) {
  const RsaPublicKey pub = Public();
  SignatureContext context;
  std::uint8_t signature[128];
  std::uint32_t length = 0;
  ASSERT_EQ(SigningBegin(&context, DigestMd5), StatusOk);
  ASSERT_EQ(SigningFinish(&context, signature, &length, &key_.record), StatusOk);
  ASSERT_EQ(VerifyingBegin(&context, DigestMd5), StatusOk);
  EXPECT_EQ(VerifyingFinish(&context, signature, length, &pub), StatusOk);
  EXPECT_EQ(Hex(signature, 128), Hex(OpenSslSign("md5", {})));
}

TEST_F(SigSignatures, KindNotOfferedIsRefusedByEveryCall) {
  const RsaPublicKey pub = Public();
  const std::uint8_t data[4] = {1, 2, 3, 4};
  std::uint8_t signature[128] = {};
  std::uint32_t length = 77;
  SignatureContext context;
  EXPECT_EQ(SigningBegin(&context, 7), StatusBadDigestKind);
  EXPECT_EQ(SigningAdd(&context, data, 4), StatusBadDigestKind);
  EXPECT_EQ(SigningFinish(&context, signature, &length, &key_.record), StatusBadDigestKind);
  EXPECT_EQ(length, 77u);
  EXPECT_EQ(VerifyingBegin(&context, 7), StatusBadDigestKind);
  EXPECT_EQ(VerifyingAdd(&context, data, 4), StatusBadDigestKind);
  EXPECT_EQ(VerifyingFinish(&context, signature, 128, &pub), StatusBadDigestKind);
}

// Signatures over blocks that are not what a verifier may accept, each with its status.
TEST_F(SigSignatures, ForgedAndMalformedBlocksAreRefused) {
  const RsaPublicKey pub = Public();
  const Bytes data = Pattern(999, 10);
  const Bytes info = DigestInfo(DigestMd5, Md5(data));
  const Bytes noNull = [&] {
    Bytes b = {0x30, 0x1E, 0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86,
               0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05, 0x04, 0x10};
    const Bytes digest = Md5(data);
    b.insert(b.end(), digest.begin(), digest.end());
    return b;
  }();
  const Bytes sha1Style = [&] {
    Bytes b = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02,
               0x1A, 0x05, 0x00, 0x04, 0x14, 0,    0,    0,    0};
    const Bytes digest = Md5(data);
    b.insert(b.end(), digest.begin(), digest.end());
    return b;
  }();
  Bytes withTrailer = info;
  withTrailer.push_back(0x00);
  Bytes otherAlgorithm = DigestInfo(DigestMd4, Md5(data));
  Bytes wrongDigest = info;
  wrongDigest.back() ^= 1;
  const Bytes shortInfo(info.begin(), info.end() - 1);
  // Data before the DigestInfo, sized to fill the block behind 7 and behind 8 bytes of FF.
  Bytes after7(84, 0x42);
  after7.insert(after7.end(), info.begin(), info.end());
  const Bytes after8(after7.begin() + 1, after7.end());

  struct Case {
    const char* name;
    Bytes block;
    EngineStatus expected;
  };
  const std::vector<Case> cases = {
      {"well-formed (control)", Block(91, 0x00, info), StatusOk},
      {"block type 2", Block(91, 0x00, info, 0x02), StatusPublicKeyFailed},
      {"block type 0", Block(91, 0x00, info, 0x00), StatusPublicKeyFailed},
      {"first byte not zero", Block(91, 0x00, info, 0x01, 0x01), StatusPublicKeyFailed},
      {"seven bytes FF", Block(7, 0x00, after7), StatusPublicKeyFailed},
      {"eight bytes FF, data before the DigestInfo", Block(8, 0x00, after8), StatusBadSignature},
      {"no separator", Block(125, 0xFF, {}), StatusPublicKeyFailed},
      {"separator not zero", Block(91, 0x01, info), StatusPublicKeyFailed},
      {"padding not FF", Block(91, 0x00, info, 0x01), StatusOk},  // replaced below
      {"trailing byte after the DigestInfo", Block(90, 0x00, withTrailer), StatusBadSignature},
      {"DigestInfo one byte short", Block(92, 0x00, shortInfo), StatusBadSignature},
      {"other algorithm (md4 arc)", Block(91, 0x00, otherAlgorithm), StatusBadSignature},
      {"other algorithm (sha1 form)", Block(90, 0x00, sha1Style), StatusBadSignature},
      {"NULL parameters missing", Block(93, 0x00, noNull), StatusBadSignature},
      {"digest differs", Block(91, 0x00, wrongDigest), StatusBadSignature},
  };
  for (Case c : cases) {
    if (std::string(c.name) == "padding not FF") {
      c.block[40] = 0xFE;
      c.expected = StatusPublicKeyFailed;
    }
    ASSERT_EQ(c.block.size(), 128u) << c.name;
    const Bytes signature = RawPrivate(key_.record, c.block);
    EXPECT_EQ(EngineVerify(pub, DigestMd5, data, signature), c.expected) << c.name;
  }
}

TEST_F(SigSignatures, SignatureNotBelowTheModulusIsRefused) {
  const RsaPublicKey pub = Public();
  const Bytes data = Pattern(10, 11);
  const Signed good = EngineSign(key_.record, DigestMd5, data);
  ASSERT_EQ(good.status, StatusOk);
  const Bytes modulus(pub.modulus, pub.modulus + 128);
  // good + n, when it still fits 128 bytes, is the same number modulo n.
  Bytes plusN(128);
  unsigned int carry = 0;
  for (std::size_t i = 128; i-- > 0;) {
    const unsigned int sum = good.signature[i] + modulus[i] + carry;
    plusN[i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  const Bytes allOnes(128, 0xFF);
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"modulus", modulus}, {"all ones", allOnes}, {"zero", Bytes(128, 0)}, {"one", [] {
                                                                               Bytes b(128, 0);
                                                                               b.back() = 1;
                                                                               return b;
                                                                             }()}};
  for (const auto& [name, signature] : cases) {
    EXPECT_EQ(EngineVerify(pub, DigestMd5, data, signature), StatusPublicKeyFailed) << name;
  }
  if (carry == 0) {
    EXPECT_EQ(EngineVerify(pub, DigestMd5, data, plusN), StatusPublicKeyFailed) << "s + n";
  }
  std::uint8_t out[128];
  std::uint32_t length = 0;
  EXPECT_EQ(RsaPublicOp(out, &length, modulus.data(), 128, &pub), StatusBadData);
  EXPECT_EQ(RsaPrivateOp(out, &length, modulus.data(), 128, &key_.record), StatusBadData);
}

TEST_F(SigSignatures, FailingFinishLeavesTheContextSpentAndZeroed) {
  RsaPrivateKey big = key_.record;
  big.bits = 2048;
  const RsaPublicKey pub = Public();
  const Bytes data = Pattern(300, 15);
  const auto zeroed = [](const SignatureContext& context) {
    const auto* state = reinterpret_cast<const std::uint8_t*>(&context.digest.state);
    for (std::size_t i = 0; i < sizeof context.digest.state; ++i) {
      if (state[i] != 0) return false;
    }
    return true;
  };
  SignatureContext context;
  std::uint8_t signature[128];
  std::uint32_t length = 0;
  ASSERT_EQ(SigningBegin(&context, DigestMd5), StatusOk);
  Feed(&context, data, false);
  EXPECT_EQ(SigningFinish(&context, signature, &length, &big), StatusPrivateKeyFailed);
  EXPECT_EQ(context.digest.kind, DigestMd5);
  EXPECT_TRUE(zeroed(context));

  const Bytes bad(128, 0x01);
  ASSERT_EQ(VerifyingBegin(&context, DigestMd5), StatusOk);
  Feed(&context, data, true);
  EXPECT_EQ(VerifyingFinish(&context, bad.data(), 128, &pub), StatusPublicKeyFailed);
  EXPECT_TRUE(zeroed(context));
  // Begun again, the same context verifies a good signature.
  const Signed good = EngineSign(key_.record, DigestMd5, data);
  ASSERT_EQ(VerifyingBegin(&context, DigestMd5), StatusOk);
  Feed(&context, data, true);
  EXPECT_EQ(VerifyingFinish(&context, good.signature.data(), 128, &pub), StatusOk);
}

TEST_F(SigSignatures, KeyAbove1024BitsIsRefusedBeforeAnyBlock) {
  RsaPrivateKey big = key_.record;
  big.bits = 1025;
  const RsaPublicKey bigPublic = RsaPublicKeyOf(big);
  const Bytes data = Pattern(100, 12);
  const Signed good = EngineSign(key_.record, DigestMd5, data);
  EXPECT_EQ(EngineSign(big, DigestMd5, data).status, StatusPrivateKeyFailed);
  EXPECT_EQ(EngineVerify(bigPublic, DigestMd5, data, good.signature), StatusPublicKeyFailed);
  std::uint8_t out[128];
  std::memset(out, 0xCC, sizeof out);
  std::uint32_t length = 55;
  const Bytes info = DigestInfo(DigestMd5, Md5(data));
  EXPECT_EQ(RsaBlockSign(out, &length, info.data(), 34, &big), StatusBadLength);
  EXPECT_EQ(RsaBlockRecover(out, &length, good.signature.data(), 128, &bigPublic), StatusBadLength);
  EXPECT_EQ(RsaPrivateOp(out, &length, good.signature.data(), 128, &big), StatusBadLength);
  EXPECT_EQ(RsaPublicOp(out, &length, good.signature.data(), 128, &bigPublic), StatusBadLength);
  EXPECT_EQ(length, 55u);
  for (std::uint8_t b : out) ASSERT_EQ(b, 0xCC);
  big.bits = 0xFFFF;
  EXPECT_EQ(RsaBlockSign(out, &length, info.data(), 34, &big), StatusBadLength);
}

TEST_F(SigSignatures, BrokenKeyRecordsAreRefused) {
  const Bytes data = Pattern(100, 13);
  const Bytes info = DigestInfo(DigestMd5, Md5(data));
  std::uint8_t out[128];
  std::uint32_t length = 0;

  RsaPrivateKey swapped = key_.record;  // q larger than p
  std::memcpy(swapped.prime1, key_.record.prime2, 64);
  std::memcpy(swapped.prime2, key_.record.prime1, 64);
  EXPECT_EQ(RsaBlockSign(out, &length, info.data(), 34, &swapped), StatusBadData);
  EXPECT_EQ(EngineSign(swapped, DigestMd5, data).status, StatusPrivateKeyFailed);

  RsaPrivateKey corrupt = key_.record;  // primes that do not multiply to n
  corrupt.prime2[63] ^= 2;
  EXPECT_EQ(RsaBlockSign(out, &length, info.data(), 34, &corrupt), StatusBadData);

  RsaPrivateKey shortBits = key_.record;  // modulus longer than `bits` says
  shortBits.bits = 1016;
  EXPECT_EQ(RsaBlockSign(out, &length, info.data(), 34, &shortBits), StatusBadLength);
  const RsaPublicKey shortPublic = RsaPublicKeyOf(shortBits);
  const Signed good = EngineSign(key_.record, DigestMd5, data);
  EXPECT_EQ(RsaPublicOp(out, &length, good.signature.data(), 127, &shortPublic), StatusBadLength);
}

TEST(SigSmallKeys, SmallestKeySignsAndOneBitLessIsRefused) {
  RsaPrivateKey key353;
  RsaPrivateKey key352;
  ASSERT_TRUE(sigengine_test::MakeSmallKey(353, "k353", &key353));
  ASSERT_TRUE(sigengine_test::MakeSmallKey(352, "k352", &key352));
  ASSERT_EQ(key353.bits, 353);
  ASSERT_EQ(key352.bits, 352);
  const Bytes data = Pattern(200, 14);

  const Signed good = EngineSign(key353, DigestMd5, data);
  ASSERT_EQ(good.status, StatusOk);
  EXPECT_EQ(good.signature.size(), 45u);
  EXPECT_EQ(EngineVerify(RsaPublicKeyOf(key353), DigestMd5, data, good.signature), StatusOk);
  // Longer than k but not above 128 bytes.
  Bytes longer(46, 0);
  std::copy(good.signature.begin(), good.signature.end(), longer.begin() + 1);
  EXPECT_EQ(EngineVerify(RsaPublicKeyOf(key353), DigestMd5, data, longer), StatusPublicKeyFailed);

  EXPECT_EQ(EngineSign(key352, DigestMd5, data).status, StatusPrivateKeyFailed);
  std::uint8_t out[128];
  std::uint32_t length = 0;
  const Bytes info = DigestInfo(DigestMd5, Md5(data));
  EXPECT_EQ(RsaBlockSign(out, &length, info.data(), 34, &key352), StatusBadLength);
  // The longest block a 44-byte key can carry: 8 bytes FF and 33 of the DigestInfo.
  const Bytes cut(info.begin(), info.end() - 1);
  const Bytes forged = RawPrivate(key352, Block(8, 0x00, cut));
  const EngineStatus status = EngineVerify(RsaPublicKeyOf(key352), DigestMd5, data, forged);
  EXPECT_TRUE(status == StatusPublicKeyFailed || status == StatusBadSignature) << status;
  const Bytes fewerFF = RawPrivate(key352, Block(7, 0x00, info));
  EXPECT_EQ(EngineVerify(RsaPublicKeyOf(key352), DigestMd5, data, fewerFF), StatusPublicKeyFailed);
}

TEST(SigSmallKeys, TinyKeysNeverReadPastTheirBlock) {
  for (int bits : {16, 17, 24, 40, 87, 88}) {
    RsaPrivateKey key;
    ASSERT_TRUE(sigengine_test::MakeSmallKey(bits, "tiny", &key));
    const RsaPublicKey pub = RsaPublicKeyOf(key);
    const std::uint8_t one = 1;
    std::uint8_t out[128];
    std::uint32_t length = 0;
    const EngineStatus status = RsaBlockRecover(out, &length, &one, 1, &pub);
    EXPECT_EQ(status, StatusBadData) << bits;
    SignatureContext context;
    VerifyingBegin(&context, DigestMd5);
    EXPECT_NE(VerifyingFinish(&context, &one, 1, &pub), StatusOk);
  }
}

TEST(SigWideModulus, InputAboveAShortModulusIsRefused) {
  // A 512-bit key stored with bits = 1024: the signature field may then carry more digits than n.
  RsaPrivateKey key;
  ASSERT_TRUE(sigengine_test::MakeSmallKey(512, "k512", &key));
  RsaPublicKey pub = RsaPublicKeyOf(key);
  pub.bits = 1024;
  Bytes x(128, 0);
  x[127] = 5;
  std::uint8_t out[128];
  std::uint32_t length = 0;
  ASSERT_EQ(RsaPublicOp(out, &length, x.data(), 128, &pub), StatusOk);
  x[63] = 1;  // x + 2^512: its low digits are those of x
  EXPECT_EQ(RsaPublicOp(out, &length, x.data(), 128, &pub), StatusBadData);
}

}  // namespace
