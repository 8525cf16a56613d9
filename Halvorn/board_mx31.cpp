// MX31 board: the project query through the clock driver, then the platform's I2C bus driver
// "I2C1:", which carries each transfer as one request.
#include <atomic>
#include <cstddef>

#include "halvorn_internal.h"
#include "platform/platform.h"

namespace halvorn {
namespace {

constexpr uint32_t kClockProjectQuery = 1003;
constexpr uint32_t kProjectMask = 0x000F0000;
constexpr uint32_t kIoctlSetBusFrequency = 0x002A2EF8;
constexpr uint32_t kIoctlSetOwnAddress = 0x002A2EFC;
constexpr uint32_t kIoctlTransfer = 0x002A2F04;
constexpr uint32_t kBusFrequencyHz = 400000;
constexpr uint8_t kOwnAddress = 0x20;
constexpr uint8_t kDirectionWrite = 1;
constexpr uint8_t kDirectionRead = 2;

// The bus driver's transfer packet and block. Address fields are pointer-sized: on the device's
// 32-bit processor they have the driver's 16- and 8-byte layouts.
struct I2cTransferPacket {
  uint8_t address;  // 7-bit
  uint8_t direction;
  uint16_t reserved0;
  uint8_t* data;
  uint16_t count;
  uint16_t reserved1;
  int32_t* status;  // the driver writes 0 when the transfer succeeded
};
struct I2cTransferBlock {
  I2cTransferPacket* packets;
  int32_t packetCount;
};
static_assert(sizeof(void*) != 4 || sizeof(I2cTransferPacket) == 16, "16-byte packet");
static_assert(sizeof(void*) != 4 || sizeof(I2cTransferBlock) == 8, "8-byte block");
static_assert(sizeof(void*) != 4 || offsetof(I2cTransferPacket, data) == 4, "packet layout");
static_assert(sizeof(void*) != 4 || offsetof(I2cTransferPacket, count) == 8, "packet layout");
static_assert(sizeof(void*) != 4 || offsetof(I2cTransferPacket, status) == 12, "packet layout");
static_assert(sizeof(void*) != 4 || offsetof(I2cTransferBlock, packetCount) == 4, "block layout");

std::atomic<platform::Handle> g_busHandle{nullptr};

// The project word from the clock driver: bits 16-19 into Project_Name.
bool QueryProject() {
  platform::Handle clock = platform::OpenStreamDevice(u"CLK1:");
  if (!IsOpen(clock)) return false;
  uint32_t word = 0;
  const bool answered = platform::DeviceIoControl(clock, kClockProjectQuery, nullptr, 0, &word,
                                                  sizeof(word), nullptr);
  platform::CloseHandle(clock);
  if (!answered) return false;
  const int32_t project = static_cast<int32_t>(word & kProjectMask);
  if (project != kProjectGpio1 && project != kProjectNoPin && project != kProjectGpio2) {
    Project_Name.store(kProjectUnknown);
    return false;
  }
  Project_Name.store(project);
  platform::DebugPrint(u"Project_Name = 0x%X!\r\n", static_cast<uint32_t>(project));
  return true;
}

// Opens "I2C1:" unless it is open.
int Mx31OpenBus() {
  if (IsOpen(g_busHandle.load())) return 1;
  platform::Handle bus = platform::OpenStreamDevice(u"I2C1:");
  if (!IsOpen(bus)) {
    PrintLocated(u"CreateFile:  CreateFile failed for i2c open, to control codec!\r\n");
    return 0;
  }
  g_busHandle.store(bus);
  // The driver keeps its own settings if it refuses these.
  const uint32_t frequency = kBusFrequencyHz;
  platform::DeviceIoControl(bus, kIoctlSetBusFrequency, &frequency, sizeof(frequency), nullptr, 0,
                            nullptr);
  const uint8_t ownAddress = kOwnAddress;
  platform::DeviceIoControl(bus, kIoctlSetOwnAddress, &ownAddress, sizeof(ownAddress), nullptr, 0,
                            nullptr);
  return 1;
}

}  // namespace

int Mx31BringUp() {
  if (!QueryProject()) return 0;
  return Mx31OpenBus();
}

void Mx31CloseBus() {
  platform::Handle bus = g_busHandle.exchange(nullptr);
  if (IsOpen(bus)) platform::CloseHandle(bus);
}

int Mx31Transfer(Direction direction, unsigned char address, unsigned char* data,
                 unsigned char count) {
  const bool write = direction == Direction::Write;
  // Stays non-zero unless the driver reports success.
  int32_t status = -1;
  I2cTransferPacket packet{};
  packet.address = address;
  packet.direction = write ? kDirectionWrite : kDirectionRead;
  packet.data = data;
  packet.count = count;
  packet.status = &status;
  I2cTransferBlock block{};
  block.packets = &packet;
  block.packetCount = 1;
  // Without an open bus nothing can write the status: the transfer fails.
  platform::Handle bus = g_busHandle.load();
  if (IsOpen(bus)) {
    platform::DeviceIoControl(bus, kIoctlTransfer, &block, sizeof(block), nullptr, 0, nullptr);
  }
  if (status == 0) return 1;
  return TransferFailed(direction);
}

}  // namespace halvorn
