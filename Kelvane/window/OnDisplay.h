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

// Runs the window on the display until it quits; its exit code. When the connection to the
// display is lost, the window closes as if the display had closed it, a run that is going is
// finished, and the code is 1.
int RunOnDisplay(std::unique_ptr<ui::X11Backend> display);

}  // namespace kelvane::window
