// The boards through the hardware interface: processor information, register windows, the
// Atlas power pin, timer and shared page, interrupt 66, the MX31 bus and clock drivers, pin
// routing to IRQ 2, settings and the bus trace file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "bitbang_master.h"
#include "board_pins.h"
#include "mx31_i2c.h"
#include "testsupport/child_program.h"
#include "vboard/board.h"
#include "vboard/testing.h"

namespace {

using vboard::Board;
namespace vt = vboard::testing;

using vboard_test::BoardPins;
using vboard_test::kI2cTransfer;

constexpr uint32_t kGpio = vboard_test::kAtlasGpio;
constexpr uint32_t kTimer = 0xAA050000;
constexpr uint32_t kPage = 0xAC002000;

// Counts listener calls and lets a test wait for one.
struct InterruptLog {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<uint32_t> calls;
  void Record(uint32_t n) {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(n);
    changed.notify_all();
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> g(lock);
    // A guard against hanging, not a timing check.
    return changed.wait_for(g, std::chrono::seconds(20), [&] { return calls.size() >= count; });
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(lock);
    return calls.size();
  }
};

class BoardTest : public ::testing::Test {
 protected:
  void Use(const std::string& name, std::vector<std::pair<std::string, std::string>> extra = {}) {
    vboard::SetSetting("VBOARD", name);
    vboard::SetSetting("VBOARD_TIME_SCALE", "20");
    for (const auto& [k, v] : extra) vboard::SetSetting(k, v);
    vboard::ResetBoard();
    board_ = &vboard::CurrentBoard();
    board_->SetInterruptListener([this](uint32_t n) { interrupts_.Record(n); });
  }
  void TearDown() override {
    if (board_) board_->SetInterruptListener(nullptr);
    for (const char* k : {"VBOARD_SCENE", "VBOARD_SETTLE_US", "VBOARD_PROJECT", "VBOARD_TRACE"}) {
      vboard::SetSetting(k, "");
    }
    vboard::SetSetting("VBOARD_KEEP_TRACE", "1");  // as the test main sets it
    vboard::ResetBoard();
  }
  // Waits until the chip has been out of reset for a while (device time).
  void SleepDevice(uint64_t micros) { vboard::Clock().SleepMicros(micros); }

  void AtlasPowerOn() { vboard_test::AtlasPowerOn(*board_); }

  // A raw MX31 transfer through "I2C1:"; returns the status word (or 0x55 if none written).
  int32_t Mx31Transfer(vboard::StreamDriver& i2c, uint8_t address, bool read, uint8_t* data,
                       uint16_t count, bool* ioctlResult = nullptr) {
    int32_t status = 0x55;
    vboard_test::I2cPacket packet{
        address, read ? vboard_test::kI2cRead : vboard_test::kI2cWrite, 0, data, count, 0, &status};
    vboard_test::I2cTransferBlock block{&packet, 1};
    bool ok = i2c.IoControl(kI2cTransfer, &block, sizeof block, nullptr, 0, nullptr);
    if (ioctlResult) *ioctlResult = ok;
    return status;
  }

  Board* board_ = nullptr;
  InterruptLog interrupts_;
};

std::u16string NameOf(Board& board) {
  std::vector<uint8_t> info(576, 0xEE);
  uint32_t returned = 0;
  if (!board.KernelIoControl(0x01010064, nullptr, 0, info.data(), 576, &returned))
    return u"<failed>";
  EXPECT_EQ(returned, 576u);
  std::u16string name;
  for (int i = 0; i < 40; ++i) {
    char16_t c = static_cast<char16_t>(info[84 + 2 * i] | info[85 + 2 * i] << 8);
    if (c == 0) break;
    name.push_back(c);
  }
  return name;
}

TEST_F(BoardTest, ProcessorInformationNamesTheBoard) {
  struct Case {
    const char* setting;
    std::u16string name;
  } cases[] = {
      {"atlas", u"AT4X0A"}, {"ATLAS", u"AT4X0A"}, {"mx31", u"MX31"}, {"PXA270", u"PXA270"}};
  for (const auto& c : cases) {
    Use(c.setting);
    EXPECT_EQ(NameOf(*board_), c.name) << c.setting;
    uint8_t small[100];
    EXPECT_FALSE(board_->KernelIoControl(0x01010064, nullptr, 0, small, sizeof small, nullptr));
  }
}

TEST_F(BoardTest, RegisterWindows) {
  struct Case {
    const char* board;
    uint32_t address, size;
    bool mappable;
  } cases[] = {
      {"atlas", kGpio, 0x600, true},    {"atlas", kGpio, 0x601, false},
      {"atlas", kGpio + 0x5C, 4, true}, {"atlas", kTimer, 0x100, true},
      {"atlas", kPage, 0x1000, true},   {"atlas", 0x53FCC000, 4, false},
      {"mx31", 0x43FAC14C, 4, true},    {"mx31", 0x43FAC304, 4, true},
      {"mx31", 0x53FCC000, 0x1C, true}, {"mx31", 0x53FD0000, 0x1C, true},
      {"mx31", 0x43F80004, 4, true},    {"mx31", kGpio, 0x600, false},
      {"PXA270", kGpio, 4, false},
  };
  for (const auto& c : cases) {
    Use(c.board);
    EXPECT_EQ(board_->CanMap(c.address, c.size), c.mappable)
        << c.board << std::hex << " " << c.address;
  }
}

TEST_F(BoardTest, AtlasPowerPinDrivesTheTunerSupply) {
  Use("atlas");
  EXPECT_FALSE(vt::AtlasTunerSupplyOn());
  EXPECT_FALSE(vt::Tuner().powered);
  vboard_test::BitBangMaster<BoardPins> master(BoardPins{board_});
  uint8_t rds[16];
  EXPECT_FALSE(master.Read(0x11, rds, 16)) << "held in reset while the supply is off";
  AtlasPowerOn();
  EXPECT_TRUE(vt::AtlasTunerSupplyOn());
  EXPECT_TRUE(vt::Tuner().powered);
  ASSERT_TRUE(master.Read(0x11, rds, 16));
  EXPECT_EQ(rds[14], 0x57);
  EXPECT_EQ(rds[15], 0x64);
  // Switching off clears bit 6 only.
  uint32_t pin = board_->Read32(kGpio + 0x36C);
  board_->Write32(kGpio + 0x36C, pin & ~(1u << 6));
  EXPECT_FALSE(vt::AtlasTunerSupplyOn());
  EXPECT_FALSE(master.Read(0x11, rds, 16));
}

TEST_F(BoardTest, AtlasTimerAndClockRateWord) {
  Use("atlas");
  EXPECT_EQ(board_->Read32(kTimer + 8), 8000000u);
  EXPECT_EQ(board_->Read32(kPage + 0xA10), 8000000u);
  uint32_t before = board_->Read32(kTimer);
  SleepDevice(1000);
  uint32_t after = board_->Read32(kTimer);
  EXPECT_GE(after - before, 8000u) << "8 ticks per device microsecond";
}

TEST_F(BoardTest, AtlasSharedPageIsSharedWithOtherProcesses) {
  Use("atlas");
  std::string path = vboard::StateDirectory() + "/atlas-shared-page";
  EXPECT_EQ(board_->CompareExchange32(kPage + 0x20C, 1, 0), 0u);
  EXPECT_EQ(board_->CompareExchange32(kPage + 0x20C, 1, 0), 1u) << "already held";
  board_->Write32(kPage + 0x20C, 0);
  board_->Write32(kPage + 0x214, 0x21);  // a device table slot
  // Another process of the device maps the page, sees the table slot and takes the free bus
  // lock (a program of its own: this one has threads, so it never forks).
  static constexpr const char* kOtherProcess =
      "import mmap, os, struct, sys\n"
      "page = mmap.mmap(os.open(sys.argv[1], os.O_RDWR), 4096)\n"
      "lock, = struct.unpack_from('=I', page, 0x20C)\n"
      "slot, = struct.unpack_from('=I', page, 0x214)\n"
      "if lock != 0 or slot != 0x21: sys.exit('lock %#x, slot %#x' % (lock, slot))\n"
      "struct.pack_into('=I', page, 0x20C, 1)\n";
  const testsupport::ProgramRun other =
      testsupport::RunProgram({PYTHON3, "-c", kOtherProcess, path});
  EXPECT_EQ(other.status, 0) << other.output;
  EXPECT_EQ(board_->Read32(kPage + 0x20C), 1u);
  // A new board (a device reset) keeps what the other processes left.
  vboard::ResetBoard();
  board_ = &vboard::CurrentBoard();
  EXPECT_EQ(board_->Read32(kPage + 0x20C), 1u);
}

TEST_F(BoardTest, AtlasTuneRaisesInterrupt66) {
  Use("atlas");
  EXPECT_TRUE(board_->SystemInterruptExists(66));
  EXPECT_FALSE(board_->SystemInterruptExists(67));
  AtlasPowerOn();
  vboard_test::BitBangMaster<BoardPins> master(BoardPins{board_});
  uint16_t word = (106500000 + 225000) >> 13;
  // All 11 registers, RDS decoder on (byte 7 bit 7).
  ASSERT_TRUE(master.Write(0x10, {0x02, static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word),
                                  0xC8, 0x52, 0x00, 0x00, 0x80, 0x10, 0x04, 0x20}));
  ASSERT_TRUE(interrupts_.WaitFor(1));
  EXPECT_EQ(interrupts_.calls[0], 66u);
  EXPECT_TRUE(board_->InterruptPending(66));
  EXPECT_TRUE(vt::Tuner().hwIntxActive);
  uint8_t flags[2];
  ASSERT_TRUE(master.Read(0x10, flags, 2));
  EXPECT_EQ(flags[0] & 0x03, 0x02);
  EXPECT_FALSE(board_->InterruptPending(66));
  board_->InterruptDone(66);
  // Now DAVFLG only: the next RDS block signals again after the acknowledge.
  ASSERT_TRUE(master.Write(0x10, {0x80}));
  ASSERT_TRUE(interrupts_.WaitFor(2));
  EXPECT_EQ(interrupts_.calls[1], 66u);
}

TEST_F(BoardTest, InterruptStaysMaskedUntilDone) {
  Use("atlas");
  AtlasPowerOn();
  vboard_test::BitBangMaster<BoardPins> master(BoardPins{board_});
  ASSERT_TRUE(master.Write(0x10, {0x02, 0x32, 0xE3, 0xC8, 0x52}));
  ASSERT_TRUE(interrupts_.WaitFor(1));
  SleepDevice(100000);  // blocks keep coming (DAVFLG masked) while the line stays active
  EXPECT_EQ(interrupts_.Count(), 1u);
  board_->InterruptDone(66);
  ASSERT_TRUE(interrupts_.WaitFor(2)) << "still asserted: signalled again";
  board_->InterruptEnable(66, false);
  board_->InterruptDone(66);
  SleepDevice(50000);
  EXPECT_EQ(interrupts_.Count(), 2u);
}

TEST_F(BoardTest, Mx31BusDriverTransfers) {
  Use("mx31");
  auto i2c = board_->OpenStream(u"I2C1:");
  ASSERT_TRUE(i2c);
  EXPECT_FALSE(board_->OpenStream(u"I2C2:"));
  uint32_t hz = 400000;
  EXPECT_TRUE(i2c->IoControl(0x002A2EF8, &hz, 4, nullptr, 0, nullptr));
  uint8_t own = 0x20;
  EXPECT_TRUE(i2c->IoControl(0x002A2EFC, &own, 1, nullptr, 0, nullptr));
  uint8_t rds[16] = {};
  bool ok = false;
  EXPECT_EQ(Mx31Transfer(*i2c, 0x11, true, rds, 16, &ok), 0);
  EXPECT_TRUE(ok);
  EXPECT_EQ(rds[14], 0x57);
  EXPECT_EQ(rds[15], 0x64);
  uint8_t byte = 0;
  EXPECT_NE(Mx31Transfer(*i2c, 0x22, false, &byte, 1, &ok), 0) << "nobody at 0x22";
  EXPECT_FALSE(ok);
  vt::InjectBusFault(0x10, vt::BusFault::NackByte, 0);
  EXPECT_NE(Mx31Transfer(*i2c, 0x10, false, &byte, 1), 0);
  vt::ClearBusFaults();
  EXPECT_EQ(Mx31Transfer(*i2c, 0x10, false, &byte, 0), 4) << "empty packet refused";
  // A block without packets is refused without a status.
  struct {
    void* packets;
    int32_t count;
  } empty{nullptr, 1};
  EXPECT_FALSE(i2c->IoControl(kI2cTransfer, &empty, sizeof empty, nullptr, 0, nullptr));
  auto trace = vt::BusTrace();
  ASSERT_GE(trace.size(), 2u);
  EXPECT_EQ(trace[0].address, 0x11);
  EXPECT_TRUE(trace[0].read);
}

// The board's bus driver takes only the board's settings: 400 kHz and own address 0x20; other
// values are refused and the driver keeps what it had (100 kHz and no own address at first).
TEST_F(BoardTest, Mx31BusDriverTakesOnlyTheBoardsSettings) {
  Use("mx31");
  auto i2c = board_->OpenStream(u"I2C1:");
  ASSERT_TRUE(i2c);
  ASSERT_TRUE(vt::Mx31BusSettings().has_value());
  EXPECT_EQ(vt::Mx31BusSettings()->busHz, 100000u);
  EXPECT_EQ(vt::Mx31BusSettings()->ownAddress, 0);
  for (const uint32_t hz : {100000u, 399999u, 400001u, 0u}) {
    SCOPED_TRACE(hz);
    EXPECT_FALSE(i2c->IoControl(0x002A2EF8, &hz, 4, nullptr, 0, nullptr));
  }
  for (const uint8_t own : {uint8_t{0x10}, uint8_t{0x21}, uint8_t{0x00}, uint8_t{0x40}}) {
    SCOPED_TRACE(int{own});
    EXPECT_FALSE(i2c->IoControl(0x002A2EFC, &own, 1, nullptr, 0, nullptr));
  }
  EXPECT_EQ(vt::Mx31BusSettings()->busHz, 100000u);
  EXPECT_EQ(vt::Mx31BusSettings()->ownAddress, 0);
  const uint32_t hz = 400000;
  EXPECT_TRUE(i2c->IoControl(0x002A2EF8, &hz, 4, nullptr, 0, nullptr));
  const uint8_t own = 0x20;
  EXPECT_TRUE(i2c->IoControl(0x002A2EFC, &own, 1, nullptr, 0, nullptr));
  EXPECT_EQ(vt::Mx31BusSettings()->busHz, 400000u);
  EXPECT_EQ(vt::Mx31BusSettings()->ownAddress, 0x20);
  Use("atlas");
  EXPECT_FALSE(vt::Mx31BusSettings().has_value());
}

TEST_F(BoardTest, Mx31ClockDriverAnswersTheProjectWord) {
  struct Case {
    const char* setting;
    uint32_t word;
  } cases[] = {{"", 0}, {"0x20000", 0x20000}, {"65536", 0x10000}, {"0x30000", 0x30000}};
  for (const auto& c : cases) {
    Use("mx31", {{"VBOARD_PROJECT", c.setting}});
    auto clk = board_->OpenStream(u"CLK1:");
    ASSERT_TRUE(clk);
    uint32_t word = 0xDEADBEEF;
    uint32_t returned = 0;
    EXPECT_TRUE(clk->IoControl(1003, nullptr, 0, &word, 4, &returned));
    EXPECT_EQ(word, c.word) << c.setting;
    EXPECT_EQ(returned, 4u);
    EXPECT_FALSE(clk->IoControl(1004, nullptr, 0, &word, 4, nullptr));
  }
  Use("atlas");
  EXPECT_FALSE(board_->OpenStream(u"CLK1:"));
  EXPECT_FALSE(board_->OpenStream(u"I2C1:"));
}

// The steps of the interrupt pin set-up for board variant 0 (GPIO1 pin 1), one of which a case
// may leave out or get wrong.
enum class Skip { Nothing, Mux, Pad, Input, FallingEdge, Route, WrongRoute };

void RmwField(Board& b, uint32_t address, uint32_t mask, uint32_t value) {
  b.Write32(address, (b.Read32(address) & ~mask) | value);
}

TEST_F(BoardTest, Mx31TunerLineReachesIrq2OnlyWhenSetUp) {
  struct Case {
    const char* what;
    Skip skip;
  } cases[] = {{"full set-up", Skip::Nothing},
               {"no mux", Skip::Mux},
               {"no pad", Skip::Pad},
               {"pin left an output", Skip::Input},
               {"no falling edge", Skip::FallingEdge},
               {"not routed", Skip::Route},
               {"routed to another pin", Skip::WrongRoute}};
  for (const auto& c : cases) {
    Use("mx31");
    Board& b = *board_;
    if (c.skip != Skip::Mux) RmwField(b, 0x43FAC14C, 0xFFu << 16, 0x01u << 16);
    if (c.skip != Skip::Pad) RmwField(b, 0x43FAC304, 0x3FF, 0x1B0);
    RmwField(b, 0x53FCC004, 1u << 1, c.skip == Skip::Input ? 1u << 1 : 0);
    if (c.skip != Skip::FallingEdge) RmwField(b, 0x53FCC00C, 3u << 2, 3u << 2);
    uint32_t record[3] = {2, 0, c.skip == Skip::WrongRoute ? 3u : 1u};
    if (c.skip != Skip::Route) {
      EXPECT_TRUE(b.KernelIoControl(0x0101200C, record, 12, nullptr, 0, nullptr));
    }
    uint32_t irq = 2, sysintr = 0;
    ASSERT_TRUE(b.KernelIoControl(0x01010098, &irq, 4, &sysintr, 4, nullptr));
    EXPECT_TRUE(b.SystemInterruptExists(sysintr));
    auto i2c = b.OpenStream(u"I2C1:");
    uint8_t tune[5] = {0x02, 0x32, 0xE3, 0xC8, 0x52};
    ASSERT_EQ(Mx31Transfer(*i2c, 0x10, false, tune, 5), 0);
    if (c.skip == Skip::Nothing) {
      ASSERT_TRUE(interrupts_.WaitFor(1)) << c.what;
      EXPECT_EQ(interrupts_.calls[0], sysintr);
      // Edge-latched until the acknowledge, even after the line went back up.
      uint8_t flags[2];
      ASSERT_EQ(Mx31Transfer(*i2c, 0x10, true, flags, 2), 0);
      EXPECT_EQ(flags[0] & 0x03, 0x02);
      EXPECT_TRUE(b.InterruptPending(sysintr));
      EXPECT_EQ(b.Read32(0x53FCC018) & 2u, 2u) << "GPIO1 status bit of pin 1";
      b.InterruptDone(sysintr);
      EXPECT_FALSE(b.InterruptPending(sysintr));
      EXPECT_EQ(b.Read32(0x53FCC018) & 2u, 0u);
      EXPECT_EQ(interrupts_.Count(), 1u);
    } else {
      while (!vt::Tuner().hwIntxActive) SleepDevice(1000);
      EXPECT_EQ(interrupts_.Count(), 0u) << c.what;
      EXPECT_FALSE(b.InterruptPending(sysintr)) << c.what;
    }
    // Releases.
    EXPECT_EQ(b.KernelIoControl(0x01012010, record, 12, nullptr, 0, nullptr),
              c.skip != Skip::Route);
    EXPECT_TRUE(b.KernelIoControl(0x010100D8, &sysintr, 4, nullptr, 0, nullptr));
    EXPECT_FALSE(b.KernelIoControl(0x010100D8, &sysintr, 4, nullptr, 0, nullptr));
    EXPECT_FALSE(b.SystemInterruptExists(sysintr));
    interrupts_.calls.clear();
  }
}

TEST_F(BoardTest, Mx31SetUpKeepsOtherFields) {
  Use("mx31");
  uint32_t mux = board_->Read32(0x43FAC14C);
  RmwField(*board_, 0x43FAC14C, 0xFFu << 16, 0x01u << 16);
  EXPECT_EQ(board_->Read32(0x43FAC14C), (mux & ~(0xFFu << 16)) | 0x01u << 16);
  EXPECT_NE(mux & 0xFF, 0u) << "fields have reset values a careless write would clobber";
  board_->Write32(0x43F80004, 0x1234);
  EXPECT_EQ(board_->Read32(0x43F80004), 0x1234u);
}

TEST_F(BoardTest, SettleSettingAndOverride) {
  Use("mx31", {{"VBOARD_SETTLE_US", "never"}});
  auto i2c = board_->OpenStream(u"I2C1:");
  uint8_t tune[5] = {0x02, 0x32, 0xE3, 0xC8, 0x52};
  ASSERT_EQ(Mx31Transfer(*i2c, 0x10, false, tune, 5), 0);
  SleepDevice(200000);
  uint8_t flags[1];
  ASSERT_EQ(Mx31Transfer(*i2c, 0x10, true, flags, 1), 0);
  EXPECT_EQ(flags[0], 0) << "never settles";
  vt::SetTunerSettleMicros(1000);
  ASSERT_EQ(Mx31Transfer(*i2c, 0x10, false, tune, 5), 0);
  while (!vt::Tuner().hwIntxActive) SleepDevice(1000);
  ASSERT_EQ(Mx31Transfer(*i2c, 0x10, true, flags, 1), 0);
  EXPECT_EQ(flags[0] & 0x02, 0x02);
}

// What a host asks before it starts: each setting the board would fall back from, with why.
TEST_F(BoardTest, SettingProblemsNameEachUnusableSetting) {
  const std::string dir = *vboard::Setting("VBOARD_STATE_DIR");
  const std::string badReplay = dir + "/bad-replay.scene";
  std::ofstream(badReplay) << "station 95.0\n  level 12\n  replay missing.spy\n";
  struct Case {
    const char* name;
    std::string value;
    const char* problem;  // empty: usable
  } cases[] = {
      {"VBOARD_SCENE", dir, "is a folder"},
      {"VBOARD_SCENE", "/nonexistent/dir/none.scene", "cannot read the file"},
      {"VBOARD_SCENE", badReplay, "cannot read replay log"},
      {"VBOARD_SCENE", "", ""},
      {"VBOARD_TIME_SCALE", "0", "VBOARD_TIME_SCALE '0' is not a number above 0"},
      {"VBOARD_TIME_SCALE", "-1", "VBOARD_TIME_SCALE '-1' is not a number above 0"},
      {"VBOARD_TIME_SCALE", "abc", "VBOARD_TIME_SCALE 'abc' is not a number above 0"},
      {"VBOARD_TIME_SCALE", "5x", "VBOARD_TIME_SCALE '5x' is not a number above 0"},
      {"VBOARD_TIME_SCALE", "2.5", ""},
      {"VBOARD_PROJECT", "0x30000", "VBOARD_PROJECT '0x30000' names no MX31 variant"},
      {"VBOARD_PROJECT", "seven", "VBOARD_PROJECT 'seven' names no MX31 variant"},
      {"VBOARD_PROJECT", "-1", "VBOARD_PROJECT '-1' names no MX31 variant"},
      {"VBOARD_PROJECT", "0x20000", ""},
      {"VBOARD_PROJECT", "65536", ""},
  };
  for (const Case& c : cases) {
    vboard::SetSetting(c.name, c.value);
    const std::vector<std::string> problems = vt::SettingProblems();
    vboard::SetSetting(c.name, c.name == std::string("VBOARD_TIME_SCALE") ? "20" : "");
    if (*c.problem == '\0') {
      EXPECT_TRUE(problems.empty()) << c.name << "=" << c.value << ": " << problems.front();
      continue;
    }
    ASSERT_EQ(problems.size(), 1u) << c.name << "=" << c.value;
    EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
  }
}

TEST_F(BoardTest, SceneFolderLeavesTheAirSilent) {
  Use("atlas", {{"VBOARD_SCENE", *vboard::Setting("VBOARD_STATE_DIR")}});
  EXPECT_NE(vt::SceneLoadError().find("is a folder"), std::string::npos) << vt::SceneLoadError();
}

TEST_F(BoardTest, MissingSceneFileLeavesTheAirSilent) {
  Use("mx31", {{"VBOARD_SCENE", "/nonexistent/dir/none.scene"}});
  EXPECT_NE(vt::SceneLoadError().find("cannot read"), std::string::npos);
  auto i2c = board_->OpenStream(u"I2C1:");
  uint8_t tune[5] = {0x00, 0x32, 0xE3, 0xC8, 0x52};
  ASSERT_EQ(Mx31Transfer(*i2c, 0x10, false, tune, 5), 0);
  uint8_t regs[10];
  ASSERT_EQ(Mx31Transfer(*i2c, 0x10, true, regs, 10), 0);
  EXPECT_EQ(regs[9] >> 4, 0);
  // A scene loaded by a test replaces it.
  ASSERT_TRUE(vt::LoadScene("station 106.5\n level 11\n"));
  EXPECT_EQ(vt::SceneLoadError(), "");
  ASSERT_EQ(Mx31Transfer(*i2c, 0x10, true, regs, 10), 0);
  EXPECT_EQ(regs[9] >> 4, 11);
  std::string error;
  EXPECT_FALSE(vt::LoadScene("station x\n", &error));
  EXPECT_EQ(error, "line 1: station needs a frequency in MHz");
}

TEST_F(BoardTest, TraceFileGetsEveryTransaction) {
  std::string path = vboard::StateDirectory() + "/trace.txt";
  std::remove(path.c_str());
  Use("mx31", {{"VBOARD_TRACE", path}});
  auto i2c = board_->OpenStream(u"I2C1:");
  uint8_t mask = 0x80;
  ASSERT_EQ(Mx31Transfer(*i2c, 0x10, false, &mask, 1), 0);
  uint8_t b;
  EXPECT_NE(Mx31Transfer(*i2c, 0x30, true, &b, 1), 0);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "0x10 W ACK 80+ STOP\n0x30 R NACK STOP\n");
}

// The board records its bus trace only when asked: kept in memory with VBOARD_KEEP_TRACE=1,
// written to the VBOARD_TRACE file whenever that is set, and nothing otherwise.
TEST_F(BoardTest, TraceIsRecordedOnlyWhenAskedFor) {
  const struct {
    const char* name;
    const char* keep;
    bool file;
  } cases[] = {{"neither", "", false},
               {"file only", "0", true},
               {"kept only", "1", false},
               {"both", "1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = vboard::StateDirectory() + "/kept-trace.txt";
    std::remove(path.c_str());
    Use("mx31", {{"VBOARD_KEEP_TRACE", c.keep}, {"VBOARD_TRACE", c.file ? path : ""}});
    auto i2c = board_->OpenStream(u"I2C1:");
    uint8_t mask = 0x80;
    ASSERT_EQ(Mx31Transfer(*i2c, 0x10, false, &mask, 1), 0);
    const auto trace = vt::BusTrace();
    if (std::string(c.keep) == "1") {
      ASSERT_EQ(trace.size(), 1u);
      EXPECT_EQ(vt::FormatTransaction(trace[0]), "0x10 W ACK 80+ STOP");
    } else {
      EXPECT_TRUE(trace.empty());
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), c.file ? "0x10 W ACK 80+ STOP\n" : "");
  }
}

}  // namespace

namespace {

// An edge that comes while the previous one waits for its acknowledge is not lost.
TEST_F(BoardTest, Mx31EdgeDuringTheAcknowledgeWaitSignalsAgain) {
  Use("mx31");
  Board& b = *board_;
  RmwField(b, 0x43FAC14C, 0xFFu << 16, 0x01u << 16);
  RmwField(b, 0x43FAC304, 0x3FF, 0x1B0);
  RmwField(b, 0x53FCC00C, 3u << 2, 3u << 2);
  uint32_t record[3] = {2, 0, 1};
  ASSERT_TRUE(b.KernelIoControl(0x0101200C, record, 12, nullptr, 0, nullptr));
  uint32_t irq = 2, sysintr = 0;
  ASSERT_TRUE(b.KernelIoControl(0x01010098, &irq, 4, &sysintr, 4, nullptr));
  auto i2c = b.OpenStream(u"I2C1:");
  // DAVFLG only, RDS decoder on.
  uint8_t tune[11] = {0x80, 0x32, 0xE3, 0xC8, 0x52, 0x00, 0x00, 0x80, 0x10, 0x04, 0x20};
  ASSERT_EQ(Mx31Transfer(*i2c, 0x10, false, tune, 11), 0);
  ASSERT_TRUE(interrupts_.WaitFor(1));
  // Serve the block (flags read, mask written again) but wait for the next one before
  // acknowledging.
  uint8_t flags[2];
  ASSERT_EQ(Mx31Transfer(*i2c, 0x10, true, flags, 2), 0);
  uint8_t mask = 0x80;
  ASSERT_EQ(Mx31Transfer(*i2c, 0x10, false, &mask, 1), 0);
  uint64_t seen = vt::Tuner().rdsBlocksDelivered;
  while (vt::Tuner().rdsBlocksDelivered == seen) SleepDevice(2000);
  EXPECT_EQ(interrupts_.Count(), 1u) << "masked until the acknowledge";
  b.InterruptDone(sysintr);
  EXPECT_TRUE(interrupts_.WaitFor(2));
}

}  // namespace

namespace {

TEST_F(BoardTest, DeviceClockRunsAtTheTimeScale) {
  Use("atlas", {{"VBOARD_TIME_SCALE", "50"}});
  EXPECT_DOUBLE_EQ(vboard::Clock().Scale(), 50.0);
  auto realStart = std::chrono::steady_clock::now();
  uint64_t deviceStart = vboard::Clock().NowMicros();
  vboard::Clock().SleepMicros(100000);  // 100 device ms = 2 real ms
  uint64_t device = vboard::Clock().NowMicros() - deviceStart;
  auto real = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::steady_clock::now() - realStart)
                  .count();
  EXPECT_GE(device, 100000u);
  // Measured inside the real interval, so never more than 50 times it.
  EXPECT_LE(static_cast<double>(device), 50.0 * static_cast<double>(real) + 50.0);
  for (const char* bad : {"0", "-3", "fast"}) {
    Use("atlas", {{"VBOARD_TIME_SCALE", bad}});
    EXPECT_DOUBLE_EQ(vboard::Clock().Scale(), 1.0) << bad;
  }
}

}  // namespace

namespace {

TEST_F(BoardTest, AtlasWithoutAStateFolderHasNoSharedPage) {
  std::string saved = *vboard::Setting("VBOARD_STATE_DIR");
  Use("atlas", {{"VBOARD_STATE_DIR", "/dev/null/cannot-be-a-folder"}});
  EXPECT_FALSE(board_->CanMap(kPage, 0x1000)) << "the page cannot be had";
  EXPECT_TRUE(board_->CanMap(kGpio, 0x600));
  EXPECT_EQ(board_->Read32(kPage + 0xA10), 0u);
  vboard::SetSetting("VBOARD_STATE_DIR", saved);
}

}  // namespace
