// Many Start/Stop cycles with RDS flowing leave no thread, handle or event behind; many retunes
// between two stations never deliver a group or a fill that mixes them.
#include <array>
#include <cstdio>
#include <cstring>
#include <set>
#include <tuple>

#include "board_fixture.h"

namespace quintrel_test {
namespace {

class SoakTest : public BoardTest {
 protected:
  // Fast device time: each cycle spends its bring-up sleep, a few RDS blocks and the previous
  // run's last block-rate period in device time. Not faster: the tune every 50 cycles waits
  // 2000 ms of device time for its FRRFLAG, which must stay a generous stretch of real time on a
  // loaded machine.
  int TimeScale() const override { return 2 * QUINTREL_TEST_TIME_SCALE; }
};

uint64_t BlocksTakenByTheDriver() {
  const vt::TunerStatus tuner = vt::Tuner();
  return tuner.rdsBlocksDelivered - tuner.rdsBlocksLost;
}

TEST_P(SoakTest, TwoHundredStartStopCyclesLeaveNothingBehind) {
  void* host = NewHostEvent();
  ASSERT_EQ(SetBufferSize(1), 0);
  for (int cycle = 0; cycle < 200; ++cycle) {
    SCOPED_TRACE(cycle);
    vt::ClearBusTrace();
    ASSERT_EQ(Start(host), 1);
    // RDS flows: the bring-up lands on a station with RDS and the driver takes blocks.
    const uint64_t taken = BlocksTakenByTheDriver();
    ASSERT_TRUE(WaitUntil([&] { return BlocksTakenByTheDriver() >= taken + 2; }, 20000))
        << "blocks delivered " << vt::Tuner().rdsBlocksDelivered << ", lost "
        << vt::Tuner().rdsBlocksLost;
    if (cycle % 50 == 0) {
      EXPECT_EQ(SetFrequency(106.5f), 0);
    }
    ASSERT_EQ(Stop(), -2);
    // The interrupt thread was ended between transfers, never inside one.
    for (const auto& t : vt::BusTrace()) {
      ASSERT_FALSE(t.malformed) << vt::FormatTransaction(t);
      ASSERT_TRUE(t.endedWithStop) << vt::FormatTransaction(t);
    }
  }
  EXPECT_TRUE(BackToBaseline());
  EXPECT_EQ(pt::RunningThreadCount(), baselineThreads_);
  EXPECT_EQ(pt::OpenHandleCount(), baselineHandles_ + 1);  // the host's own event
}

INSTANTIATE_TEST_SUITE_P(Boards, SoakTest, ::testing::ValuesIn(vt::kBoards), BoardName);

using Group = std::array<uint16_t, 4>;

// Two stations with different PI, PS and RadioText; every block of one differs from every block
// of the other, so a group assembled across a retune is a group neither sent.
constexpr const char* kTwoStations = R"(
station 92.0
  level 14
  group D205 0540 E0CD 504F
  group D205 0541 E0CD 5020
  group D205 2540 4869 7473
  group D205 2541 2061 6C6C
station 104.0
  level 14
  group C3A1 0D48 C3A1 4E45
  group C3A1 0D49 C3A1 5753
  group C3A1 2D48 4E65 7773
  group C3A1 2D49 2074 6F64
)";

std::set<Group> Sent(const std::vector<std::string>& lines) {
  std::set<Group> groups;
  for (const std::string& line : lines) {
    Group g{};
    std::sscanf(line.c_str(), "%hx %hx %hx %hx", &g[0], &g[1], &g[2], &g[3]);
    groups.insert(g);
  }
  return groups;
}

std::string Show(const Group& g) {
  char text[24];
  std::snprintf(text, sizeof text, "%04X %04X %04X %04X", g[0], g[1], g[2], g[3]);
  return text;
}

// The tune's 2000 ms wait for FRRFLAG is device time: on a loaded machine the interrupt thread
// can be held up behind a preempted bus user for a while, so this soak runs the device clock
// slower than the other board tests.
class RetuneSoakTest : public BoardTest {
 protected:
  int TimeScale() const override {
    return QUINTREL_TEST_TIME_SCALE > 4 ? QUINTREL_TEST_TIME_SCALE / 4 : 1;
  }
};

TEST_P(RetuneSoakTest, TwoHundredRetunesDeliverOnlyTheTunedStationsGroups) {
  ASSERT_TRUE(LoadScene(kTwoStations));
  const std::set<Group> sent[2] = {Sent({"D205 0540 E0CD 504F", "D205 0541 E0CD 5020",
                                         "D205 2540 4869 7473", "D205 2541 2061 6C6C"}),
                                   Sent({"C3A1 0D48 C3A1 4E45", "C3A1 0D49 C3A1 5753",
                                         "C3A1 2D48 4E65 7773", "C3A1 2D49 2074 6F64"})};
  const float frequency[2] = {92.0f, 104.0f};
  constexpr int kGroupsPerFill = 2;
  void* host = NewHostEvent();
  ASSERT_EQ(SetBufferSize(kGroupsPerFill), 0);
  ASSERT_EQ(Start(host), 1);
  int delivered = 0;
  for (int retune = 0; retune < 200; ++retune) {
    SCOPED_TRACE(retune);
    const int station = retune % 2;
    ASSERT_EQ(SetFrequency(frequency[station]), 0);
    // A fill completed before the tune may still be signalled; every fill completed after it
    // must hold the new station's groups only.
    (void)VDevWaitEvent(host, 0);
    ASSERT_EQ(VDevWaitEvent(host, 60000), VDEV_WAIT_SIGNALLED);
    unsigned char bytes[kGroupsPerFill * 8];
    ASSERT_EQ(GetRDSData(bytes), 0);
    for (int i = 0; i < kGroupsPerFill; ++i) {
      Group g;
      std::memcpy(g.data(), bytes + 8 * i, 8);  // the device's byte order
      ASSERT_EQ(sent[station].count(g), 1u)
          << "group " << Show(g) << " at " << frequency[station] << " MHz"
          << (sent[1 - station].count(g) ? ": the other station's" : ": sent by no station");
      ++delivered;
    }
  }
  EXPECT_EQ(delivered, 200 * kGroupsPerFill);
  EXPECT_EQ(Stop(), -2);
}

INSTANTIATE_TEST_SUITE_P(Boards, RetuneSoakTest, ::testing::ValuesIn(vt::kBoards), BoardName);

}  // namespace
}  // namespace quintrel_test
