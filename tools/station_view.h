// The decoded station (rds::StationState) as fmradio shows it: labelled rows for people (the
// listen report, the live view, the interactive radio) and JSON fields for scripts (every
// command's object and each event of a streamed listen). New decoded fields are added here once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json_writer.h"
#include "rds/decoder.h"

namespace fmradio {

struct StationRow {
  std::string label;  // "PS", "RadioText", ...
  std::string value;
  bool settled = true;  // false while the value is still being received (an incomplete text)
  friend bool operator==(const StationRow&, const StationRow&) = default;
};

// Rows for people: names, not numbers (programme type, language, country), local clock time,
// AF lists, other networks, RadioText+ tags. Rows without data are left out.
std::vector<StationRow> StationRows(const rds::StationState& s, bool rbds);
// The settled rows (whole texts, complete lists) that changed since the last call: what a
// plain log of the station writes, one line each, without a line for every segment.
class SettledRows {
 public:
  std::vector<StationRow> Changed(const std::vector<StationRow>& rows);
  void Clear() { shown_.clear(); }

 private:
  std::vector<StationRow> shown_;
};

// The short line: "Information, TP, TA" (programme type name and the traffic flags).
std::string FlagsText(const rds::StationState& s, bool rbds);
// "2026-12-20 20:30 local (UTC+1:00), 19:30 UTC"
std::string ClockText(const rds::ClockTime& t);
// "89.3" (FM, MHz) or "531 kHz" (LF/MF)
std::string FrequencyText(const rds::Frequency& f);
// PS as shown: the confirmed name, else what has arrived ('_' for missing characters).
std::string PsText(const rds::StationState& s);
std::string RadioTextShown(const rds::StationState& s);
std::string GroupTypeName(int index);  // "0A", "2B", ...
std::string Hex4(uint16_t value);      // "D3C2"
// "120 groups: 0A 80 2A 40"
std::string GroupCountsText(const rds::StationState& s);

// The JSON fields of the whole state, keys into the enclosing object.
void StationJson(Json& j, const rds::StationState& s, bool rbds);
// The fields one event changed (same names as in StationJson), with "event" naming it.
void EventJson(Json& j, const rds::Event& e, const rds::StationState& s, bool rbds);

}  // namespace fmradio
