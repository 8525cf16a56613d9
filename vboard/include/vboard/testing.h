// Test access to the virtual board: the radio scene, bus faults, the bus trace and the tuner's
// inner state. Tests, tools and benchmarks use this; drivers never do.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vboard::testing {

// The boards the virtual device can be (VBOARD), the default first: the one list that tests run
// on every board take (::testing::ValuesIn(vboard::testing::kBoards)).
inline constexpr const char* kBoards[] = {"atlas", "mx31"};

// ---------------------------------------------------------------------------------------------
// Radio scene: replaces the scene of the running board (text in the scene-file format).
// False with a reason in `error` when the text does not parse.
bool LoadScene(std::string_view sceneText, std::string* error = nullptr);
std::string DefaultSceneText();
// Why the scene named by VBOARD_SCENE could not be used (the board then has no stations);
// empty when the scene loaded.
std::string SceneLoadError();

// ---------------------------------------------------------------------------------------------
// Settings the board cannot use as given, each with its reason ("VBOARD_TIME_SCALE '0' is not
// ..."): a VBOARD_SCENE that is a folder, cannot be read or does not parse (a replay log
// missing, too); a VBOARD_TIME_SCALE that is not a number above 0; a VBOARD_PROJECT that is not
// a number or whose project bits (16 to 19) name no MX31 variant (0, 0x10000, 0x20000). The
// board itself runs on with its fallback (no stations, time scale 1, project word 0); a host
// program that would rather refuse asks here first. Empty: every setting can be used.
std::vector<std::string> SettingProblems();

// ---------------------------------------------------------------------------------------------
// I2C bus faults, per 7-bit address.
enum class BusFault {
  NoDevice,         // nothing answers at the address
  NackAddress,      // the device NACKs its address byte
  NackByte,         // the device NACKs data byte number `byteIndex` (0-based) of a write
  SdaStuckLow,      // SDA held low by the device from the next START on
  NackReadAddress,  // the device NACKs its address byte in reads only
  // The device acknowledges its address and every written byte even while it is unpowered or
  // held in reset; it then takes nothing in and reads give 0xFF (SDA released).
  AckWhileReset,
};
// `spare`: the first `spare` transactions that the fault would hit pass unharmed (for NackByte
// only writes that reach byte `byteIndex` count), so a test can hit one transfer of a sequence.
// `count`: how many transactions it hits after those (kEveryTransaction: all later ones); a
// spent fault stays spent until ClearBusFaults.
inline constexpr int kEveryTransaction = -1;
void InjectBusFault(uint8_t address, BusFault fault, int byteIndex = 0, int spare = 0,
                    int count = kEveryTransaction);
void ClearBusFaults();

// ---------------------------------------------------------------------------------------------
// Bus trace: every transaction (START to STOP, or to a repeated START) on either way in.
struct BusTransaction {
  uint8_t address = 0;  // 7-bit
  bool read = false;    // R/W bit
  bool addressAcked = false;
  std::vector<uint8_t> bytes;  // data bytes moved
  std::vector<bool> acked;     // ACK (true) or NACK after each data byte
  bool endedWithStop = false;  // false: ended by a repeated START or not yet ended
  bool malformed = false;      // e.g. STOP or START inside a byte
  std::string error;           // what was malformed
  uint64_t endNs = 0;          // device time at which it ended
};
std::vector<BusTransaction> BusTrace();
void ClearBusTrace();
// The textual form written to VBOARD_TRACE, one line per transaction.
std::string FormatTransaction(const BusTransaction& transaction);

// Line-level timing seen on the Atlas software bus since the last clear, in device nanoseconds
// (0 when nothing was seen): the shortest SCL low and high phases, START hold and STOP set-up.
struct BusTiming {
  uint64_t minSclLowNs = 0;
  uint64_t minSclHighNs = 0;
  uint64_t minStartHoldNs = 0;
  uint64_t minStopSetupNs = 0;
  uint64_t edges = 0;
};
BusTiming LineTiming();
void ClearLineTiming();

// ---------------------------------------------------------------------------------------------
// The TEA5764.
// Settle time from a tuning write to FRRFLAG, in device microseconds; nullopt: never.
void SetTunerSettleMicros(std::optional<uint64_t> micros);
// Chip number answered in RDS bytes 14 and 15 (0x5764 by default).
void SetTunerChipId(uint16_t chipId);
// Holds the tuner's reset input active (on either board): the chip stays in reset, with its
// registers cleared and no ACK at either address (unless BusFault::AckWhileReset), until
// released; it then leaves reset 10 ms of device time later.
void SetTunerHeldInReset(bool held);
// The settle on cue: `cue` is shown every bus transaction as it ends (on the bus's thread,
// under the board's lock: it must not call into vboard::testing); when it returns true, the
// tune the chip is on ends at that moment, before any other transaction, as if its settle time
// ran out exactly then (FRRFLAG, PLL locked). With the settle time set to never, a test so
// places a tune's FRRFLAG between two given transfers. A new cue replaces the last; an empty
// one ends it. Searches are not affected.
void SettleTunerAfter(std::function<bool(const BusTransaction&)> cue);
struct TunerStatus {
  bool powered = false;  // supply on (Atlas power pin) and out of reset
  uint16_t pllWord = 0;  // as last programmed (or reached by a search)
  bool highSideInjection = true;
  uint32_t receiveHz = 0;           // receive frequency the PLL word gives
  uint8_t powerMode = 0;            // the two power bits as written
  bool hwIntxActive = false;        // the interrupt output, active low
  uint64_t rdsBlocksDelivered = 0;  // blocks presented since reset
  uint64_t rdsBlocksLost = 0;       // blocks overwritten before they were read
  uint64_t writes = 0;              // register writes accepted at 0x10
};
TunerStatus Tuner();

// Atlas: the tuner's supply, as driven by the RDS power pin.
bool AtlasTunerSupplyOn();

// MX31: the settings the "I2C1:" driver holds (it takes only 400 kHz and the own address 0x20,
// refusing other values; before a driver set them, 100 kHz and 0). nullopt on other boards.
struct I2cBusSettings {
  uint32_t busHz = 0;
  uint8_t ownAddress = 0;
};
std::optional<I2cBusSettings> Mx31BusSettings();

}  // namespace vboard::testing
