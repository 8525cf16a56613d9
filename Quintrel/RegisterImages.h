// Bits of the three register images and the conversions between PLL words and frequencies.
// Read byte n+1 mirrors write byte n for n from 1 (the read image leads with the flag byte
// and one more), so a bit named for a write byte sits one byte later in the read image.
#pragma once

#include <cstdint>

#include "ModuleState.h"

namespace quintrel {

// Write image, byte 0: the interrupt mask, always written whole.
inline constexpr uint8_t kMaskNone = 0x00;
inline constexpr uint8_t kMaskFrrFlag = 0x02;
inline constexpr uint8_t kMaskDavFlag = 0x80;
// Read image, byte 0: the interrupt flags.
inline constexpr uint8_t kFlagDav = 0x80;
inline constexpr uint8_t kFlagFrr = 0x02;
inline constexpr uint8_t kFlagBandLimit = 0x01;
// RDS image, bytes 14 and 15: the chip number.
inline constexpr uint8_t kChipIdHigh = 0x57;
inline constexpr uint8_t kChipIdLow = 0x64;
// Read image, byte 9: the PLL is locked.
inline constexpr uint8_t kPllLockedBit = 0x08;

inline constexpr uint8_t kSearchUpBit = 0x80;    // write byte 1
inline constexpr uint8_t kSearchModeBit = 0x40;  // write byte 1
inline constexpr uint8_t kPllHighBits = 0x3F;    // write byte 1: the PLL word's bits 13..8
inline constexpr uint8_t kPowerModeBits = 0xC0;  // write byte 3
inline constexpr int kPowerModeShift = 6;
inline constexpr uint8_t kJapanBandBit = 0x20;   // write byte 3
inline constexpr uint8_t kChipSearchBit = 0x04;  // write byte 3
inline constexpr uint8_t kStopLevelBits = 0x60;  // write byte 4
inline constexpr int kStopLevelShift = 5;
inline constexpr uint8_t kHighSideBit = 0x10;  // write byte 4
inline constexpr int kHighSide = 16;           // SetInjectionSide's argument for high side
inline constexpr int kLowSide = 0;             // and one for low side

// The PLL counts steps of 8192 Hz: a word is the oscillator's hertz shifted down by 13.
inline constexpr uint32_t kPllStepHz = 8192;
inline constexpr int kPllStepShift = 13;
static_assert(kPllStepHz == 1u << kPllStepShift, "PLL step");
// The oscillator stands the intermediate frequency above the station (high-side injection) or
// below it (low side); the image it also receives lies as far again beyond.
inline constexpr uint32_t kIntermediateHz = 225000;
inline constexpr uint32_t kImageOffsetHz = 2 * kIntermediateHz;
// The channel grid: frequencies are reported to, and stepped by, 100 kHz.
inline constexpr uint32_t kChannelStepHz = 100000;

// Band edges in hertz (the band clamp) and in megahertz as the exports take and report them.
inline constexpr uint32_t kJapanLowHz = 76000000;
inline constexpr uint32_t kJapanHighHz = 90000000;
inline constexpr uint32_t kEuropeLowHz = 87500000;
inline constexpr uint32_t kEuropeHighHz = 108000000;
struct BandMhz {
  float low;
  float high;
};
inline constexpr BandMhz kJapanBandMhz{76.0f, 90.0f};
inline constexpr BandMhz kEuropeBandMhz{87.5f, 108.0f};

inline void SetWriteBits(int index, uint8_t bits) {
  Tea5764WriteImage[index].fetch_or(bits);
}
inline void ClearWriteBits(int index, uint8_t bits) {
  Tea5764WriteImage[index].fetch_and(static_cast<uint8_t>(~bits));
}
inline uint8_t WriteByte(int index) {
  return Tea5764WriteImage[index].load();
}
inline uint8_t ReadByte(int index) {
  return Tea5764ReadImage[index].load();
}
inline uint8_t RdsByte(int index) {
  return Tea5764RdsImage[index].load();
}

inline bool JapanBand() {
  return (WriteByte(3) & kJapanBandBit) != 0;
}
inline bool HighSideInjection() {
  return (WriteByte(4) & kHighSideBit) != 0;
}
// The edges of the band now in the write image, in megahertz.
inline BandMhz CurrentBandMhz() {
  return JapanBand() ? kJapanBandMhz : kEuropeBandMhz;
}

// The PLL word of an oscillator at `hertz` (rounded down to a step).
inline uint16_t PllWordOf(uint32_t oscillatorHz) {
  return static_cast<uint16_t>(oscillatorHz >> kPllStepShift);
}
// The PLL word that receives `hertz` with high-side / low-side injection.
inline uint16_t HighSidePllWord(uint32_t hertz) {
  return PllWordOf(hertz + kIntermediateHz);
}
inline uint16_t LowSidePllWord(uint32_t hertz) {
  return PllWordOf(hertz - kIntermediateHz);
}
// A 14-bit PLL word from its register pair (the high byte's top two bits are not part of it).
inline uint16_t PllWordFromRegisters(uint8_t high, uint8_t low) {
  return static_cast<uint16_t>((high & kPllHighBits) * 256 + low);
}

// Hertz the PLL word receives with the injection side now in the write image, rounded to the
// nearest 100 kHz.
uint32_t PllWordToFrequency(uint16_t word);
// Forces hertz into the current band (the Japan band sends both sides to its lower edge).
uint32_t ClampToBand(uint32_t hertz);
// 16 selects high-side injection, anything else low side.
void SetInjectionSide(int side);
void SetPllWord(uint16_t word);
void ClearSearchMode();

// Hertz to megahertz in single precision, as the exports report frequencies.
inline float HertzToMegahertz(uint32_t hertz) {
  return static_cast<float>(hertz) * 0.000001f;
}
// Megahertz to hertz in single precision, the fraction dropped. A value no unsigned 32-bit
// number can hold (negative, NaN, too large) goes to the nearest end, which the band clamp
// then takes to a band edge.
uint32_t MegahertzToHertz(float megahertz);
// The check word of the last read (read bytes 6 and 7, all 16 bits).
uint16_t CheckWord();
// Fields of a leading run of the read image (at least 10 bytes): the level, 0 to 15, in byte 9
// bits 7..4, and the IF counter, 0 to 127, in byte 8 bits 7..1.
inline constexpr int kLevelByte = 9;
inline constexpr int kIfByte = 8;
inline int LevelCount(const uint8_t* read) {
  return read[kLevelByte] >> 4;
}
inline int IfCount(const uint8_t* read) {
  return read[kIfByte] >> 1;
}
// The same fields of the last read, in the read image.
inline int LastLevelCount() {
  return ReadByte(kLevelByte) >> 4;
}
inline int LastIfCount() {
  return ReadByte(kIfByte) >> 1;
}
// Fields of an RDS register run: the block identifier (0 A, 1 B, 2 C, 3 D, 4 C') in byte 0
// bits 6..4, its error indication in byte 0 bits 1..0, the lost-block bit in byte 1 bit 0, and
// the data word in bytes 2 (high) and 3 (low).
inline int RdsBlockId(const uint8_t* rds) {
  return (rds[0] >> 4) & 0x07;
}
inline int RdsBlockErrors(const uint8_t* rds) {
  return rds[0] & 0x03;
}
inline bool RdsBlockLostBefore(const uint8_t* rds) {
  return (rds[1] & 0x01) != 0;
}
inline uint16_t RdsBlockWord(const uint8_t* rds) {
  return static_cast<uint16_t>(rds[2] * 256 + rds[3]);
}

}  // namespace quintrel
