// softi2clib: bit-banged I2C master on the Atlas GPIO block, shared with the device's other
// drivers through the named mutex, the lock word and the device table of the shared data page.
#include "atlas_csp/softi2clib.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "atlas_csp/csp.h"
#include "platform/platform.h"

#define I2CLIB_LOCATION() platform::DebugPrint(u"ERROR: %s line %d: ", u"" __FILE__, __LINE__)

// The process's single device record: every open rewrites it and returns it.
struct I2CLibDevice {
  I2CDevInfo info{};
};

namespace {

using atlas_csp::At;
using atlas_csp::UpdateBits;

// GPIO block: the two bus lines and their enables.
constexpr uint32_t kSclPin = 0x5C;
constexpr uint32_t kSdaPin = 0x478;
constexpr uint32_t kPinOutLevel = 1u << 6;
constexpr uint32_t kPinOutEnable = 1u << 5;
constexpr uint32_t kPinInLevel = 1u << 7;
constexpr uint32_t kPinAltFunction = 1u << 8;
constexpr uint32_t kSclEnableReg = 0x84;
constexpr uint32_t kSclEnableBit = 1u << 23;
constexpr uint32_t kSdaEnableReg = 0x484;
constexpr uint32_t kSdaEnableBit = 1u << 30;

constexpr uint32_t kLockGiveUpMs = 800;
// A delay unit is the clock-rate word / 2,000,000 timer ticks; edges are two units apart.
constexpr uint32_t kClockRateDivisor = 2000000;
constexpr uint32_t kUnitsPerEdge = 2;

I2CLibDevice g_device;

struct LibState {
  std::mutex initLock;  // first-use set-up from several threads
  std::atomic<platform::Handle> shareLock{nullptr};
  std::atomic<bool> sectionReady{false};
  platform::CriticalSection section;
};
LibState& State() {
  static LibState state;
  return state;
}

// The bus lock shared with the other drivers. Held inside an uninterruptible section, so ending
// the thread at once never leaves the lock word at 1.
class BusLock {
 public:
  explicit BusLock(volatile uint32_t* sharedPage)
      : word_(At(sharedPage, atlas_csp::kBusLockWordOffset)) {
    const uint32_t start = platform::TickCount();
    platform::Handle mutex = State().shareLock.load();
    ownsMutex_ = platform::WaitForObject(mutex, kLockGiveUpMs) == platform::WaitResult::Signalled;
    // A holder that ended without releasing would block everyone: give up after 800 ms.
    while (platform::CompareExchange32(word_, 1, 0) != 0) {
      if (platform::TickCount() - start > kLockGiveUpMs) break;
      platform::Sleep(0);
    }
  }
  ~BusLock() {
    platform::WriteRegister32(word_, 0);
    if (ownsMutex_) platform::ReleaseMutex(State().shareLock.load());
  }
  BusLock(const BusLock&) = delete;
  BusLock& operator=(const BusLock&) = delete;

 private:
  platform::UninterruptibleSection uninterruptible_;  // first: taken before the lock
  volatile uint32_t* word_;
  bool ownsMutex_ = false;
};

// The two open-drain lines: a high level releases the line, a low level drives it.
class BusLines {
 public:
  BusLines(volatile uint32_t* gpio, volatile uint32_t* timer, uint32_t ticksPerEdge)
      : scl_(At(gpio, kSclPin)),
        sda_(At(gpio, kSdaPin)),
        counter_(At(timer, atlas_csp::kTimerCounterOffset)),
        ticksPerEdge_(ticksPerEdge),
        sclValue_(platform::ReadRegister32(scl_) & ~kPinInLevel),
        sdaValue_(platform::ReadRegister32(sda_) & ~kPinInLevel) {}

  void Scl(bool high) {
    Drive(scl_, sclValue_, high);
    sclHigh_ = high;
    Delay();
  }
  void Sda(bool high) {
    Drive(sda_, sdaValue_, high);
    Delay();
  }
  bool SdaIn() { return (platform::ReadRegister32(sda_) & kPinInLevel) != 0; }

  bool SclIn() { return (platform::ReadRegister32(scl_) & kPinInLevel) != 0; }

  // False when the bus is not idle (a line held low by someone else): no START is made.
  bool Start() {
    Sda(true);
    Scl(true);
    if (!SdaIn() || !SclIn()) return false;
    Sda(false);
    Scl(false);
    return true;
  }
  // False when SDA stays low after the STOP: the bytes before it went to a stuck bus.
  bool Stop() {
    if (sclHigh_) Scl(false);
    Sda(false);
    Scl(true);
    Sda(true);
    return SdaIn();
  }
  // True when the receiver acknowledged.
  bool SendByte(uint8_t value) {
    for (int bit = 7; bit >= 0; --bit) {
      Sda(((value >> bit) & 1u) != 0);
      Scl(true);
      Scl(false);
    }
    Sda(true);
    Scl(true);
    const bool acked = !SdaIn();
    Scl(false);
    return acked;
  }
  uint8_t ReceiveByte(bool ack) {
    Sda(true);
    uint32_t value = 0;
    for (int bit = 0; bit < 8; ++bit) {
      // SDA does not change between received bits: the low phase still gets both units.
      if (bit > 0) Delay();
      Scl(true);
      value = (value << 1) | (SdaIn() ? 1u : 0u);
      Scl(false);
    }
    Sda(!ack);
    Scl(true);
    Scl(false);
    Sda(true);
    return static_cast<uint8_t>(value);
  }

 private:
  // Only this library writes the two pin registers, and only under the bus lock, so their
  // other bits are read once per script instead of on every edge.
  static void Drive(volatile uint32_t* pin, uint32_t& value, bool high) {
    if (high) {
      value = (value & ~kPinOutEnable) | kPinOutLevel;
    } else {
      value = (value & ~kPinOutLevel) | kPinOutEnable;
    }
    platform::WriteRegister32(pin, value);
  }
  void Delay() {
    const uint32_t start = platform::ReadRegister32(counter_);
    while (platform::ReadRegister32(counter_) - start <= ticksPerEdge_) {
    }
  }

  volatile uint32_t* scl_;
  volatile uint32_t* sda_;
  volatile uint32_t* counter_;
  uint32_t ticksPerEdge_;
  uint32_t sclValue_;
  uint32_t sdaValue_;
  bool sclHigh_ = true;
};

uint32_t TicksPerEdge(volatile uint32_t* sharedPage) {
  const uint32_t clockRate = platform::ReadRegister32(At(sharedPage, atlas_csp::kClockRateOffset));
  const uint32_t ticks = clockRate / kClockRateDivisor * kUnitsPerEdge;
  return ticks == 0 ? 1 : ticks;
}

bool ValidKind(uint8_t segment, bool read) {
  switch (segment & 0x0F) {
    case kI2cSegWriteAddress:
    case kI2cSegRegister:
    case kI2cSegData:
      return true;
    case kI2cSegReadAddress:
      return read;
    default:
      return false;
  }
}

// Runs one script under the bus lock and the critical section; 1 when it ran to its end.
int RunScript(uint8_t reg, uint8_t* buffer, const uint8_t* data, uint32_t count, bool read) {
  volatile uint32_t* gpio = atlas_csp::GpioBlock();
  volatile uint32_t* timer = atlas_csp::SystemTimer();
  volatile uint32_t* shared = atlas_csp::SharedPage();
  if (gpio == nullptr || timer == nullptr || shared == nullptr) return 0;
  if (!State().sectionReady.load()) return 0;

  BusLock lock(shared);
  platform::CriticalSectionLock section(State().section);
  const I2CDevInfo info = g_device.info;
  const uint8_t* script = read ? info.readScript : info.writeScript;
  const uint32_t length = read ? info.readScriptLength : info.writeScriptLength;
  if (script == nullptr || length == 0 || length > kI2cMaxScriptLength) return 0;
  uint8_t segments[kI2cMaxScriptLength] = {};
  std::memcpy(segments, script, length);
  // An invalid segment fails the transfer before anything reaches the bus.
  for (uint32_t i = 0; i < length; ++i) {
    if (!ValidKind(segments[i], read)) return 0;
  }

  BusLines bus(gpio, timer, TicksPerEdge(shared));
  bool started = false;
  bool busClear = true;  // every STOP left SDA high
  // A NACK ends the transfer with a STOP.
  auto nacked = [&](bool addressByte) {
    if (read && addressByte) {
      I2CLIB_LOCATION();
      platform::DebugPrint(u"I2CLIB_ReadRegs: Received NACK after write. Send stop & quit!\r\n");
    }
    bus.Stop();
    return 0;
  };
  for (uint32_t i = 0; i < length; ++i) {
    const uint8_t segment = segments[i];
    const uint8_t kind = segment & 0x0F;
    const bool receiving = read && kind == kI2cSegData;
    // Received data honours only the NACK-last and STOP flags.
    if ((segment & kI2cSegStart) != 0 && !receiving) {
      if (!bus.Start()) {
        if (started) bus.Stop();
        return 0;
      }
      started = true;
    }
    const bool checkAck = (segment & kI2cSegAckCheck) != 0;
    if (kind == kI2cSegData) {
      if (receiving) {
        const bool nackLast = (segment & kI2cSegNackLast) != 0;
        for (uint32_t n = 0; n < count; ++n) {
          buffer[n] = bus.ReceiveByte(!(nackLast && n + 1 == count));
        }
      } else {
        for (uint32_t n = 0; n < count; ++n) {
          if (!bus.SendByte(data[n]) && checkAck) return nacked(false);
        }
      }
    } else {
      const uint8_t byte = kind == kI2cSegWriteAddress  ? static_cast<uint8_t>(info.writeAddress)
                           : kind == kI2cSegReadAddress ? static_cast<uint8_t>(info.readAddress)
                                                        : reg;
      if (!bus.SendByte(byte) && checkAck) return nacked(kind != kI2cSegRegister);
    }
    if ((segment & kI2cSegStop) != 0) {
      busClear = bus.Stop() && busClear;
      started = false;
    }
  }
  // Never leave the bus held by a script that forgot its STOP.
  if (started) busClear = bus.Stop() && busClear;
  return busClear ? 1 : 0;
}

}  // namespace

int I2CLIB_Init(int /*unused*/) {
  LibState& state = State();
  {
    std::lock_guard<std::mutex> guard(state.initLock);
    if (!state.sectionReady.load()) {
      platform::InitializeCriticalSection(&state.section);
      state.sectionReady.store(true);
    }
    if (state.shareLock.load() == nullptr) {
      platform::Handle mutex = platform::CreateNamedMutex(u"MUTEX_I2CShareLock");
      if (mutex == nullptr) return 0;
      state.shareLock.store(mutex);
    }
  }
  volatile uint32_t* gpio = atlas_csp::GpioBlock();
  if (gpio == nullptr) return 0;
  UpdateBits(At(gpio, kSclEnableReg), kSclEnableBit, 0);
  UpdateBits(At(gpio, kSdaEnableReg), kSdaEnableBit, 0);
  UpdateBits(At(gpio, kSclPin), 0, kPinAltFunction);
  UpdateBits(At(gpio, kSdaPin), 0, kPinAltFunction);
  return 1;
}

I2CLIB_HANDLE I2CLIB_Open(const I2CDevInfo* pI2CDevInfo) {
  volatile uint32_t* shared = atlas_csp::SharedPage();
  volatile uint32_t* gpio = atlas_csp::GpioBlock();
  if (pI2CDevInfo == nullptr || shared == nullptr || gpio == nullptr) return nullptr;
  if (!State().sectionReady.load() || State().shareLock.load() == nullptr) return nullptr;
  {
    platform::CriticalSectionLock section(State().section);
    g_device.info = *pI2CDevInfo;
  }
  const uint32_t readAddress = pI2CDevInfo->readAddress;
  bool stored = false;
  {
    BusLock lock(shared);
    platform::CriticalSectionLock section(State().section);
    for (uint32_t slot = 0; slot < atlas_csp::kDeviceTableSlots; ++slot) {
      volatile uint32_t* entry = At(shared, atlas_csp::kDeviceTableOffset + 4 * slot);
      if (platform::ReadRegister32(entry) == readAddress) {
        platform::WriteRegister32(entry, 0);
        I2CLIB_LOCATION();
        platform::DebugPrint(u"I2CLIB_Open: I2C chip is being used!!\r\n");
      }
    }
    for (uint32_t slot = 0; slot < atlas_csp::kDeviceTableSlots && !stored; ++slot) {
      volatile uint32_t* entry = At(shared, atlas_csp::kDeviceTableOffset + 4 * slot);
      if (platform::ReadRegister32(entry) == 0) {
        platform::WriteRegister32(entry, readAddress);
        stored = true;
      }
    }
  }
  if (!stored) return nullptr;
  // Bus idle. Both lines are only released here, which cannot disturb another master.
  {
    platform::UninterruptibleSection uninterruptible;
    UpdateBits(At(gpio, kSclPin), kPinOutLevel, kPinOutEnable);
    UpdateBits(At(gpio, kSdaPin), kPinOutLevel, kPinOutEnable);
  }
  return &g_device;
}

int I2CLIB_ReadRegs(I2CLIB_HANDLE handle, uint8_t reg, uint8_t* buffer, uint32_t count) {
  if (handle == nullptr || buffer == nullptr || count == 0) return 0;
  return RunScript(reg, buffer, nullptr, count, true);
}

int I2CLIB_WriteRegs(I2CLIB_HANDLE handle, uint8_t reg, const uint8_t* data, uint32_t count) {
  if (handle == nullptr || data == nullptr || count == 0) return 0;
  return RunScript(reg, nullptr, data, count, false);
}

void I2CLIB_Close(I2CLIB_HANDLE handle) {
  volatile uint32_t* shared = atlas_csp::SharedPage();
  if (handle == nullptr || shared == nullptr) return;
  if (!State().sectionReady.load() || State().shareLock.load() == nullptr) return;
  BusLock lock(shared);
  platform::CriticalSectionLock section(State().section);
  const uint32_t readAddress = handle->info.readAddress;
  for (uint32_t slot = 0; slot < atlas_csp::kDeviceTableSlots; ++slot) {
    volatile uint32_t* entry = At(shared, atlas_csp::kDeviceTableOffset + 4 * slot);
    if (platform::ReadRegister32(entry) == readAddress) platform::WriteRegister32(entry, 0);
  }
}
