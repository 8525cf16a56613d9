// The code tables against the standard's tables (character set, programme types, languages,
// countries, AF codes) and the date of a Modified Julian Day against the standard's formula.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "rds/decoder.h"

namespace rds {
namespace {

struct CharCase {
  uint8_t code;
  const char* utf8;
};

class CharacterSetTest : public testing::TestWithParam<CharCase> {};

TEST_P(CharacterSetTest, CodeGivesItsCharacter) {
  EXPECT_EQ(CharacterUtf8(GetParam().code), GetParam().utf8);
}

// Positions of the G0 table where it differs from ASCII, and samples of every row above 0x7F.
INSTANTIATE_TEST_SUITE_P(
    Tables, CharacterSetTest,
    testing::Values(CharCase{0x20, " "}, CharCase{0x41, "A"}, CharCase{0x7A, "z"},
                    CharCase{0x24, "¤"}, CharCase{0x5E, "―"}, CharCase{0x60, "‖"},
                    CharCase{0x7E, "¯"}, CharCase{0x80, "á"}, CharCase{0x82, "é"},
                    CharCase{0x8D, "ß"}, CharCase{0x91, "ä"}, CharCase{0x97, "ö"},
                    CharCase{0x99, "ü"}, CharCase{0xA9, "€"}, CharCase{0xAA, "£"},
                    CharCase{0xAB, "$"}, CharCase{0xBB, "°"}, CharCase{0xC1, "À"},
                    CharCase{0xCB, "Č"}, CharCase{0xD1, "Ä"}, CharCase{0xD7, "Ö"},
                    CharCase{0xD9, "Ü"}, CharCase{0xE1, "Å"}, CharCase{0xE7, "Ø"},
                    CharCase{0xF1, "å"}, CharCase{0xF7, "ø"}, CharCase{0x0A, " "},
                    CharCase{0x1F, ""}, CharCase{0x07, "?"}, CharCase{0x00, "?"}),
    [](const auto& p) {
      char name[8];
      std::snprintf(name, sizeof name, "Code%02X", p.param.code);
      return std::string(name);
    });

TEST(Tables, ProgrammeTypesOfBothTables) {
  struct Case {
    int code;
    const char* rds;
    const char* rbds;
  } cases[] = {{0, "None", "None"},
               {1, "News", "News"},
               {2, "Current Affairs", "Information"},
               {5, "Education", "Rock"},
               {10, "Pop Music", "Country"},
               {18, "Children's Programmes", "Language"},
               {23, "Leisure", "College"},
               {29, "Documentary", "Weather"},
               {30, "Alarm Test", "Emergency Test"},
               {31, "Alarm", "Emergency"}};
  for (const Case& c : cases) {
    EXPECT_STREQ(ProgrammeTypeName(c.code, false), c.rds) << c.code;
    EXPECT_STREQ(ProgrammeTypeName(c.code, true), c.rbds) << c.code;
  }
  EXPECT_STREQ(ProgrammeTypeName(32, false), "");
}

TEST(Tables, Languages) {
  EXPECT_STREQ(LanguageName(0x00), "Unknown");
  EXPECT_STREQ(LanguageName(0x09), "English");
  EXPECT_STREQ(LanguageName(0x0F), "French");
  EXPECT_STREQ(LanguageName(0x2B), "Walloon");
  EXPECT_STREQ(LanguageName(0x2C), "");
  EXPECT_STREQ(LanguageName(0x45), "Zulu");
  EXPECT_STREQ(LanguageName(0x56), "Russian");
  EXPECT_STREQ(LanguageName(0x69), "Japanese");
  EXPECT_STREQ(LanguageName(0x7F), "Amharic");
}

TEST(Tables, CountriesByEccAndPi) {
  EXPECT_STREQ(CountryName(0xD318, 0xE0), "Germany");
  EXPECT_STREQ(CountryName(0x1318, 0xE0), "Germany");
  EXPECT_STREQ(CountryName(0xA201, 0xE0), "Austria");
  EXPECT_STREQ(CountryName(0xC201, 0xE1), "United Kingdom");
  EXPECT_STREQ(CountryName(0xF201, 0xE1), "France");
  EXPECT_STREQ(CountryName(0x4201, 0xE1), "Switzerland");
  EXPECT_STREQ(CountryName(0x6201, 0xE1), "Finland");
  EXPECT_STREQ(CountryName(0x3201, 0xE2), "Poland");
  EXPECT_STREQ(CountryName(0xE201, 0xE2), "Spain");
  EXPECT_STREQ(CountryName(0xF201, 0xE2), "Norway");
  EXPECT_STREQ(CountryName(0x8201, 0xE3), "Netherlands");
  EXPECT_STREQ(CountryName(0xE201, 0xE3), "Sweden");
  EXPECT_STREQ(CountryName(0x8201, 0xE4), "Portugal");
  EXPECT_STREQ(CountryName(0x0201, 0xE0), "");
  EXPECT_STREQ(CountryName(0xD318, 0x00), "");
}

struct AfCodeCase {
  uint8_t code;
  bool lfmf;
  std::optional<Frequency> frequency;
};

class AfCodeTest : public testing::TestWithParam<AfCodeCase> {};

TEST_P(AfCodeTest, CodeGivesItsFrequency) {
  EXPECT_EQ(AfCodeFrequency(GetParam().code, GetParam().lfmf), GetParam().frequency);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, AfCodeTest,
    testing::Values(
        AfCodeCase{0, false, std::nullopt}, AfCodeCase{1, false, Frequency{87600, false}},
        AfCodeCase{204, false, Frequency{107900, false}}, AfCodeCase{205, false, std::nullopt},
        AfCodeCase{224, false, std::nullopt}, AfCodeCase{250, false, std::nullopt},
        AfCodeCase{1, true, Frequency{153, true}}, AfCodeCase{15, true, Frequency{279, true}},
        AfCodeCase{16, true, Frequency{531, true}}, AfCodeCase{135, true, Frequency{1602, true}},
        AfCodeCase{136, true, std::nullopt}, AfCodeCase{0, true, std::nullopt}),
    [](const auto& p) {
      return std::string(p.param.lfmf ? "LfMf" : "Fm") + std::to_string(p.param.code);
    });

// The standard's conversion from Modified Julian Day to a date (floating point, as written).
CivilTime StandardDate(int32_t mjd) {
  const int yp = static_cast<int>((mjd - 15078.2) / 365.25);
  const int mp = static_cast<int>((mjd - 14956.1 - static_cast<int>(yp * 365.25)) / 30.6001);
  CivilTime t;
  t.day = mjd - 14956 - static_cast<int>(yp * 365.25) - static_cast<int>(mp * 30.6001);
  const int k = (mp == 14 || mp == 15) ? 1 : 0;
  t.year = 1900 + yp + k;
  t.month = mp - 1 - k * 12;
  return t;
}

TEST(Tables, DateOfEveryModifiedJulianDayOfTheStandardsRange) {
  // 1900-03-01 (MJD 15079) to 2100-02-28 (MJD 88127).
  for (int32_t mjd = 15079; mjd <= 88127; ++mjd) {
    const CivilTime a = DateOfModifiedJulianDay(mjd), b = StandardDate(mjd);
    ASSERT_TRUE(a.year == b.year && a.month == b.month && a.day == b.day) << mjd;
  }
  const CivilTime example = DateOfModifiedJulianDay(45218);
  EXPECT_EQ(example.year, 1982);
  EXPECT_EQ(example.month, 9);
  EXPECT_EQ(example.day, 6);
}

}  // namespace
}  // namespace rds
