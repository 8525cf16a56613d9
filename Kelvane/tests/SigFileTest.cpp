#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ostream>

#include "KelvaneTest.h"
#include "sigfile/SigCodec.h"
#include "sigfile/SigFile.h"

namespace kelvane_test {
namespace {

// --- signature file names ----------------------------------------------------------------------

struct NameCase {
  const char* name;
  friend void PrintTo(const NameCase& v, std::ostream* os) { *os << v.name; }
  std::u16string path;
  int result;
  std::u16string sigName;
};

class SigFileNameCases : public ::testing::TestWithParam<NameCase> {};

TEST_P(SigFileNameCases, NamesTheSignatureFile) {
  const NameCase& c = GetParam();
  char16_t name[kSigNameSize];
  ASSERT_EQ(SigFileName(c.path, name), c.result);
  if (c.result == 1) {
    EXPECT_EQ(std::u16string(name), c.sigName);
  }
}

std::u16string OfLength(std::size_t n, std::u16string_view tail) {
  return u"\\" + std::u16string(n - 1 - tail.size(), u'a') + std::u16string(tail);
}

INSTANTIATE_TEST_SUITE_P(
    SigFileName, SigFileNameCases,
    ::testing::Values(NameCase{"exe", u"\\A\\App.exe", 1, u"\\A\\App.sig"},
                      NameCase{"bootImage", u"\\A\\eboot.nb0", 1, u"\\A\\eboot.sig"},
                      NameCase{"lastDotOnly", u"\\A\\eboot.nb0.bak", 1, u"\\A\\eboot.nb0.sig"},
                      NameCase{"dotInFolder", u"\\A\\Bin.old\\Readmeexe", 1, u"\\A\\Bin.sig"},
                      NameCase{"noDotAnywhere", u"\\A\\Readmeexe", 1, u"\\A\\Readmeexe.sig"},
                      NameCase{"nothingBeforeDot", u".exe", 0, u""},
                      NameCase{"length251", OfLength(251, u".exe"), 1,
                               OfLength(251, u".exe").substr(0, 247) + u".sig"},
                      NameCase{"length252", OfLength(252, u".exe"), 0, u""},
                      NameCase{"length251NoDot", OfLength(251, u"exe"), 1,
                               OfLength(251, u"exe") + u".sig"}),
    [](const auto& p) { return std::string(p.param.name); });

// --- signing and verifying ---------------------------------------------------------------------

class SigFileTest : public DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    InstallKeys();
  }

  // Writes a signature file holding `record`, encoded, with an optional length change.
  void WriteSig(const fs::path& host, const SignatureRecord& record, int extraBytes = 0) {
    std::uint8_t bytes[kSignatureRecordSize];
    StoreRecord(record, bytes);
    WriteEncoded(host, bytes, sizeof bytes, extraBytes);
  }

  static void WriteEncoded(const fs::path& host, const std::uint8_t* bytes, std::size_t n,
                           int extraBytes = 0) {
    std::uint8_t stream[kCodecBufferSize] = {};
    const std::uint32_t bits = SigEncode(bytes, n, stream);
    Bytes file(4);
    StoreLe32(file.data(), bits);
    file.insert(file.end(), stream, stream + (bits + 7) / 8);
    if (extraBytes > 0) file.resize(file.size() + static_cast<std::size_t>(extraBytes), 0);
    if (extraBytes < 0) file.resize(file.size() - static_cast<std::size_t>(-extraBytes));
    WriteFile(host, file);
  }

  // Signs App.exe (of `size` bytes) and returns the record now in its signature file.
  SignatureRecord SignApp(std::size_t size = 5000) {
    WriteFile(Apps() / "App.exe", Filled(size));
    EXPECT_EQ(SignFile(AppDevicePath("App.exe"), 0, 0, 5, 1, 2, 2), 1);
    SignatureRecord record{};
    EXPECT_EQ(ReadSigFile(AppDevicePath("App.sig"), record), 1);
    return record;
  }
};

TEST_F(SigFileTest, SignedFileVerifiesAndRecordDescribesIt) {
  const SignatureRecord r = SignApp(5000);
  EXPECT_EQ(r.keySet, 1);
  EXPECT_EQ(r.keyId1, 2);
  EXPECT_EQ(r.keyId2, 2);
  EXPECT_EQ(r.digestKind, 5);
  EXPECT_EQ(r.rangeOffset, 0);
  EXPECT_EQ(r.rangeLength, 5000);
  EXPECT_EQ(r.signatureLength, 128);
  EXPECT_EQ(VerifyFile(AppDevicePath("App.exe"), 1), 1);
  // Only key set 1 is accepted.
  EXPECT_EQ(VerifyFile(AppDevicePath("App.exe"), 2), 0);
}

TEST_F(SigFileTest, SignatureFileIsExactlyCountPlusStream) {
  SignApp();
  const Bytes sig = ReadFile(Apps() / "App.sig");
  ASSERT_GE(sig.size(), 4u);
  const std::uint32_t bits = LoadLe32(sig.data());
  EXPECT_EQ(bits % 2, 0u);
  EXPECT_EQ(sig.size(), 4 + (bits + 7) / 8);
}

TEST_F(SigFileTest, ChunkSizesAtTheEdges) {
  for (std::size_t size : {1u, 1023u, 1024u, 1025u, 65536u, 65537u, 200000u}) {
    WriteFile(Apps() / "App.exe", Filled(size, static_cast<std::uint8_t>(size)));
    ASSERT_EQ(SignFile(AppDevicePath("App.exe"), 0, 0, 5, 1, 2, 2), 1) << size;
    EXPECT_EQ(VerifyFile(AppDevicePath("App.exe"), 1), 1) << size;
  }
}

TEST_F(SigFileTest, Md4SignatureVerifies) {
  WriteFile(Apps() / "App.exe", Filled(3000));
  ASSERT_EQ(SignFile(AppDevicePath("App.exe"), 0, 0, 4, 1, 2, 2), 1);
  EXPECT_EQ(VerifyFile(AppDevicePath("App.exe"), 1), 1);
}

TEST_F(SigFileTest, RefusedSigningRequests) {
  WriteFile(Apps() / "App.exe", Filled(3000));
  WriteFile(Apps() / "Empty.exe", {});
  const std::u16string app = AppDevicePath("App.exe");
  EXPECT_EQ(SignFile(app, 0, 0, 7, 1, 2, 2), 0);     // digest not offered
  EXPECT_EQ(SignFile(app, 0, 0, 2, 1, 2, 2), 0);     // MD2 is not signed here
  EXPECT_EQ(SignFile(app, 0, 0, 5, 0, 2, 2), 0);     // key set 0
  EXPECT_EQ(SignFile(app, 0, 0, 5, 1, 2, 3), 0);     // ids 2, 3
  EXPECT_EQ(SignFile(app, 3000, 0, 5, 1, 2, 2), 0);  // offset at the end
  EXPECT_EQ(SignFile(app, -1, 0, 5, 1, 2, 2), 0);    // negative offset
  EXPECT_EQ(SignFile(AppDevicePath("Empty.exe"), 0, 0, 5, 1, 2, 2), 0);
  EXPECT_EQ(SignFile(AppDevicePath("Missing.exe"), 0, 0, 5, 1, 2, 2), 0);
  EXPECT_FALSE(fs::exists(Apps() / "App.sig"));
  EXPECT_FALSE(fs::exists(Apps() / "Empty.sig"));
}

TEST_F(SigFileTest, AppExeAndAppDllShareOneFile) {
  WriteFile(Apps() / "App.exe", Filled(3000, 1));
  WriteFile(Apps() / "App.dll", Filled(4000, 2));
  ASSERT_EQ(SignFile(AppDevicePath("App.exe"), 0, 0, 5, 1, 2, 2), 1);
  EXPECT_EQ(VerifyFile(AppDevicePath("App.exe"), 1), 1);
  ASSERT_EQ(SignFile(AppDevicePath("App.dll"), 0, 0, 5, 1, 2, 2), 1);
  EXPECT_EQ(VerifyFile(AppDevicePath("App.dll"), 1), 1);
  EXPECT_EQ(VerifyFile(AppDevicePath("App.exe"), 0 + 1), 0);
}

TEST_F(SigFileTest, PartFileRecordFailsWhateverItsSignature) {
  // A correct signature over the first 1000 bytes only.
  WriteFile(Apps() / "App.exe", Filled(3000));
  ASSERT_EQ(SignFile(AppDevicePath("App.exe"), 0, 1000, 5, 1, 2, 2), 1);
  SignatureRecord r{};
  ASSERT_EQ(ReadSigFile(AppDevicePath("App.sig"), r), 1);
  EXPECT_EQ(r.rangeLength, 1000);
  EXPECT_EQ(CheckSigRecord(AppDevicePath("App.exe"), r), 0);
  EXPECT_EQ(VerifyFile(AppDevicePath("App.exe"), 1), 0);
  // A range starting inside the file fails as well.
  ASSERT_EQ(SignFile(AppDevicePath("App.exe"), 10, 0, 5, 1, 2, 2), 1);
  ASSERT_EQ(ReadSigFile(AppDevicePath("App.sig"), r), 1);
  EXPECT_EQ(r.rangeOffset, 10);
  EXPECT_EQ(r.rangeLength, 2990);
  EXPECT_EQ(VerifyFile(AppDevicePath("App.exe"), 1), 0);
}

TEST_F(SigFileTest, ResizedFileFails) {
  for (int delta : {-1, +1}) {
    const SignatureRecord r = SignApp(5000);
    (void)r;
    WriteFile(Apps() / "App.exe", Filled(static_cast<std::size_t>(5000 + delta)));
    SignatureRecord check{};
    EXPECT_EQ(CheckSigRecord(AppDevicePath("App.exe"), check), 0) << delta;
    EXPECT_EQ(VerifyFile(AppDevicePath("App.exe"), 1), 0) << delta;
  }
}

TEST_F(SigFileTest, ChangedContentFails) {
  SignApp(5000);
  Bytes content = Filled(5000);
  content[4321] ^= 1;
  WriteFile(Apps() / "App.exe", content);
  EXPECT_EQ(VerifyFile(AppDevicePath("App.exe"), 1), 0);
}

struct BadRecord {
  const char* name;
  friend void PrintTo(const BadRecord& v, std::ostream* os) { *os << v.name; }
  void (*mutate)(SignatureRecord&);
};

class SigFileBadRecords : public SigFileTest, public ::testing::WithParamInterface<BadRecord> {};

TEST_P(SigFileBadRecords, FailVerification) {
  SignatureRecord r = SignApp(5000);
  GetParam().mutate(r);
  WriteSig(Apps() / "App.sig", r);
  EXPECT_EQ(VerifyFile(AppDevicePath("App.exe"), 1), 0);
}

INSTANTIATE_TEST_SUITE_P(
    SigRecord, SigFileBadRecords,
    ::testing::Values(
        BadRecord{"digestMd2", [](SignatureRecord& r) { r.digestKind = 2; }},
        BadRecord{"digestMd4ForMd5Signature", [](SignatureRecord& r) { r.digestKind = 4; }},
        BadRecord{"signatureTooLong", [](SignatureRecord& r) { r.signatureLength = 129; }},
        BadRecord{"signatureNegative", [](SignatureRecord& r) { r.signatureLength = -1; }},
        BadRecord{"keySet2", [](SignatureRecord& r) { r.keySet = 2; }},
        BadRecord{"unknownKeyIds", [](SignatureRecord& r) { r.keyId2 = 3; }},
        BadRecord{"negativeOffset", [](SignatureRecord& r) { r.rangeOffset = -1; }},
        BadRecord{"zeroLength", [](SignatureRecord& r) { r.rangeLength = 0; }},
        BadRecord{"longerThanFile", [](SignatureRecord& r) { r.rangeLength = 5001; }},
        BadRecord{"overflowingRange",
                  [](SignatureRecord& r) {
                    r.rangeOffset = 1;
                    r.rangeLength = INT32_MAX;
                  }},
        BadRecord{"flippedSignature", [](SignatureRecord& r) { r.signature[60] ^= 0x10; }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SigFileTest, UntouchedRecordRewrittenStillVerifies) {
  // The test's own writer is faithful: the same record written back verifies.
  SignatureRecord r = SignApp(5000);
  WriteSig(Apps() / "App.sig", r);
  EXPECT_EQ(VerifyFile(AppDevicePath("App.exe"), 1), 1);
}

// The decoder's buffer, marked, so a test can tell that nothing was decoded.
void MarkDecoder() {
  std::memset(Storage().decoded, 0xA5, sizeof Storage().decoded);
}
bool DecoderUntouched() {
  return std::all_of(std::begin(Storage().decoded), std::end(Storage().decoded),
                     [](std::uint8_t b) { return b == 0xA5; });
}

TEST_F(SigFileTest, LengthNotMatchingTheBitCountFailsUndecoded) {
  const SignatureRecord r = SignApp(5000);
  for (int extra : {+1, -1}) {
    WriteSig(Apps() / "App.sig", r, extra);
    SignatureRecord out{};
    MarkDecoder();
    EXPECT_EQ(ReadSigFile(AppDevicePath("App.sig"), out), 0) << extra;
    EXPECT_TRUE(DecoderUntouched()) << extra;
    EXPECT_EQ(VerifyFile(AppDevicePath("App.exe"), 1), 0) << extra;
  }
}

TEST_F(SigFileTest, OversizedSignatureFileFailsUndecoded) {
  const SignatureRecord r = SignApp(5000);
  Bytes sig = ReadFile(Apps() / "App.sig");
  // The valid stream padded to 1025 bytes, the count matching the length: refused by size.
  Bytes padded = sig;
  padded.resize(1025, 0);
  StoreLe32(padded.data(), 8 * 1021);
  WriteFile(Apps() / "App.sig", padded);
  SignatureRecord out{};
  MarkDecoder();
  EXPECT_EQ(ReadSigFile(AppDevicePath("App.sig"), out), 0);
  EXPECT_TRUE(DecoderUntouched());
  EXPECT_EQ(VerifyFile(AppDevicePath("App.exe"), 1), 0);
  (void)r;
}

TEST_F(SigFileTest, EmptyAndTinySignatureFilesFail) {
  SignApp(5000);
  for (std::size_t n : {0u, 3u, 4u}) {
    WriteFile(Apps() / "App.sig", Bytes(n, 0));
    SignatureRecord out{};
    EXPECT_EQ(ReadSigFile(AppDevicePath("App.sig"), out), 0) << n;
    EXPECT_EQ(VerifyFile(AppDevicePath("App.exe"), 1), 0) << n;
  }
}

TEST_F(SigFileTest, DecodeOfOtherThan156BytesIsRefused) {
  SignApp(5000);
  for (std::size_t n : {155u, 157u, 1u}) {
    Bytes record(n, 0x21);
    WriteEncoded(Apps() / "App.sig", record.data(), record.size());
    SignatureRecord out{};
    EXPECT_EQ(ReadSigFile(AppDevicePath("App.sig"), out), 0) << n;
  }
}

TEST_F(SigFileTest, MissingKeyFileFailsEveryVerification) {
  SignApp(5000);
  fs::remove(root_ / "VORTAN/pkeys2.e");
  EXPECT_EQ(VerifyFile(AppDevicePath("App.exe"), 1), 0);
}

TEST_F(SigFileTest, SignatureFileNameIsFoundWhateverItsCase) {
  // The device's file system ignores case: APP.SIG serves App.exe and is replaced in place.
  SignApp(5000);
  fs::rename(Apps() / "App.sig", Apps() / "APP.SIG");
  EXPECT_EQ(VerifyFile(AppDevicePath("App.exe"), 1), 1);
  ASSERT_EQ(SignFile(AppDevicePath("App.exe"), 0, 0, 5, 1, 2, 2), 1);
  EXPECT_TRUE(fs::exists(Apps() / "APP.SIG"));
  EXPECT_FALSE(fs::exists(Apps() / "App.sig"));
}

struct Fault {
  const char* name;
  friend void PrintTo(const Fault& v, std::ostream* os) { *os << v.name; }
  FaultPoint point;
  int skip;
};

class SigFileFaults : public SigFileTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(SigFileFaults, SigningFailsAndLeavesNoSignatureFile) {
  WriteFile(Apps() / "App.exe", Filled(70000));
  ArmFault(GetParam().point, GetParam().skip, 1);
  EXPECT_EQ(SignFile(AppDevicePath("App.exe"), 0, 0, 5, 1, 2, 2), 0);
  EXPECT_FALSE(fs::exists(Apps() / "App.sig"));
  ClearFaults();
  EXPECT_EQ(SignFile(AppDevicePath("App.exe"), 0, 0, 5, 1, 2, 2), 1);
}

INSTANTIATE_TEST_SUITE_P(SigFile, SigFileFaults,
                         ::testing::Values(Fault{"size", FaultPoint::kSize, 0},
                                           Fault{"open", FaultPoint::kOpenRead, 0},
                                           Fault{"firstRead", FaultPoint::kRead, 0},
                                           Fault{"laterRead", FaultPoint::kRead, 40},
                                           Fault{"create", FaultPoint::kCreate, 0},
                                           Fault{"countWrite", FaultPoint::kWrite, 0},
                                           Fault{"streamWrite", FaultPoint::kWrite, 1}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(SigFileTest, SeekFaultFailsARangeSigning) {
  WriteFile(Apps() / "App.exe", Filled(3000));
  ArmFault(FaultPoint::kSeek, 0, 1);
  EXPECT_EQ(SignFile(AppDevicePath("App.exe"), 100, 0, 5, 1, 2, 2), 0);
}

TEST_F(SigFileTest, ReadFaultFailsVerification) {
  SignApp(70000);
  // Two reads of the signature file and five of the key record come before the data.
  ArmFault(FaultPoint::kRead, 10, 1);
  EXPECT_EQ(VerifyFile(AppDevicePath("App.exe"), 1), 0);
  ClearFaults();
  EXPECT_EQ(VerifyFile(AppDevicePath("App.exe"), 1), 1);
}

TEST_F(SigFileTest, WorkingStorageIsClearedAfterEachFile) {
  SignApp(5000);
  EXPECT_EQ(VerifyFile(AppDevicePath("App.exe"), 1), 1);
  const WorkingStorage& ws = Storage();
  const std::uint8_t* context = reinterpret_cast<const std::uint8_t*>(&ws.context);
  EXPECT_TRUE(std::all_of(context, context + sizeof ws.context, [](auto b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(ws.chunk, ws.chunk + kChunkSize, [](auto b) { return b == 0; }));
}

// --- digests other than 4 and 5
// --------------------------------------------------------------------

TEST_F(SigFileTest, AGenuineMd2SignatureFailsVerification) {
  // The engine signs and verifies MD2; a signature file may only name MD4 or MD5.
  const Bytes content = Filled(4000);
  WriteFile(Apps() / "App.exe", content);
  SignatureRecord r{1, 2, 2, DigestMd2, 0, 4000, {}, 0};
  SignatureContext context;
  std::uint32_t length = 0;
  ASSERT_EQ(SigningBegin(&context, DigestMd2), StatusOk);
  ASSERT_EQ(SigningAdd(&context, content.data(), 4000), StatusOk);
  ASSERT_EQ(SigningFinish(&context, r.signature, &length, &TestKey()), StatusOk);
  r.signatureLength = static_cast<std::int32_t>(length);
  const RsaPublicKey pub = RsaPublicKeyOf(TestKey());
  ASSERT_EQ(VerifyingBegin(&context, DigestMd2), StatusOk);
  ASSERT_EQ(VerifyingAdd(&context, content.data(), 4000), StatusOk);
  ASSERT_EQ(VerifyingFinish(&context, r.signature, length, &pub), StatusOk);  // genuine
  WriteSig(Apps() / "App.sig", r);
  EXPECT_EQ(VerifyFile(AppDevicePath("App.exe"), 1), 0);
}

TEST_F(SigFileTest, EveryDigestKindButFourAndFiveFailsVerification) {
  const SignatureRecord good = SignApp(5000);
  for (std::int32_t kind : {0, 1, 2, 3, 6, 7, -1, -5, 256, INT32_MAX, INT32_MIN}) {
    SignatureRecord r = good;
    r.digestKind = kind;
    WriteSig(Apps() / "App.sig", r);
    SignatureRecord checked{};
    EXPECT_EQ(CheckSigRecord(AppDevicePath("App.exe"), checked), 0) << kind;
    EXPECT_EQ(VerifyFile(AppDevicePath("App.exe"), 1), 0) << kind;
  }
  WriteSig(Apps() / "App.sig", good);
  EXPECT_EQ(VerifyFile(AppDevicePath("App.exe"), 1), 1);
}

// --- public keys no RSA key has ------------------------------------------------------------------

TEST_F(SigFileTest, ThePaddedBlockIsNoSignatureUnderExponentOne) {
  // With e = 1, "signature = the padded block" would verify: the key is refused as not found.
  const Bytes content = Filled(3000);
  WriteFile(Apps() / "App.exe", content);
  std::uint8_t md5[16];
  unsigned int md5Length = 0;
  ASSERT_EQ(EVP_Digest(content.data(), content.size(), md5, &md5Length, EVP_md5(), nullptr), 1);
  SignatureRecord r{1, 2, 2, DigestMd5, 0, 3000, {}, 128};
  static constexpr std::uint8_t kDigestInfo[] = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08,
                                                 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                                 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
  r.signature[1] = 0x01;
  std::memset(r.signature + 2, 0xFF, 91);
  std::memcpy(r.signature + 94, kDigestInfo, sizeof kDigestInfo);
  std::memcpy(r.signature + 112, md5, 16);
  WriteSig(Apps() / "App.sig", r);
  RsaPublicKey weak = RsaPublicKeyOf(TestKey());
  std::memset(weak.publicExponent, 0, sizeof weak.publicExponent);
  weak.publicExponent[127] = 1;
  std::string error;
  ASSERT_TRUE(
      keytool::WriteKeyFileRecord((root_ / "VORTAN/pkeys2.e").string(), 2, 2, weak, true, error));
  EXPECT_EQ(VerifyFile(AppDevicePath("App.exe"), 1), 0);
}

// --- signature files are never written through a link
// ----------------------------------------------

struct SigLinkCase {
  const char* name;
  friend void PrintTo(const SigLinkCase& v, std::ostream* os) { *os << v.name; }
  enum Kind { kSymlink, kDangling, kHardLink, kFolderLink } kind;
};

class SigFileLinks : public SigFileTest, public ::testing::WithParamInterface<SigLinkCase> {};

TEST_P(SigFileLinks, AreRefusedAndNothingOutsideTheRootChanges) {
  const fs::path outside = tmp_ / "outside";
  fs::create_directories(outside);
  const fs::path target = outside / "target.bin";
  const Bytes precious(32, 0x5C);
  std::u16string file = AppDevicePath("App.exe");
  switch (GetParam().kind) {
    case SigLinkCase::kSymlink:
      WriteFile(target, precious);
      WriteFile(Apps() / "App.exe", Filled(3000));
      ASSERT_EQ(symlink(target.c_str(), (Apps() / "App.sig").c_str()), 0);
      break;
    case SigLinkCase::kDangling:
      WriteFile(Apps() / "App.exe", Filled(3000));
      ASSERT_EQ(symlink(target.c_str(), (Apps() / "App.sig").c_str()), 0);
      break;
    case SigLinkCase::kHardLink:
      WriteFile(target, precious);
      WriteFile(Apps() / "App.exe", Filled(3000));
      ASSERT_EQ(link(target.c_str(), (Apps() / "App.sig").c_str()), 0);
      break;
    case SigLinkCase::kFolderLink:
      // A folder on the way is a link out of the root: the file is read through it (reads may
      // follow links), the signature file is not written there.
      WriteFile(outside / "App.exe", Filled(3000));
      fs::create_directories(Apps());
      ASSERT_EQ(symlink(outside.c_str(), (Apps() / "Bin").c_str()), 0);
      file = AppDevicePath("Bin/App.exe");
      break;
  }
  EXPECT_EQ(SignFile(file, 0, 0, 5, 1, 2, 2), 0);
  if (GetParam().kind == SigLinkCase::kDangling || GetParam().kind == SigLinkCase::kFolderLink) {
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(outside / "App.sig"));
  } else {
    EXPECT_EQ(ReadFile(target), precious);
  }
}

INSTANTIATE_TEST_SUITE_P(SigFile, SigFileLinks,
                         ::testing::Values(SigLinkCase{"symlink", SigLinkCase::kSymlink},
                                           SigLinkCase{"danglingSymlink", SigLinkCase::kDangling},
                                           SigLinkCase{"hardLink", SigLinkCase::kHardLink},
                                           SigLinkCase{"folderLink", SigLinkCase::kFolderLink}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kelvane_test
