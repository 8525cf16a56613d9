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
    EXPECT_EQ(Receive(*s, 99000000, false, 0).ifCount, forced);
    EXPECT_EQ(Receive(*s, 99000000 - 450000, true, 0).ifCount, forced);  // its image
    EXPECT_EQ(Receive(*s, 97000000, false, 0).ifCount, 0);               // nothing heard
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
    auto r = Receive(*scene, c.rx, c.high, 0);
    EXPECT_EQ(r.level, c.level) << c.rx << (c.high ? " high" : " low");
    EXPECT_EQ(r.station != nullptr, c.heardDirect) << c.rx;
  }
}

TEST(SceneFade, LevelOverDeviceTime) {
  std::string error;
  auto scene = ParseScene("station 95.0\n level 12\n fade 10:4 20:4 25:14\n", {}, &error);
  ASSERT_TRUE(scene) << error;
  const Station& s = scene->stations[0];
  constexpr uint64_t kSecond = 1'000'000'000;
  struct Point {
    uint64_t atNs;
    double level;
  } points[] = {
      {0, 12.0},           {5 * kSecond, 8.0},   {10 * kSecond, 4.0},  {15 * kSecond, 4.0},
      {22 * kSecond, 8.0}, {25 * kSecond, 14.0}, {100 * kSecond, 14.0}};
  for (const Point& p : points) {
    EXPECT_DOUBLE_EQ(LevelAt(s, p.atNs), p.level) << p.atNs;
  }
  // The receiver hears the level of the moment.
  EXPECT_EQ(Receive(*scene, 95000000, true, 0).level, 12);
  EXPECT_EQ(Receive(*scene, 95000000, true, 5 * kSecond).level, 8);
  EXPECT_EQ(Receive(*scene, 95000000, true, 30 * kSecond).level, 14);
}

TEST(SceneTmc, ServiceAndMessages) {
  std::string error;
  auto scene = ParseScene(R"(
station 95.0
  pi D301
  tmc ltn 12 sid 40 scope NR afi gap 2 provider "MY TMC"
  tmc-message 101 12345 extent 2 duration 1
  tmc-message 401 8000 negative extent 1 ci 3 0:3 2:5 14:0 9:402
)",
                          {}, &error);
  ASSERT_TRUE(scene) << error;
  const Station& s = scene->stations[0];
  ASSERT_TRUE(s.tmc);
  EXPECT_EQ(s.tmc->ltn, 12);
  EXPECT_EQ(s.tmc->sid, 40);
  EXPECT_EQ(s.tmc->scope, 0b0110);
  EXPECT_TRUE(s.tmc->afi);
  EXPECT_EQ(s.tmc->gap, 2);
  EXPECT_EQ(s.tmc->provider, "MY TMC");
  ASSERT_EQ(s.tmcMessages.size(), 2u);
  EXPECT_EQ(s.tmcMessages[0].event, 101);
  EXPECT_EQ(s.tmcMessages[0].location, 12345);
  EXPECT_EQ(s.tmcMessages[0].extent, 2);
  EXPECT_EQ(s.tmcMessages[0].duration, 1);
  EXPECT_TRUE(s.tmcMessages[0].fields.empty());
  EXPECT_TRUE(s.tmcMessages[1].negative);
  EXPECT_FALSE(s.tmcMessages[1].diversion);
  EXPECT_EQ(s.tmcMessages[1].continuityIndex, 3);
  ASSERT_EQ(s.tmcMessages[1].fields.size(), 4u);
  EXPECT_EQ(s.tmcMessages[1].fields[3].label, 9);
  EXPECT_EQ(s.tmcMessages[1].fields[3].value, 402u);
}

TEST(SceneFadeAndTmc, RejectsMalformedLines) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"station 99.0\n fade\n",
       "line 2: fade is <seconds>:<level> points, rising in time, levels 0 to 15"},
      {"station 99.0\n fade 10:4 5:3\n",
       "line 2: fade is <seconds>:<level> points, rising in time, levels 0 to 15"},
      {"station 99.0\n fade 10:16\n",
       "line 2: fade is <seconds>:<level> points, rising in time, levels 0 to 15"},
      {"station 99.0\n fade 0:5\n",
       "line 2: fade is <seconds>:<level> points, rising in time, levels 0 to 15"},
      {"station 99.0\n tmc sid 3\n",
       "line 2: tmc is ltn <0..63> sid <0..63> [scope INRU] [afi] [gap <0..3>] "
       "[provider \"<up to 8>\"]"},
      {"station 99.0\n tmc ltn 1 sid 3 scope X\n",
       "line 2: tmc is ltn <0..63> sid <0..63> [scope INRU] [afi] [gap <0..3>] "
       "[provider \"<up to 8>\"]"},
      {"station 99.0\n tmc ltn 1 sid 3 provider \"NINE CHAR\"\n",
       "line 2: tmc is ltn <0..63> sid <0..63> [scope INRU] [afi] [gap <0..3>] "
       "[provider \"<up to 8>\"]"},
      {"station 99.0\n tmc-message 1 2\n", "line 2: tmc-message before the station's tmc line"},
      {"station 99.0\n tmc ltn 1 sid 1\n tmc-message 2048 2\n",
       "line 3: tmc-message is <event> <location> [negative] [extent <0..7>] [duration <0..7>] "
       "[diversion] [ci <0..7>] [<label>:<value> ...]"},
      {"station 99.0\n tmc ltn 1 sid 1\n tmc-message 1 2 0:8\n",
       "line 3: tmc-message is <event> <location> [negative] [extent <0..7>] [duration <0..7>] "
       "[diversion] [ci <0..7>] [<label>:<value> ...]"},
      {"station 99.0\n tmc ltn 1 sid 1\n tmc-message 1 2 diversion 1:5\n",
       "line 3: tmc-message is <event> <location> [negative] [extent <0..7>] [duration <0..7>] "
       "[diversion] [ci <0..7>] [<label>:<value> ...]"},
      // Six 16-bit fields do not fit four groups of 28 bits.
      {"station 99.0\n tmc ltn 1 sid 1\n tmc-message 1 2 11:1 11:1 11:1 11:1 11:1 11:1\n",
       "line 3: tmc-message is <event> <location> [negative] [extent <0..7>] [duration <0..7>] "
       "[diversion] [ci <0..7>] [<label>:<value> ...]"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseScene(c.text, {}, &error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace vboard::detail
