// Registry: values kept in the .reg file, surviving a reopen and other processes' writes.
#include <fstream>
#include <sstream>

#include "child_process.h"
#include "test_util.h"

namespace {

using platform::testing::RegistryReadString;
using platform_test::DeviceTest;

using Registry = DeviceTest;

int32_t SetString(const char16_t* key, const char16_t* name, const std::u16string& value) {
  platform::RegistryKey k = nullptr;
  int32_t rc = platform::RegistryCreateKey(key, &k);
  if (rc != platform::kRegistryOk) return rc;
  rc = platform::RegistrySetString(k, name, value.c_str(),
                                   static_cast<uint32_t>((value.size() + 1) * 2));
  platform::RegistryCloseKey(k);
  return rc;
}

std::string FileText() {
  std::ifstream in(platform::testing::RegistryFilePath());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(Registry, ValueIsWrittenInRegFormAndReadBack) {
  EXPECT_EQ(SetString(u"Drivers\\BuiltIn\\RDS\\Quintrel", u"Version", u"V08.11"), 0);
  EXPECT_EQ(RegistryReadString(u"Drivers\\BuiltIn\\RDS\\Quintrel", u"Version"), u"V08.11");
  const std::string text = FileText();
  EXPECT_NE(
      text.find("[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\RDS\\Quintrel]\n\"Version\"=\"V08.11\"\n"),
      std::string::npos)
      << text;
  EXPECT_EQ(platform::testing::OpenHandleCount(), handlesAtStart_);
}

TEST_F(Registry, ValuesSurviveAReopenOfTheStore) {
  ASSERT_EQ(SetString(u"Drivers\\BuiltIn\\RDS\\Quintrel", u"Version", u"V08.11"), 0);
  ASSERT_EQ(SetString(u"Drivers\\BuiltIn\\RDS\\Halvorn", u"Version", u"V08.04"), 0);
  platform::testing::ResetDevice();
  EXPECT_EQ(RegistryReadString(u"Drivers\\BuiltIn\\RDS\\Quintrel", u"Version"), u"V08.11");
  EXPECT_EQ(RegistryReadString(u"drivers\\builtin\\rds\\HALVORN", u"version"), u"V08.04");
  ASSERT_EQ(SetString(u"Drivers\\BuiltIn\\RDS\\Halvorn", u"Version", u"V09.00"), 0);  // replaces
  EXPECT_EQ(RegistryReadString(u"Drivers\\BuiltIn\\RDS\\Halvorn", u"Version"), u"V09.00");
  EXPECT_EQ(RegistryReadString(u"Drivers\\BuiltIn\\RDS\\Quintrel", u"Version"), u"V08.11");
  EXPECT_EQ(RegistryReadString(u"Drivers\\BuiltIn\\RDS\\Quintrel", u"Other"), std::nullopt);
  EXPECT_EQ(RegistryReadString(u"Drivers\\None", u"Version"), std::nullopt);
}

TEST_F(Registry, TextRoundTrips) {
  const std::u16string values[] = {u"", u"quote \" and back\\slash", u"Gr\u00FC\u00DFe \u6771",
                                   u"two\r\nlines", u"\U0001F4FB radio"};
  for (const auto& value : values) {
    ASSERT_EQ(SetString(u"Test\\RoundTrip", u"Value", value), 0);
    EXPECT_EQ(RegistryReadString(u"Test\\RoundTrip", u"Value"), value);
  }
}

TEST_F(Registry, ByteCountBoundsTheString) {
  platform::RegistryKey k = nullptr;
  ASSERT_EQ(platform::RegistryCreateKey(u"Test\\Bytes", &k), 0);
  const char16_t data[] = u"V08.11";
  EXPECT_EQ(platform::RegistrySetString(k, u"Short", data, 6), 0);  // three units, no NUL
  EXPECT_EQ(RegistryReadString(u"Test\\Bytes", u"Short"), u"V08");
  EXPECT_NE(platform::RegistrySetString(k, u"Odd", data, 5), 0);
  EXPECT_NE(platform::RegistrySetString(nullptr, u"Version", data, 14), 0);
  EXPECT_EQ(platform::RegistryCloseKey(k), 0);
  EXPECT_NE(platform::RegistryCloseKey(k), 0);
  EXPECT_NE(platform::RegistrySetString(k, u"Version", data, 14), 0);
}

TEST_F(Registry, FaultPointsRefuseKeyAndValue) {
  platform::testing::ArmFault(platform::testing::Fault::RegistryCreateKey(), 0, 1);
  platform::RegistryKey k = reinterpret_cast<platform::RegistryKey>(1);
  EXPECT_NE(platform::RegistryCreateKey(u"Drivers\\BuiltIn\\RDS\\Quintrel", &k), 0);
  EXPECT_EQ(k, nullptr);
  EXPECT_EQ(RegistryReadString(u"Drivers\\BuiltIn\\RDS\\Quintrel", u"Version"), std::nullopt);
  EXPECT_EQ(platform::testing::FaultPasses(platform::testing::Fault::RegistryCreateKey()), 1);

  platform::testing::ArmFault(platform::testing::Fault::RegistrySetValue());
  EXPECT_NE(SetString(u"Drivers\\BuiltIn\\RDS\\Quintrel", u"Version", u"V08.11"), 0);
  EXPECT_EQ(RegistryReadString(u"Drivers\\BuiltIn\\RDS\\Quintrel", u"Version"), std::nullopt);
  platform::testing::DisarmFault(platform::testing::Fault::RegistrySetValue());
  EXPECT_EQ(SetString(u"Drivers\\BuiltIn\\RDS\\Quintrel", u"Version", u"V08.11"), 0);
  EXPECT_EQ(platform::testing::OpenHandleCount(), handlesAtStart_);
}

TEST_F(Registry, UnwritableStoreFails) {
  // The registry file's folder is a regular file: nothing can be created there.
  const std::string blocker = *platform::testing::GetSetting("VBOARD_STATE_DIR") + "/blocker";
  std::ofstream(blocker) << "x";
  platform::testing::SetSetting("VBOARD_REGISTRY", blocker + "/registry.reg");
  platform::RegistryKey k = nullptr;
  EXPECT_NE(platform::RegistryCreateKey(u"Drivers", &k), 0);
  EXPECT_EQ(k, nullptr);
  EXPECT_EQ(platform::testing::OpenHandleCount(), handlesAtStart_);
}

TEST_F(Registry, LinesItDoesNotKnowAreKept) {
  {
    std::ofstream out(platform::testing::RegistryFilePath());
    out << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Other]\r\n"
           "\"Count\"=dword:00000004\r\n; a note\r\n\"Name\"=\"kept\"\r\n";
  }
  ASSERT_EQ(SetString(u"Other", u"Added", u"yes"), 0);
  EXPECT_EQ(RegistryReadString(u"Other", u"Name"), u"kept");
  EXPECT_EQ(RegistryReadString(u"Other", u"Added"), u"yes");
  const std::string text = FileText();
  EXPECT_NE(text.find("\"Count\"=dword:00000004\n"), std::string::npos) << text;
  EXPECT_NE(text.find("; a note\n"), std::string::npos) << text;
}

constexpr int kRounds = 40;

std::u16string RoundName(const char16_t* prefix, int i) {
  return prefix + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
         std::u16string(1, static_cast<char16_t>(u'0' + i / 26));
}

int WriteChildValues(const std::vector<int>&) {
  int failures = 0;
  for (int i = 0; i < kRounds; ++i)
    if (SetString(u"Shared", RoundName(u"Child", i).c_str(), u"c") != 0) ++failures;
  return failures == 0 ? 0 : 1;
}
const bool kWriterRole = platform_test::RegisterChildRole("registry-writer", WriteChildValues);

TEST_F(Registry, TwoProcessesKeepEachOthersValues) {
  const int child = platform_test::SpawnChild("registry-writer");
  ASSERT_GT(child, 0);
  for (int i = 0; i < kRounds; ++i)
    ASSERT_EQ(SetString(u"Shared", RoundName(u"Parent", i).c_str(), u"p"), 0);
  ASSERT_EQ(platform_test::WaitChild(child), 0);
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_EQ(RegistryReadString(u"Shared", RoundName(u"Parent", i)), u"p");
    EXPECT_EQ(RegistryReadString(u"Shared", RoundName(u"Child", i)), u"c");
  }
}

}  // namespace
