#include "text/Utf16.h"

#include <algorithm>

namespace kelvane {

std::size_t U16Length(const char16_t* text, std::size_t limit) {
  std::size_t n = 0;
  while (n < limit && text[n] != 0) ++n;
  return n;
}

bool U16Copy(char16_t* buffer, std::size_t capacity, std::u16string_view text) {
  if (capacity == 0) return false;
  if (text.size() >= capacity) {
    buffer[0] = 0;
    return false;
  }
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return true;
}

bool U16Append(char16_t* buffer, std::size_t capacity, std::u16string_view text) {
  const std::size_t have = U16Length(buffer, capacity);
  if (have >= capacity || text.size() >= capacity - have) return false;
  std::copy(text.begin(), text.end(), buffer + have);
  buffer[have + text.size()] = 0;
  return true;
}

char16_t U16FoldChar(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  // Latin-1 capitals, except the multiplication sign.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  return c;
}

void U16FoldInPlace(char16_t* text) {
  for (; *text != 0; ++text) *text = U16FoldChar(*text);
}

bool U16EqualFolded(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (U16FoldChar(a[i]) != U16FoldChar(b[i])) return false;
  }
  return true;
}

bool U16Contains(std::u16string_view text, std::u16string_view needle) {
  return text.find(needle) != std::u16string_view::npos;
}

}  // namespace kelvane
