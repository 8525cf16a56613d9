#include "tmc_dump.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace fmradio {
namespace {

// The dump as the tuner module writes it: each line ends in "\r\n"; the type table uses the
// widths %2d and %5d.
std::string Dump(int level, int type0A, int type2A) {
  std::string s =
      "PLL is locked, LevelCount = " + std::to_string(level) + ", IFCount = 56, FrameError = 3\r\n";
  s += "FM Set_Frequency = 98500000, FM Chk_Frequency = 98500000\r\n";
  s += "US/Europe FM Band 87.5MHz to 108 MHz, \r\n";
  s += "FM and RDS on\r\n";
  s += "Search Stop Level is ADC7\r\n";
  s += "Total Frame = 7, Overflow = 1, Sync = 1\r\n";
  for (int t = 0; t < 16; ++t) {
    char line[64];
    const int a = t == 0 ? type0A : t == 2 ? type2A : 0;
    std::snprintf(line, sizeof line, "TYPE %2d A = %5d, TYPE %2d B = %5d\r\n", t, a, t, 0);
    s += line;
  }
  s += std::string(48, '-') + "\r\n";
  return s;
}

TEST(TmcDump, ReadsTheLastWholeDump) {
  // An older dump, then the interrupt thread's report between two lines of the new one.
  std::string text = Dump(3, 1, 1) + Dump(10, 5, 2);
  text.insert(text.find("FM and RDS on", text.find("LevelCount = 10")),
              "Number 42 Even = FRRFLAG\r\n");
  auto s =
      ParseTmcStatus("START() : Tea5764InitStatus = QUINTREL_ALREADY_INITIALIZED !\r\n" + text);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->pllLocked);
  EXPECT_EQ(s->level, 10);
  EXPECT_EQ(s->ifCount, 56);
  EXPECT_EQ(s->frameErrors, 3);
  EXPECT_EQ(s->setHz, 98500000);
  EXPECT_EQ(s->checkHz, 98500000);
  EXPECT_EQ(s->band, "US/Europe FM Band 87.5MHz to 108 MHz");
  EXPECT_EQ(s->powerMode, "FM and RDS on");
  EXPECT_EQ(s->stopLevel, "ADC7");
  EXPECT_EQ(s->totalFrames, 7);
  EXPECT_EQ(s->overflow, 1);
  EXPECT_EQ(s->groupTypes[0], 5);  // 0A
  EXPECT_EQ(s->groupTypes[4], 2);  // 2A
  ASSERT_EQ(s->lines.size(), 23u);
  EXPECT_EQ(s->lines[6], "TYPE  0 A =     5, TYPE  0 B =     0");
  EXPECT_EQ(s->lines[22], std::string(48, '-'));
}

TEST(TmcDump, NothingWithoutAWholeDump) {
  const std::string whole = Dump(8, 0, 0);
  EXPECT_FALSE(ParseTmcStatus(""));
  EXPECT_FALSE(ParseTmcStatus(whole.substr(0, whole.size() - 52)));  // no closing rule
  std::string unlocked = whole;
  unlocked.replace(0, 13, "PLL is not locked");
  auto s = ParseTmcStatus(unlocked);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->pllLocked);
  std::string badType = whole;
  badType.replace(badType.find("TYPE  3 A"), 9, "TYPE  4 A");
  EXPECT_FALSE(ParseTmcStatus(badType));
}

}  // namespace
}  // namespace fmradio
