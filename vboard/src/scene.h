// The radio scene: stations on the air around the device and what the antenna receives.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vboard::detail {

// One recorded group: four blocks, `present` bit i set when block i was received.
struct RecordedGroup {
  std::array<uint16_t, 4> blocks{};
  uint8_t present = 0x0F;
};

// Clock time carried in group 4A: UTC date and time at device time 0, local offset.
struct ClockTime {
  int year = 2000, month = 1, day = 1, hour = 0, minute = 0;
  int offsetHalfHours = 0;  // local time = UTC + offset x 30 min
};

// An RDS-TMC service a station broadcasts (ALERT-C: 3A registration, 8A groups).
struct TmcService {
  int ltn = 1;           // location table number; 0 marks an encrypted service
  int sid = 1;           // service identifier
  int scope = 0xF;       // bits I N R U (3..0)
  bool afi = false;      // every alternative frequency carries the service
  int gap = 0;           // gap code 0..3
  std::string provider;  // service provider name (up to 8), empty: none sent
};

// One free-format field of a multi-group message: its 4-bit label and its value.
struct TmcField {
  int label = 0;
  uint32_t value = 0;
};

// One TMC user message: single-group without free-format fields, multi-group with them.
struct TmcMessage {
  int event = 0;  // 11 bits
  int location = 0;
  bool negative = false;
  int extent = 0;    // 0..7
  int duration = 0;  // duration and persistence code (single group)
  bool diversion = false;
  int continuityIndex = 1;  // multi-group
  std::vector<TmcField> fields;
};

struct Station {
  uint32_t hz = 0;
  int level = 0;  // 0..15 on channel (at device time 0 when the station fades)
  // Level over device time: (seconds, level) points after the start, linear between them,
  // constant after the last.
  std::vector<std::pair<double, double>> fade;
  // RDS content built into groups 0A, 2A and 4A, or a recorded log replayed as it is.
  bool hasRds = false;
  uint16_t pi = 0;
  uint8_t pty = 0;
  bool tp = false;
  bool ta = false;
  std::string ps = "        ";  // 8 characters
  std::string radioText;        // up to 64 characters; empty: no group 2A
  std::optional<ClockTime> clock;
  std::vector<uint32_t> afKHz;        // alternative frequencies (method A in 0A), up to 25
  std::vector<RecordedGroup> replay;  // non-empty: replayed instead of built groups
  double errorRate = 0.0;             // per-block error probability on top of the level's
  // IF counter while this station is the signal the receiver hears (directly or as an image),
  // instead of the one its offset gives.
  std::optional<int> ifCount;
  // Level the chip's level register shows while it stands where a search stopped on this
  // station (the station faded or peaked as the search met it); a tune reads `level` again.
  std::optional<int> searchStopLevel;
  std::optional<TmcService> tmc;
  std::vector<TmcMessage> tmcMessages;
};

// The station's level at device time `atNs`.
double LevelAt(const Station& station, uint64_t atNs);

// When the chip raises FRRFLAG: after every tune and search (as it should), after tunes only
// (a search never ends), or never (the PLL never settles).
enum class FrrFlagMode { Always, TunesOnly, Never };

struct Scene {
  std::vector<Station> stations;
  FrrFlagMode frrFlag = FrrFlagMode::Always;
};

// Parses the scene-file text. `baseDir` resolves relative "replay" paths.
std::optional<Scene> ParseScene(std::string_view text, const std::string& baseDir,
                                std::string* error);
// The scene in the file at `path` (its replay logs found beside it); nothing, with the reason in
// `why`, when the path is a folder, cannot be read or does not parse.
std::optional<Scene> ReadSceneFile(const std::string& path, std::string* why);
// Parses an RDS Spy hex log: four blocks per line, "----" for a block not received.
std::vector<RecordedGroup> ParseRdsSpyLog(std::string_view text);

std::string_view DefaultSceneText();

// What the receiver sees at a receive frequency with a given injection side.
struct Reception {
  int level = 0;                     // 0..15
  int ifCount = 0;                   // 0..127, 49..62 on channel
  const Station* station = nullptr;  // the station heard directly, if any
  double stationLevel = 0.0;         // its level at this frequency
  int stationIndex = -1;
  int dominantIndex = -1;  // the station whose signal (direct or image) sets level and IF
};
// What the receiver sees at a receive frequency with a given injection side at device time `atNs`
// (stations that fade have another level at another time).
Reception Receive(const Scene& scene, int64_t receiveHz, bool highSide, uint64_t atNs);

}  // namespace vboard::detail
