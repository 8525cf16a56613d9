// Bring-up and teardown: the version stamp, the chip check, the initialisation rows, the two
// events and the two threads, and their release.
#include "Lifecycle.h"

#include <cstdint>
#include <source_location>

#include "Diagnostics.h"
#include "Halvorn/Halvorn.h"
#include "ModuleState.h"
#include "Reception.h"
#include "RegisterImages.h"
#include "TunerBus.h"
#include "driversupport/version_stamp.h"

namespace quintrel {

namespace {

constexpr uint8_t Tea5764InitRows[3][kWriteImageSize] = {
    {0x00, 0x00, 0x00, 0x48, 0x52, 0x00, 0x00, 0x00, 0x10, 0x04, 0x20},
    {0x00, 0x32, 0xE3, 0xC8, 0x52, 0x00, 0x00, 0x00, 0x10, 0x04, 0x20},
    {0x80, 0x32, 0xE3, 0xC8, 0x52, 0x00, 0x00, 0x80, 0x10, 0x04, 0x20},
};

// A located failure report, then the teardown every failed bring-up ends with.
int FailBringUp(const char16_t* message, int result = 0,
                std::source_location where = std::source_location::current()) {
  PrintLocated(message, where);
  Tea5764TearDown();
  return result;
}

int FailRead(int result) {
  return FailBringUp(u"FAILED : I2CReadRegister Error !\r\n", result);
}

// Row 3 tunes the chip (106.5 MHz). Read at once, the registers would show its PLL not locked
// yet, and the status exports, which report the last read, would say "not locked" until the
// first tune. So the bring-up waits for the lock, at most as long as a tune waits for FRRFLAG,
// reading the tuning registers once per device millisecond (a read that fails ends the wait;
// the read after it decides).
void WaitForPllLock() {
  const uint32_t start = platform::TickCount();
  uint8_t read[kReadTuning] = {};
  while (ReadTunerRun(kReadTuning, read) == 1 && (read[kLevelByte] & kPllLockedBit) == 0 &&
         platform::TickCount() - start < kFrrWaitMs) {
    platform::Sleep(1);
  }
}

}  // namespace

int WriteVersionStamp() {
  return driversupport::WriteVersionStamp(u"Drivers\\BuiltIn\\RDS\\Quintrel", u"V08.11") ? 1 : 0;
}

int Tea5764BringUp() {
  // Not a failure of the bring-up by itself: I2CInitial reports 0 for a bring-up step of the
  // board layer that the tuner may not need (the supply already on, a bus-sharing slot it could
  // not record), so only the first read below decides whether the tuner can be reached, and its
  // own report follows this one. Returning here would refuse a tuner that answers; the bring-up
  // tests expect the report and then the read's outcome.
  if (I2CInitial() != 1) {
    PrintLocated(u"FAILED : Open I2C and Power ON Failed !\r\n");
  }
  int result = ReadTunerRun(static_cast<uint8_t>(kReadImageSize));
  if (result != 1) return FailRead(result);
  result = ReadRdsRun(static_cast<uint8_t>(kRdsImageSize));
  if (result != 1) return FailRead(result);

  if (RdsByte(14) != kChipIdHigh || RdsByte(15) != kChipIdLow) {
    return FailBringUp(u"FAILED : TEA5764 CHIP ID Error !\r\n");
  }

  for (const auto& row : Tea5764InitRows) {
    for (size_t i = 0; i < kWriteImageSize; ++i) Tea5764WriteImage[i].store(row[i]);
    result = WriteTunerImage(static_cast<uint8_t>(kWriteImageSize));
    if (result != 1) {
      Tea5764TearDown();
      return result;
    }
  }

  WaitForPllLock();
  result = ReadTunerRun(static_cast<uint8_t>(kReadImageSize));
  if (result == 1) result = ReadRdsRun(static_cast<uint8_t>(kRdsImageSize));
  if (result != 1) {
    Tea5764TearDown();
    return result;
  }

  if (!Tea5764FrrHandOver.Open()) {
    return FailBringUp(u"FAILED : Create hTea5764_FRRFLAG_Event Failed !\r\n");
  }
  platform::Handle interruptEvent = platform::CreateAutoResetEvent();
  if (interruptEvent == nullptr) {
    return FailBringUp(u"FAILED : Create InterruptEvent Failed !\r\n");
  }
  InterruptEvent.store(interruptEvent);
  RDSIntxInitial(interruptEvent);
  // A block that arrived before the binding may hold the line active already; on an
  // edge-triggered pin (MX31) that edge is gone and no interrupt would ever come. So the first
  // pass runs at once: it reads, and so clears, the chip's flags and acknowledges the line.
  platform::SetEvent(interruptEvent);

  // The creator sets each thread's priority as soon as it has the handle (a thread has no
  // handle of its own to set it with).
  platform::Handle ist = platform::StartThread(Tea5764IstThread, nullptr);
  if (ist == nullptr) {
    // Not FailBringUp on purpose: the device's driver reports a thread that cannot be started
    // with the interrupt event's text and without a location line, and the host's log readers
    // know that line. The teardown and the result are the same as FailBringUp's.
    platform::DebugPrint(u"FAILED : Create InterruptEvent Failed !\r\n");
    Tea5764TearDown();
    return 0;
  }
  hTea5764IstThread.store(ist);
  platform::SetThreadPriority(ist, kIstPriority);

  const uint32_t generation = BlockRateGeneration.load();
  BlockRateThreadsAlive.fetch_add(1);
  platform::Handle blockRate = platform::StartThread(
      BlockRateThread, reinterpret_cast<void*>(static_cast<uintptr_t>(generation)));
  if (blockRate == nullptr) {
    BlockRateThreadsAlive.fetch_sub(1);
    return FailBringUp(u"FAILED : Create hBlockRateThread Faild !\r\n");
  }
  hBlockRateThread.store(blockRate);
  platform::SetThreadPriority(blockRate, kBlockRatePriority);
  return 1;
}

int Tea5764TearDown() {
  // A block-rate thread of this run ends at the end of its period, whatever the status.
  BlockRateGeneration.fetch_add(1);

  // The interrupt thread goes first: it ends at its wait (its passes are uninterruptible), so
  // no pass re-arms the chip after the masking write below and no thread waits on an event
  // that is being closed.
  if (platform::Handle ist = hTea5764IstThread.exchange(nullptr)) {
    platform::EndThreadAtOnce(ist, 0);
    platform::CloseHandle(ist);
  }

  // All interrupts masked, FM and RDS off.
  Tea5764WriteImage[3].store(static_cast<uint8_t>(WriteByte(3) & ~kPowerModeBits));
  WriteTunerRun(kWriteNoRetune, kMaskNone);

  if (platform::Handle blockRate = hBlockRateThread.exchange(nullptr)) {
    platform::CloseHandle(blockRate);  // the thread ends by itself
  }

  // The line is released before its event is closed, so the kernel never sets a closed event.
  RDSIntxDeInitial();
  if (platform::Handle interruptEvent = InterruptEvent.exchange(nullptr)) {
    platform::CloseHandle(interruptEvent);
  }
  Tea5764FrrHandOver.Close();
  I2CDeInitial();
  return 1;
}

void WaitForEarlierBlockRateThreads() {
  // At most one period of 876 ms; polled on the device clock.
  while (BlockRateThreadsAlive.load() != 0) platform::Sleep(1);
}

}  // namespace quintrel
