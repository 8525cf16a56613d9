// Debug output helpers.
#pragma once

#include "driversupport/located.h"
#include "platform/platform.h"

namespace quintrel {

// A location line naming the caller's source file and line, then the message: the form of many
// failure reports (shared with Halvorn).
using driversupport::PrintLocated;

}  // namespace quintrel
