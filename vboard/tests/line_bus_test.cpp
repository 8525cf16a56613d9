// The bit-level bus: master-transmitter and master-receiver transactions, NACKs, malformed
// sequences, faults and the line-timing record.
#include <gtest/gtest.h>

#include <memory>

#include "bitbang_master.h"
#include "i2c_bus.h"
#include "scene.h"
#include "tea5764.h"

namespace vboard::detail {
namespace {

using vboard_test::BitBangMaster;

// Pin registers wired straight to the line decoder; every access advances a manual clock.
struct Pins {
  LineBus* line;
  uint64_t* now;
  uint32_t scl = 0, sda = 0;
  uint32_t Read(uint32_t offset) {
    uint32_t v = offset == vboard_test::kSclPin ? scl : sda;
    bool level = offset == vboard_test::kSclPin ? line->Scl() : line->Sda();
    return (v & ~vboard_test::kPinInput) | (level ? vboard_test::kPinInput : 0);
  }
  void Write(uint32_t offset, uint32_t value) {
    (offset == vboard_test::kSclPin ? scl : sda) = value;
    auto low = [](uint32_t p) {
      return (p & vboard_test::kPinOutputEnable) && !(p & vboard_test::kPinLevel);
    };
    *now += 2500;  // 2.5 us between edges
    line->SetMasterDrive(low(scl), low(sda), *now);
  }
};

class LineBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chip_.SetSupply(true, 0, 0);
    bus_.Attach(0x10, &chip_);
    bus_.Attach(0x11, &chip_);
  }
  Pins* pins() { return &master_io_; }

  uint64_t now_ = 0;
  Tea5764 chip_{std::make_shared<const Scene>()};
  I2cBus bus_;
  LineBus line_{bus_};
  Pins master_io_{&line_, &now_};
  BitBangMaster<Pins&> master_{master_io_};
};

TEST_F(LineBusTest, MasterTransmitterDecodes) {
  ASSERT_TRUE(master_.Write(0x10, {0x80, 0x32, 0xE3}));
  auto trace = bus_.Trace();
  ASSERT_EQ(trace.size(), 1u);
  const auto& t = trace[0];
  EXPECT_EQ(t.address, 0x10);
  EXPECT_FALSE(t.read);
  EXPECT_TRUE(t.addressAcked);
  EXPECT_EQ(t.bytes, std::vector<uint8_t>({0x80, 0x32, 0xE3}));
  EXPECT_EQ(t.acked, std::vector<bool>({true, true, true}));
  EXPECT_TRUE(t.endedWithStop);
  EXPECT_FALSE(t.malformed);
  EXPECT_EQ(testing::FormatTransaction(t), "0x10 W ACK 80+ 32+ E3+ STOP");
}

TEST_F(LineBusTest, MasterReceiverDecodes) {
  uint8_t rds[16] = {};
  ASSERT_TRUE(master_.Read(0x11, rds, 16));
  EXPECT_EQ(rds[14], 0x57);
  EXPECT_EQ(rds[15], 0x64);
  auto trace = bus_.Trace();
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_TRUE(trace[0].read);
  ASSERT_EQ(trace[0].bytes.size(), 16u);
  EXPECT_EQ(trace[0].bytes[14], 0x57);
  std::vector<bool> acks(16, true);
  acks.back() = false;  // the last byte is NACKed by the master
  EXPECT_EQ(trace[0].acked, acks);
  EXPECT_TRUE(trace[0].endedWithStop);
}

TEST_F(LineBusTest, NackedAddressIsReported) {
  EXPECT_FALSE(master_.Write(0x22, {0x01}));
  auto trace = bus_.Trace();
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0].address, 0x22);
  EXPECT_FALSE(trace[0].addressAcked);
  EXPECT_TRUE(trace[0].bytes.empty());
  EXPECT_TRUE(trace[0].endedWithStop);
}

TEST_F(LineBusTest, MalformedSequencesAreRejected) {
  struct Case {
    const char* what;
    int bitsBeforeCondition;
    bool stop;  // STOP, else START
    const char* error;
  } cases[] = {
      {"STOP inside the data byte", 3, true, "STOP inside a byte"},
      {"START inside the data byte", 5, false, "START inside a byte"},
  };
  for (const auto& c : cases) {
    bus_.ClearTrace();
    master_.Start();
    ASSERT_TRUE(master_.WriteByte(0x20));
    for (int i = 0; i < c.bitsBeforeCondition; ++i) {
      master_.Sda(true);
      master_.Scl(true);
      master_.Scl(false);
    }
    if (c.stop) {
      master_.Stop();
    } else {
      master_.Start();
      master_.Stop();
    }
    auto trace = bus_.Trace();
    ASSERT_FALSE(trace.empty()) << c.what;
    EXPECT_TRUE(trace[0].malformed) << c.what;
    EXPECT_EQ(trace[0].error, c.error) << c.what;
    EXPECT_TRUE(trace[0].bytes.empty()) << c.what << ": the partial byte is not delivered";
  }
  EXPECT_EQ(chip_.Status(now_).writes, 0u);
}

TEST_F(LineBusTest, RepeatedStartEndsTheFirstTransaction) {
  master_.Start();
  ASSERT_TRUE(master_.WriteByte(0x20));
  ASSERT_TRUE(master_.WriteByte(0x00));
  master_.Start();  // repeated START
  ASSERT_TRUE(master_.WriteByte(0x23));
  uint8_t b = master_.ReadByte(false);
  master_.Stop();
  auto trace = bus_.Trace();
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_FALSE(trace[0].endedWithStop);
  EXPECT_FALSE(trace[0].malformed);
  EXPECT_EQ(trace[1].address, 0x11);
  EXPECT_TRUE(trace[1].read);
  EXPECT_EQ(trace[1].bytes, std::vector<uint8_t>({b}));
  EXPECT_TRUE(trace[1].endedWithStop);
}

TEST_F(LineBusTest, InjectedFaults) {
  bus_.InjectFault(0x10, testing::BusFault::NackByte, 1);
  EXPECT_FALSE(master_.Write(0x10, {0x00, 0x11, 0x22}));
  EXPECT_EQ(bus_.Trace().back().acked, std::vector<bool>({true, false}));
  bus_.ClearFaults();

  bus_.InjectFault(0x10, testing::BusFault::NackAddress, 0);
  EXPECT_FALSE(master_.Write(0x10, {0x00}));
  bus_.ClearFaults();
  bus_.InjectFault(0x11, testing::BusFault::NoDevice, 0);
  uint8_t b[2];
  EXPECT_FALSE(master_.Read(0x11, b, 2));
  bus_.ClearFaults();

  bus_.InjectFault(0x10, testing::BusFault::SdaStuckLow, 0);
  master_.Start();
  master_.Sda(true);
  EXPECT_FALSE(master_.SdaLevel()) << "SDA stays low from the START on";
  master_.Stop();
  EXPECT_FALSE(master_.SdaLevel());
  bus_.ClearFaults();
  master_.Sda(true);
  EXPECT_TRUE(master_.SdaLevel());
  ASSERT_TRUE(master_.Write(0x10, {0x00}));
}

TEST_F(LineBusTest, SparedFaultsHitOneTransferOfASequence) {
  // The second write that reaches byte 4 fails; shorter writes are not counted.
  bus_.InjectFault(0x10, testing::BusFault::NackByte, 4, 1);
  EXPECT_TRUE(master_.Write(0x10, {0x00, 0x11, 0x22, 0x33, 0x44}));
  EXPECT_TRUE(master_.Write(0x10, {0x80}));
  EXPECT_FALSE(master_.Write(0x10, {0x00, 0x11, 0x22, 0x33, 0x44}));
  EXPECT_FALSE(master_.Write(0x10, {0x00, 0x11, 0x22, 0x33, 0x44}));
  bus_.ClearFaults();

  // Reads only, the third one on: writes pass.
  bus_.InjectFault(0x10, testing::BusFault::NackReadAddress, 0, 2);
  uint8_t b[2];
  EXPECT_TRUE(master_.Read(0x10, b, 2));
  EXPECT_TRUE(master_.Write(0x10, {0x80}));
  EXPECT_TRUE(master_.Read(0x10, b, 2));
  EXPECT_FALSE(master_.Read(0x10, b, 2));
  EXPECT_TRUE(master_.Write(0x10, {0x80}));
  bus_.ClearFaults();
  EXPECT_TRUE(master_.Read(0x10, b, 2));
}

TEST_F(LineBusTest, TimingRecord) {
  ASSERT_TRUE(master_.Write(0x10, {0x00}));
  auto t = line_.Timing();
  // The master waits 2.5 us between edges; a low phase holds at least one more edge (SDA).
  EXPECT_GE(t.minSclLowNs, 5000u);
  EXPECT_GE(t.minSclHighNs, 2500u);
  EXPECT_GE(t.minStartHoldNs, 2500u);
  EXPECT_GE(t.minStopSetupNs, 2500u);
  EXPECT_GT(t.edges, 36u);
  line_.ClearTiming();
  EXPECT_EQ(line_.Timing().edges, 0u);
}

TEST(MessageBus, StuckSdaFailsTransfers) {
  Tea5764 chip{std::make_shared<const Scene>()};
  chip.SetSupply(true, 0, 0);
  I2cBus bus;
  bus.Attach(0x10, &chip);
  bus.InjectFault(0x10, testing::BusFault::SdaStuckLow, 0);
  uint8_t b[2] = {};
  EXPECT_EQ(bus.Transfer(0x10, true, b, 2, 0), TransferResult::BusError);
  EXPECT_EQ(bus.Transfer(0x10, true, b, 2, 0), TransferResult::BusError);
  EXPECT_TRUE(bus.Trace().back().malformed);
  bus.ClearFaults();
  EXPECT_EQ(bus.Transfer(0x10, true, b, 2, 0), TransferResult::Ok);
}

}  // namespace
}  // namespace vboard::detail
