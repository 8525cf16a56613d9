#include "RegisterImages.h"

namespace quintrel {

uint32_t PllWordToFrequency(uint16_t word) {
  const uint32_t oscillator = static_cast<uint32_t>(word) * kPllStepHz;
  const uint32_t f =
      HighSideInjection() ? oscillator - kIntermediateHz : oscillator + kIntermediateHz;
  const uint32_t r = f % kChannelStepHz;
  return r < kChannelStepHz / 2 ? f - r : f - r + kChannelStepHz;
}

uint32_t ClampToBand(uint32_t hertz) {
  if (JapanBand()) {
    if (hertz < kJapanLowHz || hertz > kJapanHighHz) return kJapanLowHz;
    return hertz;
  }
  if (hertz < kEuropeLowHz) return kEuropeLowHz;
  if (hertz > kEuropeHighHz) return kEuropeHighHz;
  return hertz;
}

void SetInjectionSide(int side) {
  if (side == kHighSide) {
    SetWriteBits(4, kHighSideBit);
  } else {
    ClearWriteBits(4, kHighSideBit);
  }
}

void SetPllWord(uint16_t word) {
  // Byte 1 keeps its search bits above the word's high six bits.
  const uint8_t high =
      static_cast<uint8_t>((WriteByte(1) & ~kPllHighBits) | ((word >> 8) & kPllHighBits));
  Tea5764WriteImage[1].store(high);
  Tea5764WriteImage[2].store(static_cast<uint8_t>(word & 0xFF));
}

void ClearSearchMode() {
  ClearWriteBits(1, kSearchModeBit);
}

uint32_t MegahertzToHertz(float megahertz) {
  const float hertz = megahertz * 1000000.0f;
  if (!(hertz >= 0.0f)) return 0;                  // negative or NaN
  if (hertz >= 4294967296.0f) return 0xFFFFFFFFu;  // beyond 32 bits
  return static_cast<uint32_t>(hertz);
}

uint16_t CheckWord() {
  return static_cast<uint16_t>(ReadByte(6) * 256 + ReadByte(7));
}

}  // namespace quintrel
