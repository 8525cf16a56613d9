// The message box: drawn by the service like any window (caption bar, optional stop icon, the
// text, an OK button) on a modal surface of the back-end, with its own small loop.
#include <algorithm>
#include <cstdlib>

#include "service/Session.h"

namespace ui {

namespace {

constexpr Colour kFrame = Rgb(0, 0, 0);
constexpr Colour kCaptionBar = Rgb(0, 0, 128);
constexpr Colour kCaptionText = Rgb(255, 255, 255);
constexpr Colour kBody = Rgb(192, 192, 192);
constexpr Colour kText = Rgb(0, 0, 0);
constexpr Colour kLight = Rgb(230, 230, 230);
constexpr Colour kDark = Rgb(100, 100, 100);
constexpr Colour kStopRed = Rgb(200, 0, 0);
constexpr Colour kStopCross = Rgb(255, 255, 255);

constexpr std::int32_t kCaptionHeight = 22;
constexpr std::int32_t kBoxHeight = 116;
constexpr std::int32_t kIconSize = 32;
constexpr std::int32_t kButtonWidth = 72;
constexpr std::int32_t kButtonHeight = 24;

struct BoxLayout {
  std::int32_t width = 0;
  Rect icon;
  Rect text;
  Rect button;
};

void DrawStopIcon(raster::Bitmap& pixels, const Rect& at) {
  // A red disc with a white diagonal cross.
  const double centre = (kIconSize - 1) / 2.0;
  for (std::int32_t y = 0; y < kIconSize; ++y) {
    for (std::int32_t x = 0; x < kIconSize; ++x) {
      const double dx = x - centre;
      const double dy = y - centre;
      if (dx * dx + dy * dy > centre * centre + centre) continue;
      const bool cross = x >= 9 && x <= 22 && (std::abs(x - y) <= 1 || std::abs(x + y - 31) <= 1);
      pixels.Set(at.left + x, at.top + y, cross ? kStopCross : kStopRed);
    }
  }
}

void DrawOkButton(raster::Context& context, const Rect& r, bool pressed) {
  context.FillRect(r, kBody);
  const Colour topLeft = pressed ? kDark : kLight;
  const Colour bottomRight = pressed ? kLight : kDark;
  context.FillRect({r.left, r.top, r.right, r.top + 2}, topLeft);
  context.FillRect({r.left, r.top, r.left + 2, r.bottom}, topLeft);
  context.FillRect({r.left, r.bottom - 2, r.right, r.bottom}, bottomRight);
  context.FillRect({r.right - 2, r.top, r.right, r.bottom}, bottomRight);
  Object* font = raster::CreateFontObject(14, 600);
  Object* previous = context.Select(font);
  context.SetBackgroundMode(raster::kTransparent);
  context.SetTextColour(kText);
  context.DrawText(u"OK", {r.left, r.top + 5, r.right, r.bottom - 2}, raster::kTextCentre);
  context.Select(previous);
  raster::DeleteObject(font);
}

BoxLayout Layout(std::u16string_view text, std::u16string_view caption, bool icon,
                 std::int32_t screenWidth) {
  raster::Bitmap scratch(1, 1);
  raster::Context measure(scratch, scratch.bounds());
  Object* textFont = raster::CreateFontObject(16, 400);
  Object* previous = measure.Select(textFont);
  const std::int32_t textWidth = measure.TextWidth(text);
  measure.Select(previous);
  raster::DeleteObject(textFont);
  Object* captionFont = raster::CreateFontObject(14, 600);
  previous = measure.Select(captionFont);
  const std::int32_t captionWidth = measure.TextWidth(caption);
  measure.Select(previous);
  raster::DeleteObject(captionFont);

  BoxLayout layout;
  const std::int32_t textLeft = icon ? 16 + kIconSize + 14 : 20;
  layout.width = std::max({textLeft + textWidth + 24, captionWidth + 24, 200});
  layout.width = std::min(layout.width, std::max(screenWidth - 16, 120));
  layout.icon = {16, kCaptionHeight + 12, 16 + kIconSize, kCaptionHeight + 12 + kIconSize};
  layout.text = {textLeft, kCaptionHeight + 20, layout.width - 8, kCaptionHeight + 44};
  const std::int32_t buttonLeft = (layout.width - kButtonWidth) / 2;
  layout.button = {buttonLeft, kBoxHeight - 10 - kButtonHeight, buttonLeft + kButtonWidth,
                   kBoxHeight - 10};
  return layout;
}

void DrawBox(raster::Bitmap& pixels, const BoxLayout& layout, std::u16string_view text,
             std::u16string_view caption, bool icon) {
  raster::Context context(pixels, pixels.bounds());
  context.FillRect(pixels.bounds(), kBody);
  context.FillRect({0, 0, layout.width, kCaptionHeight}, kCaptionBar);
  Object* captionFont = raster::CreateFontObject(14, 600);
  Object* previous = context.Select(captionFont);
  context.SetBackgroundMode(raster::kTransparent);
  context.SetTextColour(kCaptionText);
  context.DrawText(caption, {6, 4, layout.width - 6, kCaptionHeight}, 0);
  context.Select(previous);
  raster::DeleteObject(captionFont);

  Object* pen = raster::CreatePen(kFrame);
  Object* oldPen = context.Select(pen);
  context.MoveTo(0, 0);
  context.LineTo(layout.width - 1, 0);
  context.LineTo(layout.width - 1, kBoxHeight - 1);
  context.LineTo(0, kBoxHeight - 1);
  context.LineTo(0, 0);
  context.Select(oldPen);
  raster::DeleteObject(pen);

  if (icon) DrawStopIcon(pixels, layout.icon);
  Object* textFont = raster::CreateFontObject(16, 400);
  previous = context.Select(textFont);
  context.SetTextColour(kText);
  context.DrawText(text, layout.text, 0);
  context.Select(previous);
  raster::DeleteObject(textFont);
  DrawOkButton(context, layout.button, false);
}

bool Inside(const Rect& r, std::int32_t x, std::int32_t y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

}  // namespace

std::int32_t MessageBox(Window* /*owner*/, std::u16string_view text, std::u16string_view caption,
                        std::uint32_t flags) {
  Session* session = CurrentSession();
  if (session == nullptr) return 0;
  Backend& backend = *session->backend;
  const bool icon = (flags & kBoxStop) != 0;
  const Rect screen = backend.Screen();
  const BoxLayout layout = Layout(text, caption, icon, screen.right - screen.left);
  raster::Bitmap pixels(layout.width, kBoxHeight);
  DrawBox(pixels, layout, text, caption, icon);

  const std::int32_t left = screen.left + (screen.right - screen.left - layout.width) / 2;
  const std::int32_t top = screen.top + (screen.bottom - screen.top - kBoxHeight) / 2;
  const SurfaceId box =
      backend.CreateSurface({left, top, left + layout.width, top + kBoxHeight}, caption, true);
  if (box == 0) return 0;
  backend.Present(box, pixels, pixels.bounds());
  backend.BoxShown(caption, text, flags);

  bool pressed = false;
  bool done = false;
  while (!done) {
    InputEvent event;
    if (!backend.Poll(event)) {
      backend.Wait();
      continue;
    }
    if (event.surface != box) {
      // Modal: pointer input elsewhere is dropped; the rest waits for the loop.
      if (event.kind == InputKind::kExpose || event.kind == InputKind::kClose) {
        session->deferred.push_back(event);
      }
      continue;
    }
    switch (event.kind) {
      case InputKind::kPointerDown:
        if (Inside(layout.button, event.x, event.y)) pressed = true;
        break;
      case InputKind::kPointerMove:
        break;
      case InputKind::kPointerUp:
        done = pressed && Inside(layout.button, event.x, event.y);
        pressed = false;
        break;
      case InputKind::kKeyEnter:
      case InputKind::kKeyEscape:
      case InputKind::kClose:
        done = true;
        break;
      case InputKind::kExpose:
        backend.Present(box, pixels, event.area);
        continue;
    }
    if (event.kind == InputKind::kPointerDown || event.kind == InputKind::kPointerUp) {
      raster::Context context(pixels, pixels.bounds());
      DrawOkButton(context, layout.button, pressed);
      backend.Present(box, pixels, layout.button);
    }
  }
  backend.DestroySurface(box);
  return kBoxOk;
}

}  // namespace ui
