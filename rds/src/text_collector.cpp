#include "text_collector.h"

#include <algorithm>

#include "rds/decoder.h"

namespace rds::detail {

TextCollector::TextCollector(int maxChars, int segmentChars, bool endMark, bool utf8)
    : maxChars_(maxChars), segmentChars_(segmentChars), endMark_(endMark), utf8_(utf8) {}

void TextCollector::Restart(int maxChars, int segmentChars) {
  maxChars_ = maxChars;
  segmentChars_ = segmentChars;
  Clear();
}

void TextCollector::Clear() {
  chars_.fill(0);
  counts_.fill(0);
  present_ = 0;
}

void TextCollector::Add(int segment, std::span<const uint8_t> chars) {
  const int first = segment * segmentChars_;
  if (segment < 0 || first >= maxChars_ || static_cast<int>(chars.size()) != segmentChars_) return;
  const uint32_t bit = 1u << segment;
  if (present_ & bit) {
    if (std::equal(chars.begin(), chars.end(), chars_.begin() + first)) {
      if (counts_[static_cast<size_t>(segment)] < 255) ++counts_[static_cast<size_t>(segment)];
      return;
    }
    Clear();  // the text changed under us: a new one begins with this segment
  }
  std::copy(chars.begin(), chars.end(), chars_.begin() + first);
  counts_[static_cast<size_t>(segment)] = 1;
  present_ |= bit;
}

int TextCollector::Length() const {
  if (endMark_) {
    for (int i = 0; i < maxChars_; ++i) {
      if ((present_ >> (i / segmentChars_) & 1) && chars_[static_cast<size_t>(i)] == 0x0D) return i;
    }
  }
  return maxChars_;
}

bool TextCollector::Confirmed() const {
  const int length = Length();
  // Segments up to the one holding the end mark (or the last one).
  const int last = length < maxChars_ ? length / segmentChars_ : maxChars_ / segmentChars_ - 1;
  for (int s = 0; s <= last; ++s) {
    if (!(present_ >> s & 1) || counts_[static_cast<size_t>(s)] < 2) return false;
  }
  return true;
}

std::vector<uint8_t> TextCollector::Whole() const {
  const int length = Length();
  return std::vector<uint8_t>(chars_.begin(), chars_.begin() + length);
}

std::string TextCollector::Partial() const {
  const int length = Length();
  std::string out;
  for (int i = 0; i < length; ++i) {
    if (present_ >> (i / segmentChars_) & 1) {
      const uint8_t c = chars_[static_cast<size_t>(i)];
      if (utf8_) {
        out += static_cast<char>(c);
      } else {
        out += CharacterUtf8(c);
      }
    } else {
      out += '_';
    }
  }
  return out;
}

}  // namespace rds::detail
