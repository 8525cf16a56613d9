#include "interactive.h"

#include <curses.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "reports.h"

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
  explicit Screen(TunerSession& session, int level) : session_(session), level_(level) {}

  int Run() {
    initscr();
    cbreak();
    noecho();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    curs_set(0);
    message_ = "Ready";
    Draw();
    int result = 0;
    for (;;) {
      const int key = getch();
      if (key == 'q' || key == 'Q') break;
      if (key != ERR && !Key(key)) {
        result = 1;
      }
      session_.Poll(kSliceMs);
      Draw();
    }
    endwin();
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
      case 's':
      case 'S': {
        Busy("Scanning ...");
        ScanResult scan;
        ok = session_.Scan(level_, &scan, &error);
        if (ok) {
          stations_ = scan.stations;
          message_ = "Scan found " + std::to_string(scan.stations.size()) + " stations";
        } else {
          message_ = "Scan failed: " + error;
        }
        break;
      }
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

  double Mhz() const { return session_.ReadReception().megahertz; }

  void Busy(const std::string& what) {
    message_ = what;
    Draw();
  }

  void Line(int row, const std::string& text) {
    move(row, 0);
    clrtoeol();
    addnstr(text.c_str(), COLS > 1 ? COLS - 1 : 1);
  }

  void Draw() {
    const Reception r = session_.ReadReception();
    const RdsDecoder& rds = session_.rds();
    Line(0, Format("fmradio  %.2f MHz", r.megahertz) +
                (session_.band() == Band::Japan ? "  Japan band" : "  US/Europe band"));
    if (rds.Pi()) {
      char pi[8];
      std::snprintf(pi, sizeof pi, "%04X", *rds.Pi());
      Line(2, "PS         \"" + rds.ProgrammeService() + "\"   PI " + pi + "   " + FlagsText(rds));
    } else {
      Line(2, "PS         (no RDS yet)");
    }
    std::string text = rds.HasRadioText() ? "\"" + rds.RadioText() + "\"" : "";
    for (char& c : text) {
      if (c == '\r') c = ' ';
    }
    Line(3, "RadioText  " + text);
    Line(4, "Level " + std::to_string(r.level) + "/15   IF " + std::to_string(r.ifCount) +
                Format("   Groups %.1f/s", session_.GroupRate()) +
                (r.pllLocked ? "" : "   PLL not locked"));
    auto clock = rds.ClockTime();
    Line(5, clock ? "Clock      " + ClockText(*clock) : "");
    std::string list;
    int row = 7;
    for (const ScanStation& s : stations_) {
      std::string item = Format("%.2f", s.megahertz) + (s.pi ? " " + s.ps : "") + "  ";
      if (static_cast<int>(list.size() + item.size()) >= COLS - 1 && !list.empty()) {
        if (row < LINES - 3) Line(row++, list);
        list.clear();
      }
      list += item;
    }
    if (!list.empty() && row < LINES - 3) Line(row++, list);
    while (row < LINES - 2) Line(row++, "");
    Line(LINES - 2, entry_.empty() ? message_ : "Tune to: " + entry_ + "_");
    Line(LINES - 1, "Left/Right step  Up/Down seek  s scan  digits+Enter tune  q quit");
    refresh();
  }

  TunerSession& session_;
  int level_;
  std::string message_;
  std::string entry_;
  std::vector<ScanStation> stations_;
};

}  // namespace

int RunInteractive(TunerSession& session, int level) {
  return Screen(session, level).Run();
}

}  // namespace fmradio
