// The located report of the two driver libraries (Quintrel, Halvorn): a location line naming the
// caller's source file and line, "ERROR: <file> line <n>: ", then the report, as two writes of
// the debug output.
#pragma once

#include <source_location>

#include "platform/platform.h"

namespace driversupport {

inline void PrintLocated(const char16_t* message,
                         std::source_location where = std::source_location::current()) {
  platform::DebugPrint(u"ERROR: %S line %d: ", where.file_name(), static_cast<int>(where.line()));
  platform::DebugPrint(message);
}

}  // namespace driversupport
