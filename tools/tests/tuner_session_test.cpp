// The session's handling of what the module delivers around a tune, against a scripted module:
// the host's event and the device clock are the platform's, the exports are the script's.
#include "tuner_session.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "platform/host_api.h"

namespace fmradio {
namespace {

using Group = std::array<uint16_t, 4>;

// The scripted module: the last completed fill, the host's event, the frequency.
struct Script {
  void* event = nullptr;
  Group fill{};
  float mhz = 106.5f;
  int level = 12;
};
Script script;

int Start(void* e) {
  script.event = e;
  return 1;
}
int Stop() {
  return -2;
}
int Ok8(unsigned char) {
  return 0;
}
int Priority(int) {
  return 0;
}
int BufferSize(int n) {
  return n >= 1 && n <= 64 ? 0 : -1;
}
int SetFrequency(float f) {
  script.mhz = f;
  return 0;
}
int GetFrequency(float* f) {
  *f = script.mhz;
  return 0;
}
int Registers(unsigned char* b, int selector) {
  if (selector == 16) {
    std::memset(b, 0, 12);
    b[8] = 56 << 1;
    b[9] = static_cast<unsigned char>(script.level << 4 | 0x08);
  }
  return 0;
}
int GetRDSData(void* d) {
  std::memcpy(d, script.fill.data(), sizeof script.fill);
  return 0;
}

// A fill of one group completes: the module sets the host's event.
void Deliver(const Group& g) {
  script.fill = g;
  ASSERT_EQ(VDevSetEvent(script.event), 1);
}

QuintrelApi ScriptedModule() {
  QuintrelApi api;
  api.Start = Start;
  api.Stop = Stop;
  api.BandSwitch = Ok8;
  api.TEA5764RegisterControl = Registers;
  api.SetFrequency = SetFrequency;
  api.GetFrequency = GetFrequency;
  api.SetBufferSize = BufferSize;
  api.GetRDSData = GetRDSData;
  api.SetRDSThreadPriority = Priority;
  return api;
}

uint16_t Chars(const char* two) {
  return static_cast<uint16_t>(static_cast<uint8_t>(two[0]) << 8 | static_cast<uint8_t>(two[1]));
}

// 0A group of "POP 98.5" (PI D205), segment 0 to 3.
Group Pop(int segment) {
  const char* name = "POP 98.5";
  return {0xD205, static_cast<uint16_t>(0x0140 | segment), 0xE0CD, Chars(name + 2 * segment)};
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(session_.Start(1, Band::Europe, &error)) << error;
  }
  void Feed(const Group& g) {
    Deliver(g);
    EXPECT_EQ(session_.Poll(5000), 1);
  }
  TunerSession session_{ScriptedModule()};
};

// The module's block sequence runs on across a tune: the first group after it can carry blocks
// A and B of the station before (PI D3C2, PS segment 2) with C and D of the new one.
TEST_F(SessionTest, AGroupJoinedAcrossTheTuneIsDropped) {
  std::string error;
  ASSERT_TRUE(session_.Tune(98.5f, &error));
  Feed({0xD3C2, 0x0462, 0xE0CD, Chars("HI")});
  for (int segment : {0, 1, 3}) Feed(Pop(segment));
  EXPECT_EQ(session_.station().pi, 0xD205);
  EXPECT_EQ(session_.station().ps.partial, "POP __.5");
  EXPECT_EQ(session_.station().groups, 3u);
}

TEST_F(SessionTest, TheFirstGroupCountsOnceTheNextConfirmsIt) {
  std::string error;
  ASSERT_TRUE(session_.Tune(98.5f, &error));
  Feed(Pop(0));
  EXPECT_FALSE(session_.station().pi);  // held back until the next group
  Feed(Pop(1));
  EXPECT_EQ(session_.station().ps.partial, "POP ____");
  EXPECT_EQ(session_.station().groups, 2u);
}

TEST_F(SessionTest, AFillOfTheStationBeforeIsNotTakenForTheNewOne) {
  Deliver({0xD3C2, 0x0462, 0xE0CD, Chars("HI")});  // completed, not fetched before the tune
  std::string error;
  ASSERT_TRUE(session_.Tune(98.5f, &error));
  EXPECT_EQ(session_.Poll(0), 0);
  for (int segment : {0, 1, 2, 3}) Feed(Pop(segment));
  EXPECT_EQ(session_.station().ps.partial, "POP 98.5");
  EXPECT_EQ(session_.station().groups, 4u);
}

TEST_F(SessionTest, SearchAndStatusNeedTheirExports) {
  std::string error;
  EXPECT_FALSE(session_.Seek(true, 7, &error));
  EXPECT_EQ(error, "libQuintrel.so lacks SearchUp");
  EXPECT_FALSE(session_.Step(false, &error));
  EXPECT_EQ(error, "libQuintrel.so lacks StepDown");
  ScanResult scan;
  EXPECT_FALSE(session_.Scan(7, &scan, &error));
  EXPECT_EQ(error, "libQuintrel.so lacks SearchUp");
  SignalStrength s;
  EXPECT_FALSE(session_.SignalStrengthOf(&s, &error));
  EXPECT_EQ(error, "libQuintrel.so lacks GetRDSSignalStrength");
}

}  // namespace
}  // namespace fmradio
