// The TMC decoder against tables of groups written from the ALERT-C layouts: the messages each
// must give (and the list changes), with lost, repeated and out-of-order groups.
#include "rds/tmc/decoder.h"

#include <gtest/gtest.h>

#include <sstream>

#include "groups.h"

namespace rds::tmc {
namespace {

using namespace tmctest;

// 3A block C. Variant 0: LTN 1, AFI 1, basic mode, scope national + regional.
constexpr uint16_t kVariant0 = 0x0066;
// Variant 1: gap code 1 (5 groups), SID 40.
constexpr uint16_t kVariant1 = 0x5A00;
// Variant 0 with LTN 0: an encrypted service.
constexpr uint16_t kEncrypted = 0x0026;
// Variant 0 of another table (LTN 2) and variant 1 of another service id (41).
constexpr uint16_t kOtherTable = 0x00A6;
constexpr uint16_t kOtherSid = 0x5A40;

// Single group: block B 0x8000 (8A) | 0x08 (single) | DP. Event 101 (0x065), extent 2,
// positive direction: C = 2 << 11 | 0x065; location 12345 = 0x3039.
const Step kSingle = G(0x8009, 0x1065, 0x3039);
const Step kSingleExtent3 = G(0x8009, 0x1865, 0x3039);  // extent 3
const Step kSingleOtherPlace = G(0x8009, 0x1065, 0x3040);
// Negative direction, diversion advised, extent 0, event 2047, DP 7: C = 0x8000|0x4000|0x7FF.
const Step kSingleAllBits = G(0x800F, 0xC7FF, 0xFFFF);

// Multi-group, continuity index 2 (block B 0x8002). First group: C = 0x8000 (first) | 0x4000
// (negative) | 1 << 11 (extent 1) | event 401 (0x191) = 0xC991; location 8000 = 0x1F40.
const Step kFirst = G(0x8002, 0xC991, 0x1F40);
// Free format: duration 3 (0000 011), length 5 km (0010 00101), speed limit 60 (0011 01100),
// additional event 402 (1001 00110010010), separator (1110), 5-bit quantifier 7 (0100 00111),
// destination 8001 (1011 0001111101000001): 73 bits, three subsequent groups.
const char* const kThreeGroups =
    "0000011 001000101 001101100 100100110010010 1110 010000111 10110001111101000001";
// Subsequent groups: C = (second ? 0x4000 : 0) | remaining << 12 | payload's 12 high bits.
std::vector<Step> Subsequent(const char* bits, int skip = -1) {
  std::vector<Payload> p = Payloads(bits);
  std::vector<Step> out;
  for (size_t i = 0; i < p.size(); ++i) {
    int remaining = static_cast<int>(p.size() - 1 - i);
    uint16_t c = static_cast<uint16_t>((i == 0 ? 0x4000 : 0) | remaining << 12 | p[i].c);
    if (static_cast<int>(i) != skip) out.push_back(G(0x8002, c, p[i].d));
  }
  return out;
}
const std::vector<Step> kSubs = Subsequent(kThreeGroups);

std::string Show(const Message& m) {
  std::ostringstream s;
  s << m.event << "@" << m.location << (m.negative ? " -" : " +") << int(m.extent) << " d"
    << int(m.duration) << (m.diversion ? " div" : "");
  for (const FreeField& f : m.fields) s << " " << int(f.label) << ":" << f.value;
  return s.str();
}

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> changes;  // list changes and discarded partials, in order
  std::vector<std::string> list;     // the message list at the end
};

std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const std::string kMulti = "401@8000 -1 d3 0:3 2:5 3:12 9:402 14:0 4:7 11:8001";

const Case kCases[] = {
    {"SingleGroup", {Reg(kVariant0), kSingle}, {"added 101@12345 +2 d1"}, {"101@12345 +2 d1"}},
    {"SingleGroupEveryBitSet",
     {Reg(kVariant0), kSingleAllBits},
     {"added 2047@65535 -0 d7 div"},
     {"2047@65535 -0 d7 div"}},
    {"RepetitionCountsOnce",
     {Reg(kVariant0), kSingle, kSingle},
     {"added 101@12345 +2 d1", "refreshed 101@12345 +2 d1"},
     {"101@12345 +2 d1"}},
    {"SameEventAndLocationReplaces",
     {Reg(kVariant0), kSingle, kSingleExtent3},
     {"added 101@12345 +2 d1", "replaced 101@12345 +3 d1"},
     {"101@12345 +3 d1"}},
    {"OtherLocationIsAnotherMessage",
     {Reg(kVariant0), kSingle, kSingleOtherPlace},
     {"added 101@12345 +2 d1", "added 101@12352 +2 d1"},
     {"101@12345 +2 d1", "101@12352 +2 d1"}},
    {"NothingBeforeTheService", {kSingle, Reg(kVariant1)}, {}, {}},
    {"EncryptedServiceNotDecoded", {Reg(kEncrypted), kSingle, kFirst}, {}, {}},
    {"UncorrectableBlockIgnored", {Reg(kVariant0), Lost(0x8009, 0x1065, 0x3039)}, {}, {}},
    {"MultiGroupInOrder", Join({{Reg(kVariant0), kFirst}, kSubs}), {"added " + kMulti}, {kMulti}},
    {"MultiGroupEachGroupRepeated",
     {Reg(kVariant0), kFirst, kFirst, kSubs[0], kSubs[0], kSubs[1], kSubs[1], kSubs[2], kSubs[2]},
     {"added " + kMulti},
     {kMulti}},
    {"MultiGroupRepeatedWhole",
     Join({{Reg(kVariant0), kFirst}, kSubs, {kFirst}, kSubs}),
     {"added " + kMulti, "refreshed " + kMulti},
     {kMulti}},
    {"MultiGroupLostMiddleGroup",
     Join({{Reg(kVariant0), kFirst}, Subsequent(kThreeGroups, 1)}),
     {"partial 2"},
     {}},
    {"MultiGroupLostLastGroup",
     Join({{Reg(kVariant0), kFirst}, Subsequent(kThreeGroups, 2)}),
     {},
     {}},
    {"MultiGroupLostSecondGroup",
     Join({{Reg(kVariant0), kFirst}, Subsequent(kThreeGroups, 0)}),
     {"partial 2"},
     {}},
    {"MultiGroupWithoutFirstGroup", Join({{Reg(kVariant0)}, kSubs}), {}, {}},
    {"MultiGroupBadBlockIsALostGroup",
     {Reg(kVariant0), kFirst, kSubs[0], Lost(kSubs[1].b, kSubs[1].c, kSubs[1].d), kSubs[2]},
     {"partial 2"},
     {}},
    {"MultiGroupOutOfOrder",
     {Reg(kVariant0), kFirst, kSubs[0], kSubs[2], kSubs[1]},
     {"partial 2"},
     {}},
    {"MultiGroupRestartedByNewFirstGroup",
     Join({{Reg(kVariant0), kFirst, kSubs[0], kFirst}, kSubs}),
     {"partial 2", "added " + kMulti},
     {kMulti}},
    {"MultiGroupOtherContinuityIndexIgnored",
     Join({{Reg(kVariant0), kFirst, G(0x8005, kSubs[0].c, kSubs[0].d)}, kSubs}),
     {"added " + kMulti},
     {kMulti}},
    {"MultiGroupTwoGroups",
     // Duration 2, control code 6 (extent + 8), control code 5 (diversion): 0000 010 0001 110
     // 0001 101; second group with no groups remaining.
     {Reg(kVariant0), kFirst, G(0x8002, 0x4043, 0x8680)},
     {"added 401@8000 -9 d2 div 0:2 1:6 1:5"},
     {"401@8000 -9 d2 div 0:2 1:6 1:5"}},
    {"MultiGroupExtentCodesAreBits",
     // Control codes 6, 7, 6 again (extent + 8, + 16; the repeat adds nothing): 0001 110
     // 0001 111 0001 110, second group with no groups remaining.
     {Reg(kVariant0), kFirst, G(0x8002, 0x41C3, 0xC700)},
     {"added 401@8000 -25 d0 1:6 1:7 1:6"},
     {"401@8000 -25 d0 1:6 1:7 1:6"}},
    {"SingleGroupInterleavedWithMultiGroup",
     {Reg(kVariant0), kFirst, kSubs[0], kSingle, kSubs[1], kSubs[2]},
     {"added 101@12345 +2 d1", "added " + kMulti},
     {"101@12345 +2 d1", kMulti}},
};

class TmcDecoderTable : public ::testing::TestWithParam<Case> {};

std::vector<std::string> Feed(Decoder& d, const std::vector<Step>& steps) {
  std::vector<std::string> changes;
  for (const Step& s : steps) {
    switch (s.kind) {
      case Step::Registration:
        d.OnRegistration(rds::OdaRegistration{kAlertCAid, {8, false}, true, s.c, s.ms});
        break;
      case Step::Group:
        d.OnGroup(MakeGroup(s));
        break;
      case Step::NewStation:
        d.OnReset();
        break;
      case Step::Time:
        d.Tick(s.ms);
        break;
    }
    for (const TmcEvent& e : d.TakeEvents()) {
      if (e.kind == TmcEventKind::Message) {
        changes.push_back(std::string(ListChangeName(e.list.change)) + " " + Show(e.list.message));
      } else if (e.kind == TmcEventKind::PartialDiscarded) {
        changes.push_back("partial " + std::to_string(e.value));
      }
    }
  }
  return changes;
}

TEST_P(TmcDecoderTable, GivesTheMessages) {
  Decoder d;
  EXPECT_EQ(Feed(d, GetParam().steps), GetParam().changes);
  std::vector<std::string> list;
  for (const Message& m : d.Messages()) list.push_back(Show(m));
  EXPECT_EQ(list, GetParam().list);
}

INSTANTIATE_TEST_SUITE_P(Groups, TmcDecoderTable, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The service from the registrations.
TEST(TmcService, FromBothVariants) {
  Decoder d;
  Feed(d, {Reg(kVariant0), Reg(kVariant1)});
  const Service& s = d.GetService();
  ASSERT_TRUE(s.Known());
  EXPECT_EQ(s.variant0->ltn, 1);
  EXPECT_TRUE(s.variant0->afi);
  EXPECT_FALSE(s.variant0->enhancedMode);
  EXPECT_EQ(ScopeLetters(s.variant0->scope), "NR");
  EXPECT_EQ(s.variant1->sid, 40);
  EXPECT_EQ(GapGroups(s.variant1->gap), 5);
  EXPECT_FALSE(s.encrypted);
}

TEST(TmcService, EncryptedIsMarkedAndCounted) {
  Decoder d;
  Feed(d, {Reg(kEncrypted), kSingle, kSingle});
  EXPECT_TRUE(d.GetService().encrypted);
  EXPECT_EQ(d.GetService().encryptedGroups, 2u);
  EXPECT_TRUE(d.Messages().empty());
}

// Tuning information: provider name (variants 4 and 5) and other networks (6 to 9).
TEST(TmcTuning, ProviderNameAndOtherNetworks) {
  Decoder d;
  Feed(d, {Reg(kVariant0), G(0x8014, 0x5452, 0x4146),  // "TRAF"
           G(0x8015, 0x4649, 0x4320),                  // "FIC "
           G(0x8016, 0x0A14, 0xD302),                  // AFs 88.5 and 89.5 MHz of PI D302
           G(0x8017, 0x0A1E, 0xD302),                  // tuned 88.5 -> mapped 90.5 MHz on D302
           G(0x8018, 0xD303, 0xD304),                  // two more programmes with the service
           G(0x8019, 0x05A8, 0xD303)});  // LTN 1, scope NR (0110), SID 40: 000001 0110 101000
  const Service& s = d.GetService();
  EXPECT_EQ(s.providerName, "TRAFFIC ");
  EXPECT_TRUE(s.providerNameComplete);
  ASSERT_EQ(s.otherNetworks.size(), 3u);
  EXPECT_EQ(s.otherNetworks[0].pi, 0xD302);
  EXPECT_EQ(s.otherNetworks[0].afKHz, (std::vector<uint32_t>{88500, 89500}));
  EXPECT_EQ(s.otherNetworks[0].mappedKHz,
            (std::vector<std::pair<uint32_t, uint32_t>>{{88500, 90500}}));
  EXPECT_EQ(s.otherNetworks[1].pi, 0xD303);
  EXPECT_EQ(s.otherNetworks[1].ltn, 1);
  EXPECT_EQ(s.otherNetworks[1].scope, kNational | kRegional);
  EXPECT_EQ(s.otherNetworks[1].sid, 40);
  EXPECT_EQ(s.otherNetworks[2].pi, 0xD304);
}

TEST(TmcTuning, HalfAProviderNameIsNotComplete) {
  Decoder d;
  Feed(d, {Reg(kVariant0), G(0x8015, 0x4649, 0x4320)});
  EXPECT_EQ(d.GetService().providerName, "____FIC ");
  EXPECT_FALSE(d.GetService().providerNameComplete);
}

// The list across a new station.
struct StationCase {
  const char* name;
  std::vector<Step> after;  // steps after the new station
  bool kept;
};
const StationCase kStations[] = {
    {"SamePiKeepsTheList", {kSingleOtherPlace}, true},
    {"OtherPiSameServiceKeeps",
     {OnPi(kSingle, 0xD302), Reg(kVariant0), Reg(kVariant1), OnPi(kSingleOtherPlace, 0xD302)},
     true},
    {"OtherPiOtherTableDrops", {OnPi(kSingle, 0xD302), Reg(kOtherTable)}, false},
    {"OtherPiOtherServiceIdDrops", {OnPi(kSingle, 0xD302), Reg(kVariant0), Reg(kOtherSid)}, false},
};
class TmcStationChange : public ::testing::TestWithParam<StationCase> {};

TEST_P(TmcStationChange, KeepsOrDropsTheList) {
  Decoder d;
  Feed(d, {Reg(kVariant0), Reg(kVariant1), kSingle, NewStation(kPi)});
  std::vector<std::string> changes = Feed(d, GetParam().after);
  bool dropped =
      std::find(changes.begin(), changes.end(), "dropped 101@12345 +2 d1") != changes.end();
  EXPECT_EQ(!dropped, GetParam().kept);
  bool stillThere = false;
  for (const Message& m : d.Messages()) stillThere = stillThere || m.location == 12345;
  EXPECT_EQ(stillThere, GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(Switch, TmcStationChange, ::testing::ValuesIn(kStations),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(TmcStationChangeOrder, MessagesOfAnotherPiWaitForItsService) {
  Decoder d;
  Feed(d, {Reg(kVariant0), kSingle, NewStation(kPi)});
  // A message of the new programme before its registration is not taken.
  auto changes = Feed(d, {OnPi(kSingleOtherPlace, 0xD302)});
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(d.Messages().size(), 1u);
}

TEST(TmcStationChangeOrder, ServiceChangeOnTheSameStationDrops) {
  Decoder d;
  auto changes = Feed(d, {Reg(kVariant0), kSingle, Reg(kOtherTable)});
  EXPECT_EQ(changes.back(), "dropped 101@12345 +2 d1");
  EXPECT_TRUE(d.Messages().empty());
}

// Through the RDS decoder: 3A registers the application, 8A groups reach the handler.
TEST(TmcThroughRdsDecoder, RegistrationAndMessage) {
  rds::Decoder rdsDecoder;
  Decoder tmc;
  rdsDecoder.AttachOda(kAlertCAid, &tmc, rds::GroupType{8, false});
  rds::Group reg;
  // 3A: B = 0x3000 | application group type 8A (10000); C the service bits; D the AID.
  reg.blocks = {kPi, 0x3010, kVariant0, kAlertCAid};
  rdsDecoder.Add(reg);
  rds::Group msg = MakeGroup(kSingle);
  msg.timeMs = 1000;
  rdsDecoder.Add(msg);
  ASSERT_EQ(tmc.Messages().size(), 1u);
  EXPECT_EQ(Show(tmc.Messages()[0]), "101@12345 +2 d1");
}

}  // namespace
}  // namespace rds::tmc
