// UTF-16 text as the device keeps it: fixed buffers, explicit lengths, no allocation on the
// signing path. Conversions to and from UTF-8 (host file names, the terminal) are the utf
// library's (utf/utf.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvane {

// Path buffers hold this many characters, terminator included.
inline constexpr std::size_t kMaxPath = 260;

// Length of a terminated string, looking at most at `limit` characters.
std::size_t U16Length(const char16_t* text, std::size_t limit = SIZE_MAX);

// Copies `text` into `buffer` of `capacity` characters with a terminator. Returns false (and
// leaves an empty string) when it does not fit.
bool U16Copy(char16_t* buffer, std::size_t capacity, std::u16string_view text);

// Appends `text`; false (buffer unchanged) when the result would not fit.
bool U16Append(char16_t* buffer, std::size_t capacity, std::u16string_view text);

// Lower-case fold of one character, the way the device's file system compares names
// (ASCII and Latin-1 letters).
char16_t U16FoldChar(char16_t c);

// Folds a terminated string in place.
void U16FoldInPlace(char16_t* text);

// Case-blind comparison of two strings.
bool U16EqualFolded(std::u16string_view a, std::u16string_view b);

// Case-sensitive substring search; true when `needle` occurs in `text`.
bool U16Contains(std::u16string_view text, std::u16string_view needle);

}  // namespace kelvane
