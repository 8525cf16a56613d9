// Groups 0A (programme service name, alternative frequencies), 2A (RadioText) and 4A (clock time),
// and their schedule.
#include "rds_groups.h"

#include <string>

namespace vboard::detail {
namespace {

uint16_t CommonB(const Station& s, int groupType, int version) {
  return static_cast<uint16_t>((groupType & 0xF) << 12 | (version & 1) << 11 |
                               (s.tp ? 1 : 0) << 10 | (s.pty & 0x1F) << 5);
}

uint8_t Char(const std::string& text, size_t index) {
  return index < text.size() ? static_cast<uint8_t>(text[index]) : static_cast<uint8_t>(' ');
}

// RadioText as sent: ended by a carriage return when shorter than 64 characters.
std::string SentRadioText(const Station& s) {
  std::string text = s.radioText.substr(0, 64);
  if (text.size() < 64) text.push_back('\r');
  return text;
}

int64_t FloorDiv(int64_t a, int64_t b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Seconds since 1970 of a civil UTC date and time.
int64_t EpochSeconds(const ClockTime& t) {
  int64_t days = ModifiedJulianDay(t.year, t.month, t.day) - 40587;
  return days * 86400 + t.hour * 3600 + t.minute * 60;
}

ClockTime FromEpochMinutes(int64_t minutes, int offset) {
  int64_t days = FloorDiv(minutes, 1440);
  int64_t rest = minutes - days * 1440;
  // Civil date from days since 1970 (proleptic Gregorian).
  int64_t z = days + 719468;
  int64_t era = FloorDiv(z, 146097);
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  ClockTime t;
  t.year = static_cast<int>(m <= 2 ? y + 1 : y);
  t.month = static_cast<int>(m);
  t.day = static_cast<int>(d);
  t.hour = static_cast<int>(rest / 60);
  t.minute = static_cast<int>(rest % 60);
  t.offsetHalfHours = offset;
  return t;
}

// UTC minute (since 1970) in which group `g` is sent.
int64_t GroupMinute(const ClockTime& base, uint64_t g) {
  int64_t micros = static_cast<int64_t>(g * 104ULL * 1000000ULL * 2ULL / 2375ULL);
  return FloorDiv(EpochSeconds(base) * 1000000 + micros, 60000000);
}

}  // namespace

int32_t ModifiedJulianDay(int year, int month, int day) {
  int64_t y = month <= 2 ? year - 1 : year;
  int64_t era = FloorDiv(y, 400);
  int64_t yoe = y - era * 400;
  int64_t mp = (month + 9) % 12;
  int64_t doy = (153 * mp + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t daysSince1970 = era * 146097 + doe - 719468;
  return static_cast<int32_t>(daysSince1970 + 40587);
}

int RadioTextSegments(const Station& s) {
  if (s.radioText.empty()) return 0;
  return static_cast<int>((SentRadioText(s).size() + 3) / 4);
}

std::vector<uint8_t> AfCodes(const Station& s) {
  // No alternative frequencies: "no AF exists" (224) and the filler code (205).
  if (s.afKHz.empty()) return {224, 205};
  std::vector<uint8_t> codes{static_cast<uint8_t>(224 + s.afKHz.size())};
  for (uint32_t kHz : s.afKHz) codes.push_back(static_cast<uint8_t>((kHz - 87500) / 100));
  if (codes.size() % 2 != 0) codes.push_back(205);
  return codes;
}

std::array<uint16_t, 4> Group0A(const Station& s, int segment, uint64_t ordinal) {
  segment &= 3;
  // Decoder identification: only d0 (stereo), sent with segment 3.
  int di = segment == 3 ? 1 : 0;
  uint16_t b = static_cast<uint16_t>(CommonB(s, 0, 0) | (s.ta ? 1 : 0) << 4 | 1 << 3 /*music*/ |
                                     di << 2 | segment);
  const std::vector<uint8_t> codes = AfCodes(s);
  const size_t pair = static_cast<size_t>(ordinal % (codes.size() / 2)) * 2;
  uint16_t c = static_cast<uint16_t>(codes[pair] << 8 | codes[pair + 1]);
  uint16_t d = static_cast<uint16_t>(Char(s.ps, 2 * segment) << 8 | Char(s.ps, 2 * segment + 1));
  return {s.pi, b, c, d};
}

std::array<uint16_t, 4> Group2A(const Station& s, int segment) {
  segment &= 0xF;
  std::string text = SentRadioText(s);
  uint16_t b = static_cast<uint16_t>(CommonB(s, 2, 0) | segment);
  size_t at = static_cast<size_t>(4 * segment);
  uint16_t c = static_cast<uint16_t>(Char(text, at) << 8 | Char(text, at + 1));
  uint16_t d = static_cast<uint16_t>(Char(text, at + 2) << 8 | Char(text, at + 3));
  return {s.pi, b, c, d};
}

std::array<uint16_t, 4> Group4A(const Station& s, const ClockTime& utc) {
  uint32_t mjd = static_cast<uint32_t>(ModifiedJulianDay(utc.year, utc.month, utc.day));
  uint32_t hour = static_cast<uint32_t>(utc.hour) & 0x1F;
  uint32_t minute = static_cast<uint32_t>(utc.minute) & 0x3F;
  int offset = utc.offsetHalfHours;
  uint32_t sign = offset < 0 ? 1 : 0;
  uint32_t magnitude = static_cast<uint32_t>(offset < 0 ? -offset : offset) & 0x1F;
  uint16_t b = static_cast<uint16_t>(CommonB(s, 4, 0) | ((mjd >> 15) & 0x3));
  uint16_t c = static_cast<uint16_t>(((mjd & 0x7FFF) << 1) | (hour >> 4));
  uint16_t d = static_cast<uint16_t>((hour & 0xF) << 12 | minute << 6 | sign << 5 | magnitude);
  return {s.pi, b, c, d};
}

std::vector<std::array<uint16_t, 4>> TmcCycle(const Station& s) {
  std::vector<std::array<uint16_t, 4>> cycle;
  if (!s.tmc) return cycle;
  const TmcService& t = *s.tmc;
  // 3A: application group type 8A (type 1000, version 0) in bits 4..0; ALERT-C's AID in D.
  uint16_t b3 = static_cast<uint16_t>(CommonB(s, 3, 0) | 0x10);
  constexpr uint16_t kAlertC = 0xCD46;
  cycle.push_back(
      {s.pi, b3,
       static_cast<uint16_t>((t.ltn & 0x3F) << 6 | (t.afi ? 1 : 0) << 5 | (t.scope & 0xF)),
       kAlertC});
  cycle.push_back({s.pi, b3,
                   static_cast<uint16_t>(1 << 14 | (t.gap & 3) << 12 | (t.sid & 0x3F) << 6),
                   kAlertC});
  uint16_t b8 = CommonB(s, 8, 0);
  if (!t.provider.empty()) {
    for (int variant = 4; variant <= 5; ++variant) {
      size_t at = variant == 4 ? 0 : 4;
      cycle.push_back(
          {s.pi, static_cast<uint16_t>(b8 | 0x10 | variant),
           static_cast<uint16_t>(Char(t.provider, at) << 8 | Char(t.provider, at + 1)),
           static_cast<uint16_t>(Char(t.provider, at + 2) << 8 | Char(t.provider, at + 3))});
    }
  }
  static constexpr int kLabelBits[16] = {3, 3, 5, 5, 5, 8, 8, 8, 8, 11, 16, 16, 16, 16, 0, 0};
  for (const TmcMessage& m : s.tmcMessages) {
    uint16_t place = static_cast<uint16_t>((m.negative ? 1 : 0) << 14 | (m.extent & 7) << 11 |
                                           (m.event & 0x7FF));
    uint16_t location = static_cast<uint16_t>(m.location);
    if (m.fields.empty()) {
      std::array<uint16_t, 4> single{s.pi, static_cast<uint16_t>(b8 | 0x08 | (m.duration & 7)),
                                     static_cast<uint16_t>((m.diversion ? 0x8000 : 0) | place),
                                     location};
      cycle.push_back(single);
      cycle.push_back(single);
      continue;
    }
    // Free format: label and data bits, first bit first, zeros to whole groups of 28.
    std::vector<bool> bits;
    auto put = [&](uint32_t v, int n) {
      for (int i = n - 1; i >= 0; --i) bits.push_back((v >> i) & 1);
    };
    for (const TmcField& f : m.fields) {
      put(static_cast<uint32_t>(f.label), 4);
      put(f.value, kLabelBits[f.label & 0xF]);
    }
    while (bits.size() % 28 != 0) bits.push_back(false);
    size_t groups = bits.size() / 28;
    uint16_t bci = static_cast<uint16_t>(b8 | (m.continuityIndex & 7));
    std::vector<std::array<uint16_t, 4>> message{
        {s.pi, bci, static_cast<uint16_t>(0x8000 | place), location}};
    for (size_t i = 0; i < groups; ++i) {
      uint32_t v = 0;
      for (size_t k = 0; k < 28; ++k) v = v << 1 | (bits[i * 28 + k] ? 1 : 0);
      uint16_t c =
          static_cast<uint16_t>((i == 0 ? 0x4000 : 0) | (groups - 1 - i) << 12 | (v >> 16));
      message.push_back({s.pi, bci, c, static_cast<uint16_t>(v & 0xFFFF)});
    }
    cycle.insert(cycle.end(), message.begin(), message.end());
    cycle.insert(cycle.end(), message.begin(), message.end());
  }
  return cycle;
}

RecordedGroup StationGroup(const Station& s, uint64_t g) {
  RecordedGroup out;
  if (!s.replay.empty()) return s.replay[static_cast<std::size_t>(g % s.replay.size())];
  // Clock time goes out once at the start of every minute.
  if (s.clock && (g == 0 || GroupMinute(*s.clock, g) != GroupMinute(*s.clock, g - 1))) {
    ClockTime now = FromEpochMinutes(GroupMinute(*s.clock, g), s.clock->offsetHalfHours);
    out.blocks = Group4A(s, now);
    return out;
  }
  // A TMC service takes every fourth group; the others keep their schedule.
  if (s.tmc) {
    if (g % 4 == 3) {
      std::vector<std::array<uint16_t, 4>> cycle = TmcCycle(s);
      out.blocks = cycle[static_cast<size_t>((g / 4) % cycle.size())];
      return out;
    }
    g -= g / 4;
  }
  int rtSegments = RadioTextSegments(s);
  if (rtSegments == 0) {
    out.blocks = Group0A(s, static_cast<int>(g % 4), g);
    return out;
  }
  // Two 0A groups, then one 2A group, over and over.
  uint64_t cycle = g / 3;
  uint64_t inCycle = g % 3;
  if (inCycle < 2) {
    const uint64_t ordinal = cycle * 2 + inCycle;
    out.blocks = Group0A(s, static_cast<int>(ordinal % 4), ordinal);
  } else {
    out.blocks = Group2A(s, static_cast<int>(cycle % static_cast<uint64_t>(rtSegments)));
  }
  return out;
}

}  // namespace vboard::detail
