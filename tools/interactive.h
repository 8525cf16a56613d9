// fmradio -i: the radio on a terminal (ncurses). Arrows step and seek, s scans, digits tune,
// q quits; the station's PS, RadioText, level and group rate are on screen.
#pragma once

#include <functional>
#include <string>

#include "tuner_session.h"

namespace fmradio {

// Runs until q or until `ended` says so (a signal); 0, or 1 when the tuner failed. A scan
// shows each station as it is named; q or Escape cancels it.
int RunInteractive(TunerSession& session, int level, const std::function<bool()>& ended);

// Why the terminal named by TERM cannot carry the screen (unknown type, no cursor
// addressing); empty when it can.
std::string TerminalProblem();

}  // namespace fmradio
