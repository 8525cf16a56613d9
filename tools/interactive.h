// fmradio -i: the radio on a terminal (ncurses). Arrows step and seek, s scans, digits tune,
// q quits; the station's PS, RadioText, level and group rate are on screen.
#pragma once

#include "tuner_session.h"

namespace fmradio {

// Runs until q; 0, or 1 when the tuner failed.
int RunInteractive(TunerSession& session, int level);

}  // namespace fmradio
