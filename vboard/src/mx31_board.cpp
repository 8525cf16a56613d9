// The MX31 board: "I2C1:" bus driver and "CLK1:" clock driver, IOMUX and GPIO registers,
// pin routing to IRQs and system interrupts. The tuner's HW_INTX sits on GPIO1 pin 1 (board
// variant 0) or GPIO2 pin 0 (variant 0x20000) and reaches IRQ 2 only when that pin is muxed,
// padded, an input, set to falling edge and routed.
#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include "board_base.h"
#include "boards.h"
#include "setting_values.h"

namespace vboard::detail {

std::optional<uint32_t> ProjectWordOf(std::string_view text) {
  const std::string s(text);
  if (s.empty() || s[0] == '-' || s[0] == '+' || std::isspace(static_cast<unsigned char>(s[0]))) {
    return std::nullopt;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long long word = std::strtoull(s.c_str(), &end, 0);
  if (*end != '\0' || errno != 0 || word > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uint32_t>(word);
}

namespace {

constexpr uint32_t kIoctlRoutePin = 0x0101200C;
constexpr uint32_t kIoctlReleasePin = 0x01012010;
constexpr uint32_t kIoctlRequestSysIntr = 0x01010098;
constexpr uint32_t kIoctlReleaseSysIntr = 0x010100D8;

constexpr uint32_t kI2cSetFrequency = 0x002A2EF8;
constexpr uint32_t kI2cSetOwnAddress = 0x002A2EFC;
constexpr uint32_t kI2cTransfer = 0x002A2F04;
// The only bus settings the board's "I2C1:" driver takes: fast mode and the controller's own
// slave address on this board. Until a driver sets them it runs at its reset rate, 100 kHz,
// with no own address.
constexpr uint32_t kBoardBusHz = 400000;
constexpr uint8_t kBoardOwnAddress = 0x20;
constexpr uint32_t kClkProject = 1003;

constexpr uint32_t kIomuxBase = 0x43FAC000;
constexpr uint32_t kIomuxSize = 0x4000;
constexpr uint32_t kIomuxPadStart = 0x154;  // mux control registers below, pad control above
constexpr uint32_t kMiscBase = 0x43F80000;  // the block holding 0x43F80004: plain registers
constexpr uint32_t kMiscSize = 0x4000;
constexpr std::array<uint32_t, 3> kGpioBases = {0x53FCC000, 0x53FD0000, 0x53FA4000};
constexpr uint32_t kGpioSize = 0x4000;
enum GpioReg { DR, GDIR, PSR, ICR1, ICR2, IMR, ISR, kGpioRegs };

constexpr uint32_t kRdsIrq = 2;
constexpr uint32_t kFirstSysIntr = 32;
constexpr uint32_t kMuxGpio = 0x01;
constexpr uint32_t kPadRds = 0x1B0;

// The I2C1 transfer records: pointer-sized address fields.
struct I2cPacket {
  uint8_t address;
  uint8_t direction;  // 1 write, 2 read
  uint16_t reserved0;
  uint8_t* data;
  uint16_t count;
  uint16_t reserved1;
  int32_t* status;
};
struct I2cTransferBlock {
  I2cPacket* packets;
  int32_t count;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(I2cPacket) == 16 && sizeof(I2cTransferBlock) == 8);
static_assert(offsetof(I2cPacket, data) == 4 && offsetof(I2cPacket, count) == 8 &&
              offsetof(I2cPacket, status) == 12 && offsetof(I2cTransferBlock, count) == 4);
#endif

// Packet status words.
constexpr int32_t kStatusOk = 0;
constexpr int32_t kStatusAddressNack = 1;
constexpr int32_t kStatusDataNack = 2;
constexpr int32_t kStatusBusError = 3;
constexpr int32_t kStatusBadPacket = 4;

struct PinRecord {
  uint32_t irq;
  uint32_t port;
  uint32_t pin;
  bool operator<(const PinRecord& o) const {
    return std::tie(irq, port, pin) < std::tie(o.irq, o.port, o.pin);
  }
};

uint32_t ProjectWord() {
  auto text = Setting("VBOARD_PROJECT");
  if (!text || text->empty()) return 0;
  return ProjectWordOf(*text).value_or(0);
}

std::u16string Upper(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return out;
}

class Mx31Board;

class I2c1Driver final : public StreamDriver {
 public:
  I2c1Driver(Mx31Board* board, std::weak_ptr<bool> alive)
      : board_(board), alive_(std::move(alive)) {}
  bool IoControl(uint32_t code, const void* input, uint32_t inputSize, void* output,
                 uint32_t outputSize, uint32_t* bytesReturned) override;

 private:
  Mx31Board* board_;
  std::weak_ptr<bool> alive_;
};

class Clk1Driver final : public StreamDriver {
 public:
  bool IoControl(uint32_t code, const void*, uint32_t, void* output, uint32_t outputSize,
                 uint32_t* bytesReturned) override {
    if (code != kClkProject || output == nullptr || outputSize < 4) return false;
    uint32_t word = ProjectWord();
    std::memcpy(output, &word, 4);
    if (bytesReturned) *bytesReturned = 4;
    return true;
  }
};

class Mx31Board final : public BoardBase {
 public:
  Mx31Board() : BoardBase(u"MX31", u"ARM1136JF-S", u"Freescale Semiconductor") {
    uint32_t project = ProjectWord() & 0x000F0000;
    if (project == 0x20000) {
      tuner_ = {1, 0, 0x144, 0, 0x2F4, 20};
    } else {
      tuner_ = {0, 1, 0x14C, 16, 0x304, 0};
    }
    chip_.SetSupply(true, 0, 0);  // the tuner's supply has been on since the board booted
    StartHardware();
  }
  ~Mx31Board() override { StopHardware(); }

  bool KernelIoControl(uint32_t code, const void* input, uint32_t inputSize, void* output,
                       uint32_t outputSize, uint32_t* bytesReturned) override {
    switch (code) {
      case kIoctlRoutePin:
      case kIoctlReleasePin: {
        if (input == nullptr || inputSize < sizeof(uint32_t) * 3) return false;
        uint32_t words[3];
        std::memcpy(words, input, sizeof words);
        PinRecord pin{words[0], words[1], words[2]};
        if (pin.irq >= 64 || pin.port >= kGpioBases.size() || pin.pin >= 32) return false;
        return WithHardware([&](uint64_t) {
          if (code == kIoctlRoutePin) {
            routes_.insert(pin);  // routing an already routed pin again is harmless
            return true;
          }
          return routes_.erase(pin) != 0;
        });
      }
      case kIoctlRequestSysIntr: {
        if (input == nullptr || inputSize < 4 || output == nullptr || outputSize < 4) return false;
        uint32_t irq;
        std::memcpy(&irq, input, 4);
        if (irq >= 64) return false;
        uint32_t number = WithHardware([&](uint64_t) {
          uint32_t n = kFirstSysIntr;
          while (SourceExistsLocked(n)) ++n;
          AddSourceLocked(n);
          sysIntrIrq_[n] = irq;
          return n;
        });
        std::memcpy(output, &number, 4);
        if (bytesReturned) *bytesReturned = 4;
        return true;
      }
      case kIoctlReleaseSysIntr: {
        if (input == nullptr || inputSize < 4) return false;
        uint32_t number;
        std::memcpy(&number, input, 4);
        return WithHardware([&](uint64_t) {
          if (sysIntrIrq_.erase(number) == 0) return false;
          RemoveSourceLocked(number);
          return true;
        });
      }
      default:
        return BoardBase::KernelIoControl(code, input, inputSize, output, outputSize,
                                          bytesReturned);
    }
  }

  std::unique_ptr<StreamDriver> OpenStream(std::u16string_view name) override {
    std::u16string upper = Upper(name);
    if (upper == u"I2C1:") return std::make_unique<I2c1Driver>(this, alive_);
    if (upper == u"CLK1:") return std::make_unique<Clk1Driver>();
    return nullptr;
  }

  bool CanMap(uint32_t address, uint32_t size) override {
    if (size == 0) return false;
    if (Inside(address, size, kIomuxBase, kIomuxSize) ||
        Inside(address, size, kMiscBase, kMiscSize)) {
      return true;
    }
    for (uint32_t base : kGpioBases) {
      if (Inside(address, size, base, kGpioSize)) return true;
    }
    return false;
  }

  uint32_t Read32(uint32_t address) override {
    return WithHardware([&](uint64_t) { return ReadLocked(address); });
  }
  void Write32(uint32_t address, uint32_t value) override {
    WithHardware([&](uint64_t) { WriteLocked(address, value); });
  }
  uint32_t CompareExchange32(uint32_t address, uint32_t exchange, uint32_t comparand) override {
    return WithHardware([&](uint64_t) {
      uint32_t old = ReadLocked(address);
      if (old == comparand) WriteLocked(address, exchange);
      return old;
    });
  }

  bool Transfer(const void* input, uint32_t inputSize) {
    if (input == nullptr || inputSize < sizeof(I2cTransferBlock)) return false;
    I2cTransferBlock block;
    std::memcpy(&block, input, sizeof block);
    if (block.packets == nullptr || block.count < 1 || block.count > 16) return false;
    bool ok = true;
    for (int32_t i = 0; i < block.count; ++i) {
      I2cPacket packet;
      std::memcpy(&packet, &block.packets[i], sizeof packet);
      if (packet.status == nullptr) return false;
      int32_t status = kStatusOk;
      if (packet.data == nullptr || packet.count == 0 || packet.address > 0x7F ||
          (packet.direction != 1 && packet.direction != 2)) {
        status = kStatusBadPacket;
      } else {
        TransferResult r = WithHardware([&](uint64_t now) {
          return bus_.Transfer(packet.address, packet.direction == 2, packet.data, packet.count,
                               now);
        });
        status = r == TransferResult::Ok            ? kStatusOk
                 : r == TransferResult::AddressNack ? kStatusAddressNack
                 : r == TransferResult::DataNack    ? kStatusDataNack
                                                    : kStatusBusError;
      }
      std::memcpy(packet.status, &status, sizeof status);
      ok = ok && status == kStatusOk;
    }
    return ok;
  }

  void SetBusFrequency(uint32_t hz) { busHz_.store(hz); }
  void SetOwnAddress(uint8_t address) { ownAddress_.store(address); }
  std::optional<testing::I2cBusSettings> BusSettings() override {
    return testing::I2cBusSettings{busHz_.load(), ownAddress_.load()};
  }

 protected:
  void UpdateSourcesLocked(uint64_t) override {
    // The pin as the GPIO block sees it: HW_INTX (active low) through the pad, when muxed to
    // the GPIO function and set as an input.
    const uint32_t bit = 1u << tuner_.pin;
    auto& g = gpio_[tuner_.port];
    bool muxed = MuxField() == kMuxGpio;
    bool configured = muxed && PadField() == kPadRds && (g[GDIR] & bit) == 0;
    bool level = !chip_.InterruptActive();
    g[PSR] = muxed ? ((g[PSR] & ~bit) | (level ? bit : 0)) : (g[PSR] | bit);
    bool seen = configured ? level : true;
    uint32_t icr = tuner_.pin < 16 ? g[ICR1] : g[ICR2];
    uint32_t mode = (icr >> (2 * (tuner_.pin % 16))) & 3;
    if (lastSeen_ && !seen && mode == 3) {  // falling edge latched
      if (g[ISR] & bit) edgeWhileLatched_ = true;
      g[ISR] |= bit;
    }
    lastSeen_ = seen;
    // IRQ 2 is asserted while a pin routed to it has its edge latched.
    bool irq2 = false;
    for (const PinRecord& r : routes_) {
      if (r.irq == kRdsIrq && (gpio_[r.port][ISR] >> r.pin & 1)) irq2 = true;
    }
    for (const auto& [number, irq] : sysIntrIrq_) SetSourceLocked(number, irq == kRdsIrq && irq2);
  }

  void OnDoneLocked(uint32_t number) override {
    // The acknowledge clears the edge latch of the pins behind the IRQ. An edge that came while
    // the latch was set is not lost: it latches again, and the interrupt signals once more.
    auto it = sysIntrIrq_.find(number);
    if (it == sysIntrIrq_.end()) return;
    for (const PinRecord& r : routes_) {
      if (r.irq != it->second) continue;
      uint32_t bit = 1u << r.pin;
      auto& g = gpio_[r.port];
      g[ISR] &= ~bit;
      if (r.port == tuner_.port && r.pin == tuner_.pin && edgeWhileLatched_) {
        g[ISR] |= bit;
        edgeWhileLatched_ = false;
      }
    }
  }

 private:
  struct TunerPin {
    uint32_t port, pin, muxOffset, muxShift, padOffset, padShift;
  };

  uint32_t& Iomux(uint32_t offset) {
    auto it = iomux_.find(offset);
    if (it != iomux_.end()) return it->second;
    // Reset values: every mux field 0x12, every pad field 0x0A2.
    uint32_t reset = offset < kIomuxPadStart ? 0x12121212u : (0xA2u | 0xA2u << 10 | 0xA2u << 20);
    return iomux_.emplace(offset, reset).first->second;
  }
  uint32_t MuxField() { return (Iomux(tuner_.muxOffset) >> tuner_.muxShift) & 0xFF; }
  uint32_t PadField() { return (Iomux(tuner_.padOffset) >> tuner_.padShift) & 0x3FF; }

  uint32_t ReadLocked(uint32_t address) {
    if (Inside(address, 4, kIomuxBase, kIomuxSize)) return Iomux((address - kIomuxBase) & ~3u);
    for (size_t p = 0; p < kGpioBases.size(); ++p) {
      if (Inside(address, 4, kGpioBases[p], kGpioSize)) {
        uint32_t reg = (address - kGpioBases[p]) / 4;
        return reg < kGpioRegs ? gpio_[p][reg] : 0;
      }
    }
    auto it = misc_.find(address & ~3u);
    return it == misc_.end() ? 0 : it->second;
  }

  void WriteLocked(uint32_t address, uint32_t value) {
    if (Inside(address, 4, kIomuxBase, kIomuxSize)) {
      Iomux((address - kIomuxBase) & ~3u) = value;
      return;
    }
    for (size_t p = 0; p < kGpioBases.size(); ++p) {
      if (Inside(address, 4, kGpioBases[p], kGpioSize)) {
        uint32_t reg = (address - kGpioBases[p]) / 4;
        if (reg == ISR) {
          gpio_[p][ISR] &= ~value;  // write 1 to clear
        } else if (reg == PSR) {
          // pad status is read only
        } else if (reg < kGpioRegs) {
          gpio_[p][reg] = value;
        }
        return;
      }
    }
    if (Inside(address, 4, kMiscBase, kMiscSize)) misc_[address & ~3u] = value;
  }

  TunerPin tuner_{};
  std::map<uint32_t, uint32_t> iomux_;
  std::map<uint32_t, uint32_t> misc_;
  std::array<std::array<uint32_t, kGpioRegs>, 3> gpio_{};
  bool lastSeen_ = true;
  bool edgeWhileLatched_ = false;
  std::set<PinRecord> routes_;
  std::map<uint32_t, uint32_t> sysIntrIrq_;  // system interrupt -> IRQ
  std::atomic<uint32_t> busHz_{100000};
  std::atomic<uint8_t> ownAddress_{0};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

bool I2c1Driver::IoControl(uint32_t code, const void* input, uint32_t inputSize, void*, uint32_t,
                           uint32_t* bytesReturned) {
  auto alive = alive_.lock();
  if (!alive) return false;  // the board was reset under an open handle
  if (bytesReturned) *bytesReturned = 0;
  switch (code) {
    case kI2cSetFrequency: {
      if (input == nullptr || inputSize < 4) return false;
      uint32_t hz;
      std::memcpy(&hz, input, 4);
      // The board's bus runs in fast mode only (the tuner's rate); the driver refuses any
      // other rate and keeps the one it has.
      if (hz != kBoardBusHz) return false;
      board_->SetBusFrequency(hz);
      return true;
    }
    case kI2cSetOwnAddress: {
      if (input == nullptr || inputSize < 1) return false;
      // The controller answers as a slave at the board's one address; any other is refused.
      const uint8_t address = *static_cast<const uint8_t*>(input);
      if (address != kBoardOwnAddress) return false;
      board_->SetOwnAddress(address);
      return true;
    }
    case kI2cTransfer:
      return board_->Transfer(input, inputSize);
    default:
      return false;
  }
}

}  // namespace

std::unique_ptr<Board> MakeMx31Board() {
  return std::make_unique<Mx31Board>();
}

}  // namespace vboard::detail
