// fmradio's command results, as text for people or as one JSON object per line for scripts.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "rds/decoder.h"
#include "station_view.h"
#include "sweep_plot.h"
#include "tuner_session.h"

namespace fmradio {

// Where a tune, seek or step ended, with what was asked of it.
struct TunedReport {
  std::string command;         // "tune", "seek" or "step"
  std::string direction;       // seek, step: "up" or "down"
  Reception reception;         // the tuner's own report (GetFrequency: a 100 kHz grid)
  std::optional<float> asked;  // tune, step: the frequency asked for
  bool bandEdge = false;       // seek: ended on the band edge with no station there
  std::string note;            // e.g. the asked frequency lies outside the band
};

struct ListenReport {
  Reception reception;
  double deviceSeconds = 0;
  const rds::StationState* station = nullptr;
  bool rbds = false;         // programme type names of the RBDS table
  RdsLoss loss;              // blocks the module counted late or out of sequence meanwhile
  bool interrupted = false;  // ended early by a signal
};

struct StatusReport {
  Reception reception;
  SignalStrength strength;
  TmcStatus tmc;
};

void ReportTuned(std::FILE* out, bool json, const TunedReport& tuned);
void ReportScan(std::FILE* out, bool json, const ScanResult& scan);
// `plot`: where the picture went and how it is laid out; null when none was drawn.
void ReportSweep(std::FILE* out, bool json, const SweepResult& sweep, const std::string& plotFile,
                 const PlotGeometry* plot);
void ReportListen(std::FILE* out, bool json, const ListenReport& listen);
void ReportStatus(std::FILE* out, bool json, const StatusReport& status);
void ReportError(std::FILE* out, bool json, const std::string& command, const std::string& error);

// Shared with the live listening view and the interactive radio.
std::string LossText(const RdsLoss& loss);
// A scan's station in one line: "  87.60  level 9  IF 54  D201  \"CLASSIC \"".
std::string StationText(const ScanStation& s);  // "8 blocks late, 4 out of sequence"
// "95 MHz is outside the Japan band, 76–90"; empty for a frequency inside the band.
std::string OutsideBandNote(float megahertz, Band band);

}  // namespace fmradio
