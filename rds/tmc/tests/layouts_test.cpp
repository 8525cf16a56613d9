// The ALERT-C layouts and code tables against values worked out from the standard's tables.
#include "rds/tmc/alert_c.h"

#include <gtest/gtest.h>

namespace rds::tmc {
namespace {

std::vector<bool> Bits(const std::string& written) {
  std::vector<bool> bits;
  for (char c : written) {
    if (c == '0' || c == '1') bits.push_back(c == '1');
  }
  return bits;
}

struct FreeFormatCase {
  const char* name;
  const char* bits;
  std::vector<FreeField> fields;
};

// Every label, each with its data width: 3, 3, 5, 5, 5, 8, 8, 8, 8, 11, 16, 16, 16, 16, 0, 0.
const FreeFormatCase kFreeFormat[] = {
    {"ShortLabels",
     "0000 101  0001 011  0010 01011  0011 10100  0100 11111  0101 10000001  0110 00000011"
     "  0111 01100000  1000 11001000  1110",
     {{Label::Duration, 5},
      {Label::ControlCode, 3},
      {Label::Length, 11},
      {Label::SpeedLimit, 20},
      {Label::Quantifier5, 31},
      {Label::Quantifier8, 129},
      {Label::Supplementary, 3},
      {Label::StartTime, 96},
      {Label::StopTime, 200},
      {Label::Separator, 0}}},
    {"LongLabels",
     "1001 11111111111  1010 0000000000000001  1011 1000000000000000  1100 0101010101010101"
     "  1101 1111111111111111  1111",
     {{Label::AdditionalEvent, 2047},
      {Label::DiversionRoute, 1},
      {Label::Destination, 0x8000},
      {Label::Reserved12, 0x5555},
      {Label::CrossLinkage, 0xFFFF},
      {Label::Reserved15, 0}}},
    // Zeros after the last field are padding, not a duration of 0.
    {"PaddingIsNoField", "0011 00001 0000000000000000000", {{Label::SpeedLimit, 1}}},
    // A label whose data would run past the end is not taken.
    {"TruncatedLabel", "0011 00001 1010 000000000000", {{Label::SpeedLimit, 1}}},
    {"DurationZeroBeforeMore",
     "0000 000 0011 00010",
     {{Label::Duration, 0}, {Label::SpeedLimit, 2}}},
};
class FreeFormat : public ::testing::TestWithParam<FreeFormatCase> {};

TEST_P(FreeFormat, Fields) {
  EXPECT_EQ(ParseFreeFormat(Bits(GetParam().bits)), GetParam().fields);
}
INSTANTIATE_TEST_SUITE_P(Labels, FreeFormat, ::testing::ValuesIn(kFreeFormat),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(FreeFormatBuilder, RoundTripsInWholeGroups) {
  std::vector<FreeField> fields{
      {Label::AdditionalEvent, 2047}, {Label::Separator, 0}, {Label::Destination, 77}};
  std::vector<bool> bits = FreeFormatBits(fields);
  EXPECT_EQ(bits.size(), 56u);
  EXPECT_EQ(ParseFreeFormat(bits), fields);
}

TEST(ServiceBits, Variant0) {
  // 00 00 LTN=63 (111111) AFI=1 M=1 I N R U = 1001: 0000 1111 1111 1001.
  auto b = ParseServiceBits(0x0FF9);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->variant, 0);
  EXPECT_EQ(b->ltn, 63);
  EXPECT_TRUE(b->afi);
  EXPECT_TRUE(b->enhancedMode);
  EXPECT_EQ(b->scope, kInternational | kUrban);
  EXPECT_EQ(ScopeLetters(b->scope), "IU");
}

TEST(ServiceBits, Variant1) {
  // 01 G=3 SID=5 (000101) Ta=2 Tw=1 Td=3: 0111 0001 0110 0111.
  auto b = ParseServiceBits(0x7167);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->variant, 1);
  EXPECT_EQ(GapGroups(b->gap), 11);
  EXPECT_EQ(b->sid, 5);
  EXPECT_EQ(ActivitySeconds(b->activityTime), 16);
  EXPECT_EQ(WindowSeconds(b->windowTime), 2);
  EXPECT_EQ(DelaySeconds(b->delayTime), 3);
  EXPECT_EQ(ServiceBitsBlockC(*b), 0x7167);
}

TEST(ServiceBits, ReservedVariants) {
  EXPECT_FALSE(ParseServiceBits(0x8000));
  EXPECT_FALSE(ParseServiceBits(0xC000));
}

TEST(Group8A, Kinds) {
  EXPECT_EQ(ParseGroup8A(0x8009, 0x1065, 0x3039).kind, GroupKind::Single);
  EXPECT_EQ(ParseGroup8A(0x8002, 0x8191, 0x3039).kind, GroupKind::First);
  UserGroup s = ParseGroup8A(0x8002, 0x6ABC, 0xDEF0);  // second group, 2 remaining
  EXPECT_EQ(s.kind, GroupKind::Subsequent);
  EXPECT_TRUE(s.second);
  EXPECT_EQ(s.remaining, 2);
  EXPECT_EQ(s.freeBits, 0xABCDEF0u);
  UserGroup t = ParseGroup8A(0x8019, 0x1234, 0x5678);
  EXPECT_EQ(t.kind, GroupKind::Tuning);
  EXPECT_EQ(t.variant, 9);
}

struct CodeCase {
  const char* name;
  int got, want;
};
const CodeCase kCodes[] = {
    {"Length0IsOver100", LengthKm(0), 101},
    {"Length1", LengthKm(1), 1},
    {"Length10", LengthKm(10), 10},
    {"Length11", LengthKm(11), 12},
    {"Length15", LengthKm(15), 20},
    {"Length16", LengthKm(16), 25},
    {"Length31", LengthKm(31), 100},
    {"Speed1", SpeedLimitKmh(1), 5},
    {"Speed24", SpeedLimitKmh(24), 120},
    {"Gap0", GapGroups(0), 3},
    {"Gap2", GapGroups(2), 8},
    {"Af1", static_cast<int>(AfCodeKHz(1)), 87600},
    {"Af204", static_cast<int>(AfCodeKHz(204)), 107900},
    {"Af205None", static_cast<int>(AfCodeKHz(205)), 0},
};
class CodeTables : public ::testing::TestWithParam<CodeCase> {};
TEST_P(CodeTables, Value) {
  EXPECT_EQ(GetParam().got, GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(Codes, CodeTables, ::testing::ValuesIn(kCodes),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(TimeCodes, Text) {
  EXPECT_EQ(TimeCodeText(0), "00:00");
  EXPECT_EQ(TimeCodeText(95), "23:45");
  EXPECT_EQ(TimeCodeText(96), "day +0 00:00");
  EXPECT_EQ(TimeCodeText(200), "day +4 08:00");
  EXPECT_EQ(TimeCodeText(201), "day 1 of month");
  EXPECT_EQ(TimeCodeText(231), "day 31 of month");
  EXPECT_EQ(TimeCodeText(232), "mid January");
  EXPECT_EQ(TimeCodeText(255), "end December");
}

}  // namespace
}  // namespace rds::tmc
