// Halvorn: board detection, the version stamp and the I2C exports. Detection chooses the board
// once; the exports reach its work (board_atlas.cpp, board_mx31.cpp, the interrupt line in
// rds_intx.cpp) through its BoardOps.
#include "Halvorn/Halvorn.h"
#include "driversupport/version_stamp.h"

#include <cstddef>
#include <cstring>

#include "halvorn_internal.h"
#include "platform/platform.h"

namespace halvorn {

std::atomic<int32_t> g_atlasBoard{0};
std::atomic<int32_t> g_mx31Board{0};
std::atomic<int32_t> Project_Name{kProjectUnknown};

namespace {

constexpr uint32_t kIoctlProcessorInfo = 0x01010064;

enum class Board : int32_t { None, Atlas, Mx31 };

int NoBoardBringUp() {
  return 0;
}
void NoBoardShutDown() {}
int NoBoardTransfer(Direction direction, unsigned char, unsigned char*, unsigned char) {
  return TransferFailed(direction);
}
int NoBoardIntxInitial(void*) {
  return 1;
}
void NoBoardIntx() {}

// Indexed by Board.
constexpr BoardOps kBoards[] = {
    {NoBoardBringUp, NoBoardShutDown, NoBoardTransfer, NoBoardIntxInitial, NoBoardIntx,
     NoBoardIntx},
    {AtlasOpenPath, AtlasClosePath, AtlasTransfer, AtlasIntxInitial, AtlasIntxDone,
     AtlasIntxDeInitial},
    {Mx31BringUp, Mx31CloseBus, Mx31Transfer, Mx31IntxInitial, Mx31IntxDone, Mx31IntxDeInitial},
};

// Chosen once, by DetectBoard.
std::atomic<Board> g_board{Board::None};

// The kernel's processor-information record; only the name is read.
struct ProcessorInfoRecord {
  uint8_t leading[84];
  char16_t processorName[40];
  uint8_t trailing[412];
};
static_assert(sizeof(ProcessorInfoRecord) == 576, "processor-information record");
static_assert(offsetof(ProcessorInfoRecord, processorName) == 84, "name offset");

void WriteVersionStamp() {
  driversupport::WriteVersionStamp(u"Drivers\\BuiltIn\\RDS\\Halvorn", u"V08.04");
}

// The board the kernel's processor name names; records it with its flag.
Board DetectBoard() {
  ProcessorInfoRecord info;
  std::memset(&info, 0, sizeof(info));
  // A failed request leaves the name empty, which matches no board.
  platform::KernelIoControl(kIoctlProcessorInfo, nullptr, 0, &info, sizeof(info), nullptr);

  char16_t reported[41] = {};
  char narrow[41] = {};
  for (int i = 0; i < 40; ++i) {
    reported[i] = info.processorName[i];
    narrow[i] = static_cast<char>(info.processorName[i] & 0xFF);
  }
  platform::DebugPrint(u"ProcessorName is ");
  platform::DebugPrint(u"%s", reported);
  platform::DebugPrint(u" !!!!!!!!!!!!\r\n");

  Board board = Board::None;
  if (std::strcmp(narrow, "MX31") == 0) {
    board = Board::Mx31;
    g_mx31Board.store(1);
  } else if (std::strcmp(narrow, "AT4X0A") == 0) {
    board = Board::Atlas;
    g_atlasBoard.store(1);
  }
  if (board != Board::None) g_board.store(board);
  return board;
}

int Transfer(Direction direction, unsigned char address, unsigned char* data, unsigned char count) {
  // Ending the calling thread at once never cuts a transfer in half.
  platform::UninterruptibleSection uninterruptible;
  return ChosenBoard().transfer(direction, address, data, count);
}

}  // namespace

const BoardOps& ChosenBoard() {
  return kBoards[static_cast<int32_t>(g_board.load())];
}

}  // namespace halvorn

using namespace halvorn;

int nHalvorn = 0x1234;

int fnHalvorn(void) {
  return 42;
}

CHalvorn::CHalvorn() {
  PrintLocated(u"Halvorn Test0 !!!!!!!!!!!!!!\r\n");
}

CHalvorn& CHalvorn::operator=(const CHalvorn& other) {
  value_ = other.value_;
  return *this;
}

int I2CInitial(void) {
  WriteVersionStamp();
  if (DetectBoard() == Board::None) return 0;
  return ChosenBoard().bringUp() == 0 ? 0 : 1;
}

int I2CDeInitial(void) {
  ChosenBoard().shutDown();
  return 1;
}

int I2CWriteRegister(unsigned char address, unsigned char* data, unsigned char count) {
  return Transfer(Direction::Write, address, data, count);
}

int I2CReadRegister(unsigned char address, unsigned char* buffer, unsigned char count) {
  return Transfer(Direction::Read, address, buffer, count);
}
