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
std::array<uint16_t, 4> Group0A(const Station& station, int segment);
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
