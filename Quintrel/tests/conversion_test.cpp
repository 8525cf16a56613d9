// The single-precision frequency conversions give the same results on every target (this
// program runs natively and, in the armhf build, under qemu-arm): megahertz to hertz, the band
// clamp, the PLL words of both injection sides and their frequencies, and hertz read back as
// megahertz. The expected values are worked out in IEEE 754 single precision by hand (products
// rounded to 24 bits, then the fraction dropped), not by this code.
#include <gtest/gtest.h>

#include <cstdint>

#include "ModuleState.h"
#include "RegisterImages.h"

namespace quintrel {
namespace {

TEST(SinglePrecisionConversion, MegahertzToHertzRoundsTheProductToSinglePrecision) {
  struct Case {
    float megahertz;
    uint32_t hertz;
  };
  // Where single and double precision part: 87.123456 MHz is 87123458.86 Hz in double, but the
  // single-precision product is 87123456; 4294.9 MHz gives 4294899968, not 4294899902; 4294.9672
  // rounds up to 2^32 and so to the top end.
  const Case cases[] = {
      {87.5f, 87500000u},        {87.6f, 87600000u},     {101.1f, 101100000u},
      {103.7f, 103700000u},      {107.9f, 107900000u},   {76.1f, 76100000u},
      {0.1f, 100000u},           {0.0000001f, 0u},       {87.123456f, 87123456u},
      {101.23f, 101230000u},     {4294.9f, 4294899968u}, {4294.967f, 4294966784u},
      {4294.9672f, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MegahertzToHertz(c.megahertz), c.hertz) << c.megahertz;
  }
}

class TuneConversion : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& byte : Tea5764WriteImage) byte.store(0);
  }
  static void UseBand(bool japan) {
    if (japan) {
      SetWriteBits(3, kJapanBandBit);
    } else {
      ClearWriteBits(3, kJapanBandBit);
    }
  }
};

TEST_F(TuneConversion, RequestToPllWordsAndBackIsTheSameOnEveryTarget) {
  struct Case {
    bool japan;
    float request;
    uint32_t clamped;   // hertz after the band clamp
    uint16_t lowWord;   // (hertz - 225 kHz) / 8192
    uint16_t highWord;  // (hertz + 225 kHz) / 8192
    float readBack;     // what the tuned frequency reads back as, in megahertz
  };
  const Case cases[] = {
      {false, 87.5f, 87500000u, 0x299D, 0x29D4, 87.5f},
      {false, 87.4f, 87500000u, 0x299D, 0x29D4, 87.5f},
      {false, 89.9f, 89900000u, 0x2AC2, 0x2AF9, 89.9f},
      {false, 100.1f, 100100000u, 0x2F9F, 0x2FD6, 100.1f},
      {false, 101.1f, 101100000u, 0x3019, 0x3050, 101.1f},
      {false, 106.5f, 106500000u, 0x32AD, 0x32E3, 106.5f},
      {false, 107.9f, 107900000u, 0x3357, 0x338E, 107.9f},
      {false, 108.0f, 108000000u, 0x3364, 0x339B, 108.0f},
      {false, 108.1f, 108000000u, 0x3364, 0x339B, 108.0f},
      {true, 76.0f, 76000000u, 0x2421, 0x2458, 76.0f},
      {true, 76.1f, 76100000u, 0x242E, 0x2465, 76.1f},
      {true, 80.7f, 80700000u, 0x265F, 0x2696, 80.7f},
      {true, 90.0f, 90000000u, 0x2ACE, 0x2B05, 90.0f},
      {true, 90.1f, 76000000u, 0x2421, 0x2458, 76.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.japan ? "Japan " : "Europe ") << c.request);
    UseBand(c.japan);
    const uint32_t hertz = ClampToBand(MegahertzToHertz(c.request));
    EXPECT_EQ(hertz, c.clamped);
    const auto lowWord = static_cast<uint16_t>((hertz - kIntermediateHz) >> 13);
    const auto highWord = static_cast<uint16_t>((hertz + kIntermediateHz) >> 13);
    EXPECT_EQ(lowWord, c.lowWord);
    EXPECT_EQ(highWord, c.highWord);
    SetInjectionSide(0);
    EXPECT_EQ(PllWordToFrequency(lowWord), c.clamped);
    SetInjectionSide(kHighSide);
    EXPECT_EQ(PllWordToFrequency(highWord), c.clamped);
    // Read back in single precision as GetFrequency does: exactly the nearest float.
    EXPECT_EQ(static_cast<float>(c.clamped) * 0.000001f, c.readBack);
  }
}

TEST(SinglePrecisionConversion, BandEdgesReadBackInsideTheirBandAndNeighboursOutside) {
  // GetFrequency's band checks compare the single-precision megahertz with the edges; hertz a
  // 100 kHz step beyond an edge must fall outside, the edge itself inside.
  struct Case {
    uint32_t hertz;
    bool inEurope;
    bool inJapan;
  };
  const Case cases[] = {
      {75900000u, false, false}, {76000000u, false, true},   {87400000u, false, true},
      {87500000u, true, true},   {90000000u, true, true},    {90100000u, true, false},
      {108000000u, true, false}, {108100000u, false, false},
  };
  for (const auto& c : cases) {
    const float f = static_cast<float>(c.hertz) * 0.000001f;
    EXPECT_EQ(f >= 87.5f && f <= 108.0f, c.inEurope) << c.hertz;
    EXPECT_EQ(f >= 76.0f && f <= 90.0f, c.inJapan) << c.hertz;
  }
}

}  // namespace
}  // namespace quintrel
