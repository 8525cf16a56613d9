// Shared helpers of Halvorn's tests: device set-up, debug-capture checks, the shared data page.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/testing.h"
#include "testsupport/located_report.h"

namespace halvorn_test {

// The tuner's two bus addresses.
inline constexpr unsigned char kTuner = 0x10;
inline constexpr unsigned char kRds = 0x11;

inline std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// Configures the virtual device and starts capturing debug output. A raised time scale keeps
// the 200 ms power-up wait and the 800 ms lock give-up short in real time.
inline void UseBoard(const std::string& board, const std::string& project = "0x00000000",
                     const std::string& timeScale = "200") {
  platform::testing::SetSetting("VBOARD", board);
  platform::testing::SetSetting("VBOARD_PROJECT", project);
  platform::testing::SetSetting("VBOARD_TIME_SCALE", timeScale);
  platform::testing::ResetDevice();
  platform::testing::StartDebugCapture();
  platform::testing::ClearDebugCapture();
}

inline std::vector<std::string> Writes() {
  std::vector<std::string> out;
  for (const auto& w : platform::testing::CapturedDebugWrites()) out.push_back(Narrow(w));
  return out;
}

inline int CountWrites(const std::string& message) {
  int n = 0;
  for (const auto& w : Writes()) n += (w == message) ? 1 : 0;
  return n;
}

// True when `message` was written, each time as a located report (its thread's location line
// naming a source file whose path contains `fileFragment`, then the message).
inline ::testing::AssertionResult LocatedMessage(const std::string& message,
                                                 const std::string& fileFragment) {
  return testsupport::LocatedReport(std::u16string(message.begin(), message.end()), fileFragment);
}

inline ::testing::AssertionResult PlainMessage(const std::string& message) {
  if (CountWrites(message) > 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << message << "\" not written; debug text:\n"
                                       << platform::testing::CapturedDebugText();
}

// The Atlas shared data page, mapped a second time as another driver of the device would.
class SharedPage {
 public:
  static constexpr uint32_t kAddress = 0xAC002000u;
  static constexpr uint32_t kSize = 0x1000u;
  static constexpr uint32_t kLockWord = 0x20C;
  static constexpr uint32_t kDeviceTable = 0x214;

  SharedPage() : page_(platform::MapRegisters(kAddress, kSize)) {}
  ~SharedPage() {
    if (page_ != nullptr) platform::UnmapRegisters(page_, kSize);
  }
  SharedPage(const SharedPage&) = delete;
  SharedPage& operator=(const SharedPage&) = delete;

  bool mapped() const { return page_ != nullptr; }
  uint32_t Read(uint32_t offset) const { return platform::ReadRegister32(page_ + offset / 4); }
  void Write(uint32_t offset, uint32_t value) {
    platform::WriteRegister32(page_ + offset / 4, value);
  }
  uint32_t Slot(int i) const { return Read(kDeviceTable + 4 * static_cast<uint32_t>(i)); }
  void SetSlot(int i, uint32_t value) { Write(kDeviceTable + 4 * static_cast<uint32_t>(i), value); }
  bool TableEmpty() const {
    for (int i = 0; i < 8; ++i) {
      if (Slot(i) != 0) return false;
    }
    return true;
  }

 private:
  volatile uint32_t* page_;
};

// One 32-bit register mapped for inspection.
class Register {
 public:
  explicit Register(uint32_t address) : reg_(platform::MapRegisters(address, 4)) {}
  ~Register() {
    if (reg_ != nullptr) platform::UnmapRegisters(reg_, 4);
  }
  Register(const Register&) = delete;
  Register& operator=(const Register&) = delete;
  bool mapped() const { return reg_ != nullptr; }
  uint32_t Read() const { return platform::ReadRegister32(reg_); }

 private:
  volatile uint32_t* reg_;
};

}  // namespace halvorn_test
