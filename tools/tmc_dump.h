// The tuner module's status dump (GetTMCStatus), as it reads in the debug output.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fmradio {

struct TmcStatus {
  std::vector<std::string> lines;  // the dump's 23 lines as written, without line ends
  bool pllLocked = false;
  int level = 0, ifCount = 0, frameErrors = 0;
  int64_t setHz = 0, checkHz = 0;
  std::string band, powerMode, stopLevel;  // e.g. "US/Europe FM Band 87.5MHz to 108 MHz,"
  int64_t totalFrames = 0, overflow = 0, sync = 0;
  std::array<int64_t, 32> groupTypes{};  // index type x 2 + version (0 A, 1 B)
};

// The last complete dump in `text` (debug output written since before the call). Lines of other
// writers between the dump's lines are skipped; nothing when no complete dump is there.
std::optional<TmcStatus> ParseTmcStatus(std::string_view text);

}  // namespace fmradio
