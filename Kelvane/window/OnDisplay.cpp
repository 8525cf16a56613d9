#include "OnDisplay.h"

#include <cstdio>

#include "KelvaneWindow.h"
#include "x11/X11Backend.h"

namespace kelvane::window {

std::unique_ptr<ui::X11Backend> ConnectDisplay(bool windowed) {
  std::string error;
  std::unique_ptr<ui::X11Backend> display = ui::X11Backend::Connect("", windowed, error);
  if (!display) {
    std::fprintf(stderr,
                 "kelvane: %s; the window needs an X display. Use --headless to sign without "
                 "one (or --screenshot FILE.png to draw the window into a file)\n",
                 error.c_str());
  }
  return display;
}

int RunOnDisplay(std::unique_ptr<ui::X11Backend> display) {
  const ui::X11Backend* connection = display.get();
  if (!ui::Open(std::move(display))) return 1;
  const int code = RunWindow(ProgramInstance(), 1);
  // The window's thread is done with the display; the service still owns it until Close.
  const bool lost = connection->Lost();
  // Close waits for a run that is still going, so its files and list are written whole.
  ui::Close(DiscardMessage);
  if (lost) {
    std::fputs(
        "kelvane: the connection to the X display was lost; a run that was going has "
        "been finished\n",
        stderr);
    return 1;
  }
  return code;
}

}  // namespace kelvane::window
