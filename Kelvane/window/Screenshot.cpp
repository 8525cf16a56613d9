#include "Screenshot.h"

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
  std::thread windowThread([] { RunWindow(ProgramInstance(), 1); });

  bool timedOut = !ui::testing::WaitUntilSettled(kSettleMs);
  for (const ScriptStep& step : steps) {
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
        if (!display.WaitForBoxUp(kSettleMs)) timedOut = true;
        break;
      case ScriptStep::Kind::kOk:
        display.Key(ui::InputKind::kKeyEnter);
        break;
    }
    if (!ui::testing::WaitUntilSettled(kSettleMs)) timedOut = true;
  }

  std::string error;
  const bool written = raster::WritePng(display.Screenshot(), file, error);
  if (!written)
    std::fprintf(stderr, "kelvane: cannot write '%s': %s\n", file.c_str(), error.c_str());
  if (timedOut) std::fputs("kelvane: the window did not settle after a step\n", stderr);

  // Dismiss what is up and close the window, as the user would.
  while (AnyBoxUp(display)) {
    display.Key(ui::InputKind::kKeyEnter);
    if (!ui::testing::WaitUntilSettled(kSettleMs)) break;
  }
  for (const auto& s : display.Surfaces()) display.Close(s.id);
  windowThread.join();
  ui::Close(DiscardMessage);
  return written && !timedOut ? 0 : 1;
}

}  // namespace kelvane::window
