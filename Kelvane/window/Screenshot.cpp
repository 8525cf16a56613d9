#include "Screenshot.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <sstream>
#include <thread>

#include "KelvaneWindow.h"
#include "offscreen/OffscreenBackend.h"
#include "raster/Png.h"
#include "service/Testing.h"

namespace kelvane::window {

namespace {

// Generous: a step that starts a run waits for the whole run.
constexpr int kSettleMs = 30 * 60 * 1000;

bool AnyBoxUp(const ui::OffscreenBackend& display) {
  for (const auto& s : display.Surfaces()) {
    if (s.modal) return true;
  }
  return false;
}

// Until the window's thread has nothing left to do and no run is going, or the window has quit
// (then nothing more can happen). False on time-out.
bool Settle(const std::atomic<bool>& quit) {
  constexpr int kSliceMs = 100;
  for (int waited = 0; waited < kSettleMs; waited += kSliceMs) {
    if (quit.load()) return true;
    if (ui::testing::WaitUntilSettled(kSliceMs)) return true;
  }
  return quit.load();
}

}  // namespace

bool ParseScript(std::string_view text, std::vector<ScriptStep>& steps, std::string& error) {
  steps.clear();
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    std::istringstream in{std::string(text.substr(start, end - start))};
    start = end + 1;
    std::string word;
    if (!(in >> word)) continue;  // an empty step
    ScriptStep step;
    if (word == "down" || word == "move" || word == "up") {
      step.kind = word == "down"   ? ScriptStep::Kind::kDown
                  : word == "move" ? ScriptStep::Kind::kMove
                                   : ScriptStep::Kind::kUp;
      long x = -1;
      long y = -1;
      if (!(in >> x >> y) || x < 0 || y < 0 || x > 0xFFFF || y > 0xFFFF) {
        error = "'" + word + "' needs two coordinates from 0 to 65535";
        return false;
      }
      step.x = static_cast<std::int32_t>(x);
      step.y = static_cast<std::int32_t>(y);
    } else if (word == "wait") {
      step.kind = ScriptStep::Kind::kWait;
    } else if (word == "ok") {
      step.kind = ScriptStep::Kind::kOk;
    } else {
      error = "unknown step '" + word + "' (down X Y, move X Y, up X Y, wait, ok)";
      return false;
    }
    std::string extra;
    if (in >> extra) {
      error = "unexpected '" + extra + "' after '" + word + "'";
      return false;
    }
    steps.push_back(step);
  }
  return true;
}

int RunScreenshot(const std::string& file, const std::vector<ScriptStep>& steps, bool runs) {
  auto owned = std::make_unique<ui::OffscreenBackend>();
  ui::OffscreenBackend& display = *owned;
  if (!ui::Open(std::move(owned))) {
    std::fputs("kelvane: the windowing service is already open\n", stderr);
    return 1;
  }
  if (!runs) ui::testing::ArmFault(ui::testing::Fault::kCreateThread);
  std::atomic<bool> quit{false};
  std::thread windowThread([&quit] {
    RunWindow(ProgramInstance(), 1);
    quit.store(true);
  });

  bool timedOut = !Settle(quit);
  bool failed = false;
  for (const ScriptStep& step : steps) {
    if (quit.load()) break;  // Exit was pressed: the script has ended the program
    if (step.kind == ScriptStep::Kind::kWait && !AnyBoxUp(display)) {
      // Settled, so no run is going: no box can come any more.
      std::fputs("kelvane: --events: 'wait', but no run is going and no box is up\n", stderr);
      failed = true;
      break;
    }
    switch (step.kind) {
      case ScriptStep::Kind::kDown:
        display.PointerDown(step.x, step.y);
        break;
      case ScriptStep::Kind::kMove:
        display.PointerMove(step.x, step.y);
        break;
      case ScriptStep::Kind::kUp:
        display.PointerUp(step.x, step.y);
        break;
      case ScriptStep::Kind::kWait:
        break;  // the box is up (see above)
      case ScriptStep::Kind::kOk:
        display.Key(ui::InputKind::kKeyEnter);
        break;
    }
    if (!Settle(quit)) timedOut = true;
  }

  std::string error;
  const bool written = raster::WritePng(display.Screenshot(), file, error);
  if (!written)
    std::fprintf(stderr, "kelvane: cannot write '%s': %s\n", file.c_str(), error.c_str());
  if (timedOut) std::fputs("kelvane: the window did not settle after a step\n", stderr);

  // Dismiss what is up and close the window, as the user would.
  while (!quit.load() && AnyBoxUp(display)) {
    display.Key(ui::InputKind::kKeyEnter);
    if (!Settle(quit)) break;
  }
  if (!quit.load()) {
    for (const auto& s : display.Surfaces()) display.Close(s.id);
  }
  windowThread.join();
  ui::Close(DiscardMessage);
  return written && !timedOut && !failed ? 0 : 1;
}

}  // namespace kelvane::window
