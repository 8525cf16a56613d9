// fmradio's command results, as text for people or as one JSON object per line for scripts.
#pragma once

#include <cstdio>
#include <string>

#include "rds_decoder.h"
#include "tuner_session.h"

namespace fmradio {

struct ListenReport {
  Reception reception;
  double deviceSeconds = 0;
  const RdsDecoder* rds = nullptr;
};

struct StatusReport {
  Reception reception;
  SignalStrength strength;
  TmcStatus tmc;
};

// "tune", "seek" or "step" with where it ended.
void ReportTuned(std::FILE* out, bool json, const std::string& command, const std::string& detail,
                 const Reception& r, bool bandEdge);
void ReportScan(std::FILE* out, bool json, const ScanResult& scan);
void ReportListen(std::FILE* out, bool json, const ListenReport& listen);
void ReportStatus(std::FILE* out, bool json, const StatusReport& status);
void ReportError(std::FILE* out, bool json, const std::string& command, const std::string& error);

// Shared with the live listening view and the interactive radio.
std::string ClockText(const RdsClockTime& t);
std::string GroupTypeName(int index);          // "0A", "2B", ...
std::string FlagsText(const RdsDecoder& rds);  // "PTY 3, TP, TA"

}  // namespace fmradio
