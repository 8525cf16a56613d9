// Drawing objects and a drawing context over a pixel buffer, with the device's conventions:
//   - a rectangle fills from its left and top up to one pixel short of its right and bottom,
//     its one-pixel outline drawn inside that area in the selected pen, the rest in the brush;
//   - a line paints its start and stops one pixel short of its end;
//   - pens are solid and one pixel wide;
//   - selecting an object returns the object it replaced;
//   - text is one line, in the selected font and text colour, on a transparent or an opaque
//     (background colour) ground, centred or left-aligned, top-aligned, clipped to its rectangle.
// A fresh context has the default attributes: black pen, white brush, default font (height 16,
// weight 400), opaque white background, black text, pen position (0, 0).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "raster/Bitmap.h"
#include "raster/Font.h"

namespace raster {

enum class ObjectKind : std::uint8_t { kPen, kBrush, kFont };

// A pen, a brush or a font. Created and deleted by the functions below; the stock objects (the
// defaults) are never deleted.
class Object {
 public:
  ObjectKind kind() const { return kind_; }
  Colour colour() const { return colour_; }
  Font* font() const { return font_.get(); }

 private:
  friend Object* CreatePen(Colour);
  friend Object* CreateSolidBrush(Colour);
  friend Object* CreateFontObject(std::int32_t, std::int32_t);
  friend bool DeleteObject(Object*);
  friend Object* StockObject(ObjectKind);
  friend class Context;
  Object(ObjectKind kind, Colour colour) : kind_(kind), colour_(colour) {}
  ObjectKind kind_;
  Colour colour_;
  std::unique_ptr<Font> font_;
  bool stock_ = false;
  int selections_ = 0;  // contexts that have it selected
};

Object* CreatePen(Colour colour);
Object* CreateSolidBrush(Colour colour);
// Null when no face is available at that height and weight.
Object* CreateFontObject(std::int32_t height, std::int32_t weight);
// False (and nothing deleted) for null, a stock object or one still selected in a context.
bool DeleteObject(Object* object);
Object* StockObject(ObjectKind kind);

inline constexpr std::int32_t kTransparent = 1;
inline constexpr std::int32_t kOpaque = 2;
inline constexpr std::uint32_t kTextCentre = 1;  // centred horizontally; 0: left and top

class Context {
 public:
  // Draws into `target`, with every pixel outside `clip` left alone.
  Context(Bitmap& target, Rect clip);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Returns the object of the same kind that was selected; null (nothing changed) for null.
  Object* Select(Object* object);
  std::int32_t SetBackgroundMode(std::int32_t mode);
  Colour SetTextColour(Colour colour);
  Colour SetBackgroundColour(Colour colour);

  void Rectangle(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);
  void MoveTo(std::int32_t x, std::int32_t y);
  void LineTo(std::int32_t x, std::int32_t y);
  void FillRect(const Rect& rect, Colour colour);
  void DrawText(std::u16string_view text, const Rect& rect, std::uint32_t format);
  // Width in pixels of the text's first line in the selected font.
  std::int32_t TextWidth(std::u16string_view text);

  // The part of the target touched since construction (what a window must show again).
  Rect touched() const { return touched_; }

 private:
  void Plot(std::int32_t x, std::int32_t y, Colour colour);
  void Blend(std::int32_t x, std::int32_t y, Colour colour, std::uint8_t coverage);
  void Touch(const Rect& r);

  Bitmap& target_;
  Rect clip_;
  Rect touched_;
  Object* pen_;
  Object* brush_;
  Object* font_;
  std::int32_t backgroundMode_ = kOpaque;
  Colour textColour_ = Rgb(0, 0, 0);
  Colour backgroundColour_ = Rgb(255, 255, 255);
  std::int32_t x_ = 0;
  std::int32_t y_ = 0;
};

}  // namespace raster
