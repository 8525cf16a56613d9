// UTF-16 and UTF-8, the two text forms of the tree: the device keeps UTF-16 (paths, messages,
// window names), the host's files, terminals and X display take UTF-8. Standard library only,
// no state; the one place text is converted.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace utf {

inline constexpr char32_t kReplacement = 0xFFFD;

// The code point at `i` of UTF-16 text, advancing `i` past it. An unpaired surrogate gives
// U+FFFD and false, with `i` past that one unit.
bool NextCodePoint(std::u16string_view text, std::size_t& i, char32_t& c);

// The code point at byte `i` of UTF-8 text: the number of bytes it takes, or 0 when none starts
// there (a stray continuation byte, a byte that never occurs, a sequence cut short, an overlong
// form, a surrogate, anything above U+10FFFF).
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& c);

// Appends one code point (at most U+10FFFF, no surrogate).
void AppendUtf8(std::string& out, char32_t c);
void AppendUtf16(std::u16string& out, char32_t c);

// Whole texts. The strict forms return false on malformed input (and leave `out` holding what
// came before it); the lossy forms put U+FFFD for each malformed piece: an unpaired surrogate, or
// a byte where no well-formed sequence starts.
bool Utf16ToUtf8(std::u16string_view in, std::string& out);
bool Utf8ToUtf16(std::string_view in, std::u16string& out);
std::string Utf16ToUtf8Lossy(std::u16string_view in);
std::u16string Utf8ToUtf16Lossy(std::string_view in);

}  // namespace utf
