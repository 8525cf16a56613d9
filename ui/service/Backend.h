// What the windowing service needs from a display: top-level surfaces that show a pixel buffer,
// and the user's input. The service does all drawing itself (through the raster layer); a
// back-end only shows pixels and reports input. Two back-ends: X11 (x11/) and off-screen
// (offscreen/).
#pragma once

#include <cstdint>
#include <string_view>

#include "raster/Bitmap.h"

namespace ui {

using SurfaceId = std::uint32_t;  // 0: none

enum class InputKind : std::uint8_t {
  kPointerDown,  // left button or stylus down at (x, y)
  kPointerMove,
  kPointerUp,
  kKeyEnter,  // Enter (or Return) pressed
  kKeyEscape,
  kExpose,  // `area` of the surface must be shown again
  kClose,   // the user (or the display) asks the surface to close
};

struct InputEvent {
  InputKind kind = InputKind::kPointerMove;
  SurfaceId surface = 0;
  std::int32_t x = 0;  // surface coordinates
  std::int32_t y = 0;
  raster::Rect area;  // kExpose
};

class Backend {
 public:
  virtual ~Backend() = default;
  // The screen, {0, 0, width, height}.
  virtual raster::Rect Screen() const = 0;
  // A shown, undecorated top-level surface at `placement` (screen coordinates); 0 on failure.
  // A modal surface stays above the others and takes the keyboard.
  virtual SurfaceId CreateSurface(const raster::Rect& placement, std::u16string_view title,
                                  bool modal) = 0;
  virtual void DestroySurface(SurfaceId surface) = 0;
  // Shows `area` of `pixels` (the surface's whole content, surface coordinates).
  virtual void Present(SurfaceId surface, const raster::Bitmap& pixels,
                       const raster::Rect& area) = 0;
  // The next input without waiting; false when there is none.
  virtual bool Poll(InputEvent& event) = 0;
  // Blocks until input may be there or Wake was called (a Wake before the call counts).
  virtual void Wait() = 0;
  // Any thread: ends a Wait, or the next one.
  virtual void Wake() = 0;
  // A message box is being shown (for those watching the display, such as tests).
  virtual void BoxShown(std::u16string_view /*caption*/, std::u16string_view /*text*/,
                        std::uint32_t /*flags*/) {}
  // True while the window's thread waits with no input pending (off-screen only).
  virtual bool Idle() const { return false; }
};

}  // namespace ui
