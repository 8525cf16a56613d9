// Halvorn on the Atlas board: software I2C through softi2clib, the RDS power pin, bus sharing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "Halvorn/Halvorn.h"
#include "platform/platform.h"
#include "platform/testing.h"
#include "test_util.h"
#include "vboard/testing.h"

namespace {

using namespace halvorn_test;
namespace pt = platform::testing;
namespace vt = vboard::testing;

class AtlasTest : public ::testing::Test {
 protected:
  void SetUp() override { UseBoard("atlas"); }
  void InitialOk() {
    ASSERT_EQ(I2CInitial(), 1) << pt::CapturedDebugText();
    vt::ClearBusTrace();
    vt::ClearLineTiming();
    pt::ClearDebugCapture();
  }
};

TEST_F(AtlasTest, InitialDetectsBoardStampsVersionMapsAndPowersUp) {
  EXPECT_FALSE(vt::AtlasTunerSupplyOn());
  const uint32_t start = platform::TickCount();
  ASSERT_EQ(I2CInitial(), 1);
  EXPECT_GE(platform::TickCount() - start, 200u);  // device time: the power-up wait
  EXPECT_EQ(pt::CapturedDebugText(), "ProcessorName is AT4X0A !!!!!!!!!!!!\r\n");
  const std::vector<std::string> writes = Writes();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0], "ProcessorName is ");
  EXPECT_EQ(writes[1], "AT4X0A");
  EXPECT_EQ(writes[2], " !!!!!!!!!!!!\r\n");
  EXPECT_EQ(pt::RegistryReadString(u"Drivers\\BuiltIn\\RDS\\Halvorn", u"Version"), u"V08.04");
  EXPECT_TRUE(vt::AtlasTunerSupplyOn());
  EXPECT_EQ(pt::ServiceCallCount("MapRegisters:0xAB090000"), 1);
  EXPECT_EQ(pt::ServiceCallCount("MapRegisters:0xAA050000"), 1);
  EXPECT_EQ(pt::ServiceCallCount("MapRegisters:0xAC002000"), 1);
  EXPECT_EQ(pt::ServiceCallCount("OpenStreamDevice:CLK1:"), 0);
  EXPECT_EQ(pt::ServiceCallCount("OpenStreamDevice:I2C1:"), 0);
}

TEST_F(AtlasTest, SecondInitialMapsAndPowersUpAgain) {
  ASSERT_EQ(I2CInitial(), 1);
  const uint32_t start = platform::TickCount();
  ASSERT_EQ(I2CInitial(), 1);
  EXPECT_GE(platform::TickCount() - start, 200u);
  EXPECT_EQ(pt::ServiceCallCount("MapRegisters:0xAB090000"), 2);
  EXPECT_EQ(CountWrites("ProcessorName is "), 2);
  EXPECT_TRUE(vt::AtlasTunerSupplyOn());
  unsigned char chip[16] = {};
  EXPECT_EQ(I2CReadRegister(kRds, chip, 16), 1);
}

TEST_F(AtlasTest, WriteIsStartAddressAckBytesStop) {
  InitialOk();
  unsigned char row[11] = {0x00, 0x00, 0x00, 0x48, 0x52, 0x00, 0x00, 0x00, 0x10, 0x04, 0x20};
  ASSERT_EQ(I2CWriteRegister(kTuner, row, 11), 1) << pt::CapturedDebugText();
  const auto trace = vt::BusTrace();
  ASSERT_EQ(trace.size(), 1u);
  const auto& t = trace[0];
  EXPECT_EQ(t.address, kTuner);
  EXPECT_FALSE(t.read);
  EXPECT_TRUE(t.addressAcked);
  EXPECT_EQ(t.bytes, std::vector<uint8_t>(row, row + 11));
  EXPECT_EQ(t.acked, std::vector<bool>(11, true));
  EXPECT_TRUE(t.endedWithStop);
  EXPECT_FALSE(t.malformed) << t.error;
  EXPECT_EQ(pt::CapturedDebugText(), "");
}

TEST_F(AtlasTest, ReadNacksLastByteAndStops) {
  InitialOk();
  unsigned char rds[16] = {};
  ASSERT_EQ(I2CReadRegister(kRds, rds, 16), 1) << pt::CapturedDebugText();
  EXPECT_EQ(rds[14], 0x57);  // chip number 0x5764
  EXPECT_EQ(rds[15], 0x64);
  const auto trace = vt::BusTrace();
  ASSERT_EQ(trace.size(), 1u);
  const auto& t = trace[0];
  EXPECT_EQ(t.address, kRds);
  EXPECT_TRUE(t.read);
  EXPECT_TRUE(t.addressAcked);
  ASSERT_EQ(t.bytes.size(), 16u);
  std::vector<bool> expected(16, true);
  expected.back() = false;
  EXPECT_EQ(t.acked, expected);
  EXPECT_TRUE(t.endedWithStop);
  EXPECT_FALSE(t.malformed) << t.error;
}

// Fast-mode minimums of the I2C-bus: tLOW 1.3 us, tHIGH 0.6 us, tHD;STA 0.6 us, tSU;STO 0.6 us.
TEST_F(AtlasTest, BitTimingMeetsBusMinimums) {
  UseBoard("atlas", "0x00000000", "1");
  InitialOk();
  unsigned char row[4] = {0x00, 0x00, 0x00, 0x48};
  ASSERT_EQ(I2CWriteRegister(kTuner, row, 4), 1);
  unsigned char image[12] = {};
  ASSERT_EQ(I2CReadRegister(kTuner, image, 12), 1);
  const vt::BusTiming timing = vt::LineTiming();
  EXPECT_GT(timing.edges, 0u);
  EXPECT_GE(timing.minSclLowNs, 1300u);
  EXPECT_GE(timing.minSclHighNs, 600u);
  EXPECT_GE(timing.minStartHoldNs, 600u);
  EXPECT_GE(timing.minStopSetupNs, 600u);
}

TEST_F(AtlasTest, DeInitialSwitchesSupplyOffAndReleasesTheWindows) {
  InitialOk();
  unsigned char rds[16] = {};
  ASSERT_EQ(I2CReadRegister(kRds, rds, 16), 1);
  EXPECT_EQ(I2CDeInitial(), 1);
  EXPECT_FALSE(vt::AtlasTunerSupplyOn());
  EXPECT_TRUE(PlainMessage("RDS Power OFF!\r\n"));
  SharedPage page;
  ASSERT_TRUE(page.mapped());
  EXPECT_TRUE(page.TableEmpty());
  // The bus pins are no longer mapped: transfers fail until I2CInitial runs again.
  pt::ClearDebugCapture();
  vt::ClearBusTrace();
  EXPECT_EQ(I2CWriteRegister(kTuner, rds, 4), 0);
  EXPECT_TRUE(PlainMessage("I2CWriteRegister::Init I2C interface failed!\r\n"));
  EXPECT_EQ(I2CReadRegister(kRds, rds, 16), 0);
  EXPECT_TRUE(LocatedMessage("FAILED : I2CLIB_Init Error !\r\n", "Halvorn"));
  EXPECT_TRUE(vt::BusTrace().empty());
  ASSERT_EQ(I2CInitial(), 1);
  EXPECT_EQ(I2CReadRegister(kRds, rds, 16), 1);
}

// ---------------------------------------------------------------------------------------------
// I2CInitial's failure rows.

TEST_F(AtlasTest, RefusedVersionValueIsReportedAndInitialGoesOn) {
  pt::ArmFault(pt::Fault::RegistrySetValue());
  EXPECT_EQ(I2CInitial(), 1);
  EXPECT_TRUE(PlainMessage("RegSetValueEx failed\n"));
  EXPECT_FALSE(pt::RegistryReadString(u"Drivers\\BuiltIn\\RDS\\Halvorn", u"Version").has_value());
}

TEST_F(AtlasTest, UnopenableVersionKeyIsSilentAndInitialGoesOn) {
  pt::ArmFault(pt::Fault::RegistryCreateKey());
  EXPECT_EQ(I2CInitial(), 1);
  EXPECT_EQ(CountWrites("RegSetValueEx failed\n"), 0);
}

TEST_F(AtlasTest, FailedProcessorRequestLeavesAnEmptyName) {
  pt::ArmFault(pt::Fault::KernelIoctl(0x01010064));
  EXPECT_EQ(I2CInitial(), 0);
  EXPECT_EQ(pt::CapturedDebugText(), "ProcessorName is  !!!!!!!!!!!!\r\n");
  EXPECT_EQ(pt::ServiceCallCount("MapRegisters:0xAB090000"), 0);
}

// Each window: the mapping is all or nothing, and nothing is switched on.
class AtlasWindowTest : public AtlasTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(AtlasWindowTest, UnmappableWindowFailsInitial) {
  pt::ArmFault(pt::Fault::MapRegisters(static_cast<uint32_t>(std::stoul(GetParam(), nullptr, 16))));
  EXPECT_EQ(I2CInitial(), 0);
  EXPECT_NE(
      pt::CapturedDebugText().find(std::string("CSP_MapRegisterWindows: cannot map ") + GetParam()),
      std::string::npos)
      << pt::CapturedDebugText();
  EXPECT_FALSE(vt::AtlasTunerSupplyOn());
  unsigned char rds[16] = {};
  EXPECT_EQ(I2CReadRegister(kRds, rds, 16), 0);
  EXPECT_TRUE(vt::BusTrace().empty());
  pt::ClearFaults();
  EXPECT_EQ(I2CInitial(), 1);
  EXPECT_EQ(I2CReadRegister(kRds, rds, 16), 1);
}

INSTANTIATE_TEST_SUITE_P(Windows, AtlasWindowTest,
                         ::testing::Values("0xAB090000", "0xAA050000", "0xAC002000"),
                         [](const auto& p) { return std::string(p.param); });

TEST_F(AtlasTest, MutexNotCreatedFailsInitialWithSupplyOnAndEveryTransferRetries) {
  pt::ArmFault(pt::Fault::MutexCreate());
  EXPECT_EQ(I2CInitial(), 0);
  EXPECT_TRUE(PlainMessage("RTC AD7418::Init I2C interface failed!\r\n"));
  EXPECT_TRUE(vt::AtlasTunerSupplyOn());

  unsigned char data[16] = {};
  pt::ClearDebugCapture();
  EXPECT_EQ(I2CWriteRegister(kTuner, data, 4), 0);
  EXPECT_EQ(pt::CapturedDebugText(), "I2CWriteRegister::Init I2C interface failed!\r\n");
  pt::ClearDebugCapture();
  EXPECT_EQ(I2CReadRegister(kRds, data, 16), 0);
  EXPECT_TRUE(LocatedMessage("FAILED : I2CLIB_Init Error !\r\n", "Halvorn"));
  EXPECT_EQ(Writes().size(), 2u);
  EXPECT_TRUE(vt::BusTrace().empty());

  pt::ClearFaults();  // the next call creates the mutex
  EXPECT_EQ(I2CReadRegister(kRds, data, 16), 1);
  EXPECT_EQ(data[14], 0x57);
}

// ---------------------------------------------------------------------------------------------
// Transfer failure rows.

TEST_F(AtlasTest, FullDeviceTableFailsEveryTransferAtOpen) {
  InitialOk();
  SharedPage page;
  ASSERT_TRUE(page.mapped());
  for (int i = 0; i < 8; ++i) page.SetSlot(i, 0x91 + 2u * static_cast<uint32_t>(i));
  unsigned char data[16] = {};
  EXPECT_EQ(I2CWriteRegister(kTuner, data, 4), 0);
  EXPECT_EQ(pt::CapturedDebugText(), "I2CWriteRegister:: Error open I2C!\r\n");
  pt::ClearDebugCapture();
  EXPECT_EQ(I2CReadRegister(kRds, data, 16), 0);
  EXPECT_TRUE(LocatedMessage("FAILED : Tea5764I2COpen Error !\r\n", "Halvorn"));
  EXPECT_EQ(Writes().size(), 2u);
  EXPECT_TRUE(vt::BusTrace().empty());
  for (int i = 0; i < 8; ++i) EXPECT_EQ(page.Slot(i), 0x91 + 2u * static_cast<uint32_t>(i));
}

TEST_F(AtlasTest, SlotLeftByTheTunerIsReportedAndReused) {
  InitialOk();
  SharedPage page;
  page.SetSlot(3, 0x21);  // read address byte of 0x10
  unsigned char data[12] = {};
  EXPECT_EQ(I2CReadRegister(kTuner, data, 12), 1);
  EXPECT_TRUE(LocatedMessage("I2CLIB_Open: I2C chip is being used!!\r\n", "atlas_csp"));
  EXPECT_EQ(CountWrites("I2CLIB_Open: I2C chip is being used!!\r\n"), 1);
  EXPECT_TRUE(page.TableEmpty());
}

// The tuner's stale slot is freed before a slot is taken: in a table that is full but for it,
// the transfer takes that slot, and the other drivers' slots stay as they were.
TEST_F(AtlasTest, StaleTunerSlotInAnOtherwiseFullTableIsReused) {
  InitialOk();
  SharedPage page;
  for (const int stale : {0, 5, 7}) {
    SCOPED_TRACE(stale);
    pt::ClearDebugCapture();
    for (int i = 0; i < 8; ++i) {
      page.SetSlot(i, i == stale ? 0x21u : 0x91 + 2u * static_cast<uint32_t>(i));
    }
    unsigned char data[12] = {};
    EXPECT_EQ(I2CReadRegister(kTuner, data, 12), 1);
    EXPECT_EQ(CountWrites("I2CLIB_Open: I2C chip is being used!!\r\n"), 1);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(page.Slot(i), i == stale ? 0u : 0x91 + 2u * static_cast<uint32_t>(i)) << i;
    }
  }
  for (int i = 0; i < 8; ++i) page.SetSlot(i, 0);
}

TEST_F(AtlasTest, SlotsOfOtherDriversAreKept) {
  InitialOk();
  SharedPage page;
  page.SetSlot(0, 0x91);
  page.SetSlot(2, 0x45);
  unsigned char data[12] = {};
  EXPECT_EQ(I2CWriteRegister(kTuner, data, 4), 1);
  EXPECT_EQ(page.Slot(0), 0x91u);
  EXPECT_EQ(page.Slot(1), 0u);
  EXPECT_EQ(page.Slot(2), 0x45u);
}

TEST_F(AtlasTest, AddressNackStopsFailsAndFreesTheSlot) {
  InitialOk();
  vt::InjectBusFault(kTuner, vt::BusFault::NackAddress);
  SharedPage page;
  unsigned char data[12] = {};

  EXPECT_EQ(I2CWriteRegister(kTuner, data, 4), 0);
  EXPECT_EQ(pt::CapturedDebugText(), "I2CWriteRegister:: Error I2CLIB_WriteRegs I2C!\r\n");
  EXPECT_TRUE(page.TableEmpty());

  pt::ClearDebugCapture();
  EXPECT_EQ(I2CReadRegister(kTuner, data, 12), 0);
  EXPECT_TRUE(LocatedMessage("I2CLIB_ReadRegs: Received NACK after write. Send stop & quit!\r\n",
                             "atlas_csp"));
  EXPECT_TRUE(LocatedMessage("FAILED : I2CLIB_ReadRegs Error !\r\n", "Halvorn"));
  EXPECT_EQ(Writes().size(), 4u);
  EXPECT_TRUE(page.TableEmpty());
  EXPECT_EQ(page.Read(SharedPage::kLockWord), 0u);

  const auto trace = vt::BusTrace();
  ASSERT_EQ(trace.size(), 2u);
  for (const auto& t : trace) {
    EXPECT_FALSE(t.addressAcked);
    EXPECT_TRUE(t.bytes.empty());
    EXPECT_TRUE(t.endedWithStop);
    EXPECT_FALSE(t.malformed) << t.error;
  }
}

TEST_F(AtlasTest, DataByteNackEndsTheWriteWithStop) {
  InitialOk();
  vt::InjectBusFault(kTuner, vt::BusFault::NackByte, 2);
  unsigned char data[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(I2CWriteRegister(kTuner, data, 11), 0);
  EXPECT_EQ(pt::CapturedDebugText(), "I2CWriteRegister:: Error I2CLIB_WriteRegs I2C!\r\n");
  const auto trace = vt::BusTrace();
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0].bytes.size(), 3u);
  EXPECT_EQ(trace[0].acked, (std::vector<bool>{true, true, false}));
  EXPECT_TRUE(trace[0].endedWithStop);
  SharedPage page;
  EXPECT_TRUE(page.TableEmpty());
}

TEST_F(AtlasTest, CountZeroOrNullBufferFailsAtTheScriptWithNothingOnTheBus) {
  InitialOk();
  unsigned char data[16] = {};
  struct Case {
    unsigned char* buffer;
    unsigned char count;
  };
  for (const Case c : {Case{data, 0}, Case{nullptr, 4}, Case{nullptr, 0}}) {
    pt::ClearDebugCapture();
    EXPECT_EQ(I2CWriteRegister(kTuner, c.buffer, c.count), 0);
    EXPECT_EQ(pt::CapturedDebugText(), "I2CWriteRegister:: Error I2CLIB_WriteRegs I2C!\r\n");
    pt::ClearDebugCapture();
    EXPECT_EQ(I2CReadRegister(kRds, c.buffer, c.count), 0);
    EXPECT_TRUE(LocatedMessage("FAILED : I2CLIB_ReadRegs Error !\r\n", "Halvorn"));
    EXPECT_EQ(Writes().size(), 2u);
  }
  EXPECT_TRUE(vt::BusTrace().empty());
  SharedPage page;
  EXPECT_TRUE(page.TableEmpty());
}

TEST_F(AtlasTest, LockWordLeftAtOneIsTakenOverAfter800ms) {
  UseBoard("atlas", "0x00000000", "2000");
  InitialOk();
  SharedPage page;
  page.Write(SharedPage::kLockWord, 1);  // a user that ended while holding the bus
  unsigned char rds[16] = {};
  const uint32_t start = platform::TickCount();
  EXPECT_EQ(I2CReadRegister(kRds, rds, 16), 1);
  EXPECT_GE(platform::TickCount() - start, 800u);  // device time
  EXPECT_EQ(rds[15], 0x64);
  EXPECT_EQ(page.Read(SharedPage::kLockWord), 0u);
}

// A device holding SDA low: every "ACK" reads as received, but the STOP cannot be made, so
// the transfer must not report success; once the line is free again transfers work.
TEST_F(AtlasTest, StuckDataLineFailsTheTransfer) {
  InitialOk();
  vt::InjectBusFault(kTuner, vt::BusFault::SdaStuckLow);
  unsigned char data[4] = {0x00, 0x00, 0x00, 0x48};
  EXPECT_EQ(I2CWriteRegister(kTuner, data, 4), 0);
  EXPECT_EQ(pt::CapturedDebugText(), "I2CWriteRegister:: Error I2CLIB_WriteRegs I2C!\r\n");
  pt::ClearDebugCapture();
  unsigned char rds[16] = {};
  EXPECT_EQ(I2CReadRegister(kRds, rds, 16), 0);
  EXPECT_TRUE(LocatedMessage("FAILED : I2CLIB_ReadRegs Error !\r\n", "Halvorn"));
  SharedPage page;
  EXPECT_TRUE(page.TableEmpty());
  EXPECT_EQ(page.Read(SharedPage::kLockWord), 0u);

  vt::ClearBusFaults();
  EXPECT_EQ(I2CReadRegister(kRds, rds, 16), 1);
  EXPECT_EQ(rds[15], 0x64);
}

// Another thread of the device holds "MUTEX_I2CShareLock": the transfer waits 800 ms for it, then
// goes ahead on the lock word alone.
TEST_F(AtlasTest, MutexHeldByAnotherUserIsWaitedForThenPassed) {
  UseBoard("atlas", "0x00000000", "2000");
  InitialOk();
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    platform::Handle mutex = platform::CreateNamedMutex(u"MUTEX_I2CShareLock");
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(platform::WaitForObject(mutex, platform::kInfinite), platform::WaitResult::Signalled);
    held.store(true);
    while (!release.load()) std::this_thread::yield();
    platform::ReleaseMutex(mutex);
    platform::CloseHandle(mutex);
  });
  while (!held.load()) std::this_thread::yield();
  unsigned char rds[16] = {};
  const uint32_t start = platform::TickCount();
  EXPECT_EQ(I2CReadRegister(kRds, rds, 16), 1);
  EXPECT_GE(platform::TickCount() - start, 800u);  // device time
  release.store(true);
  holder.join();
  SharedPage page;
  EXPECT_EQ(page.Read(SharedPage::kLockWord), 0u);
  EXPECT_EQ(I2CReadRegister(kRds, rds, 16), 1);
}

// softi2clib keeps one device record per process: without Halvorn's own lock over the whole
// Init-Open-transfer-Close sequence, an open for 0x11 would redirect a running 0x10 transfer.
TEST_F(AtlasTest, ConcurrentTransfersToBothAddressesStayApart) {
  InitialOk();
  constexpr int kRounds = 100;
  std::atomic<int> failures{0};
  std::atomic<int> wrongData{0};
  auto worker = [&](unsigned char address, unsigned char count) {
    for (int i = 0; i < kRounds; ++i) {
      unsigned char buffer[16] = {};
      if (I2CReadRegister(address, buffer, count) != 1) failures.fetch_add(1);
      if (address == kRds && (buffer[14] != 0x57 || buffer[15] != 0x64)) wrongData.fetch_add(1);
    }
  };
  std::thread a(worker, kTuner, 12);
  std::thread b(worker, kRds, 16);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0) << pt::CapturedDebugText();
  EXPECT_EQ(wrongData.load(), 0);
  const auto trace = vt::BusTrace();
  ASSERT_EQ(trace.size(), 2u * kRounds);
  for (const auto& t : trace) {
    EXPECT_FALSE(t.malformed) << t.error;
    EXPECT_TRUE(t.endedWithStop);
    EXPECT_TRUE(t.read);
    EXPECT_EQ(t.bytes.size(), t.address == kTuner ? 12u : 16u);
  }
  SharedPage page;
  EXPECT_TRUE(page.TableEmpty());
}

// A transfer is never cut by ending its thread at once: the bus is left idle and unlocked.
TEST_F(AtlasTest, EndingATransferringThreadAtOnceLeavesTheBusWhole) {
  InitialOk();
  std::atomic<bool> started{false};
  struct Arg {
    std::atomic<bool>* started;
  } arg{&started};
  platform::Handle thread = platform::StartThread(
      [](void* p) -> uint32_t {
        auto* a = static_cast<Arg*>(p);
        for (;;) {
          unsigned char rds[16] = {};
          I2CReadRegister(0x11, rds, 16);
          a->started->store(true);
          platform::Sleep(0);
        }
      },
      &arg);
  ASSERT_NE(thread, nullptr);
  while (!started.load()) std::this_thread::yield();
  EXPECT_TRUE(platform::EndThreadAtOnce(thread, 0));
  platform::CloseHandle(thread);
  for (const auto& t : vt::BusTrace()) {
    EXPECT_TRUE(t.endedWithStop);
    EXPECT_FALSE(t.malformed) << t.error;
  }
  SharedPage page;
  EXPECT_EQ(page.Read(SharedPage::kLockWord), 0u);
  EXPECT_TRUE(page.TableEmpty());
  unsigned char rds[16] = {};
  EXPECT_EQ(I2CReadRegister(kRds, rds, 16), 1);
}

}  // namespace
