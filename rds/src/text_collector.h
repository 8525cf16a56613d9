// Collects one text of fixed-size segments (PS, RadioText, Long PS, PTYN) and tells when a whole
// text has arrived and been confirmed: every segment it needs received with no segment changing
// on the way, and each of them received a second time unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace rds::detail {

class TextCollector {
 public:
  // `maxChars` up to 64, in segments of `segmentChars`; `endMark`: a carriage return (0x0D)
  // ends the text early; `utf8`: the bytes are UTF-8 already (Long PS), not the G0 set.
  TextCollector(int maxChars, int segmentChars, bool endMark, bool utf8 = false);

  void Restart(int maxChars, int segmentChars);
  void Clear();
  // One segment arrived. A segment that differs from what was collected for it starts a new
  // collection with it.
  void Add(int segment, std::span<const uint8_t> chars);
  bool Confirmed() const;
  // The collected characters up to the end (end mark or maximum), confirmed or not.
  std::vector<uint8_t> Whole() const;
  // UTF-8, '_' for characters not received yet.
  std::string Partial() const;
  bool Empty() const { return present_ == 0; }

 private:
  int Length() const;  // characters up to the end mark, or the maximum

  int maxChars_, segmentChars_;
  bool endMark_, utf8_;
  std::array<uint8_t, 64> chars_{};
  std::array<uint8_t, 32> counts_{};  // receptions of each segment, unchanged
  uint32_t present_ = 0;              // bit per segment
};

}  // namespace rds::detail
