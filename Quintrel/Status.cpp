// Reception status: GetRDSSignalStrength and the GetTMCStatus dump. Neither reads the chip: both
// work on the last register read and the RDS counters.
#include <cstdint>

#include "ModuleState.h"
#include "Quintrel/Quintrel.h"
#include "RegisterImages.h"

using namespace quintrel;

extern "C" QUINTREL_API int GetRDSSignalStrength(int16_t* level, int16_t* groupRatePercent,
                                                 int16_t* ifCount, int16_t* goodBlockPercent) {
  if (Tea5764InitStatus.load() == QUINTREL_NOT_INITIALIZED) return -2;
  if (level == nullptr || groupRatePercent == nullptr || ifCount == nullptr ||
      goodBlockPercent == nullptr) {
    return -1;
  }
  *level = static_cast<int16_t>(LastLevelCount());
  *groupRatePercent = static_cast<int16_t>(GroupRatePercent.load());
  *ifCount = static_cast<int16_t>(LastIfCount());
  *goodBlockPercent = static_cast<int16_t>(GoodBlockPercent.load());
  return 0;
}

extern "C" QUINTREL_API int GetTMCStatus(void) {
  if (Tea5764InitStatus.load() == QUINTREL_NOT_INITIALIZED) return -2;
  const int levelCount = LastLevelCount();
  const int ifCount = LastIfCount();
  const int frameErrors = FrameErrorCount.load();
  if ((ReadByte(kLevelByte) & kPllLockedBit) != 0) {
    platform::DebugPrint(u"PLL is locked, LevelCount = %d, IFCount = %d, FrameError = %d\r\n",
                         levelCount, ifCount, frameErrors);
  } else {
    platform::DebugPrint(u"PLL is not locked, LevelCount = %d, IFCount = %d, FrameError = %d\r\n",
                         levelCount, ifCount, frameErrors);
  }

  // Read bytes 2-3 hold the PLL word as set, 6-7 as the chip measures it.
  const uint16_t setWord = PllWordFromRegisters(ReadByte(2), ReadByte(3));
  const uint16_t checkWord = PllWordFromRegisters(ReadByte(6), ReadByte(7));
  platform::DebugPrint(u"FM Set_Frequency = %d, FM Chk_Frequency = %d\r\n",
                       static_cast<int>(PllWordToFrequency(setWord)),
                       static_cast<int>(PllWordToFrequency(checkWord)));

  const uint8_t byte4 = ReadByte(4);  // mirrors write byte 3
  platform::DebugPrint((byte4 & kJapanBandBit) != 0
                           ? u"Japan FM Band 76MHz to 90 MHz, \r\n"
                           : u"US/Europe FM Band 87.5MHz to 108 MHz, \r\n");
  static constexpr const char16_t* kPowerModes[4] = {
      u"FM and RDS off\r\n", u"FM on and RDS off\r\n", u"Not Used\r\n", u"FM and RDS on\r\n"};
  platform::DebugPrint(kPowerModes[(byte4 & kPowerModeBits) >> kPowerModeShift]);
  static constexpr const char16_t* kStopLevels[4] = {
      u"Search Stop Level is ADC3\r\n", u"Search Stop Level is ADC5\r\n",
      u"Search Stop Level is ADC7\r\n", u"Search Stop Level is ADC10\r\n"};
  platform::DebugPrint(kStopLevels[(ReadByte(5) & kStopLevelBits) >> kStopLevelShift]);

  platform::DebugPrint(u"Total Frame = %d, Overflow = %d, Sync = %d\r\n", TotalFrameCount.load(),
                       OverflowCount.load(), SyncCount.load());
  for (int t = 0; t < 16; ++t) {
    platform::DebugPrint(u"TYPE %2d A = %5d, TYPE %2d B = %5d\r\n", t,
                         static_cast<int>(GroupTypeCount[2 * t].load()), t,
                         static_cast<int>(GroupTypeCount[2 * t + 1].load()));
  }
  platform::DebugPrint(u"------------------------------------------------\r\n");
  return 0;
}
