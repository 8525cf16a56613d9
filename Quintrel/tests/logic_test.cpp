// The module's own logic on its state, compiled into this program: conversions and band
// clamps, group assembly and sequencing, the double buffer, the block-rate percentages and the
// FRRFLAG hand-over.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "FrrHandOver.h"
#include "ModuleState.h"
#include "Quintrel/Quintrel.h"
#include "RdsAssembly.h"
#include "RegisterImages.h"
#include "platform/platform.h"
#include "platform/testing.h"

namespace quintrel {
namespace {

void ClearWriteImage() {
  for (auto& byte : Tea5764WriteImage) byte.store(0);
}

TEST(ModuleStateAtLoad, FixedValues) {
  // Defined first, so it runs before any other test of this process touches the state.
  EXPECT_EQ(Tea5764InitStatus.load(), QUINTREL_NOT_INITIALIZED);
  EXPECT_EQ(RdsBufferSize.load(), 1);
  EXPECT_EQ(RdsFillSelector.load(), 1);
  EXPECT_EQ(Tea5764TuneBusy.load(), 0);
  EXPECT_EQ(hHostRdsEvent.load(), nullptr);
  EXPECT_EQ(InterruptEvent.load(), nullptr);
  EXPECT_EQ(hTea5764IstThread.load(), nullptr);
  EXPECT_EQ(hBlockRateThread.load(), nullptr);
  for (auto& byte : Tea5764WriteImage) EXPECT_EQ(byte.load(), 0);
  for (auto& word : RdsGroupBuffer[1]) EXPECT_EQ(word.load(), 0);
}

// ---------------------------------------------------------------------------------------------
// Conversions

TEST(PllWordToFrequency, HighSideWord0x32E3IsExactly106_5MHz) {
  ClearWriteImage();
  SetInjectionSide(kHighSide);
  // 0x32E3 * 8192 - 225000 = 106 492 184 Hz, 7.816 kHz below 106.5 MHz before rounding.
  EXPECT_EQ(0x32E3u * 8192u - 225000u, 106492184u);
  EXPECT_EQ(PllWordToFrequency(0x32E3), 106500000u);
}

TEST(PllWordToFrequency, LowSideRoundsAtHalfOf100kHz) {
  ClearWriteImage();
  SetInjectionSide(0);
  // Find a word whose low-side frequency lies 46.792 kHz above a multiple of 100 kHz.
  int found = 0;
  for (uint32_t word = 0x2000; word < 0x3800; ++word) {
    const uint32_t f = word * 8192u + 225000u;
    if (f % 100000u != 46792u) continue;
    const uint32_t below = f - 46792u;
    EXPECT_EQ(PllWordToFrequency(static_cast<uint16_t>(word)), below) << word;
    // The next word is 54.984 kHz above the same multiple and rounds up.
    EXPECT_EQ((f + 8192u) % 100000u, 54984u);
    EXPECT_EQ(PllWordToFrequency(static_cast<uint16_t>(word + 1)), below + 100000u) << word;
    ++found;
  }
  EXPECT_GT(found, 0);
}

TEST(PllWordToFrequency, InjectionSideMovesBy450kHz) {
  ClearWriteImage();
  SetInjectionSide(kHighSide);
  const uint32_t high = PllWordToFrequency(0x3000);
  SetInjectionSide(0);
  const uint32_t low = PllWordToFrequency(0x3000);
  // 450 kHz apart before rounding.
  EXPECT_TRUE(low - high == 400000u || low - high == 500000u);
}

struct ClampCase {
  bool japan;
  uint32_t in;
  uint32_t out;
};

TEST(ClampToBand, ForcesIntoTheCurrentBand) {
  const ClampCase cases[] = {
      {false, 200000000u, 108000000u},  {false, 70000000u, 87500000u},
      {false, 87500000u, 87500000u},    {false, 108000000u, 108000000u},
      {false, 98500000u, 98500000u},    {false, 0u, 87500000u},
      {false, 0xFFFFFFFFu, 108000000u}, {true, 95000000u, 76000000u},
      {true, 70000000u, 76000000u},     {true, 80700000u, 80700000u},
      {true, 76000000u, 76000000u},     {true, 90000000u, 90000000u},
      {true, 90000001u, 76000000u},
  };
  for (const auto& c : cases) {
    ClearWriteImage();
    if (c.japan) SetWriteBits(3, kJapanBandBit);
    EXPECT_EQ(ClampToBand(c.in), c.out) << c.japan << " " << c.in;
  }
}

TEST(MegahertzToHertz, SinglePrecisionWithUnrepresentableValuesAtTheEnds) {
  EXPECT_EQ(MegahertzToHertz(106.5f), 106500000u);
  EXPECT_EQ(MegahertzToHertz(98.5f), static_cast<uint32_t>(98.5f * 1000000.0f));
  EXPECT_EQ(MegahertzToHertz(-1.0f), 0u);
  EXPECT_EQ(MegahertzToHertz(std::numeric_limits<float>::quiet_NaN()), 0u);
  EXPECT_EQ(MegahertzToHertz(1.0e9f), 0xFFFFFFFFu);
  EXPECT_EQ(MegahertzToHertz(std::numeric_limits<float>::infinity()), 0xFFFFFFFFu);
}

TEST(RegisterImage, PllWordInjectionAndSearchModeBits) {
  ClearWriteImage();
  Tea5764WriteImage[1].store(0xC0 | 0x15);
  SetPllWord(0x32E3);
  EXPECT_EQ(WriteByte(1), 0xC0 | 0x32);  // direction and search mode kept
  EXPECT_EQ(WriteByte(2), 0xE3);
  SetPllWord(0xFFFF);  // only 14 bits reach the image
  EXPECT_EQ(WriteByte(1), 0xFF);
  EXPECT_EQ(WriteByte(2), 0xFF);
  ClearSearchMode();
  EXPECT_EQ(WriteByte(1), 0xBF);

  Tea5764WriteImage[4].store(0x52);
  SetInjectionSide(0);
  EXPECT_EQ(WriteByte(4), 0x42);
  SetInjectionSide(17);
  EXPECT_EQ(WriteByte(4), 0x42);
  SetInjectionSide(kHighSide);
  EXPECT_EQ(WriteByte(4), 0x52);
}

// The fields of the read and RDS images, from the register tables: every other bit of the byte
// set, so a field read from the wrong bits or the wrong byte shows.
TEST(RegisterLayout, ReadImageFields) {
  struct Case {
    uint8_t byte8, byte9;
    int ifCount, level;
  };
  const Case cases[] = {
      {0xFF, 0xF7, 127, 15},  // IF 127 with bit 0 set; level 15 with the lock bit clear
      {0x01, 0x0F, 0, 0},     // only the bits outside the fields
      {0x70, 0x58, 56, 5},    // IF 56 (0x70 >> 1); level 5 and PLL locked (bit 3)
      {0x9E, 0xA0, 79, 10},
  };
  for (const auto& c : cases) {
    uint8_t read[12] = {0xFF, 0xFF, 0xFF,    0xFF,    0xFF, 0xFF,
                        0xFF, 0xFF, c.byte8, c.byte9, 0xFF, 0xFF};
    EXPECT_EQ(IfCount(read), c.ifCount) << std::hex << int{c.byte8};
    EXPECT_EQ(LevelCount(read), c.level) << std::hex << int{c.byte9};
  }
  // The check word: byte 6 the high byte, byte 7 the low byte, all 16 bits.
  const uint8_t check[][2] = {{0x32, 0xE3}, {0xC0, 0x01}, {0x00, 0xFF}, {0xFF, 0x00}};
  for (const auto& c : check) {
    Tea5764ReadImage[6].store(c[0]);
    Tea5764ReadImage[7].store(c[1]);
    EXPECT_EQ(CheckWord(), c[0] << 8 | c[1]);
  }
  Tea5764ReadImage[6].store(0);
  Tea5764ReadImage[7].store(0);
}

TEST(RegisterLayout, RdsImageFields) {
  struct Case {
    uint8_t byte0, byte1;
    int id, errors;
    bool lost;
  };
  const Case cases[] = {
      {0x00, 0x00, 0, 0, false}, {0x10, 0x02, 1, 0, false}, {0x23, 0x01, 2, 3, true},
      {0x31, 0xFE, 3, 1, false}, {0x40, 0xFF, 4, 0, true},  {0x8C, 0x00, 0, 0, false},
      {0xF2, 0x00, 7, 2, false},
  };
  for (const auto& c : cases) {
    const uint8_t rds[8] = {c.byte0, c.byte1, 0xD2, 0x05, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(RdsBlockId(rds), c.id) << std::hex << int{c.byte0};
    EXPECT_EQ(RdsBlockErrors(rds), c.errors) << std::hex << int{c.byte0};
    EXPECT_EQ(RdsBlockLostBefore(rds), c.lost) << std::hex << int{c.byte1};
    EXPECT_EQ(RdsBlockWord(rds), 0xD205);
  }
}

TEST(GetFrequencyConversion, BandEdgesConvertExactly) {
  for (uint32_t hz : {76000000u, 87500000u, 90000000u, 108000000u, 106500000u}) {
    const float f = static_cast<float>(hz) * 0.000001f;
    EXPECT_EQ(f, static_cast<float>(hz / 100000u) / 10.0f) << hz;
  }
}

// ---------------------------------------------------------------------------------------------
// Group assembly

class RdsAssemblyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetReceptionState();
    RdsBlockState.store(0);
    PrevTotalBlockCount.store(0);
    PrevErrorBlockCount.store(0);
    RdsBufferSize.store(1);
    event_ = platform::CreateAutoResetEvent();
    ASSERT_NE(event_, nullptr);
    hHostRdsEvent.store(event_);
  }
  void TearDown() override {
    hHostRdsEvent.store(nullptr);
    platform::CloseHandle(event_);
  }

  // id: 0 A, 1 B, 2 C, 3 D, 4 C'; errors: bits 1..0 of RDS byte 0.
  static void Block(int id, uint16_t word, int errors = 0, bool status = false) {
    const uint8_t rds[8] = {static_cast<uint8_t>(id << 4 | errors),
                            static_cast<uint8_t>(status ? 1 : 0),
                            static_cast<uint8_t>(word >> 8),
                            static_cast<uint8_t>(word & 0xFF),
                            0,
                            0,
                            0,
                            0};
    ProcessRdsBlock(rds);
  }
  static void Group(uint16_t a, uint16_t b, uint16_t c, uint16_t d, int cId = 2) {
    Block(0, a);
    Block(1, b);
    Block(cId, c);
    Block(3, d);
  }
  static std::vector<RdsGroupRecord> Completed() {
    std::vector<RdsGroupRecord> records(static_cast<size_t>(RdsBufferSize.load()));
    CopyCompletedFill(records.data());
    return records;
  }
  bool EventSet() { return platform::WaitForObject(event_, 0) == platform::WaitResult::Signalled; }

  platform::Handle event_ = nullptr;
};

TEST_F(RdsAssemblyTest, GroupInOrderIsStoredSwappedAndSignalled) {
  EXPECT_EQ(Completed()[0].blockA, 0);  // before the first fill: buffer 0, zeros
  Group(0xD3C2, 0x0408, 0x1234, 0x4E45);
  EXPECT_EQ(TotalFrameCount.load(), 1);
  EXPECT_EQ(RdsFillSelector.load(), 0);
  EXPECT_TRUE(EventSet());
  EXPECT_FALSE(EventSet());  // once per fill
  const RdsGroupRecord got = Completed()[0];
  EXPECT_EQ(got.blockA, 0xD3C2);
  EXPECT_EQ(got.blockB, 0x0408);
  EXPECT_EQ(got.blockC, 0x1234);
  EXPECT_EQ(got.blockD, 0x4E45);
  EXPECT_EQ(GroupTypeCount[0x0408 >> 11].load(), 1);
  EXPECT_EQ(RdsBlockState.load(), 0);
}

TEST_F(RdsAssemblyTest, CPrimeIsStoredAsC) {
  Group(0xD3C2, 0x0C08, 0xD3C2, 0x2020, 4);
  const RdsGroupRecord got = Completed()[0];
  EXPECT_EQ(got.blockC, 0xD3C2);
  EXPECT_EQ(GroupTypeCount[1].load(), 1);  // group 0B: type 0, version B
}

struct SequenceCase {
  const char* name;
  std::vector<std::pair<int, int>> blocks;  // id, error bits
  int frames, frameErrors, errorBlocks, totalBlocks, finalState;
};

TEST_F(RdsAssemblyTest, SequencingDropsAndCountsBlocks) {
  const SequenceCase cases[] = {
      {"A C B C D: C out of sequence, then the group completes",
       {{0, 0}, {2, 0}, {1, 0}, {2, 0}, {3, 0}},
       1,
       1,
       0,
       5,
       0},
      {"error block counts as read and errored and abandons the group",
       {{0, 0}, {1, 2}},
       0,
       0,
       1,
       2,
       0},
      {"errored B: its group is never completed",
       {{0, 0}, {1, 1}, {1, 0}, {2, 0}, {3, 0}},
       0,
       3,
       1,
       5,
       0},
      {"errored D: the next group's D does not complete the old one",
       {{0, 0}, {1, 0}, {2, 0}, {3, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 0}},
       0,
       1,
       4,
       8,
       0},
      {"D alone", {{3, 0}}, 0, 1, 0, 1, 0},
      {"A B D: D without C is out of sequence, no group", {{0, 0}, {1, 0}, {3, 0}}, 0, 1, 0, 3, 2},
      {"A D: D without B and C", {{0, 0}, {3, 0}}, 0, 1, 0, 2, 1},
      {"A restarts a group", {{0, 0}, {1, 0}, {0, 0}, {1, 0}, {2, 0}, {3, 0}}, 1, 0, 0, 6, 0},
      {"B without A", {{1, 0}}, 0, 1, 0, 1, 0},
      {"identifiers 5 to 7 are ignored", {{0, 0}, {5, 0}, {6, 0}, {7, 0}, {1, 0}}, 0, 0, 0, 5, 2},
      {"C' completes like C", {{0, 0}, {1, 0}, {4, 0}, {3, 0}}, 1, 0, 0, 4, 0},
  };
  for (const auto& c : cases) {
    SetUp();
    for (auto [id, errors] : c.blocks) Block(id, 0x1111, errors);
    EXPECT_EQ(TotalFrameCount.load(), c.frames) << c.name;
    EXPECT_EQ(FrameErrorCount.load(), c.frameErrors) << c.name;
    EXPECT_EQ(ErrorBlockCount.load(), c.errorBlocks) << c.name;
    EXPECT_EQ(TotalBlockCount.load(), c.totalBlocks) << c.name;
    EXPECT_EQ(RdsBlockState.load(), c.finalState) << c.name;
    TearDown();
  }
}

TEST_F(RdsAssemblyTest, StatusBitCountsOverflowAndSync) {
  Block(0, 1, 0, true);
  Block(1, 2, 3, true);  // also on an errored block
  EXPECT_EQ(TotalBlockCount.load(), 2);
  EXPECT_EQ(ErrorBlockCount.load(), 1);
  EXPECT_EQ(OverflowCount.load(), 2);
  EXPECT_EQ(SyncCount.load(), 2);
}

// Bit 0 of RDS byte 1: the chip lost a block before this one. The group being assembled is
// abandoned, and the block itself is sequenced like any other.
TEST_F(RdsAssemblyTest, OverflowBitRestartsTheAssemblyAndSequencesTheBlock) {
  // A B, then C and D of the next group after the chip overwrote the blocks between: no group
  // mixes the two; C and D arrive out of sequence for the restarted assembly.
  Block(0, 0xD205);
  Block(1, 0x0D40);
  Block(2, 0xE0CD, 0, true);
  Block(3, 0x5020);
  EXPECT_EQ(TotalFrameCount.load(), 0);
  EXPECT_EQ(FrameErrorCount.load(), 2);
  EXPECT_EQ(TotalBlockCount.load(), 4);
  EXPECT_EQ(ErrorBlockCount.load(), 0);
  EXPECT_EQ(OverflowCount.load(), 1);
  EXPECT_EQ(SyncCount.load(), 1);

  // An A read with the bit starts the group it belongs to.
  Block(0, 0x1111);
  Block(1, 0x2222);
  Block(0, 0xD205, 0, true);
  EXPECT_EQ(RdsBlockState.load(), 1);
  Block(1, 0x0540);
  Block(2, 0xE0CD);
  Block(3, 0x5020);
  EXPECT_EQ(TotalFrameCount.load(), 1);
  const RdsGroupRecord got = Completed()[0];
  EXPECT_EQ(got.blockA, 0xD205);
  EXPECT_EQ(got.blockB, 0x0540);
  EXPECT_EQ(got.blockC, 0xE0CD);
  EXPECT_EQ(got.blockD, 0x5020);

  // A D read with the bit cannot complete the A B C before the loss.
  Block(0, 0xD205);
  Block(1, 0x0540);
  Block(2, 0xE0CD);
  Block(3, 0x5020, 0, true);
  EXPECT_EQ(TotalFrameCount.load(), 1);
  EXPECT_EQ(RdsBlockState.load(), 0);
}

// A tune (or search, or step) restarts the assembly and the fill in progress: no group and no
// fill holds blocks of two stations.
TEST_F(RdsAssemblyTest, RestartDropsThePartialGroupAndTheFillInProgress) {
  RdsBufferSize.store(3);
  Group(1, 0x2000, 1, 1);
  Group(2, 0x2000, 2, 2);
  Block(0, 0x0A0A);
  Block(1, 0x0B0B);
  Block(2, 0x0C0C);
  RestartGroupAssembly();
  Block(3, 0x0D0D);  // the other station's D
  EXPECT_EQ(TotalFrameCount.load(), 2);
  EXPECT_EQ(FrameErrorCount.load(), 1);
  EXPECT_FALSE(EventSet());
  for (uint16_t n = 7; n <= 8; ++n) Group(n, 0x2000, n, n);
  EXPECT_FALSE(EventSet());  // the two groups before the restart do not count towards the fill
  Group(9, 0x2000, 9, 9);
  EXPECT_TRUE(EventSet());
  const std::vector<RdsGroupRecord> got = Completed();
  ASSERT_EQ(got.size(), 3u);
  for (uint16_t n = 7; n <= 9; ++n) EXPECT_EQ(got[n - 7].blockA, n);
}

TEST_F(RdsAssemblyTest, FillsAlternateBetweenTheTwoBuffers) {
  RdsBufferSize.store(3);
  for (uint16_t n = 1; n <= 3; ++n) Group(n, 0x2000, n, n);
  EXPECT_TRUE(EventSet());
  std::vector<RdsGroupRecord> first = Completed();
  ASSERT_EQ(first.size(), 3u);
  for (uint16_t n = 1; n <= 3; ++n) EXPECT_EQ(first[n - 1].blockA, n);
  for (uint16_t n = 4; n <= 5; ++n) Group(n, 0x2000, n, n);
  EXPECT_FALSE(EventSet());
  EXPECT_EQ(Completed()[0].blockA, 1);  // still the completed fill
  Group(6, 0x2000, 6, 6);
  EXPECT_TRUE(EventSet());
  std::vector<RdsGroupRecord> second = Completed();
  for (uint16_t n = 4; n <= 6; ++n) EXPECT_EQ(second[n - 4].blockA, n);
  EXPECT_EQ(GroupTypeCount[0x2000 >> 11].load(), 6);  // 2A
}

// A buffer shrunk to the write index or below it: the next group goes to record 0 without
// completing the fill, and the fill after it is handed over at the new size.
TEST_F(RdsAssemblyTest, ShrunkBufferRestartsTheFillWithoutCompletingIt) {
  for (const int stored : {3, 2}) {  // write index 3 (beyond the new size 2), 2 (equal)
    SCOPED_TRACE(stored);
    SetUp();
    RdsBufferSize.store(4);
    for (uint16_t n = 1; n <= stored; ++n) Group(n, 0, n, n);
    RdsBufferSize.store(2);
    Group(10, 0, 10, 10);  // back to record 0
    EXPECT_FALSE(EventSet());
    Group(11, 0, 11, 11);
    EXPECT_TRUE(EventSet());
    std::vector<RdsGroupRecord> got = Completed();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].blockA, 10);
    EXPECT_EQ(got[1].blockA, 11);
    // Nothing was written beyond the new size.
    EXPECT_EQ(RdsGroupBuffer[1][2 * 4].load(), stored == 3 ? 3 : 0);
    TearDown();
  }
}

TEST_F(RdsAssemblyTest, NullHostEventSignalsNothing) {
  hHostRdsEvent.store(nullptr);
  Group(1, 0, 1, 1);
  EXPECT_EQ(TotalFrameCount.load(), 1);
  EXPECT_FALSE(EventSet());
}

// A copy racing buffer swaps never mixes two fills: the writer stores groups numbered 1, 2, 3 ...
// so every fill the host gets must be a run of consecutive numbers.
TEST_F(RdsAssemblyTest, CopyRacingSwapsDeliversOneWholeFill) {
  constexpr int32_t kSize = 16;
  RdsBufferSize.store(kSize);
  hHostRdsEvent.store(nullptr);
  std::atomic<bool> stop{false};
  // The writer completes a fill far faster than the radio (a group every few microseconds
  // instead of every 88 ms) but not so fast that a copier that a loaded machine preempts now and
  // then races every one of its tries.
  std::thread writer([&] {
    uint16_t n = 1;
    while (!stop.load()) {
      Group(n, 0, n, n);
      n = static_cast<uint16_t>(n == 60000 ? 1 : n + 1);
      std::this_thread::sleep_for(std::chrono::microseconds(5));
    }
  });
  int mixed = 0;
  RdsGroupRecord copy[kSize];
  for (int i = 0; i < 5000; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(10));
    CopyCompletedFill(copy);
    if (copy[0].blockA == 0) continue;  // first fill not complete yet
    for (int32_t j = 1; j < kSize; ++j) {
      if (copy[j].blockA != copy[0].blockA + j && copy[0].blockA + j <= 60000) ++mixed;
      if (copy[j].blockC != copy[j].blockA) ++mixed;
    }
  }
  stop.store(true);
  writer.join();
  EXPECT_EQ(mixed, 0);
}

// ---------------------------------------------------------------------------------------------
// Block-rate periods

struct PeriodCase {
  int32_t frames, prevFrames, blocks, prevBlocks, errors, prevErrors;
  int32_t groupRate, goodBlocks;
};

TEST(BlockRatePeriod, Percentages) {
  const PeriodCase cases[] = {
      {10, 0, 40, 0, 0, 0, 100, 100},  // the nominal 10 groups
      {12, 0, 48, 0, 0, 0, 100, 100},  // capped
      {3, 0, 12, 0, 0, 0, 30, 100},
      {25, 20, 20, 0, 5, 0, 50, 75},  // 20 blocks of which 5 with errors
      {0, 0, 1, 0, 0, 0, 0, 0},       // one block: no share
      {0, 0, 3, 0, 1, 0, 0, 66},      // truncating
      {0, 0, 5, 30, 0, 2, 0, 0},      // fewer blocks than the last run had counted
  };
  for (const auto& c : cases) {
    ResetReceptionState();
    TotalFrameCount.store(c.frames);
    PrevTotalFrameCount.store(c.prevFrames);
    TotalBlockCount.store(c.blocks);
    PrevTotalBlockCount.store(c.prevBlocks);
    ErrorBlockCount.store(c.errors);
    PrevErrorBlockCount.store(c.prevErrors);
    BlockRatePeriod();
    EXPECT_EQ(GroupRatePercent.load(), c.groupRate) << c.frames << "/" << c.blocks;
    EXPECT_EQ(GoodBlockPercent.load(), c.goodBlocks) << c.frames << "/" << c.blocks;
    EXPECT_EQ(PrevTotalFrameCount.load(), c.frames);
    EXPECT_EQ(PrevTotalBlockCount.load(), c.blocks);
    EXPECT_EQ(PrevErrorBlockCount.load(), c.errors);
  }
}

TEST(ResetReceptionState, ClearsWhatTheResetClearsAndKeepsTheRest) {
  RdsBufferSize.store(7);
  Tea5764WriteImage[3].store(0xC8);
  Tea5764ReadImage[6].store(0x32);
  Tea5764RdsImage[14].store(0x57);
  Tea5764TuneBusy.store(0);
  RdsFillSelector.store(0);
  RdsGroupBuffer[0][5].store(9);
  RdsGroupBuffer[1][255].store(9);
  GroupTypeCount[31].store(3);
  for (AtomicInt* counter :
       {&TotalFrameCount, &OverflowCount, &SyncCount, &FrameErrorCount, &GroupRatePercent,
        &PrevTotalFrameCount, &RdsWriteIndex, &GoodBlockPercent, &TotalBlockCount, &ErrorBlockCount,
        &PrevTotalBlockCount, &PrevErrorBlockCount, &RdsBlockState, &IstWakeCount}) {
    counter->store(5);
  }
  RdsGroupBlocks[2].store(0xABCD);

  ResetReceptionState();

  EXPECT_EQ(Tea5764ReadImage[6].load(), 0);
  EXPECT_EQ(Tea5764RdsImage[14].load(), 0);
  EXPECT_EQ(RdsFillSelector.load(), 1);
  EXPECT_EQ(RdsGroupBuffer[0][5].load(), 0);
  EXPECT_EQ(RdsGroupBuffer[1][255].load(), 0);
  EXPECT_EQ(GroupTypeCount[31].load(), 0);
  for (AtomicInt* counter : {&TotalFrameCount, &OverflowCount, &SyncCount, &FrameErrorCount,
                             &GroupRatePercent, &PrevTotalFrameCount, &RdsWriteIndex,
                             &GoodBlockPercent, &TotalBlockCount, &ErrorBlockCount}) {
    EXPECT_EQ(counter->load(), 0);
  }
  // Kept.
  EXPECT_EQ(RdsBufferSize.load(), 7);
  EXPECT_EQ(Tea5764WriteImage[3].load(), 0xC8);
  EXPECT_EQ(PrevTotalBlockCount.load(), 5);
  EXPECT_EQ(PrevErrorBlockCount.load(), 5);
  EXPECT_EQ(RdsBlockState.load(), 5);
  EXPECT_EQ(IstWakeCount.load(), 5);
  EXPECT_EQ(RdsGroupBlocks[2].load(), 0xABCD);
}

// ---------------------------------------------------------------------------------------------
// Reception status

class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetReceptionState();
    ClearWriteImage();
    Tea5764InitStatus.store(QUINTREL_ALREADY_INITIALIZED);
    platform::testing::StartDebugCapture();
    platform::testing::ClearDebugCapture();
  }
  void TearDown() override {
    platform::testing::StopDebugCapture();
    Tea5764InitStatus.store(QUINTREL_NOT_INITIALIZED);
    ResetReceptionState();
  }
  static void SetReadImage(std::initializer_list<uint8_t> bytes) {
    size_t i = 0;
    for (uint8_t b : bytes) Tea5764ReadImage[i++].store(b);
  }
  static std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (const auto& write : platform::testing::CapturedDebugWrites()) {
      lines.emplace_back(write.begin(), write.end());
    }
    return lines;
  }
};

TEST_F(StatusTest, DumpLineForLine) {
  // Locked at level 9, IF counter 56, US/Europe band, FM and RDS on, stop level ADC7; the
  // set word 0x32E3 and the check word with its top bits set, which the dump masks to 14 bits.
  SetInjectionSide(kHighSide);
  SetReadImage({0x00, 0x80, 0xF2, 0xE3, 0xC8, 0x52, 0xF2, 0xE3, 56 << 1, 0x98, 0x00, 0x00});
  GroupTypeCount[0].store(5);  // 0A
  GroupTypeCount[4].store(2);  // 2A
  GroupTypeCount[31].store(65535);
  TotalFrameCount.store(7);
  OverflowCount.store(3);
  SyncCount.store(3);
  FrameErrorCount.store(4);
  ASSERT_EQ(GetTMCStatus(), 0);
  std::vector<std::string> expected = {
      "PLL is locked, LevelCount = 9, IFCount = 56, FrameError = 4\r\n",
      "FM Set_Frequency = 106500000, FM Chk_Frequency = 106500000\r\n",
      "US/Europe FM Band 87.5MHz to 108 MHz, \r\n",
      "FM and RDS on\r\n",
      "Search Stop Level is ADC7\r\n",
      "Total Frame = 7, Overflow = 3, Sync = 3\r\n",
      "TYPE  0 A =     5, TYPE  0 B =     0\r\n",
      "TYPE  1 A =     0, TYPE  1 B =     0\r\n",
      "TYPE  2 A =     2, TYPE  2 B =     0\r\n",
  };
  for (int t = 3; t < 15; ++t) {
    char line[64];
    std::snprintf(line, sizeof line, "TYPE %2d A =     0, TYPE %2d B =     0\r\n", t, t);
    expected.emplace_back(line);
  }
  expected.emplace_back("TYPE 15 A =     0, TYPE 15 B = 65535\r\n");
  expected.emplace_back(std::string(48, '-') + "\r\n");
  EXPECT_EQ(Lines(), expected);
}

TEST_F(StatusTest, DumpTablesOfBandPowerAndStopLevel) {
  struct Case {
    uint8_t byte4, byte5, byte9;
    const char *locked, *band, *power, *stop;
  } cases[] = {
      {0x00, 0x00, 0x00, "PLL is not locked", "US/Europe FM Band 87.5MHz to 108 MHz, \r\n",
       "FM and RDS off\r\n", "Search Stop Level is ADC3\r\n"},
      {0x60, 0x20, 0x08, "PLL is locked", "Japan FM Band 76MHz to 90 MHz, \r\n",
       "FM on and RDS off\r\n", "Search Stop Level is ADC5\r\n"},
      {0x80, 0x40, 0x00, "PLL is not locked", "US/Europe FM Band 87.5MHz to 108 MHz, \r\n",
       "Not Used\r\n", "Search Stop Level is ADC7\r\n"},
      {0xE0, 0x60, 0x08, "PLL is locked", "Japan FM Band 76MHz to 90 MHz, \r\n",
       "FM and RDS on\r\n", "Search Stop Level is ADC10\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.power);
    platform::testing::ClearDebugCapture();
    SetReadImage({0, 0, 0, 0, c.byte4, c.byte5, 0, 0, 0, c.byte9});
    ASSERT_EQ(GetTMCStatus(), 0);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 23u);
    EXPECT_EQ(lines[0].rfind(std::string(c.locked) + ", LevelCount = 0,", 0), 0u) << lines[0];
    EXPECT_EQ(lines[2], c.band);
    EXPECT_EQ(lines[3], c.power);
    EXPECT_EQ(lines[4], c.stop);
  }
}

TEST_F(StatusTest, SignalStrengthFromTheLastReadAndTheLastPeriod) {
  SetReadImage({0, 0, 0, 0, 0, 0, 0, 0, 127 << 1, 0xF8});
  GroupRatePercent.store(30);
  GoodBlockPercent.store(75);
  int16_t level = -1, groups = -1, ifCount = -1, good = -1;
  ASSERT_EQ(GetRDSSignalStrength(&level, &groups, &ifCount, &good), 0);
  EXPECT_EQ(level, 15);
  EXPECT_EQ(groups, 30);
  EXPECT_EQ(ifCount, 127);
  EXPECT_EQ(good, 75);
  EXPECT_EQ(GetRDSSignalStrength(nullptr, &groups, &ifCount, &good), -1);

  // Not initialised: nothing stored, nothing printed.
  Tea5764InitStatus.store(QUINTREL_NOT_INITIALIZED);
  level = groups = ifCount = good = 77;
  EXPECT_EQ(GetRDSSignalStrength(&level, &groups, &ifCount, &good), -2);
  EXPECT_EQ(level, 77);
  EXPECT_EQ(groups, 77);
  EXPECT_EQ(ifCount, 77);
  EXPECT_EQ(good, 77);
  platform::testing::ClearDebugCapture();
  EXPECT_EQ(GetTMCStatus(), -2);
  EXPECT_TRUE(platform::testing::CapturedDebugWrites().empty());
}

// ---------------------------------------------------------------------------------------------
// FRRFLAG hand-over

class FrrHandOverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::SetSetting("VBOARD_TIME_SCALE", "50");
    platform::testing::ResetDevice();
    ASSERT_TRUE(handOver_.Open());
  }
  void TearDown() override { handOver_.Close(); }

  // What the interrupt thread does with a flag byte it read.
  void InterruptPass(uint8_t flagByte) {
    uint32_t taken = 0;
    {
      const FrrHandOver::Hold hold(handOver_);
      taken = handOver_.Take(flagByte);
    }
    if (taken != 0) handOver_.Signal(taken, flagByte);
  }

  FrrHandOver handOver_;
};

TEST_F(FrrHandOverTest, FlagByteReachesTheWokenWaiterIntact) {
  std::atomic<uint8_t> image0{0};
  handOver_.Arm([] { return 1; });
  std::thread interrupt([&] {
    image0.store(0x03);  // FRRFLAG with the band limit, as a search step sees it
    InterruptPass(0x03);
    image0.store(0);  // the end of the pass clears the flag byte in the image
  });
  uint8_t flags = 0;
  EXPECT_EQ(handOver_.Wait(platform::kInfinite, &flags), platform::WaitResult::Signalled);
  interrupt.join();
  EXPECT_EQ(flags, 0x03);
  EXPECT_FALSE(handOver_.Armed());
}

TEST_F(FrrHandOverTest, PendingSignalOfAnEarlierTuneIsDiscardedWhenArming) {
  ASSERT_TRUE(platform::SetEvent(handOver_.Event()));  // an FRRFLAG nobody waited for
  handOver_.Arm([] { return 1; });
  uint8_t flags = 0xFF;
  EXPECT_EQ(handOver_.Wait(100, &flags), platform::WaitResult::TimedOut);
  EXPECT_EQ(flags, 0);
}

TEST_F(FrrHandOverTest, FlagsReadBeforeArmingOrWithoutFrrAreNotHandedOver) {
  InterruptPass(0x82);  // read before the tune was armed
  handOver_.Arm([] { return 1; });
  InterruptPass(0x80);  // DAVFLG only
  uint8_t flags = 0;
  EXPECT_EQ(handOver_.Wait(100, &flags), platform::WaitResult::TimedOut);
}

TEST_F(FrrHandOverTest, LateSignalOfATimedOutTuneDoesNotReleaseTheNext) {
  handOver_.Arm([] { return 1; });
  uint32_t first = 0;
  {
    const FrrHandOver::Hold hold(handOver_);
    first = handOver_.Take(0x02);  // taken, but the waiter times out first
  }
  ASSERT_NE(first, 0u);
  handOver_.Arm([] { return 1; });
  handOver_.Signal(first, 0x02);  // arrives after the next tune was armed
  uint8_t flags = 0;
  EXPECT_EQ(handOver_.Wait(100, &flags), platform::WaitResult::TimedOut);

  handOver_.Arm([] { return 1; });
  InterruptPass(0x82);
  EXPECT_EQ(handOver_.Wait(platform::kInfinite, &flags), platform::WaitResult::Signalled);
  EXPECT_EQ(flags, 0x82);
}

TEST_F(FrrHandOverTest, ArmingWriteRunsUnderTheLockAndItsResultIsReturned) {
  EXPECT_EQ(handOver_.Arm([] { return 0; }), 0);
  EXPECT_TRUE(handOver_.Armed());
  EXPECT_EQ(handOver_.Arm([] { return 1; }), 1);
}

}  // namespace
}  // namespace quintrel
