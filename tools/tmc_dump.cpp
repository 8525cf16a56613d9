#include "tmc_dump.h"

#include <cstdio>
#include <cstring>

namespace fmradio {

namespace {

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(at, end - at));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

bool StartsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

const char* const kBands[] = {"Japan FM Band 76MHz to 90 MHz, ",
                              "US/Europe FM Band 87.5MHz to 108 MHz, "};
const char* const kPowerModes[] = {"FM and RDS off", "FM on and RDS off", "Not Used",
                                   "FM and RDS on"};
const char* const kStopLevels[] = {"Search Stop Level is ADC3", "Search Stop Level is ADC5",
                                   "Search Stop Level is ADC7", "Search Stop Level is ADC10"};
const std::string kRule(48, '-');

template <size_t N>
const char* OneOf(const std::string& line, const char* const (&choices)[N]) {
  for (const char* c : choices) {
    if (line == c) return c;
  }
  return nullptr;
}

// Fills `status` from the lines from `first` on; false when they are not one whole dump.
bool ParseFrom(const std::vector<std::string>& all, size_t first, TmcStatus* status) {
  enum Step { Check, Frequencies, BandLine, Power, Stop, Counters, Types, Rule, Done };
  int step = Check;
  int type = 0;
  for (size_t i = first; i < all.size() && step != Done; ++i) {
    const std::string& line = all[i];
    bool taken = false;
    int locked = 0;
    long long a = 0, b = 0, c = 0, t1 = 0, t2 = 0;
    switch (step) {
      case Check:
        if (std::sscanf(line.c_str(),
                        "PLL is locked, LevelCount = %lld, IFCount = %lld, "
                        "FrameError = %lld",
                        &a, &b, &c) == 3) {
          locked = 1;
        } else if (std::sscanf(line.c_str(),
                               "PLL is not locked, LevelCount = %lld, IFCount = "
                               "%lld, FrameError = %lld",
                               &a, &b, &c) == 3) {
          locked = 2;
        }
        if (locked != 0) {
          status->pllLocked = locked == 1;
          status->level = static_cast<int>(a);
          status->ifCount = static_cast<int>(b);
          status->frameErrors = static_cast<int>(c);
          taken = true;
        }
        break;
      case Frequencies:
        if (std::sscanf(line.c_str(), "FM Set_Frequency = %lld, FM Chk_Frequency = %lld", &a, &b) ==
            2) {
          status->setHz = a;
          status->checkHz = b;
          taken = true;
        }
        break;
      case BandLine:
        // The band line ends in ", " before its line end; compare without the trailing space.
        for (const char* band : kBands) {
          std::string want(band);
          if (line == want || line + " " == want) {
            status->band = want.substr(0, want.size() - 2);
            taken = true;
          }
        }
        break;
      case Power:
        if (const char* m = OneOf(line, kPowerModes)) {
          status->powerMode = m;
          taken = true;
        }
        break;
      case Stop:
        if (const char* m = OneOf(line, kStopLevels)) {
          status->stopLevel = std::string(m).substr(std::strlen("Search Stop Level is "));
          taken = true;
        }
        break;
      case Counters:
        if (std::sscanf(line.c_str(), "Total Frame = %lld, Overflow = %lld, Sync = %lld", &a, &b,
                        &c) == 3) {
          status->totalFrames = a;
          status->overflow = b;
          status->sync = c;
          taken = true;
        }
        break;
      case Types:
        if (std::sscanf(line.c_str(), "TYPE %lld A = %lld, TYPE %lld B = %lld", &t1, &a, &t2, &b) ==
                4 &&
            t1 == type && t2 == type) {
          status->groupTypes[static_cast<size_t>(type * 2)] = a;
          status->groupTypes[static_cast<size_t>(type * 2 + 1)] = b;
          taken = true;
          if (++type < 16) {
            status->lines.push_back(line);
            continue;
          }
        }
        break;
      case Rule:
        taken = line == kRule;
        break;
      default:
        break;
    }
    if (taken) {
      status->lines.push_back(line);
      ++step;
    } else if (step == Check) {
      return false;
    }
    // Any other line is another writer's (the interrupt thread's) and is skipped.
  }
  return step == Done;
}

}  // namespace

std::optional<TmcStatus> ParseTmcStatus(std::string_view text) {
  const std::vector<std::string> lines = Lines(text);
  for (size_t i = lines.size(); i-- > 0;) {
    if (!StartsWith(lines[i], "PLL is ")) continue;
    TmcStatus status;
    if (ParseFrom(lines, i, &status)) return status;
  }
  return std::nullopt;
}

}  // namespace fmradio
