// Fonts for the drawing layer: a face chosen by fontconfig (DejaVu Sans, the system's choice for
// an empty face name) at a character height in pixels and a weight (400 normal, 700 bold),
// rendered anti-aliased by FreeType.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace raster {

// One glyph's coverage (0..255 per pixel) and where it sits against the pen position.
struct GlyphImage {
  std::int32_t left = 0;  // from the pen position to the first column
  std::int32_t top = 0;   // from the baseline up to the first row
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t advance = 0;                // whole pixels to the next pen position
  const std::uint8_t* coverage = nullptr;  // rows of `pitch` bytes; valid until the next call
  std::int32_t pitch = 0;
};

class Font {
 public:
  // Null when no face can be found or opened.
  static std::unique_ptr<Font> Make(std::int32_t height, std::int32_t weight);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  std::int32_t height() const { return height_; }
  std::int32_t weight() const { return weight_; }
  std::int32_t ascent() const { return ascent_; }    // baseline below the line's top
  std::int32_t descent() const { return descent_; }  // line's bottom below the baseline
  // The face file fontconfig chose.
  const std::string& file() const { return file_; }

  // False for a code point the face cannot render (nothing is drawn for it).
  bool Glyph(char32_t codePoint, GlyphImage& out);

 private:
  struct Face;
  Font() = default;
  std::unique_ptr<Face> face_;
  std::int32_t height_ = 0;
  std::int32_t weight_ = 0;
  std::int32_t ascent_ = 0;
  std::int32_t descent_ = 0;
  std::string file_;
};

}  // namespace raster
