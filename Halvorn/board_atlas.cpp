// Atlas board: the tuner's supply through the RDS power pin, transfers through softi2clib.
#include <atomic>

#include "atlas_csp/csp.h"
#include "atlas_csp/softi2clib.h"
#include "halvorn_internal.h"
#include "platform/platform.h"

namespace halvorn {
namespace {

constexpr uint32_t kPowerPinEnableReg = 0x384;
constexpr uint32_t kPowerPinEnableBit = 1u << 27;
constexpr uint32_t kPowerPinReg = 0x36C;
constexpr uint32_t kPowerPinLevel = 1u << 6;
constexpr uint32_t kPowerPinOutputEnable = 1u << 5;
constexpr uint32_t kPowerUpWaitMs = 200;
constexpr int kI2cLibArgument = 120;

// Master-transmitter and master-receiver transactions without a register byte.
constexpr uint8_t kReadScript[] = {0xA2, 0x54};
constexpr uint8_t kWriteScript[] = {0xA1, 0x64};

// The handle I2CLIB_Open returned last.
std::atomic<I2CLIB_HANDLE> g_deviceHandle{nullptr};

// One transfer at a time in this process: the library keeps a single device record, so an open
// for 0x11 would otherwise redirect a transfer to 0x10 that is under way on another thread.
struct TransferLock {
  platform::CriticalSection section;
  TransferLock() { platform::InitializeCriticalSection(&section); }
};
platform::CriticalSection* TheTransferLock() {
  static TransferLock lock;
  return &lock.section;
}

// Each step is its own atomic read-modify-write.
void SwitchRdsPower(volatile uint32_t* gpio, bool on) {
  using atlas_csp::UpdateBits;
  UpdateBits(atlas_csp::At(gpio, kPowerPinEnableReg), kPowerPinEnableBit, 0);
  if (on) {
    UpdateBits(atlas_csp::At(gpio, kPowerPinReg), kPowerPinLevel, 0);
  } else {
    UpdateBits(atlas_csp::At(gpio, kPowerPinReg), 0, kPowerPinLevel);
  }
  UpdateBits(atlas_csp::At(gpio, kPowerPinReg), kPowerPinOutputEnable, 0);
}

I2CLIB_HANDLE Tea5764I2COpen(unsigned char address) {
  I2CDevInfo info{};
  info.writeAddress = static_cast<uint32_t>(address) * 2u;
  info.readAddress = static_cast<uint32_t>(address) * 2u + 1u;
  info.readScript = kReadScript;
  info.readScriptLength = sizeof(kReadScript);
  info.writeScript = kWriteScript;
  info.writeScriptLength = sizeof(kWriteScript);
  return I2CLIB_Open(&info);
}

}  // namespace

int AtlasOpenPath() {
  {
    // Windows are replaced, never pulled from under a transfer.
    platform::CriticalSectionLock guard(*TheTransferLock());
    if (atlas_csp::MapRegisterWindows(0) == 0) return 0;
    SwitchRdsPower(atlas_csp::GpioBlock(), true);
  }
  platform::Sleep(kPowerUpWaitMs);
  platform::CriticalSectionLock guard(*TheTransferLock());
  if (I2CLIB_Init(kI2cLibArgument) == 0) {
    platform::DebugPrint(u"RTC AD7418::Init I2C interface failed!\r\n");
    return 0;
  }
  return 1;
}

void AtlasClosePath() {
  platform::CriticalSectionLock guard(*TheTransferLock());
  if (volatile uint32_t* gpio = atlas_csp::GpioBlock()) SwitchRdsPower(gpio, false);
  platform::DebugPrint(u"RDS Power OFF!\r\n");
  if (I2CLIB_HANDLE handle = g_deviceHandle.load()) I2CLIB_Close(handle);
  atlas_csp::UnmapRegisterWindows();
}

int AtlasTransfer(Direction direction, unsigned char address, unsigned char* data,
                  unsigned char count) {
  const bool write = direction == Direction::Write;
  platform::CriticalSectionLock guard(*TheTransferLock());
  if (I2CLIB_Init(kI2cLibArgument) == 0) {
    if (write) {
      platform::DebugPrint(u"I2CWriteRegister::Init I2C interface failed!\r\n");
    } else {
      PrintLocated(u"FAILED : I2CLIB_Init Error !\r\n");
    }
    return 0;
  }
  I2CLIB_HANDLE handle = Tea5764I2COpen(address);
  g_deviceHandle.store(handle);
  if (handle == nullptr) {
    if (write) {
      platform::DebugPrint(u"I2CWriteRegister:: Error open I2C!\r\n");
    } else {
      PrintLocated(u"FAILED : Tea5764I2COpen Error !\r\n");
    }
    return 0;
  }
  const int done = write ? I2CLIB_WriteRegs(handle, address, data, count)
                         : I2CLIB_ReadRegs(handle, address, data, count);
  if (done == 0) {
    if (write) {
      platform::DebugPrint(u"I2CWriteRegister:: Error I2CLIB_WriteRegs I2C!\r\n");
    } else {
      PrintLocated(u"FAILED : I2CLIB_ReadRegs Error !\r\n");
    }
    I2CLIB_Close(handle);
    return 0;
  }
  I2CLIB_Close(handle);
  return 1;
}

}  // namespace halvorn
