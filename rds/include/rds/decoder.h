// RDS decoder (IEC 62106): groups in, with their block error flags and the device time they were
// received at; a decoded station state and a stream of events out. Plain C++20, standard library
// only; nothing here knows the tuner, the board or the terminal.
//
//   rds::Decoder decoder;                       // RDS tables; Options{.rbds = true} for RBDS
//   for (const rds::Event& e : decoder.Add(group)) { ... }
//   const rds::StationState& s = decoder.State();
//
// Open data applications (group 3A registry) are forwarded to attached handlers: attach an
// `OdaHandler` under its application identification (e.g. 0xCD46 for RDS-TMC ALERT-C); it is
// told of each 3A registration of that application and receives every group of the group type
// the registration names (or the type given at attach time, until a registration names one).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rds {
namespace detail {
class TextCollector;
}

// ---------------------------------------------------------------------------------------------
// Input

// How one block came off the air. Uncorrectable blocks are never used; corrected blocks (a
// receiver's burst-error correction repaired them) are used as received, except for clock time,
// which is taken from error-free blocks only.
enum class BlockStatus : uint8_t { Ok = 0, Corrected = 1, Uncorrectable = 2 };

struct Group {
  std::array<uint16_t, 4> blocks{};  // A, B, C (or C'), D
  std::array<BlockStatus, 4> status{BlockStatus::Ok, BlockStatus::Ok, BlockStatus::Ok,
                                    BlockStatus::Ok};
  int64_t timeMs = 0;  // device time of reception, milliseconds (monotonic)

  bool Usable(int block) const {
    return status[static_cast<size_t>(block)] != BlockStatus::Uncorrectable;
  }
};

// A group type: number 0..15 and version (false A, true B). 8A is {8, false}.
struct GroupType {
  uint8_t number = 0;
  bool versionB = false;
  friend bool operator==(const GroupType&, const GroupType&) = default;
};

// ---------------------------------------------------------------------------------------------
// Decoded state

// A frequency of the AF codes: FM in kHz (87600..107900), or LF/MF in kHz (153..279, 531..1602).
struct Frequency {
  uint32_t kHz = 0;
  bool lfmf = false;  // an LF/MF frequency (after the code 250)
  friend bool operator==(const Frequency&, const Frequency&) = default;
};

enum class AfMethod : uint8_t { Unknown = 0, A = 1, B = 2 };

// One method-B list: the frequency it belongs to and the alternatives of it. `regional` marks
// an alternative that carries a regional variant (the pair sent in descending order).
struct AfEntry {
  Frequency frequency;
  bool regional = false;
  friend bool operator==(const AfEntry&, const AfEntry&) = default;
};
struct AfMethodBList {
  Frequency tuned;
  int announced = 0;  // frequencies the list header announces (the tuned one included)
  std::vector<AfEntry> entries;
  bool complete = false;
};

struct AfState {
  AfMethod method = AfMethod::Unknown;
  bool noAf = false;                 // "no AF exists" (code 224) was sent
  int announced = 0;                 // method A: frequencies the list header announces
  std::vector<Frequency> list;       // method A: every frequency of the list, in arrival order
  std::vector<AfMethodBList> lists;  // method B: one list per tuning frequency
  bool complete = false;             // method A: every announced frequency received
};

// A text (PS, RadioText, Long PS, PTYN) as decoded: `text` is the last whole, confirmed text
// (UTF-8, from the RDS G0 character set); `partial` what is being collected now, with '_' where
// a character has not arrived. `complete` once a whole text has been confirmed.
struct Text {
  std::string text;
  std::string partial;
  bool complete = false;
};

struct RadioText : Text {
  char flag = 'A';        // text A/B flag of `text` ('A' or 'B')
  bool versionB = false;  // `text` came in 2B groups (32 characters)
  bool received = false;  // any 2A/2B segment came
};

struct CivilTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
};

struct ClockTime {
  int32_t mjd = 0;
  CivilTime utc;
  CivilTime local;          // UTC + offset
  int offsetHalfHours = 0;  // signed, 30-minute steps
  int64_t receivedMs = 0;   // device time of the 4A group
};

// Programme item number (1A/1B block D).
struct ProgrammeItem {
  int day = 0, hour = 0, minute = 0;
};

// Slow labelling (1A): extended country code, language, programme item number.
struct SlowLabelling {
  std::optional<uint8_t> ecc;
  std::optional<uint16_t> language;  // language code (variant 3), 0..0x7F in use
  std::optional<ProgrammeItem> pin;
  bool linkageActuator = false;
};

// One other network (14A/14B).
struct OtherNetwork {
  uint16_t pi = 0;
  std::string ps;  // as far as received (UTF-8), '_' for missing characters
  bool psComplete = false;
  std::optional<uint8_t> pty;
  bool tp = false;
  std::optional<bool> ta;
  std::vector<Frequency> af;  // variant 4 (method A)
  // Mapped frequencies (variants 5..9): tuned frequency of this network -> frequency of the other.
  std::vector<std::pair<Frequency, Frequency>> mapped;
  std::optional<uint16_t> linkage;   // variant 12
  std::optional<ProgrammeItem> pin;  // variant 14
  int64_t lastSeenMs = 0;
};

// One open data application of the 3A registry.
struct OdaRegistration {
  uint16_t aid = 0;
  GroupType group;       // group type the application is carried in (number 0: none)
  bool carried = false;  // false when the registration names no group (type code 00000)
  uint16_t message = 0;  // block C: the application's own bits
  int64_t receivedMs = 0;
};

// RadioText+ (ODA 0x4BD7): two tags over the RadioText.
struct RtPlusTag {
  uint8_t contentType = 0;  // 0..63, see RtPlusContentTypeName
  uint8_t start = 0;        // first character in the RadioText
  uint8_t length = 0;       // characters (the coded length + 1)
  std::string text;         // the tagged characters of the RadioText they refer to
  friend bool operator==(const RtPlusTag&, const RtPlusTag&) = default;
};
struct RtPlus {
  bool registered = false;
  GroupType group;
  bool itemToggle = false;
  bool itemRunning = false;
  std::vector<RtPlusTag> tags;  // the last two tags (content type 0, dummy, left out)
};

// Block error rate: blocks received and lost over the last `windowMs` of device time.
struct BlockErrorRate {
  uint32_t blocks = 0;
  uint32_t uncorrectable = 0;
  uint32_t corrected = 0;
  double Rate() const { return blocks == 0 ? 0.0 : static_cast<double>(uncorrectable) / blocks; }
};

struct StationState {
  std::optional<uint16_t> pi;
  std::optional<uint8_t> pty;
  bool tp = false;
  std::optional<bool> ta;             // from 0A/0B and 15B
  std::optional<bool> music;          // M/S flag: true music, false speech
  uint8_t decoderIdentification = 0;  // DI bits d3..d0 as far as received
  Text ps;
  RadioText radioText;
  Text longPs;  // 15A, up to 32 bytes of UTF-8
  Text ptyn;    // 10A
  AfState af;
  SlowLabelling slowLabelling;
  std::optional<ClockTime> clock;
  std::vector<OtherNetwork> otherNetworks;
  std::vector<OdaRegistration> odas;
  RtPlus rtPlus;
  BlockErrorRate blockErrors;              // over the recent window
  uint64_t groups = 0;                     // groups taken (block B usable)
  std::array<uint32_t, 32> groupCounts{};  // by type: number x 2 + version
  int64_t lastGroupMs = 0;
};

// ---------------------------------------------------------------------------------------------
// Events: what changed with one group. The state holds the new values.

enum class EventKind : uint8_t {
  PiChanged,           // a new station (value: new PI); every other field was reset
  PtyChanged,          // value: PTY
  TpChanged,           // value: 0/1
  TaChanged,           // value: 0/1
  MusicSpeechChanged,  // value: 1 music, 0 speech
  PsChanged,           // a whole, confirmed PS differs from the last
  RadioTextChanged,    // a whole, confirmed RadioText differs from the last
  LongPsChanged,
  PtynChanged,
  AfChanged,             // a frequency or list was added or the method became known
  SlowLabellingChanged,  // ECC, language or PIN
  ClockTime,             // a 4A group (every one, even if the same time)
  OtherNetworkChanged,   // value: PI of the other network
  OtherNetworkTa,        // 14B: TA of the other network switched on/off; value: PI, flag: TA
  OdaRegistered,         // value: AID (new registration or a change of its group type)
  RtPlusChanged,         // tags or item flags changed
};

struct Event {
  EventKind kind{};
  int64_t timeMs = 0;  // device time of the group that caused it
  uint32_t value = 0;
  bool flag = false;
};

// ---------------------------------------------------------------------------------------------
// Open data applications

class OdaHandler {
 public:
  virtual ~OdaHandler() = default;
  // A 3A group registering this application (every one that comes, repeats included).
  virtual void OnRegistration(const OdaRegistration& registration) = 0;
  // A group of the application's group type whose blocks B, C and D are usable (block A may be
  // lost; blocks marked Corrected are passed as such).
  virtual void OnGroup(const Group& group) = 0;
  // The decoder started a new station (PI change or Reset): forget the old one.
  virtual void OnReset() {}
};

// ---------------------------------------------------------------------------------------------
// The decoder

struct Options {
  bool rbds = false;                  // programme type names of the RBDS table (North America)
  int64_t errorWindowMs = 10000;      // window of the block error rate
  int64_t otherNetworkTimeoutMs = 0;  // 0: other networks are kept until a new station
};

class Decoder {
 public:
  explicit Decoder(Options options = {});

  // Decodes one group. The returned events are valid until the next call.
  std::span<const Event> Add(const Group& group);
  // Forgets the station (as after a tune); attached handlers are told.
  void Reset();

  const StationState& State() const { return state_; }
  const Options& GetOptions() const { return options_; }

  // Attaches `handler` (not owned; it must outlive the decoder or be detached) to application
  // `aid`. `defaultGroup`, if given, is the group type forwarded before any 3A registration
  // names one (RDS-TMC: 8A). One handler per application; attaching again replaces it.
  void AttachOda(uint16_t aid, OdaHandler* handler,
                 std::optional<GroupType> defaultGroup = std::nullopt);
  void DetachOda(uint16_t aid);

 private:
  struct Impl;
  struct ImplDeleter {
    void operator()(Impl*) const;
  };
  void Emit(EventKind kind, uint32_t value = 0, bool flag = false);
  void ResetStation();
  void CountErrors(const Group& g);
  void SetTa(bool ta);
  void SetMusic(bool music);
  bool TextDone(const detail::TextCollector& collector, Text& out, EventKind kind, bool trim,
                bool utf8 = false);
  void AfCodes(uint16_t c);
  void Group0(const Group& g, bool versionB);
  void Group1(const Group& g, bool versionB);
  void Group2(const Group& g, bool versionB);
  void Group3A(const Group& g);
  void Group4A(const Group& g);
  void Group10A(const Group& g);
  void Group14(const Group& g, bool versionB);
  void Group15(const Group& g, bool versionB);
  void ForwardOda(const Group& g, GroupType type);
  void RtPlusGroup(const Group& g);
  bool UpdateRtPlusTexts(bool callerReports);

  Options options_;
  StationState state_;
  std::vector<Event> events_;
  std::unique_ptr<Impl, ImplDeleter> impl_;
};

// ---------------------------------------------------------------------------------------------
// Tables and helpers (IEC 62106 code tables)

// One byte of the RDS G0 character set as UTF-8: line breaks (0x0A, 0x0B) as a space, the soft
// hyphen (0x1F) as nothing, other control codes as "?".
std::string CharacterUtf8(uint8_t code);
// A run of G0 bytes as UTF-8.
std::string TextUtf8(std::span<const uint8_t> codes);
// Programme type name, from the RDS table or the RBDS table ("" outside 0..31).
const char* ProgrammeTypeName(int pty, bool rbds);
// Language of slow labelling variant 3 ("" when not assigned).
const char* LanguageName(int code);
// Country of a PI's first nibble and an extended country code ("" when not known).
const char* CountryName(uint16_t pi, uint8_t ecc);
// RadioText+ content type name (e.g. "ITEM.TITLE"), "" outside 0..63.
const char* RtPlusContentTypeName(int contentType);
// Civil date of a Modified Julian Day (the standard's conversion, valid 1900-03-01..2100-02-28).
CivilTime DateOfModifiedJulianDay(int32_t mjd);
// Frequency of an AF code (1..204 FM; with lfmf 1..135 LF/MF); nullopt for other codes.
std::optional<Frequency> AfCodeFrequency(uint8_t code, bool lfmf);

}  // namespace rds
