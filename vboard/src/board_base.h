// What every board has: the tuner on its I2C bus, the hardware thread that runs the chip in
// device time, system interrupts, and the processor-information request.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "i2c_bus.h"
#include "scene.h"
#include "tea5764.h"
#include "vboard/board.h"
#include "vboard/testing.h"

namespace vboard::detail {

inline constexpr uint32_t kIoctlProcessorInfo = 0x01010064;

// [address, address + size) lies within the register window at `base`; no wrap past 4 GB.
inline bool Inside(uint32_t address, uint32_t size, uint32_t base, uint32_t windowSize) {
  uint64_t end = static_cast<uint64_t>(address) + size;
  return address >= base && end <= static_cast<uint64_t>(base) + windowSize;
}

class BoardBase : public Board {
 public:
  BoardBase(std::u16string processorName, std::u16string core, std::u16string vendor);
  ~BoardBase() override;

  bool KernelIoControl(uint32_t code, const void* input, uint32_t inputSize, void* output,
                       uint32_t outputSize, uint32_t* bytesReturned) override;
  std::unique_ptr<StreamDriver> OpenStream(std::u16string_view) override { return nullptr; }
  bool CanMap(uint32_t, uint32_t) override { return false; }
  uint32_t Read32(uint32_t) override { return 0; }
  void Write32(uint32_t, uint32_t) override {}
  uint32_t CompareExchange32(uint32_t, uint32_t, uint32_t) override { return 0; }

  void SetInterruptListener(std::function<void(uint32_t)> listener) override;
  bool SystemInterruptExists(uint32_t systemInterrupt) override;
  bool InterruptPending(uint32_t systemInterrupt) override;
  void InterruptDone(uint32_t systemInterrupt) override;
  void InterruptEnable(uint32_t systemInterrupt, bool enabled) override;

  // Test access.
  bool LoadScene(std::string_view text, std::string* error);
  std::string SceneError();
  void InjectBusFault(uint8_t address, testing::BusFault fault, int byteIndex, int spare,
                      int count);
  void ClearBusFaults();
  std::vector<testing::BusTransaction> BusTrace();
  void ClearBusTrace();
  testing::BusTiming LineTiming();
  void ClearLineTiming();
  void SetTunerSettle(std::optional<uint64_t> settleNs);
  void SettleTunerAfter(std::function<bool(const testing::BusTransaction&)> cue);
  void SetTunerChipId(uint16_t id);
  void SetTunerHeldInReset(bool held);
  testing::TunerStatus Tuner();
  virtual bool TunerSupplyOn() { return false; }
  virtual std::optional<testing::I2cBusSettings> BusSettings() { return std::nullopt; }

 protected:
  // Runs `fn(nowNs)` under the hardware lock with the chip brought up to now, then re-evaluates
  // the interrupt sources and calls the listener (outside the lock) for any that fired.
  template <class F>
  auto WithHardware(F&& fn) {
    std::vector<uint32_t> fire;
    std::unique_lock<std::mutex> lock(hw_);
    uint64_t now = NowLocked();
    chip_.Advance(now);
    if constexpr (std::is_void_v<std::invoke_result_t<F&, uint64_t>>) {
      fn(now);
      AfterLocked(now, fire);
      lock.unlock();
      Notify(fire);
    } else {
      auto result = fn(now);
      AfterLocked(now, fire);
      lock.unlock();
      Notify(fire);
      return result;
    }
  }

  // Board wiring of the chip's HW_INTX to system interrupt sources (hardware lock held).
  virtual void UpdateSourcesLocked(uint64_t nowNs) = 0;
  // The acknowledge of a system interrupt (hardware lock held); edge boards clear their latch.
  virtual void OnDoneLocked(uint32_t) {}
  void AddSourceLocked(uint32_t systemInterrupt);
  void RemoveSourceLocked(uint32_t systemInterrupt);
  void SetSourceLocked(uint32_t systemInterrupt, bool asserted);
  bool SourceExistsLocked(uint32_t systemInterrupt) const;

  // Derived constructors call this last, derived destructors first.
  void StartHardware();
  void StopHardware();

  std::mutex hw_;
  std::shared_ptr<const Scene> scene_;
  Tea5764 chip_;
  I2cBus bus_;
  LineBus line_{bus_};

 private:
  struct Source {
    bool enabled = true;
    bool masked = false;  // signalled, waiting for InterruptDone
    bool asserted = false;
  };
  uint64_t NowLocked();
  void AfterLocked(uint64_t nowNs, std::vector<uint32_t>& fire);
  void Notify(const std::vector<uint32_t>& fire);
  void Run();

  std::u16string name_, core_, vendor_;
  std::string sceneError_;
  uint64_t lastNowNs_ = 0;
  std::map<uint32_t, Source> sources_;
  std::mutex listenerLock_;
  std::function<void(uint32_t)> listener_;
  // testing::SettleTunerAfter's cue; under the hardware lock.
  std::function<bool(const testing::BusTransaction&)> settleCue_;

  std::condition_variable wake_;
  bool stopping_ = false;
  uint64_t threadDeadlineNs_ = 0;
  std::thread thread_;
};

// Scene of the board's start: VBOARD_SCENE, or the default one.
std::shared_ptr<const Scene> InitialScene(std::string* error);
// VBOARD_SETTLE_US: device microseconds, "never"; unset: the chip's default.
std::optional<uint64_t> SettleFromSettings();

}  // namespace vboard::detail
