// Board detection, the library's leftovers and its exported names.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "Halvorn/Halvorn.h"
#include "dynamic_symbols.h"
#include "platform/platform.h"
#include "platform/testing.h"
#include "test_util.h"
#include "vboard/testing.h"

namespace {

using namespace halvorn_test;
namespace pt = platform::testing;
namespace vt = vboard::testing;

TEST(UnknownBoardTest, NothingIsDetectedAndEveryExportFailsCleanly) {
  UseBoard("OMAP");
  EXPECT_EQ(I2CInitial(), 0);
  EXPECT_EQ(pt::CapturedDebugText(), "ProcessorName is OMAP !!!!!!!!!!!!\r\n");
  // The stamp is written before detection.
  EXPECT_EQ(pt::RegistryReadString(u"Drivers\\BuiltIn\\RDS\\Halvorn", u"Version"), u"V08.04");

  pt::ClearDebugCapture();
  unsigned char data[16] = {};
  EXPECT_EQ(I2CWriteRegister(0x10, data, 4), 0);
  EXPECT_TRUE(LocatedMessage("FAILED : I2CWriteRegister failed !\r\n", "Halvorn"));
  EXPECT_EQ(I2CReadRegister(0x11, data, 16), 0);
  EXPECT_TRUE(LocatedMessage("FAILED : I2CReadRegister failed !\r\n", "Halvorn"));
  EXPECT_EQ(Writes().size(), 4u);
  EXPECT_EQ(pt::ServiceCallCount("DeviceIoControl:0x002A2F04"), 0);

  // The interrupt line: nothing to bind, nothing to release.
  pt::ClearDebugCapture();
  EXPECT_EQ(RDSIntxInitial(nullptr), 1);
  EXPECT_EQ(pt::FaultPasses(pt::Fault::InterruptInitialize()), 0);
  EXPECT_EQ(RDSIntxDone(), 1);
  EXPECT_EQ(RDSIntxDeInitial(), 1);
  EXPECT_EQ(I2CDeInitial(), 1);
  EXPECT_EQ(pt::CapturedDebugText(), "");
  EXPECT_EQ(pt::ServiceCallCount("KernelIoControl:0x01012010"), 0);
  EXPECT_EQ(pt::ServiceCallCount("KernelIoControl:0x010100D8"), 0);
}

// Processor names are compared whole and as the kernel reports them: a name that differs from
// a board's only in case, or begins with one, names no board. Nothing of either board's
// bring-up runs for it (the virtual device with such a name is a board without those drivers,
// so their bring-up would fail anyway: the test looks at what was tried, not at the result).
TEST(UnknownBoardTest, NamesDifferingInCaseAreNotBoards) {
  for (const char* name : {"at4x0a", "At4x0A", "AT4X0AB", "mx31x", "MX31X", "Mx31x"}) {
    SCOPED_TRACE(name);
    UseBoard(name);
    EXPECT_EQ(I2CInitial(), 0);
    EXPECT_EQ(pt::CapturedDebugText(),
              std::string("ProcessorName is ") + name + " !!!!!!!!!!!!\r\n");
    EXPECT_EQ(pt::ServiceCallCount("MapRegisters:0xAB090000"), 0);
    EXPECT_EQ(pt::ServiceCallCount("OpenStreamDevice:CLK1:"), 0);
    EXPECT_EQ(pt::ServiceCallCount("OpenStreamDevice:I2C1:"), 0);
    pt::ClearDebugCapture();
    unsigned char data[4] = {};
    EXPECT_EQ(I2CWriteRegister(0x10, data, 4), 0);
    EXPECT_TRUE(LocatedMessage("FAILED : I2CWriteRegister failed !\r\n", "Halvorn"));
    EXPECT_EQ(pt::ServiceCallCount("DeviceIoControl:0x002A2F04"), 0);
  }
}

TEST(BeforeInitialTest, LoadingDidNothingAndTransfersFail) {
  UseBoard("atlas");
  EXPECT_FALSE(pt::RegistryReadString(u"Drivers\\BuiltIn\\RDS\\Halvorn", u"Version").has_value());
  EXPECT_EQ(pt::ServiceCallCount("MapRegisters:0xAB090000"), 0);
  unsigned char data[16] = {};
  EXPECT_EQ(I2CReadRegister(0x11, data, 16), 0);
  EXPECT_TRUE(LocatedMessage("FAILED : I2CReadRegister failed !\r\n", "Halvorn"));
  EXPECT_EQ(I2CDeInitial(), 1);
  EXPECT_EQ(RDSIntxInitial(nullptr), 1);
  EXPECT_EQ(pt::ServiceCallCount("MapRegisters:0xAB090000"), 0);
  EXPECT_TRUE(vt::BusTrace().empty());
  EXPECT_FALSE(vt::AtlasTunerSupplyOn());
}

TEST(LeftoversTest, ValuesAndTheTestClass) {
  EXPECT_EQ(fnHalvorn(), 42);
  EXPECT_EQ(nHalvorn, 4660);
  UseBoard("atlas");
  CHalvorn a;
  EXPECT_TRUE(LocatedMessage("Halvorn Test0 !!!!!!!!!!!!!!\r\n", "Halvorn"));
  CHalvorn b;
  EXPECT_EQ(&(a = b), &a);
  EXPECT_EQ(CountWrites("Halvorn Test0 !!!!!!!!!!!!!!\r\n"), 2);
}

std::set<std::string> DynamicSymbols() {
  return testsupport::DefinedDynamicNames(HALVORN_LIBRARY_FILE);
}

TEST(ExportsTest, TypeDecoratedNamesAreExported) {
  const std::set<std::string> symbols = DynamicSymbols();
  ASSERT_FALSE(symbols.empty()) << "nm -D gave nothing for " << HALVORN_LIBRARY_FILE;
  for (const char* name : {
           "_Z10I2CInitialv",           // int I2CInitial(void)
           "_Z12I2CDeInitialv",         // int I2CDeInitial(void)
           "_Z16I2CWriteRegisterhPhh",  // int I2CWriteRegister(unsigned char, unsigned char*,
                                        // unsigned char)
           "_Z15I2CReadRegisterhPhh",   // int I2CReadRegister(unsigned char, unsigned char*,
                                        // unsigned char)
           "_Z14RDSIntxInitialPv",      // int RDSIntxInitial(void*)
           "_Z16RDSIntxDeInitialv",     // int RDSIntxDeInitial(void)
           "_Z11RDSIntxDonev",          // int RDSIntxDone(void)
           "_ZN8CHalvornC1Ev",          // CHalvorn::CHalvorn()
           "_ZN8CHalvornaSERKS_",       // CHalvorn::operator=(const CHalvorn&)
           "_Z9fnHalvornv",             // int fnHalvorn(void)
           "nHalvorn",                  // int nHalvorn
       }) {
    EXPECT_TRUE(symbols.count(name)) << name;
  }
  // Only the decorated forms: no bare names, and nothing of the chip support package.
  for (const char* name : {"I2CInitial", "I2CReadRegister", "RDSIntxDone", "fnHalvorn"}) {
    EXPECT_FALSE(symbols.count(name)) << name;
  }
  for (const std::string& symbol : symbols) {
    EXPECT_EQ(symbol.find("I2CLIB"), std::string::npos) << symbol;
    EXPECT_EQ(symbol.find("atlas_csp"), std::string::npos) << symbol;
    EXPECT_EQ(symbol.find("halvorn"), std::string::npos) << symbol;
  }
}

}  // namespace
