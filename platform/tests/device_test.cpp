// Kernel requests, stream drivers and register mapping on the board in use, with fault points
// and call counts.
#include <cstring>

#include "child_process.h"
#include "test_util.h"
#include "vboard/testing.h"

namespace {

using platform_test::DeviceTest;

using DeviceServices = DeviceTest;

constexpr uint32_t kProcessorInfo = 0x01010064;

std::string ProcessorName() {
  uint8_t info[576] = {};
  uint32_t returned = 0;
  if (!platform::KernelIoControl(kProcessorInfo, nullptr, 0, info, sizeof info, &returned))
    return "(failed)";
  std::string name;
  for (int i = 0; i < 40 && info[84 + 2 * i] != 0; ++i) name += static_cast<char>(info[84 + 2 * i]);
  return name;
}

TEST_F(DeviceServices, KernelRequestReachesTheBoardAndCanBeFailed) {
  EXPECT_EQ(ProcessorName(), "AT4X0A");
  platform::testing::SetSetting("VBOARD", "mx31");
  platform::testing::ResetDevice();
  EXPECT_EQ(ProcessorName(), "MX31");
  platform::testing::ArmFault(platform::testing::Fault::KernelIoctl(0x01010064), 1, 1);
  EXPECT_EQ(ProcessorName(), "MX31");
  EXPECT_EQ(ProcessorName(), "(failed)");
  EXPECT_EQ(ProcessorName(), "MX31");
  EXPECT_EQ(platform::testing::FaultPasses(platform::testing::Fault::KernelIoctl(0x01010064)), 3);
  EXPECT_EQ(platform::testing::ServiceCallCount("KernelIoControl:0x01010064"), 4);  // since reset
  platform::testing::ClearServiceCalls();
  EXPECT_EQ(platform::testing::ServiceCallCount("KernelIoControl:0x01010064"), 0);
}

TEST_F(DeviceServices, StreamOpenFailsForMissingDevicesAndOnFault) {
  EXPECT_EQ(platform::OpenStreamDevice(u"NOPE1:"), platform::InvalidHandle());
  EXPECT_EQ(platform::testing::ServiceCallCount("OpenStreamDevice:NOPE1:"), 1);
  platform::testing::ArmFault(platform::testing::Fault::StreamOpen("I2C1:"));
  EXPECT_EQ(platform::OpenStreamDevice(u"I2C1:"), platform::InvalidHandle());
  EXPECT_EQ(platform::testing::FaultPasses(platform::testing::Fault::StreamOpen("I2C1:")), 1);
  EXPECT_EQ(platform::OpenStreamDevice(nullptr), platform::InvalidHandle());
  uint32_t input = 400000;
  EXPECT_FALSE(platform::DeviceIoControl(platform::InvalidHandle(), 0x002A2EF8, &input, 4, nullptr,
                                         0, nullptr));
  EXPECT_EQ(platform::testing::ServiceCallCount("DeviceIoControl:0x002A2EF8"), 1);
  EXPECT_EQ(platform::testing::OpenHandleCount(), handlesAtStart_);
}

TEST_F(DeviceServices, MapFaultCoversTheWholeRange) {
  platform::testing::ArmFault(platform::testing::Fault::MapRegisters(0x53FCC008));
  EXPECT_EQ(platform::MapRegisters(0x53FCC000, 0x1C), nullptr);
  EXPECT_EQ(platform::testing::FaultPasses(platform::testing::Fault::MapRegisters(0x53FCC008)), 1);
  EXPECT_EQ(platform::testing::ServiceCallCount("MapRegisters:0x53FCC000"), 1);
  EXPECT_EQ(platform::MapRegisters(0, 0), nullptr);
  EXPECT_EQ(platform::MapRegisters(0xFFFFFFF0, 0x20), nullptr);
}

TEST_F(DeviceServices, InterruptInitializeRefusesBadArguments) {
  platform::Handle event = platform::CreateAutoResetEvent();
  EXPECT_FALSE(platform::InterruptInitialize(66, nullptr, nullptr, 0));
  EXPECT_FALSE(platform::InterruptInitialize(0xFFFFFFFF, event, nullptr, 0));
  platform::testing::ArmFault(platform::testing::Fault::InterruptInitialize());
  EXPECT_FALSE(platform::InterruptInitialize(66, event, nullptr, 0));
  EXPECT_EQ(platform::testing::ServiceCallCount("InterruptInitialize:66"), 2);
  platform::InterruptDone(0xFFFFFFFF);  // harmless for an interrupt that is not there
  platform::InterruptDisable(0xFFFFFFFF);
  EXPECT_EQ(platform::testing::ServiceCallCount("InterruptDone:4294967295"), 1);
  platform::CloseHandle(event);
}

TEST_F(DeviceServices, SettingsReadBack) {
  platform::testing::SetSetting("VBOARD_SCENE", "/some/scene.txt");
  EXPECT_EQ(platform::testing::GetSetting("VBOARD_SCENE"), "/some/scene.txt");
  EXPECT_EQ(platform::testing::GetSetting("VBOARD_NOT_A_SETTING"), std::nullopt);
  EXPECT_EQ(platform::testing::TimeScale(), 100.0);
}

}  // namespace

namespace {

// Sets `bits` in a mapped register the way the drivers do: compare-exchange until no other
// writer came in between.
void SetBits(volatile uint32_t* reg, uint32_t bits) {
  uint32_t seen = platform::ReadRegister32(reg);
  while (platform::CompareExchange32(reg, seen | bits, seen) != seen)
    seen = platform::ReadRegister32(reg);
}

// The other process: sees the lock word the test took.
int ReadsLockWord(const std::vector<int>&) {
  volatile uint32_t* page = platform::MapRegisters(0xAC002000, 0x1000);
  return page != nullptr && platform::ReadRegister32(page + 0x20C / 4) == 1 ? 0 : 1;
}
const bool kReaderRole = platform_test::RegisterChildRole("page-reader", ReadsLockWord);

TEST_F(DeviceServices, AtlasWindowsReachTheBoard) {
  volatile uint32_t* gpio = platform::MapRegisters(0xAB090000, 0x600);
  ASSERT_NE(gpio, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(gpio) & 0xFFF, 0u);
  EXPECT_FALSE(vboard::testing::AtlasTunerSupplyOn());
  SetBits(gpio + 0x384 / 4, 1u << 27);
  SetBits(gpio + 0x36C / 4, 1u << 6);
  SetBits(gpio + 0x36C / 4, 1u << 5);
  EXPECT_TRUE(vboard::testing::AtlasTunerSupplyOn());

  // The shared data page is one page for every process of the device.
  volatile uint32_t* page = platform::MapRegisters(0xAC002000, 0x1000);
  ASSERT_NE(page, nullptr);
  volatile uint32_t* lockWord = page + 0x20C / 4;
  EXPECT_EQ(platform::CompareExchange32(lockWord, 1, 0), 0u);
  EXPECT_EQ(platform_test::WaitChild(platform_test::SpawnChild("page-reader")), 0);
  platform::WriteRegister32(lockWord, 0);
  EXPECT_EQ(platform::MapRegisters(0xAB090600, 4), nullptr);  // past the GPIO block
  platform::UnmapRegisters(gpio, 0x600);
  platform::UnmapRegisters(page, 0x1000);
}

TEST_F(DeviceServices, AtlasTunerInterruptBinds) {
  platform::Handle event = platform::CreateAutoResetEvent();
  ASSERT_TRUE(platform::InterruptInitialize(66, event, nullptr, 0));
  EXPECT_FALSE(platform::InterruptInitialize(66, event, nullptr, 0));  // bound already
  platform::InterruptDone(66);
  platform::InterruptDisable(66);
  EXPECT_TRUE(platform::InterruptInitialize(66, event, nullptr, 0));
  platform::InterruptDisable(66);
  EXPECT_EQ(platform::testing::ServiceCallCount("InterruptInitialize:66"), 3);
  EXPECT_EQ(platform::testing::ServiceCallCount("InterruptDisable:66"), 2);
  platform::CloseHandle(event);
}

}  // namespace
