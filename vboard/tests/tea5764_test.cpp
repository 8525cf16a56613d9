// The TEA5764 model on a manual clock: registers, tuning, image response, search, RDS.
#include "tea5764.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "i2c_bus.h"
#include "rds_groups.h"
#include "scene.h"

namespace vboard::detail {
namespace {

constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kSettle = Tea5764::kDefaultSettleNs;

constexpr const char* kScene = R"(
station 100.0
  level 9
  pi 1234
  pty 5
  ps "TEST ONE"
  rt "Hello"
station 100.45
  level 15
station 104.0
  level 13
  pi 4444
  ps "FOURTY 4"
station 94.0
  level 3
  pi 9494
  ps "WEAK    "
station 80.0
  level 9
  pi 8080
  ps "JAPAN   "
)";

// Word of a tune as the driver writes it.
uint16_t HighSideWord(uint32_t hz) {
  return static_cast<uint16_t>((hz + 225000) >> 13);
}
uint16_t LowSideWord(uint32_t hz) {
  return static_cast<uint16_t>((hz - 225000) >> 13);
}
uint32_t PllToHz(uint16_t word, bool high) {
  uint32_t f = high ? word * 8192u - 225000u : word * 8192u + 225000u;
  uint32_t r = f % 100000;
  return r < 50000 ? f - r : f - r + 100000;
}

class ChipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    auto scene = ParseScene(kScene, {}, &error);
    ASSERT_TRUE(scene) << error;
    chip_.SetScene(std::make_shared<const Scene>(*scene), 0);
    chip_.SetSupply(true, 0, 0);
    bus_.Attach(0x10, &chip_);
    bus_.Attach(0x11, &chip_);
  }

  void At(uint64_t ns) {
    now_ = ns;
    chip_.Advance(now_);
  }
  TransferResult Write(std::vector<uint8_t> bytes) {
    chip_.Advance(now_);
    return bus_.Transfer(0x10, false, bytes.data(), static_cast<uint32_t>(bytes.size()), now_);
  }
  std::vector<uint8_t> Read(uint8_t address, size_t count) {
    chip_.Advance(now_);
    std::vector<uint8_t> out(count);
    EXPECT_EQ(bus_.Transfer(address, true, out.data(), static_cast<uint32_t>(count), now_),
              TransferResult::Ok);
    return out;
  }
  // A 5-byte tune: mask, tune (not search), power byte, injection side.
  void Tune(uint16_t word, bool highSide, uint8_t mask = 0x02, uint8_t power = 0xC8) {
    ASSERT_EQ(Write({mask, static_cast<uint8_t>(word >> 8 & 0x3F), static_cast<uint8_t>(word),
                     power, static_cast<uint8_t>(highSide ? 0x52 : 0x42)}),
              TransferResult::Ok);
  }
  // All 11 write registers: a tune with the RDS control byte 7 as given (bit 7: decoder on).
  void TuneAll(uint16_t word, bool highSide, uint8_t mask, uint8_t power = 0xC8,
               uint8_t rdsControl = 0x80) {
    ASSERT_EQ(Write({mask, static_cast<uint8_t>(word >> 8 & 0x3F), static_cast<uint8_t>(word),
                     power, static_cast<uint8_t>(highSide ? 0x52 : 0x42), 0x00, 0x00, rdsControl,
                     0x10, 0x04, 0x20}),
              TransferResult::Ok);
  }
  void Search(uint32_t fromHz, bool up, int code, bool japan = false) {
    // As the driver's search step: start about 100 kHz beyond fromHz, upwards low side,
    // downwards high side, the search bit (byte 3 bit 2) set.
    SearchWith(fromHz, up, /*highSide=*/!up, /*searchBit=*/true, code, japan);
  }
  // A search-mode write (byte 1 bit 6) with the injection side and the search bit as given.
  void SearchWith(uint32_t fromHz, bool up, bool highSide, bool searchBit, int code,
                  bool japan = false) {
    const uint32_t start = up ? fromHz + 100000 : fromHz - 100000;
    uint16_t word = highSide ? HighSideWord(start) : LowSideWord(start);
    uint8_t b1 = static_cast<uint8_t>((up ? 0x80 : 0) | 0x40 | (word >> 8 & 0x3F));
    uint8_t b3 = static_cast<uint8_t>(0xC8 | (searchBit ? 0x04 : 0) | (japan ? 0x20 : 0));
    uint8_t b4 = static_cast<uint8_t>(0x02 | code << 5 | (highSide ? 0x10 : 0));
    ASSERT_EQ(Write({0x02, b1, static_cast<uint8_t>(word), b3, b4}), TransferResult::Ok);
  }
  uint16_t CheckWord() {
    auto r = Read(0x10, 10);
    return static_cast<uint16_t>(r[6] << 8 | r[7]);
  }

  Tea5764 chip_{nullptr};
  I2cBus bus_;
  uint64_t now_ = 0;
};

TEST_F(ChipTest, ChipNumberAndRdsRegistersReadOnly) {
  auto rds = Read(0x11, 16);
  EXPECT_EQ(rds[14], 0x57);
  EXPECT_EQ(rds[15], 0x64);
  chip_.SetChipId(0x1234);
  rds = Read(0x11, 16);
  EXPECT_EQ(rds[14], 0x12);
  EXPECT_EQ(rds[15], 0x34);
  uint8_t byte = 0;
  EXPECT_EQ(bus_.Transfer(0x11, false, &byte, 1, now_), TransferResult::DataNack);
}

TEST_F(ChipTest, SupplyAndPowerOnReset) {
  Tune(HighSideWord(100000000), true);
  chip_.SetSupply(false, now_);
  uint8_t b[2];
  EXPECT_EQ(bus_.Transfer(0x10, true, b, 2, now_), TransferResult::AddressNack);
  chip_.SetSupply(true, now_);
  EXPECT_FALSE(chip_.Status(now_).powered);
  EXPECT_EQ(bus_.Transfer(0x10, true, b, 2, now_), TransferResult::AddressNack);
  At(now_ + Tea5764::kPowerOnResetNs);
  EXPECT_TRUE(chip_.Status(now_).powered);
  auto r = Read(0x10, 12);
  EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.end()), std::vector<uint8_t>(12, 0))
      << "registers start cleared after the reset";
}

TEST_F(ChipTest, RegistersReadBackAsWritten) {
  const std::vector<uint8_t> row3 = {0x80, 0x32, 0xE3, 0xC8, 0x52, 0x00,
                                     0x00, 0x80, 0x10, 0x04, 0x20};
  ASSERT_EQ(Write(row3), TransferResult::Ok);
  At(kSettle);
  auto r = Read(0x10, 12);
  EXPECT_EQ(r[1], 0x80);                         // mask
  EXPECT_EQ((r[2] & 0x3F) << 8 | r[3], 0x32E3);  // frequency-set word
  EXPECT_EQ(r[4] & 0xE0, 0xC0);                  // FM and RDS on, US/Europe band
  EXPECT_EQ(r[5] >> 5 & 3, 2);                   // stop level ADC7
  EXPECT_EQ(r[6] << 8 | r[7], 0x32E3);           // check word
  EXPECT_EQ(chip_.Status(now_).writes, 1u);
}

TEST_F(ChipTest, TuneRaisesFrequencyReadyAfterSettle) {
  Tune(HighSideWord(104000000), true);
  auto r = Read(0x10, 10);
  EXPECT_EQ(r[0] & 0x02, 0) << "no FRRFLAG before the PLL settled";
  EXPECT_EQ(r[9] & 0x08, 0) << "not locked yet";
  EXPECT_EQ(r[9] >> 4, 13) << "the level follows the new frequency at once";
  At(kSettle - 1);
  EXPECT_FALSE(chip_.InterruptActive());
  ASSERT_EQ(chip_.NextEventNs(), kSettle);
  At(kSettle);
  EXPECT_TRUE(chip_.InterruptActive());
  r = Read(0x10, 10);
  EXPECT_EQ(r[0], 0x02);
  EXPECT_NE(r[9] & 0x08, 0) << "locked";
  EXPECT_FALSE(chip_.InterruptActive()) << "reading the flags clears them";
  EXPECT_EQ(Read(0x10, 1)[0], 0);
}

// Held in reset the chip is silent; with the fault AckWhileReset it acknowledges all the same
// but takes nothing in and reads give 0xFF, so a driver that trusts the ACK sees the wrong chip.
TEST_F(ChipTest, HeldInResetAndTheAckWhileResetFault) {
  TuneAll(LowSideWord(100000000), false, 0x80);
  chip_.SetHeldInReset(true, now_);
  uint8_t rds[16] = {};
  EXPECT_EQ(bus_.Transfer(0x11, true, rds, 16, now_), TransferResult::AddressNack);
  bus_.InjectFault(0x10, testing::BusFault::AckWhileReset, 0);
  bus_.InjectFault(0x11, testing::BusFault::AckWhileReset, 0);
  ASSERT_EQ(bus_.Transfer(0x11, true, rds, 16, now_), TransferResult::Ok);
  EXPECT_EQ(rds[14], 0xFF);
  EXPECT_EQ(rds[15], 0xFF);
  EXPECT_EQ(Write({0x80, 0x32, 0xE3, 0xC8, 0x52}), TransferResult::Ok);
  EXPECT_EQ(chip_.Status(now_).writes, 1u) << "only the write made before the reset";
  chip_.SetHeldInReset(false, now_);
  At(now_ + Tea5764::kPowerOnResetNs);
  bus_.ClearFaults();
  const auto r = Read(0x10, 12);
  EXPECT_EQ(r[4], 0x00) << "registers cleared by the reset";
  EXPECT_EQ(Read(0x11, 16)[15], 0x64);
}

TEST_F(ChipTest, InterruptOnlyForEnabledFlags) {
  Tune(HighSideWord(104000000), true, /*mask=*/0x00);
  At(kSettle);
  EXPECT_FALSE(chip_.InterruptActive()) << "FRRFLAG set but masked";
  ASSERT_EQ(Write({0x80}), TransferResult::Ok);
  EXPECT_FALSE(chip_.InterruptActive()) << "another flag's bit enabled";
  ASSERT_EQ(Write({0x02}), TransferResult::Ok);
  EXPECT_TRUE(chip_.InterruptActive());
  ASSERT_EQ(Write({0x00}), TransferResult::Ok);
  EXPECT_TRUE(chip_.InterruptActive()) << "a fired line stays active until the flags are read";
  EXPECT_EQ(Read(0x10, 1)[0], 0x02);
  EXPECT_FALSE(chip_.InterruptActive());
}

// HW_INTX is one-shot: after it fires, the flag read releases it, and it cannot fire again until
// the mask has been written after that read.
TEST_F(ChipTest, InterruptFiresOnceUntilFlagsReadAndMaskWritten) {
  TuneAll(LowSideWord(100000000), false, 0x80);
  At(*chip_.NextEventNs());  // settled: FRRFLAG, masked
  EXPECT_FALSE(chip_.InterruptActive());
  At(*chip_.NextEventNs());  // the first block
  ASSERT_TRUE(chip_.InterruptActive());
  ASSERT_EQ(Read(0x10, 2)[0], 0x82);
  EXPECT_FALSE(chip_.InterruptActive());
  Read(0x11, 8);
  At(*chip_.NextEventNs());  // next block: DAVFLG set, enabled, but the line is not re-armed
  EXPECT_FALSE(chip_.InterruptActive()) << "no mask written since the flag read";
  ASSERT_EQ(Write({0x80}), TransferResult::Ok);
  EXPECT_TRUE(chip_.InterruptActive()) << "the mask re-arms; DAVFLG is pending";

  // A mask written before the flag read does not re-arm.
  ASSERT_EQ(Write({0x80}), TransferResult::Ok);
  ASSERT_EQ(Read(0x10, 2)[0], 0x80);
  Read(0x11, 8);
  At(*chip_.NextEventNs());
  EXPECT_FALSE(chip_.InterruptActive());
  ASSERT_EQ(Write({0x80}), TransferResult::Ok);
  EXPECT_TRUE(chip_.InterruptActive());
}

// DAVFLG is cleared by reading the flag register, not by reading the block.
TEST_F(ChipTest, DavFlagClearedByTheFlagReadNotTheDataRead) {
  TuneAll(LowSideWord(100000000), false, 0x80);
  At(*chip_.NextEventNs());
  ASSERT_EQ(Read(0x10, 1)[0], 0x02);
  At(*chip_.NextEventNs());
  Read(0x11, 8);
  Read(0x11, 4);
  EXPECT_EQ(Read(0x10, 2)[0], 0x80) << "DAVFLG still set after the block was read";
  EXPECT_EQ(Read(0x10, 2)[0], 0x00) << "cleared by the flag read";
  At(*chip_.NextEventNs());
  EXPECT_EQ(Read(0x11, 8)[1] & 1, 0) << "the block read was taken: nothing lost";
}

TEST_F(ChipTest, SettleNeverGivesNoFrequencyReady) {
  chip_.SetSettleNs(std::nullopt);
  Tune(HighSideWord(104000000), true);
  At(10'000 * kMs);
  EXPECT_EQ(chip_.NextEventNs(), std::nullopt);
  EXPECT_EQ(Read(0x10, 1)[0], 0);
}

TEST_F(ChipTest, ReceiveFrequencyFromWordAndSide) {
  struct Case {
    uint16_t word;
    bool high;
    uint32_t hz;
  } cases[] = {
      {0x32E3, true, 0x32E3 * 8192u - 225000u},
      {0x32E3, false, 0x32E3 * 8192u + 225000u},
      {LowSideWord(87500000), false, LowSideWord(87500000) * 8192u + 225000u},
  };
  for (const auto& c : cases) {
    Tune(c.word, c.high);
    auto s = chip_.Status(now_);
    EXPECT_EQ(s.receiveHz, c.hz) << std::hex << c.word;
    EXPECT_EQ(s.pllWord, c.word);
    EXPECT_EQ(s.highSideInjection, c.high);
  }
}

TEST_F(ChipTest, LevelImageAndIfCounter) {
  struct Case {
    const char* what;
    uint16_t word;
    bool high;
    int level;
    bool ifOnChannel;
  } cases[] = {
      {"100.0 low side: direct only", LowSideWord(100000000), false, 9, true},
      {"100.0 high side: image of 100.45", HighSideWord(100000000), true, 12, true},
      {"100.45 itself", HighSideWord(100450000), true, 15, true},
      {"100 kHz beside 104.0", HighSideWord(104100000), true, 2, false},
      {"nothing at 106.0", HighSideWord(106000000), true, 0, false},
      {"Japan band station", LowSideWord(80000000), false, 9, true},
  };
  for (const auto& c : cases) {
    Tune(c.word, c.high);
    auto r = Read(0x10, 10);
    int ifCount = r[8] >> 1;
    EXPECT_EQ(r[9] >> 4, c.level) << c.what;
    EXPECT_EQ(ifCount >= 49 && ifCount <= 62, c.ifOnChannel) << c.what << " IF " << ifCount;
  }
}

TEST_F(ChipTest, InjectionChoiceAsTheDriverMeasures) {
  // The driver measures hz + 450 kHz and hz - 450 kHz with high-side words.
  uint32_t hz = 100000000;
  Tune(static_cast<uint16_t>((hz + 675000) >> 13), true);
  int above = Read(0x10, 10)[9] >> 4;
  Tune(static_cast<uint16_t>((hz - 225000) >> 13), true);
  int below = Read(0x10, 10)[9] >> 4;
  EXPECT_GT(above, below) << "the strong station 450 kHz above shows";
}

TEST_F(ChipTest, SearchStopsOnStrongStation) {
  Search(102000000, /*up=*/true, /*ADC10*/ 3);
  EXPECT_EQ(Read(0x10, 1)[0], 0) << "no FRRFLAG before the sweep ends";
  At(now_ + 1000 * kMs);
  auto r = Read(0x10, 10);
  EXPECT_EQ(r[0] & 0x03, 0x02) << "FRRFLAG, no band limit";
  EXPECT_EQ(PllToHz(static_cast<uint16_t>(r[6] << 8 | r[7]), false), 104000000u);
  EXPECT_GE(r[9] >> 4, 10);
}

TEST_F(ChipTest, SearchTimingIsSettlePlusSteps) {
  Search(102000000, true, 3);
  // 102.0 + 0.1 start, 19 steps of 100 kHz to 104.0.
  uint64_t done = kSettle + 19 * Tea5764::kSearchStepNs;
  EXPECT_EQ(chip_.NextEventNs(), done);
  At(done - 1);
  EXPECT_FALSE(chip_.InterruptActive());
  At(done);
  EXPECT_TRUE(chip_.InterruptActive());
}

TEST_F(ChipTest, SearchEndsAtBandLimit) {
  struct Case {
    const char* what;
    uint32_t from;
    bool up;
    bool japan;
    uint32_t edgeHz;
  } cases[] = {
      {"up past 104.0", 104100000, true, false, 108000000},
      {"down from 94 with ADC10", 94000000, false, false, 87500000},
      {"Japan band up past 80.0", 80100000, true, true, 90000000},
  };
  for (const auto& c : cases) {
    Search(c.from, c.up, 3, c.japan);
    At(now_ + 2000 * kMs);
    auto r = Read(0x10, 10);
    EXPECT_EQ(r[0], 0x03) << c.what << ": FRRFLAG with the band-limit bit";
    uint32_t at = PllToHz(static_cast<uint16_t>(r[6] << 8 | r[7]), !c.up);
    EXPECT_LE(at > c.edgeHz ? at - c.edgeHz : c.edgeHz - at, 100000u) << c.what;
  }
}

// The direction is byte 1 bit 7's alone: a search up on the high side goes up, one down on the
// low side goes down.
TEST_F(ChipTest, SearchDirectionIsTheDirectionBitOnEitherSide) {
  struct Case {
    const char* what;
    bool up;
    bool highSide;
  } cases[] = {{"up, low side", true, false},
               {"up, high side", true, true},
               {"down, high side", false, true},
               {"down, low side", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SearchWith(102000000, c.up, c.highSide, /*searchBit=*/true, /*ADC10*/ 3);
    At(now_ + 2000 * kMs);
    auto r = Read(0x10, 10);
    ASSERT_NE(r[0] & 0x02, 0);
    const uint32_t at = PllToHz(static_cast<uint16_t>(r[6] << 8 | r[7]), c.highSide);
    if (c.up) {
      EXPECT_GT(at, 102000000u);
    } else {
      EXPECT_LT(at, 102000000u);
    }
  }
}

// Search mode without the search bit (write byte 3 bit 2) does not search: the chip tunes the
// word it was given and raises FRRFLAG after the settle alone.
TEST_F(ChipTest, SearchModeWithoutTheSearchBitTunesTheWord) {
  SearchWith(102000000, /*up=*/true, /*highSide=*/false, /*searchBit=*/false, /*ADC10*/ 3);
  const uint16_t programmed = LowSideWord(102100000);
  EXPECT_EQ(chip_.NextEventNs(), kSettle);
  At(kSettle);
  auto r = Read(0x10, 10);
  EXPECT_EQ(r[0], 0x02);
  EXPECT_EQ(static_cast<uint16_t>(r[6] << 8 | r[7]), programmed);
  At(now_ + 2000 * kMs);
  EXPECT_EQ(CheckWord(), programmed) << "no sweep afterwards either";
}

// With the search bit set, a tune that lands on the band limit in the direction of byte 1
// bit 7 raises the band-limit flag with FRRFLAG (a search's verification tune meets the limit
// as the search would); without the bit, or short of the limit, FRRFLAG comes alone.
TEST_F(ChipTest, TuneWithTheSearchBitFlagsTheBandLimit) {
  struct Case {
    const char* what;
    uint32_t hz;
    bool up;
    bool searchBit;
    bool japan;
    uint8_t flags;
  } cases[] = {
      {"108.0 up", 108000000, true, true, false, 0x03},
      {"107.9 up", 107900000, true, true, false, 0x02},
      {"87.5 down", 87500000, false, true, false, 0x03},
      {"87.6 down", 87600000, false, true, false, 0x02},
      {"108.0 down", 108000000, false, true, false, 0x02},
      {"87.5 up", 87500000, true, true, false, 0x02},
      {"108.0 up without the search bit", 108000000, true, false, false, 0x02},
      {"Japan 90.0 up", 90000000, true, true, true, 0x03},
      {"Japan 76.0 down", 76000000, false, true, true, 0x03},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool highSide = !c.up;
    const uint16_t word = highSide ? HighSideWord(c.hz) : LowSideWord(c.hz);
    const uint8_t b3 = static_cast<uint8_t>(0xC8 | (c.searchBit ? 0x04 : 0) | (c.japan ? 0x20 : 0));
    ASSERT_EQ(Write({0x02, static_cast<uint8_t>((c.up ? 0x80 : 0) | (word >> 8 & 0x3F)),
                     static_cast<uint8_t>(word), b3, static_cast<uint8_t>(highSide ? 0x52 : 0x42)}),
              TransferResult::Ok);
    At(now_ + kSettle);
    EXPECT_EQ(Read(0x10, 1)[0], c.flags);
  }
}

TEST_F(ChipTest, SearchStopLevels) {
  // From 93.0 upwards: 94.0 (level 3) stops ADC3 only; ADC5 goes on to 100.0 (9); ADC10 to 100.4.
  struct Case {
    int code;
    uint32_t stopHz;
  } cases[] = {{0, 94000000}, {1, 100000000}, {2, 100000000}};
  for (const auto& c : cases) {
    Search(93000000, true, c.code);
    At(now_ + 2000 * kMs);
    auto r = Read(0x10, 10);
    EXPECT_EQ(r[0] & 0x03, 0x02) << "code " << c.code;
    EXPECT_EQ(PllToHz(static_cast<uint16_t>(r[6] << 8 | r[7]), false), c.stopHz)
        << "code " << c.code;
  }
}

TEST_F(ChipTest, SearchStopLevelIsShownWhereASearchStoppedUntilTheNextTune) {
  struct Case {
    int searchStopLevel;
    int tunedLevel;
  } cases[] = {{6, 8}, {10, 8}, {1, 8}, {0, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.searchStopLevel);
    const std::string text = "station 100.0\n level " + std::to_string(c.tunedLevel) +
                             "\n search-stop-level " + std::to_string(c.searchStopLevel) + "\n";
    auto scene = ParseScene(text, {}, nullptr);
    ASSERT_TRUE(scene);
    chip_.SetScene(std::make_shared<const Scene>(*scene), now_);
    Search(99000000, true, /*ADC5*/ 1);
    At(now_ + 100 * kMs);
    auto r = Read(0x10, 10);
    ASSERT_EQ(r[0], 0x02);
    EXPECT_EQ(PllToHz(static_cast<uint16_t>(r[6] << 8 | r[7]), false), 100000000u);
    EXPECT_EQ(r[9] >> 4, c.searchStopLevel);
    EXPECT_EQ(r[9] >> 4, c.searchStopLevel) << "until the chip is tuned again";
    Tune(LowSideWord(100000000), false);
    EXPECT_EQ(Read(0x10, 10)[9] >> 4, c.tunedLevel);
  }
}

TEST_F(ChipTest, SceneCanWithholdFrequencyReady) {
  struct Case {
    const char* mode;
    bool tuneReady;
    bool searchReady;
  } cases[] = {{"always", true, true}, {"tunes", true, false}, {"never", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto scene =
        ParseScene(std::string("frrflag ") + c.mode + "\nstation 100.0\n level 9\n", {}, nullptr);
    ASSERT_TRUE(scene);
    chip_.SetScene(std::make_shared<const Scene>(*scene), now_);
    Read(0x10, 1);
    Tune(LowSideWord(98000000), false);
    At(now_ + 100 * kMs);
    auto r = Read(0x10, 10);
    EXPECT_EQ((r[0] & 0x02) != 0, c.tuneReady);
    EXPECT_EQ((r[9] & 0x08) != 0, c.tuneReady) << "PLL locked";
    Search(99000000, true, 1);
    At(now_ + 100 * kMs);
    EXPECT_EQ((Read(0x10, 1)[0] & 0x02) != 0, c.searchReady);
    EXPECT_EQ(chip_.NextEventNs().has_value(), false);
  }
}

TEST_F(ChipTest, PowerModes) {
  // FM off (00) and the unused mode 10: nothing tunes, level 0.
  for (uint8_t power : {uint8_t{0x08}, uint8_t{0x88}}) {
    TuneAll(LowSideWord(100000000), false, 0x82, power);
    At(now_ + 100 * kMs);
    auto r = Read(0x10, 10);
    EXPECT_EQ(r[0], 0) << std::hex << int{power};
    EXPECT_EQ(r[9] >> 4, 0) << std::hex << int{power};
    EXPECT_EQ(chip_.Status(now_).rdsBlocksDelivered, 0u);
  }
  // FM on, RDS off (01): tuned, no blocks.
  TuneAll(LowSideWord(100000000), false, 0x82, 0x48);
  At(now_ + 1000 * kMs);
  EXPECT_EQ(Read(0x10, 10)[9] >> 4, 9);
  EXPECT_EQ(chip_.Status(now_).rdsBlocksDelivered, 0u);
  // Switching RDS on (4-byte write) starts the decoder.
  ASSERT_EQ(Write({0x80, 0x00, 0x00, 0xC8}), TransferResult::Ok);
  At(now_ + 1000 * kMs);
  EXPECT_GT(chip_.Status(now_).rdsBlocksDelivered, 0u);
  // Back to FM on, RDS off: the decoder stops.
  ASSERT_EQ(Write({0x80, 0x00, 0x00, 0x48}), TransferResult::Ok);
  const uint64_t delivered = chip_.Status(now_).rdsBlocksDelivered;
  At(now_ + 1000 * kMs);
  EXPECT_EQ(chip_.Status(now_).rdsBlocksDelivered, delivered);
}

// RDS control byte 7 bit 7: without it the decoder delivers nothing, whatever the power mode.
TEST_F(ChipTest, RdsControlBitRunsTheDecoder) {
  TuneAll(LowSideWord(100000000), false, 0x80, 0xC8, /*rdsControl=*/0x00);
  At(now_ + 1000 * kMs);
  EXPECT_EQ(chip_.Status(now_).rdsBlocksDelivered, 0u);
  EXPECT_EQ(chip_.NextEventNs(), std::nullopt);
  TuneAll(LowSideWord(100000000), false, 0x80, 0xC8, 0x80);
  At(now_ + 1000 * kMs);
  EXPECT_GT(chip_.Status(now_).rdsBlocksDelivered, 0u);
}

// A tune restarts the decoder: the old station's block and DAVFLG are gone.
TEST_F(ChipTest, TuneClearsTheOldStationsBlock) {
  TuneAll(LowSideWord(100000000), false, 0x80);
  At(*chip_.NextEventNs());
  At(*chip_.NextEventNs());
  ASSERT_NE(Read(0x11, 4)[2], 0);
  Tune(LowSideWord(104000000), false, 0x80);
  EXPECT_EQ(Read(0x10, 1)[0] & 0x80, 0);
  const auto rds = Read(0x11, 8);
  EXPECT_EQ(rds[2] << 8 | rds[3], 0);
}

TEST_F(ChipTest, RdsBlocksAtNominalRateInSequence) {
  TuneAll(LowSideWord(100000000), false, 0x80);
  At(kSettle);
  ASSERT_EQ(Read(0x10, 1)[0], 0x02);
  ASSERT_TRUE(chip_.NextEventNs().has_value());
  uint64_t start = now_;
  int blocks = 0;
  int expectedId = -1;
  int errors = 0;
  while (true) {
    uint64_t next = *chip_.NextEventNs();
    if (next > start + 10'000 * kMs) break;
    At(next);
    ASSERT_TRUE(chip_.InterruptActive());
    ASSERT_EQ(Read(0x10, 2)[0], 0x80);
    auto rds = Read(0x11, 8);
    ASSERT_EQ(Write({0x80}), TransferResult::Ok);  // re-arms the line
    int id = rds[0] >> 4 & 7;
    if (expectedId >= 0) {
      EXPECT_EQ(id, expectedId) << "block " << blocks;
    }
    expectedId = (id + 1) % 4;
    errors += (rds[0] & 3) != 0;
    EXPECT_EQ(rds[1] & 1, 0) << "nothing lost";
    if (id == 0) {
      EXPECT_EQ(rds[2] << 8 | rds[3], 0x1234);
    }
    ++blocks;
  }
  // 1187.5 bit/s, 26 bits a block: 456.7 blocks in 10 s (less the sync block).
  EXPECT_GE(blocks, 454);
  EXPECT_LE(blocks, 457);
  EXPECT_EQ(errors, 0) << "level 9, no extra error rate";
  EXPECT_EQ(chip_.Status(now_).rdsBlocksLost, 0u);
}

TEST_F(ChipTest, UnreadBlockIsLostAndFlagged) {
  TuneAll(LowSideWord(100000000), false, 0x80);
  At(kSettle);
  for (int i = 0; i < 3; ++i) At(*chip_.NextEventNs());  // three blocks arrive unread
  auto rds = Read(0x11, 8);
  EXPECT_EQ(rds[1] & 1, 1);
  EXPECT_EQ(chip_.Status(now_).rdsBlocksLost, 2u);
  EXPECT_EQ(Read(0x11, 2)[1] & 1, 0) << "status cleared once read";
}

TEST_F(ChipTest, WeakStationGivesErroredBlocks) {
  TuneAll(LowSideWord(94000000), false, 0x80);
  At(kSettle);
  int errors = 0, blocks = 0;
  while (blocks < 400) {
    At(*chip_.NextEventNs());
    errors += (Read(0x11, 4)[0] & 3) != 0;
    ++blocks;
  }
  EXPECT_GT(errors, 60);
  EXPECT_LT(errors, 240);
}

TEST_F(ChipTest, NoRdsOffStation) {
  Tune(HighSideWord(100450000), true, 0x80);  // no RDS there
  At(2000 * kMs);
  EXPECT_EQ(chip_.Status(now_).rdsBlocksDelivered, 0u);
  EXPECT_EQ(chip_.NextEventNs(), std::nullopt);
}

TEST_F(ChipTest, OverlongTransfers) {
  std::vector<uint8_t> twelve(12, 0x11);
  twelve[3] = 0x48;
  EXPECT_EQ(Write(twelve), TransferResult::DataNack) << "the 12th byte has no register";
  auto trace = bus_.Trace();
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back().acked, std::vector<bool>({true, true, true, true, true, true, true, true,
                                                   true, true, true, false}));
  At(now_ + kSettle);
  auto r = Read(0x10, 14);
  EXPECT_EQ(r[12], 0) << "reads wrap to the flag register (cleared by the first pass)";
  EXPECT_EQ(r[13], r[1]);
}

TEST_F(ChipTest, AbortedWriteDoesNotTune) {
  bus_.StartCondition();
  ASSERT_TRUE(bus_.AddressByte(0x20, now_));
  for (uint8_t b : std::vector<uint8_t>{0x02, 0x12, 0x34, 0xC8, 0x52})
    ASSERT_TRUE(bus_.DataWrite(b, now_));
  bus_.EndTransaction(I2cBus::EndKind::Malformed, "test", now_);
  At(1000 * kMs);
  EXPECT_EQ(Read(0x10, 1)[0], 0);
  EXPECT_EQ(chip_.Status(now_).writes, 0u);
}

TEST(ChipReplay, VersionBGroupGivesCPrimeAndMissingBlocksErrors) {
  auto scene = ParseScene(
      "station 99.0\n level 12\n group 1234 0800 5678 9ABC\n group 1234 0000 ---- 9ABC\n", {},
      nullptr);
  ASSERT_TRUE(scene);
  Tea5764 chip(std::make_shared<const Scene>(*scene));
  chip.SetSupply(true, 0, 0);
  I2cBus bus;
  bus.Attach(0x10, &chip);
  bus.Attach(0x11, &chip);
  std::vector<uint8_t> tune = {0x80,
                               static_cast<uint8_t>(LowSideWord(99000000) >> 8),
                               static_cast<uint8_t>(LowSideWord(99000000)),
                               0xC8,
                               0x42,
                               0x00,
                               0x00,
                               0x80,
                               0x10,
                               0x04,
                               0x20};
  ASSERT_EQ(bus.Transfer(0x10, false, tune.data(), 11, 0), TransferResult::Ok);
  chip.Advance(kSettle);
  bool sawCPrime = false, sawMissing = false;
  for (int i = 0; i < 16; ++i) {
    uint64_t t = *chip.NextEventNs();
    chip.Advance(t);
    uint8_t rds[4];
    ASSERT_EQ(bus.Transfer(0x11, true, rds, 4, t), TransferResult::Ok);
    int id = rds[0] >> 4 & 7;
    uint16_t data = static_cast<uint16_t>(rds[2] << 8 | rds[3]);
    if (id == 4) {
      sawCPrime = true;
      EXPECT_EQ(data, 0x5678);
      EXPECT_EQ(rds[0] & 3, 0);
    }
    if (id == 2) {
      sawMissing = true;
      EXPECT_EQ(rds[0] & 3, 3) << "a block not received is uncorrectable";
    }
  }
  EXPECT_TRUE(sawCPrime);
  EXPECT_TRUE(sawMissing);
}

}  // namespace
}  // namespace vboard::detail
