#include "raster/Context.h"

#include <cstdlib>

#include "utf/utf.h"

namespace raster {

void Bitmap::Blit(const Bitmap& source, std::int32_t atX, std::int32_t atY, Rect area) {
  area = Intersect(area, bounds());
  area = Intersect(area, {atX, atY, atX + source.width(), atY + source.height()});
  for (std::int32_t y = area.top; y < area.bottom; ++y) {
    const Colour* from = source.Row(y - atY);
    Colour* to = Row(y);
    for (std::int32_t x = area.left; x < area.right; ++x) to[x] = from[x - atX];
  }
}

Object* CreatePen(Colour colour) {
  return new Object(ObjectKind::kPen, colour);
}

Object* CreateSolidBrush(Colour colour) {
  return new Object(ObjectKind::kBrush, colour);
}

Object* CreateFontObject(std::int32_t height, std::int32_t weight) {
  std::unique_ptr<Font> font = Font::Make(height, weight);
  if (!font) return nullptr;
  Object* object = new Object(ObjectKind::kFont, 0);
  object->font_ = std::move(font);
  return object;
}

bool DeleteObject(Object* object) {
  if (object == nullptr || object->stock_ || object->selections_ != 0) return false;
  delete object;
  return true;
}

Object* StockObject(ObjectKind kind) {
  // Made once and kept for the life of the process (never destroyed at exit, so a context on
  // another thread can still hold one).
  static Object* const pen = [] {
    Object* o = CreatePen(Rgb(0, 0, 0));
    o->stock_ = true;
    return o;
  }();
  static Object* const brush = [] {
    Object* o = CreateSolidBrush(Rgb(255, 255, 255));
    o->stock_ = true;
    return o;
  }();
  static Object* const font = [] {
    Object* o = new Object(ObjectKind::kFont, 0);
    o->font_ = Font::Make(16, 400);
    o->stock_ = true;
    return o;
  }();
  switch (kind) {
    case ObjectKind::kPen:
      return pen;
    case ObjectKind::kBrush:
      return brush;
    case ObjectKind::kFont:
      return font;
  }
  return nullptr;
}

Context::Context(Bitmap& target, Rect clip)
    : target_(target),
      clip_(Intersect(clip, target.bounds())),
      pen_(StockObject(ObjectKind::kPen)),
      brush_(StockObject(ObjectKind::kBrush)),
      font_(StockObject(ObjectKind::kFont)) {
  ++pen_->selections_;
  ++brush_->selections_;
  ++font_->selections_;
}

Context::~Context() {
  --pen_->selections_;
  --brush_->selections_;
  --font_->selections_;
}

Object* Context::Select(Object* object) {
  if (object == nullptr) return nullptr;
  Object** slot = object->kind() == ObjectKind::kPen     ? &pen_
                  : object->kind() == ObjectKind::kBrush ? &brush_
                                                         : &font_;
  Object* previous = *slot;
  --previous->selections_;
  ++object->selections_;
  *slot = object;
  return previous;
}

std::int32_t Context::SetBackgroundMode(std::int32_t mode) {
  const std::int32_t previous = backgroundMode_;
  if (mode == kTransparent || mode == kOpaque) backgroundMode_ = mode;
  return previous;
}

Colour Context::SetTextColour(Colour colour) {
  const Colour previous = textColour_;
  textColour_ = colour;
  return previous;
}

Colour Context::SetBackgroundColour(Colour colour) {
  const Colour previous = backgroundColour_;
  backgroundColour_ = colour;
  return previous;
}

void Context::Touch(const Rect& r) {
  touched_ = Union(touched_, Intersect(r, clip_));
}

void Context::Plot(std::int32_t x, std::int32_t y, Colour colour) {
  if (x < clip_.left || x >= clip_.right || y < clip_.top || y >= clip_.bottom) return;
  target_.Set(x, y, colour);
}

void Context::Blend(std::int32_t x, std::int32_t y, Colour colour, std::uint8_t coverage) {
  if (coverage == 0) return;
  if (x < clip_.left || x >= clip_.right || y < clip_.top || y >= clip_.bottom) return;
  if (coverage == 255) {
    target_.Set(x, y, colour);
    return;
  }
  const Colour under = target_.At(x, y);
  const unsigned a = coverage;
  auto mix = [a](unsigned top, unsigned bottom) {
    return static_cast<std::uint8_t>((top * a + bottom * (255 - a) + 127) / 255);
  };
  target_.Set(x, y,
              Rgb(mix(Red(colour), Red(under)), mix(Green(colour), Green(under)),
                  mix(Blue(colour), Blue(under))));
}

void Context::FillRect(const Rect& rect, Colour colour) {
  const Rect area = Intersect(rect, clip_);
  for (std::int32_t y = area.top; y < area.bottom; ++y) {
    Colour* row = target_.Row(y);
    for (std::int32_t x = area.left; x < area.right; ++x) row[x] = colour;
  }
  Touch(area);
}

void Context::Rectangle(std::int32_t left, std::int32_t top, std::int32_t right,
                        std::int32_t bottom) {
  if (right <= left || bottom <= top) return;
  FillRect({left, top, right, bottom}, brush_->colour());
  const Colour pen = pen_->colour();
  for (std::int32_t x = left; x < right; ++x) {
    Plot(x, top, pen);
    Plot(x, bottom - 1, pen);
  }
  for (std::int32_t y = top; y < bottom; ++y) {
    Plot(left, y, pen);
    Plot(right - 1, y, pen);
  }
}

void Context::MoveTo(std::int32_t x, std::int32_t y) {
  x_ = x;
  y_ = y;
}

void Context::LineTo(std::int32_t x, std::int32_t y) {
  // Bresenham from the pen position, the end point left out.
  std::int32_t cx = x_;
  std::int32_t cy = y_;
  const std::int32_t dx = std::abs(x - cx);
  const std::int32_t dy = -std::abs(y - cy);
  const std::int32_t sx = cx < x ? 1 : -1;
  const std::int32_t sy = cy < y ? 1 : -1;
  std::int32_t error = dx + dy;
  const Colour pen = pen_->colour();
  while (cx != x || cy != y) {
    Plot(cx, cy, pen);
    Touch({cx, cy, cx + 1, cy + 1});
    const std::int32_t twice = 2 * error;
    if (twice >= dy) {
      error += dy;
      cx += sx;
    }
    if (twice <= dx) {
      error += dx;
      cy += sy;
    }
  }
  x_ = x;
  y_ = y;
}

namespace {

// The text up to its first line break: one line.
std::u16string_view FirstLine(std::u16string_view text) {
  const std::size_t end = text.find_first_of(u"\r\n");
  return end == std::u16string_view::npos ? text : text.substr(0, end);
}

}  // namespace

std::int32_t Context::TextWidth(std::u16string_view text) {
  Font* font = font_->font();
  if (font == nullptr) return 0;
  text = FirstLine(text);
  GlyphImage glyph;
  std::int32_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c;
    utf::NextCodePoint(text, i, c);  // U+FFFD for an unpaired surrogate
    if (font->Glyph(c, glyph)) width += glyph.advance;
  }
  return width;
}

void Context::DrawText(std::u16string_view text, const Rect& rect, std::uint32_t format) {
  Font* font = font_->font();
  if (font == nullptr) return;
  text = FirstLine(text);
  GlyphImage glyph;
  const std::int32_t width = TextWidth(text);
  std::int32_t x = rect.left;
  if ((format & kTextCentre) != 0) x = rect.left + (rect.right - rect.left - width) / 2;
  const std::int32_t baseline = rect.top + font->ascent();

  // Everything drawn stays inside the rectangle (and the context's clip).
  const Rect saved = clip_;
  clip_ = Intersect(clip_, rect);
  if (backgroundMode_ == kOpaque) {
    FillRect({x, rect.top, x + width, baseline + font->descent()}, backgroundColour_);
  }
  for (std::size_t i = 0; i < text.size();) {
    char32_t c;
    utf::NextCodePoint(text, i, c);
    if (!font->Glyph(c, glyph)) continue;
    const std::int32_t left = x + glyph.left;
    const std::int32_t top = baseline - glyph.top;
    for (std::int32_t row = 0; row < glyph.height; ++row) {
      const std::uint8_t* coverage = glyph.coverage + row * glyph.pitch;
      for (std::int32_t col = 0; col < glyph.width; ++col) {
        Blend(left + col, top + row, textColour_, coverage[col]);
      }
    }
    Touch({left, top, left + glyph.width, top + glyph.height});
    x += glyph.advance;
  }
  clip_ = saved;
}

}  // namespace raster
