// The dynamic symbol table of a shared library, as `nm -D` shows it, for the export tests of
// every library.
#pragma once

#include <set>
#include <string>

namespace testsupport {

// Each symbol as "<type> <name>" with the version suffix dropped: "T Start", "U _Z11RDSIntxDonev".
// Empty when nm cannot be run or shows nothing.
std::set<std::string> DefinedDynamicSymbols(const std::string& library);
std::set<std::string> UndefinedDynamicSymbols(const std::string& library);

// Names only, of all defined symbols (text and data alike).
std::set<std::string> DefinedDynamicNames(const std::string& library);

}  // namespace testsupport
