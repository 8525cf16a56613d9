// The library's dynamic symbols: the fifteen exports undecorated, Halvorn's seven imports
// decorated.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "dynamic_symbols.h"

namespace {

TEST(DynamicSymbols, FifteenExportsUndecorated) {
  const std::set<std::string> defined = testsupport::DefinedDynamicSymbols(QUINTREL_LIBRARY_PATH);
  const std::set<std::string> expected = {"T Start",
                                          "T Stop",
                                          "T BandSwitch",
                                          "T TEA5764RegisterControl",
                                          "T SetFrequency",
                                          "T GetFrequency",
                                          "T SearchUp",
                                          "T SearchDown",
                                          "T StepUp",
                                          "T StepDown",
                                          "T SetBufferSize",
                                          "T GetRDSData",
                                          "T SetRDSThreadPriority",
                                          "T GetTMCStatus",
                                          "T GetRDSSignalStrength"};
  EXPECT_EQ(defined, expected);
}

TEST(DynamicSymbols, SevenHalvornImportsDecorated) {
  const std::set<std::string> undefined =
      testsupport::UndefinedDynamicSymbols(QUINTREL_LIBRARY_PATH);
  for (const char* name : {"_Z10I2CInitialv", "_Z12I2CDeInitialv", "_Z15I2CReadRegisterhPhh",
                           "_Z16I2CWriteRegisterhPhh", "_Z14RDSIntxInitialPv",
                           "_Z16RDSIntxDeInitialv", "_Z11RDSIntxDonev"}) {
    EXPECT_EQ(undefined.count(std::string("U ") + name), 1u) << name;
  }
  // Nothing else of Halvorn's, and no undecorated form of its names.
  int halvorn = 0;
  for (const std::string& symbol : undefined) {
    if (symbol.find("I2C") != std::string::npos || symbol.find("RDSIntx") != std::string::npos ||
        symbol.find("Halvorn") != std::string::npos) {
      ++halvorn;
    }
  }
  EXPECT_EQ(halvorn, 7);
}

}  // namespace
