// `kelvane --screenshot FILE.png [--events SCRIPT] [--run]`: the window on the off-screen
// display, driven by a pointer script, written to a PNG.
//
// SCRIPT is a list of steps separated by ';':
//   down X Y | move X Y | up X Y   pointer events at screen coordinates
//   wait                            until a message box is up (a run has ended); fails at once
//                                   when no run is going and no box is up (none can come)
//   ok                              press Enter on the box
// After each step the program is let settle: the window's thread has nothing left to do and no
// run is going on, or the window has quit (Exit pressed: the script ends there). The picture is the
// screen once the last step has settled, a message box over the window when one is up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::window {

struct ScriptStep {
  enum class Kind : std::uint8_t { kDown, kMove, kUp, kWait, kOk };
  Kind kind = Kind::kDown;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// False (with `error` saying what is wrong) for a step that cannot be read.
bool ParseScript(std::string_view text, std::vector<ScriptStep>& steps, std::string& error);

// Runs the window on the off-screen display through the script and writes the screen to
// `file`. Without `runs`, no worker thread can be started (a release on Start shows the
// failure box, as when a worker cannot be made). 0 when the picture was written, 1 when it
// could not be, a step timed out or a `wait` could not be met (the picture is then written all
// the same).
int RunScreenshot(const std::string& file, const std::vector<ScriptStep>& steps, bool runs);

}  // namespace kelvane::window
