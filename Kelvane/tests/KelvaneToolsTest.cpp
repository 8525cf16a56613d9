// The programs as a user runs them: kelvane-keys with openssl as the independent checker, and
// the headless kelvane.
#include <unistd.h>

#include "KelvaneTest.h"
#include "child_program.h"
#include "sigfile/SigFile.h"

namespace kelvane_test {
namespace {

using testsupport::ProgramRun;
using testsupport::RunShell;

const std::string kKeys = KELVANE_KEYS_BIN;
const std::string kKelvane = KELVANE_BIN;

class KelvaneToolsTest : public DeviceRootTest {
 protected:
  // A key pair made by kelvane-keys generate; the key file goes onto the device.
  void Generate() {
    priv_ = tmp_ / "signing.key";
    const ProgramRun r =
        RunShell(kKeys + " generate --private " + Q(priv_) + " --key-file " + Q(tmp_ / "pkeys2.e"));
    ASSERT_EQ(r.status, 0) << r.output;
    fs::create_directories(root_ / "VORTAN");
    fs::copy_file(tmp_ / "pkeys2.e", root_ / "VORTAN/pkeys2.e");
  }

  // Extracts the raw signature of a .sig file through the reader.
  fs::path RawSignature(const std::u16string& sigPath) {
    SignatureRecord record{};
    EXPECT_EQ(ReadSigFile(sigPath, record), 1);
    const fs::path out = tmp_ / "signature.bin";
    WriteFile(out, Bytes(record.signature, record.signature + record.signatureLength));
    return out;
  }

  ProgramRun Kelvane(const std::string& args) { return RunShell(kKelvane + " " + args); }

  fs::path priv_;
};

TEST_F(KelvaneToolsTest, GenerateWritesAPrivateRecordFor0600AndAKeyFile) {
  Generate();
  EXPECT_EQ(fs::file_size(priv_), 706u);
  EXPECT_EQ(fs::status(priv_).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
  const Bytes keyFile = ReadFile(tmp_ / "pkeys2.e");
  ASSERT_EQ(keyFile.size(), 266u);
  EXPECT_EQ(Bytes(keyFile.begin(), keyFile.begin() + 10),
            (Bytes{2, 0, 0, 0, 2, 0, 0, 0, 0x00, 0x04}));
  // The public half in the key file is that of the private record.
  const Bytes privBytes = ReadFile(priv_);
  EXPECT_TRUE(std::equal(privBytes.begin() + 2, privBytes.begin() + 258, keyFile.begin() + 10));
}

TEST_F(KelvaneToolsTest, SignatureVerifiesWithOpensslAgainstTheExportedKey) {
  Generate();
  ASSERT_EQ(LoadSigningKey(priv_.string()), KeyLoadResult::kOk);
  WriteFile(Apps() / "Bin/Player.exe", Filled(100000));
  ASSERT_EQ(SignFile(AppDevicePath("Bin/Player.exe"), 0, 0, 5, 1, 2, 2), 1);
  const ProgramRun exported =
      RunShell(kKeys + " export-public " + Q(priv_) + " --pem " + Q(tmp_ / "pub.pem"));
  ASSERT_EQ(exported.status, 0) << exported.output;
  const fs::path sig = RawSignature(AppDevicePath("Bin/Player.sig"));
  const ProgramRun verified =
      RunShell("openssl dgst -md5 -verify " + Q(tmp_ / "pub.pem") + " -signature " + Q(sig) + " " +
               Q(Apps() / "Bin/Player.exe"));
  EXPECT_EQ(verified.status, 0) << verified.output;
  EXPECT_NE(verified.output.find("Verified OK"), std::string::npos) << verified.output;
  // And a changed file does not verify with openssl either.
  Bytes changed = Filled(100000);
  changed[500] ^= 1;
  WriteFile(Apps() / "Bin/Player.exe", changed);
  EXPECT_NE(RunShell("openssl dgst -md5 -verify " + Q(tmp_ / "pub.pem") + " -signature " + Q(sig) +
                     " " + Q(Apps() / "Bin/Player.exe"))
                .status,
            0);
  // The key file's record exports to the same key.
  ASSERT_EQ(
      RunShell(kKeys + " export-public " + Q(tmp_ / "pkeys2.e") + " --pem " + Q(tmp_ / "pub2.pem"))
          .status,
      0);
  EXPECT_EQ(ReadFile(tmp_ / "pub.pem"), ReadFile(tmp_ / "pub2.pem"));
}

TEST_F(KelvaneToolsTest, OpensslSignatureVerifiesInKelvane) {
  Generate();
  // The imported PEM signs with openssl; Kelvane's verifier accepts the result.
  RsaPrivateKey key;
  std::string error;
  ASSERT_TRUE(keytool::ReadPrivateRecord(priv_.string(), key, error)) << error;
  std::string pem;
  ASSERT_TRUE(keytool::PrivateToPem(key, pem, error)) << error;
  WriteFile(tmp_ / "priv.pem", Bytes(pem.begin(), pem.end()));
  WriteFile(Apps() / "App.exe", Filled(7777));
  ASSERT_EQ(RunShell("openssl dgst -md5 -sign " + Q(tmp_ / "priv.pem") + " -out " +
                     Q(tmp_ / "s.bin") + " " + Q(Apps() / "App.exe"))
                .status,
            0);
  const Bytes s = ReadFile(tmp_ / "s.bin");
  ASSERT_EQ(s.size(), 128u);
  SignatureRecord record{1, 2, 2, 5, 0, 7777, {}, 128};
  std::copy(s.begin(), s.end(), record.signature);
  std::uint8_t bytes[kSignatureRecordSize];
  StoreRecord(record, bytes);
  std::uint8_t stream[kCodecBufferSize] = {};
  const std::uint32_t bits = SigEncode(bytes, sizeof bytes, stream);
  Bytes file(4);
  StoreLe32(file.data(), bits);
  file.insert(file.end(), stream, stream + (bits + 7) / 8);
  WriteFile(Apps() / "App.sig", file);
  EXPECT_EQ(VerifyFile(AppDevicePath("App.exe"), 1), 1);
}

TEST_F(KelvaneToolsTest, ImportTakesPkcs1AndPkcs8Keys) {
  ASSERT_EQ(RunShell("openssl genrsa -traditional -out " + Q(tmp_ / "k1.pem") + " 1024").status, 0);
  ASSERT_EQ(
      RunShell("openssl pkey -in " + Q(tmp_ / "k1.pem") + " -out " + Q(tmp_ / "k8.pem")).status, 0);
  ASSERT_NE(ReadFile(tmp_ / "k1.pem").size(), 0u);
  for (const char* name : {"k1.pem", "k8.pem"}) {
    const fs::path out = tmp_ / (std::string(name) + ".key");
    const ProgramRun r = RunShell(kKeys + " import " + Q(tmp_ / name) + " --private " + Q(out));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(LoadSigningKey(out.string()), KeyLoadResult::kOk) << name;
  }
  EXPECT_EQ(ReadFile(tmp_ / "k1.pem.key"), ReadFile(tmp_ / "k8.pem.key"));
  // A 2048-bit key does not fit the device's records.
  ASSERT_EQ(RunShell("openssl genrsa -out " + Q(tmp_ / "big.pem") + " 2048").status, 0);
  EXPECT_NE(RunShell(kKeys + " import " + Q(tmp_ / "big.pem") + " --private " + Q(tmp_ / "big.key"))
                .status,
            0);
  EXPECT_FALSE(fs::exists(tmp_ / "big.key"));
}

TEST_F(KelvaneToolsTest, AddPublicAppendsRecordsWithTheirIds) {
  Generate();
  ASSERT_EQ(RunShell("openssl genrsa -out " + Q(tmp_ / "other.pem") + " 1024").status, 0);
  ASSERT_EQ(RunShell("openssl pkey -in " + Q(tmp_ / "other.pem") + " -pubout -out " +
                     Q(tmp_ / "other.pub"))
                .status,
            0);
  const fs::path kf = tmp_ / "pkeys2.e";
  ASSERT_EQ(RunShell(kKeys + " add-public " + Q(tmp_ / "other.pub") + " --key-file " + Q(kf) +
                     " --ids 7,9")
                .status,
            0);
  ASSERT_EQ(
      RunShell(kKeys + " add-public " + Q(priv_) + " --key-file " + Q(kf) + " --ids 3,4").status,
      0);
  const Bytes b = ReadFile(kf);
  ASSERT_EQ(b.size(), 3 * 266u);
  EXPECT_EQ(Bytes(b.begin() + 266, b.begin() + 274), (Bytes{7, 0, 0, 0, 9, 0, 0, 0}));
  EXPECT_EQ(Bytes(b.begin() + 532, b.begin() + 540), (Bytes{3, 0, 0, 0, 4, 0, 0, 0}));
  EXPECT_NE(
      RunShell(kKeys + " add-public " + Q(priv_) + " --key-file " + Q(kf) + " --ids 7").status, 0);
}

TEST_F(KelvaneToolsTest, HeadlessRunCompletesAndFails) {
  Generate();
  WriteFile(Apps() / "Bin/Player.exe", Filled(3000));
  ProgramRun r = Kelvane("--headless --root " + Q(root_) + " --key " + Q(priv_));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Bin\\Player.exe\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Complete Signature!\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("warning"), std::string::npos) << r.output;
  // Without the key file nothing verifies: the run still works, with a warning.
  fs::rename(root_ / "VORTAN/pkeys2.e", tmp_ / "saved.e");
  r = Kelvane("--headless --root " + Q(root_) + " --key " + Q(priv_));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("every file is signed anew"), std::string::npos) << r.output;
  fs::rename(tmp_ / "saved.e", root_ / "VORTAN/pkeys2.e");
  // The settings stand in for the options.
  r = RunShell("KELVANE_ROOT=" + Q(root_) + " KELVANE_SIGNING_KEY=" + Q(priv_) + " " + kKelvane +
               " --headless");
  EXPECT_EQ(r.status, 0) << r.output;
  // A 252-character path fails the run.
  WriteFile(Apps() / (std::string(168, 'x') + ".exe"), Filled(10));
  r = Kelvane("--headless --root " + Q(root_) + " --key " + Q(priv_));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("Signature Failed!\n"), std::string::npos) << r.output;
}

TEST_F(KelvaneToolsTest, UnusableSetupsStopBeforeAnythingIsWritten) {
  Generate();
  WriteFile(Apps() / "App.exe", Filled(3000));
  fs::copy_file(priv_, tmp_ / "open.key");
  fs::permissions(tmp_ / "open.key",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::copy_file(tmp_ / "pkeys2.e", tmp_ / "wrong.key");
  fs::permissions(tmp_ / "wrong.key", fs::perms::owner_read | fs::perms::owner_write);
  const std::string root = " --root " + Q(root_);
  const struct {
    std::string args;
    const char* says;
  } cases[] = {
      {"--headless --root " + Q(tmp_ / "absent") + " --key " + Q(priv_), "missing"},
      {"--headless --key " + Q(priv_), "no device root"},
      {"--headless" + root, "no signing key"},
      {"--headless" + root + " --key " + Q(tmp_ / "absent.key"), "cannot be opened"},
      {"--headless" + root + " --key " + Q(tmp_ / "open.key"), "group or others"},
      {"--headless" + root + " --key " + Q(tmp_ / "wrong.key"), "706"},
      {root + " --key " + Q(priv_), "no X display (DISPLAY is not set)"},
      {root + " --key " + Q(priv_) + " --window", "Use --headless"},
      {"--headless --bogus", "unknown argument"},
  };
  for (const auto& c : cases) {
    const ProgramRun r = RunShell("env -u KELVANE_ROOT -u KELVANE_SIGNING_KEY -u DISPLAY " +
                                  kKelvane + " " + c.args);
    EXPECT_EQ(r.status, 2) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
    EXPECT_FALSE(fs::exists(root_ / "SigList.log")) << c.args;
    EXPECT_FALSE(fs::exists(Apps() / "App.sig")) << c.args;
  }
}

struct CrtCase {
  const char* name;
  friend void PrintTo(const CrtCase& v, std::ostream* os) { *os << v.name; }
  void (*mutate)(RsaPrivateKey&);
  const char* says;
};

class KelvaneKeysImport : public KelvaneToolsTest, public ::testing::WithParamInterface<CrtCase> {};

TEST_P(KelvaneKeysImport, RefusesInconsistentCrtValuesAndSaysWhy) {
  RsaPrivateKey broken = TestKey();
  GetParam().mutate(broken);
  std::string pem, error;
  ASSERT_TRUE(keytool::PrivateToPem(broken, pem, error)) << error;
  const fs::path in = tmp_ / "broken.pem", out = tmp_ / "broken.key";
  WriteFile(in, Bytes(pem.begin(), pem.end()));
  // OpenSSL's own check refuses it as well (it says so, with exit status 0).
  const ProgramRun check = RunShell("openssl rsa -check -noout -in " + Q(in));
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_NE(check.output.find("RSA key not ok"), std::string::npos) << check.output;
  const ProgramRun r = RunShell(kKeys + " import " + Q(in) + " --private " + Q(out));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find(GetParam().says), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(out));
}

INSTANTIATE_TEST_SUITE_P(
    KeyTools, KelvaneKeysImport,
    ::testing::Values(
        CrtCase{"exponent1", [](RsaPrivateKey& k) { k.exponent1[40] ^= 0x01; }, "exponent1"},
        CrtCase{"exponent2", [](RsaPrivateKey& k) { k.exponent2[40] ^= 0x01; }, "exponent2"},
        CrtCase{"coefficient", [](RsaPrivateKey& k) { k.coefficient[40] ^= 0x01; }, "coefficient"},
        CrtCase{"privateExponent", [](RsaPrivateKey& k) { k.privateExponent[100] ^= 0x01; },
                "d is not"},
        CrtCase{"modulus", [](RsaPrivateKey& k) { k.modulus[127] ^= 0x02; }, "n is not"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(KelvaneToolsTest, KeyToolsNeverWriteThroughALink) {
  Generate();
  ASSERT_EQ(RunShell("openssl genrsa -out " + Q(tmp_ / "k.pem") + " 1024").status, 0);
  const fs::path target = tmp_ / "target";
  const Bytes precious{'k', 'e', 'e', 'p'};
  const struct {
    const char* name;
    std::string command;  // writes to tmp_/out
  } cases[] = {
      {"generate private",
       kKeys + " generate --private " + Q(tmp_ / "out") + " --key-file " + Q(tmp_ / "other.e")},
      {"generate key file",
       kKeys + " generate --private " + Q(tmp_ / "other.key") + " --key-file " + Q(tmp_ / "out")},
      {"import", kKeys + " import " + Q(tmp_ / "k.pem") + " --private " + Q(tmp_ / "out")},
      {"add-public", kKeys + " add-public " + Q(priv_) + " --key-file " + Q(tmp_ / "out")},
      {"export-public", kKeys + " export-public " + Q(priv_) + " --pem " + Q(tmp_ / "out")},
  };
  for (const auto& c : cases) {
    for (bool dangling : {false, true}) {
      fs::remove(tmp_ / "out");
      fs::remove(target);
      if (!dangling) WriteFile(target, precious);
      ASSERT_EQ(symlink(target.c_str(), (tmp_ / "out").c_str()), 0);
      const ProgramRun r = RunShell(c.command);
      EXPECT_EQ(r.status, 1) << c.name << "\n" << r.output;
      EXPECT_NE(r.output.find("symbolic link"), std::string::npos) << c.name << "\n" << r.output;
      if (dangling) {
        EXPECT_FALSE(fs::exists(target)) << c.name;
      } else {
        EXPECT_EQ(ReadFile(target), precious) << c.name;
      }
    }
    // A second hard link to the output would be changed too: refused as well.
    fs::remove(tmp_ / "out");
    WriteFile(target, precious);
    ASSERT_EQ(link(target.c_str(), (tmp_ / "out").c_str()), 0);
    const ProgramRun r = RunShell(c.command);
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.output;
    EXPECT_NE(r.output.find("hard links"), std::string::npos) << c.name << "\n" << r.output;
    EXPECT_EQ(ReadFile(target), precious) << c.name;
  }
}

}  // namespace
}  // namespace kelvane_test
