// Reception status through the exports: refused before Start, and right after the bring-up the
// registers of its last read with every counter at zero.
#include <algorithm>
#include <cstdio>

#include "board_fixture.h"

namespace quintrel_test {
namespace {

using StatusExportsTest = BoardTest;

TEST_P(StatusExportsTest, RefusedBeforeStart) {
  EXPECT_EQ(SearchUp(5), -2);
  EXPECT_EQ(SearchDown(5), -2);
  EXPECT_EQ(StepUp(), -2);
  EXPECT_EQ(StepDown(), -2);
  EXPECT_EQ(GetTMCStatus(), -2);
  int16_t level = 77, groups = 77, ifCount = 77, good = 77;
  EXPECT_EQ(GetRDSSignalStrength(&level, &groups, &ifCount, &good), -2);
  EXPECT_EQ(level, 77);
  EXPECT_EQ(groups, 77);
  EXPECT_EQ(ifCount, 77);
  EXPECT_EQ(good, 77);
  EXPECT_TRUE(pt::CapturedDebugWrites().empty());
  EXPECT_TRUE(vt::BusTrace().empty());
}

TEST_P(StatusExportsTest, RightAfterStartTheBringUpsRegistersAndNoCounts) {
  // The bring-up frequency carries no RDS, so no counter moves.
  ASSERT_TRUE(LoadScene("station 106.5\n level 12\n"));
  ASSERT_EQ(Start(NewHostEvent()), 1);
  unsigned char image[12] = {};
  ASSERT_EQ(TEA5764RegisterControl(image, 16), 0);

  int16_t level = -1, groups = -1, ifCount = -1, good = -1;
  ASSERT_EQ(GetRDSSignalStrength(&level, &groups, &ifCount, &good), 0);
  EXPECT_EQ(level, image[9] >> 4);
  EXPECT_EQ(level, 12);
  EXPECT_EQ(ifCount, image[8] >> 1);
  EXPECT_GE(ifCount, 49);
  EXPECT_LE(ifCount, 62);
  EXPECT_EQ(groups, 0);
  EXPECT_EQ(good, 0);

  pt::ClearDebugCapture();
  ASSERT_EQ(GetTMCStatus(), 0);
  std::vector<std::u16string> expected;
  char line[128];
  std::snprintf(line, sizeof line,
                "PLL is %slocked, LevelCount = %d, IFCount = %d, FrameError = 0\r\n",
                (image[9] & 0x08) != 0 ? "" : "not ", image[9] >> 4, image[8] >> 1);
  expected.push_back(U16(line));
  expected.push_back(u"FM Set_Frequency = 106500000, FM Chk_Frequency = 106500000\r\n");
  expected.push_back(u"US/Europe FM Band 87.5MHz to 108 MHz, \r\n");
  expected.push_back(u"FM and RDS on\r\n");
  expected.push_back(u"Search Stop Level is ADC7\r\n");
  expected.push_back(u"Total Frame = 0, Overflow = 0, Sync = 0\r\n");
  for (int t = 0; t < 16; ++t) {
    std::snprintf(line, sizeof line, "TYPE %2d A =     0, TYPE %2d B =     0\r\n", t, t);
    expected.push_back(U16(line));
  }
  expected.push_back(U16(std::string(48, '-') + "\r\n"));
  std::vector<std::u16string> dump;
  for (const auto& write : pt::CapturedDebugWrites()) {
    if (write.rfind(u"Number ", 0) != 0) dump.push_back(write);  // the interrupt thread's lines
  }
  EXPECT_EQ(dump, expected);
}

// At the device's own pace: the bring-up waits at most 2000 ms of device time for the lock, which
// must not be a fraction of a second of real time on a loaded machine.
class StartStatusTest : public BoardTest {
 protected:
  int TimeScale() const override { return 1; }
};

// The bring-up tunes 106.5 MHz; the registers it reports are those of the tuned chip, PLL
// locked, not of the moment after its last write. (A settle of 200 ms, so that a read made at
// once cannot see the lock by chance.)
TEST_P(StartStatusTest, AfterStartThePllIsReportedLocked) {
  ASSERT_TRUE(LoadScene("station 106.5\n level 12\n pi D206\n"));
  vt::SetTunerSettleMicros(200000);
  ASSERT_EQ(Start(NewHostEvent()), 1);
  unsigned char image[12] = {};
  ASSERT_EQ(TEA5764RegisterControl(image, 16), 0);
  EXPECT_NE(image[9] & 0x08, 0);
  pt::ClearDebugCapture();
  ASSERT_EQ(GetTMCStatus(), 0);
  const auto writes = pt::CapturedDebugWrites();
  const auto locked = std::find_if(writes.begin(), writes.end(), [](const std::u16string& w) {
    return w.rfind(u"PLL is ", 0) == 0;
  });
  ASSERT_NE(locked, writes.end());
  EXPECT_EQ(locked->rfind(u"PLL is locked, LevelCount = 12, ", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Boards, StatusExportsTest, ::testing::ValuesIn(vt::kBoards), BoardName);
INSTANTIATE_TEST_SUITE_P(Boards, StartStatusTest, ::testing::ValuesIn(vt::kBoards), BoardName);

}  // namespace
}  // namespace quintrel_test
