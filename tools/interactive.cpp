#include "interactive.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "follow_radio.h"
#include "reports.h"
#include "traffic_commands.h"

namespace fmradio {

namespace {

// Device milliseconds to wait for RDS between two looks at the keyboard.
constexpr uint32_t kSliceMs = 40;

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

class Screen {
 public:
  Screen(TunerSession& session, int level, std::function<bool()> ended)
      : session_(session), level_(level), ended_(std::move(ended)) {}

  int Run() {
    std::setlocale(LC_CTYPE, "");  // UTF-8 text drawn as characters, not as bytes
    SCREEN* screen = newterm(nullptr, stdout, stdin);
    if (screen == nullptr) {
      std::fprintf(stderr, "fmradio: -i cannot set up the terminal\n");
      return 2;
    }
    set_escdelay(25);  // Escape alone, not the start of an arrow key's sequence, after 25 ms
    cbreak();
    noecho();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    curs_set(0);
    message_ = "Ready";
    Draw();
    int result = 0;
    while (!ended_()) {
      const int key = getch();
      if (key == 'q' || key == 'Q') break;
      if (key != ERR && !Key(key)) {
        result = 1;
      }
      session_.Poll(kSliceMs);
      Follow();
      Draw();
    }
    endwin();
    delscreen(screen);
    return result;
  }

 private:
  // False when the tuner failed on the key's operation.
  bool Key(int key) {
    std::string error;
    bool ok = true;
    switch (key) {
      case KEY_LEFT:
      case KEY_RIGHT:
        ok = session_.Step(key == KEY_RIGHT, &error);
        message_ = ok ? Format("Stepped to %.2f MHz", Mhz()) : "Step failed: " + error;
        break;
      case KEY_UP:
      case KEY_DOWN:
        Busy(key == KEY_UP ? "Seeking up ..." : "Seeking down ...");
        ok = session_.Seek(key == KEY_UP, level_, &error);
        message_ = ok ? Format("Seek stopped at %.2f MHz", Mhz()) : "Seek failed: " + error;
        break;
      case 'f':
      case 'F':
        ToggleFollow();
        break;
      case 's':
      case 'S': {
        Busy("Scanning ... (q or Escape cancels)");
        ScanResult scan;
        stations_.clear();
        // Each station shows as it is named; the keyboard is looked at between fills.
        bool cancelled = false;
        session_.SetStopCheck([&] {
          const int k = getch();
          if (k == 'q' || k == 'Q' || k == 27) cancelled = true;
          if (k == KEY_RESIZE) Resized();
          return cancelled || ended_();
        });
        ok = session_.Scan(level_, &scan, &error, [&](const ScanStation& s) {
          stations_.push_back(s);
          message_ = Format("Scanning ... %.2f MHz", s.megahertz) + (s.pi ? " " + s.ps : "") +
                     " (q or Escape cancels)";
          Draw();
        });
        session_.SetStopCheck(ended_);
        if (ok) {
          stations_ = scan.stations;
          message_ = (scan.interrupted ? "Scan cancelled: " : "Scan found ") +
                     std::to_string(scan.stations.size()) + " stations" +
                     (scan.interrupted ? " so far" : "") +
                     Format(", back on %.2f MHz", scan.back.megahertz);
        } else {
          message_ = "Scan failed: " + error;
        }
        break;
      }
      case KEY_RESIZE:
        Resized();
        break;
      case '\n':
      case '\r':
      case KEY_ENTER:
        if (!entry_.empty()) {
          char* end = nullptr;
          const double mhz = std::strtod(entry_.c_str(), &end);
          const std::string typed = entry_;
          entry_.clear();
          if (end == typed.c_str() || *end != '\0' || mhz < 50 || mhz > 150) {
            message_ = "Not a frequency: " + typed;
            break;
          }
          ok = session_.Tune(static_cast<float>(mhz), &error);
          message_ = ok ? Format("Tuned %.2f MHz", Mhz()) : "Tune failed: " + error;
        }
        break;
      case KEY_BACKSPACE:
      case 127:
      case 8:
        if (!entry_.empty()) entry_.pop_back();
        break;
      case 27:
        entry_.clear();
        break;
      default:
        if (((key >= '0' && key <= '9') || key == '.') && entry_.size() < 7) {
          entry_ += static_cast<char>(key);
        }
        break;
    }
    return ok;
  }

  // A terminal may move or drop its rows when it is resized: the next refresh repaints it all.
  void Resized() {
    clearok(curscr, TRUE);
    Draw();
  }

  double Mhz() const { return session_.ReadReception().megahertz; }

  // 'f': follow the station tuned (its PI) along its alternative frequencies, or stop.
  void ToggleFollow() {
    if (follower_) {
      follower_.reset();
      radio_.reset();
      message_ = "Following stopped";
      return;
    }
    const auto& pi = session_.station().pi;
    if (!pi) {
      message_ = "No PI: nothing to follow";
      return;
    }
    const auto kHz = static_cast<uint32_t>(std::lround(Mhz() * 10.0)) * 100u;
    radio_ = std::make_unique<SessionFollowRadio>(session_);
    radio_->StandingOn(kHz);
    follower_ = std::make_unique<StationFollower>(*radio_, FollowOptions{});
    follower_->Follow(kHz, *pi);
    known_ = KnownAlternatives{};
    char text[64];
    std::snprintf(text, sizeof text, "Following PI %04X", *pi);
    message_ = text;
  }

  // One look of the follower; its events on the message line.
  void Follow() {
    if (!follower_) return;
    const auto& alternatives = known_.Update(session_.station(), follower_->FrequencyKHz());
    for (const FollowEvent& e : follower_->Step(alternatives)) message_ = FollowEventText(e);
  }

  void Busy(const std::string& what) {
    message_ = what;
    Draw();
  }

  // One row, cut to the screen's width in characters (the text is UTF-8: RDS names and texts
  // in the RDS character set).
  void Line(int row, const std::string& text) {
    move(row, 0);
    clrtoeol();
    const int width = COLS > 1 ? COLS - 1 : 1;
    size_t bytes = 0;
    for (int shown = 0; bytes < text.size(); ++shown) {
      if (shown == width) break;
      ++bytes;
      while (bytes < text.size() && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) {
        ++bytes;
      }
    }
    addnstr(text.c_str(), static_cast<int>(bytes));
  }

  // The whole screen drawn anew each time (curses sends only what changed), so that no row of
  // an earlier layout or size stays. From 14 rows on with spacing and the clock; from 10 rows
  // and 40 columns on compact; below that only a request for more room.
  void Draw() {
    erase();
    if (LINES < kMinRows || COLS < kMinColumns) {
      Line(0, "fmradio needs 40x10");
      refresh();
      return;
    }
    const bool roomy = LINES >= 14;
    const Reception r = session_.ReadReception();
    const rds::StationState& st = session_.station();
    const bool rbds = session_.Rbds();
    int row = 0;
    Line(row++, Format("fmradio  %.2f MHz", r.megahertz) +
                    (session_.band() == Band::Japan ? "  Japan band" : "  US/Europe band"));
    if (roomy) ++row;
    if (st.pi) {
      char pi[8];
      std::snprintf(pi, sizeof pi, "%04X", *st.pi);
      Line(row++, "PS         \"" + PsText(st) + "\"   PI " + pi + "   " + FlagsText(st, rbds));
    } else {
      Line(row++, "PS         (no RDS yet)");
    }
    Line(row++, "RadioText  " + (st.radioText.received ? "\"" + RadioTextShown(st) + "\"" : ""));
    // The level as a meter of 15 steps beside its number, and the groups per second.
    const int level = std::clamp(r.level, 0, 15);
    const std::string meter = std::string(static_cast<size_t>(level), '#') +
                              std::string(static_cast<size_t>(15 - level), '.');
    const std::string figures = std::to_string(r.level) + "/15 " + meter;
    if (COLS >= 50) {
      Line(row++, "Level " + figures + "  IF " + std::to_string(r.ifCount) +
                      Format("  Groups %.1f/s", session_.GroupRate()) +
                      (r.pllLocked ? "" : "  PLL not locked"));
    } else {
      Line(row++, figures + " IF " + std::to_string(r.ifCount) +
                      Format(" %.1f/s", session_.GroupRate()) + (r.pllLocked ? "" : " no PLL"));
    }
    if (roomy) {
      // The rest of the station (clock, AF, other networks, RadioText+ ...), as room allows:
      // three rows stay for the scan's stations and two for the message and the keys.
      for (const StationRow& extra : StationRows(st, rbds)) {
        if (extra.label == "PI" || extra.label == "PS" || extra.label == "RadioText" ||
            extra.label == "Programme") {
          continue;
        }
        if (row >= LINES - 5) break;
        char label[24];
        std::snprintf(label, sizeof label, "%-10s ", extra.label.c_str());
        Line(row++, label + extra.value);
      }
      // Traffic: the service and the messages, as many as there is room for.
      const rds::tmc::Decoder& tmc = session_.tmc();
      if (tmc.GetService().Known() && row < LINES - 5) {
        Line(row++, "TMC        " + std::to_string(tmc.Messages().size()) + " messages, " +
                        TmcServiceText(tmc.GetService()));
        for (const rds::tmc::Message& m : tmc.Messages()) {
          if (row >= LINES - 5) break;
          Line(row++, "           " + TmcMessageText(m, tmc.GetService(), TmcTables{}));
        }
      }
      ++row;
    }
    // The last scan's stations, as many rows as there is room for.
    std::vector<std::string> rows(1);
    for (const ScanStation& s : stations_) {
      std::string ps = s.pi ? s.ps : "";
      while (!ps.empty() && ps.back() == ' ') ps.pop_back();
      const std::string item = Format("%.2f", s.megahertz) + (ps.empty() ? "" : " " + ps);
      std::string& last = rows.back();
      if (!last.empty() && static_cast<int>(last.size() + 2 + item.size()) > COLS - 1) {
        rows.push_back(item);
      } else {
        last += (last.empty() ? "" : "  ") + item;
      }
    }
    for (const std::string& line : rows) {
      if (row < LINES - 2) Line(row++, line);
    }
    Line(LINES - 2, entry_.empty() ? message_ : "Tune to: " + entry_ + "_");
    Line(LINES - 1,
         COLS >= 76   ? "Left/Right step  Up/Down seek  s scan  f follow  digits+Enter tune  q quit"
         : COLS >= 66 ? "Left/Right step  Up/Down seek  s scan  digits+Enter tune  q quit"
                      : "arrows step/seek s scan 0-9 tune q quit");
    refresh();
  }

  static constexpr int kMinRows = 10, kMinColumns = 40;

  TunerSession& session_;
  int level_;
  std::function<bool()> ended_;
  std::string message_;
  std::string entry_;
  std::vector<ScanStation> stations_;
  std::unique_ptr<SessionFollowRadio> radio_;
  std::unique_ptr<StationFollower> follower_;
  KnownAlternatives known_;
};

}  // namespace

int RunInteractive(TunerSession& session, int level, const std::function<bool()>& ended) {
  return Screen(session, level, ended).Run();
}

std::string TerminalProblem() {
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') return "-i needs a terminal type: TERM is not set";
  int status = 0;
  if (setupterm(term, STDOUT_FILENO, &status) != OK) {
    return std::string("-i does not know the terminal type '") + term + "' (no terminfo entry)";
  }
  // The screen is drawn by moving the cursor and clearing: a terminal without either (dumb,
  // a printing terminal) would show garbage.
  const auto has = [](const char* capability) {
    char* value = tigetstr(capability);
    return value != nullptr && value != reinterpret_cast<char*>(-1);
  };
  const bool usable = has("cup") && has("clear") && !tigetflag("hc");
  del_curterm(cur_term);
  if (!usable) {
    return std::string("-i cannot draw on a terminal of type '") + term +
           "' (it cannot move its cursor or clear its screen)";
  }
  return "";
}

}  // namespace fmradio
