// PNG files of a pixel buffer (8-bit RGB), through libpng.
#pragma once

#include <string>

#include "raster/Bitmap.h"

namespace raster {

// False when the file cannot be written; `error` then says why.
bool WritePng(const Bitmap& bitmap, const std::string& path, std::string& error);
// False when the file cannot be read as a PNG; any PNG colour type is turned into RGB.
bool ReadPng(const std::string& path, Bitmap& bitmap, std::string& error);

}  // namespace raster
