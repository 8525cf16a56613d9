// Tuning through the exports: band clamps, the injection side, the PLL word, the frequency-ready
// hand-over and its time-out, the band switch and the register copies.
#include <atomic>
#include <cstring>

#include "board_fixture.h"

namespace quintrel_test {
namespace {

// 106.5 MHz with a strong station 450 kHz below it (where a low-side tune hears its image) and
// 101.0 MHz with one 450 kHz above (where a high-side tune hears its image).
const char* const kImageScene = R"(
station 106.5
  level 12
  pi D3C2
  ps "NEWS 106"
station 106.05
  level 15
station 101.0
  level 9
  pi D207
  ps "DRAMA   "
station 101.45
  level 15
station 91.8
  level 12
)";

// At the device's own pace: every case asserts its tunes' results, and a tune's 2000 ms wait
// for FRRFLAG must be 2 s of real time, not 100 ms a loaded machine can hold the thread off for.
class TuningTest : public BoardTest {
 protected:
  int TimeScale() const override { return 1; }
  void SetUp() override {
    BoardTest::SetUp();
    ASSERT_TRUE(LoadScene(kImageScene));
    ASSERT_EQ(Start(NewHostEvent()), 1);
  }
  static uint16_t Word(const vt::BusTransaction& t) {
    return static_cast<uint16_t>((t.bytes[1] & 0x3F) << 8 | t.bytes[2]);
  }
  // The host's writes of one tune: two trial tunes with all interrupts masked, the final tune
  // with only FRRFLAG, then the mask back to DAVFLG.
  struct Tune {
    std::vector<vt::BusTransaction> trials;
    vt::BusTransaction final;
    bool remasked = false;
  };
  static Tune LastTune() {
    Tune tune;
    const auto trace = vt::BusTrace();
    bool sawFinal = false;
    for (const auto& t : trace) {
      if (t.address != 0x10 || t.read) continue;
      if (t.bytes.size() == 5 && t.bytes[0] == 0x00) tune.trials.push_back(t);
      if (t.bytes.size() == 5 && t.bytes[0] == 0x02) {
        tune.final = t;
        sawFinal = true;
      }
      if (sawFinal && t.bytes.size() == 1 && t.bytes[0] == 0x80) tune.remasked = true;
    }
    return tune;
  }
};

TEST_P(TuningTest, TunesAreClampedIntoTheBand) {
  struct Case {
    unsigned char band;
    float request;
    float tuned;
  };
  const Case cases[] = {{0, 200.0f, 108.0f}, {0, 70.0f, 87.5f}, {0, 98.5f, 98.5f},
                        {0, -5.0f, 87.5f},   {1, 95.0f, 76.0f}, {1, 70.0f, 76.0f},
                        {1, 80.7f, 80.7f},   {1, 90.0f, 90.0f}, {0, 87.5f, 87.5f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.band} << " " << c.request);
    ASSERT_EQ(BandSwitch(c.band), 0);
    ASSERT_EQ(SetFrequency(c.request), 0);
    float mhz = 0;
    EXPECT_EQ(GetFrequency(&mhz), 0);
    EXPECT_FLOAT_EQ(mhz, c.tuned);
    EXPECT_NEAR(static_cast<double>(vt::Tuner().receiveHz), c.tuned * 1.0e6, 8192.0);
  }
}

TEST_P(TuningTest, InjectionSideAvoidsTheStrongerImage) {
  // 106.5: the image of a low-side tune (106.05) is strong, so high side, PLL word 0x32E3.
  vt::ClearBusTrace();
  ASSERT_EQ(SetFrequency(106.5f), 0);
  Tune tune = LastTune();
  ASSERT_EQ(tune.trials.size(), 2u);
  EXPECT_EQ(Word(tune.trials[0]), (106500000u + 675000u) >> 13);
  EXPECT_EQ(Word(tune.trials[1]), (106500000u - 225000u) >> 13);
  EXPECT_EQ(tune.trials[0].bytes[4] & 0x10, 0x10);
  EXPECT_EQ(tune.trials[1].bytes[4] & 0x10, 0x10);
  EXPECT_EQ(Word(tune.final), 0x32E3);
  EXPECT_EQ(tune.final.bytes[4] & 0x10, 0x10);
  EXPECT_EQ(tune.final.bytes[1] & 0x40, 0);  // tune, not search
  EXPECT_EQ(tune.final.bytes[3] & 0x04, 0);
  EXPECT_TRUE(tune.remasked);
  EXPECT_TRUE(vt::Tuner().highSideInjection);
  EXPECT_EQ(vt::Tuner().pllWord, 0x32E3);
  float mhz = 0;
  EXPECT_EQ(GetFrequency(&mhz), 0);
  EXPECT_EQ(mhz, 106.5f);
  // The same chip frequency is outside the Japan band; the value is stored all the same.
  ASSERT_EQ(BandSwitch(1), 0);
  mhz = 0;
  EXPECT_EQ(GetFrequency(&mhz), -1);
  EXPECT_EQ(mhz, 106.5f);
  ASSERT_EQ(BandSwitch(0), 0);

  // 101.0: the image of a high-side tune (101.45) is strong, so low side.
  vt::ClearBusTrace();
  ASSERT_EQ(SetFrequency(101.0f), 0);
  tune = LastTune();
  EXPECT_EQ(Word(tune.final), (101000000u - 225000u) >> 13);
  EXPECT_EQ(tune.final.bytes[4] & 0x10, 0);
  EXPECT_FALSE(vt::Tuner().highSideInjection);
  EXPECT_EQ(GetFrequency(&mhz), 0);
  EXPECT_EQ(mhz, 101.0f);

  // 95.0: nothing there nor on either image: equal levels give low side.
  vt::ClearBusTrace();
  ASSERT_EQ(SetFrequency(95.0f), 0);
  tune = LastTune();
  const uint32_t hz = 95000000u;
  EXPECT_EQ(Word(tune.final), (hz - 225000u) >> 13);
  EXPECT_EQ(tune.final.bytes[4] & 0x10, 0);
}

// The writes of a tune to 106.5 MHz, whole, as the register table and the last start-up row
// (80 32 E3 C8 52 ...) give them: mask, search bits and PLL word 13..8, PLL word 7..0, power mode
// 11 with bit 3 and without the chip-search bit 2, stop level ADC7 with bit 1 and the injection
// bit.
TEST_P(TuningTest, TuneTo106_5WritesTheseFiveBytes) {
  vt::ClearBusTrace();
  ASSERT_EQ(SetFrequency(106.5f), 0);
  const Tune tune = LastTune();
  ASSERT_EQ(tune.trials.size(), 2u);
  // hz + 675 kHz >> 13 = 0x331A and hz - 225 kHz >> 13 = 0x32AD, both high side, all masked.
  EXPECT_EQ(tune.trials[0].bytes, (std::vector<uint8_t>{0x00, 0x33, 0x1A, 0xC8, 0x52}));
  EXPECT_EQ(tune.trials[1].bytes, (std::vector<uint8_t>{0x00, 0x32, 0xAD, 0xC8, 0x52}));
  EXPECT_EQ(tune.final.bytes, (std::vector<uint8_t>{0x02, 0x32, 0xE3, 0xC8, 0x52}));
  // Each trial is measured by a 10-byte read before the next write.
  EXPECT_GE(Transactions(0x10, true, 10).size(), 3u);
}

// Flags 0x82 (DAVFLG with FRRFLAG) read no RDS block, and while a tune is busy the interrupt
// thread masks all interrupts (a 1-byte write of 0x00) instead of reading RDS data.
TEST_P(TuningTest, TheTunesOwnInterruptReadsNoRdsBlock) {
  ASSERT_EQ(SetFrequency(106.5f), 0);
  void* host = events_.front();
  (void)VDevWaitEvent(host, 0);
  ASSERT_TRUE(WaitUntil([] { return vt::Tuner().rdsBlocksDelivered > 8; }, 20000));
  vt::ClearBusTrace();
  ASSERT_EQ(SetFrequency(101.0f), 0);
  const auto trace = vt::BusTrace();
  int finalAt = -1;
  for (size_t i = 0; i < trace.size(); ++i) {
    if (!trace[i].read && trace[i].address == 0x10 && trace[i].bytes.size() == 5 &&
        trace[i].bytes[0] == 0x02) {
      finalAt = static_cast<int>(i);
    }
  }
  ASSERT_GE(finalAt, 0);
  // From the final tune to the tune's own mask write: every 2-byte flag read that shows FRRFLAG
  // (0x02 or 0x82) is followed by no RDS read before the next flag read, and the interrupt
  // thread's first write after it is the mask 0x00.
  bool sawFrr = false;
  for (size_t i = static_cast<size_t>(finalAt) + 1; i < trace.size(); ++i) {
    const auto& t = trace[i];
    if (!(t.read && t.address == 0x10 && t.bytes.size() == 2 && (t.bytes[0] & 0x02))) continue;
    sawFrr = true;
    for (size_t j = i + 1; j < trace.size(); ++j) {
      const auto& n = trace[j];
      if (n.read && n.address == 0x10 && n.bytes.size() == 2) break;
      EXPECT_FALSE(n.read && n.address == 0x11)
          << "an RDS read after flags " << std::hex << int{t.bytes[0]};
      if (!n.read && n.address == 0x10 && n.bytes.size() == 1) {
        EXPECT_EQ(n.bytes[0], 0x00) << "masked while the tune is busy";
        break;
      }
    }
  }
  EXPECT_TRUE(sawFrr);
}

TEST_P(TuningTest, NoFrequencyReadyTimesOutWithTheMaskReArmed) {
  vt::SetTunerSettleMicros(std::nullopt);
  vt::ClearBusTrace();
  EXPECT_EQ(SetFrequency(98.5f), 2);
  const auto trace = vt::BusTrace();
  // After the final tune: the registers read once more, then only DAVFLG armed.
  int finalAt = -1;
  for (size_t i = 0; i < trace.size(); ++i) {
    const auto& t = trace[i];
    if (!t.read && t.address == 0x10 && t.bytes.size() == 5 && t.bytes[0] == 0x02) {
      finalAt = static_cast<int>(i);
    }
  }
  ASSERT_GE(finalAt, 0);
  bool readAgain = false, remasked = false;
  for (size_t i = static_cast<size_t>(finalAt) + 1; i < trace.size(); ++i) {
    const auto& t = trace[i];
    if (t.read && t.address == 0x10 && t.bytes.size() == 10) readAgain = true;
    if (readAgain && !t.read && t.address == 0x10 && t.bytes.size() == 1 && t.bytes[0] == 0x80) {
      remasked = true;
    }
  }
  EXPECT_TRUE(readAgain);
  EXPECT_TRUE(remasked);

  // The chip settles again: the next tune succeeds and RDS comes back.
  vt::SetTunerSettleMicros(5000);
  EXPECT_EQ(SetFrequency(106.5f), 0);
  void* host = events_.front();
  (void)VDevWaitEvent(host, 0);
  EXPECT_EQ(VDevWaitEvent(host, 20000), VDEV_WAIT_SIGNALLED);
}

// Many tunes while RDS interrupts keep coming: each gets its own FRRFLAG, none times out and
// none returns early on an earlier tune's flag.
TEST_P(TuningTest, EveryTuneGetsItsOwnFrequencyReady) {
  const float stations[] = {106.5f, 101.0f, 91.8f, 106.5f};
  for (int round = 0; round < 6; ++round) {
    for (float mhz : stations) {
      ASSERT_EQ(SetFrequency(mhz), 0) << mhz;
      // The final read saw the chip locked on the tuned word.
      unsigned char image[12] = {};
      TEA5764RegisterControl(image, 16);
      EXPECT_EQ(image[9] & 0x08, 0x08) << mhz;
      EXPECT_EQ((image[6] << 8 | image[7]), vt::Tuner().pllWord) << mhz;
      float got = 0;
      EXPECT_EQ(GetFrequency(&got), 0);
      EXPECT_FLOAT_EQ(got, mhz);
    }
  }
}

// A trial tune's FRRFLAG that comes up between the final tune's discarding flag read and its
// write wakes the wait, and the registers belie it (PLL not locked): the tune waits on. Its own
// FRRFLAG is delivered on the board's cue exactly after the register read that found the wake
// belied, before the wait has armed FRRFLAG again: it is still taken, and the tune succeeds.
// (At the device's own pace, as every tuning case, so that the rest of the 2000 ms wait is 2 s of
// real time.)
class FrequencyReadyTest : public TuningTest {};

TEST_P(FrequencyReadyTest, FrequencyReadyRightAfterABeliedWakeIsNotLost) {
  ASSERT_EQ(SetFrequency(91.8f), 0);  // no RDS there: the interrupt thread has nothing to read
  ASSERT_TRUE(WaitUntil([] { return !vt::Tuner().hwIntxActive; }, 1000));
  vt::SetTunerSettleMicros(std::nullopt);  // tunes settle on the cue alone
  std::atomic<int> step{0};
  auto isRead = [](const vt::BusTransaction& t, size_t size) {
    return t.address == 0x10 && t.read && t.bytes.size() == size;
  };
  auto isTune = [](const vt::BusTransaction& t, uint8_t mask) {
    return t.address == 0x10 && !t.read && t.bytes.size() == 5 && t.bytes[0] == mask;
  };
  int trials = 0;
  vt::SettleTunerAfter([&](const vt::BusTransaction& t) {
    switch (step.load()) {
      case 0:  // the two trial tunes
        if (isTune(t, 0x00) && ++trials == 2) step.store(1);
        return false;
      case 1:  // the final tune's discarding flag read: the second trial tune settles now
        if (!isRead(t, 2)) return false;
        step.store(2);
        return true;
      case 2:  // the final tune, FRRFLAG armed: the trial's flag fires at once
        if (isTune(t, 0x02)) step.store(3);
        return false;
      case 3:  // the interrupt thread reads the trial's flag and wakes the wait
        if (isRead(t, 2)) step.store(4);
        return false;
      case 4:  // the wait's register read (PLL not locked yet): the final tune settles now
        if (!isRead(t, 10)) return false;
        step.store(5);
        return true;
      default:
        return false;
    }
  });
  const int result = SetFrequency(91.8f);
  vt::SettleTunerAfter({});
  vt::SetTunerSettleMicros(5000);
  ASSERT_EQ(step.load(), 5) << "the flag was not delivered where the test meant it";
  EXPECT_EQ(result, 0);
  float mhz = 0;
  EXPECT_EQ(GetFrequency(&mhz), 0);
  EXPECT_FLOAT_EQ(mhz, 91.8f);
}

TEST_P(TuningTest, BandSwitchWritesTheBandBit) {
  vt::ClearBusTrace();
  EXPECT_EQ(BandSwitch(2), -1);
  EXPECT_EQ(BandSwitch(255), -1);
  EXPECT_TRUE(Transactions(0x10, false, 4).empty());

  ASSERT_EQ(BandSwitch(1), 0);
  auto writes = Transactions(0x10, false, 4);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].bytes[0], 0x80);
  EXPECT_EQ(writes[0].bytes[3] & 0x20, 0x20);
  EXPECT_EQ((writes[0].bytes[1] & 0x3F) << 8 | writes[0].bytes[2], 0x32E3);  // not retuned
  ASSERT_EQ(BandSwitch(0), 0);
  writes = Transactions(0x10, false, 4);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].bytes[3] & 0x20, 0);
}

TEST_P(TuningTest, RegisterControlCopiesTheImages) {
  unsigned char buffer[16];
  std::memset(buffer, 0xAA, sizeof buffer);
  EXPECT_EQ(TEA5764RegisterControl(buffer, 18), 0);
  for (unsigned char b : buffer) EXPECT_EQ(b, 0xAA);
  EXPECT_EQ(TEA5764RegisterControl(buffer, 16), 0);
  EXPECT_EQ(buffer[6] << 8 | buffer[7], 0x32E3);  // the bring-up's last 12-byte read
  EXPECT_EQ(buffer[4] & 0xC0, 0xC0);
  EXPECT_EQ(buffer[12], 0xAA);  // 12 bytes only
  EXPECT_EQ(TEA5764RegisterControl(buffer, 17), 0);
  EXPECT_EQ(buffer[14], 0x57);
  EXPECT_EQ(buffer[15], 0x64);
}

INSTANTIATE_TEST_SUITE_P(Boards, TuningTest, ::testing::ValuesIn(vt::kBoards), BoardName);
INSTANTIATE_TEST_SUITE_P(Boards, FrequencyReadyTest, ::testing::ValuesIn(vt::kBoards), BoardName);

using BandSwitchBeforeStartTest = BoardTest;

TEST_P(BandSwitchBeforeStartTest, ChangesTheImageAndAttemptsTheWrite) {
  EXPECT_EQ(BandSwitch(1), 0);
  // The path to the tuner is not open: the write is attempted and fails in Halvorn.
  EXPECT_TRUE(Transactions(0x10, false, 4).empty());
  EXPECT_NE(pt::CapturedDebugText(), "");
  float mhz = 0;
  EXPECT_EQ(GetFrequency(&mhz), -2);
}

INSTANTIATE_TEST_SUITE_P(Boards, BandSwitchBeforeStartTest, ::testing::ValuesIn(vt::kBoards),
                         BoardName);

}  // namespace
}  // namespace quintrel_test
