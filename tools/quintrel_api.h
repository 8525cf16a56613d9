// The tuner module's exports as the host program finds them: libQuintrel.so loaded by name with
// dlopen, each entry looked up by its plain name.
#pragma once

#include <cstdint>
#include <string>

#include "Quintrel/Quintrel.h"

namespace fmradio {

// Typed after the module's own declarations, so a changed export does not compile here.
struct QuintrelApi {
  decltype(&::Start) Start = nullptr;
  decltype(&::Stop) Stop = nullptr;
  decltype(&::BandSwitch) BandSwitch = nullptr;
  decltype(&::TEA5764RegisterControl) TEA5764RegisterControl = nullptr;
  decltype(&::SetFrequency) SetFrequency = nullptr;
  decltype(&::GetFrequency) GetFrequency = nullptr;
  decltype(&::SetBufferSize) SetBufferSize = nullptr;
  decltype(&::GetRDSData) GetRDSData = nullptr;
  decltype(&::SetRDSThreadPriority) SetRDSThreadPriority = nullptr;
  // Search, step and reception status; a command that needs a missing one fails with its name.
  decltype(&::SearchUp) SearchUp = nullptr;
  decltype(&::SearchDown) SearchDown = nullptr;
  decltype(&::StepUp) StepUp = nullptr;
  decltype(&::StepDown) StepDown = nullptr;
  decltype(&::GetRDSSignalStrength) GetRDSSignalStrength = nullptr;
  decltype(&::GetTMCStatus) GetTMCStatus = nullptr;
};

// Loads the module from the lib folder beside this program's bin folder, else through the library
// search path, and finds the exports. False with `error` set when the module or one of the nine
// exports a listener needs is missing. The module stays loaded until the process ends.
bool LoadQuintrel(QuintrelApi* api, std::string* error);

}  // namespace fmradio
