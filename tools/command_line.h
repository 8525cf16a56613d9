// fmradio's command line: global options and the commands, run in order in one tuner session.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fmradio {

enum class Band { Europe, Japan };  // 87.5 to 108 MHz, 76 to 90 MHz

struct Command {
  enum Kind { Scan, Tune, Listen, Seek, Step, Status, Sweep, Tmc, Follow } kind = Listen;
  std::optional<float> megahertz;  // tune: always; listen: when given
  bool up = true;                  // seek, step
  int level = 7;                   // scan, seek: search stop level 3, 5, 7 or 10
  std::optional<double> seconds;   // listen, tmc, follow: device seconds (default: -d)
  bool untilComplete = false;      // listen: end early once PS and RadioText are complete
  std::string plotFile;            // sweep: the PNG picture to write (empty: none)
};

struct CommandLine {
  std::vector<Command> commands;  // with none and no -i: listen to -f MHz for -d seconds
  bool json = false;
  std::string spyFile;  // empty: no RDS Spy log
  bool interactive = false;
  Band band = Band::Europe;
  bool help = false;
  bool version = false;
  bool quiet = false;
  bool rbds = false;                // programme type names of the RBDS table (North America)
  float defaultMegahertz = 106.5f;  // -f: the default scene's home station
  double defaultSeconds = 10.0;     // -d
  int groupsPerFill = 1;            // -b
  std::string tmcEvents;            // --tmc-events FILE: the user's TMC event list
  std::string tmcLocations;         // --tmc-locations DIR: TMC location tables
};

// Parses argv[1..]; on a usage error returns nothing and sets `error` to a one-line reason.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args,
                                            std::string* error);

// The --help text.
std::string UsageText();

}  // namespace fmradio
