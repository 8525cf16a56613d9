// Transfers of leading runs of the register images through Halvorn. The images are shared with
// the interrupt thread, so each transfer goes through a private copy on the stack: the bytes on
// the bus are those of the image at the moment of the call.
#pragma once

#include <cstdint>

namespace quintrel {

// Transfer lengths: each moves a leading run of an image. The chip starts a tune (or a search)
// only when a write reaches write byte 4, so the two longer writes differ in what they do:
// kWriteNoRetune (bytes 0 to 3: mask, PLL word, power and band) changes registers and leaves
// the chip where it stands; kWriteTune (bytes 0 to 4, the injection side and stop level
// included) retunes it.
inline constexpr uint8_t kWriteMask = 1;      // write byte 0: the interrupt mask alone
inline constexpr uint8_t kWriteNoRetune = 4;  // band switch, end of a search, teardown
inline constexpr uint8_t kWriteTune = 5;      // tunes, trial tunes, search steps, verification
inline constexpr uint8_t kReadFlags = 2;      // read bytes 0 and 1: the flags and the mask
inline constexpr uint8_t kReadTuning = 10;    // read bytes 0 to 9: up to the IF counter and level
inline constexpr uint8_t kReadRdsBlock = 8;   // RDS bytes 0 to 7: one block and the one before

// Sets write byte 0 to `mask` and sends bytes 0 .. count-1 to the tuner (0x10) with that mask,
// even if the interrupt thread changes byte 0 meanwhile. Halvorn's result.
int WriteTunerRun(uint8_t count, uint8_t mask);
// Sends bytes 0 .. count-1 of the write image as they stand.
int WriteTunerImage(uint8_t count);  // A write that reaches byte 4 and succeeds counts in
                                     // TuningWritesSent (ModuleState.h).
// Reads count bytes from the tuner (0x10) into the start of the read image; `copy`, when given,
// receives them too. Halvorn's result; the image is updated only on success.
int ReadTunerRun(uint8_t count, uint8_t* copy = nullptr);
// Reads the two flag bytes and drops them: the chip clears its flags on that read, so an
// FRRFLAG that an earlier tune raised cannot pass for the next one's.
int DiscardTunerFlags();
// Reads count bytes from the RDS registers (0x11) into the start of the RDS image.
int ReadRdsRun(uint8_t count, uint8_t* copy = nullptr);

}  // namespace quintrel
