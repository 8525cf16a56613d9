// The I2C bus: devices at 7-bit addresses, faults per address, the transaction trace, and two
// ways in: whole messages (MX31 bus driver) and line levels (Atlas software bus).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vboard/testing.h"

namespace vboard::detail {

// A device on the bus. One object may answer at several addresses. Times are device ns.
class I2cDevice {
 public:
  virtual ~I2cDevice() = default;
  // Whether the device acknowledges its address now (powered, out of reset).
  virtual bool Responds(uint8_t address, uint64_t nowNs) = 0;
  virtual void Begin(uint8_t address, bool read, uint64_t nowNs) = 0;
  // A byte written by the master; true to acknowledge it.
  virtual bool WriteByte(uint8_t address, uint8_t byte, uint64_t nowNs) = 0;
  // The next byte the device sends.
  virtual uint8_t ReadByte(uint8_t address, uint64_t nowNs) = 0;
  // The transaction ended: `clean` for a STOP or repeated START at a byte boundary.
  virtual void End(uint8_t address, bool clean, uint64_t nowNs) = 0;
};

enum class TransferResult { Ok, AddressNack, DataNack, BusError };

class I2cBus {
 public:
  I2cBus();
  void Attach(uint8_t address, I2cDevice* device);
  // The trace is recorded only when asked for: written to a file (VBOARD_TRACE), kept in memory
  // for the test interface (the last 65,536 transactions), or both. Otherwise a transaction
  // leaves no record and allocates nothing. A bus on its own keeps its trace; a board keeps it
  // only when VBOARD_KEEP_TRACE is 1.
  void SetTraceFile(const std::string& path);
  // Called with each transaction as it ends (under the caller's lock, after the device saw it).
  void OnTransactionEnd(std::function<void(const testing::BusTransaction&, uint64_t)> ended) {
    ended_ = std::move(ended);
  }
  void KeepTrace(bool keep);

  // `spare`: transactions the fault would hit that still pass; `count`: transactions it hits
  // after those, -1 every one (see testing::InjectBusFault).
  void InjectFault(uint8_t address, testing::BusFault fault, int byteIndex, int spare = 0,
                   int count = -1);
  void ClearFaults();
  // SDA held low by a device (stuck fault after a START).
  bool SdaHeldLow() const { return sdaStuck_; }

  // Whole message: START, address, `count` bytes, STOP.
  TransferResult Transfer(uint8_t address, bool read, uint8_t* data, uint32_t count,
                          uint64_t nowNs);

  // Transaction steps, for the line-level decoder.
  void StartCondition();
  bool AddressByte(uint8_t addressByte, uint64_t nowNs);  // true: ACK
  bool DataWrite(uint8_t byte, uint64_t nowNs);           // true: ACK
  uint8_t DataRead(uint64_t nowNs);                       // the device's next byte
  void RecordRead(uint8_t byte);                          // a byte read as it went over the bus
  void MasterAck(bool ack);
  enum class EndKind { Stop, RepeatedStart, Malformed };
  // `error`: what was malformed ("" otherwise).
  void EndTransaction(EndKind kind, const char* error, uint64_t nowNs);
  bool InTransaction() const { return open_; }

  std::vector<testing::BusTransaction> Trace() const;
  void ClearTrace();

 private:
  struct Fault {
    testing::BusFault kind;
    int byteIndex;
    int spare;
    int count;  // hits left; -1: no end
  };
  // Whether a fault of this kind hits the transaction (byte `byteIndex` for NackByte); a hit
  // that is spared uses up one of its spares.
  bool Hits(uint8_t address, testing::BusFault kind, int byteIndex = 0);
  I2cDevice* Selected() const;
  // A transaction begins: its state, and its record when the trace is recorded.
  void Open();

  // Who answers the open transaction.
  enum class Answer {
    Nobody,  // no address yet, or the address was not acknowledged
    Device,  // the addressed device acknowledged and takes part
    Ghost,   // a device that ought to be silent acknowledges all the same (AckWhileReset)
  };

  std::array<I2cDevice*, 128> devices_;  // by 7-bit address
  std::multimap<uint8_t, Fault> faults_;
  bool sdaStuck_ = false;
  // The open transaction.
  bool open_ = false;
  uint8_t address_ = 0;  // 7-bit
  Answer answer_ = Answer::Nobody;
  int writeIndex_ = 0;
  bool recording_ = false;          // record_ is being filled
  testing::BusTransaction record_;  // of the open transaction
  bool keep_ = true;
  std::deque<testing::BusTransaction> trace_;
  std::unique_ptr<std::ofstream> traceFile_;
  std::function<void(const testing::BusTransaction&, uint64_t)> ended_;
};

// The shortest line timings seen inside transactions, kept beside the decoder: it is told of
// every edge and condition and whether a transaction is open, and measures nothing else.
class LineTimingRecord {
 public:
  void Edge() { ++timing_.edges; }
  void SclRise(uint64_t nowNs, bool inTransaction);
  void SclFall(uint64_t nowNs, bool inTransaction);
  void Start(uint64_t nowNs);
  void Stop(uint64_t nowNs);
  testing::BusTiming Timing() const { return timing_; }
  void Clear() { timing_ = {}; }

 private:
  static void Min(uint64_t& slot, uint64_t value);

  uint64_t sclChangeNs_ = 0;
  uint64_t startNs_ = 0;
  bool startHoldOpen_ = false;     // START seen, SCL not yet fallen
  bool lowInTransaction_ = false;  // the current SCL low began inside a transaction
  testing::BusTiming timing_;
};

// Decodes SCL/SDA levels into bus conditions. The master's two lines are open-drain: it pulls
// a line low or releases it; the bus is the wired AND of all drivers.
//
// One state says where the transaction is. A data or address bit is sampled while SCL is
// high and taken into the byte when SCL falls, so a START or STOP during that high (the
// condition's set-up, not a bit) never enters the byte. The eighth bit is taken on its rising
// edge: the byte then goes to the device at once, which decides its acknowledge.
class LineBus {
 public:
  explicit LineBus(I2cBus& bus) : bus_(bus) {}
  // The master's drive: true pulls the line low.
  void SetMasterDrive(bool sclLow, bool sdaLow, uint64_t nowNs);
  bool Scl() const { return scl_; }
  bool Sda() const;
  testing::BusTiming Timing() const { return timing_.Timing(); }
  void ClearTiming() { timing_.Clear(); }

 private:
  enum class State {
    Idle,         // no transaction
    Started,      // START made, SCL not yet fallen
    AddressBits,  // the address byte
    AddressAck,   // its ninth clock: the device answers
    WriteBits,    // a byte from the master
    WriteAck,     // the device answers it
    ReadBits,     // a byte from the device (or released SDA if no device sends)
    ReadAck,      // the master answers it
  };
  static bool IsBits(State state) {
    return state == State::AddressBits || state == State::WriteBits || state == State::ReadBits;
  }

  void OnSclRise(uint64_t nowNs);
  void OnSclFall(uint64_t nowNs);
  void OnStart(uint64_t nowNs);
  void OnStop(uint64_t nowNs);
  void UpdateSda(uint64_t nowNs);
  void TakeBit();
  void CompleteByte(uint64_t nowNs);
  // The next read byte: fetched from the device while it sends, SDA released otherwise.
  void BeginReadByte(bool deviceSends, uint64_t nowNs);
  bool NoBitSinceStart() const {
    return state_ == State::Started || (state_ == State::AddressBits && bitCount_ == 0);
  }

  I2cBus& bus_;
  bool masterSclLow_ = false;
  bool masterSdaLow_ = false;
  bool slaveSdaLow_ = false;
  bool scl_ = true;
  bool sdaLine_ = true;

  State state_ = State::Idle;
  int bitCount_ = 0;  // bits of the current byte taken
  uint8_t shift_ = 0;
  bool read_ = false;         // the address byte asked for a read
  bool deviceAck_ = false;    // the device's answer in the current acknowledge bit
  bool masterAck_ = true;     // the master's answer in the current read acknowledge bit
  bool deviceSends_ = false;  // in a read: the device drives the current byte
  uint8_t sending_ = 0;       // the byte the device sends

  LineTimingRecord timing_;
};

}  // namespace vboard::detail
