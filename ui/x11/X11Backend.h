// The windowing service shown on an X11 display through Xlib. Each surface is an X window
// showing the service's pixels (XPutImage); pointer button 1 and motion, Return/Enter and
// Escape, exposure and the window manager's close request come back as input.
//
// Full screen: the main window covers the screen at (0, 0) without decoration (Motif hints).
// Windowed: the "screen" is a 480 x 272 window the window manager places and decorates;
// message boxes are placed over it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "service/Backend.h"

namespace ui {

class X11Backend : public Backend {
 public:
  // Null when no display can be opened (or it cannot show 24-bit colour); `error` says why.
  // `display`: the display name, empty for $DISPLAY.
  static std::unique_ptr<X11Backend> Connect(const std::string& display, bool windowed,
                                             std::string& error);
  ~X11Backend() override;

  raster::Rect Screen() const override;
  SurfaceId CreateSurface(const raster::Rect& placement, std::u16string_view title,
                          bool modal) override;
  void DestroySurface(SurfaceId surface) override;
  void Present(SurfaceId surface, const raster::Bitmap& pixels, const raster::Rect& area) override;
  bool Poll(InputEvent& event) override;
  void Wait() override;
  void Wake() override;

  // True once the connection to the display has been lost (the server ended, say). The process
  // goes on: every surface then gets a close request, as if the display had closed it, and
  // nothing more is drawn. Window thread only.
  bool Lost() const;

 private:
  struct State;
  X11Backend();
  std::unique_ptr<State> state_;
};

}  // namespace ui
