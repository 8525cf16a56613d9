// Search and step through the exports on both boards: verification of candidates, rejection,
// weak stops, band limits, time-outs and bus failures, stop levels, steps at the band edges, and
// searches across the band while RDS interrupts keep coming.
#include <atomic>
#include <cmath>
#include <thread>

#include "board_fixture.h"

namespace quintrel_test {
namespace {

std::u16string Hz(const char* prefix, uint32_t hz, const char* suffix) {
  return U16(prefix + std::to_string(hz) + suffix);
}
std::u16string StopLine(uint32_t hz, int level) {
  return U16(" frequency = " + std::to_string(hz) + " , ADCLev = " + std::to_string(level) +
             "\r\n");
}
// Hertz of a frequency on the 100 kHz grid.
uint32_t MHz(double mhz) {
  return static_cast<uint32_t>(std::llround(mhz * 10.0) * 100000);
}

// At the device's own pace. Every case counts on tunes and search steps that get their FRRFLAG
// within their 2000 ms of device time; at the scale of the other board tests (20) that is 100 ms
// of real time, which a loaded machine can take from a thread, and a tune then timed out
// (returned 2) although the chip had tuned. Here a thread must be held up for 2 s first, and the
// bus-failure cases check their start by where the chip and the module stand, waited for, not
// by the tune's result.
class SearchTest : public BoardTest {
 protected:
  int TimeScale() const override { return 1; }
  // Tunes the start of a case; true once the chip and the module stand on it.
  bool TuneStart(float mhz) {
    SetFrequency(mhz);
    return WaitUntil(
        [mhz] {
          const double off = static_cast<double>(vt::Tuner().receiveHz) - mhz * 1.0e6;
          return off < 8192.0 && off > -8192.0 && Frequency() == mhz;
        },
        3000);
  }
  // Starts on a scene of the test's own; once started, replaces the scene.
  bool StartOn(const std::string& scene) {
    if (!LoadScene(scene)) return false;
    if (started_) return true;
    started_ = Start(NewHostEvent()) == 1;
    return started_;
  }
  static float Frequency() {
    float mhz = 0;
    EXPECT_GE(GetFrequency(&mhz), -1);
    return mhz;
  }
  // Search steps (search mode set) and verification tunes (a tune written with FRRFLAG armed
  // while byte 3 bit 2 is still set from the step) in the bus trace.
  static std::vector<vt::BusTransaction> SearchWrites() {
    std::vector<vt::BusTransaction> out;
    for (const auto& t : Transactions(0x10, false, 5)) {
      if ((t.bytes[1] & 0x40) != 0) out.push_back(t);
    }
    return out;
  }
  static std::vector<vt::BusTransaction> VerificationWrites() {
    std::vector<vt::BusTransaction> out;
    for (const auto& t : Transactions(0x10, false, 5)) {
      if ((t.bytes[1] & 0x40) == 0 && (t.bytes[3] & 0x04) != 0 && t.bytes[0] == 0x02) {
        out.push_back(t);
      }
    }
    return out;
  }
  static uint16_t Word(const vt::BusTransaction& t) {
    return static_cast<uint16_t>((t.bytes[1] & 0x3F) << 8 | t.bytes[2]);
  }
  // The write that ends a search: bytes 0 to 3, only DAVFLG armed, search bits clear.
  static void ExpectSearchEnded() {
    const auto ends = Transactions(0x10, false, 4);
    ASSERT_FALSE(ends.empty());
    const auto& end = ends.back();
    EXPECT_EQ(end.bytes[0], 0x80);
    EXPECT_EQ(end.bytes[1] & 0x40, 0);
    EXPECT_EQ(end.bytes[3] & 0x04, 0);
  }
  void Restart() {
    pt::ClearDebugCapture();
    vt::ClearBusTrace();
  }
  bool started_ = false;
};

TEST_P(SearchTest, StopsOnAStrongStationAfterVerification) {
  ASSERT_TRUE(StartOn("station 98.0\n level 10\n"));
  struct Case {
    const char* what;
    float from;
    bool up;
  } cases[] = {{"up", 95.0f, true}, {"down", 101.0f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(SetFrequency(c.from), 0);
    Restart();
    ASSERT_EQ(c.up ? SearchUp(7) : SearchDown(7), 0);
    EXPECT_FLOAT_EQ(Frequency(), 98.0f);
    const auto writes = pt::CapturedDebugWrites();
    EXPECT_EQ(WriteCount(writes, StopLine(98000000, 10)), 1);
    EXPECT_EQ(pt::CapturedDebugText().find("tmllpeTuner_SearchStep error"), std::string::npos);

    const auto steps = SearchWrites();
    ASSERT_EQ(steps.size(), 1u);
    const auto& step = steps[0];
    const uint32_t from = MHz(c.from);
    EXPECT_EQ(step.bytes[0], 0x02);                    // only FRRFLAG
    EXPECT_EQ(step.bytes[1] & 0x80, c.up ? 0x80 : 0);  // direction
    EXPECT_EQ(step.bytes[4] & 0x60, 0x40);             // ADC7
    EXPECT_EQ(step.bytes[4] & 0x10, c.up ? 0 : 0x10);  // up low side, down high side
    EXPECT_EQ(step.bytes[3] & 0x04, 0x04);
    EXPECT_EQ(Word(step), c.up ? (from - 125000u) >> 13 : (from + 125000u) >> 13);

    const auto checks = VerificationWrites();
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(Word(checks[0]), c.up ? (98000000u - 225000u) >> 13 : (98000000u + 225000u) >> 13);
    EXPECT_EQ(checks[0].bytes[4] & 0x10, c.up ? 0 : 0x10);
    ExpectSearchEnded();
    EXPECT_NEAR(static_cast<double>(vt::Tuner().receiveHz), 98.0e6, 8192.0);
  }
}

// Searching down (high side), the chip hears a strong station 450 kHz above through its image;
// the verification tunes the same side, hears the same image, and accepts it.
TEST_P(SearchTest, ImageOfAStrongStationCanStopASearch) {
  ASSERT_TRUE(StartOn("station 98.45\n level 15\n"));
  ASSERT_EQ(SetFrequency(98.2f), 0);
  Restart();
  ASSERT_EQ(SearchDown(10), 0);
  EXPECT_FLOAT_EQ(Frequency(), 98.0f);
  EXPECT_EQ(WriteCount(pt::CapturedDebugWrites(), StopLine(98000000, 12)), 1);
  EXPECT_EQ(VerificationWrites().size(), 1u);
  EXPECT_TRUE(vt::Tuner().highSideInjection);
}

// A candidate outside the acceptance window is searched past; one inside it is taken.
TEST_P(SearchTest, VerificationWindowDecidesOverTheCandidate) {
  struct Case {
    const char* candidate;  // lines of the candidate station, level 8
    bool accepted;
  } cases[] = {
      {"search-stop-level 10", false},  // step 10, check 8: difference 2
      {"search-stop-level 6", false},   // step 6, check 8: difference -2
      {"ifcount 48", false},
      {"ifcount 63", false},
      {"search-stop-level 9", true},  // difference 1
      {"search-stop-level 7", true},  // difference -1
      {"ifcount 49", true},
      {"ifcount 62", true},
  };
  for (const bool up : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.candidate << (up ? " up" : " down"));
      const double candidate = up ? 97.0 : 99.0;
      const double beyond = up ? 99.0 : 97.0;
      const std::string scene = "station " + std::to_string(candidate) + "\n level 8\n " +
                                c.candidate + "\nstation " + std::to_string(beyond) +
                                "\n level 10\n";
      ASSERT_TRUE(StartOn(scene));
      ASSERT_EQ(SetFrequency(up ? 95.0f : 101.0f), 0);
      Restart();
      ASSERT_EQ(up ? SearchUp(5) : SearchDown(5), 0);
      const auto writes = pt::CapturedDebugWrites();
      // The step's line for the candidate, then, when rejected, the next step's line.
      int candidateLine = -1;
      for (int i = 0; i < static_cast<int>(writes.size()); ++i) {
        if (writes[static_cast<size_t>(i)].rfind(
                U16(" frequency = " + std::to_string(MHz(candidate)) + " , ADCLev = "), 0) == 0) {
          candidateLine = i;
        }
      }
      ASSERT_GE(candidateLine, 0);
      const auto verifications = VerificationWrites();
      if (c.accepted) {
        EXPECT_FLOAT_EQ(Frequency(), static_cast<float>(candidate));
        EXPECT_EQ(SearchWrites().size(), 1u);
        EXPECT_EQ(verifications.size(), 1u);
      } else {
        EXPECT_FLOAT_EQ(Frequency(), static_cast<float>(beyond));
        EXPECT_GT(WriteIndex(writes, StopLine(MHz(beyond), 10), candidateLine), candidateLine);
        const auto steps = SearchWrites();
        ASSERT_EQ(steps.size(), 2u);
        // The next step starts from the candidate.
        const uint32_t from = MHz(candidate);
        EXPECT_EQ(Word(steps[1]), up ? (from - 125000u) >> 13 : (from + 125000u) >> 13);
        EXPECT_EQ(verifications.size(), 2u);
      }
      ExpectSearchEnded();
    }
  }
}

TEST_P(SearchTest, WeakCandidateEndsTheSearchWithoutVerification) {
  for (const int weak : {0, 1}) {
    SCOPED_TRACE(weak);
    const std::string scene = "station 97.0\n level 8\n search-stop-level " + std::to_string(weak) +
                              "\nstation 99.0\n level 10\n";
    ASSERT_TRUE(StartOn(scene));
    ASSERT_EQ(SetFrequency(95.0f), 0);
    Restart();
    ASSERT_EQ(SearchUp(5), 0);
    EXPECT_FLOAT_EQ(Frequency(), 97.0f);
    EXPECT_EQ(WriteCount(pt::CapturedDebugWrites(), StopLine(97000000, weak)), 1);
    EXPECT_TRUE(VerificationWrites().empty());
    EXPECT_EQ(SearchWrites().size(), 1u);
    ExpectSearchEnded();
  }
}

TEST_P(SearchTest, BandLimitTunesTheBandEdge) {
  // Nothing on the air near the edges.
  ASSERT_TRUE(StartOn("station 98.0\n level 10\nstation 83.0\n level 10\n"));
  struct Case {
    unsigned char band;
    float from;
    bool up;
    float edge;
    bool firstStep;
  } cases[] = {
      {0, 108.0f, true, 108.0f, true},  {0, 87.5f, false, 87.5f, true},
      {1, 90.0f, true, 90.0f, true},    {1, 76.0f, false, 76.0f, true},
      {0, 104.0f, true, 108.0f, false}, {1, 80.0f, false, 76.0f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.band} << " " << c.from << (c.up ? " up" : " down"));
    ASSERT_EQ(BandSwitch(c.band), 0);
    ASSERT_EQ(SetFrequency(c.from), 0);
    Restart();
    ASSERT_EQ(c.up ? SearchUp(5) : SearchDown(5), 0);
    EXPECT_FLOAT_EQ(Frequency(), c.edge);
    const auto writes = pt::CapturedDebugWrites();
    EXPECT_EQ(WriteCount(writes, u"tmllpeTuner_SearchStep error = 0x3 ( TM_ERR_BLReach )\r\n"), 1);
    EXPECT_EQ(pt::CapturedDebugText().find(" frequency = "), std::string::npos);
    if (c.firstStep) {
      EXPECT_EQ(SearchWrites().size(), 1u);
    }
    ExpectSearchEnded();
    EXPECT_NEAR(static_cast<double>(vt::Tuner().receiveHz), c.edge * 1.0e6, 8192.0);
  }
  ASSERT_EQ(BandSwitch(0), 0);
}

TEST_P(SearchTest, StepTimeOutFailsTheSearch) {
  // Tunes settle; a search never ends.
  ASSERT_TRUE(StartOn("frrflag tunes\nstation 98.0\n level 10\n pi D298\n"));
  struct Case {
    bool up;
    const char16_t* failed;
  } cases[] = {{true, u"FAILED : SearchUp() failed !\r\n"},
               {false, u"FAILED : SearchDown() failed !\r\n"}};
  for (const auto& c : cases) {
    ASSERT_EQ(SetFrequency(95.0f), 0);
    Restart();
    const uint32_t start = platform::TickCount();
    EXPECT_EQ(c.up ? SearchUp(5) : SearchDown(5), -1);
    EXPECT_GE(platform::TickCount() - start, 2000u);
    const auto writes = pt::CapturedDebugWrites();
    const int busy = WriteIndex(writes, u"tmllpeTuner_SearchStep error = 0x2 ( TM_ERR_BUSY )\r\n");
    ASSERT_GE(busy, 0);
    const int failed = WriteIndex(writes, c.failed, busy);
    ASSERT_GT(failed, busy);
    EXPECT_TRUE(testsupport::LocatedReport(c.failed, "Quintrel"));
    // DAVFLG armed again, the chip left where it stopped.
    ExpectSearchEnded();
  }
  // The busy flag is down and reception goes on after the next tune.
  void* host = events_.front();
  ASSERT_EQ(SetBufferSize(1), 0);
  ASSERT_EQ(SetFrequency(98.0f), 0);
  (void)VDevWaitEvent(host, 0);
  EXPECT_EQ(VDevWaitEvent(host, 20000), VDEV_WAIT_SIGNALLED);
}

TEST_P(SearchTest, BusFailuresFailTheSearch) {
  // No RDS: the interrupt thread's reads come only with FRRFLAG, so the reads are counted
  // exactly: the step's flag read, the interrupt's, the step's 10-byte read, the interrupt's
  // for the verification, the verification's 10-byte read.
  ASSERT_TRUE(StartOn("station 98.0\n level 10\n"));
  struct Case {
    const char* what;
    vt::BusFault fault;
    int byteIndex;
    int spare;
    const char16_t* message;  // before the export's failure message; null: none
  } cases[] = {
      {"step write", vt::BusFault::NackByte, 4, 0,
       u"tmllpeTuner_SearchStep error = 0x1 ( TM_ERROR )\r\n"},
      {"step flag read", vt::BusFault::NackReadAddress, 0, 0,
       u"tmllpeTuner_SearchStep error = 0x1 ( TM_ERROR )\r\n"},
      {"verification write", vt::BusFault::NackByte, 4, 1,
       u"returnvalue = TUNER_UNDEFINED_ERROR\r\n"},
      {"verification read", vt::BusFault::NackReadAddress, 0, 4, nullptr},
  };
  for (const bool up : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << (up ? " up" : " down"));
      ASSERT_TRUE(TuneStart(up ? 95.0f : 101.0f));
      Restart();
      vt::InjectBusFault(0x10, c.fault, c.byteIndex, c.spare);
      EXPECT_EQ(up ? SearchUp(5) : SearchDown(5), -1);
      vt::ClearBusFaults();
      const auto writes = pt::CapturedDebugWrites();
      const char16_t* const report =
          up ? u"FAILED : SearchUp() failed !\r\n" : u"FAILED : SearchDown() failed !\r\n";
      const int failed = WriteIndex(writes, report);
      ASSERT_GE(failed, 0);
      EXPECT_TRUE(testsupport::LocatedReport(report, "Quintrel"));
      const std::string text = pt::CapturedDebugText();
      if (c.message != nullptr) {
        const int message = WriteIndex(writes, c.message);
        EXPECT_GE(message, 0);
        EXPECT_LT(message, failed);
      } else {
        EXPECT_EQ(text.find("tmllpeTuner_SearchStep error"), std::string::npos);
        EXPECT_EQ(text.find("returnvalue"), std::string::npos);
      }
    }
  }
  // Tuning works again.
  ASSERT_EQ(SetFrequency(98.0f), 0);
  EXPECT_FLOAT_EQ(Frequency(), 98.0f);
}

// A search that fails on its first transfer never reached the chip: the chip still stands on
// the last tune, with that tune's injection side, and the module says so; the next step moves
// from there. (Each search below switches to the other side before its first transfer.)
TEST_P(SearchTest, SearchFailingOnItsFirstTransferLeavesTheTunedFrequency) {
  // No RDS, so the interrupt thread reads nothing between the tunes; 98.5 has a strong
  // station 450 kHz below it (high side chosen), 94.1 one above it (low side).
  ASSERT_TRUE(StartOn(R"(
station 98.5
  level 10
station 98.05
  level 15
station 94.1
  level 10
station 94.55
  level 15
)"));
  struct Case {
    const char* what;
    float at;
    bool up;
    vt::BusFault fault;
    int byteIndex;
    float stepped;
  } cases[] = {
      {"up, step write", 98.5f, true, vt::BusFault::NackByte, 4, 98.6f},
      {"up, step flag read", 98.5f, true, vt::BusFault::NackReadAddress, 0, 98.6f},
      {"down, step write", 94.1f, false, vt::BusFault::NackByte, 4, 94.0f},
      {"down, step flag read", 94.1f, false, vt::BusFault::NackReadAddress, 0, 94.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(TuneStart(c.at));
    const bool tunedHighSide = vt::Tuner().highSideInjection;
    ASSERT_EQ(tunedHighSide, c.up) << "the search must switch the side";
    Restart();
    vt::InjectBusFault(0x10, c.fault, c.byteIndex, 0, /*count=*/1);
    EXPECT_EQ(c.up ? SearchUp(5) : SearchDown(5), -1);
    vt::ClearBusFaults();
    EXPECT_EQ(WriteCount(pt::CapturedDebugWrites(),
                         u"tmllpeTuner_SearchStep error = 0x1 ( TM_ERROR )\r\n"),
              1);
    EXPECT_NEAR(static_cast<double>(vt::Tuner().receiveHz), c.at * 1.0e6, 8192.0);
    EXPECT_FLOAT_EQ(Frequency(), c.at);
    ASSERT_EQ(c.up ? StepUp() : StepDown(), 0);
    EXPECT_FLOAT_EQ(Frequency(), c.stepped);
    EXPECT_NEAR(static_cast<double>(vt::Tuner().receiveHz), c.stepped * 1.0e6, 8192.0);
  }
}

// The read after the chip stopped fails: the search fails (it is not a weak stop on the
// registers of an earlier read), and once the bus answers again the module reports where the
// chip stopped.
TEST_P(SearchTest, FailedReadAfterTheStepFailsTheSearch) {
  // No RDS: the reads at 0x10 are the step's flag read, the interrupt thread's for FRRFLAG, then
  // the step's 10-byte read.
  ASSERT_TRUE(StartOn("station 98.5\n level 10\nstation 97.5\n level 10\n"));
  for (const bool up : {true, false}) {
    SCOPED_TRACE(up ? "up" : "down");
    ASSERT_TRUE(TuneStart(98.0f));
    Restart();
    vt::InjectBusFault(0x10, vt::BusFault::NackReadAddress, 0, /*spare=*/2, /*count=*/1);
    EXPECT_EQ(up ? SearchUp(5) : SearchDown(5), -1);
    vt::ClearBusFaults();
    const auto writes = pt::CapturedDebugWrites();
    EXPECT_EQ(WriteCount(writes, u"tmllpeTuner_SearchStep error = 0x1 ( TM_ERROR )\r\n"), 1);
    EXPECT_EQ(pt::CapturedDebugText().find(" frequency = "), std::string::npos)
        << "no candidate from a failed read";
    EXPECT_TRUE(VerificationWrites().empty());
    const float stop = up ? 98.5f : 97.5f;
    EXPECT_NEAR(static_cast<double>(vt::Tuner().receiveHz), stop * 1.0e6, 8192.0);
    EXPECT_FLOAT_EQ(Frequency(), stop);
    ExpectSearchEnded();
  }
}

// A stop at level 2 is not weak: it is verified (and here rejected, the verification hearing
// level 5), and the search goes on.
TEST_P(SearchTest, StopAtLevel2IsVerified) {
  ASSERT_TRUE(StartOn("station 97.0\n level 5\n search-stop-level 2\nstation 99.0\n level 10\n"));
  ASSERT_EQ(SetFrequency(95.0f), 0);
  Restart();
  ASSERT_EQ(SearchUp(5), 0);
  const auto writes = pt::CapturedDebugWrites();
  EXPECT_EQ(WriteCount(writes, StopLine(97000000, 2)), 1);
  EXPECT_EQ(WriteCount(writes, StopLine(99000000, 10)), 1);
  EXPECT_EQ(VerificationWrites().size(), 2u);
  EXPECT_EQ(SearchWrites().size(), 2u);
  EXPECT_FLOAT_EQ(Frequency(), 99.0f);
}

// The verification tune of a candidate on the band's last channel meets the band limit: the
// search ends there with TUNER_LIMITS_REACHED, and the export succeeds.
TEST_P(SearchTest, VerificationThatFindsTheBandLimitEndsTheSearch) {
  ASSERT_TRUE(StartOn("station 108.0\n level 10\nstation 87.5\n level 10\n"));
  struct Case {
    bool up;
    float from;
    float edge;
  } cases[] = {{true, 106.0f, 108.0f}, {false, 89.0f, 87.5f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.up ? "up" : "down");
    ASSERT_EQ(SetFrequency(c.from), 0);
    Restart();
    ASSERT_EQ(c.up ? SearchUp(5) : SearchDown(5), 0);
    const auto writes = pt::CapturedDebugWrites();
    EXPECT_EQ(WriteCount(writes, StopLine(MHz(c.edge), 10)), 1);
    EXPECT_EQ(WriteCount(writes, u"returnvalue = TUNER_LIMITS_REACHED\r\n"), 1);
    EXPECT_EQ(pt::CapturedDebugText().find("TM_ERR_BLReach"), std::string::npos);
    EXPECT_EQ(VerificationWrites().size(), 1u);
    EXPECT_FLOAT_EQ(Frequency(), c.edge);
    ExpectSearchEnded();
  }
}

// The band edge a search tunes after the band limit is a tune: its writes carry write byte 3
// bit 2 clear, although the search step had set it.
TEST_P(SearchTest, BandEdgeTuneClearsTheSearchBit) {
  ASSERT_TRUE(StartOn("station 98.0\n level 10\n"));
  for (const bool up : {true, false}) {
    SCOPED_TRACE(up ? "up" : "down");
    ASSERT_EQ(SetFrequency(up ? 106.0f : 89.0f), 0);
    Restart();
    ASSERT_EQ(up ? SearchUp(5) : SearchDown(5), 0);
    ASSERT_EQ(WriteCount(pt::CapturedDebugWrites(),
                         u"tmllpeTuner_SearchStep error = 0x3 ( TM_ERR_BLReach )\r\n"),
              1);
    // Every 5-byte write after the step is the band-edge tune (two trial tunes, the final one).
    const auto tunes = Transactions(0x10, false, 5);
    ASSERT_EQ(tunes.size(), 4u);
    EXPECT_NE(tunes[0].bytes[1] & 0x40, 0) << "the step";
    for (size_t i = 1; i < tunes.size(); ++i) {
      EXPECT_EQ(tunes[i].bytes[1] & 0x40, 0) << i;
      EXPECT_EQ(tunes[i].bytes[3] & 0x04, 0) << i;
    }
    ExpectSearchEnded();
  }
}

TEST_P(SearchTest, StopLevelsSelectTheirCodes) {
  ASSERT_TRUE(StartOn(R"(
station 90.0
  level 3
station 92.0
  level 5
station 94.0
  level 7
station 96.0
  level 10
)"));
  struct Case {
    unsigned char level;
    int code;
    float stop;
    const char* dump;
  } cases[] = {
      {3, 0, 90.0f, "Search Stop Level is ADC3\r\n"},
      {7, 2, 94.0f, "Search Stop Level is ADC7\r\n"},
      {10, 3, 96.0f, "Search Stop Level is ADC10\r\n"},
      {5, 1, 92.0f, "Search Stop Level is ADC5\r\n"},
      {4, 1, 92.0f, "Search Stop Level is ADC5\r\n"},
      {0, 1, 92.0f, "Search Stop Level is ADC5\r\n"},
      {255, 1, 92.0f, "Search Stop Level is ADC5\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.level});
    ASSERT_EQ(SetFrequency(88.0f), 0);
    Restart();
    ASSERT_EQ(SearchUp(c.level), 0);
    const auto steps = SearchWrites();
    ASSERT_FALSE(steps.empty());
    for (const auto& step : steps) EXPECT_EQ(step.bytes[4] & 0x60, c.code << 5);
    EXPECT_FLOAT_EQ(Frequency(), c.stop);
    pt::ClearDebugCapture();
    ASSERT_EQ(GetTMCStatus(), 0);
    EXPECT_EQ(WriteCount(pt::CapturedDebugWrites(), U16(c.dump)), 1);
  }
}

TEST_P(SearchTest, StepsMoveBy100kHzAndStayInTheBand) {
  ASSERT_TRUE(StartOn("station 98.0\n level 10\n"));
  struct Case {
    unsigned char band;
    float from;
    bool up;
    float to;
  } cases[] = {
      {0, 98.0f, true, 98.1f},  {0, 98.0f, false, 97.9f},  {0, 108.0f, true, 108.0f},
      {0, 87.5f, false, 87.5f}, {0, 107.9f, true, 108.0f}, {0, 87.6f, false, 87.5f},
      {1, 90.0f, true, 76.0f},  {1, 76.0f, false, 76.0f},  {1, 89.9f, true, 90.0f},
      {1, 76.1f, false, 76.0f}, {1, 80.0f, true, 80.1f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.band} << " " << c.from << (c.up ? " up" : " down"));
    ASSERT_EQ(BandSwitch(c.band), 0);
    ASSERT_EQ(SetFrequency(c.from), 0);
    Restart();
    ASSERT_EQ(c.up ? StepUp() : StepDown(), 0);
    EXPECT_FLOAT_EQ(Frequency(), c.to);
    EXPECT_NEAR(static_cast<double>(vt::Tuner().receiveHz), c.to * 1.0e6, 8192.0);
    const auto writes = pt::CapturedDebugWrites();
    if (c.up) {
      EXPECT_EQ(WriteCount(writes, Hz("StepUp Mode = ", MHz(c.to), " \r\n")), 1);
    } else {
      EXPECT_EQ(WriteIndex(writes, u"StepDown Mode\r\n"), 0);
    }
  }
  ASSERT_EQ(BandSwitch(0), 0);
}

TEST_P(SearchTest, StepsAfterAHighSideTuneMoveFromTheTunedFrequency) {
  // 106.5 has a strong station 450 kHz below (high side chosen), 101.0 one above (low side).
  ASSERT_TRUE(StartOn(R"(
station 106.5
  level 12
station 106.05
  level 15
station 101.0
  level 9
station 101.45
  level 15
)"));
  struct Case {
    float at;
    bool highSide;
  } cases[] = {{106.5f, true}, {101.0f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    ASSERT_EQ(SetFrequency(c.at), 0);
    ASSERT_EQ(vt::Tuner().highSideInjection, c.highSide);
    ASSERT_EQ(StepUp(), 0);
    EXPECT_FLOAT_EQ(Frequency(), c.at + 0.1f);
    EXPECT_NEAR(static_cast<double>(vt::Tuner().receiveHz), (c.at + 0.1) * 1.0e6, 8192.0);
    ASSERT_EQ(StepDown(), 0);
    EXPECT_FLOAT_EQ(Frequency(), c.at);
    EXPECT_NEAR(static_cast<double>(vt::Tuner().receiveHz), c.at * 1.0e6, 8192.0);
    ASSERT_EQ(SetFrequency(c.at), 0);
    ASSERT_EQ(StepDown(), 0);
    EXPECT_FLOAT_EQ(Frequency(), c.at - 0.1f);
    ASSERT_EQ(StepUp(), 0);
    EXPECT_FLOAT_EQ(Frequency(), c.at);
  }
}

TEST_P(SearchTest, StepWithoutFrequencyReadyReturns2) {
  ASSERT_TRUE(StartOn("station 98.0\n level 10\n"));
  ASSERT_EQ(SetFrequency(98.0f), 0);
  vt::SetTunerSettleMicros(std::nullopt);
  EXPECT_EQ(StepUp(), 2);
  EXPECT_EQ(StepDown(), 2);
  vt::SetTunerSettleMicros(5000);
  EXPECT_EQ(StepUp(), 0);
}

// Searches from one band edge to the other and back, again and again, with RDS interrupts
// coming between the searches and the machine loaded beside them: every search stops on the
// next station, none times out or returns on a flag that was not its own.
TEST_P(SearchTest, SearchesAcrossTheBandUnderLoad) {
  ASSERT_TRUE(StartOn(R"(
station 88.1
  level 8
  pi D201
station 90.3
  level 9
  pi D202
station 93.5
  level 11
  pi D203
station 97.7
  level 10
  pi D204
station 101.1
  level 12
  pi D205
station 104.9
  level 9
  pi D206
station 107.3
  level 10
  pi D207
)"));
  std::atomic<bool> stop{false};
  std::vector<std::thread> load;
  for (int i = 0; i < 2; ++i) {
    load.emplace_back([&stop] {
      volatile uint64_t spin = 0;
      while (!stop.load()) spin = spin + 1;
    });
  }
  const std::vector<float> upwards = {88.1f, 90.3f, 93.5f, 97.7f, 101.1f, 104.9f, 107.3f, 108.0f};
  const std::vector<float> downwards = {107.3f, 104.9f, 101.1f, 97.7f, 93.5f, 90.3f, 88.1f, 87.5f};
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(SetFrequency(87.5f), 0);
    std::vector<float> stops;
    for (size_t i = 0; i < upwards.size(); ++i) {
      ASSERT_EQ(SearchUp(7), 0);
      stops.push_back(Frequency());
      platform::Sleep(30);  // a block or so of RDS between searches
    }
    EXPECT_EQ(stops, upwards) << "round " << round;
    stops.clear();
    for (size_t i = 0; i < downwards.size(); ++i) {
      ASSERT_EQ(SearchDown(7), 0);
      stops.push_back(Frequency());
      platform::Sleep(30);
    }
    EXPECT_EQ(stops, downwards) << "round " << round;
  }
  stop.store(true);
  for (auto& t : load) t.join();
  const std::string text = pt::CapturedDebugText();
  EXPECT_EQ(text.find("TM_ERR_BUSY"), std::string::npos);
  EXPECT_EQ(text.find("FAILED"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Boards, SearchTest, ::testing::ValuesIn(vt::kBoards), BoardName);

}  // namespace
}  // namespace quintrel_test
