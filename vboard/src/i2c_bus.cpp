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

I2cBus::I2cBus() = default;

void I2cBus::Attach(uint8_t address, I2cDevice* device) {
  devices_[address] = device;
}

void I2cBus::SetTraceFile(const std::string& path) {
  traceFile_ = std::make_unique<std::ofstream>(path, std::ios::app);
  if (!*traceFile_) {
    std::fprintf(stderr, "vboard: cannot open the bus trace file %s\n", path.c_str());
    traceFile_.reset();
  }
}

void I2cBus::InjectFault(uint8_t address, testing::BusFault fault, int byteIndex, int spare) {
  faults_.insert({address, Fault{fault, byteIndex, spare}});
}

bool I2cBus::Hits(uint8_t address, testing::BusFault kind, int byteIndex) {
  auto range = faults_.equal_range(address);
  for (auto it = range.first; it != range.second; ++it) {
    Fault& fault = it->second;
    if (fault.kind != kind) continue;
    if (kind == testing::BusFault::NackByte && fault.byteIndex != byteIndex) continue;
    if (fault.spare > 0) {
      --fault.spare;
      return false;
    }
    return true;
  }
  return false;
}

void I2cBus::ClearFaults() {
  faults_.clear();
  sdaStuck_ = false;
}

I2cDevice* I2cBus::Selected() const {
  if (!open_ || !deviceSelected_) return nullptr;
  auto it = devices_.find(open_->address);
  return it == devices_.end() ? nullptr : it->second;
}

void I2cBus::StartCondition() {
  open_ = testing::BusTransaction{};
  deviceSelected_ = false;
  ghostAcks_ = false;
  writeIndex_ = 0;
  for (const auto& [address, fault] : faults_) {
    if (fault.kind == testing::BusFault::SdaStuckLow) sdaStuck_ = true;
  }
}

bool I2cBus::AddressByte(uint8_t addressByte, uint64_t nowNs) {
  if (!open_) open_ = testing::BusTransaction{};
  uint8_t address = static_cast<uint8_t>(addressByte >> 1);
  bool read = (addressByte & 1) != 0;
  open_->address = address;
  open_->read = read;
  auto it = devices_.find(address);
  bool ack = it != devices_.end() && !Hits(address, testing::BusFault::NoDevice) &&
             !Hits(address, testing::BusFault::NackAddress) &&
             !(read && Hits(address, testing::BusFault::NackReadAddress)) &&
             it->second->Responds(address, nowNs);
  deviceSelected_ = ack;
  if (ack) it->second->Begin(address, read, nowNs);
  // A device that ought to be silent but acknowledges all the same (the fault AckWhileReset).
  ghostAcks_ = !ack && it != devices_.end() && Hits(address, testing::BusFault::AckWhileReset);
  ack = ack || ghostAcks_;
  open_->addressAcked = ack;
  return ack;
}

bool I2cBus::DataWrite(uint8_t byte, uint64_t nowNs) {
  if (!open_) return false;
  bool ack = false;
  int index = writeIndex_++;
  if (I2cDevice* device = Selected()) {
    ack = !Hits(open_->address, testing::BusFault::NackByte, index) &&
          device->WriteByte(open_->address, byte, nowNs);
  } else {
    ack = ghostAcks_;
  }
  open_->bytes.push_back(byte);
  open_->acked.push_back(ack);
  return ack;
}

uint8_t I2cBus::DataRead(uint64_t nowNs) {
  I2cDevice* device = Selected();
  return device ? device->ReadByte(open_->address, nowNs) : 0xFF;
}

void I2cBus::RecordRead(uint8_t byte) {
  if (open_) open_->bytes.push_back(byte);
}

void I2cBus::MasterAck(bool ack) {
  if (open_) open_->acked.push_back(ack);
}

void I2cBus::EndTransaction(EndKind kind, const std::string& error, uint64_t nowNs) {
  if (!open_) return;
  if (I2cDevice* device = Selected())
    device->End(open_->address, kind != EndKind::Malformed, nowNs);
  open_->endedWithStop = kind == EndKind::Stop;
  open_->malformed = kind == EndKind::Malformed;
  open_->error = error;
  open_->endNs = nowNs;
  if (traceFile_) {
    *traceFile_ << testing::FormatTransaction(*open_) << '\n';
    traceFile_->flush();
  }
  trace_.push_back(std::move(*open_));
  if (trace_.size() > kTraceLimit) trace_.pop_front();
  open_.reset();
  deviceSelected_ = false;
  ghostAcks_ = false;
}

TransferResult I2cBus::Transfer(uint8_t address, bool read, uint8_t* data, uint32_t count,
                                uint64_t nowNs) {
  if (open_) EndTransaction(EndKind::Malformed, "interrupted by a message transfer", nowNs);
  bool wasStuck = sdaStuck_;
  StartCondition();
  open_->address = address;
  open_->read = read;
  if (wasStuck) {
    // With SDA low no START can be made: nothing reaches the devices.
    EndTransaction(EndKind::Malformed, "SDA held low", nowNs);
    return TransferResult::BusError;
  }
  if (!AddressByte(static_cast<uint8_t>(address << 1 | (read ? 1 : 0)), nowNs)) {
    EndTransaction(EndKind::Stop, {}, nowNs);
    return sdaStuck_ ? TransferResult::BusError : TransferResult::AddressNack;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (read) {
      data[i] = DataRead(nowNs);
      RecordRead(data[i]);
      MasterAck(i + 1 < count);
    } else if (!DataWrite(data[i], nowNs)) {
      EndTransaction(EndKind::Stop, {}, nowNs);
      return TransferResult::DataNack;
    }
  }
  if (sdaStuck_) {
    // The bytes moved, but SDA cannot rise for the STOP.
    EndTransaction(EndKind::Malformed, "SDA held low, no STOP", nowNs);
    return TransferResult::BusError;
  }
  EndTransaction(EndKind::Stop, {}, nowNs);
  return TransferResult::Ok;
}

std::vector<testing::BusTransaction> I2cBus::Trace() const {
  return {trace_.begin(), trace_.end()};
}

void I2cBus::ClearTrace() {
  trace_.clear();
}

// ---------------------------------------------------------------------------------------------

bool LineBus::Sda() const {
  return !(masterSdaLow_ || slaveSdaLow_ || bus_.SdaHeldLow());
}

void LineBus::Min(uint64_t& slot, uint64_t value) {
  if (slot == 0 || value < slot) slot = value;
}

void LineBus::UpdateSda(uint64_t nowNs) {
  bool sda = Sda();
  if (sda == sdaLine_) return;
  sdaLine_ = sda;
  ++timing_.edges;
  if (scl_) sda ? OnStop(nowNs) : OnStart(nowNs);
}

void LineBus::SetMasterDrive(bool sclLow, bool sdaLow, uint64_t nowNs) {
  UpdateSda(nowNs);  // a fault may have been cleared meanwhile
  if (sclLow != masterSclLow_) {
    masterSclLow_ = sclLow;
    scl_ = !sclLow;
    ++timing_.edges;
    scl_ ? OnSclRise(nowNs) : OnSclFall(nowNs);
  }
  if (sdaLow != masterSdaLow_) {
    masterSdaLow_ = sdaLow;
    UpdateSda(nowNs);
  }
}

void LineBus::DiscardSampleOfThisHigh() {
  // A START or STOP comes while SCL is high: the level sampled at this rising edge was the
  // condition's set-up, not a data bit.
  if (sampledThisHigh_ && phase_ == Phase::Bits && bitCount_ > 0) {
    --bitCount_;
    shift_ = static_cast<uint8_t>(shift_ >> 1);
  }
  sampledThisHigh_ = false;
}

void LineBus::OnStart(uint64_t nowNs) {
  DiscardSampleOfThisHigh();
  if (phase_ != Phase::Idle) {
    if (addressPhase_ && bitCount_ == 0) {
      // START again before any bit: nothing to report.
    } else if (phase_ == Phase::Bits && bitCount_ == 0) {
      bus_.EndTransaction(I2cBus::EndKind::RepeatedStart, {}, nowNs);
    } else {
      bus_.EndTransaction(
          I2cBus::EndKind::Malformed,
          phase_ == Phase::Ack ? "START in an acknowledge bit" : "START inside a byte", nowNs);
    }
  }
  bus_.StartCondition();
  phase_ = Phase::Bits;
  addressPhase_ = true;
  reading_ = false;
  deviceSending_ = false;
  bitCount_ = 0;
  shift_ = 0;
  slaveSdaLow_ = false;
  startNs_ = nowNs;
  startPending_ = true;
  lowInTransaction_ = false;
  // A stuck SDA engages now; the line is already low from the START.
  sdaLine_ = Sda();
}

void LineBus::OnStop(uint64_t nowNs) {
  Min(timing_.minStopSetupNs, nowNs - sclChangeNs_);
  DiscardSampleOfThisHigh();
  if (phase_ == Phase::Idle) return;
  if (addressPhase_ && bitCount_ == 0) {
    bus_.EndTransaction(I2cBus::EndKind::Malformed, "STOP right after START", nowNs);
  } else if (phase_ == Phase::Bits && bitCount_ == 0) {
    bus_.EndTransaction(I2cBus::EndKind::Stop, {}, nowNs);
  } else {
    bus_.EndTransaction(I2cBus::EndKind::Malformed,
                        phase_ == Phase::Ack ? "STOP in an acknowledge bit" : "STOP inside a byte",
                        nowNs);
  }
  phase_ = Phase::Idle;
  slaveSdaLow_ = false;
  deviceSending_ = false;
}

void LineBus::OnSclRise(uint64_t nowNs) {
  if (phase_ != Phase::Idle && lowInTransaction_) Min(timing_.minSclLowNs, nowNs - sclChangeNs_);
  sclChangeNs_ = nowNs;
  if (phase_ == Phase::Bits) {
    shift_ = static_cast<uint8_t>(shift_ << 1 | (sdaLine_ ? 1 : 0));
    sampledThisHigh_ = bitCount_ < 7;  // the 8th bit completes the byte at once
    if (++bitCount_ == 8) {
      if (addressPhase_) {
        slaveAcked_ = bus_.AddressByte(shift_, nowNs);
        reading_ = (shift_ & 1) != 0;
      } else if (!reading_) {
        slaveAcked_ = bus_.DataWrite(shift_, nowNs);
      } else {
        bus_.RecordRead(shift_);
      }
    }
  } else if (phase_ == Phase::Ack && reading_ && !addressPhase_) {
    masterAcked_ = !sdaLine_;
    bus_.MasterAck(masterAcked_);
  }
}

void LineBus::OnSclFall(uint64_t nowNs) {
  if (startPending_) {
    Min(timing_.minStartHoldNs, nowNs - startNs_);
    startPending_ = false;
  } else if (phase_ != Phase::Idle) {
    Min(timing_.minSclHighNs, nowNs - sclChangeNs_);
  }
  sclChangeNs_ = nowNs;
  sampledThisHigh_ = false;
  lowInTransaction_ = phase_ != Phase::Idle;
  if (phase_ == Phase::Bits) {
    if (bitCount_ == 8) {
      phase_ = Phase::Ack;
      // The device drives the ACK of an address or written byte; in a read the master does.
      slaveSdaLow_ = (addressPhase_ || !reading_) ? slaveAcked_ : false;
    } else if (deviceSending_ && bitCount_ > 0) {
      slaveSdaLow_ = ((sending_ >> (7 - bitCount_)) & 1) == 0;
    } else {
      slaveSdaLow_ = false;
    }
  } else if (phase_ == Phase::Ack) {
    bool wasAddress = addressPhase_;
    addressPhase_ = false;
    phase_ = Phase::Bits;
    bitCount_ = 0;
    shift_ = 0;
    deviceSending_ = reading_ && (wasAddress ? slaveAcked_ : masterAcked_ && deviceSending_);
    if (deviceSending_) {
      sending_ = bus_.DataRead(nowNs);
      slaveSdaLow_ = (sending_ & 0x80) == 0;
    } else {
      slaveSdaLow_ = false;
    }
  }
  UpdateSda(nowNs);
}

}  // namespace vboard::detail
