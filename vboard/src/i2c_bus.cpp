// I2C bus model: transactions, faults, trace, and the SCL/SDA line decoder.
#include "i2c_bus.h"

#include <cstdio>

namespace vboard::testing {

std::string FormatTransaction(const BusTransaction& t) {
  char head[32];
  std::snprintf(head, sizeof head, "0x%02X %s %s", t.address, t.read ? "R" : "W",
                t.addressAcked ? "ACK" : "NACK");
  std::string out = head;
  for (size_t i = 0; i < t.bytes.size(); ++i) {
    char byte[8];
    bool ack = i < t.acked.size() && t.acked[i];
    std::snprintf(byte, sizeof byte, " %02X%c", t.bytes[i], ack ? '+' : '-');
    out += byte;
  }
  if (t.malformed) {
    out += " MALFORMED (" + t.error + ")";
  } else {
    out += t.endedWithStop ? " STOP" : " Sr";
  }
  return out;
}

}  // namespace vboard::testing

namespace vboard::detail {
namespace {
constexpr size_t kTraceLimit = 65536;
}

I2cBus::I2cBus() {
  devices_.fill(nullptr);
}

void I2cBus::Attach(uint8_t address, I2cDevice* device) {
  devices_[address & 0x7F] = device;
}

void I2cBus::SetTraceFile(const std::string& path) {
  traceFile_ = std::make_unique<std::ofstream>(path, std::ios::app);
  if (!*traceFile_) {
    std::fprintf(stderr, "vboard: cannot open the bus trace file %s\n", path.c_str());
    traceFile_.reset();
  }
}

void I2cBus::KeepTrace(bool keep) {
  keep_ = keep;
  if (!keep) trace_.clear();
}

void I2cBus::InjectFault(uint8_t address, testing::BusFault fault, int byteIndex, int spare,
                         int count) {
  faults_.insert({address, Fault{fault, byteIndex, spare, count}});
}

bool I2cBus::Hits(uint8_t address, testing::BusFault kind, int byteIndex) {
  if (faults_.empty()) return false;
  auto range = faults_.equal_range(address);
  for (auto it = range.first; it != range.second; ++it) {
    Fault& fault = it->second;
    if (fault.kind != kind) continue;
    if (kind == testing::BusFault::NackByte && fault.byteIndex != byteIndex) continue;
    if (fault.count == 0) continue;  // spent
    if (fault.spare > 0) {
      --fault.spare;
      return false;
    }
    if (fault.count > 0) --fault.count;
    return true;
  }
  return false;
}

void I2cBus::ClearFaults() {
  faults_.clear();
  sdaStuck_ = false;
}

I2cDevice* I2cBus::Selected() const {
  if (!open_ || answer_ != Answer::Device) return nullptr;
  return devices_[address_];
}

void I2cBus::Open() {
  open_ = true;
  address_ = 0;
  recording_ = keep_ || traceFile_ != nullptr || ended_ != nullptr;
  if (recording_) record_ = testing::BusTransaction{};
}

void I2cBus::StartCondition() {
  Open();
  answer_ = Answer::Nobody;
  writeIndex_ = 0;
  for (const auto& [address, fault] : faults_) {
    if (fault.kind == testing::BusFault::SdaStuckLow) sdaStuck_ = true;
  }
}

bool I2cBus::AddressByte(uint8_t addressByte, uint64_t nowNs) {
  if (!open_) Open();
  const uint8_t address = static_cast<uint8_t>(addressByte >> 1);
  const bool read = (addressByte & 1) != 0;
  address_ = address;
  I2cDevice* device = devices_[address];
  const bool responds = device != nullptr && !Hits(address, testing::BusFault::NoDevice) &&
                        !Hits(address, testing::BusFault::NackAddress) &&
                        !(read && Hits(address, testing::BusFault::NackReadAddress)) &&
                        device->Responds(address, nowNs);
  if (responds) {
    answer_ = Answer::Device;
    device->Begin(address, read, nowNs);
  } else if (device != nullptr && Hits(address, testing::BusFault::AckWhileReset)) {
    answer_ = Answer::Ghost;
  } else {
    answer_ = Answer::Nobody;
  }
  const bool acked = answer_ != Answer::Nobody;
  if (recording_) {
    record_.address = address;
    record_.read = read;
    record_.addressAcked = acked;
  }
  return acked;
}

bool I2cBus::DataWrite(uint8_t byte, uint64_t nowNs) {
  if (!open_) return false;
  bool ack = false;
  int index = writeIndex_++;
  if (I2cDevice* device = Selected()) {
    ack = !Hits(address_, testing::BusFault::NackByte, index) &&
          device->WriteByte(address_, byte, nowNs);
  } else {
    ack = answer_ == Answer::Ghost;
  }
  if (recording_) {
    record_.bytes.push_back(byte);
    record_.acked.push_back(ack);
  }
  return ack;
}

uint8_t I2cBus::DataRead(uint64_t nowNs) {
  I2cDevice* device = Selected();
  return device ? device->ReadByte(address_, nowNs) : 0xFF;
}

void I2cBus::RecordRead(uint8_t byte) {
  if (open_ && recording_) record_.bytes.push_back(byte);
}

void I2cBus::MasterAck(bool ack) {
  if (open_ && recording_) record_.acked.push_back(ack);
}

void I2cBus::EndTransaction(EndKind kind, const char* error, uint64_t nowNs) {
  if (!open_) return;
  if (I2cDevice* device = Selected()) device->End(address_, kind != EndKind::Malformed, nowNs);
  if (recording_) {
    record_.endedWithStop = kind == EndKind::Stop;
    record_.malformed = kind == EndKind::Malformed;
    record_.error = error;
    record_.endNs = nowNs;
    if (traceFile_) {
      *traceFile_ << testing::FormatTransaction(record_) << '\n';
      traceFile_->flush();
    }
    if (ended_) ended_(record_, nowNs);
    if (keep_) {
      trace_.push_back(std::move(record_));
      if (trace_.size() > kTraceLimit) trace_.pop_front();
    }
  }
  open_ = false;
  recording_ = false;
  answer_ = Answer::Nobody;
}

TransferResult I2cBus::Transfer(uint8_t address, bool read, uint8_t* data, uint32_t count,
                                uint64_t nowNs) {
  if (open_) EndTransaction(EndKind::Malformed, "interrupted by a message transfer", nowNs);
  bool wasStuck = sdaStuck_;
  StartCondition();
  address_ = address & 0x7F;
  if (recording_) {
    record_.address = address;
    record_.read = read;
  }
  if (wasStuck) {
    // With SDA low no START can be made: nothing reaches the devices.
    EndTransaction(EndKind::Malformed, "SDA held low", nowNs);
    return TransferResult::BusError;
  }
  if (!AddressByte(static_cast<uint8_t>(address << 1 | (read ? 1 : 0)), nowNs)) {
    EndTransaction(EndKind::Stop, "", nowNs);
    return sdaStuck_ ? TransferResult::BusError : TransferResult::AddressNack;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (read) {
      data[i] = DataRead(nowNs);
      RecordRead(data[i]);
      MasterAck(i + 1 < count);
    } else if (!DataWrite(data[i], nowNs)) {
      EndTransaction(EndKind::Stop, "", nowNs);
      return TransferResult::DataNack;
    }
  }
  if (sdaStuck_) {
    // The bytes moved, but SDA cannot rise for the STOP.
    EndTransaction(EndKind::Malformed, "SDA held low, no STOP", nowNs);
    return TransferResult::BusError;
  }
  EndTransaction(EndKind::Stop, "", nowNs);
  return TransferResult::Ok;
}

std::vector<testing::BusTransaction> I2cBus::Trace() const {
  return {trace_.begin(), trace_.end()};
}

void I2cBus::ClearTrace() {
  trace_.clear();
}

// ---------------------------------------------------------------------------------------------

void LineTimingRecord::Min(uint64_t& slot, uint64_t value) {
  if (slot == 0 || value < slot) slot = value;
}

void LineTimingRecord::SclRise(uint64_t nowNs, bool inTransaction) {
  if (inTransaction && lowInTransaction_) Min(timing_.minSclLowNs, nowNs - sclChangeNs_);
  sclChangeNs_ = nowNs;
}

void LineTimingRecord::SclFall(uint64_t nowNs, bool inTransaction) {
  if (startHoldOpen_) {
    Min(timing_.minStartHoldNs, nowNs - startNs_);
    startHoldOpen_ = false;
  } else if (inTransaction) {
    Min(timing_.minSclHighNs, nowNs - sclChangeNs_);
  }
  sclChangeNs_ = nowNs;
  lowInTransaction_ = inTransaction;
}

void LineTimingRecord::Start(uint64_t nowNs) {
  startNs_ = nowNs;
  startHoldOpen_ = true;
  lowInTransaction_ = false;
}

void LineTimingRecord::Stop(uint64_t nowNs) {
  Min(timing_.minStopSetupNs, nowNs - sclChangeNs_);
}

// ---------------------------------------------------------------------------------------------

bool LineBus::Sda() const {
  return !(masterSdaLow_ || slaveSdaLow_ || bus_.SdaHeldLow());
}

void LineBus::UpdateSda(uint64_t nowNs) {
  bool sda = Sda();
  if (sda == sdaLine_) return;
  sdaLine_ = sda;
  timing_.Edge();
  if (scl_) sda ? OnStop(nowNs) : OnStart(nowNs);
}

void LineBus::SetMasterDrive(bool sclLow, bool sdaLow, uint64_t nowNs) {
  UpdateSda(nowNs);  // a fault may have been cleared meanwhile
  if (sclLow != masterSclLow_) {
    masterSclLow_ = sclLow;
    scl_ = !sclLow;
    timing_.Edge();
    scl_ ? OnSclRise(nowNs) : OnSclFall(nowNs);
  }
  if (sdaLow != masterSdaLow_) {
    masterSdaLow_ = sdaLow;
    UpdateSda(nowNs);
  }
}

void LineBus::OnStart(uint64_t nowNs) {
  if (state_ != State::Idle && !NoBitSinceStart()) {
    if ((state_ == State::WriteBits || state_ == State::ReadBits) && bitCount_ == 0) {
      bus_.EndTransaction(I2cBus::EndKind::RepeatedStart, "", nowNs);
    } else {
      bus_.EndTransaction(I2cBus::EndKind::Malformed,
                          IsBits(state_) ? "START inside a byte" : "START in an acknowledge bit",
                          nowNs);
    }
  }
  bus_.StartCondition();
  state_ = State::Started;
  read_ = false;
  deviceSends_ = false;
  bitCount_ = 0;
  shift_ = 0;
  slaveSdaLow_ = false;
  timing_.Start(nowNs);
  // A stuck SDA engages now; the line is already low from the START.
  sdaLine_ = Sda();
}

void LineBus::OnStop(uint64_t nowNs) {
  timing_.Stop(nowNs);
  if (state_ == State::Idle) return;
  if (NoBitSinceStart()) {
    bus_.EndTransaction(I2cBus::EndKind::Malformed, "STOP right after START", nowNs);
  } else if ((state_ == State::WriteBits || state_ == State::ReadBits) && bitCount_ == 0) {
    bus_.EndTransaction(I2cBus::EndKind::Stop, "", nowNs);
  } else {
    bus_.EndTransaction(I2cBus::EndKind::Malformed,
                        IsBits(state_) ? "STOP inside a byte" : "STOP in an acknowledge bit",
                        nowNs);
  }
  state_ = State::Idle;
  slaveSdaLow_ = false;
  deviceSends_ = false;
}

void LineBus::TakeBit() {
  shift_ = static_cast<uint8_t>(shift_ << 1 | (sdaLine_ ? 1 : 0));
  ++bitCount_;
}

void LineBus::CompleteByte(uint64_t nowNs) {
  if (state_ == State::AddressBits) {
    deviceAck_ = bus_.AddressByte(shift_, nowNs);
    read_ = (shift_ & 1) != 0;
  } else if (state_ == State::WriteBits) {
    deviceAck_ = bus_.DataWrite(shift_, nowNs);
  } else {
    bus_.RecordRead(shift_);
  }
}

void LineBus::BeginReadByte(bool deviceSends, uint64_t nowNs) {
  state_ = State::ReadBits;
  deviceSends_ = deviceSends;
  if (deviceSends_) {
    sending_ = bus_.DataRead(nowNs);
    slaveSdaLow_ = (sending_ & 0x80) == 0;
  } else {
    slaveSdaLow_ = false;
  }
}

void LineBus::OnSclRise(uint64_t nowNs) {
  timing_.SclRise(nowNs, state_ != State::Idle);
  if (IsBits(state_) && bitCount_ == 7) {
    // The eighth bit completes the byte at once; earlier bits are taken when SCL falls.
    TakeBit();
    CompleteByte(nowNs);
  } else if (state_ == State::ReadAck) {
    masterAck_ = !sdaLine_;
    bus_.MasterAck(masterAck_);
  }
}

void LineBus::OnSclFall(uint64_t nowNs) {
  timing_.SclFall(nowNs, state_ != State::Idle);
  switch (state_) {
    case State::Idle:
      break;
    case State::Started:
      state_ = State::AddressBits;
      slaveSdaLow_ = false;
      break;
    case State::AddressBits:
    case State::WriteBits:
    case State::ReadBits:
      if (bitCount_ == 8) {
        // The device drives the ACK of an address or written byte; in a read the master does.
        state_ = state_ == State::AddressBits ? State::AddressAck
                 : state_ == State::WriteBits ? State::WriteAck
                                              : State::ReadAck;
        slaveSdaLow_ = state_ != State::ReadAck && deviceAck_;
      } else {
        TakeBit();
        slaveSdaLow_ = deviceSends_ && ((sending_ >> (7 - bitCount_)) & 1) == 0;
      }
      break;
    case State::AddressAck:
      bitCount_ = 0;
      shift_ = 0;
      if (read_) {
        BeginReadByte(deviceAck_, nowNs);
      } else {
        state_ = State::WriteBits;
        slaveSdaLow_ = false;
      }
      break;
    case State::WriteAck:
      state_ = State::WriteBits;
      bitCount_ = 0;
      shift_ = 0;
      slaveSdaLow_ = false;
      break;
    case State::ReadAck:
      bitCount_ = 0;
      shift_ = 0;
      BeginReadByte(masterAck_ && deviceSends_, nowNs);
      break;
  }
  UpdateSda(nowNs);
}

}  // namespace vboard::detail
