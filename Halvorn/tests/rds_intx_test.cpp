// The RDS interrupt line on both boards: binding, acknowledging, releasing.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "Halvorn/Halvorn.h"
#include "platform/platform.h"
#include "platform/testing.h"
#include "test_util.h"
#include "vboard/testing.h"

namespace {

using namespace halvorn_test;
namespace pt = platform::testing;

// ---------------------------------------------------------------------------------------------
// Atlas: system interrupt 66, acknowledged once right after binding.

class AtlasIntxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseBoard("atlas");
    ASSERT_EQ(I2CInitial(), 1);
    event_ = platform::CreateAutoResetEvent();
    ASSERT_NE(event_, nullptr);
    pt::ClearDebugCapture();
  }
  void TearDown() override { platform::CloseHandle(event_); }
  platform::Handle event_ = nullptr;
};

TEST_F(AtlasIntxTest, BindsSixtySixAndAcknowledgesOnce) {
  EXPECT_EQ(RDSIntxInitial(event_), 1);
  EXPECT_EQ(pt::ServiceCallCount("InterruptDone:66"), 1);
  EXPECT_EQ(pt::ServiceCallCount("KernelIoControl:0x0101200C"), 0);
  EXPECT_EQ(pt::ServiceCallCount("KernelIoControl:0x01010098"), 0);
  EXPECT_EQ(RDSIntxDone(), 1);
  EXPECT_EQ(pt::ServiceCallCount("InterruptDone:66"), 2);
  EXPECT_EQ(pt::CapturedDebugText(), "");

  EXPECT_EQ(RDSIntxDeInitial(), 1);
  EXPECT_EQ(pt::ServiceCallCount("InterruptDisable:66"), 1);
  EXPECT_EQ(pt::CapturedDebugText(), "InterruptDisable (SYSINTR_RDS)!\r\n");
  EXPECT_EQ(pt::ServiceCallCount("KernelIoControl:0x01012010"), 0);
  EXPECT_EQ(pt::ServiceCallCount("KernelIoControl:0x010100D8"), 0);
  EXPECT_TRUE(platform::CloseHandle(event_));  // still the caller's
  event_ = platform::CreateAutoResetEvent();
}

TEST_F(AtlasIntxTest, FailedBindingReportsAndDoesNotAcknowledge) {
  pt::ArmFault(pt::Fault::InterruptInitialize());
  EXPECT_EQ(RDSIntxInitial(event_), 0);
  EXPECT_TRUE(LocatedMessage("FAILED : InterruptInitialize() Error !\r\n", "Halvorn"));
  EXPECT_EQ(pt::ServiceCallCount("InterruptDone:66"), 0);
  EXPECT_EQ(RDSIntxDeInitial(), 1);
}

// ---------------------------------------------------------------------------------------------
// MX31: pin set-up by Project_Name, routing to IRQ 2, a system interrupt, binding.

struct RegisterField {
  uint32_t address;
  uint32_t shift;
  uint32_t width;
  uint32_t value;
};

uint32_t FieldOf(uint32_t word, const RegisterField& f) {
  return (word >> f.shift) & ((1u << f.width) - 1u);
}

const std::vector<RegisterField> kGpio1Fields = {
    {0x43FAC14C, 16, 8, 0x01},   {0x43FAC14C, 0, 8, 0x01}, {0x43FAC304, 0, 10, 0x1B0},
    {0x43FAC300, 10, 10, 0x1A0}, {0x53FCC004, 1, 1, 0},    {0x53FCC004, 3, 1, 1},
    {0x53FCC00C, 2, 2, 3},
};
const std::vector<RegisterField> kGpio2Fields = {
    {0x43FAC144, 0, 8, 0x01},
    {0x43FAC2F4, 20, 10, 0x1B0},
    {0x53FD0004, 0, 1, 0},
    {0x53FD000C, 0, 2, 3},
};
// Every register either set-up writes.
const std::vector<uint32_t> kWrittenRegisters = {0x43FAC14C, 0x43FAC304, 0x43FAC300,
                                                 0x53FCC004, 0x53FCC00C, 0x43FAC144,
                                                 0x43FAC2F4, 0x53FD0004, 0x53FD000C};

std::vector<uint32_t> SnapshotWrittenRegisters() {
  std::vector<uint32_t> values;
  for (uint32_t address : kWrittenRegisters) {
    Register reg(address);
    EXPECT_TRUE(reg.mapped()) << std::hex << address;
    values.push_back(reg.mapped() ? reg.Read() : 0);
  }
  return values;
}

class Mx31IntxTest : public ::testing::Test {
 protected:
  void Start(const char* project) {
    UseBoard("mx31", project);
    ASSERT_EQ(I2CInitial(), 1);
    event_ = platform::CreateAutoResetEvent();
    ASSERT_NE(event_, nullptr);
    pt::ClearDebugCapture();
    pt::ClearServiceCalls();
  }
  void TearDown() override {
    if (event_ != nullptr) platform::CloseHandle(event_);
  }
  platform::Handle event_ = nullptr;
};

struct PinVariant {
  const char* project;
  const std::vector<RegisterField>* fields;
  const char* failure;
  std::vector<uint32_t> unmappable;  // each register the set-up maps, one per case
  friend void PrintTo(const PinVariant& v, std::ostream* os) { *os << v.project; }
};

class Mx31PinTest : public Mx31IntxTest, public ::testing::WithParamInterface<PinVariant> {};

TEST_P(Mx31PinTest, SetsThePinUpRoutesAndBindsWithoutAcknowledging) {
  Start(GetParam().project);
  EXPECT_EQ(RDSIntxInitial(event_), 1) << pt::CapturedDebugText();
  EXPECT_EQ(pt::CapturedDebugText(), "");
  for (const RegisterField& f : *GetParam().fields) {
    Register reg(f.address);
    ASSERT_TRUE(reg.mapped());
    EXPECT_EQ(FieldOf(reg.Read(), f), f.value) << std::hex << f.address << " bit " << f.shift;
  }
  EXPECT_EQ(pt::ServiceCallCount("KernelIoControl:0x0101200C"), 1);
  EXPECT_EQ(pt::ServiceCallCount("KernelIoControl:0x01010098"), 1);
  EXPECT_EQ(pt::FaultPasses(pt::Fault::InterruptInitialize()), 1);
  // Unlike the Atlas branch, no acknowledge follows the binding, whatever the system interrupt.
  int acknowledged = 0;
  for (uint32_t n = 0; n < 1024; ++n) {
    acknowledged += pt::ServiceCallCount("InterruptDone:" + std::to_string(n));
  }
  EXPECT_EQ(acknowledged, 0);
  EXPECT_EQ(RDSIntxDeInitial(), 1);
  EXPECT_EQ(pt::ServiceCallCount("KernelIoControl:0x01012010"), 1);
  EXPECT_EQ(pt::ServiceCallCount("KernelIoControl:0x010100D8"), 1);
  EXPECT_EQ(pt::CapturedDebugText(), "");
}

TEST_P(Mx31PinTest, UnmappablePinRegisterWritesNothing) {
  for (const uint32_t address : GetParam().unmappable) {
    SCOPED_TRACE(::testing::Message() << std::hex << address);
    Start(GetParam().project);
    const std::vector<uint32_t> before = SnapshotWrittenRegisters();
    pt::ArmFault(pt::Fault::MapRegisters(address));
    EXPECT_EQ(RDSIntxInitial(event_), 0);
    EXPECT_TRUE(LocatedMessage(GetParam().failure, "Halvorn"));
    pt::ClearFaults();
    EXPECT_EQ(SnapshotWrittenRegisters(), before);
    EXPECT_EQ(pt::ServiceCallCount("KernelIoControl:0x0101200C"), 0);
    EXPECT_EQ(pt::FaultPasses(pt::Fault::InterruptInitialize()), 0);
    platform::CloseHandle(event_);
    event_ = nullptr;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pins, Mx31PinTest,
    ::testing::Values(PinVariant{"0x00000000",
                                 &kGpio1Fields,
                                 "FAILED : SetInterruptPin_Gpio1_1() Error !\r\n",
                                 {0x43FAC14C, 0x43FAC304, 0x43FAC300, 0x53FCC000, 0x53FCC018,
                                  0x43F80004}},
                      PinVariant{"0x00020000",
                                 &kGpio2Fields,
                                 "FAILED : SetInterruptPin_Gpio2_0() Error !\r\n",
                                 {0x43FAC144, 0x43FAC2F4, 0x53FD0000, 0x53FD0018, 0x43F80004}}),
    [](const auto& p) { return std::string(p.param.project[5] == '2' ? "Gpio2_0" : "Gpio1_1"); });

TEST_F(Mx31IntxTest, ProjectWithoutPinTouchesNoRegister) {
  Start("0x00010000");
  const std::vector<uint32_t> before = SnapshotWrittenRegisters();
  pt::ClearServiceCalls();
  EXPECT_EQ(RDSIntxInitial(event_), 0);
  EXPECT_TRUE(LocatedMessage("FAILED : HW_INTX to IRQ Failed !\r\n", "Halvorn"));
  EXPECT_EQ(Writes().size(), 2u);
  EXPECT_EQ(pt::ServiceCallCount("MapRegisters:0x43FAC14C"), 0);
  EXPECT_EQ(pt::ServiceCallCount("MapRegisters:0x43FAC144"), 0);
  EXPECT_EQ(pt::ServiceCallCount("KernelIoControl:0x0101200C"), 0);
  EXPECT_EQ(SnapshotWrittenRegisters(), before);
  // No pin was routed, so none is released; the system interrupt release is still requested.
  pt::ClearDebugCapture();
  EXPECT_EQ(RDSIntxDeInitial(), 1);
  EXPECT_EQ(pt::ServiceCallCount("KernelIoControl:0x01012010"), 0);
  EXPECT_EQ(pt::ServiceCallCount("KernelIoControl:0x010100D8"), 1);
}

struct SetupFault {
  const char* name;
  pt::Fault point;
  const char* message;
  friend void PrintTo(const SetupFault& f, std::ostream* os) { *os << f.name; }
};

class Mx31SetupFaultTest : public Mx31IntxTest, public ::testing::WithParamInterface<SetupFault> {};

// Each later step of RDSIntxInitial fails with its message; the release path still makes every
// release request and returns 1, whatever the kernel answers for what was never obtained.
TEST_P(Mx31SetupFaultTest, FailureReportsAndTheReleasePathStillRuns) {
  Start("0x00000000");
  pt::ArmFault(GetParam().point);
  EXPECT_EQ(RDSIntxInitial(event_), 0);
  EXPECT_TRUE(LocatedMessage(GetParam().message, "Halvorn"));
  EXPECT_EQ(Writes().size(), 2u);
  pt::ClearFaults();
  pt::ClearDebugCapture();
  EXPECT_EQ(RDSIntxDeInitial(), 1);
  EXPECT_EQ(pt::ServiceCallCount("KernelIoControl:0x01012010"), 1);
  EXPECT_EQ(pt::ServiceCallCount("KernelIoControl:0x010100D8"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, Mx31SetupFaultTest,
    ::testing::Values(SetupFault{"Route", pt::Fault::KernelIoctl(0x0101200C),
                                 "FAILED : HW_INTX to IRQ Failed !\r\n"},
                      SetupFault{"SysIntr", pt::Fault::KernelIoctl(0x01010098),
                                 "FAILED : Irq to SystemInterrupt Failed !\r\n"},
                      SetupFault{"Bind", pt::Fault::InterruptInitialize(),
                                 "FAILED : SystemInterrupt to InterruptEvent Failed !\r\n"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Mx31IntxTest, ReleaseAfterNoSystemInterruptUsesTheStoredZero) {
  Start("0x00000000");
  pt::ArmFault(pt::Fault::KernelIoctl(0x01010098));
  EXPECT_EQ(RDSIntxInitial(event_), 0);
  pt::ClearFaults();
  EXPECT_EQ(RDSIntxDeInitial(), 1);
  EXPECT_EQ(pt::ServiceCallCount("InterruptDisable:0"), 1);
}

TEST_F(Mx31IntxTest, RefusedReleasesAreReportedAndPassedOver) {
  Start("0x00020000");
  ASSERT_EQ(RDSIntxInitial(event_), 1);
  pt::ArmFault(pt::Fault::KernelIoctl(0x01012010));
  pt::ArmFault(pt::Fault::KernelIoctl(0x010100D8));
  EXPECT_EQ(RDSIntxDeInitial(), 1);
  EXPECT_TRUE(LocatedMessage("FAILED : Release Irq Failed !\r\n", "Halvorn"));
  EXPECT_TRUE(LocatedMessage("FAILED : Release SystemInterrupt Failed !\r\n", "Halvorn"));
  EXPECT_EQ(Writes().size(), 4u);
}

TEST_F(Mx31IntxTest, DoneAfterDeInitialAcknowledgesMinusOne) {
  Start("0x00000000");
  ASSERT_EQ(RDSIntxInitial(event_), 1);
  EXPECT_EQ(RDSIntxDeInitial(), 1);
  EXPECT_EQ(RDSIntxDone(), 1);
  EXPECT_EQ(pt::ServiceCallCount("InterruptDone:4294967295"), 1);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// End to end: the tuner's DAVFLG interrupt reaches the caller's event on every board.

struct LineBoard {
  const char* board;
  const char* project;
  friend void PrintTo(const LineBoard& b, std::ostream* os) { *os << b.board << " " << b.project; }
};

class InterruptLineTest : public ::testing::TestWithParam<LineBoard> {};

TEST_P(InterruptLineTest, TunerInterruptSetsTheEventUntilReleased) {
  UseBoard(GetParam().board, GetParam().project);
  ASSERT_EQ(I2CInitial(), 1);
  platform::Handle event = platform::CreateAutoResetEvent();
  ASSERT_NE(event, nullptr);
  ASSERT_EQ(RDSIntxInitial(event), 1) << pt::CapturedDebugText();

  // Quintrel's three start-up rows: FM on, 106.5 MHz, RDS on with DAVFLG enabled.
  unsigned char rows[3][11] = {
      {0x00, 0x00, 0x00, 0x48, 0x52, 0x00, 0x00, 0x00, 0x10, 0x04, 0x20},
      {0x00, 0x32, 0xE3, 0xC8, 0x52, 0x00, 0x00, 0x00, 0x10, 0x04, 0x20},
      {0x80, 0x32, 0xE3, 0xC8, 0x52, 0x00, 0x00, 0x80, 0x10, 0x04, 0x20},
  };
  for (auto& row : rows) ASSERT_EQ(I2CWriteRegister(0x10, row, 11), 1);

  EXPECT_EQ(platform::WaitForObject(event, 60000), platform::WaitResult::Signalled);
  unsigned char image[12] = {};
  ASSERT_EQ(I2CReadRegister(0x10, image, 12), 1);
  // The chip's line fires once: the flags read, the mask written again, and the kernel's
  // interrupt acknowledged, the next block fires again.
  unsigned char mask = 0x80;
  ASSERT_EQ(I2CWriteRegister(0x10, &mask, 1), 1);
  EXPECT_EQ(RDSIntxDone(), 1);
  EXPECT_EQ(platform::WaitForObject(event, 60000), platform::WaitResult::Signalled);

  EXPECT_EQ(RDSIntxDeInitial(), 1);
  EXPECT_EQ(I2CDeInitial(), 1);
  EXPECT_TRUE(platform::CloseHandle(event));  // the event stays the caller's
}

INSTANTIATE_TEST_SUITE_P(Boards, InterruptLineTest,
                         ::testing::Values(LineBoard{"atlas", "0x00000000"},
                                           LineBoard{"mx31", "0x00000000"},
                                           LineBoard{"mx31", "0x00020000"}),
                         [](const auto& p) {
                           return std::string(p.param.board) + "_" + p.param.project;
                         });

}  // namespace
