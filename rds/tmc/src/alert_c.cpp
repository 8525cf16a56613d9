// ALERT-C layouts and code tables (ISO 14819-1).
#include "rds/tmc/alert_c.h"

#include <cstdio>

namespace rds::tmc {

bool IsAlertCAid(uint16_t aid) {
  return aid == kAlertCAid || aid == kAlertCAidOld;
}

std::string ScopeLetters(uint8_t scope) {
  std::string s;
  if (scope & kInternational) s += 'I';
  if (scope & kNational) s += 'N';
  if (scope & kRegional) s += 'R';
  if (scope & kUrban) s += 'U';
  return s.empty() ? "-" : s;
}

std::optional<ServiceBits> ParseServiceBits(uint16_t c) {
  ServiceBits bits;
  bits.variant = c >> 14;
  if (bits.variant == 0) {
    bits.ltn = static_cast<uint8_t>((c >> 6) & 0x3F);
    bits.afi = (c >> 5) & 1;
    bits.enhancedMode = (c >> 4) & 1;
    bits.scope = static_cast<uint8_t>(c & 0xF);
    return bits;
  }
  if (bits.variant == 1) {
    bits.gap = static_cast<uint8_t>((c >> 12) & 3);
    bits.sid = static_cast<uint8_t>((c >> 6) & 0x3F);
    bits.activityTime = static_cast<uint8_t>((c >> 4) & 3);
    bits.windowTime = static_cast<uint8_t>((c >> 2) & 3);
    bits.delayTime = static_cast<uint8_t>(c & 3);
    return bits;
  }
  return std::nullopt;  // variants 2 and 3 are reserved
}

uint16_t ServiceBitsBlockC(const ServiceBits& b) {
  if (b.variant == 0) {
    return static_cast<uint16_t>((b.ltn & 0x3F) << 6 | (b.afi ? 1 : 0) << 5 |
                                 (b.enhancedMode ? 1 : 0) << 4 | (b.scope & 0xF));
  }
  return static_cast<uint16_t>(1 << 14 | (b.gap & 3) << 12 | (b.sid & 0x3F) << 6 |
                               (b.activityTime & 3) << 4 | (b.windowTime & 3) << 2 |
                               (b.delayTime & 3));
}

int GapGroups(uint8_t code) {
  static constexpr int kGroups[4] = {3, 5, 8, 11};
  return kGroups[code & 3];
}
int ActivitySeconds(uint8_t code) {
  return 4 << (code & 3);
}
int WindowSeconds(uint8_t code) {
  return 1 << (code & 3);
}
int DelaySeconds(uint8_t code) {
  return code & 3;
}

UserGroup ParseGroup8A(uint16_t b, uint16_t c, uint16_t d) {
  UserGroup g;
  if (b & 0x10) {
    g.kind = GroupKind::Tuning;
    g.variant = static_cast<uint8_t>(b & 0xF);
    g.c = c;
    g.d = d;
    return g;
  }
  g.dpOrCi = static_cast<uint8_t>(b & 7);
  bool single = (b & 0x08) != 0;
  if (single || (c & 0x8000)) {
    g.kind = single ? GroupKind::Single : GroupKind::First;
    g.diversion = single && (c & 0x8000);
    g.negative = (c >> 14) & 1;
    g.extent = static_cast<uint8_t>((c >> 11) & 7);
    g.event = static_cast<uint16_t>(c & 0x7FF);
    g.location = d;
    return g;
  }
  g.kind = GroupKind::Subsequent;
  g.second = (c >> 14) & 1;
  g.remaining = static_cast<uint8_t>((c >> 12) & 3);
  g.freeBits = static_cast<uint32_t>(c & 0x0FFF) << 16 | d;
  return g;
}

Blocks8A SingleGroupBlocks(uint8_t dp, bool diversion, bool negative, uint8_t extent,
                           uint16_t event, uint16_t location) {
  return {static_cast<uint16_t>(0x08 | (dp & 7)),
          static_cast<uint16_t>((diversion ? 1 : 0) << 15 | (negative ? 1 : 0) << 14 |
                                (extent & 7) << 11 | (event & 0x7FF)),
          location};
}
Blocks8A FirstGroupBlocks(uint8_t ci, bool negative, uint8_t extent, uint16_t event,
                          uint16_t location) {
  return {static_cast<uint16_t>(ci & 7),
          static_cast<uint16_t>(0x8000 | (negative ? 1 : 0) << 14 | (extent & 7) << 11 |
                                (event & 0x7FF)),
          location};
}
Blocks8A SubsequentGroupBlocks(uint8_t ci, bool second, uint8_t remaining, uint32_t freeBits) {
  return {static_cast<uint16_t>(ci & 7),
          static_cast<uint16_t>((second ? 1 : 0) << 14 | (remaining & 3) << 12 |
                                ((freeBits >> 16) & 0x0FFF)),
          static_cast<uint16_t>(freeBits & 0xFFFF)};
}
Blocks8A TuningBlocks(uint8_t variant, uint16_t c, uint16_t d) {
  return {static_cast<uint16_t>(0x10 | (variant & 0xF)), c, d};
}

int LabelBits(Label label) {
  static constexpr int kBits[16] = {3, 3, 5, 5, 5, 8, 8, 8, 8, 11, 16, 16, 16, 16, 0, 0};
  return kBits[static_cast<int>(label) & 0xF];
}

const char* LabelName(Label label) {
  static constexpr const char* kNames[16] = {
      "duration",   "control",          "length",        "speed limit",
      "quantifier", "quantifier",       "supplementary", "start time",
      "stop time",  "additional event", "diversion",     "destination",
      "reserved",   "cross linkage",    "separator",     "reserved"};
  return kNames[static_cast<int>(label) & 0xF];
}

std::vector<FreeField> ParseFreeFormat(const std::vector<bool>& bits) {
  std::vector<FreeField> fields;
  size_t at = 0;
  auto take = [&](int n) {
    uint16_t v = 0;
    for (int i = 0; i < n; ++i) v = static_cast<uint16_t>(v << 1 | (bits[at++] ? 1 : 0));
    return v;
  };
  while (at + 4 <= bits.size()) {
    bool restZero = true;
    for (size_t i = at; i < bits.size(); ++i) restZero = restZero && !bits[i];
    if (restZero) break;
    Label label = static_cast<Label>(take(4));
    int n = LabelBits(label);
    if (at + static_cast<size_t>(n) > bits.size()) break;
    fields.push_back(FreeField{label, take(n)});
  }
  return fields;
}

std::vector<bool> FreeFormatBits(const std::vector<FreeField>& fields) {
  std::vector<bool> bits;
  auto put = [&](uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bits.push_back((v >> i) & 1);
  };
  for (const FreeField& f : fields) {
    put(static_cast<uint32_t>(f.label), 4);
    put(f.value, LabelBits(f.label));
  }
  while (bits.empty() || bits.size() % 28 != 0) bits.push_back(false);
  return bits;
}

const char* ControlCodeName(uint8_t code) {
  static constexpr const char* kNames[8] = {"urgency up",
                                            "urgency down",
                                            "directionality changed",
                                            "duration type reversed",
                                            "spoken duration reversed",
                                            "diversion advised",
                                            "extent +8",
                                            "extent +16"};
  return kNames[code & 7];
}

int LengthKm(uint8_t code) {
  code &= 0x1F;
  if (code == 0) return 101;
  if (code <= 10) return code;
  if (code <= 15) return 10 + (code - 10) * 2;
  return 20 + (code - 15) * 5;
}

int SpeedLimitKmh(uint8_t code) {
  return (code & 0x1F) * 5;
}

std::string TimeCodeText(uint8_t code) {
  static constexpr const char* kMonths[12] = {"January",   "February", "March",    "April",
                                              "May",       "June",     "July",     "August",
                                              "September", "October",  "November", "December"};
  char text[32];
  if (code <= 95) {
    std::snprintf(text, sizeof text, "%02d:%02d", code / 4, code % 4 * 15);
  } else if (code <= 200) {
    int hours = code - 96;
    std::snprintf(text, sizeof text, "day +%d %02d:00", hours / 24, hours % 24);
  } else if (code <= 231) {
    std::snprintf(text, sizeof text, "day %d of month", code - 200);
  } else {
    int n = code - 232;
    std::snprintf(text, sizeof text, "%s %s", n % 2 == 0 ? "mid" : "end", kMonths[n / 2]);
  }
  return text;
}

const char* DurationText(uint8_t code, DurationType type) {
  static constexpr const char* kDynamic[8] = {
      "no duration given", "15 minutes", "30 minutes", "1 hour",
      "2 hours",           "3 hours",    "4 hours",    "rest of the day"};
  static constexpr const char* kLonger[8] = {
      "no duration given", "next few hours",   "rest of the day",  "until tomorrow evening",
      "rest of the week",  "end of next week", "end of the month", "long period"};
  return (type == DurationType::Dynamic ? kDynamic : kLonger)[code & 7];
}

Persistence PersistenceOf(uint8_t code, DurationType type) {
  code &= 7;
  if (type == DurationType::Dynamic) {
    static constexpr int kMinutes[7] = {15, 15, 30, 60, 120, 180, 240};
    if (code == 7) return {0, 1};
    return {kMinutes[code], 0};
  }
  if (code == 0) return {60, 0};
  if (code == 1) return {120, 0};
  if (code == 2) return {0, 1};
  return {0, 2};
}

uint32_t AfCodeKHz(uint8_t code) {
  return code >= 1 && code <= 204 ? 87500u + 100u * code : 0u;
}

}  // namespace rds::tmc
