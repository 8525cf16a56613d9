// Located reports in the captured debug output.
//
// A located report is two debug writes of one thread: the location line "ERROR: <source path>
// line <n>: " and then the report itself. Another thread may write between the two, so they are
// matched as a pair of the same thread, never as neighbours in the whole output.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testing.h"

namespace testsupport {

// True when `line` is a location line whose source path contains `fileFragment`.
inline bool IsLocationLine(const std::u16string& line, std::string_view fileFragment) {
  static constexpr std::u16string_view kPrefix = u"ERROR: ";
  static constexpr std::u16string_view kLine = u" line ";
  if (line.size() < kPrefix.size() + 2 || line.compare(0, kPrefix.size(), kPrefix) != 0) {
    return false;
  }
  if (line.compare(line.size() - 2, 2, u": ") != 0) return false;
  const size_t at = line.rfind(kLine);
  if (at == std::u16string::npos || at <= kPrefix.size()) return false;
  const std::u16string path = line.substr(kPrefix.size(), at - kPrefix.size());
  if (path.find(u' ') != std::u16string::npos) return false;
  const std::u16string number = line.substr(at + kLine.size(), line.size() - 2 - at - kLine.size());
  if (number.empty()) return false;
  for (char16_t c : number) {
    if (c < u'0' || c > u'9') return false;
  }
  const std::u16string fragment(fileFragment.begin(), fileFragment.end());
  return path.find(fragment) != std::u16string::npos;
}

// How one report was written.
struct ReportPlacement {
  int count = 0;    // times the report was written
  int located = 0;  // of those, times its own thread wrote a location line of `fileFragment`
                    // just before it
  std::vector<size_t> positions;  // indexes of the report's writes in the capture
};

inline ReportPlacement PlaceReport(const std::vector<platform::testing::CapturedWrite>& writes,
                                   std::u16string_view report, std::string_view fileFragment) {
  ReportPlacement placement;
  for (size_t i = 0; i < writes.size(); ++i) {
    if (writes[i].text != report) continue;
    ++placement.count;
    placement.positions.push_back(i);
    // The previous write of the same thread.
    for (size_t j = i; j-- > 0;) {
      if (writes[j].thread != writes[i].thread) continue;
      if (IsLocationLine(writes[j].text, fileFragment)) ++placement.located;
      break;
    }
  }
  return placement;
}

inline std::string Utf8(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// Succeeds when `report` was written at least once and every time as a located report whose
// location names a source path containing `fileFragment`.
inline ::testing::AssertionResult LocatedReport(std::u16string_view report,
                                                std::string_view fileFragment) {
  const auto writes = platform::testing::CapturedDebugRecords();
  const ReportPlacement p = PlaceReport(writes, report, fileFragment);
  if (p.count > 0 && p.located == p.count) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  if (p.count == 0) {
    failure << "\"" << Utf8(report) << "\" not written";
  } else {
    failure << "\"" << Utf8(report) << "\" written " << p.count << " times, " << p.located
            << " of them after a location line in " << fileFragment << " of the same thread";
  }
  return failure << "; debug text:\n" << platform::testing::CapturedDebugText();
}

// Succeeds when `report` was written at least once and never right after a location line of
// its own thread.
inline ::testing::AssertionResult UnlocatedReport(std::u16string_view report) {
  const auto writes = platform::testing::CapturedDebugRecords();
  const ReportPlacement p = PlaceReport(writes, report, "");
  if (p.count > 0 && p.located == 0) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  if (p.count == 0) {
    failure << "\"" << Utf8(report) << "\" not written";
  } else {
    failure << "\"" << Utf8(report) << "\" written after a location line";
  }
  return failure << "; debug text:\n" << platform::testing::CapturedDebugText();
}

}  // namespace testsupport
