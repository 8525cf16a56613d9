#include "command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace fmradio {

namespace {

bool ParseNumber(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || errno != 0 || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

// Frequencies the tuner can be asked for; it clamps them into the band itself.
bool ParseMegahertz(const std::string& text, float* mhz) {
  double v = 0;
  if (!ParseNumber(text, &v) || v < 50.0 || v > 150.0) return false;
  *mhz = static_cast<float>(v);
  return true;
}

class Parser {
 public:
  Parser(const std::vector<std::string>& args, std::string* error) : args_(args), error_(error) {}

  std::optional<CommandLine> Run() {
    while (at_ < args_.size()) {
      if (!Option() && !CommandWord()) return std::nullopt;
      if (failed_) return std::nullopt;
    }
    if (failed_) return std::nullopt;
    return line_;
  }

 private:
  bool Fail(const std::string& why) {
    if (!failed_) *error_ = why;
    failed_ = true;
    return true;  // consumed: the caller stops
  }

  const std::string* Value(const std::string& option) {
    if (at_ + 1 >= args_.size()) {
      Fail(option + " needs a value");
      return nullptr;
    }
    at_ += 2;
    return &args_[at_ - 1];
  }

  // A global option at the current word; false when the word is none.
  bool Option() {
    const std::string& w = args_[at_];
    if (w == "--json") {
      line_.json = true;
    } else if (w == "-i" || w == "--interactive") {
      line_.interactive = true;
    } else if (w == "-h" || w == "--help") {
      line_.help = true;
    } else if (w == "--version") {
      line_.version = true;
    } else if (w == "-q") {
      line_.quiet = true;
    } else if (w == "--rbds") {
      line_.rbds = true;
    } else if (w == "--spy") {
      const std::string* v = Value(w);
      if (v == nullptr) return true;
      if (v->empty()) return Fail("--spy needs a file name");
      line_.spyFile = *v;
      return true;
    } else if (w == "--tmc-events" || w == "--tmc-locations") {
      const std::string* v = Value(w);
      if (v == nullptr) return true;
      if (v->empty()) return Fail(w + " needs a " + (w == "--tmc-events" ? "file" : "folder"));
      (w == "--tmc-events" ? line_.tmcEvents : line_.tmcLocations) = *v;
      return true;
    } else if (w == "--band") {
      const std::string* v = Value(w);
      if (v == nullptr) return true;
      if (*v == "eu") {
        line_.band = Band::Europe;
      } else if (*v == "japan") {
        line_.band = Band::Japan;
      } else {
        return Fail("--band is eu or japan, not '" + *v + "'");
      }
      return true;
    } else if (w == "-f") {
      const std::string* v = Value(w);
      if (v == nullptr) return true;
      if (!ParseMegahertz(*v, &line_.defaultMegahertz)) return Fail(BadMegahertz(*v));
      return true;
    } else if (w == "-d") {
      const std::string* v = Value(w);
      if (v == nullptr) return true;
      if (!ParseSeconds(*v, &line_.defaultSeconds)) return true;
      return true;
    } else if (w == "-b") {
      const std::string* v = Value(w);
      if (v == nullptr) return true;
      double n = 0;
      if (!ParseNumber(*v, &n) || n != std::floor(n) || n < 1 || n > 64) {
        return Fail("-b is a number of RDS groups per fill, 1 to 64, not '" + *v + "'");
      }
      line_.groupsPerFill = static_cast<int>(n);
      return true;
    } else {
      return false;
    }
    ++at_;
    return true;
  }

  static std::string BadMegahertz(const std::string& v) {
    return "'" + v + "' is not a frequency in MHz (50 to 150; the tuner clamps into its band)";
  }

  bool ParseSeconds(const std::string& v, double* seconds) {
    double s = 0;
    if (!ParseNumber(v, &s) || !(s > 0) || s > 86400) {
      Fail("'" + v + "' is not a number of seconds (above 0, at most 86400)");
      return false;
    }
    *seconds = s;
    return true;
  }

  // The search stop level after --level.
  void Level(Command* c) {
    if (at_ < args_.size() && args_[at_] == "--level") {
      const std::string* v = Value("--level");
      if (v == nullptr) return;
      double n = 0;
      if (!ParseNumber(*v, &n) || (n != 3 && n != 5 && n != 7 && n != 10)) {
        Fail("--level is a search stop level: 3, 5, 7 or 10, not '" + *v + "'");
        return;
      }
      c->level = static_cast<int>(n);
    }
  }

  bool Direction(const std::string& command, Command* c) {
    if (at_ >= args_.size() || (args_[at_] != "up" && args_[at_] != "down")) {
      Fail(command + " needs a direction: up or down");
      return false;
    }
    c->up = args_[at_] == "up";
    ++at_;
    return true;
  }

  bool CommandWord() {
    const std::string w = args_[at_++];
    Command c;
    if (w == "scan") {
      c.kind = Command::Scan;
      Level(&c);
    } else if (w == "tune") {
      c.kind = Command::Tune;
      if (at_ >= args_.size()) return Fail("tune needs a frequency in MHz");
      float mhz = 0;
      if (!ParseMegahertz(args_[at_], &mhz)) return Fail(BadMegahertz(args_[at_]));
      c.megahertz = mhz;
      ++at_;
    } else if (w == "listen") {
      c.kind = Command::Listen;
      // One meaning per form: the first bare number is the frequency in MHz, a second one the
      // listening time in seconds ("listen 98.5", "listen 98.5 20"); a time alone is given
      // with --seconds.
      int bare = 0;
      while (at_ < args_.size() && !failed_) {
        double v = 0;
        if (args_[at_] == "--complete") {
          c.untilComplete = true;
          ++at_;
        } else if (args_[at_] == "--seconds") {
          if (c.seconds) return Fail("listen has its time twice");
          const std::string* s = Value("--seconds");
          double seconds = 0;
          if (s != nullptr && ParseSeconds(*s, &seconds)) c.seconds = seconds;
        } else if (ParseNumber(args_[at_], &v)) {
          if (bare == 0) {
            float mhz = 0;
            if (!ParseMegahertz(args_[at_], &mhz)) {
              return Fail(BadMegahertz(args_[at_]) + "; a time alone is listen --seconds N");
            }
            c.megahertz = mhz;
          } else if (bare == 1) {
            if (c.seconds) return Fail("listen has its time twice");
            double seconds = 0;
            if (ParseSeconds(args_[at_], &seconds)) c.seconds = seconds;
          } else {
            return Fail("listen takes at most a frequency and a time, not '" + args_[at_] + "'");
          }
          ++bare;
          ++at_;
        } else {
          break;
        }
      }
    } else if (w == "seek") {
      c.kind = Command::Seek;
      if (!Direction(w, &c)) return true;
      Level(&c);
    } else if (w == "step") {
      c.kind = Command::Step;
      if (!Direction(w, &c)) return true;
    } else if (w == "status") {
      c.kind = Command::Status;
    } else if (w == "sweep") {
      c.kind = Command::Sweep;
      if (at_ < args_.size() && args_[at_] == "--plot") {
        const std::string* v = Value("--plot");
        if (v == nullptr) return true;
        if (v->empty()) return Fail("--plot needs a file name");
        c.plotFile = *v;
      }
    } else if (w == "tmc" || w == "follow") {
      c.kind = w == "tmc" ? Command::Tmc : Command::Follow;
      double v = 0;
      if (at_ < args_.size() && ParseNumber(args_[at_], &v)) {
        double seconds = 0;
        if (!ParseSeconds(args_[at_], &seconds)) return true;
        c.seconds = seconds;
        ++at_;
      }
    } else if (!w.empty() && w[0] == '-') {
      return Fail("unknown option '" + w + "'");
    } else {
      return Fail("unknown command '" + w + "'");
    }
    line_.commands.push_back(c);
    return true;
  }

  const std::vector<std::string>& args_;
  std::string* error_;
  size_t at_ = 0;
  bool failed_ = false;
  CommandLine line_;
};

}  // namespace

std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args,
                                            std::string* error) {
  return Parser(args, error).Run();
}

std::string UsageText() {
  return R"(usage: fmradio [options] [command ...]

Commands run in order in one session of the tuner:
  scan [--level N]               every station of the band, bottom to top: MHz, level,
                                 IF count, PI, PS; then back to the station before
  tune MHz                       tune a frequency (the tuner keeps to its band); reports
                                 the frequency asked and the tuner's own (100 kHz)
  listen [MHz [SECONDS]] [--seconds N] [--complete]
                                 decode RDS for N seconds of device time (default: -d):
                                 PI, PTY, TP/TA, PS, RadioText, clock time, AF, other
                                 networks, RadioText+, group counts; with --json one
                                 object per decoded change, then the summary;
                                 the first number is always MHz, a second one seconds
                                 ("listen 98.5", "listen 98.5 20"); a time alone is
                                 "listen --seconds 20"; --complete ends it early once PS
                                 and RadioText are complete
  seek up|down [--level N]       search the next station with stop level N (3, 5, 7, 10;
                                 default 7)
  step up|down                   move by 100 kHz
  status                         level, group rate, IF count, good blocks, and the tuner's
                                 status dump
  sweep [--plot FILE.png]        tune every 100 kHz step of the band: level and IF count
                                 of each, a bar chart (JSON: the numbers), the stations of
                                 a scan named on it (the last scan before, else its own);
                                 --plot draws the spectrum into a PNG file
  tmc [SECONDS]                  listen for traffic messages (RDS-TMC, ALERT-C) for SECONDS
                                 of device time (default: -d): the service and the current
                                 messages; with --json one object per message as it
                                 completes or leaves the list, then the list
  follow [SECONDS]               follow the station tuned before: while its level stays below
                                 7, check its alternative frequencies and move to the
                                 strongest with the same PI; each check and switch an event
                                 (with the RDS gap it caused), then where it ended
Without a command (and without -i): listen to -f MHz for -d seconds.

Options:
  --json          one JSON object per command result, one per line (the schema:
                  tools/fmradio.schema.json); listen adds one per decoded change
  --rbds          programme type names of the RBDS table (North America)
  --spy FILE      write every received RDS group to FILE as an RDS Spy hex log line
                  (XXXX XXXX XXXX XXXX); a scene can replay it ("replay FILE")
  -i              interactive radio on the terminal (after the commands, if any)
  --band eu|japan US/Europe 87.5 to 108 MHz (default) or Japan 76 to 90 MHz
  -f MHz          frequency without a command (default 106.5)
  -d seconds      listening time without --seconds (default 10)
  -b groups       RDS groups per fill, 1 to 64 (default 1)
  --tmc-events FILE
                  TMC event descriptions: lines "code;text[;D|L[;class[;C]]]"
  --tmc-locations DIR
                  TMC location tables in the Location Table Exchange Format
  -q              print only the summaries
  -h, --help      this text
  --version       the version

Device settings (VBOARD, VBOARD_TIME_SCALE, VBOARD_SCENE ...) come from the environment; one
the device cannot use is refused. The drivers' debug output goes to VBOARD_DEBUG_LOG (default
fmradio-debug-<uid>.log in the temporary folder). A scan shows each station on standard error
as it is named. SIGINT or SIGTERM ends a scan or listen with what it found so far, marked
interrupted. Exit status: 0 done, 1 the tuner failed, 2 bad usage or setting, 130 interrupted
(SIGINT), 143 terminated (SIGTERM).
)";
}

}  // namespace fmradio
