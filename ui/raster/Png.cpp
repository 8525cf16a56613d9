#include "raster/Png.h"

#include <png.h>

#include <cstring>
#include <vector>

namespace raster {

bool WritePng(const Bitmap& bitmap, const std::string& path, std::string& error) {
  std::vector<png_byte> rgb(static_cast<std::size_t>(bitmap.width()) *
                            static_cast<std::size_t>(bitmap.height()) * 3);
  std::size_t at = 0;
  for (Colour c : bitmap.pixels()) {
    rgb[at++] = Red(c);
    rgb[at++] = Green(c);
    rgb[at++] = Blue(c);
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(bitmap.width());
  image.height = static_cast<png_uint_32>(bitmap.height());
  image.format = PNG_FORMAT_RGB;
  if (png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) == 0) {
    error = image.message;
    png_image_free(&image);
    return false;
  }
  return true;
}

bool ReadPng(const std::string& path, Bitmap& bitmap, std::string& error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    error = image.message;
    return false;
  }
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) {
    error = image.message;
    png_image_free(&image);
    return false;
  }
  bitmap = Bitmap(static_cast<std::int32_t>(image.width), static_cast<std::int32_t>(image.height));
  std::size_t at = 0;
  for (std::int32_t y = 0; y < bitmap.height(); ++y) {
    for (std::int32_t x = 0; x < bitmap.width(); ++x, at += 3) {
      bitmap.Set(x, y, Rgb(rgb[at], rgb[at + 1], rgb[at + 2]));
    }
  }
  return true;
}

}  // namespace raster
