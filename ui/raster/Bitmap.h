// A pixel buffer and the plain geometry the drawing works in. Colours are 0x00RRGGBB.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace raster {

using Colour = std::uint32_t;

constexpr Colour Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<Colour>(r) << 16 | static_cast<Colour>(g) << 8 | b;
}
constexpr std::uint8_t Red(Colour c) {
  return static_cast<std::uint8_t>(c >> 16);
}
constexpr std::uint8_t Green(Colour c) {
  return static_cast<std::uint8_t>(c >> 8);
}
constexpr std::uint8_t Blue(Colour c) {
  return static_cast<std::uint8_t>(c);
}

// (left, top, right, bottom); right and bottom lie just outside what a fill covers.
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const Rect&) const = default;
};

inline bool IsEmpty(const Rect& r) {
  return r.right <= r.left || r.bottom <= r.top;
}
inline Rect Intersect(const Rect& a, const Rect& b) {
  Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  return IsEmpty(r) ? Rect{} : r;
}
inline Rect Union(const Rect& a, const Rect& b) {
  if (IsEmpty(a)) return b;
  if (IsEmpty(b)) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

class Bitmap {
 public:
  Bitmap() = default;
  Bitmap(std::int32_t width, std::int32_t height, Colour fill = 0)
      : width_(std::max(width, 0)),
        height_(std::max(height, 0)),
        pixels_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), fill) {}

  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  Rect bounds() const { return {0, 0, width_, height_}; }
  bool Contains(std::int32_t x, std::int32_t y) const {
    return x >= 0 && y >= 0 && x < width_ && y < height_;
  }
  // Callers check Contains first.
  Colour At(std::int32_t x, std::int32_t y) const { return pixels_[Index(x, y)]; }
  void Set(std::int32_t x, std::int32_t y, Colour c) { pixels_[Index(x, y)] = c; }
  Colour* Row(std::int32_t y) { return pixels_.data() + Index(0, y); }
  const Colour* Row(std::int32_t y) const { return pixels_.data() + Index(0, y); }
  const std::vector<Colour>& pixels() const { return pixels_; }

  // Copies `area` (in this bitmap's coordinates) out of `source`, whose top-left corner sits at
  // (atX, atY) here; parts outside either bitmap are left alone.
  void Blit(const Bitmap& source, std::int32_t atX, std::int32_t atY, Rect area);

 private:
  std::size_t Index(std::int32_t x, std::int32_t y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
           static_cast<std::size_t>(x);
  }
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::vector<Colour> pixels_;
};

}  // namespace raster
