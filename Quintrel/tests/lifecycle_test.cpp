// Start and Stop through the exports: bring-up, its failure paths, teardown, reset, restart.
#include <cstring>

#include "board_fixture.h"

namespace quintrel_test {
namespace {

const std::u16string kStarted = u"START() : Tea5764InitStatus = QUINTREL_ALREADY_INITIALIZED !\r\n";
const std::u16string kStartFailed = u"START() : Tea5764InitStatus = QUINTREL_NOT_INITIALIZED !\r\n";
const std::u16string kStopped = u"STOP() : Tea5764InitStatus = QUINTREL_NOT_INITIALIZED !\r\n";

using LifecycleTest = BoardTest;

class LoadTest : public BoardTest {
 protected:
  bool WarmUp() const override { return false; }
};

TEST_P(LoadTest, LoadingDoesNoWorkAndStopBeforeStartDoesNothing) {
  // The library is loaded with this program; nothing of it has run yet.
  EXPECT_EQ(pt::RunningThreadCount(), 0);
  EXPECT_EQ(pt::OpenHandleCount(), 0);
  EXPECT_FALSE(pt::RegistryReadString(u"Drivers\\BuiltIn\\RDS\\Quintrel", u"Version"));

  EXPECT_EQ(Stop(), -2);
  EXPECT_TRUE(vt::BusTrace().empty());
  EXPECT_EQ(pt::CapturedDebugText(), "");
}

TEST_P(LifecycleTest, ExportsThatCheckTheStatusRefuseBeforeStartAndAfterStop) {
  auto refusals = [] {
    float mhz = 12.5f;
    unsigned char groups[8] = {};
    EXPECT_EQ(SetFrequency(98.5f), -2);
    EXPECT_EQ(GetFrequency(&mhz), -2);
    EXPECT_EQ(mhz, 12.5f);
    EXPECT_EQ(GetRDSData(groups), -2);
  };
  refusals();
  EXPECT_TRUE(vt::BusTrace().empty());
  ASSERT_EQ(Start(nullptr), 1);
  ASSERT_EQ(Stop(), -2);
  vt::ClearBusTrace();
  refusals();
  EXPECT_TRUE(vt::BusTrace().empty());
}

TEST_P(LifecycleTest, StartBringsTheChipUp) {
  ASSERT_EQ(Start(NewHostEvent()), 1);
  const auto writes = pt::CapturedDebugWrites();
  EXPECT_EQ(WriteCount(writes, kStarted), 1);
  EXPECT_EQ(pt::RegistryReadString(u"Drivers\\BuiltIn\\RDS\\Quintrel", u"Version"),
            std::u16string(u"V08.11"));

  // Two reads, the three rows, two reads again.
  const std::vector<std::vector<uint8_t>> rows = {
      {0x00, 0x00, 0x00, 0x48, 0x52, 0x00, 0x00, 0x00, 0x10, 0x04, 0x20},
      {0x00, 0x32, 0xE3, 0xC8, 0x52, 0x00, 0x00, 0x00, 0x10, 0x04, 0x20},
      {0x80, 0x32, 0xE3, 0xC8, 0x52, 0x00, 0x00, 0x80, 0x10, 0x04, 0x20}};
  const auto rowWrites = Transactions(0x10, false, 11);
  ASSERT_EQ(rowWrites.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(rowWrites[i].bytes, rows[i]) << "row " << i + 1;
  EXPECT_EQ(Transactions(0x10, true, 12).size(), 2u);
  EXPECT_EQ(Transactions(0x11, true, 16).size(), 2u);

  const vt::TunerStatus tuner = vt::Tuner();
  EXPECT_TRUE(tuner.powered);
  EXPECT_EQ(tuner.powerMode, 3);  // FM and RDS on
  EXPECT_EQ(tuner.pllWord, 0x32E3);

  unsigned char rds[16] = {};
  EXPECT_EQ(TEA5764RegisterControl(rds, 17), 0);
  EXPECT_EQ(rds[14], 0x57);
  EXPECT_EQ(rds[15], 0x64);
  EXPECT_EQ(pt::RunningThreadCount(), baselineThreads_ + 2);
}

TEST_P(LifecycleTest, SecondStartReplacesTheHostEventWithoutBusTraffic) {
  void* first = NewHostEvent();
  void* second = NewHostEvent();
  ASSERT_EQ(Start(first), 1);
  const int stamps = pt::FaultPasses(pt::Fault::RegistrySetValue());
  vt::ClearBusTrace();
  pt::ClearDebugCapture();

  EXPECT_EQ(Start(second), 1);
  for (const auto& t : vt::BusTrace()) {
    EXPECT_TRUE(IsInterruptTransaction(t)) << vt::FormatTransaction(t);
  }
  EXPECT_EQ(pt::FaultPasses(pt::Fault::RegistrySetValue()), stamps + 1);  // stamp written again
  EXPECT_EQ(pt::CapturedDebugText().find("START()"), std::string::npos);

  // Fills now signal the second event only.
  (void)VDevWaitEvent(first, 0);
  ASSERT_EQ(VDevWaitEvent(second, 20000), VDEV_WAIT_SIGNALLED);
  ASSERT_EQ(VDevWaitEvent(second, 20000), VDEV_WAIT_SIGNALLED);
  EXPECT_EQ(VDevWaitEvent(first, 0), VDEV_WAIT_TIMEOUT);
}

// One failure of the bring-up: how to cause it, the message, whether it carries a location.
struct StartFailure {
  const char* name;
  std::function<void()> arrange;
  const char16_t* message;  // null: no message of its own
  bool located;
};

TEST_P(LifecycleTest, StartFailuresReportTearDownAndLeaveNothingBehind) {
  const StartFailure failures[] = {
      {"chip number", [] { vt::SetTunerChipId(0x5765); }, u"FAILED : TEA5764 CHIP ID Error !\r\n",
       true},
      {"tuner registers do not answer", [] { vt::InjectBusFault(0x10, vt::BusFault::NoDevice); },
       u"FAILED : I2CReadRegister Error !\r\n", true},
      {"RDS registers do not answer", [] { vt::InjectBusFault(0x11, vt::BusFault::NoDevice); },
       u"FAILED : I2CReadRegister Error !\r\n", true},
      {"tuner held in reset", [] { vt::SetTunerHeldInReset(true); },
       u"FAILED : I2CReadRegister Error !\r\n", true},
      // Every transfer succeeds, but nothing answers in the chip: its number reads 0xFFFF.
      {"tuner held in reset acknowledges all the same",
       [] {
         vt::SetTunerHeldInReset(true);
         vt::InjectBusFault(0x10, vt::BusFault::AckWhileReset);
         vt::InjectBusFault(0x11, vt::BusFault::AckWhileReset);
       },
       u"FAILED : TEA5764 CHIP ID Error !\r\n", true},
      {"an initialisation row is refused",
       [] { vt::InjectBusFault(0x10, vt::BusFault::NackByte, 3); }, nullptr, false},
      {"FRRFLAG event", [] { pt::ArmFault(pt::Fault::EventCreate(), 0, 1); },
       u"FAILED : Create hTea5764_FRRFLAG_Event Failed !\r\n", true},
      {"interrupt event", [] { pt::ArmFault(pt::Fault::EventCreate(), 1, 1); },
       u"FAILED : Create InterruptEvent Failed !\r\n", true},
      {"interrupt thread", [] { pt::ArmFault(pt::Fault::ThreadStart(), 0, 1); },
       u"FAILED : Create InterruptEvent Failed !\r\n", false},
      {"block-rate thread", [] { pt::ArmFault(pt::Fault::ThreadStart(), 1, 1); },
       u"FAILED : Create hBlockRateThread Faild !\r\n", true},
  };
  void* host = NewHostEvent();
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.name);
    pt::ResetDevice();
    pt::StartDebugCapture();
    failure.arrange();
    const int handles = pt::OpenHandleCount();
    const int threads = pt::RunningThreadCount();

    EXPECT_EQ(Start(host), -2);

    const auto writes = pt::CapturedDebugWrites();
    const int failed = WriteIndex(writes, kStartFailed);
    ASSERT_GE(failed, 0);
    EXPECT_TRUE(testsupport::LocatedReport(kStartFailed, "Quintrel"));
    if (failure.message != nullptr) {
      const int at = WriteIndex(writes, failure.message);
      ASSERT_GE(at, 0);
      EXPECT_LT(at, failed);
      if (failure.located) {
        EXPECT_TRUE(testsupport::LocatedReport(failure.message, "Quintrel"));
      } else {
        EXPECT_TRUE(testsupport::UnlocatedReport(failure.message));
      }
    }
    EXPECT_EQ(WriteCount(writes, kStarted), 0);
    // The teardown ran once: interrupt line released, then the bus and the supply.
    EXPECT_EQ(InterruptReleases(), 1);
    if (Atlas()) {
      EXPECT_EQ(WriteCount(writes, u"RDS Power OFF!\r\n"), 1);
      EXPECT_FALSE(vt::AtlasTunerSupplyOn());
    }
    EXPECT_EQ(pt::OpenHandleCount(), handles);
    EXPECT_EQ(pt::RunningThreadCount(), threads);

    // The status stayed -2; with the fault gone the next Start runs the whole bring-up.
    float mhz = 0;
    EXPECT_EQ(GetFrequency(&mhz), -2);
    pt::ClearFaults();
    vt::ClearBusFaults();
    vt::SetTunerChipId(0x5764);
    vt::SetTunerHeldInReset(false);
    platform::Sleep(20);  // out of reset 10 ms after the release
    vt::ClearBusTrace();
    EXPECT_EQ(Start(host), 1);
    EXPECT_EQ(Transactions(0x10, false, 11).size(), 3u);
    EXPECT_EQ(Stop(), -2);
    EXPECT_TRUE(BackToBaseline());
  }
}

TEST_P(LifecycleTest, UndetectedBoardFailsTheBringUpAtTheFirstRead) {
  pt::SetSetting("VBOARD", "PXA270");
  pt::ResetDevice();
  pt::StartDebugCapture();
  EXPECT_EQ(Start(nullptr), -2);
  const auto writes = pt::CapturedDebugWrites();
  const int open = WriteIndex(writes, u"FAILED : Open I2C and Power ON Failed !\r\n");
  const int read = WriteIndex(writes, u"FAILED : I2CReadRegister Error !\r\n");
  ASSERT_GE(open, 0);
  ASSERT_GT(read, open);
  EXPECT_TRUE(
      testsupport::LocatedReport(u"FAILED : Open I2C and Power ON Failed !\r\n", "Quintrel"));
  EXPECT_TRUE(testsupport::LocatedReport(u"FAILED : I2CReadRegister Error !\r\n", "Quintrel"));
  EXPECT_GE(WriteIndex(writes, kStartFailed, read), 0);
  EXPECT_EQ(pt::RunningThreadCount(), baselineThreads_);
}

TEST_P(LifecycleTest, RegistryFaultsDoNotStopStart) {
  // The key cannot be created: nothing written, nothing said.
  pt::ArmFault(pt::Fault::RegistryCreateKey());
  ASSERT_EQ(Start(nullptr), 1);
  EXPECT_EQ(pt::CapturedDebugText().find("RegSetValueEx failed"), std::string::npos);
  ASSERT_EQ(Stop(), -2);
  ASSERT_TRUE(BackToBaseline());

  // The value cannot be set (Quintrel's stamp is the first): one report, Start goes on.
  pt::ClearFaults();
  pt::ClearDebugCapture();
  pt::ArmFault(pt::Fault::RegistrySetValue(), 0, 1);
  ASSERT_EQ(Start(nullptr), 1);
  EXPECT_EQ(WriteCount(pt::CapturedDebugWrites(), u"RegSetValueEx failed\n"), 1);
  EXPECT_FALSE(pt::RegistryReadString(u"Drivers\\BuiltIn\\RDS\\Quintrel", u"Version"));
}

TEST_P(LifecycleTest, StopTearsDownAndStartAgainResetsButKeepsTheBufferSize) {
  ASSERT_EQ(SetBufferSize(3), 0);
  void* host = NewHostEvent();
  ASSERT_EQ(Start(host), 1);
  ASSERT_EQ(VDevWaitEvent(host, 20000), VDEV_WAIT_SIGNALLED);
  ASSERT_EQ(VDevWaitEvent(host, 20000), VDEV_WAIT_SIGNALLED);
  unsigned char groups[64 * 8];
  ASSERT_EQ(GetRDSData(groups), 0);
  EXPECT_NE(groups[0] | groups[1], 0);  // block A of a received group

  pt::ClearDebugCapture();
  const int releases = InterruptReleases();
  vt::ClearBusTrace();
  EXPECT_EQ(Stop(), -2);
  EXPECT_EQ(WriteCount(pt::CapturedDebugWrites(), kStopped), 1);
  // The last write to the tuner masks every interrupt and turns FM and RDS off: the interrupt
  // thread was gone before it, so nothing re-armed the chip.
  const auto trace = vt::BusTrace();
  const auto last = std::find_if(trace.rbegin(), trace.rend(), [](const vt::BusTransaction& t) {
    return t.address == 0x10 && !t.read;
  });
  ASSERT_NE(last, trace.rend());
  EXPECT_EQ(last->bytes.size(), 4u);
  EXPECT_EQ(last->bytes[0], 0x00);
  EXPECT_EQ(last->bytes[3] & 0xC0, 0x00);
  EXPECT_EQ(InterruptReleases(), releases + 1);
  EXPECT_EQ(vt::Tuner().powerMode, 0);
  EXPECT_TRUE(BackToBaseline());
  // Read and RDS images zeroed by the reset.
  unsigned char image[16];
  std::memset(image, 0xAA, sizeof image);
  EXPECT_EQ(TEA5764RegisterControl(image, 16), 0);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(image[i], 0) << i;
  EXPECT_EQ(TEA5764RegisterControl(image, 17), 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(image[i], 0) << i;

  // Started again: buffers zeroed, the first fill not complete yet, still 3 groups per fill.
  // The bring-up station sends no RDS until the buffers are looked at, so no fill can complete
  // however long the host takes to look (a fill is a few milliseconds of real time).
  ASSERT_TRUE(LoadScene("station 106.5\n  level 12\n"));
  ASSERT_EQ(Start(host), 1);
  (void)VDevWaitEvent(host, 0);
  std::memset(groups, 0xAA, sizeof groups);
  ASSERT_EQ(GetRDSData(groups), 0);
  for (int i = 0; i < 3 * 8; ++i) EXPECT_EQ(groups[i], 0) << i;
  for (int i = 3 * 8; i < 64 * 8; ++i) ASSERT_EQ(groups[i], 0xAA) << i;
  ASSERT_TRUE(LoadScene(vt::DefaultSceneText()));
  ASSERT_EQ(VDevWaitEvent(host, 20000), VDEV_WAIT_SIGNALLED);
  ASSERT_EQ(GetRDSData(groups), 0);
  EXPECT_NE(groups[2 * 8] | groups[2 * 8 + 1], 0);
  EXPECT_EQ(groups[3 * 8], 0xAA);
}

TEST_P(LifecycleTest, NullHostEventWorksAndSignalsNothing) {
  ASSERT_EQ(Start(nullptr), 1);
  unsigned char group[8] = {};
  EXPECT_TRUE(WaitUntil(
      [&] {
        EXPECT_EQ(GetRDSData(group), 0);
        return (group[0] | group[1]) != 0;
      },
      20000));
}

// The interrupt thread runs at 50, the block-rate thread at 251 (the platform's normal level) and
// pauses 876 ms per period; SetRDSThreadPriority moves the interrupt thread only.
TEST_P(LifecycleTest, ThreadPrioritiesAndTheBlockRatePeriod) {
  const std::vector<int> before = pt::RunningThreadPriorities();
  auto withReception = [&](std::vector<int> mine) {
    std::vector<int> all = before;
    all.insert(all.end(), mine.begin(), mine.end());
    std::sort(all.begin(), all.end());
    return all;
  };
  pt::ClearServiceCalls();
  ASSERT_EQ(Start(NewHostEvent()), 1);
  EXPECT_EQ(pt::RunningThreadPriorities(), withReception({50, 251}));
  ASSERT_EQ(SetRDSThreadPriority(120), 0);
  EXPECT_EQ(pt::RunningThreadPriorities(), withReception({120, 251}));
  ASSERT_EQ(SetRDSThreadPriority(0), 0);
  EXPECT_EQ(pt::RunningThreadPriorities(), withReception({0, 251}));
  ASSERT_EQ(SetRDSThreadPriority(256), -1);
  EXPECT_EQ(pt::RunningThreadPriorities(), withReception({0, 251}));
  // Two periods of the block-rate thread, each a pause of 876 ms.
  EXPECT_TRUE(WaitUntil([] { return pt::ServiceCallCount("Sleep:876") >= 2; }, 10000));
  ASSERT_EQ(Stop(), -2);
  EXPECT_TRUE(BackToBaseline());
  EXPECT_EQ(pt::RunningThreadPriorities(), before);
}

TEST_P(LifecycleTest, BufferSizeAndPriorityArguments) {
  struct Case {
    int value, bufferResult, priorityResult;
  };
  const Case cases[] = {{-1, -1, -1}, {0, -1, 0},   {1, 0, 0},     {64, 0, 0},
                        {65, -1, 0},  {255, -1, 0}, {256, -1, -1}, {50, 0, 0}};
  for (int round = 0; round < 2; ++round) {  // before Start, then running
    for (const auto& c : cases) {
      EXPECT_EQ(SetBufferSize(c.value), c.bufferResult) << c.value;
      EXPECT_EQ(SetRDSThreadPriority(c.value), c.priorityResult) << c.value;
    }
    if (round == 0) {
      ASSERT_EQ(Start(nullptr), 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, LoadTest, ::testing::ValuesIn(vt::kBoards), BoardName);
INSTANTIATE_TEST_SUITE_P(Boards, LifecycleTest, ::testing::ValuesIn(vt::kBoards), BoardName);

// At the device's own pace, so that a block-rate thread left behind would still be sleeping
// its first 876 ms period when the next Start returns.
class RestartTest : public BoardTest {
 protected:
  int TimeScale() const override { return 1; }
};

TEST_P(RestartTest, StartAfterStopNeverRunsBesideTheEarlierBlockRateThread) {
  ASSERT_EQ(Start(nullptr), 1);
  ASSERT_EQ(Stop(), -2);
  ASSERT_EQ(Start(nullptr), 1);
  // Two threads of the new run; the old block-rate thread has finished (only its return into
  // the platform may still be under way).
  EXPECT_TRUE(WaitUntil([&] { return pt::RunningThreadCount() == baselineThreads_ + 2; }, 300));
}

INSTANTIATE_TEST_SUITE_P(Boards, RestartTest, ::testing::ValuesIn(vt::kBoards), BoardName);

}  // namespace
}  // namespace quintrel_test
