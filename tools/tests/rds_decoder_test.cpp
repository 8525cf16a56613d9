#include "rds_decoder.h"

#include <gtest/gtest.h>

namespace fmradio {
namespace {

uint16_t Chars(char a, char b) {
  return static_cast<uint16_t>(static_cast<uint8_t>(a) << 8 | static_cast<uint8_t>(b));
}

TEST(RdsDecoder, ProgrammeServiceFromItsFourSegments) {
  RdsDecoder rds;
  const char* name = "NEWS 106";
  for (int segment : {2, 0, 3}) {
    rds.Add(0xD3C2, static_cast<uint16_t>(0x0460 | segment), 0xE0CD,
            Chars(name[2 * segment], name[2 * segment + 1]));
  }
  EXPECT_FALSE(rds.ProgrammeServiceComplete());
  EXPECT_EQ(rds.ProgrammeService(), "NE__ 106");
  rds.Add(0xD3C2, 0x0461, 0xE0CD, Chars('W', 'S'));
  EXPECT_TRUE(rds.ProgrammeServiceComplete());
  EXPECT_EQ(rds.ProgrammeService(), "NEWS 106");
  EXPECT_EQ(rds.Pi(), 0xD3C2);
  EXPECT_EQ(rds.ProgrammeType(), 3);
  EXPECT_TRUE(rds.TrafficProgramme());
  EXPECT_EQ(rds.GroupsOfType(0, false), 4u);
}

TEST(RdsDecoder, RadioTextUpToItsEndMarkAndRestartedByTheTextFlag) {
  RdsDecoder rds;
  rds.Add(0xD205, 0x2000, Chars('H', 'i'), Chars('t', 's'));
  EXPECT_FALSE(rds.RadioTextComplete());
  rds.Add(0xD205, 0x2001, Chars('!', '\r'), Chars(' ', ' '));
  EXPECT_TRUE(rds.RadioTextComplete());
  EXPECT_EQ(rds.RadioText(), "Hits!");
  // Text flag B: a new text.
  rds.Add(0xD205, 0x2010, Chars('N', 'e'), Chars('w', '\r'));
  EXPECT_EQ(rds.RadioText(), "New");
  EXPECT_TRUE(rds.RadioTextComplete());
  // Version B carries two characters per group in block D.
  RdsDecoder b;
  b.Add(0xD205, 0x2800, 0xD205, Chars('O', 'K'));
  b.Add(0xD205, 0x2801, 0xD205, Chars('\r', ' '));
  EXPECT_EQ(b.RadioText(), "OK");
  EXPECT_EQ(b.GroupsOfType(2, true), 2u);
}

// Block B of 0A: TP bit 10, PTY bits 9..5, TA bit 4, music/speech bit 3, DI bit 2, segment 1..0.
TEST(RdsDecoder, TrafficFlagsAndProgrammeType) {
  RdsDecoder rds;
  EXPECT_FALSE(rds.TrafficAnnouncement());
  rds.Add(0xD208, 0x0550, 0xE0CD, Chars('M', 'A'));  // 0A: TP, PTY 10, TA
  EXPECT_TRUE(rds.TrafficProgramme());
  EXPECT_TRUE(rds.TrafficAnnouncement());
  EXPECT_EQ(rds.ProgrammeType(), 10);
  rds.Add(0xD208, 0x0148, 0xE0CD, Chars('X', ' '));  // 0A: no TP, PTY 10, no TA, music
  EXPECT_FALSE(rds.TrafficProgramme());
  EXPECT_FALSE(rds.TrafficAnnouncement());
  rds.Add(0xD208, 0x2550, Chars('a', 'b'), Chars('c', 'd'));  // 2A: bit 4 is the text flag
  EXPECT_FALSE(rds.TrafficAnnouncement());
  EXPECT_EQ(rds.RadioTextFlag(), 'B');
}

TEST(RdsDecoder, RadioTextVersionBHoldsThirtyTwoCharacters) {
  RdsDecoder rds;
  EXPECT_FALSE(rds.HasRadioText());
  EXPECT_FALSE(rds.RadioTextComplete());
  const std::string text = "Thirty-two characters of text!!!";  // no end mark
  ASSERT_EQ(text.size(), 32u);
  for (int segment = 15; segment >= 0; --segment) {
    EXPECT_FALSE(rds.RadioTextComplete());
    rds.Add(0xD205, static_cast<uint16_t>(0x2810 | segment), 0xD205,
            Chars(text[2 * segment], text[2 * segment + 1]));
  }
  EXPECT_TRUE(rds.HasRadioText());
  EXPECT_TRUE(rds.RadioTextVersionB());
  EXPECT_EQ(rds.RadioTextFlag(), 'B');
  EXPECT_TRUE(rds.RadioTextComplete());
  EXPECT_EQ(rds.RadioText(), text);
  EXPECT_EQ(rds.GroupsOfType(2, true), 16u);
  EXPECT_EQ(rds.GroupsOfType(2, false), 0u);
  // A 2A group starts a new text (64 characters in blocks C and D).
  rds.Add(0xD205, 0x2010, Chars('A', 'B'), Chars('C', 'D'));
  EXPECT_FALSE(rds.RadioTextVersionB());
  EXPECT_EQ(rds.RadioText().substr(0, 5), "ABCD_");
}

TEST(RdsDecoder, ClockTimeOfGroup4A) {
  int y, m, d;
  DateOfModifiedJulianDay(45218, &y, &m, &d);  // the standard's own example
  EXPECT_EQ(y, 1982);
  EXPECT_EQ(m, 9);
  EXPECT_EQ(d, 6);
  DateOfModifiedJulianDay(61394, &y, &m, &d);
  EXPECT_EQ(y, 2026);
  EXPECT_EQ(m, 12);
  EXPECT_EQ(d, 20);

  RdsDecoder rds;
  const uint32_t mjd = 61394, hour = 18, minute = 30, offset = 2;  // +1:00
  const uint16_t b = static_cast<uint16_t>(0x4000 | mjd >> 15);
  const uint16_t c = static_cast<uint16_t>((mjd & 0x7FFF) << 1 | hour >> 4);
  const uint16_t dd = static_cast<uint16_t>((hour & 0xF) << 12 | minute << 6 | offset);
  rds.Add(0xD3C2, b, c, dd);
  ASSERT_TRUE(rds.ClockTime());
  EXPECT_EQ(rds.ClockTime()->year, 2026);
  EXPECT_EQ(rds.ClockTime()->day, 20);
  EXPECT_EQ(rds.ClockTime()->hour, 18);
  EXPECT_EQ(rds.ClockTime()->minute, 30);
  EXPECT_EQ(rds.ClockTime()->offsetHalfHours, 2);
}

}  // namespace
}  // namespace fmradio
