// One session of the tuner for fmradio's commands: bring-up, tuning, search, step, RDS
// collection and decoding, reception status. Everything goes through the module's exports.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command_line.h"
#include "quintrel_api.h"
#include "rds/decoder.h"
#include "rds/tmc/decoder.h"
#include "station_view.h"
#include "tmc_dump.h"

namespace fmradio {

// Where the tuner stands: the frequency of the last register read and its level, IF counter and
// PLL lock (TEA5764RegisterControl).
struct Reception {
  float megahertz = 0;
  bool inBand = true;
  int level = 0;    // 0 to 15
  int ifCount = 0;  // 0 to 127
  bool pllLocked = false;
};

// What the module counted of RDS blocks that did not make whole groups (its status dump):
// blocks read late, after the chip had overrun them ("Overflow"), and blocks out of sequence,
// the ones before them lost ("FrameError").
struct RdsLoss {
  int64_t late = 0, outOfSequence = 0;
  bool Any() const { return late > 0 || outOfSequence > 0; }
};

struct ScanStation {
  float megahertz = 0;
  int level = 0, ifCount = 0;
  std::optional<uint16_t> pi;
  std::string ps;  // as far as received ('_' for missing characters); empty without RDS
  bool psComplete = false;
  RdsLoss loss;  // while it was named
};

// A search stop that a tune on the frequency, with the module's own injection-side choice, does
// not hear at the stop level: the image of a station 450 kHz away that the search's injection
// side let through.
struct ImageStop {
  float megahertz = 0;
  int searchLevel = 0, tunedLevel = 0;
};

struct ScanResult {
  Band band = Band::Europe;
  int level = 7;
  std::vector<ScanStation> stations;  // by frequency
  std::vector<ImageStop> images;
  double deviceSeconds = 0;
  bool interrupted = false;  // ended early by the stop check: the stations found until then
  Reception back;  // where the scan left the tuner: the station it started on, tuned again
};

// One 100 kHz step of a sweep: what a tune there hears.
struct SweepPoint {
  float megahertz = 0;
  int level = 0, ifCount = 0;
};

struct SweepResult {
  Band band = Band::Europe;
  std::vector<SweepPoint> points;     // every 100 kHz step, bottom to top
  std::vector<ScanStation> stations;  // named by a scan, to mark on the picture
  bool interrupted = false;           // ended early by the stop check: the steps until then
  double deviceSeconds = 0;
  Reception back;  // where the sweep left the tuner: the station it started on
};

struct SignalStrength {
  int level = 0, groupRatePercent = 0, ifCount = 0, goodBlockPercent = 0;
};

class TunerSession {
 public:
  explicit TunerSession(const QuintrelApi& api) : api_(api) { AttachTmc(); }
  ~TunerSession();
  TunerSession(const TunerSession&) = delete;
  TunerSession& operator=(const TunerSession&) = delete;

  // Creates the host's event, sets the fill size and starts the tuner. False with `error` set.
  bool Start(int groupsPerFill, Band band, std::string* error);
  // Asked between fills and between search stops: true ends a Listen or Scan early (a signal,
  // a key). Null: never.
  void SetStopCheck(std::function<bool()> stop) { stop_ = std::move(stop); }
  bool StopRequested() const { return stop_ && stop_(); }
  // Every accepted RDS group also goes to this file as an RDS Spy hex log line (null: none).
  void SetSpyLog(std::FILE* file) { spy_ = file; }
  Band band() const { return band_; }

  // Each false with `error` set when the tuner failed (no frequency-ready, search failed, or the
  // module lacks the export). Each starts a new station for the decoder. A scan ends by tuning
  // again the station it started on (the frequency last asked of Tune, else where the tuner
  // stood).
  bool Tune(float megahertz, std::string* error);
  bool Seek(bool up, int level, std::string* error);
  bool Step(bool up, std::string* error);
  bool Scan(int level, ScanResult* result, std::string* error,
            const std::function<void(const ScanStation&)>& found = nullptr);

  // Tunes every 100 kHz step of the band, bottom to top, and reads level and IF counter; then
  // tunes the station it started on again. The scan's stations are not filled in here.
  bool Sweep(SweepResult* result, std::string* error);

  Reception ReadReception() const;
  bool SignalStrengthOf(SignalStrength* s, std::string* error) const;
  // GetTMCStatus, read back from the debug output file.
  bool TmcStatusDump(TmcStatus* status, std::string* error) const;
  // The module's counts of late and out-of-sequence blocks since its start (from the status
  // dump); nothing when the dump cannot be had.
  std::optional<RdsLoss> LossCounts() const;

  // Waits at most `ms` device milliseconds for the next fill and decodes it; the groups decoded.
  int Poll(uint32_t ms);
  // Decodes for `ms` device milliseconds, or until `done` says so (checked after every fill) or
  // the stop check asks; false when the stop check ended it.
  bool Listen(uint32_t ms, const std::function<bool()>& done = nullptr);

  const rds::Decoder& rds() const { return rds_; }
  const rds::StationState& station() const { return rds_.State(); }
  // Programme type names of the RBDS table (North America) instead of the RDS table.
  void SetRbds(bool rbds) {
    rds_ = rds::Decoder(rds::Options{.rbds = rbds});
    AttachTmc();
  }
  // The RDS-TMC decoder attached to the RDS decoder (ALERT-C); its message list lives as long as
  // the session and across tunes to the same programme.
  rds::tmc::Decoder& tmc() { return tmc_; }
  const rds::tmc::Decoder& tmc() const { return tmc_; }
  // Off: the traffic decoder takes no groups (the radio checks another frequency); on again: it
  // starts afresh on the groups that come (same programme: its list goes on).
  void SetTmcListening(bool on);
  // Device time of the first group fetched since the last tune, and of the last group fetched
  // at all (confirmed or not; nullopt: none yet): the ends of an RDS gap.
  std::optional<uint32_t> FirstGroupMs() const { return firstGroupMs_; }
  std::optional<uint32_t> LastGroupMs() const { return lastGroupMs_; }
  bool Rbds() const { return rds_.GetOptions().rbds; }
  // Each event of the decoder goes here as it is decoded (null: none).
  void SetEventSink(std::function<void(const rds::Event&)> sink) { sink_ = std::move(sink); }
  // Groups decoded per second of device time over the last two seconds.
  double GroupRate() const;
  float BandBottom() const { return band_ == Band::Japan ? 76.0f : 87.5f; }
  float BandTop() const { return band_ == Band::Japan ? 90.0f : 108.0f; }

 private:
  void NewStation();
  void AttachTmc();
  void Accept(const std::array<uint16_t, 4>& group);
  // Listens until the station's PS is complete; gives up early on a station without RDS.
  void Name();
  // The module's copy of the RDS registers: the last block its interrupt thread read.
  std::array<unsigned char, 16> RdsImage() const;

  QuintrelApi api_;
  void* event_ = nullptr;
  bool started_ = false;
  Band band_ = Band::Europe;
  int groupsPerFill_ = 1;
  std::optional<float> asked_;  // the frequency of the last Tune, until a search or step
  std::FILE* spy_ = nullptr;
  std::function<bool()> stop_;
  rds::Decoder rds_;
  std::function<void(const rds::Event&)> sink_;
  rds::tmc::Decoder tmc_;
  std::optional<uint32_t> firstGroupMs_, lastGroupMs_;
  SettledRows spyRows_;  // the station's rows last written to the spy log
  // The first group after a tune may join blocks of the station before (the module's block
  // sequence runs on across tunes); it is kept back until the next group confirms its PI.
  std::optional<std::array<uint16_t, 4>> unconfirmed_;
  bool confirmed_ = false;
  int groupsSeen_ = 0;     // groups fetched since the tune, confirmed or not
  bool skipFill_ = false;  // with several groups per fill, the first fill after a tune
  std::array<unsigned char, 16> rdsImageAtTune_{};
  std::deque<uint32_t> groupTimes_;  // device ms of the recent groups
};

// The counts that grew from `before` to `after` (none when either is missing).
RdsLoss LossBetween(const std::optional<RdsLoss>& before, const std::optional<RdsLoss>& after);

// Device milliseconds since the device clock started.
uint32_t DeviceMilliseconds();

}  // namespace fmradio
