// fmradio: the host program that loads the tuner module. It loads libQuintrel.so by name, starts
// the tuner with an event of its own and runs its commands in order in that one session: scan,
// tune, listen (RDS decoded here), seek, step, status; or the interactive radio.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"
#include "debug_log.h"
#include "interactive.h"
#include "json_writer.h"
#include "project_version.h"
#include "quintrel_api.h"
#include "reports.h"
#include "sweep_plot.h"
#include "traffic_commands.h"
#include "tuner_session.h"
#include "vboard/testing.h"

namespace fmradio {
namespace {

const char* CommandName(Command::Kind kind) {
  switch (kind) {
    case Command::Scan:
      return "scan";
    case Command::Tune:
      return "tune";
    case Command::Listen:
      return "listen";
    case Command::Seek:
      return "seek";
    case Command::Step:
      return "step";
    case Command::Status:
      return "status";
    case Command::Sweep:
      return "sweep";
    case Command::Tmc:
      return "tmc";
    case Command::Follow:
      return "follow";
  }
  return "?";
}

// While listening: on a terminal the station's rows redrawn in place, otherwise a plain line for
// each row that changed once its value is settled (a whole, confirmed text).
class ListenView {
 public:
  ListenView(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

  void Update(const TunerSession& session) {
    const std::vector<StationRow> rows = StationRows(session.station(), session.Rbds());
    if (!terminal_) {
      for (const StationRow& row : settled_.Changed(rows)) {
        std::fprintf(out_, "  %-15s %s\n", row.label.c_str(), row.value.c_str());
      }
      std::fflush(out_);
      return;
    }
    std::vector<std::string> lines;
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f groups/s", session.GroupRate());
    lines.push_back(std::string("  ") + rate + ", " + GroupCountsText(session.station()));
    for (const StationRow& row : rows) {
      char label[24];
      std::snprintf(label, sizeof label, "  %-15s ", row.label.c_str());
      lines.push_back(label + row.value);
    }
    if (lines == shown_) return;
    if (!shown_.empty()) std::fprintf(out_, "\x1b[%zuA", shown_.size());
    for (const std::string& line : lines) std::fprintf(out_, "\r\x1b[K%s\n", line.c_str());
    // Rows that went away (a new station) are cleared.
    for (size_t i = lines.size(); i < shown_.size(); ++i) std::fprintf(out_, "\r\x1b[K\n");
    if (shown_.size() > lines.size()) {
      std::fprintf(out_, "\x1b[%zuA", shown_.size() - lines.size());
    }
    std::fflush(out_);
    shown_ = lines;
  }

 private:
  std::FILE* out_;
  bool terminal_;
  SettledRows settled_;
  std::vector<std::string> shown_;
};

TunedReport Tuned(const char* command, const char* direction, const Reception& r,
                  std::optional<float> asked = std::nullopt) {
  TunedReport t;
  t.command = command;
  t.direction = direction;
  t.reception = r;
  t.asked = asked;
  return t;
}

// Stations whose RDS the module read but could not make whole groups of: the host fell behind
// the chip (a loaded machine, or a device clock run too fast).
void WarnOfLoss(const ScanResult& scan) {
  int lost = 0;
  for (const ScanStation& s : scan.stations) lost += !s.pi && s.loss.Any();
  if (lost > 0) {
    std::fprintf(stderr,
                 "fmradio: the RDS of %d station%s came too late or incomplete to be named; "
                 "the tuner's interrupt thread fell behind (is VBOARD_TIME_SCALE too high?)\n",
                 lost, lost == 1 ? "" : "s");
  }
}

// The signal that asks fmradio to end (SIGINT, SIGTERM), 0 while none came.
volatile std::sig_atomic_t endSignal = 0;

extern "C" void OnEndSignal(int signal) {
  endSignal = signal;
}

// SIGINT and SIGTERM end the scan or listen under way at its next look (with what it found)
// and the commands after it; no SA_RESTART, so that a wait returns to look.
void CatchEndSignals() {
  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

struct Runner {
  const CommandLine& line;
  TunerSession& session;
  std::FILE* out = stdout;
  std::optional<ScanResult> lastScan;  // the last scan's result, for a sweep's picture
  TmcTables tables;

  // A scan with its progress on standard error, a line per station as it is named, so that
  // the report on standard output stays whole.
  bool RunScan(int level, ScanResult* scan, std::string* error) {
    const bool progress = !line.quiet;
    if (progress) {
      std::fprintf(stderr, "Scanning the %s band ...\n",
                   session.band() == Band::Japan ? "Japan" : "US/Europe");
    }
    if (!session.Scan(level, scan, error, [&](const ScanStation& s) {
          if (progress) std::fprintf(stderr, "  %s\n", StationText(s).c_str());
        })) {
      return false;
    }
    lastScan = *scan;
    return true;
  }

  // False with `error` set when the tuner failed.
  bool Run(const Command& c, std::string* error) {
    const bool text = !line.json;
    switch (c.kind) {
      case Command::Tune: {
        if (!session.Tune(*c.megahertz, error)) return false;
        TunedReport t = Tuned("tune", "", session.ReadReception(), c.megahertz);
        t.note = OutsideBandNote(*c.megahertz, session.band());
        ReportTuned(out, line.json, t);
        return true;
      }
      case Command::Seek: {
        if (!session.Seek(c.up, c.level, error)) return false;
        TunedReport t = Tuned("seek", c.up ? "up" : "down", session.ReadReception());
        const float edge = c.up ? session.BandTop() : session.BandBottom();
        const Reception& r = t.reception;
        t.bandEdge = r.level < c.level && r.megahertz > edge - 0.05f && r.megahertz < edge + 0.05f;
        ReportTuned(out, line.json, t);
        return true;
      }
      case Command::Step: {
        // The module steps from its 100 kHz report; past the band's edge it clamps (US/Europe)
        // or goes to the bottom of the band (Japan).
        const float from = session.ReadReception().megahertz;
        if (!session.Step(c.up, error)) return false;
        const float asked = from + (c.up ? 0.1f : -0.1f);
        TunedReport t = Tuned("step", c.up ? "up" : "down", session.ReadReception(), asked);
        t.note = OutsideBandNote(asked, session.band());
        ReportTuned(out, line.json, t);
        return true;
      }
      case Command::Scan: {
        ScanResult scan;
        if (!RunScan(c.level, &scan, error)) return false;
        ReportScan(out, line.json, scan);
        WarnOfLoss(scan);
        return true;
      }
      case Command::Sweep: {
        SweepResult sweep;
        if (!session.Sweep(&sweep, error)) return false;
        // The stations to name on it: the last scan's, else one of its own (after the sweep,
        // so that the sweep starts where the tuner stood).
        if (!lastScan && !sweep.interrupted) {
          ScanResult scan;
          if (!RunScan(c.level, &scan, error)) return false;
          WarnOfLoss(scan);
        }
        if (lastScan) sweep.stations = lastScan->stations;
        PlotGeometry plot;
        const bool drawn = !c.plotFile.empty();
        if (drawn && !WriteSweepPlot(sweep, c.plotFile, &plot, error)) return false;
        if (drawn && !plot.labelled) {
          std::fprintf(stderr, "fmradio: no font found: %s has no labels\n", c.plotFile.c_str());
        }
        ReportSweep(out, line.json, sweep, c.plotFile, drawn ? &plot : nullptr);
        return true;
      }
      case Command::Listen: {
        if (c.megahertz) {
          if (!session.Tune(*c.megahertz, error)) return false;
          if (text && !line.quiet) {
            TunedReport t = Tuned("tune", "", session.ReadReception(), c.megahertz);
            t.note = OutsideBandNote(*c.megahertz, session.band());
            ReportTuned(out, false, t);
          }
        }
        const double seconds = c.seconds.value_or(line.defaultSeconds);
        ListenView view(out, isatty(fileno(out)) != 0);
        const std::optional<RdsLoss> lossBefore = session.LossCounts();
        const uint32_t start = DeviceMilliseconds();
        if (line.json) {  // one object per decoded change, as it is decoded
          session.SetEventSink([&](const rds::Event& e) {
            Json j;
            j.BeginObject().Key("command").String("listen");
            EventJson(j, e, session.station(), session.Rbds());
            j.EndObject();
            std::fprintf(out, "%s\n", j.Text().c_str());
            std::fflush(out);
          });
        }
        const bool whole = session.Listen(static_cast<uint32_t>(seconds * 1000.0), [&] {
          if (text && !line.quiet) view.Update(session);
          const rds::StationState& s = session.station();
          return c.untilComplete && s.ps.complete && s.radioText.complete;
        });
        session.SetEventSink(nullptr);
        ListenReport report;
        report.interrupted = !whole;
        report.reception = session.ReadReception();
        report.deviceSeconds = (DeviceMilliseconds() - start) / 1000.0;
        report.station = &session.station();
        report.rbds = session.Rbds();
        report.loss = LossBetween(lossBefore, session.LossCounts());
        ReportListen(out, line.json, report);
        return true;
      }
      case Command::Status: {
        StatusReport report;
        report.reception = session.ReadReception();
        if (!session.SignalStrengthOf(&report.strength, error)) return false;
        if (!session.TmcStatusDump(&report.tmc, error)) return false;
        ReportStatus(out, line.json, report);
        return true;
      }
      case Command::Tmc:
      case Command::Follow: {
        const TrafficOutput o{out, line.json, line.quiet, tables};
        const double seconds = c.seconds.value_or(line.defaultSeconds);
        if (c.kind == Command::Tmc) {
          RunTmc(session, seconds, o);
          return true;
        }
        return RunFollow(session, seconds, o, error);
      }
    }
    return true;
  }
};

int Main(int argc, char** argv) {
  std::string error;
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = ParseCommandLine(args, &error);
  if (!parsed) {
    std::fprintf(stderr, "fmradio: %s\nTry 'fmradio --help'.\n", error.c_str());
    return 2;
  }
  CommandLine line = *parsed;
  if (line.help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (line.version) {
    std::printf("fmradio %s\n", project::kVersion);
    return 0;
  }
  if (line.interactive && (line.json || !isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))) {
    std::fprintf(stderr,
                 "fmradio: -i needs a terminal on standard input and output, and no "
                 "--json\nTry 'fmradio --help'.\n");
    return 2;
  }
  if (line.interactive) {
    const std::string problem = TerminalProblem();
    if (!problem.empty()) {
      std::fprintf(stderr, "fmradio: %s\nTry 'fmradio --help'.\n", problem.c_str());
      return 2;
    }
  }
  // The virtual device runs on with a fallback for a setting it cannot use (no stations, time
  // scale 1, project word 0); a user of fmradio is told instead.
  const std::vector<std::string> problems = vboard::testing::SettingProblems();
  for (const std::string& problem : problems)
    std::fprintf(stderr, "fmradio: %s\n", problem.c_str());
  if (!problems.empty()) return 2;
  const char* log = std::getenv("VBOARD_DEBUG_LOG");
  if (log == nullptr || *log == '\0') {
    // One log per user, so that another user's file never stands in the way.
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = DefaultDebugLogPath(tmp != nullptr && *tmp ? tmp : "/tmp", geteuid());
    if (!PrepareDebugLog(path, kDebugLogLimit, &error)) {
      std::fprintf(stderr, "fmradio: %s (VBOARD_DEBUG_LOG names another)\n", error.c_str());
      return 2;
    }
    setenv("VBOARD_DEBUG_LOG", path.c_str(), 1);
  }
  std::FILE* spy = nullptr;
  if (!line.spyFile.empty()) {
    spy = std::fopen(line.spyFile.c_str(), "w");
    if (spy == nullptr) {
      std::fprintf(stderr, "fmradio: cannot write %s: %s\n", line.spyFile.c_str(),
                   std::strerror(errno));
      return 2;
    }
  }
  if (line.commands.empty() && !line.interactive) {
    Command listen;
    listen.kind = Command::Listen;
    listen.megahertz = line.defaultMegahertz;
    line.commands.push_back(listen);
  }

  // The user's TMC tables, read before the tuner starts.
  std::optional<rds::tmc::EventList> tmcEvents;
  std::optional<rds::tmc::LocationTables> tmcLocations;
  if (!line.tmcEvents.empty()) {
    tmcEvents = rds::tmc::EventList::Load(line.tmcEvents, &error);
    if (!tmcEvents) {
      std::fprintf(stderr, "fmradio: --tmc-events: %s\n", error.c_str());
      return 2;
    }
  }
  if (!line.tmcLocations.empty()) {
    tmcLocations = rds::tmc::LocationTables::Load(line.tmcLocations, &error);
    if (!tmcLocations) {
      std::fprintf(stderr, "fmradio: --tmc-locations: %s\n", error.c_str());
      return 2;
    }
  }
  const TmcTables tables{tmcEvents ? &*tmcEvents : nullptr,
                         tmcLocations ? &*tmcLocations : nullptr};

  CatchEndSignals();
  QuintrelApi api;
  if (!LoadQuintrel(&api, &error)) {
    std::fprintf(stderr, "fmradio: %s\n", error.c_str());
    return 1;
  }
  int status = 0;
  {
    TunerSession session(api);
    session.SetSpyLog(spy);
    session.SetRbds(line.rbds);
    session.tmc().SetEventList(tables.events);
    if (!session.Start(line.groupsPerFill, line.band, &error)) {
      ReportError(stdout, line.json, "start", error);
      std::fprintf(stderr, "fmradio: %s\n", error.c_str());
      status = 1;
    }
    session.SetStopCheck([] { return endSignal != 0; });
    Runner runner{line, session, stdout, std::nullopt, tables};
    for (size_t i = 0; status == 0 && endSignal == 0 && i < line.commands.size(); ++i) {
      const char* name = CommandName(line.commands[i].kind);
      if (!runner.Run(line.commands[i], &error)) {
        ReportError(stdout, line.json, name, error);
        std::fprintf(stderr, "fmradio: %s: %s\n", name, error.c_str());
        status = 1;
      }
    }
    if (status == 0 && endSignal == 0 && line.interactive) {
      status = RunInteractive(session, line.commands.empty() ? 7 : line.commands.back().level,
                              [] { return endSignal != 0; });
    }
  }
  if (spy != nullptr) std::fclose(spy);
  if (endSignal != 0) {
    std::fprintf(stderr, "fmradio: %s\n", endSignal == SIGINT ? "interrupted" : "terminated");
    return 128 + endSignal;
  }
  // The module stays loaded until the process ends: its block-rate thread ends by itself only
  // within one 876 ms period after Stop, and the modules below keep process-wide objects.
  return status;
}

}  // namespace
}  // namespace fmradio

int main(int argc, char** argv) {
  return fmradio::Main(argc, argv);
}
