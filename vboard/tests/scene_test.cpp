// Scene files: the default scene's make-up, parse errors, replay logs, the receiver's view.
#include "scene.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace vboard::detail {
namespace {

TEST(Scene, DefaultSceneHasTheStationsTheDriversNeed) {
  std::string error;
  auto scene = ParseScene(DefaultSceneText(), {}, &error);
  ASSERT_TRUE(scene) << error;
  int inBand = 0, japanOnly = 0, withoutRds = 0, weak = 0, closePairs = 0, imagePairs = 0;
  const Station* home = nullptr;
  for (const auto& s : scene->stations) {
    if (s.hz >= 87500000 && s.hz <= 108000000) ++inBand;
    if (s.hz >= 76000000 && s.hz < 87500000) ++japanOnly;
    if (!s.hasRds) ++withoutRds;
    if (s.level <= 4) ++weak;
    if (s.hz == 106500000) home = &s;
    for (const auto& t : scene->stations) {
      if (&s == &t) continue;
      uint32_t gap = s.hz > t.hz ? s.hz - t.hz : t.hz - s.hz;
      if (s.hz < t.hz && gap <= 200000) ++closePairs;
      if (s.hz < t.hz && gap == 450000) ++imagePairs;
    }
  }
  EXPECT_GE(inBand, 8);
  EXPECT_GE(japanOnly, 1);
  EXPECT_GE(withoutRds, 1);
  EXPECT_GE(weak, 1);
  EXPECT_GE(closePairs, 1);
  EXPECT_GE(imagePairs, 1);
  ASSERT_NE(home, nullptr);
  EXPECT_TRUE(home->hasRds);
  EXPECT_GE(home->level, 12);
}

TEST(Scene, ParsesEveryKey) {
  auto scene = ParseScene(R"(
# comment
station 99.9   # trailing comment
  level 7
  pi 0xABCD
  pty 31
  tp 1
  ta 1
  ps "SHORT"
  rt "Text with # inside"
  ct 2026-01-02 03:04 -5:30
  af 87.6 101.2 107.9
  errors 0.25
station 100.2
  group 1111 2222 ---- 4444
)",
                          {}, nullptr);
  ASSERT_TRUE(scene);
  ASSERT_EQ(scene->stations.size(), 2u);
  const Station& s = scene->stations[0];
  EXPECT_EQ(s.hz, 99900000u);
  EXPECT_EQ(s.level, 7);
  EXPECT_TRUE(s.hasRds);
  EXPECT_EQ(s.pi, 0xABCD);
  EXPECT_EQ(s.pty, 31);
  EXPECT_TRUE(s.tp);
  EXPECT_TRUE(s.ta);
  EXPECT_EQ(s.ps, "SHORT   ");
  EXPECT_EQ(s.radioText, "Text with # inside");
  ASSERT_TRUE(s.clock);
  EXPECT_EQ(s.clock->offsetHalfHours, -11);
  EXPECT_EQ(s.afKHz, (std::vector<uint32_t>{87600, 101200, 107900}));
  EXPECT_DOUBLE_EQ(s.errorRate, 0.25);
  ASSERT_EQ(scene->stations[1].replay.size(), 1u);
  EXPECT_EQ(scene->stations[1].replay[0].present, 0x0B);
}

TEST(Scene, RejectsMalformedLines) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"level 3\n", "line 1: 'level' before any station"},
      {"station\n", "line 1: station needs a frequency in MHz"},
      {"station 99.0\n level 16\n", "line 2: level is 0 to 15"},
      {"station 99.0\n pi XYZ\n", "line 2: pi is 4 hex digits"},
      {"station 99.0\n ps \"NINE CHARS\"\n", "line 2: ps is a quoted name of 8 or fewer"},
      {"station 99.0\n ct 2026-13-01 10:00\n", "line 2: ct is YYYY-MM-DD HH:MM [+H[:MM]]"},
      {"station 99.0\n errors 2\n", "line 2: errors is a probability 0 to 1"},
      {"station 99.0\n group 1 2 3\n", "line 2: group is four blocks of 4 hex digits or ----"},
      {"station 99.0\n colour red\n", "line 2: unknown key 'colour'"},
      {"station 99.0\n af\n", "line 2: af is 1 to 25 frequencies 87.6 to 107.9 MHz"},
      {"station 99.0\n af 87.5\n", "line 2: af is 1 to 25 frequencies 87.6 to 107.9 MHz"},
      {"station 99.0\n af 108.0\n", "line 2: af is 1 to 25 frequencies 87.6 to 107.9 MHz"},
      {"station 99.0\n af 99.05\n", "line 2: af is 1 to 25 frequencies 87.6 to 107.9 MHz"},
      {"station 99.0\n af 99.1 x\n", "line 2: af is 1 to 25 frequencies 87.6 to 107.9 MHz"},
      {"station 99.0\n af 88 88.1 88.2 88.3 88.4 88.5 88.6 88.7 88.8 88.9 89 89.1 89.2 89.3 89.4"
       " 89.5 89.6 89.7 89.8 89.9 90 90.1 90.2 90.3 90.4 90.5\n",
       "line 2: af is 1 to 25 frequencies 87.6 to 107.9 MHz"},
      {"station 99.0\n ifcount 128\n", "line 2: ifcount is 0 to 127"},
      {"station 99.0\n search-stop-level 16\n", "line 2: search-stop-level is 0 to 15"},
      {"frrflag sometimes\n", "line 1: frrflag is always, tunes or never"},
      {"station 99.0\n replay /nonexistent/log.spy\n",
       "line 2: cannot read replay log /nonexistent/log.spy"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseScene(c.text, {}, &error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
}

TEST(Scene, ChipBehaviourKeys) {
  auto scene = ParseScene(
      "station 99.0\n ifcount 63\n search-stop-level 1\nfrrflag tunes\n"
      "station 99.5\n",
      {}, nullptr);
  ASSERT_TRUE(scene);
  EXPECT_EQ(scene->stations[0].ifCount, 63);
  EXPECT_EQ(scene->stations[0].searchStopLevel, 1);
  EXPECT_FALSE(scene->stations[1].ifCount);
  EXPECT_FALSE(scene->stations[1].searchStopLevel);
  EXPECT_EQ(scene->frrFlag, FrrFlagMode::TunesOnly);
  EXPECT_EQ(ParseScene("frrflag never\n", {}, nullptr)->frrFlag, FrrFlagMode::Never);
  EXPECT_EQ(ParseScene("station 90.0\n", {}, nullptr)->frrFlag, FrrFlagMode::Always);

  // The IF counter follows the station that is heard, directly or through its image.
  for (const int forced : {48, 49, 62, 63}) {
    auto s = ParseScene("station 99.0\n level 9\n ifcount " + std::to_string(forced) + "\n", {},
                        nullptr);
    ASSERT_TRUE(s);
    EXPECT_EQ(Receive(*s, 99000000, false).ifCount, forced);
    EXPECT_EQ(Receive(*s, 99000000 - 450000, true).ifCount, forced);  // its image
    EXPECT_EQ(Receive(*s, 97000000, false).ifCount, 0);               // nothing heard
  }
}

TEST(Scene, ReplayPathIsRelativeToTheSceneFolder) {
  char dir[] = "/tmp/vboard-scene-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string log = std::string(dir) + "/log.spy";
  std::ofstream(log) << "<recorder>\nD3C2 0408 E0CD 4E45\nD3C2 0409 E0CD 5753\n";
  auto scene = ParseScene("station 95.0\n replay log.spy\n", dir, nullptr);
  std::remove(log.c_str());
  rmdir(dir);
  ASSERT_TRUE(scene);
  EXPECT_EQ(scene->stations[0].replay.size(), 2u);
  EXPECT_TRUE(scene->stations[0].hasRds);
}

TEST(Scene, ReceiverSelectivityAndImage) {
  auto scene = ParseScene("station 100.0\n level 10\nstation 100.45\n level 15\n", {}, nullptr);
  ASSERT_TRUE(scene);
  struct Case {
    int64_t rx;
    bool high;
    int level;
    bool heardDirect;
  } cases[] = {
      {100000000, false, 10, true},  // on channel
      {100020000, false, 10, true},  // within the channel
      {100000000, true, 12, true},   // image of 100.45 above
      {99550000, true, 7, false},    // only the image: 100.0 at +450 kHz
      {100200000, false, 0, false},  // between
      {99000000, false, 0, false},   // nothing
  };
  for (const auto& c : cases) {
    auto r = Receive(*scene, c.rx, c.high);
    EXPECT_EQ(r.level, c.level) << c.rx << (c.high ? " high" : " low");
    EXPECT_EQ(r.station != nullptr, c.heardDirect) << c.rx;
  }
}

}  // namespace
}  // namespace vboard::detail
