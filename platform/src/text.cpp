// Small text helpers: wide string length, hex formatting.
#include <cstdio>

#include "internal.h"

namespace platform::detail {

size_t WideLength(const WideChar* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

std::string Hex32(uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", value);
  return buffer;
}

}  // namespace platform::detail
