// The window on an X11 display.
#pragma once

#include <memory>
#include <string>

namespace ui {
class X11Backend;
}

namespace kelvane::window {

// Opens $DISPLAY. Null after saying on standard error why there is no display and that
// --headless runs without one.
std::unique_ptr<ui::X11Backend> ConnectDisplay(bool windowed);

// Runs the window on the display until it quits; its exit code.
int RunOnDisplay(std::unique_ptr<ui::X11Backend> display);

}  // namespace kelvane::window
