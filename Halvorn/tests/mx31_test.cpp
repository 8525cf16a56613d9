// Halvorn on the MX31 board: the project query through "CLK1:" and transfers through "I2C1:".
#include <gtest/gtest.h>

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
namespace vt = vboard::testing;

struct Variant {
  const char* word;
  const char* message;
  friend void PrintTo(const Variant& v, std::ostream* os) { *os << v.word; }
};

class Mx31VariantTest : public ::testing::TestWithParam<Variant> {};

TEST_P(Mx31VariantTest, InitialOpensTheBusOnceAndTransfersWork) {
  UseBoard("mx31", GetParam().word);
  ASSERT_EQ(I2CInitial(), 1) << pt::CapturedDebugText();
  EXPECT_EQ(pt::CapturedDebugText(),
            std::string("ProcessorName is MX31 !!!!!!!!!!!!\r\n") + GetParam().message);
  EXPECT_EQ(pt::RegistryReadString(u"Drivers\\BuiltIn\\RDS\\Halvorn", u"Version"), u"V08.04");
  EXPECT_EQ(pt::ServiceCallCount("OpenStreamDevice:I2C1:"), 1);
  EXPECT_EQ(pt::ServiceCallCount("DeviceIoControl:0x002A2EF8"), 1);
  EXPECT_EQ(pt::ServiceCallCount("DeviceIoControl:0x002A2EFC"), 1);
  EXPECT_EQ(pt::ServiceCallCount("MapRegisters:0xAB090000"), 0);
  // The values the bus driver took (it refuses any but the board's): 400 kHz, own address 0x20.
  const auto settings = vt::Mx31BusSettings();
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->busHz, 400000u);
  EXPECT_EQ(settings->ownAddress, 0x20);

  vt::ClearBusTrace();
  unsigned char rds[16] = {};
  ASSERT_EQ(I2CReadRegister(kRds, rds, 16), 1) << pt::CapturedDebugText();
  EXPECT_EQ(rds[14], 0x57);
  EXPECT_EQ(rds[15], 0x64);
  unsigned char row[11] = {0x00, 0x00, 0x00, 0x48, 0x52, 0x00, 0x00, 0x00, 0x10, 0x04, 0x20};
  ASSERT_EQ(I2CWriteRegister(kTuner, row, 11), 1);
  EXPECT_EQ(pt::ServiceCallCount("DeviceIoControl:0x002A2F04"), 2);
  const auto trace = vt::BusTrace();
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(trace[0].address, kRds);
  EXPECT_TRUE(trace[0].read);
  EXPECT_EQ(trace[0].bytes.size(), 16u);
  EXPECT_EQ(trace[1].address, kTuner);
  EXPECT_FALSE(trace[1].read);
  EXPECT_EQ(trace[1].bytes, std::vector<uint8_t>(row, row + 11));

  const int openBefore = pt::OpenHandleCount();
  EXPECT_EQ(I2CDeInitial(), 1);
  EXPECT_EQ(pt::OpenHandleCount(), openBefore - 1);
  pt::ClearDebugCapture();
  EXPECT_EQ(I2CReadRegister(kRds, rds, 16), 0);
  EXPECT_TRUE(LocatedMessage("FAILED : I2CReadRegister failed !\r\n", "Halvorn"));
}

INSTANTIATE_TEST_SUITE_P(Projects, Mx31VariantTest,
                         ::testing::Values(Variant{"0x00000000", "Project_Name = 0x0!\r\n"},
                                           Variant{"0x00010000", "Project_Name = 0x10000!\r\n"},
                                           Variant{"0x00020000", "Project_Name = 0x20000!\r\n"},
                                           // Only bits 16 to 19 count.
                                           Variant{"0xFFF2FFFF", "Project_Name = 0x20000!\r\n"}),
                         [](const auto& p) { return std::string(p.param.word); });

TEST(Mx31Test, UnlistedProjectFailsInitialWithoutOpeningTheBus) {
  UseBoard("mx31", "0x00030000");
  EXPECT_EQ(I2CInitial(), 0);
  EXPECT_EQ(pt::CapturedDebugText(), "ProcessorName is MX31 !!!!!!!!!!!!\r\n");
  EXPECT_EQ(pt::ServiceCallCount("OpenStreamDevice:I2C1:"), 0);
  // Project_Name is -1: the interrupt line has no pin.
  pt::ClearDebugCapture();
  EXPECT_EQ(RDSIntxInitial(nullptr), 0);
  EXPECT_TRUE(LocatedMessage("FAILED : HW_INTX to IRQ Failed !\r\n", "Halvorn"));
}

TEST(Mx31Test, ProjectQueryFailuresFailInitialSilently) {
  const struct {
    const char* what;
    pt::Fault fault;
  } cases[] = {{"open CLK1:", pt::Fault::StreamOpen("CLK1:")},
               {"query 0x000003EB", pt::Fault::StreamIoctl(0x000003EB)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UseBoard("mx31");
    pt::ArmFault(c.fault);
    EXPECT_EQ(I2CInitial(), 0);
    EXPECT_EQ(pt::CapturedDebugText(), "ProcessorName is MX31 !!!!!!!!!!!!\r\n");
    EXPECT_EQ(pt::ServiceCallCount("OpenStreamDevice:I2C1:"), 0);
    pt::ClearFaults();
  }
}

TEST(Mx31Test, ClockDriverIsClosedAfterTheQuery) {
  UseBoard("mx31");
  const int before = pt::OpenHandleCount();
  ASSERT_EQ(I2CInitial(), 1);
  EXPECT_EQ(pt::OpenHandleCount(), before + 1);  // only "I2C1:" stays open
  EXPECT_EQ(I2CDeInitial(), 1);
  EXPECT_EQ(pt::OpenHandleCount(), before);
}

TEST(Mx31Test, UnopenableBusFailsInitialAndTheNextInitialRetries) {
  UseBoard("mx31");
  pt::ArmFault(pt::Fault::StreamOpen("I2C1:"), 0, 1);
  EXPECT_EQ(I2CInitial(), 0);
  EXPECT_TRUE(LocatedMessage("CreateFile:  CreateFile failed for i2c open, to control codec!\r\n",
                             "Halvorn"));
  EXPECT_EQ(pt::ServiceCallCount("DeviceIoControl:0x002A2EF8"), 0);
  unsigned char rds[16] = {};
  pt::ClearDebugCapture();
  EXPECT_EQ(I2CReadRegister(kRds, rds, 16), 0);
  EXPECT_TRUE(LocatedMessage("FAILED : I2CReadRegister failed !\r\n", "Halvorn"));

  EXPECT_EQ(I2CInitial(), 1);
  EXPECT_EQ(pt::ServiceCallCount("OpenStreamDevice:I2C1:"), 2);
  EXPECT_EQ(I2CReadRegister(kRds, rds, 16), 1);
}

TEST(Mx31Test, SecondInitialKeepsTheOpenBus) {
  UseBoard("mx31");
  ASSERT_EQ(I2CInitial(), 1);
  ASSERT_EQ(I2CInitial(), 1);
  EXPECT_EQ(pt::ServiceCallCount("OpenStreamDevice:I2C1:"), 1);
  EXPECT_EQ(pt::ServiceCallCount("DeviceIoControl:0x002A2EF8"), 1);
  EXPECT_EQ(pt::ServiceCallCount("DeviceIoControl:0x002A2EFC"), 1);
  // Detection, the project query and the stamp run again.
  EXPECT_EQ(CountWrites("ProcessorName is "), 2);
  EXPECT_EQ(CountWrites("Project_Name = 0x0!\r\n"), 2);
  EXPECT_EQ(pt::ServiceCallCount("OpenStreamDevice:CLK1:"), 2);
}

TEST(Mx31Test, RefusedBusSettingsGoUnnoticed) {
  UseBoard("mx31");
  pt::ArmFault(pt::Fault::StreamIoctl(0x002A2EF8));
  pt::ArmFault(pt::Fault::StreamIoctl(0x002A2EFC));
  EXPECT_EQ(I2CInitial(), 1);
  unsigned char rds[16] = {};
  EXPECT_EQ(I2CReadRegister(kRds, rds, 16), 1);
}

// The outcome is the status word the driver writes: a NACK, a missing device, or a request the
// driver refuses without writing the status.
struct TransferFault {
  const char* name;
  void (*arm)();
  friend void PrintTo(const TransferFault& f, std::ostream* os) { *os << f.name; }
};

class Mx31TransferFaultTest : public ::testing::TestWithParam<TransferFault> {};

TEST_P(Mx31TransferFaultTest, FailedTransferReportsAndReturnsZero) {
  UseBoard("mx31");
  ASSERT_EQ(I2CInitial(), 1);
  GetParam().arm();
  pt::ClearDebugCapture();
  unsigned char data[12] = {};
  EXPECT_EQ(I2CWriteRegister(kTuner, data, 4), 0);
  EXPECT_TRUE(LocatedMessage("FAILED : I2CWriteRegister failed !\r\n", "Halvorn"));
  EXPECT_EQ(I2CReadRegister(kTuner, data, 12), 0);
  EXPECT_TRUE(LocatedMessage("FAILED : I2CReadRegister failed !\r\n", "Halvorn"));
  EXPECT_EQ(Writes().size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Mx31TransferFaultTest,
    ::testing::Values(
        TransferFault{"NackAddress", [] { vt::InjectBusFault(kTuner, vt::BusFault::NackAddress); }},
        TransferFault{"NoDevice", [] { vt::InjectBusFault(kTuner, vt::BusFault::NoDevice); }},
        TransferFault{"Refused", [] { pt::ArmFault(pt::Fault::StreamIoctl(0x002A2F04)); }},
        // The driver answers success while the status word it wrote says the device NACKed.
        TransferFault{"SuccessWithFailedStatus",
                      [] {
                        vt::InjectBusFault(kTuner, vt::BusFault::NackAddress);
                        pt::ArmFault(pt::Fault::StreamIoctlResult(0x002A2F04));
                      }}),
    [](const auto& p) { return std::string(p.param.name); });

// The reverse: the driver answers failure although the transfer went through and its status
// word says 0. The status decides, so the transfer counts as done.
TEST(Mx31TransferStatus, FailedAnswerWithStatusZeroIsSuccess) {
  UseBoard("mx31");
  ASSERT_EQ(I2CInitial(), 1);
  pt::ArmFault(pt::Fault::StreamIoctlResult(0x002A2F04));
  pt::ClearDebugCapture();
  vt::ClearBusTrace();
  unsigned char rds[16] = {};
  EXPECT_EQ(I2CReadRegister(kRds, rds, 16), 1);
  EXPECT_EQ(rds[14], 0x57);
  EXPECT_EQ(rds[15], 0x64);
  unsigned char mask = 0x80;
  EXPECT_EQ(I2CWriteRegister(kTuner, &mask, 1), 1);
  EXPECT_EQ(pt::FaultPasses(pt::Fault::StreamIoctlResult(0x002A2F04)), 2);
  EXPECT_EQ(vt::BusTrace().size(), 2u);
  EXPECT_TRUE(Writes().empty()) << pt::CapturedDebugText();
  I2CDeInitial();
}

}  // namespace
