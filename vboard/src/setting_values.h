// The values of the board's numeric settings, read strictly: the whole text or nothing. The
// board falls back to its default where these give nothing; a host that wants to refuse a bad
// setting asks vboard::testing::SettingProblems.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vboard::detail {

// VBOARD_TIME_SCALE: a finite number above 0.
std::optional<double> TimeScaleOf(std::string_view text);
// VBOARD_PROJECT: a 32-bit word, decimal or 0x hex.
std::optional<uint32_t> ProjectWordOf(std::string_view text);

}  // namespace vboard::detail
