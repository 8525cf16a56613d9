// A small RDS group decoder for the host program (IEC 62106): programme identification,
// programme service name (groups 0A/0B), RadioText (2A/2B with its A/B flag), programme type,
// traffic programme and announcement flags, clock time (4A) and group counts by type.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace fmradio {

struct RdsClockTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  int offsetHalfHours = 0;  // local time = UTC + offset x 30 min
};

class RdsDecoder {
 public:
  // One group as the tuner module delivers it: blocks A, B, C (or C'), D.
  void Add(uint16_t a, uint16_t b, uint16_t c, uint16_t d);

  std::optional<uint16_t> Pi() const { return pi_; }
  int ProgrammeType() const { return pty_; }
  bool TrafficProgramme() const { return tp_; }
  // TA, carried by groups 0A/0B (and 15B); false until one of them came.
  bool TrafficAnnouncement() const { return ta_; }
  // The name as far as received; characters not received yet are '_'.
  std::string ProgrammeService() const { return ps_; }
  bool ProgrammeServiceComplete() const { return psSegments_ == 0x0F; }
  // The text up to its end mark (or 64 characters) once every segment of it has arrived;
  // before that the part received, with '_' for what is missing.
  std::string RadioText() const;
  bool RadioTextComplete() const;
  // Whether any RadioText segment came; its text A/B flag ('A' or 'B') and the group version it
  // came in (2A: 64 characters in blocks C and D, 2B: 32 characters in block D).
  bool HasRadioText() const { return rtFlag_ >= 0; }
  char RadioTextFlag() const { return rtFlag_ == 1 ? 'B' : 'A'; }
  bool RadioTextVersionB() const { return rtVersionB_; }
  std::optional<RdsClockTime> ClockTime() const { return clock_; }
  uint32_t Groups() const { return groups_; }
  uint32_t GroupsOfType(int type, bool versionB) const { return typeCounts_[type * 2 + versionB]; }

 private:
  void AddRadioText(int segment, int chars, const char* text);

  std::optional<uint16_t> pi_;
  int pty_ = 0;
  bool tp_ = false;
  bool ta_ = false;
  std::string ps_ = std::string(8, '_');
  uint8_t psSegments_ = 0;
  std::array<char, 64> rt_{};
  uint64_t rtSegments_ = 0;  // bit per character received
  int rtEnd_ = -1;           // index of the end mark (0x0D), -1 while unknown
  int rtFlag_ = -1;          // text A/B flag of the text being collected
  bool rtVersionB_ = false;  // the text comes in 2B groups (at most 32 characters)
  std::optional<RdsClockTime> clock_;
  uint32_t groups_ = 0;
  std::array<uint32_t, 32> typeCounts_{};
};

// Civil date of a Modified Julian Day.
void DateOfModifiedJulianDay(int32_t mjd, int* year, int* month, int* day);

}  // namespace fmradio
