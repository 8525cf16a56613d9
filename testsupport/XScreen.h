// Reading back what an X display shows, for the window tests: the pixels of a window (or the
// whole screen) as a raster bitmap, and waiting for a window of a given name.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "raster/Bitmap.h"

namespace testsupport {

// `window` 0: the root window (the screen).
inline raster::Bitmap GrabWindow(Display* display, Window window = 0) {
  if (window == 0) window = DefaultRootWindow(display);
  XWindowAttributes a;
  if (XGetWindowAttributes(display, window, &a) == 0) return {};
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(a.width),
                            static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  raster::Bitmap out(a.width, a.height);
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      auto part = [p](unsigned long mask) {
        int shift = 0;
        while (mask != 0 && (mask & 1) == 0) {
          mask >>= 1;
          ++shift;
        }
        return static_cast<std::uint8_t>((p >> shift) & 0xFF);
      };
      out.Set(x, y,
              raster::Rgb(part(image->red_mask), part(image->green_mask), part(image->blue_mask)));
    }
  }
  XDestroyImage(image);
  return out;
}

// The first mapped top-level window whose name is `name`; 0 when there is none.
inline Window FindMappedWindow(Display* display, const std::string& name) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
    return 0;
  }
  for (unsigned i = 0; i < count && found == 0; ++i) {
    char* windowName = nullptr;
    XWindowAttributes a;
    if (XFetchName(display, children[i], &windowName) != 0 && windowName != nullptr) {
      if (name == windowName && XGetWindowAttributes(display, children[i], &a) != 0 &&
          a.map_state == IsViewable) {
        found = children[i];
      }
      XFree(windowName);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Polls `condition` until it holds or `timeoutMs` real milliseconds have passed.
template <typename Condition>
bool WaitUntil(Condition condition, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace testsupport
