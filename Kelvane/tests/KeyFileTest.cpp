#include <cstring>
#include <ostream>

#include "KelvaneTest.h"

namespace kelvane_test {
namespace {

class KeyFileTest : public DeviceRootTest {
 protected:
  // A key file of records (ids, a modulus whose second-lowest byte tells them apart), cut to
  // `size`.
  void WriteKeyFile(const std::vector<std::pair<int, int>>& ids, std::size_t size = SIZE_MAX) {
    Bytes file;
    std::uint8_t tag = 1;
    for (auto [a, b] : ids) {
      KeyFileRecord r{a, b, RsaPublicKeyOf(TestKey())};
      r.key.modulus[126] = tag++;
      std::uint8_t bytes[kKeyFileRecordSize];
      StoreKeyFileRecord(r, bytes);
      file.insert(file.end(), bytes, bytes + sizeof bytes);
    }
    if (size < file.size()) file.resize(size);
    WriteFile(root_ / "VORTAN/pkeys2.e", file);
  }

  // The tag of the key found for (1, a, b), or 0 when none is found.
  static int Found(int a, int b) {
    const RsaPublicKey* key = nullptr;
    if (FindPublicKey(1, a, b, key) != 0) return 0;
    EXPECT_EQ(key->bits, 1024);
    return key->modulus[126];
  }
};

TEST_F(KeyFileTest, KeyFileOf532BytesHoldsTwoRecords) {
  WriteKeyFile({{2, 2}, {3, 4}});
  ASSERT_EQ(fs::file_size(root_ / "VORTAN/pkeys2.e"), 532u);
  EXPECT_EQ(Found(2, 2), 1);
  EXPECT_EQ(Found(3, 4), 2);
  EXPECT_EQ(Found(4, 3), 0);
}

TEST_F(KeyFileTest, KeyFileOf400BytesHoldsOneRecordAndACutOne) {
  WriteKeyFile({{2, 2}, {3, 4}}, 400);
  EXPECT_EQ(Found(2, 2), 1);
  EXPECT_EQ(Found(3, 4), 0);
}

TEST_F(KeyFileTest, DuplicateIdsFindTheFirst) {
  WriteKeyFile({{5, 6}, {2, 2}, {2, 2}});
  EXPECT_EQ(Found(2, 2), 2);
}

TEST_F(KeyFileTest, StoredRecordLayout) {
  WriteKeyFile({{0x01020304, -2}});
  const Bytes b = ReadFile(root_ / "VORTAN/pkeys2.e");
  ASSERT_EQ(b.size(), 266u);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 10),
            (Bytes{0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x04}));
  EXPECT_EQ(b[136], 1);  // modulus, right-aligned, ends at 137
  EXPECT_EQ(b[137], TestKey().modulus[127]);
  EXPECT_EQ(b[265], TestKey().publicExponent[127]);
}

TEST_F(KeyFileTest, NothingIsFoundWithoutAKeyFile) {
  EXPECT_EQ(Found(2, 2), 0);
  WriteKeyFile({{2, 2}});
  ArmFault(FaultPoint::kOpenRead, 0, 1);
  EXPECT_EQ(Found(2, 2), 0);
  EXPECT_EQ(Found(2, 2), 1);
}

TEST_F(KeyFileTest, OnlyKeySetOneIsInTheKeyFile) {
  WriteKeyFile({{2, 2}});
  const RsaPublicKey* key = nullptr;
  EXPECT_EQ(FindPublicKey(0, 2, 2, key), 1);
  EXPECT_EQ(FindPublicKey(2, 2, 2, key), 1);
}

struct ImpossibleKey {
  const char* name;
  friend void PrintTo(const ImpossibleKey& v, std::ostream* os) { *os << v.name; }
  void (*mutate)(RsaPublicKey&);
};

class KeyFileImpossibleKeys : public KeyFileTest,
                              public ::testing::WithParamInterface<ImpossibleKey> {};

void SetExponent(RsaPublicKey& k, std::uint32_t e) {
  std::memset(k.publicExponent, 0, sizeof k.publicExponent);
  for (int i = 0; i < 4; ++i) k.publicExponent[127 - i] = static_cast<std::uint8_t>(e >> (8 * i));
}

TEST_P(KeyFileImpossibleKeys, AreNotFound) {
  // Found as they stand, then with the fault that no RSA key has.
  WriteKeyFile({{2, 2}});
  ASSERT_NE(Found(2, 2), 0);
  KeyFileRecord r{2, 2, RsaPublicKeyOf(TestKey())};
  GetParam().mutate(r.key);
  std::uint8_t bytes[kKeyFileRecordSize];
  StoreKeyFileRecord(r, bytes);
  WriteFile(root_ / "VORTAN/pkeys2.e", Bytes(bytes, bytes + sizeof bytes));
  const RsaPublicKey* key = nullptr;
  EXPECT_EQ(FindPublicKey(1, 2, 2, key), 1);
}

INSTANTIATE_TEST_SUITE_P(
    KeyFile, KeyFileImpossibleKeys,
    ::testing::Values(ImpossibleKey{"exponentOne", [](RsaPublicKey& k) { SetExponent(k, 1); }},
                      ImpossibleKey{"exponentZero", [](RsaPublicKey& k) { SetExponent(k, 0); }},
                      ImpossibleKey{"exponentTwo", [](RsaPublicKey& k) { SetExponent(k, 2); }},
                      ImpossibleKey{"exponentEven", [](RsaPublicKey& k) { SetExponent(k, 65536); }},
                      ImpossibleKey{"exponentEvenHighBytes",
                                    [](RsaPublicKey& k) {
                                      SetExponent(k, 0x10000);
                                      k.publicExponent[0] = 1;
                                    }},
                      ImpossibleKey{"modulusEven", [](RsaPublicKey& k) { k.modulus[127] &= 0xFE; }},
                      ImpossibleKey{
                          "modulusZero",
                          [](RsaPublicKey& k) { std::memset(k.modulus, 0, sizeof k.modulus); }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(KeyFileTest, OddExponentsAboveOneAreFound) {
  for (std::uint32_t e : {3u, 17u, 65537u, 0x01000001u}) {
    KeyFileRecord r{2, 2, RsaPublicKeyOf(TestKey())};
    SetExponent(r.key, e);
    std::uint8_t bytes[kKeyFileRecordSize];
    StoreKeyFileRecord(r, bytes);
    WriteFile(root_ / "VORTAN/pkeys2.e", Bytes(bytes, bytes + sizeof bytes));
    const RsaPublicKey* key = nullptr;
    EXPECT_EQ(FindPublicKey(1, 2, 2, key), 0) << e;
  }
}

TEST_F(KeyFileTest, KeyFileNameIgnoresCase) {
  WriteKeyFile({{2, 2}});
  fs::rename(root_ / "VORTAN", root_ / "vortan");
  fs::rename(root_ / "vortan/pkeys2.e", root_ / "vortan/PKEYS2.E");
  EXPECT_EQ(Found(2, 2), 1);
}

// --- the signing key ---------------------------------------------------------------------------

class SigningKeyTest : public DeviceRootTest {
 protected:
  std::string WriteKey(const Bytes& bytes, mode_t mode) {
    const std::string path = (tmp_ / "key").string();
    WriteFile(path, bytes);
    chmod(path.c_str(), mode);
    return path;
  }
  static Bytes KeyBytes() {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&TestKey());
    return Bytes(p, p + sizeof(RsaPrivateKey));
  }
};

TEST_F(SigningKeyTest, FoundOnlyForKeySetOneIdsTwoTwo) {
  const RsaPrivateKey* key = nullptr;
  EXPECT_EQ(FindSigningKey(1, 2, 2, key), 1);  // nothing loaded yet
  ASSERT_EQ(LoadSigningKey(WriteKey(KeyBytes(), 0600)), KeyLoadResult::kOk);
  ASSERT_EQ(FindSigningKey(1, 2, 2, key), 0);
  EXPECT_EQ(std::memcmp(key, &TestKey(), sizeof(RsaPrivateKey)), 0);
  EXPECT_EQ(FindSigningKey(0, 2, 2, key), 1);
  EXPECT_EQ(FindSigningKey(1, 2, 3, key), 1);
  EXPECT_EQ(FindSigningKey(1, 3, 2, key), 1);
  ForgetSigningKey();
  EXPECT_EQ(FindSigningKey(1, 2, 2, key), 1);
}

TEST_F(SigningKeyTest, ReadOnlyForTheOwnerIsAccepted) {
  EXPECT_EQ(LoadSigningKey(WriteKey(KeyBytes(), 0400)), KeyLoadResult::kOk);
}

struct KeyCase {
  const char* name;
  friend void PrintTo(const KeyCase& v, std::ostream* os) { *os << v.name; }
  mode_t mode;
  void (*mutate)(Bytes&);
  KeyLoadResult result;
};

class SigningKeyRefusals : public SigningKeyTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(SigningKeyRefusals, AreRefusedAndLeaveNoKey) {
  Bytes bytes = KeyBytes();
  GetParam().mutate(bytes);
  EXPECT_EQ(LoadSigningKey(WriteKey(bytes, GetParam().mode)), GetParam().result);
  const RsaPrivateKey* key = nullptr;
  EXPECT_EQ(FindSigningKey(1, 2, 2, key), 1);
}

INSTANTIATE_TEST_SUITE_P(
    SigningKey, SigningKeyRefusals,
    ::testing::Values(
        KeyCase{"groupReadable", 0640, [](Bytes&) {}, KeyLoadResult::kTooOpen},
        KeyCase{"othersReadable", 0604, [](Bytes&) {}, KeyLoadResult::kTooOpen},
        KeyCase{"worldReadable", 0644, [](Bytes&) {}, KeyLoadResult::kTooOpen},
        KeyCase{"short", 0600, [](Bytes& b) { b.pop_back(); }, KeyLoadResult::kWrongSize},
        KeyCase{"long", 0600, [](Bytes& b) { b.push_back(0); }, KeyLoadResult::kWrongSize},
        KeyCase{"wrongBits", 0600, [](Bytes& b) { b[0] = 0x00, b[1] = 0x02; },
                KeyLoadResult::kBadKey},
        KeyCase{"corruptExponent", 0600, [](Bytes& b) { b[514 + 40] ^= 0x01; },
                KeyLoadResult::kBadKey},
        KeyCase{
            "primesSwapped", 0600,
            [](Bytes& b) { std::swap_ranges(b.begin() + 386, b.begin() + 450, b.begin() + 450); },
            KeyLoadResult::kBadKey}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SigningKeyTest, MissingOrNotAFileIsRefused) {
  EXPECT_EQ(LoadSigningKey((tmp_ / "absent").string()), KeyLoadResult::kMissing);
  fs::create_directories(tmp_ / "folder");
  chmod((tmp_ / "folder").c_str(), 0700);
  EXPECT_EQ(LoadSigningKey((tmp_ / "folder").string()), KeyLoadResult::kNotAFile);
}

}  // namespace
}  // namespace kelvane_test
