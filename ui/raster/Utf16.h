// UTF-16 text as the windowing calls take it: read code point by code point (for drawing), or
// encoded as UTF-8 (for a display that names its windows in UTF-8). An unpaired surrogate reads
// as U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace raster {

// The code point at `i`, advancing `i` past it.
char32_t NextCodePoint(std::u16string_view text, std::size_t& i);

std::string ToUtf8(std::u16string_view text);

}  // namespace raster
