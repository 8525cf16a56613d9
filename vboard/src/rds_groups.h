// RDS groups as a station sends them (group layouts of the RDS standard, IEC 62106).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "scene.h"

namespace vboard::detail {

inline constexpr uint16_t kGroupBits = 104;
inline constexpr double kRdsBitRate = 1187.5;

// Group number `groupIndex` of the station's endless stream (time-aligned to device time 0).
RecordedGroup StationGroup(const Station& station, uint64_t groupIndex);

// Individual layouts, exposed for tests.
// Group 0A carrying PS segment `segment`; `ordinal` counts the station's 0A groups and picks the
// pair of AF codes (method A: the count and the first frequency, then two frequencies a group,
// the last pair padded with the filler code) in block C.
std::array<uint16_t, 4> Group0A(const Station& station, int segment, uint64_t ordinal = 0);
// The method-A AF codes of block C in the order they are sent, two a group.
std::vector<uint8_t> AfCodes(const Station& station);
std::array<uint16_t, 4> Group2A(const Station& station, int segment);
std::array<uint16_t, 4> Group4A(const Station& station, const ClockTime& utc);
int RadioTextSegments(const Station& station);
// The RDS-TMC groups of a station's service, in the order sent (empty without a service): the
// 3A registration (variants 0 and 1), the provider name (8A tuning variants 4 and 5), then each
// message: a single group twice in a row, a multi-group message whole, twice.
std::vector<std::array<uint16_t, 4>> TmcCycle(const Station& station);
// Modified Julian Day of a civil date.
int32_t ModifiedJulianDay(int year, int month, int day);

}  // namespace vboard::detail
