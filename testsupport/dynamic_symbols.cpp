#include "dynamic_symbols.h"

#include <sstream>

#include "child_program.h"

namespace testsupport {

namespace {

std::set<std::string> Read(const std::string& library, const char* option) {
  std::set<std::string> symbols;
  const ProgramRun run = RunProgram({"nm", "-D", option, library});
  if (run.status != 0) return symbols;  // an unreadable library has no symbols to compare
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string first, second, third;
    fields >> first >> second >> third;
    if (second.empty()) continue;
    // "<address> <type> <name>" for defined symbols, "<type> <name>" for undefined ones.
    const std::string type = third.empty() ? first : second;
    std::string name = third.empty() ? second : third;
    name = name.substr(0, name.find('@'));
    symbols.insert(type + " " + name);
  }
  return symbols;
}

}  // namespace

std::set<std::string> DefinedDynamicSymbols(const std::string& library) {
  return Read(library, "--defined-only");
}

std::set<std::string> UndefinedDynamicSymbols(const std::string& library) {
  return Read(library, "--undefined-only");
}

std::set<std::string> DefinedDynamicNames(const std::string& library) {
  std::set<std::string> names;
  for (const std::string& symbol : DefinedDynamicSymbols(library)) {
    names.insert(symbol.substr(symbol.find(' ') + 1));
  }
  return names;
}

}  // namespace testsupport
