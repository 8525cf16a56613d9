// Scene-file parser and the receiver's view of the scene (selectivity, image response, IF).
#include "scene.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "default_scene.h"

namespace vboard::detail {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Removes a trailing comment ('#' outside quotes).
std::string_view StripComment(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == '#' && !quoted) return line.substr(0, i);
  }
  return line;
}

bool ParseHex16(std::string_view s, uint16_t* out) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  if (s.empty() || s.size() > 4) return false;
  uint32_t v = 0;
  for (char c : s) {
    int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
            : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
            : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                        : -1;
    if (d < 0) return false;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  *out = static_cast<uint16_t>(v);
  return true;
}

bool ParseInt(std::string_view s, long lo, long hi, long* out) {
  std::string text(s);
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool ParseDouble(std::string_view s, double* out) {
  std::string text(s);
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool ParseQuoted(std::string_view s, std::string* out) {
  s = Trim(s);
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  *out = std::string(s.substr(1, s.size() - 2));
  return true;
}

std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    size_t start = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

// Words, a quoted text counting as one word (quotes kept).
std::vector<std::string_view> QuotedWords(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    size_t start = i;
    bool quoted = false;
    while (i < s.size() && (quoted || !std::isspace(static_cast<unsigned char>(s[i])))) {
      if (s[i] == '"') quoted = !quoted;
      ++i;
    }
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

// "fade <seconds>:<level> ...": points in rising time after 0 s, levels 0..15.
bool ParseFade(const std::vector<std::string_view>& w, Station* s) {
  if (w.size() < 2) return false;
  std::vector<std::pair<double, double>> points;
  for (size_t i = 1; i < w.size(); ++i) {
    size_t colon = w[i].find(':');
    double t = 0, level = 0;
    if (colon == std::string_view::npos || !ParseDouble(w[i].substr(0, colon), &t) ||
        !ParseDouble(w[i].substr(colon + 1), &level)) {
      return false;
    }
    double last = points.empty() ? 0.0 : points.back().first;
    if (t <= last || level < 0.0 || level > 15.0) return false;
    points.emplace_back(t, level);
  }
  s->fade = std::move(points);
  return true;
}

// "tmc ltn <0..63> sid <0..63> [scope INRU] [afi] [gap <0..3>] [provider "<up to 8>"]"
bool ParseTmcService(const std::vector<std::string_view>& w, TmcService* t) {
  bool haveLtn = false, haveSid = false;
  for (size_t i = 1; i < w.size(); ++i) {
    long n = 0;
    bool more = i + 1 < w.size();
    if (w[i] == "ltn" && more && ParseInt(w[i + 1], 0, 63, &n)) {
      t->ltn = static_cast<int>(n);
      haveLtn = true;
      ++i;
    } else if (w[i] == "sid" && more && ParseInt(w[i + 1], 0, 63, &n)) {
      t->sid = static_cast<int>(n);
      haveSid = true;
      ++i;
    } else if (w[i] == "gap" && more && ParseInt(w[i + 1], 0, 3, &n)) {
      t->gap = static_cast<int>(n);
      ++i;
    } else if (w[i] == "scope" && more) {
      t->scope = 0;
      for (char c : w[i + 1]) {
        size_t bit = std::string_view("URNI").find(c);
        if (bit == std::string_view::npos) return false;
        t->scope |= 1 << bit;
      }
      ++i;
    } else if (w[i] == "afi") {
      t->afi = true;
    } else if (w[i] == "provider" && more && ParseQuoted(w[i + 1], &t->provider) &&
               t->provider.size() <= 8) {
      ++i;
    } else {
      return false;
    }
  }
  return haveLtn && haveSid;
}

// "tmc-message <event> <location> [negative] [extent <0..7>] [duration <0..7>] [diversion]
// [ci <0..7>] [<label>:<value> ...]"
bool ParseTmcMessage(const std::vector<std::string_view>& w, TmcMessage* m) {
  static constexpr int kLabelBits[16] = {3, 3, 5, 5, 5, 8, 8, 8, 8, 11, 16, 16, 16, 16, 0, 0};
  long n = 0;
  if (w.size() < 3 || !ParseInt(w[1], 0, 2047, &n)) return false;
  m->event = static_cast<int>(n);
  if (!ParseInt(w[2], 0, 65535, &n)) return false;
  m->location = static_cast<int>(n);
  for (size_t i = 3; i < w.size(); ++i) {
    bool more = i + 1 < w.size();
    size_t colon = w[i].find(':');
    if (w[i] == "negative") {
      m->negative = true;
    } else if (w[i] == "diversion") {
      m->diversion = true;
    } else if ((w[i] == "extent" || w[i] == "duration" || w[i] == "ci") && more &&
               ParseInt(w[i + 1], 0, 7, &n)) {
      (w[i] == "extent"     ? m->extent
       : w[i] == "duration" ? m->duration
                            : m->continuityIndex) = static_cast<int>(n);
      ++i;
    } else if (colon != std::string_view::npos) {
      long label = 0, value = 0;
      if (!ParseInt(w[i].substr(0, colon), 0, 15, &label)) return false;
      long top = (1L << kLabelBits[label]) - 1;
      if (!ParseInt(w[i].substr(colon + 1), 0, top, &value)) return false;
      m->fields.push_back(TmcField{static_cast<int>(label), static_cast<uint32_t>(value)});
    } else {
      return false;
    }
  }
  // A multi-group message advises diversion by the control code 1:5, not by a bit.
  if (m->diversion && !m->fields.empty()) return false;
  // The free format fills at most four subsequent groups of 28 bits.
  int bits = 0;
  for (const TmcField& f : m->fields) bits += 4 + kLabelBits[f.label];
  return bits <= 4 * 28;
}

// One line of four blocks in the RDS Spy form; false for any other line.
bool ParseGroupWords(const std::vector<std::string_view>& w, size_t first, RecordedGroup* g) {
  if (w.size() < first + 4) return false;
  g->present = 0;
  for (size_t i = 0; i < 4; ++i) {
    std::string_view word = w[first + i];
    if (word == "----") {
      g->blocks[i] = 0;
      continue;
    }
    if (word.size() != 4 || !ParseHex16(word, &g->blocks[i])) return false;
    g->present = static_cast<uint8_t>(g->present | 1 << i);
  }
  return true;
}

// "YYYY-MM-DD HH:MM [+H|-H|+H:MM]"
bool ParseClock(const std::vector<std::string_view>& w, ClockTime* t) {
  if (w.size() < 3 || w.size() > 4) return false;
  int y, mo, d, h, mi;
  std::string date(w[1]), time(w[2]);
  if (std::sscanf(date.c_str(), "%d-%d-%d", &y, &mo, &d) != 3) return false;
  if (std::sscanf(time.c_str(), "%d:%d", &h, &mi) != 2) return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59) return false;
  int halfHours = 0;
  if (w.size() == 4) {
    std::string off(w[3]);
    int sign = 1;
    if (!off.empty() && (off[0] == '+' || off[0] == '-')) {
      sign = off[0] == '-' ? -1 : 1;
      off.erase(0, 1);
    }
    int oh = 0, om = 0;
    int n = std::sscanf(off.c_str(), "%d:%d", &oh, &om);
    if (n < 1 || oh < 0 || oh > 15 || (om != 0 && om != 30)) return false;
    halfHours = sign * (oh * 2 + om / 30);
  }
  *t = ClockTime{y, mo, d, h, mi, halfHours};
  return true;
}

// Level contribution of a signal `offsetHz` away from the receive frequency: flat over the
// channel, then falling one step per 6 kHz (about 12 steps down at the adjacent 100 kHz channel).
double Selectivity(double level, double offsetHz) {
  double d = std::fabs(offsetHz);
  if (d <= 30000.0) return level;
  return level - (d - 30000.0) / 6000.0;
}

constexpr double kImageRejection = 3.0;  // level steps
constexpr double kIntermediateHz = 225000.0;

}  // namespace

std::string_view DefaultSceneText() {
  return kDefaultSceneText;
}

std::vector<RecordedGroup> ParseRdsSpyLog(std::string_view text) {
  std::vector<RecordedGroup> groups;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    auto words = Words(line);
    RecordedGroup g;
    if (ParseGroupWords(words, 0, &g)) groups.push_back(g);
  }
  return groups;
}

std::optional<Scene> ParseScene(std::string_view text, const std::string& baseDir,
                                std::string* error) {
  Scene scene;
  std::istringstream in{std::string(text)};
  std::string rawLine;
  int lineNo = 0;
  auto fail = [&](const std::string& why) -> std::optional<Scene> {
    if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
    return std::nullopt;
  };
  while (std::getline(in, rawLine)) {
    ++lineNo;
    std::string_view line = Trim(StripComment(rawLine));
    if (line.empty()) continue;
    auto words = Words(line);
    std::string_view key = words[0];
    std::string_view rest = Trim(line.substr(key.size()));
    if (key == "station") {
      double mhz = 0;
      if (words.size() != 2 || !ParseDouble(words[1], &mhz) || mhz < 50.0 || mhz > 120.0) {
        return fail("station needs a frequency in MHz");
      }
      Station s;
      s.hz = static_cast<uint32_t>(std::llround(mhz * 1e6));
      scene.stations.push_back(s);
      continue;
    }
    if (key == "frrflag") {
      if (words.size() == 2 && words[1] == "always") {
        scene.frrFlag = FrrFlagMode::Always;
      } else if (words.size() == 2 && words[1] == "tunes") {
        scene.frrFlag = FrrFlagMode::TunesOnly;
      } else if (words.size() == 2 && words[1] == "never") {
        scene.frrFlag = FrrFlagMode::Never;
      } else {
        return fail("frrflag is always, tunes or never");
      }
      continue;
    }
    if (scene.stations.empty()) return fail("'" + std::string(key) + "' before any station");
    Station& s = scene.stations.back();
    long n = 0;
    if (key == "level") {
      if (words.size() != 2 || !ParseInt(words[1], 0, 15, &n)) return fail("level is 0 to 15");
      s.level = static_cast<int>(n);
    } else if (key == "search-stop-level") {
      if (words.size() != 2 || !ParseInt(words[1], 0, 15, &n)) {
        return fail("search-stop-level is 0 to 15");
      }
      s.searchStopLevel = static_cast<int>(n);
    } else if (key == "ifcount") {
      if (words.size() != 2 || !ParseInt(words[1], 0, 127, &n)) return fail("ifcount is 0 to 127");
      s.ifCount = static_cast<int>(n);
    } else if (key == "pi") {
      if (words.size() != 2 || !ParseHex16(words[1], &s.pi)) return fail("pi is 4 hex digits");
      s.hasRds = true;
    } else if (key == "pty") {
      if (words.size() != 2 || !ParseInt(words[1], 0, 31, &n)) return fail("pty is 0 to 31");
      s.pty = static_cast<uint8_t>(n);
    } else if (key == "tp" || key == "ta") {
      if (words.size() != 2 || !ParseInt(words[1], 0, 1, &n)) return fail("tp/ta is 0 or 1");
      (key == "tp" ? s.tp : s.ta) = n != 0;
    } else if (key == "ps") {
      std::string ps;
      if (!ParseQuoted(rest, &ps) || ps.size() > 8)
        return fail("ps is a quoted name of 8 or fewer");
      ps.resize(8, ' ');
      s.ps = ps;
    } else if (key == "rt") {
      std::string rt;
      if (!ParseQuoted(rest, &rt) || rt.size() > 64)
        return fail("rt is a quoted text of 64 or fewer");
      s.radioText = rt;
    } else if (key == "af") {
      // FM frequencies of the AF codes: 87.6 to 107.9 MHz in 100 kHz steps.
      s.afKHz.clear();
      for (size_t i = 1; i < words.size(); ++i) {
        double mhz = 0;
        if (!ParseDouble(words[i], &mhz))
          return fail("af is 1 to 25 frequencies 87.6 to 107.9 MHz");
        const long tenths = std::lround(mhz * 10.0);
        if (tenths < 876 || tenths > 1079 ||
            std::fabs(mhz * 10.0 - static_cast<double>(tenths)) > 1e-6) {
          return fail("af is 1 to 25 frequencies 87.6 to 107.9 MHz");
        }
        s.afKHz.push_back(static_cast<uint32_t>(tenths * 100));
      }
      if (s.afKHz.empty() || s.afKHz.size() > 25) {
        return fail("af is 1 to 25 frequencies 87.6 to 107.9 MHz");
      }
    } else if (key == "ct") {
      ClockTime t;
      if (!ParseClock(words, &t)) return fail("ct is YYYY-MM-DD HH:MM [+H[:MM]]");
      s.clock = t;
    } else if (key == "errors") {
      double p = 0;
      if (words.size() != 2 || !ParseDouble(words[1], &p) || p < 0.0 || p > 1.0) {
        return fail("errors is a probability 0 to 1");
      }
      s.errorRate = p;
    } else if (key == "fade") {
      if (!ParseFade(words, &s)) {
        return fail("fade is <seconds>:<level> points, rising in time, levels 0 to 15");
      }
    } else if (key == "tmc") {
      TmcService t;
      if (!ParseTmcService(QuotedWords(line), &t)) {
        return fail(
            "tmc is ltn <0..63> sid <0..63> [scope INRU] [afi] [gap <0..3>] "
            "[provider \"<up to 8>\"]");
      }
      s.tmc = t;
    } else if (key == "tmc-message") {
      TmcMessage m;
      if (!s.tmc) return fail("tmc-message before the station's tmc line");
      if (!ParseTmcMessage(words, &m)) {
        return fail(
            "tmc-message is <event> <location> [negative] [extent <0..7>] [duration <0..7>] "
            "[diversion] [ci <0..7>] [<label>:<value> ...]");
      }
      s.tmcMessages.push_back(m);
    } else if (key == "group") {
      RecordedGroup g;
      if (words.size() != 5 || !ParseGroupWords(words, 1, &g)) {
        return fail("group is four blocks of 4 hex digits or ----");
      }
      s.replay.push_back(g);
      s.hasRds = true;
    } else if (key == "replay") {
      if (words.size() != 2) return fail("replay names one log file");
      std::string path(words[1]);
      if (!path.empty() && path[0] != '/' && !baseDir.empty()) path = baseDir + "/" + path;
      std::ifstream file(path, std::ios::binary);
      if (!file) return fail("cannot read replay log " + path);
      std::stringstream content;
      content << file.rdbuf();
      auto groups = ParseRdsSpyLog(content.str());
      if (groups.empty()) return fail("no groups in replay log " + path);
      s.replay.insert(s.replay.end(), groups.begin(), groups.end());
      s.hasRds = true;
    } else {
      return fail("unknown key '" + std::string(key) + "'");
    }
  }
  return scene;
}

double LevelAt(const Station& s, uint64_t atNs) {
  double t = static_cast<double>(atNs) / 1e9;
  double fromT = 0.0, fromLevel = s.level;
  for (const auto& [pointT, pointLevel] : s.fade) {
    if (t < pointT) {
      return fromLevel + (pointLevel - fromLevel) * (t - fromT) / (pointT - fromT);
    }
    fromT = pointT;
    fromLevel = pointLevel;
  }
  return fromLevel;
}

Reception Receive(const Scene& scene, int64_t receiveHz, bool highSide, uint64_t atNs) {
  Reception r;
  double best = 0.0;
  double bestOffset = 0.0;
  bool heard = false;
  int dominant = -1;
  // High-side injection: oscillator above, image 2 x IF above; low side: image below.
  int64_t imageHz = receiveHz + (highSide ? 2 : -2) * static_cast<int64_t>(kIntermediateHz);
  for (size_t i = 0; i < scene.stations.size(); ++i) {
    const Station& s = scene.stations[i];
    double directOffset = static_cast<double>(receiveHz - static_cast<int64_t>(s.hz));
    double level = LevelAt(s, atNs);
    double direct = Selectivity(level, directOffset);
    if (direct > r.stationLevel && std::fabs(directOffset) <= 50000.0) {
      r.station = &s;
      r.stationLevel = direct;
      r.stationIndex = static_cast<int>(i);
    }
    if (direct > best) {
      best = direct;
      bestOffset = directOffset;
      heard = true;
      dominant = static_cast<int>(i);
    }
    double imageOffset = static_cast<double>(imageHz - static_cast<int64_t>(s.hz));
    double image = Selectivity(level, imageOffset) - kImageRejection;
    if (image > best) {
      best = image;
      bestOffset = -imageOffset;  // the image's IF lies mirrored
      heard = true;
      dominant = static_cast<int>(i);
    }
  }
  r.level = std::clamp(static_cast<int>(std::floor(best)), 0, 15);
  if (heard && r.level > 0) {
    r.dominantIndex = dominant;
    const auto& forced = scene.stations[static_cast<size_t>(dominant)].ifCount;
    long ifc = forced ? *forced : 56 + std::lround(bestOffset / 4000.0);
    r.ifCount = static_cast<int>(std::clamp(ifc, 0L, 127L));
  } else {
    r.ifCount = 0;  // no carrier: the counter sees only noise
  }
  return r;
}

std::optional<Scene> ReadSceneFile(const std::string& path, std::string* why) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *why = "is a folder, not a scene file";
    return std::nullopt;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *why = "cannot read the file";
    return std::nullopt;
  }
  std::stringstream text;
  text << file.rdbuf();
  const auto slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  return ParseScene(text.str(), dir, why);
}

}  // namespace vboard::detail
