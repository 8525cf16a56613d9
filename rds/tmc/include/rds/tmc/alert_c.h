// ALERT-C (ISO 14819-1) bit layouts of RDS-TMC: the service's 3A registration bits, the 8A
// groups (single-group, first and subsequent groups of a multi-group message, tuning
// information) and the free-format labels of multi-group messages, with their code tables.
// Pure functions on plain data; no state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rds::tmc {

// Application identifications of RDS-TMC ALERT-C in the 3A registry.
inline constexpr uint16_t kAlertCAid = 0xCD46;
inline constexpr uint16_t kAlertCAidOld = 0xCD47;  // the early ALERT-C services
bool IsAlertCAid(uint16_t aid);

// Message geographical scope bits of variant 0 (and of other networks in tuning variant 9).
enum ScopeBit : uint8_t { kUrban = 1, kRegional = 2, kNational = 4, kInternational = 8 };
// "INRU" letters of the scope bits set ("-" for none).
std::string ScopeLetters(uint8_t scope);

// 3A block C (the application's bits) of ALERT-C.
struct ServiceBits {
  int variant = 0;  // 0: location table and scope; 1: gap, service id and timing
  // variant 0
  uint8_t ltn = 0;            // location table number; 0: an encrypted service
  bool afi = false;           // alternative frequency indicator: every AF carries the service
  bool enhancedMode = false;  // M: 1 enhanced mode (time windows below), 0 basic mode
  uint8_t scope = 0;          // ScopeBit
  // variant 1
  uint8_t gap = 0;                                          // code 0..3
  uint8_t sid = 0;                                          // service identifier 0..63
  uint8_t activityTime = 0, windowTime = 0, delayTime = 0;  // codes 0..3 (enhanced mode)
};
std::optional<ServiceBits> ParseServiceBits(uint16_t blockC);
uint16_t ServiceBitsBlockC(const ServiceBits& bits);  // the inverse (scene builder, tests)

// Groups between two TMC groups of a basic-mode service: 3, 5, 8, 11 for codes 0..3.
int GapGroups(uint8_t code);
// Enhanced mode timing in seconds: activity 4, 8, 16, 32; window 1, 2, 4, 8; delay 0..3.
int ActivitySeconds(uint8_t code);
int WindowSeconds(uint8_t code);
int DelaySeconds(uint8_t code);

// ---------------------------------------------------------------------------------------------
// 8A groups (blocks B, C, D)

enum class GroupKind { Single, First, Subsequent, Tuning };

struct UserGroup {
  GroupKind kind = GroupKind::Single;
  // Single: duration and persistence; First/Subsequent: continuity index.
  uint8_t dpOrCi = 0;
  // Single and First:
  bool diversion = false;  // single group only (a first group's bit 15 marks it as first)
  bool negative = false;   // direction bit: 1 the negative direction
  uint8_t extent = 0;      // 0..7 steps
  uint16_t event = 0;      // 11 bits
  uint16_t location = 0;   // block D
  // Subsequent:
  bool second = false;    // SG: the second group of the message
  uint8_t remaining = 0;  // GSI: groups still to come after this one
  uint32_t freeBits = 0;  // 28 bits: block C bits 11..0 then block D
  // Tuning information:
  uint8_t variant = 0;
  uint16_t c = 0, d = 0;
};
UserGroup ParseGroup8A(uint16_t blockB, uint16_t blockC, uint16_t blockD);

// Builders, the inverse of the parser (scene groups, tests): blocks B (low 5 bits), C, D.
struct Blocks8A {
  uint16_t b = 0, c = 0, d = 0;  // b: the five low bits of block B only
};
Blocks8A SingleGroupBlocks(uint8_t dp, bool diversion, bool negative, uint8_t extent,
                           uint16_t event, uint16_t location);
Blocks8A FirstGroupBlocks(uint8_t ci, bool negative, uint8_t extent, uint16_t event,
                          uint16_t location);
Blocks8A SubsequentGroupBlocks(uint8_t ci, bool second, uint8_t remaining, uint32_t freeBits);
Blocks8A TuningBlocks(uint8_t variant, uint16_t c, uint16_t d);

// ---------------------------------------------------------------------------------------------
// Free format (multi-group messages): a 4-bit label, then its data, over the 28 bits of each
// subsequent group in order.

enum class Label : uint8_t {
  Duration = 0,         // 3 bits
  ControlCode = 1,      // 3 bits
  Length = 2,           // 5 bits: length of route affected
  SpeedLimit = 3,       // 5 bits
  Quantifier5 = 4,      // 5 bits
  Quantifier8 = 5,      // 8 bits
  Supplementary = 6,    // 8 bits: supplementary information code
  StartTime = 7,        // 8 bits
  StopTime = 8,         // 8 bits
  AdditionalEvent = 9,  // 11 bits
  DiversionRoute = 10,  // 16 bits: detailed diversion instructions (a location)
  Destination = 11,     // 16 bits (a location)
  Reserved12 = 12,      // 16 bits, reserved for future use
  CrossLinkage = 13,    // 16 bits: source of the problem on another route (a location)
  Separator = 14,       // 0 bits: what follows belongs to the next event of the message
  Reserved15 = 15,      // 0 bits
};
int LabelBits(Label label);
const char* LabelName(Label label);  // "duration", "control", "length", ...

struct FreeField {
  Label label = Label::Duration;
  uint16_t value = 0;
  friend bool operator==(const FreeField&, const FreeField&) = default;
};

// The fields of the free-format bits (28 per subsequent group, first bit first). Parsing stops
// where the rest is too short for the next label's data, and at a rest of zero bits (padding).
std::vector<FreeField> ParseFreeFormat(const std::vector<bool>& bits);
// The inverse: fields to bits, padded with zeros to whole groups of 28.
std::vector<bool> FreeFormatBits(const std::vector<FreeField>& fields);

// Control codes (label 1).
enum ControlCode : uint8_t {
  kUrgencyUp = 0,              // default urgency increased by one level
  kUrgencyDown = 1,            // reduced by one level
  kDirectionalityChanged = 2,  // unidirectional <-> bidirectional
  kDurationTypeReversed = 3,   // dynamic <-> longer lasting
  kSpokenDurationReversed = 4,
  kDiversionAdvised = 5,  // as the diversion bit of a single group
  kExtentPlus8 = 6,
  kExtentPlus16 = 7,
};
const char* ControlCodeName(uint8_t code);

// Length of route affected (label 2) in km; 0 stands for more than 100 km (returned as 101).
int LengthKm(uint8_t code);
// Speed limit advice (label 3): code x 5 km/h.
int SpeedLimitKmh(uint8_t code);
// Explicit start or stop time (labels 7, 8) as text: "HH:MM" (0..95, quarter hours), "day +N
// HH:00" (96..200, hours from midnight of the day of receipt), "day N of month" (201..231),
// "mid <month>" / "end <month>" (232..255).
std::string TimeCodeText(uint8_t code);

// Duration (and persistence) of a message: the 3-bit code read by its duration type.
enum class DurationType : uint8_t { Dynamic, LongerLasting };
const char* DurationText(uint8_t code, DurationType type);
// How long a message stays after it was last received: minutes, or until midnight (of the day of
// receipt, or of the next day) when `untilMidnightDays` is 1 or 2.
struct Persistence {
  int minutes = 0;
  int untilMidnightDays = 0;
};
Persistence PersistenceOf(uint8_t code, DurationType type);

// FM frequency of an AF code (1..204) in kHz; 0 for any other code.
uint32_t AfCodeKHz(uint8_t code);

}  // namespace rds::tmc
