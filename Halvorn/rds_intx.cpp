// The tuner's interrupt line HW_INTX bound to the caller's event: system interrupt 66 on the
// Atlas board; on the MX31 board a GPIO pin routed to IRQ 2 and a system interrupt for it.
#include <atomic>
#include <cstdint>

#include "Halvorn/Halvorn.h"
#include "halvorn_internal.h"
#include "platform/platform.h"

namespace halvorn {
namespace {

constexpr uint32_t SYSINTR_RDS = 66;
constexpr uint32_t kRdsIrq = 2;
constexpr uint32_t kIoctlRouteHwIntx = 0x0101200C;
constexpr uint32_t kIoctlReleaseHwIntx = 0x01012010;
constexpr uint32_t kIoctlRequestSysIntr = 0x01010098;
constexpr uint32_t kIoctlReleaseSysIntr = 0x010100D8;
constexpr uint32_t kSysIntrReleased = 0xFFFFFFFFu;

// Input of the routing requests: the IRQ, the GPIO port index and the pin within the port.
struct PinRecord {
  uint32_t irq;
  uint32_t port;
  uint32_t pin;
};
static_assert(sizeof(PinRecord) == 12, "three 32-bit words");

constexpr PinRecord kGpio1Pin1{kRdsIrq, 0, 1};
constexpr PinRecord kGpio2Pin0{kRdsIrq, 1, 0};

// Written by RDSIntxInitial and RDSIntxDeInitial, read by RDSIntxDone on the interrupt thread.
std::atomic<uint32_t> g_mx31SysIntr{0};

// A field of a 32-bit register: `width` bits from bit `shift`.
struct FieldWrite {
  uint32_t address;
  uint32_t shift;
  uint32_t width;
  uint32_t value;
};

// Registers of one pin set-up, all mapped before any is written; the mappings then stay.
template <int MapCount, int WriteCount>
struct PinSetup {
  uint32_t maps[MapCount];
  FieldWrite writes[WriteCount];
};

constexpr PinSetup<11, 7> kGpio1Setup = {
    {0x43FAC14C, 0x43FAC304, 0x43FAC300, 0x53FCC000, 0x53FCC004, 0x53FCC008, 0x53FCC00C, 0x53FCC010,
     0x53FCC014, 0x53FCC018, 0x43F80004},
    {
        {0x43FAC14C, 16, 8, 0x01},    // pin mux
        {0x43FAC304, 0, 10, 0x1B0},   // pad
        {0x53FCC004, 1, 1, 0},        // pin 1 input
        {0x53FCC00C, 2, 2, 3},        // pin 1 falling edge
        {0x43FAC14C, 0, 8, 0x01},     // pin mux
        {0x43FAC300, 10, 10, 0x1A0},  // pad
        {0x53FCC004, 3, 1, 1},        // pin 3 output
    }};

constexpr PinSetup<10, 4> kGpio2Setup = {
    {0x43FAC144, 0x43FAC2F4, 0x53FD0000, 0x53FD0004, 0x53FD0008, 0x53FD000C, 0x53FD0010, 0x53FD0014,
     0x53FD0018, 0x43F80004},
    {
        {0x43FAC144, 0, 8, 0x01},     // pin mux
        {0x43FAC2F4, 20, 10, 0x1B0},  // pad
        {0x53FD0004, 0, 1, 0},        // pin 0 input
        {0x53FD000C, 0, 2, 3},        // pin 0 falling edge
    }};

// Mappings of the last successful set-up of each pin, kept for the life of the process.
template <int MapCount>
struct KeptMappings {
  std::atomic<volatile uint32_t*> regs[MapCount] = {};
};
KeptMappings<11> g_gpio1Mappings;
KeptMappings<10> g_gpio2Mappings;

template <int MapCount, int WriteCount>
bool RunPinSetup(const PinSetup<MapCount, WriteCount>& setup, KeptMappings<MapCount>& kept) {
  volatile uint32_t* regs[MapCount] = {};
  for (int i = 0; i < MapCount; ++i) {
    regs[i] = platform::MapRegisters(setup.maps[i], sizeof(uint32_t));
    if (regs[i] == nullptr) {
      for (int j = 0; j < i; ++j) platform::UnmapRegisters(regs[j], sizeof(uint32_t));
      return false;
    }
  }
  // Plain read-modify-writes, in the order the pin needs them.
  for (const FieldWrite& write : setup.writes) {
    volatile uint32_t* reg = nullptr;
    for (int i = 0; i < MapCount; ++i) {
      if (setup.maps[i] == write.address) reg = regs[i];
    }
    const uint32_t mask = ((1u << write.width) - 1u) << write.shift;
    const uint32_t value = platform::ReadRegister32(reg);
    platform::WriteRegister32(reg, (value & ~mask) | ((write.value << write.shift) & mask));
  }
  for (int i = 0; i < MapCount; ++i) {
    volatile uint32_t* old = kept.regs[i].exchange(regs[i]);
    if (old != nullptr) platform::UnmapRegisters(old, sizeof(uint32_t));
  }
  return true;
}

bool SetInterruptPin_Gpio1_1() {
  return RunPinSetup(kGpio1Setup, g_gpio1Mappings);
}
bool SetInterruptPin_Gpio2_0() {
  return RunPinSetup(kGpio2Setup, g_gpio2Mappings);
}

// The interrupt pin of each MX31 project that has one.
struct ProjectPin {
  int32_t project;
  bool (*setUp)();
  const char16_t* setUpFailure;
  PinRecord record;
};
constexpr ProjectPin kProjectPins[] = {
    {kProjectGpio1, SetInterruptPin_Gpio1_1, u"FAILED : SetInterruptPin_Gpio1_1() Error !\r\n",
     kGpio1Pin1},
    {kProjectGpio2, SetInterruptPin_Gpio2_0, u"FAILED : SetInterruptPin_Gpio2_0() Error !\r\n",
     kGpio2Pin0},
};

// The pin of a project, or null when the project has no pin.
const ProjectPin* PinOf(int32_t project) {
  for (const ProjectPin& pin : kProjectPins) {
    if (pin.project == project) return &pin;
  }
  return nullptr;
}

}  // namespace

int AtlasIntxInitial(void* event) {
  if (!platform::InterruptInitialize(SYSINTR_RDS, event, nullptr, 0)) {
    PrintLocated(u"FAILED : InterruptInitialize() Error !\r\n");
    return 0;
  }
  AtlasIntxDone();
  return 1;
}

void AtlasIntxDone() {
  platform::InterruptDone(SYSINTR_RDS);
}

void AtlasIntxDeInitial() {
  platform::InterruptDisable(SYSINTR_RDS);
  platform::DebugPrint(u"InterruptDisable (SYSINTR_RDS)!\r\n");
}

int Mx31IntxInitial(void* event) {
  const ProjectPin* pin = PinOf(Project_Name.load());
  if (pin == nullptr) {
    PrintLocated(u"FAILED : HW_INTX to IRQ Failed !\r\n");
    return 0;
  }
  if (!pin->setUp()) {
    PrintLocated(pin->setUpFailure);
    return 0;
  }
  if (!platform::KernelIoControl(kIoctlRouteHwIntx, &pin->record, sizeof(pin->record), nullptr, 0,
                                 nullptr)) {
    PrintLocated(u"FAILED : HW_INTX to IRQ Failed !\r\n");
    return 0;
  }
  const uint32_t irq = kRdsIrq;
  uint32_t sysIntr = 0;
  if (!platform::KernelIoControl(kIoctlRequestSysIntr, &irq, sizeof(irq), &sysIntr, sizeof(sysIntr),
                                 nullptr)) {
    PrintLocated(u"FAILED : Irq to SystemInterrupt Failed !\r\n");
    return 0;
  }
  g_mx31SysIntr.store(sysIntr);
  if (!platform::InterruptInitialize(sysIntr, event, nullptr, 0)) {
    PrintLocated(u"FAILED : SystemInterrupt to InterruptEvent Failed !\r\n");
    return 0;
  }
  return 1;
}

void Mx31IntxDone() {
  platform::InterruptDone(g_mx31SysIntr.load());
}

void Mx31IntxDeInitial() {
  // Released whether or not the set-up succeeded: the kernel's answer changes nothing here.
  if (const ProjectPin* pin = PinOf(Project_Name.load())) {
    if (!platform::KernelIoControl(kIoctlReleaseHwIntx, &pin->record, sizeof(pin->record), nullptr,
                                   0, nullptr)) {
      PrintLocated(u"FAILED : Release Irq Failed !\r\n");
    }
  }
  const uint32_t sysIntr = g_mx31SysIntr.load();
  platform::InterruptDisable(sysIntr);
  if (!platform::KernelIoControl(kIoctlReleaseSysIntr, &sysIntr, sizeof(sysIntr), nullptr, 0,
                                 nullptr)) {
    PrintLocated(u"FAILED : Release SystemInterrupt Failed !\r\n");
  }
  g_mx31SysIntr.store(kSysIntrReleased);
}

}  // namespace halvorn

using namespace halvorn;

int RDSIntxInitial(void* event) {
  return ChosenBoard().intxInitial(event);
}

int RDSIntxDone(void) {
  ChosenBoard().intxDone();
  return 1;
}

int RDSIntxDeInitial(void) {
  ChosenBoard().intxDeInitial();
  return 1;
}
