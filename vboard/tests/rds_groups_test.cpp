// RDS groups built from station data, checked field by field and by an independent decoder.
#include "rds_groups.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "scene.h"
#include "testsupport/child_program.h"

namespace vboard::detail {
namespace {

Station NewsStation() {
  Station s;
  s.hz = 106500000;
  s.level = 14;
  s.hasRds = true;
  s.pi = 0xD3C2;
  s.pty = 3;
  s.tp = true;
  s.ps = "NEWS 106";
  s.radioText = "News and traffic";
  s.clock = ClockTime{2026, 12, 20, 19, 30, 2};
  return s;
}

TEST(RdsGroups, Group0ALayout) {
  Station s = NewsStation();
  auto g = Group0A(s, 1);
  EXPECT_EQ(g[0], 0xD3C2);
  // type 0, version A, TP, PTY 3, TA 0, music, DI 0, segment 1
  EXPECT_EQ(g[1], 0x0000 | 1 << 10 | 3 << 5 | 1 << 3 | 1);
  EXPECT_EQ(g[2], 0xE0CD);
  EXPECT_EQ(g[3], 'W' << 8 | 'S');
  EXPECT_EQ(Group0A(s, 3)[1] & 0x4, 0x4) << "stereo DI bit with segment 3";
}

// Method A: "#N" (224 + N) with the first frequency, then pairs, the odd one out padded with the
// filler code 205; FM code = (MHz - 87.5) x 10. One pair per 0A group, in turn.
TEST(RdsGroups, Group0AAlternativeFrequenciesMethodA) {
  Station s = NewsStation();
  s.afKHz = {87600, 101200, 107900, 94100};
  const uint16_t expected[] = {(224 + 4) << 8 | 1, 137 << 8 | 204, 66 << 8 | 205};
  for (uint64_t ordinal = 0; ordinal < 6; ++ordinal) {
    EXPECT_EQ(Group0A(s, static_cast<int>(ordinal % 4), ordinal)[2], expected[ordinal % 3])
        << ordinal;
  }
  s.afKHz = {99000};
  EXPECT_EQ(Group0A(s, 0, 5)[2], (224 + 1) << 8 | 115);
}

TEST(RdsGroups, Group2ALayoutAndEnd) {
  Station s = NewsStation();
  auto g = Group2A(s, 0);
  EXPECT_EQ(g[1], 0x2000 | 1 << 10 | 3 << 5);
  EXPECT_EQ(g[2], 'N' << 8 | 'e');
  EXPECT_EQ(g[3], 'w' << 8 | 's');
  // 16 characters + CR = 17 -> 5 segments; the CR is the first character of segment 4.
  EXPECT_EQ(RadioTextSegments(s), 5);
  EXPECT_EQ(Group2A(s, 4)[2] >> 8, '\r');
}

TEST(RdsGroups, Group4AClock) {
  Station s = NewsStation();
  ClockTime t{2026, 12, 20, 19, 30, 2};
  auto g = Group4A(s, t);
  uint32_t mjd = static_cast<uint32_t>(ModifiedJulianDay(2026, 12, 20));
  EXPECT_EQ(g[1] >> 12, 4);
  EXPECT_EQ(((g[1] & 3u) << 15) | (g[2] >> 1), mjd);
  EXPECT_EQ(((g[2] & 1) << 4) | (g[3] >> 12), 19);
  EXPECT_EQ((g[3] >> 6) & 0x3F, 30);
  EXPECT_EQ(g[3] & 0x3F, 2);
}

TEST(RdsGroups, ModifiedJulianDay) {
  struct Case {
    int y, m, d;
    int32_t mjd;
  } cases[] = {{1858, 11, 17, 0}, {2000, 1, 1, 51544}, {1970, 1, 1, 40587}, {2024, 2, 29, 60369}};
  for (const auto& c : cases) EXPECT_EQ(ModifiedJulianDay(c.y, c.m, c.d), c.mjd) << c.y;
}

TEST(RdsGroups, ScheduleCarriesEverySegmentAndClockEachMinute) {
  Station s = NewsStation();
  std::map<int, int> seen;  // group type -> count
  int clockGroups = 0;
  // 1187.5 / 104 groups per second: 1400 groups span just over two minutes.
  for (uint64_t g = 0; g < 1400; ++g) {
    auto group = StationGroup(s, g);
    int type = group.blocks[1] >> 12;
    ++seen[type];
    clockGroups += type == 4;
  }
  EXPECT_GT(seen[0], 800);
  EXPECT_GT(seen[2], 400);
  EXPECT_GE(clockGroups, 2);
  EXPECT_LE(clockGroups, 4);
}

TEST(RdsGroups, ReplayRepeatsTheLog) {
  Station s;
  s.replay = ParseRdsSpyLog(
      "<header line>\nD3C2 0408 E0CD 4E45 @2026/12/20 19:30:00\nnoise\nD3C2 ---- ---- 2036\n");
  ASSERT_EQ(s.replay.size(), 2u);
  EXPECT_EQ(StationGroup(s, 0).blocks[3], 0x4E45);
  EXPECT_EQ(StationGroup(s, 1).present, 0x09);
  EXPECT_EQ(StationGroup(s, 2).blocks[3], 0x4E45);
}

std::map<std::string, std::string> DecodeWithPython(const std::vector<RecordedGroup>& groups) {
  char path[] = "/tmp/vboard-rds-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  {
    std::ofstream out(path);
    for (const auto& g : groups) {
      for (int i = 0; i < 4; ++i) {
        char word[8];
        if (g.present & (1 << i)) {
          std::snprintf(word, sizeof word, "%04X ", g.blocks[static_cast<size_t>(i)]);
        } else {
          std::snprintf(word, sizeof word, "---- ");
        }
        out << word;
      }
      out << '\n';
    }
  }
  const testsupport::ProgramRun run =
      testsupport::RunProgram({PYTHON3, std::string(VBOARD_TESTS_DIR) + "/rds_decode.py", path});
  EXPECT_EQ(run.status, 0) << run.output;
  std::map<std::string, std::string> fields;
  size_t at = 0;
  while (at < run.output.size()) {
    size_t end = run.output.find('\n', at);
    if (end == std::string::npos) end = run.output.size();
    const std::string text = run.output.substr(at, end - at);
    at = end + 1;
    const size_t eq = text.find('=');
    if (eq != std::string::npos) fields[text.substr(0, eq)] = text.substr(eq + 1);
  }
  std::remove(path);
  return fields;
}

TEST(RdsGroups, IndependentDecoderRecoversStationData) {
  struct Case {
    Station station;
    std::map<std::string, std::string> expected;
  };
  Station plain;
  plain.hasRds = true;
  plain.pi = 0x1A07;
  plain.pty = 10;
  plain.ps = "TOKYO FM";
  Station withAf = plain;
  withAf.ps = "K\x97ln FM ";  // 0x97: o with diaeresis in the RDS character set
  withAf.afKHz = {87600, 101200, 107900};
  Case cases[] = {
      {NewsStation(),
       {{"PI", "D3C2"},
        {"PTY", "3"},
        {"TP", "1"},
        {"PS", "NEWS 106"},
        {"RT", "News and traffic"},
        {"CT", "2026-12-20 19:30 +2"}}},
      {withAf, {{"PI", "1A07"}, {"PS", "Köln FM "}, {"AF", "87.6 101.2 107.9"}, {"AFCOUNT", "3"}}},
      {plain, {{"PI", "1A07"}, {"PTY", "10"}, {"TP", "0"}, {"PS", "TOKYO FM"}}},
  };
  for (const auto& c : cases) {
    std::vector<RecordedGroup> groups;
    for (uint64_t g = 0; g < 200; ++g) groups.push_back(StationGroup(c.station, g));
    auto fields = DecodeWithPython(groups);
    for (const auto& [key, value] : c.expected) EXPECT_EQ(fields[key], value) << key;
    if (c.station.radioText.empty()) {
      EXPECT_EQ(fields.count("RT"), 0u);
    }
  }
}

TEST(RdsGroups, DefaultSceneDecodes) {
  auto scene = ParseScene(DefaultSceneText(), {}, nullptr);
  ASSERT_TRUE(scene);
  for (const auto& s : scene->stations) {
    if (!s.hasRds) continue;
    std::vector<RecordedGroup> groups;
    for (uint64_t g = 0; g < 200; ++g) groups.push_back(StationGroup(s, g));
    auto fields = DecodeWithPython(groups);
    char pi[8];
    std::snprintf(pi, sizeof pi, "%04X", s.pi);
    EXPECT_EQ(fields["PI"], pi);
    EXPECT_EQ(fields["PS"], s.ps);
    if (!s.radioText.empty()) {
      EXPECT_EQ(fields["RT"], s.radioText);
    }
  }
}

// TMC groups, written out from the ALERT-C layouts by hand.
TEST(RdsGroupsTmc, CycleLayouts) {
  Station s;
  s.hasRds = true;
  s.pi = 0xD301;
  s.tmc = TmcService{12, 40, 0b0110, true, 2, "MY TMC"};
  s.tmcMessages.push_back(TmcMessage{101, 12345, false, 2, 1, false, 1, {}});
  s.tmcMessages.push_back(TmcMessage{401, 8000, true, 1, 0, false, 3, {{0, 3}, {2, 5}}});
  using G = std::array<uint16_t, 4>;
  std::vector<G> want{
      // 3A, application group 8A (B bits 4..0 = 10000), ALERT-C AID 0xCD46. Variant 0: LTN 12,
      // AFI, scope N R: 0000 0011 0010 0110; variant 1: gap 2, SID 40: 0110 1010 0000 0000.
      {0xD301, 0x3010, 0x0326, 0xCD46},
      {0xD301, 0x3010, 0x6A00, 0xCD46},
      // Provider name, tuning variants 4 and 5: "MY T", "MC  ".
      {0xD301, 0x8014, 0x4D59, 0x2054},
      {0xD301, 0x8015, 0x4D43, 0x2020},
      // Single group, DP 1, extent 2, event 101, location 12345; twice.
      {0xD301, 0x8009, 0x1065, 0x3039},
      {0xD301, 0x8009, 0x1065, 0x3039},
      // Multi-group, CI 3: first group (negative, extent 1, event 401, location 8000), second
      // group with none remaining: labels 0:3 and 2:5 = 0000011 001000101, zeros after; twice.
      {0xD301, 0x8003, 0xC991, 0x1F40},
      {0xD301, 0x8003, 0x4064, 0x5000},
      {0xD301, 0x8003, 0xC991, 0x1F40},
      {0xD301, 0x8003, 0x4064, 0x5000},
  };
  EXPECT_EQ(TmcCycle(s), want);
  // Every fourth group is TMC; the others keep the station's own schedule.
  EXPECT_EQ(StationGroup(s, 3).blocks, want[0]);
  EXPECT_EQ(StationGroup(s, 7).blocks, want[1]);
  EXPECT_EQ(StationGroup(s, 43).blocks, want[0]);
  EXPECT_EQ(StationGroup(s, 4).blocks, Group0A(s, 3));
  EXPECT_EQ(StationGroup(s, 5).blocks, Group0A(s, 0));
}

}  // namespace
}  // namespace vboard::detail
