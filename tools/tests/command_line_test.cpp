#include "command_line.h"

#include <gtest/gtest.h>

namespace fmradio {
namespace {

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// A compact form of the parsed commands: kind, then its values.
std::string Describe(const CommandLine& c) {
  std::string s;
  const char* names[] = {"scan", "tune", "listen", "seek", "step", "status", "sweep"};
  for (const Command& k : c.commands) {
    if (!s.empty()) s += " | ";
    s += names[k.kind];
    if (k.kind == Command::Seek || k.kind == Command::Step) s += k.up ? " up" : " down";
    if (k.kind == Command::Scan || k.kind == Command::Seek) s += " L" + std::to_string(k.level);
    if (k.megahertz) s += " " + std::to_string(static_cast<int>(*k.megahertz * 10)) + "/10MHz";
    if (k.seconds) s += " " + std::to_string(static_cast<int>(*k.seconds)) + "s";
    if (k.untilComplete) s += " complete";
    if (!k.plotFile.empty()) s += " plot " + k.plotFile;
  }
  return s;
}

TEST(CommandLine, CommandsRunInTheOrderGiven) {
  struct Case {
    const char* line;
    const char* commands;
  } cases[] = {
      {"scan", "scan L7"},
      {"tune 98.0 listen --seconds 20", "tune 980/10MHz | listen 20s"},
      {"seek up --level 7 status", "seek up L7 | status"},
      {"step down step down listen --seconds 5", "step down | step down | listen 5s"},
      {"listen", "listen"},
      {"listen 98.5", "listen 985/10MHz"},
      {"listen 98.5 20", "listen 985/10MHz 20s"},
      {"listen --seconds 3 98.5", "listen 985/10MHz 3s"},
      {"listen 76 --seconds 120", "listen 760/10MHz 120s"},
      // A bare number is the frequency whatever its value: 100 is 100 MHz, never 100 s.
      {"listen 100", "listen 1000/10MHz"},
      {"listen 108.5", "listen 1085/10MHz"},
      {"listen 60 5", "listen 600/10MHz 5s"},
      {"listen --complete 106.5 60 status", "listen 1065/10MHz 60s complete | status"},
      {"scan --level 3 seek down --level 10", "scan L3 | seek down L10"},
      {"sweep status", "sweep | status"},
      {"scan sweep --plot band.png", "scan L7 | sweep plot band.png"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string error;
    auto parsed = ParseCommandLine(Words(c.line), &error);
    ASSERT_TRUE(parsed) << c.line << ": " << error;
    EXPECT_EQ(Describe(*parsed), c.commands) << c.line;
  }
}

TEST(CommandLine, GlobalOptionsAnywhere) {
  std::string error;
  auto c = ParseCommandLine(Words("scan --json --band japan --spy log.txt -b 4 -f 80.7 -d 3 -q"),
                            &error);
  ASSERT_TRUE(c) << error;
  EXPECT_TRUE(c->json);
  EXPECT_EQ(c->band, Band::Japan);
  EXPECT_EQ(c->spyFile, "log.txt");
  EXPECT_EQ(c->groupsPerFill, 4);
  EXPECT_FLOAT_EQ(c->defaultMegahertz, 80.7f);
  EXPECT_DOUBLE_EQ(c->defaultSeconds, 3.0);
  EXPECT_TRUE(c->quiet);
  EXPECT_FALSE(c->rbds);
  ASSERT_EQ(c->commands.size(), 1u);
  EXPECT_TRUE(ParseCommandLine(Words("listen --rbds"), &error)->rbds);
  auto i = ParseCommandLine(Words("-i"), &error);
  ASSERT_TRUE(i);
  EXPECT_TRUE(i->interactive);
  EXPECT_TRUE(i->commands.empty());
  EXPECT_TRUE(ParseCommandLine(Words("--help"), &error)->help);
  EXPECT_TRUE(ParseCommandLine(Words("--version"), &error)->version);
}

TEST(CommandLine, UsageErrorsSayWhy) {
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {"scna", "unknown command 'scna'"},
      {"--jsn", "unknown option '--jsn'"},
      {"tune", "tune needs a frequency in MHz"},
      {"tune 98,5", "'98,5' is not a frequency"},
      {"tune 1e9", "'1e9' is not a frequency"},
      {"tune nan", "'nan' is not a frequency"},
      {"seek", "seek needs a direction: up or down"},
      {"step sideways", "step needs a direction: up or down"},
      {"seek up --level 4", "--level is a search stop level: 3, 5, 7 or 10, not '4'"},
      {"scan --level", "--level needs a value"},
      {"listen --seconds 0", "'0' is not a number of seconds"},
      {"listen --seconds 86401", "'86401' is not a number of seconds"},
      {"listen 98.5 -3", "'-3' is not a number of seconds"},
      {"--band us", "--band is eu or japan, not 'us'"},
      {"-b 0", "-b is a number of RDS groups per fill, 1 to 64"},
      {"-b 2.5", "-b is a number of RDS groups per fill, 1 to 64"},
      {"--spy", "--spy needs a value"},
      {"-d x", "'x' is not a number of seconds"},
      {"sweep --plot", "--plot needs a value"},
      {"listen 20", "'20' is not a frequency in MHz"},
      {"listen 20", "a time alone is listen --seconds N"},
      {"listen 98.5 20 30", "listen takes at most a frequency and a time, not '30'"},
      {"listen 98.5 20 --seconds 3", "listen has its time twice"},
      {"listen --seconds 3 98.5 20", "listen has its time twice"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseCommandLine(Words(c.line), &error)) << c.line;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.line << " gave: " << error;
  }
}

}  // namespace
}  // namespace fmradio
