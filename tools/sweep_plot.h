// The picture of a sweep: the band as a spectrum, level against frequency, with the stations a
// scan named marked by their PS; drawn with the raster layer (FreeType text) into a PNG file.
#pragma once

#include <cstdint>
#include <string>

#include "tuner_session.h"

namespace fmradio {

// Where the spectrum lies in the picture: step i of n is the bar from
// left + i (right - left) / n to left + (i + 1) (right - left) / n, rising from `bottom` by
// level (bottom - top) / 15.
struct PlotGeometry {
  int32_t width = 0, height = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool labelled = false;  // a font was found for the axes and the station names
};

// False with the reason in `error` when the file cannot be written.
bool WriteSweepPlot(const SweepResult& sweep, const std::string& path, PlotGeometry* geometry,
                    std::string* error);

}  // namespace fmradio
