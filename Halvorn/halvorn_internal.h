// Halvorn's process-wide state and the board back ends behind the exports.
#pragma once

#include <atomic>
#include <cstdint>
#include <source_location>

#include "driversupport/located.h"
#include "platform/platform.h"

namespace halvorn {

// A location line naming the caller's source file and line, then the message (shared with
// Quintrel).
using driversupport::PrintLocated;

inline bool IsOpen(platform::Handle handle) {
  return handle != nullptr && handle != platform::InvalidHandle();
}

// Set by board detection in I2CInitial, read by the exports on any thread. The flags and the
// project word are the board layer's historic module state; the exports dispatch through
// the board chosen with them (ChosenBoard).
extern std::atomic<int32_t> g_atlasBoard;
extern std::atomic<int32_t> g_mx31Board;
extern std::atomic<int32_t> Project_Name;  // 0, 0x10000, 0x20000, or -1 when unknown

inline constexpr int32_t kProjectUnknown = -1;
inline constexpr int32_t kProjectGpio1 = 0x00000;
inline constexpr int32_t kProjectNoPin = 0x10000;
inline constexpr int32_t kProjectGpio2 = 0x20000;

enum class Direction { Write, Read };

// The located report of a failed write or read; returns the transfer's result, 0.
inline int TransferFailed(Direction direction,
                          std::source_location where = std::source_location::current()) {
  PrintLocated(direction == Direction::Write ? u"FAILED : I2CWriteRegister failed !\r\n"
                                             : u"FAILED : I2CReadRegister failed !\r\n",
               where);
  return 0;
}

// What each board does behind the exports. Exactly one is chosen, when board detection in
// I2CInitial recognises the processor; until then (or on an unknown board) the exports act on
// no board: transfers fail, the interrupt line has nothing to bind or release.
struct BoardOps {
  int (*bringUp)();    // I2CInitial's steps after detection; 1 when the path is open
  void (*shutDown)();  // I2CDeInitial
  int (*transfer)(Direction direction, unsigned char address, unsigned char* data,
                  unsigned char count);
  int (*intxInitial)(void* event);  // RDSIntxInitial
  void (*intxDone)();               // RDSIntxDone
  void (*intxDeInitial)();          // RDSIntxDeInitial
};

// The board detection chose, or the no-board operations.
const BoardOps& ChosenBoard();

// Atlas board (board_atlas.cpp, interrupt line in rds_intx.cpp).
int AtlasOpenPath();    // map windows, supply on, 200 ms, I2CLIB_Init
void AtlasClosePath();  // supply off, close the device, unmap
int AtlasTransfer(Direction direction, unsigned char address, unsigned char* data,
                  unsigned char count);
int AtlasIntxInitial(void* event);
void AtlasIntxDone();
void AtlasIntxDeInitial();

// MX31 board (board_mx31.cpp, interrupt line in rds_intx.cpp).
int Mx31BringUp();  // the project query into Project_Name, then "I2C1:" unless it is open
void Mx31CloseBus();
int Mx31Transfer(Direction direction, unsigned char address, unsigned char* data,
                 unsigned char count);
int Mx31IntxInitial(void* event);
void Mx31IntxDone();
void Mx31IntxDeInitial();

}  // namespace halvorn
