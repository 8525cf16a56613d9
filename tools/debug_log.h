// fmradio's own debug log: the file the drivers' debug output goes to when VBOARD_DEBUG_LOG is
// not set, one per user in the temporary folder, created safely and kept bounded.
#pragma once

#include <cstdint>
#include <string>

namespace fmradio {

// Beyond this size the log is emptied when fmradio starts.
constexpr int64_t kDebugLogLimit = 1 << 20;

// "<dir>/fmradio-debug-<uid>.log".
std::string DefaultDebugLogPath(const std::string& dir, unsigned uid);

// Creates the log at `path` (mode 0600) or opens the one there, without following a symbolic
// link, and makes sure it is a plain file of the effective user with no other name; a log above
// `limit` bytes is emptied. False with the reason in `error` when the file must not be used.
bool PrepareDebugLog(const std::string& path, int64_t limit, std::string* error);

}  // namespace fmradio
