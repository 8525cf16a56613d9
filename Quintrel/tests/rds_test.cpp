// RDS reception through the exports: groups of the scene in the host's buffer, one signal per
// fill, C' in C's place, errored and incomplete groups never delivered.
#include <cstring>
#include <set>

#include "board_fixture.h"

namespace quintrel_test {
namespace {

struct Group {
  uint16_t a, b, c, d;
  bool operator<(const Group& o) const {
    return std::tie(a, b, c, d) < std::tie(o.a, o.b, o.c, o.d);
  }
};

std::vector<Group> Fetch(int count) {
  std::vector<unsigned char> bytes(static_cast<size_t>(count) * 8);
  EXPECT_EQ(GetRDSData(bytes.data()), 0);
  std::vector<Group> groups(static_cast<size_t>(count));
  std::memcpy(groups.data(), bytes.data(), bytes.size());  // the device's byte order
  return groups;
}

// Whole groups need every block of them: the device clock runs slower than in the other board
// tests, so that the interrupt thread of a loaded machine still takes most blocks (a block every
// 4.4 ms of real time instead of 1.1 ms).
class RdsTest : public BoardTest {
 protected:
  int TimeScale() const override {
    return QUINTREL_TEST_TIME_SCALE > 4 ? QUINTREL_TEST_TIME_SCALE / 4 : 1;
  }
};

TEST_P(RdsTest, GroupsOfTheSceneArriveWithOneSignalPerFill) {
  ASSERT_TRUE(LoadScene(R"(
station 98.5
  level 14
  pi D205
  pty 10
  ps "POP 98.5"
  rt "Hits all day"
)"));
  void* host = NewHostEvent();
  ASSERT_EQ(SetBufferSize(64), 0);
  ASSERT_EQ(Start(host), 1);
  ASSERT_EQ(SetFrequency(98.5f), 0);
  (void)VDevWaitEvent(host, 0);  // a fill that the bring-up's station may have completed
  // The tune dropped the fill in progress: every fill from now on is made of blocks that the
  // chip delivers from here on, 64 groups of 4 blocks each (a few blocks of slack for the ones
  // that came between the end of the tune and this count).
  const uint64_t blocksAtTune = vt::Tuner().rdsBlocksDelivered;

  // One signal per fill: however late this thread gets to look (a loaded machine), the signals
  // it has seen never outnumber the fills that the blocks delivered since the tune can make.
  int signals = 0;
  for (int fill = 0; fill < 2; ++fill) {
    ASSERT_EQ(VDevWaitEvent(host, 60000), VDEV_WAIT_SIGNALLED);
    ++signals;
    const std::vector<Group> groups = Fetch(64);
    if (VDevWaitEvent(host, 0) == VDEV_WAIT_SIGNALLED) ++signals;
    const uint64_t blocks = vt::Tuner().rdsBlocksDelivered - blocksAtTune;
    EXPECT_LE(static_cast<uint64_t>(signals), (blocks + 8) / 256)
        << "blocks since the tune " << blocks;
    std::string ps(8, '?');
    for (const Group& g : groups) {
      EXPECT_EQ(g.a, 0xD205);
      EXPECT_EQ((g.b >> 5) & 0x1F, 10);  // programme type
      const int type = g.b >> 12;
      EXPECT_TRUE(type == 0 || type == 2) << std::hex << g.b;
      if (type == 0) {
        const int segment = g.b & 3;
        ps[static_cast<size_t>(segment * 2)] = static_cast<char>(g.d >> 8);
        ps[static_cast<size_t>(segment * 2 + 1)] = static_cast<char>(g.d & 0xFF);
      }
    }
    EXPECT_EQ(ps, "POP 98.5");
  }
}

TEST_P(RdsTest, VersionBGroupsDeliverCPrimeAsC) {
  // Recorded groups: 0B (C' carries the PI again) and 0A.
  ASSERT_TRUE(LoadScene(R"(
station 98.5
  level 14
  group D205 0D40 D205 504F
  group D205 0540 E0CD 5020
)"));
  void* host = NewHostEvent();
  ASSERT_EQ(SetBufferSize(8), 0);
  ASSERT_EQ(Start(host), 1);
  ASSERT_EQ(SetFrequency(98.5f), 0);
  (void)VDevWaitEvent(host, 0);
  ASSERT_EQ(VDevWaitEvent(host, 60000), VDEV_WAIT_SIGNALLED);
  const std::set<Group> sent = {{0xD205, 0x0D40, 0xD205, 0x504F}, {0xD205, 0x0540, 0xE0CD, 0x5020}};
  int versionB = 0;
  for (const Group& g : Fetch(8)) {
    EXPECT_EQ(sent.count(g), 1u) << std::hex << g.a << " " << g.b << " " << g.c << " " << g.d;
    if (g.b & 0x0800) ++versionB;
  }
  EXPECT_GT(versionB, 0);
}

TEST_P(RdsTest, ErroredAndIncompleteGroupsAreNeverDelivered) {
  // Every other group lacks block C; blocks also come with errors.
  ASSERT_TRUE(LoadScene(R"(
station 98.5
  level 14
  errors 0.2
  group D205 0540 E0CD 5020
  group D205 0541 ---- 4F50
  group D205 2540 4869 7473
  group D205 0542 ---- 2039
)"));
  void* host = NewHostEvent();
  ASSERT_EQ(SetBufferSize(4), 0);
  ASSERT_EQ(Start(host), 1);
  ASSERT_EQ(SetFrequency(98.5f), 0);
  (void)VDevWaitEvent(host, 0);
  const std::set<Group> whole = {{0xD205, 0x0540, 0xE0CD, 0x5020},
                                 {0xD205, 0x2540, 0x4869, 0x7473}};
  for (int fill = 0; fill < 3; ++fill) {
    ASSERT_EQ(VDevWaitEvent(host, 120000), VDEV_WAIT_SIGNALLED);
    for (const Group& g : Fetch(4)) {
      EXPECT_EQ(whole.count(g), 1u) << std::hex << g.a << " " << g.b << " " << g.c << " " << g.d;
    }
  }
}

// The bring-up's tune raises FRRFLAG with only DAVFLG armed; the first RDS block's interrupt then
// finds the flag byte 0x82: no RDS block is read, and FRRFLAG is reported. (A settle longer than
// the bring-up waits for the PLL to lock, 2000 ms, so that the bring-up's reads and the
// interrupt thread's first pass, which the bring-up starts at once, are over when FRRFLAG comes.)
TEST_P(RdsTest, FlagByte0x82ReadsNoRdsBlock) {
  vt::SetTunerSettleMicros(3000000);
  vt::ClearBusTrace();
  ASSERT_EQ(Start(NewHostEvent()), 1);
  auto flagReadOf0x82 = [] {
    const auto trace = vt::BusTrace();
    for (size_t i = 0; i + 1 < trace.size(); ++i) {
      const auto& t = trace[i];
      if (t.read && t.address == 0x10 && t.bytes.size() == 2 && t.bytes[0] == 0x82) {
        return static_cast<int>(i);
      }
    }
    return -1;
  };
  ASSERT_TRUE(WaitUntil([&] { return flagReadOf0x82() >= 0; }, 20000));
  const size_t at = static_cast<size_t>(flagReadOf0x82());
  const auto trace = vt::BusTrace();
  const auto& next = trace[at + 1];
  EXPECT_FALSE(next.read) << vt::FormatTransaction(next);
  EXPECT_EQ(next.bytes, std::vector<uint8_t>{0x80}) << "the pass ends with DAVFLG armed again";
  EXPECT_TRUE(WaitUntil(
      [] {
        const auto writes = pt::CapturedDebugWrites();
        return std::any_of(writes.begin(), writes.end(), [](const std::u16string& w) {
          return w.rfind(u"Number ", 0) == 0 && w.find(u" Even = FRRFLAG\r\n") != w.npos;
        });
      },
      2000));
  // Blocks after it are served: a flag byte of DAVFLG alone, then an 8-byte RDS read.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto later = vt::BusTrace();
        for (size_t i = at + 1; i + 1 < later.size(); ++i) {
          if (later[i].read && later[i].address == 0x10 && later[i].bytes.size() == 2 &&
              later[i].bytes[0] == 0x80 && later[i + 1].read && later[i + 1].address == 0x11 &&
              later[i + 1].bytes.size() == 8) {
            return true;
          }
        }
        return false;
      },
      20000));
}

// Each interrupt pass clears the flag byte it read (read image byte 0) at its end: once the
// blocks stop coming, the copy of the read image shows no flags.
TEST_P(RdsTest, InterruptPassesLeaveTheFlagByteClear) {
  ASSERT_TRUE(LoadScene("station 98.5\n level 14\n pi D205\n ps \"POP 98.5\"\n"));
  void* host = NewHostEvent();
  ASSERT_EQ(SetBufferSize(1), 0);
  ASSERT_EQ(Start(host), 1);
  ASSERT_EQ(SetFrequency(98.5f), 0);
  (void)VDevWaitEvent(host, 0);
  ASSERT_EQ(VDevWaitEvent(host, 20000), VDEV_WAIT_SIGNALLED) << "blocks are served";
  // The station goes off the air: the decoder stops, the last block's pass ends.
  ASSERT_TRUE(LoadScene("station 90.0\n level 5\n"));
  const uint64_t delivered = vt::Tuner().rdsBlocksDelivered;
  EXPECT_TRUE(WaitUntil(
      [&] {
        unsigned char read[12] = {0xFF};
        TEA5764RegisterControl(read, 16);
        return read[0] == 0;
      },
      3000))
      << "flag byte left at 0x" << std::hex << [] {
           unsigned char read[12] = {};
           TEA5764RegisterControl(read, 16);
           return int{read[0]};
         }();
  EXPECT_EQ(vt::Tuner().rdsBlocksDelivered, delivered);
}

INSTANTIATE_TEST_SUITE_P(Boards, RdsTest, ::testing::ValuesIn(vt::kBoards), BoardName);

}  // namespace
}  // namespace quintrel_test
