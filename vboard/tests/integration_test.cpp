// The chip through both boards with raw transfers, through the platform's services: Atlas by a
// bit-banging master on the mapped GPIO block, MX31 by "I2C1:" transfer requests. Each board
// shows the chip number, a tune raising FRRFLAG and the interrupt, RDS blocks at the nominal
// rate in device time, and searches stopping on the strong station and at the band edge.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bitbang_master.h"
#include "mx31_i2c.h"
#include "platform/platform.h"
#include "platform/testing.h"
#include "vboard/testing.h"

namespace {

namespace pt = platform::testing;
namespace vt = vboard::testing;

constexpr uint32_t kAtlasGpio = 0xAB090000;

// Raw access to the tuner on one board.
class RawChip {
 public:
  virtual ~RawChip() = default;
  virtual bool Write(uint8_t address, const std::vector<uint8_t>& bytes) = 0;
  virtual bool Read(uint8_t address, uint8_t* out, size_t count) = 0;
  platform::Handle event = nullptr;
  uint32_t systemInterrupt = 0;
};

struct PlatformPins {
  volatile uint32_t* gpio;
  uint32_t Read(uint32_t offset) { return platform::ReadRegister32(gpio + offset / 4); }
  void Write(uint32_t offset, uint32_t value) {
    platform::WriteRegister32(gpio + offset / 4, value);
  }
};

void SetBits(volatile uint32_t* reg, uint32_t bits) {
  uint32_t old;
  do {
    old = platform::ReadRegister32(reg);
  } while (platform::CompareExchange32(reg, old | bits, old) != old);
}

class AtlasChip final : public RawChip {
 public:
  AtlasChip() {
    gpio_ = platform::MapRegisters(kAtlasGpio, 0x600);
    if (!gpio_) return;
    master_ = std::make_unique<vboard_test::BitBangMaster<PlatformPins>>(PlatformPins{gpio_});
    // The RDS power pin, as the board layer drives it, then the power-up wait.
    SetBits(gpio_ + 0x384 / 4, 1u << 27);
    SetBits(gpio_ + 0x36C / 4, 1u << 6);
    SetBits(gpio_ + 0x36C / 4, 1u << 5);
    platform::Sleep(200);
    event = platform::CreateAutoResetEvent();
    systemInterrupt = 66;
    if (platform::InterruptInitialize(66, event, nullptr, 0)) {
      platform::InterruptDone(66);
      ready_ = true;
    }
  }
  ~AtlasChip() override {
    platform::InterruptDisable(66);
    if (event) platform::CloseHandle(event);
    if (gpio_) platform::UnmapRegisters(gpio_, 0x600);
  }
  bool Ready() const { return ready_; }
  bool Write(uint8_t address, const std::vector<uint8_t>& bytes) override {
    return master_->Write(address, bytes);
  }
  bool Read(uint8_t address, uint8_t* out, size_t count) override {
    return master_->Read(address, out, count);
  }

 private:
  volatile uint32_t* gpio_ = nullptr;
  std::unique_ptr<vboard_test::BitBangMaster<PlatformPins>> master_;
  bool ready_ = false;
};

class Mx31Chip final : public RawChip {
 public:
  Mx31Chip() {
    bus_ = platform::OpenStreamDevice(u"I2C1:");
    if (bus_ == nullptr || bus_ == platform::InvalidHandle()) return;
    uint32_t hz = 400000;
    platform::DeviceIoControl(bus_, 0x002A2EF8, &hz, 4, nullptr, 0, nullptr);
    // The interrupt pin of board variant 0: GPIO1 pin 1.
    Rmw(0x43FAC14C, 0xFFu << 16, 0x01u << 16);
    Rmw(0x43FAC304, 0x3FFu, 0x1B0u);
    Rmw(0x53FCC004, 1u << 1, 0);
    Rmw(0x53FCC00C, 3u << 2, 3u << 2);
    uint32_t pin[3] = {2, 0, 1};
    uint32_t irq = 2;
    event = platform::CreateAutoResetEvent();
    ready_ = platform::KernelIoControl(0x0101200C, pin, 12, nullptr, 0, nullptr) &&
             platform::KernelIoControl(0x01010098, &irq, 4, &systemInterrupt, 4, nullptr) &&
             platform::InterruptInitialize(systemInterrupt, event, nullptr, 0);
  }
  ~Mx31Chip() override {
    platform::InterruptDisable(systemInterrupt);
    if (event) platform::CloseHandle(event);
    if (bus_ != nullptr && bus_ != platform::InvalidHandle()) platform::CloseHandle(bus_);
  }
  bool Ready() const { return ready_; }
  bool Write(uint8_t address, const std::vector<uint8_t>& bytes) override {
    std::vector<uint8_t> copy = bytes;
    return Transfer(address, vboard_test::kI2cWrite, copy.data(), copy.size());
  }
  bool Read(uint8_t address, uint8_t* out, size_t count) override {
    return Transfer(address, vboard_test::kI2cRead, out, count);
  }

 private:
  static void Rmw(uint32_t address, uint32_t mask, uint32_t value) {
    volatile uint32_t* reg = platform::MapRegisters(address, 4);
    ASSERT_NE(reg, nullptr);
    platform::WriteRegister32(reg, (platform::ReadRegister32(reg) & ~mask) | value);
    platform::UnmapRegisters(reg, 4);
  }
  bool Transfer(uint8_t address, uint8_t direction, uint8_t* data, size_t count) {
    int32_t status = -1;
    const auto length = static_cast<uint16_t>(count);
    vboard_test::I2cPacket packet{address, direction, 0, data, length, 0, &status};
    vboard_test::I2cTransferBlock block{&packet, 1};
    platform::DeviceIoControl(bus_, vboard_test::kI2cTransfer, &block, sizeof block, nullptr, 0,
                              nullptr);
    return status == 0;
  }
  platform::Handle bus_ = nullptr;
  bool ready_ = false;
};

uint32_t PllToHz(uint16_t word, bool highSide) {
  uint32_t f = highSide ? word * 8192u - 225000u : word * 8192u + 225000u;
  uint32_t r = f % 100000;
  return r < 50000 ? f - r : f - r + 100000;
}

class ChipThroughBoard : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    pt::SetSetting("VBOARD", GetParam());
    pt::SetSetting("VBOARD_TIME_SCALE", "10");
    pt::ResetDevice();
    if (std::string(GetParam()) == "atlas") {
      auto atlas = std::make_unique<AtlasChip>();
      ASSERT_TRUE(atlas->Ready());
      chip_ = std::move(atlas);
    } else {
      auto mx31 = std::make_unique<Mx31Chip>();
      ASSERT_TRUE(mx31->Ready());
      chip_ = std::move(mx31);
    }
  }
  void TearDown() override { chip_.reset(); }

  // Waits for the tuner's interrupt; reads and returns the flag byte and re-arms.
  int ServeInterrupt(uint32_t timeoutMs = 20000) {  // device ms: a guard against hanging
    if (platform::WaitForObject(chip_->event, timeoutMs) != platform::WaitResult::Signalled)
      return -1;
    uint8_t flags[2] = {};
    EXPECT_TRUE(chip_->Read(0x10, flags, 2));
    // The chip's line is one-shot: the mask written after the flag read arms it again.
    EXPECT_TRUE(chip_->Write(0x10, {mask_}));
    platform::InterruptDone(chip_->systemInterrupt);
    return flags[0];
  }
  // All write registers as the tuner module's last start-up row has them (RDS decoder on).
  void Tune(uint32_t hz, uint8_t mask) {
    uint16_t word = static_cast<uint16_t>((hz + 225000) >> 13);
    mask_ = mask;
    ASSERT_TRUE(
        chip_->Write(0x10, {mask, static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word), 0xC8,
                            0x52, 0x00, 0x00, 0x80, 0x10, 0x04, 0x20}));
  }
  // A search step as the tuner module makes it, ADC10.
  void SearchUp(uint32_t fromHz) {
    uint16_t word = static_cast<uint16_t>((fromHz - 125000) >> 13);
    mask_ = 0x02;
    ASSERT_TRUE(chip_->Write(0x10, {0x02, static_cast<uint8_t>(0xC0 | word >> 8),
                                    static_cast<uint8_t>(word), 0xCC, 0x62}));
  }

  std::unique_ptr<RawChip> chip_;
  uint8_t mask_ = 0x80;
};

TEST_P(ChipThroughBoard, ChipNumber) {
  uint8_t rds[16] = {};
  ASSERT_TRUE(chip_->Read(0x11, rds, 16));
  EXPECT_EQ(rds[14], 0x57);
  EXPECT_EQ(rds[15], 0x64);
  vt::SetTunerChipId(0x5765);
  ASSERT_TRUE(chip_->Read(0x11, rds, 16));
  EXPECT_EQ(rds[15], 0x65);
}

TEST_P(ChipThroughBoard, TuneRaisesFrequencyReadyAndTheInterrupt) {
  Tune(106500000, 0x02);
  EXPECT_EQ(ServeInterrupt() & 0x03, 0x02);  // an RDS block may have come too (masked)
  uint8_t regs[10];
  ASSERT_TRUE(chip_->Read(0x10, regs, 10));
  EXPECT_EQ(regs[6] << 8 | regs[7], 0x32E3);
  EXPECT_GE(regs[9] >> 4, 12);
  EXPECT_NE(regs[9] & 0x08, 0);
  auto status = vt::Tuner();
  EXPECT_EQ(PllToHz(status.pllWord, true), 106500000u);
  EXPECT_FALSE(status.hwIntxActive);
}

TEST_P(ChipThroughBoard, NoFrequencyReadyWhenThePllNeverSettles) {
  vt::SetTunerSettleMicros(std::nullopt);
  Tune(106500000, 0x02);
  EXPECT_EQ(ServeInterrupt(300), -1);
}

TEST_P(ChipThroughBoard, RdsBlocksAtTheNominalRate) {
  Tune(106500000, 0x80);
  // Serve the first block, then count for two device seconds.
  int served = 0, lost = 0;
  int firstFlags = ServeInterrupt();  // DAVFLG (FRRFLAG is set too, but masked)
  ASSERT_GE(firstFlags, 0);
  ASSERT_NE(firstFlags & 0x80, 0);
  uint8_t first[8];
  ASSERT_TRUE(chip_->Read(0x11, first, 8));
  // Device time brackets each reading of the chip's counter, so a preempted test cannot skew it.
  uint32_t startLo = platform::TickCount();
  uint64_t startBlocks = vt::Tuner().rdsBlocksDelivered;
  uint32_t start = platform::TickCount();
  int expectedId = (first[0] >> 4 & 7) == 4 ? 3 : ((first[0] >> 4 & 7) + 1) % 4;
  uint8_t last[4];
  std::memcpy(last, first, 4);
  int repeats = 0;
  while (platform::TickCount() - start < 2000) {
    int flags = ServeInterrupt();
    ASSERT_GE(flags, 0) << "blocks keep coming";
    if ((flags & 0x80) == 0) continue;
    uint8_t rds[8];
    ASSERT_TRUE(chip_->Read(0x11, rds, 8));
    int id = rds[0] >> 4 & 7;
    // A block that came between the flag read and the block read set DAVFLG again after the
    // flag read: the next interrupt finds the same block (served twice, not lost).
    // (The lost bit was cleared by the first read; the identifier and data word are the same.)
    const bool again =
        rds[0] == last[0] && rds[2] == last[2] && rds[3] == last[3] && (rds[1] & 1) == 0;
    std::memcpy(last, rds, 4);
    if (again) {
      ++repeats;
      continue;
    }
    if (rds[1] & 1) {
      ++lost;  // at least one block was overwritten
    } else {
      EXPECT_EQ(id == 4 ? 2 : id, expectedId) << "block " << served;
    }
    if (id == 0 && (rds[0] & 3) == 0) {
      EXPECT_EQ(rds[2] << 8 | rds[3], 0xD3C2) << "PI of the station at 106.5";
    }
    expectedId = ((id == 4 ? 2 : id) + 1) % 4;
    ++served;
  }
  uint32_t endLo = platform::TickCount();
  uint64_t delivered = vt::Tuner().rdsBlocksDelivered - startBlocks;
  uint32_t endHi = platform::TickCount();
  constexpr double kBlocksPerMs = 1187.5 / 26.0 / 1000.0;  // 45.7 blocks per second
  EXPECT_GE(static_cast<double>(delivered), (endLo - start) * kBlocksPerMs - 2.0);
  EXPECT_LE(static_cast<double>(delivered), (endHi - startLo) * kBlocksPerMs + 2.0);
  EXPECT_GT(served, 0);
  EXPECT_LE(static_cast<uint64_t>(served), delivered + 1);
  RecordProperty("served", served);
  RecordProperty("repeats", repeats);
  RecordProperty("lost_events", lost);
}

TEST_P(ChipThroughBoard, SearchStopsOnTheStrongStation) {
  SearchUp(104200000);
  EXPECT_EQ(ServeInterrupt() & 0x03, 0x02) << "FRRFLAG without the band limit";
  uint8_t regs[10];
  ASSERT_TRUE(chip_->Read(0x10, regs, 10));
  EXPECT_EQ(PllToHz(static_cast<uint16_t>(regs[6] << 8 | regs[7]), false), 106500000u);
  EXPECT_GE(regs[9] >> 4, 10);
  int ifCount = regs[8] >> 1;
  EXPECT_GE(ifCount, 49);
  EXPECT_LE(ifCount, 62);
}

TEST_P(ChipThroughBoard, SearchStopsAtTheBandEdge) {
  SearchUp(106600000);
  EXPECT_EQ(ServeInterrupt() & 0x03, 0x03) << "FRRFLAG with the band-limit bit";
  uint8_t regs[10];
  ASSERT_TRUE(chip_->Read(0x10, regs, 10));
  uint32_t at = PllToHz(static_cast<uint16_t>(regs[6] << 8 | regs[7]), false);
  EXPECT_GE(at, 107900000u);
  EXPECT_LE(at, 108100000u);
}

INSTANTIATE_TEST_SUITE_P(Boards, ChipThroughBoard, ::testing::ValuesIn(vt::kBoards),
                         [](const auto& p) { return std::string(p.param); });

}  // namespace
