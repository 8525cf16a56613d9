// UTF-16 and UTF-8 against the Unicode standard's own forms: its example string (U+004D U+0430
// U+4E8C U+10302), the first and last code point of each UTF-8 length and of the supplementary
// planes, and the ill-formed sequences its well-formed byte table rules out.
#include <gtest/gtest.h>

#include <string>

#include "utf/utf.h"

namespace utf {
namespace {

struct WellFormed {
  const char* name;
  std::u16string utf16;
  std::string utf8;
};

class WellFormedText : public ::testing::TestWithParam<WellFormed> {};

TEST_P(WellFormedText, ConvertsBothWaysStrictAndLossy) {
  const WellFormed& c = GetParam();
  std::string utf8;
  std::u16string utf16;
  EXPECT_TRUE(Utf16ToUtf8(c.utf16, utf8));
  EXPECT_EQ(utf8, c.utf8);
  EXPECT_TRUE(Utf8ToUtf16(c.utf8, utf16));
  EXPECT_EQ(utf16, c.utf16);
  EXPECT_EQ(Utf16ToUtf8Lossy(c.utf16), c.utf8);
  EXPECT_EQ(Utf8ToUtf16Lossy(c.utf8), c.utf16);
}

INSTANTIATE_TEST_SUITE_P(
    Unicode, WellFormedText,
    ::testing::Values(WellFormed{"StandardExample", u"\u004D\u0430\u4E8C\U00010302",
                                 "\x4D\xD0\xB0\xE4\xBA\x8C\xF0\x90\x8C\x82"},
                      WellFormed{"Empty", u"", ""}, WellFormed{"Last1Byte", u"\u007F", "\x7F"},
                      WellFormed{"First2Byte", u"\u0080", "\xC2\x80"},
                      WellFormed{"Last2Byte", u"\u07FF", "\xDF\xBF"},
                      WellFormed{"First3Byte", u"\u0800", "\xE0\xA0\x80"},
                      WellFormed{"BeforeSurrogates", u"\uD7FF", "\xED\x9F\xBF"},
                      WellFormed{"AfterSurrogates", u"\uE000", "\xEE\x80\x80"},
                      WellFormed{"Replacement", u"\uFFFD", "\xEF\xBF\xBD"},
                      WellFormed{"Last3Byte", u"\uFFFF", "\xEF\xBF\xBF"},
                      WellFormed{"FirstSupplementary", u"\U00010000", "\xF0\x90\x80\x80"},
                      WellFormed{"LastCodePoint", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Utf16Units, SurrogatePairsAreTheStandardsArithmetic) {
  const std::u16string pair = u"\U00010302";
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(pair[0], 0xD800);
  EXPECT_EQ(pair[1], 0xDF02);
  std::size_t i = 0;
  char32_t c = 0;
  EXPECT_TRUE(NextCodePoint(pair, i, c));
  EXPECT_EQ(c, 0x10302u);
  EXPECT_EQ(i, 2u);
}

struct IllFormedUtf16 {
  const char* name;
  std::u16string in;
  std::string lossy;
};

class IllFormedUtf16Text : public ::testing::TestWithParam<IllFormedUtf16> {};

TEST_P(IllFormedUtf16Text, FailsStrictAndReplacesEachUnpairedSurrogate) {
  std::string out;
  EXPECT_FALSE(Utf16ToUtf8(GetParam().in, out));
  EXPECT_EQ(Utf16ToUtf8Lossy(GetParam().in), GetParam().lossy);
}

INSTANTIATE_TEST_SUITE_P(
    Unicode, IllFormedUtf16Text,
    ::testing::Values(
        IllFormedUtf16{"LoneHigh", std::u16string(1, char16_t{0xD800}), "\xEF\xBF\xBD"},
        IllFormedUtf16{"LoneLow", std::u16string(1, char16_t{0xDC00}), "\xEF\xBF\xBD"},
        IllFormedUtf16{"HighBeforeText", std::u16string{u'a', 0xDBFF, u'b'},
                       "a\xEF\xBF\xBD"
                       "b"},
        IllFormedUtf16{"LowBeforeHigh", std::u16string{0xDC00, 0xD800},
                       "\xEF\xBF\xBD\xEF\xBF\xBD"}),
    [](const auto& p) { return std::string(p.param.name); });

struct IllFormedUtf8 {
  const char* name;
  std::string in;
  std::u16string lossy;  // U+FFFD for each byte where no well-formed sequence starts
};

class IllFormedUtf8Text : public ::testing::TestWithParam<IllFormedUtf8> {};

TEST_P(IllFormedUtf8Text, FailsStrictAndReplacesWhatStartsNoSequence) {
  std::u16string out;
  EXPECT_FALSE(Utf8ToUtf16(GetParam().in, out));
  EXPECT_EQ(Utf8ToUtf16Lossy(GetParam().in), GetParam().lossy);
  char32_t c = 0;
  EXPECT_EQ(DecodeUtf8(GetParam().in, 0, c) == 0, GetParam().lossy[0] == kReplacement);
}

INSTANTIATE_TEST_SUITE_P(
    Unicode, IllFormedUtf8Text,
    ::testing::Values(
        IllFormedUtf8{"StrayContinuation", "\x80", u"\uFFFD"},
        IllFormedUtf8{"NeverUsedByte",
                      "A\xFF"
                      "B",
                      u"A\uFFFDB"},
        IllFormedUtf8{"Overlong2Byte", "\xC0\x80", u"\uFFFD\uFFFD"},
        IllFormedUtf8{"Overlong3Byte", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
        IllFormedUtf8{"Overlong4Byte", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        IllFormedUtf8{"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        IllFormedUtf8{"AboveLastCodePoint", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        IllFormedUtf8{"CutShort", "\xE2\x82", u"\uFFFD\uFFFD"},
        IllFormedUtf8{"CutShortBeforeText",
                      "\xE2\x82"
                      "A",
                      u"\uFFFD\uFFFDA"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace utf
