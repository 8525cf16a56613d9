// One pass over the update's Applications folder: every executable, library and boot image gets
// a valid signature file, and the executables and libraries passed are listed in "SigList.log".
#pragma once

#include <cstdint>
#include <string_view>

#include "run/RunSink.h"

namespace kelvane {

// 0 after a successful run, -1 after a failed one. Posts SigProgressMessage for each file taken
// up and exactly one SigDoneMessage. One run at a time: a second concurrent call fails at once.
int SigningRun(RunSink& window);

// Checks without writing anything: every chosen file's signature as the signing run verifies it,
// reporting each (valid, missing, wrong, unreadable) and every failure the signing run would stop
// at, and that the SD card's "SigList.log" lists exactly the signed executables and libraries.
// 0 when all is well, -1 otherwise. Posts progress and one SigDoneMessage as a signing run does.
int CheckingRun(RunSink& window);

// 1 when every chosen file in the folder and below now has a valid signature; 0 at the first one
// that has neither a valid signature nor a new one.
int SignFolder(std::u16string_view folder, RunSink& window);

// 1 when the last three characters of `path` equal those of `ext`, ignoring case; no dot is
// looked for.
int HasExtension(std::u16string_view path, std::u16string_view ext);

}  // namespace kelvane
