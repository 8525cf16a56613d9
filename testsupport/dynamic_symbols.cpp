#include "dynamic_symbols.h"

#include <cstdio>
#include <sstream>

namespace testsupport {

namespace {

std::set<std::string> Read(const std::string& library, const char* options) {
  const std::string command = std::string("nm -D ") + options + " '" + library + "' 2>/dev/null";
  std::set<std::string> symbols;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return symbols;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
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
  pclose(pipe);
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
