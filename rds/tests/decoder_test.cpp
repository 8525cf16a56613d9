// The decoder against tables of groups written from the standard's layouts: the state and the
// events each sequence must give.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "groups.h"
#include "rds/decoder.h"

namespace rds {
namespace {

using test::B;
using test::Chars;
using test::G0A;
using test::G2A;
using test::G2B;
using test::kPi;
using test::kPty;
using test::Make;

std::vector<EventKind> Feed(Decoder& d, const std::vector<Group>& groups) {
  std::vector<EventKind> kinds;
  for (const Group& g : groups) {
    for (const Event& e : d.Add(g)) kinds.push_back(e.kind);
  }
  return kinds;
}

size_t Count(const std::vector<EventKind>& kinds, EventKind kind) {
  return static_cast<size_t>(std::count(kinds.begin(), kinds.end(), kind));
}

Group WithStatus(Group g, int block, BlockStatus status) {
  g.status[static_cast<size_t>(block)] = status;
  return g;
}

std::vector<Group> PsCycle(const std::string& name, std::vector<int> order = {0, 1, 2, 3}) {
  std::vector<Group> out;
  for (int s : order) out.push_back(G0A(s, name));
  return out;
}

std::vector<Group> Join(std::initializer_list<std::vector<Group>> parts) {
  std::vector<Group> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---------------------------------------------------------------------------------------------
// Programme service name

struct PsCase {
  std::string name;
  std::vector<Group> groups;
  bool complete;
  std::string text;     // the confirmed name
  std::string partial;  // what is being collected
};

std::vector<PsCase> PsCases() {
  const Group lostD = WithStatus(G0A(2, "ABCDEFGH"), 3, BlockStatus::Uncorrectable);
  const Group lostA = WithStatus(G0A(2, "ABCDEFGH"), 0, BlockStatus::Uncorrectable);
  const Group lostB = WithStatus(G0A(2, "ABCDEFGH"), 1, BlockStatus::Uncorrectable);
  const Group lostC = WithStatus(G0A(2, "ABCDEFGH"), 2, BlockStatus::Uncorrectable);
  const Group corrected = WithStatus(G0A(2, "ABCDEFGH"), 3, BlockStatus::Corrected);
  return {
      {"OneCycleIsNotConfirmed", PsCycle("ABCDEFGH"), false, "", "ABCDEFGH"},
      {"RepeatedCycleConfirms", Join({PsCycle("ABCDEFGH"), PsCycle("ABCDEFGH")}), true, "ABCDEFGH",
       "ABCDEFGH"},
      {"OutOfOrderSegments",
       Join({PsCycle("ABCDEFGH", {2, 0, 3, 1}), PsCycle("ABCDEFGH", {1, 3, 0, 2})}), true,
       "ABCDEFGH", "ABCDEFGH"},
      {"StartsInTheMiddle", Join({PsCycle("ABCDEFGH", {2, 3, 0, 1, 2, 3, 0, 1})}), true, "ABCDEFGH",
       "ABCDEFGH"},
      {"MissingSegment", PsCycle("ABCDEFGH", {0, 1, 3, 0, 1, 3}), false, "", "ABCD__GH"},
      // A scrolling PS: each cycle shows another window of the text, and the first two
      // segments of one name meet the last two of the next ("KFur" from two names).
      {"ScrollingNeverConfirms",
       Join({PsCycle("KFM 98.1"), PsCycle("Fur Elis"), PsCycle("e Beetho"), PsCycle("ven     ")}),
       false, "", "ven     "},
      // The name changes in the middle of a cycle: the first half of one and the second half of
      // the next never make a name.
      {"NameChangeMidCycleIsNotMixed",
       Join({PsCycle("KFUR    "), PsCycle("KFUR    ", {0, 1}), PsCycle("Fur Elis", {2, 3}),
             PsCycle("Fur Elis", {0, 1}), PsCycle("Fur Elis", {2, 3})}),
       false, "", "Fur Elis"},
      {"ScrollingHeldTwoCyclesConfirmsEachName",
       Join({PsCycle("KFM 98.1"), PsCycle("KFM 98.1"), PsCycle("Fur Elis"), PsCycle("Fur Elis")}),
       true, "Fur Elis", "Fur Elis"},
      {"NewNameKeepsOldUntilConfirmed",
       Join({PsCycle("ABCDEFGH"), PsCycle("ABCDEFGH"), PsCycle("NEWNAME "), {G0A(0, "NEWNAME ")}}),
       true, "ABCDEFGH", "NEWNAME "},
      {"LostBlockDDropsTheSegment",
       Join({PsCycle("ABCDEFGH", {0, 1, 3}), {lostD}, PsCycle("ABCDEFGH", {0, 1, 3}), {lostD}}),
       false, "", "ABCD__GH"},
      {"LostBlockAStillUsesTheSegment",
       Join({PsCycle("ABCDEFGH", {0, 1, 3}), {lostA}, PsCycle("ABCDEFGH", {0, 1, 3}), {lostA}}),
       true, "ABCDEFGH", "ABCDEFGH"},
      {"LostBlockBDropsTheGroup",
       Join({PsCycle("ABCDEFGH", {0, 1, 3}), {lostB}, PsCycle("ABCDEFGH", {0, 1, 3}), {lostB}}),
       false, "", "ABCD__GH"},
      {"LostBlockCKeepsThePs",
       Join({PsCycle("ABCDEFGH", {0, 1, 3}), {lostC}, PsCycle("ABCDEFGH", {0, 1, 3}), {lostC}}),
       true, "ABCDEFGH", "ABCDEFGH"},
      {"CorrectedBlockIsUsed",
       Join({PsCycle("ABCDEFGH", {0, 1, 3}),
             {corrected},
             PsCycle("ABCDEFGH", {0, 1, 3}),
             {corrected}}),
       true, "ABCDEFGH", "ABCDEFGH"},
  };
}

class PsTest : public testing::TestWithParam<PsCase> {};

TEST_P(PsTest, GivesTheConfirmedName) {
  Decoder d;
  Feed(d, GetParam().groups);
  EXPECT_EQ(d.State().ps.complete, GetParam().complete);
  EXPECT_EQ(d.State().ps.text, GetParam().text);
  EXPECT_EQ(d.State().ps.partial, GetParam().partial);
}

INSTANTIATE_TEST_SUITE_P(Decoder, PsTest, testing::ValuesIn(PsCases()),
                         [](const auto& p) { return p.param.name; });

TEST(DecoderPs, ReportsEachNewConfirmedNameOnce) {
  Decoder d;
  auto kinds = Feed(d, Join({PsCycle("ABCDEFGH"), PsCycle("ABCDEFGH"), PsCycle("ABCDEFGH")}));
  EXPECT_EQ(Count(kinds, EventKind::PsChanged), 1u);
  kinds = Feed(d, Join({PsCycle("ZYXWVUTS"), PsCycle("ZYXWVUTS")}));
  EXPECT_EQ(Count(kinds, EventKind::PsChanged), 1u);
  EXPECT_EQ(d.State().ps.text, "ZYXWVUTS");
}

TEST(DecoderPs, CharactersOfTheRdsSet) {
  // "Ö1 Kärnten" style: 0xD7 is Ö, 0x91 ä, 0x82 é, 0x8D ß in the G0 table.
  const std::string name = {'\xD7', '1', ' ', 'K', '\x91', '\x82', '\x8D', ' '};
  Decoder d;
  Feed(d, Join({PsCycle(name), PsCycle(name)}));
  EXPECT_EQ(d.State().ps.text, "Ö1 Käéß ");
}

// ---------------------------------------------------------------------------------------------
// RadioText

std::vector<Group> RtCycle(const std::string& text, bool flagB = false, bool versionB = false) {
  std::string sent = text;
  const size_t max = versionB ? 32 : 64;
  if (sent.size() < max) sent += '\r';
  const int per = versionB ? 2 : 4;
  const int segments = static_cast<int>((sent.size() + per - 1) / per);
  std::vector<Group> out;
  for (int s = 0; s < segments; ++s)
    out.push_back(versionB ? G2B(s, sent, flagB) : G2A(s, sent, flagB));
  return out;
}

TEST(DecoderRadioText, WholeTextAfterARepeatEndsAtTheCarriageReturn) {
  Decoder d;
  Feed(d, RtCycle("Hello radio"));
  EXPECT_FALSE(d.State().radioText.complete);
  EXPECT_EQ(d.State().radioText.partial, "Hello radio");
  auto kinds = Feed(d, RtCycle("Hello radio"));
  EXPECT_TRUE(d.State().radioText.complete);
  EXPECT_EQ(d.State().radioText.text, "Hello radio");
  EXPECT_EQ(d.State().radioText.flag, 'A');
  EXPECT_EQ(Count(kinds, EventKind::RadioTextChanged), 1u);
}

TEST(DecoderRadioText, SixtyFourCharactersWithoutEndMarkAreTrimmed) {
  const std::string text = "Sixty-four characters of text, padded with spaces at the end";
  std::string padded = text + std::string(64 - text.size(), ' ');
  Decoder d;
  Feed(d, Join({RtCycle(padded), RtCycle(padded)}));
  EXPECT_TRUE(d.State().radioText.complete);
  EXPECT_EQ(d.State().radioText.text, text);
}

TEST(DecoderRadioText, ABToggleKeepsTheLastWholeTextUntilTheNewOneIsWhole) {
  Decoder d;
  Feed(d, Join({RtCycle("First text"), RtCycle("First text")}));
  ASSERT_EQ(d.State().radioText.text, "First text");
  // The new text, flag B: half of it, then all of it once.
  auto second = RtCycle("Second text here", true);
  Feed(d, {second[0], second[1]});
  EXPECT_EQ(d.State().radioText.text, "First text");
  EXPECT_EQ(d.State().radioText.flag, 'A');
  EXPECT_EQ(d.State().radioText.partial, "Second t" + std::string(56, '_'));
  Feed(d, Join({second, second}));
  EXPECT_EQ(d.State().radioText.text, "Second text here");
  EXPECT_EQ(d.State().radioText.flag, 'B');
}

TEST(DecoderRadioText, SameTextUnderTheOtherFlagIsANewText) {
  Decoder d;
  Feed(d, Join({RtCycle("Same"), RtCycle("Same")}));
  auto kinds = Feed(d, Join({RtCycle("Same", true), RtCycle("Same", true)}));
  EXPECT_EQ(Count(kinds, EventKind::RadioTextChanged), 1u);
  EXPECT_EQ(d.State().radioText.flag, 'B');
}

TEST(DecoderRadioText, ChangedSegmentWithoutToggleStartsOver) {
  Decoder d;
  Feed(d, Join({RtCycle("AAAABBBB"), RtCycle("AAAABBBB")}));
  // The station changes its text without toggling the flag: segment 1 differs. Segment 0 came
  // before the change was seen, so it must come twice more before the new text is whole.
  Feed(d, Join({RtCycle("AAAACCCC"), RtCycle("AAAACCCC")}));
  EXPECT_EQ(d.State().radioText.text, "AAAABBBB");
  Feed(d, RtCycle("AAAACCCC"));
  EXPECT_EQ(d.State().radioText.text, "AAAACCCC");
}

TEST(DecoderRadioText, VersionBTwoCharactersPerGroup) {
  Decoder d;
  Feed(d, Join({RtCycle("Short 2B text", false, true), RtCycle("Short 2B text", false, true)}));
  EXPECT_TRUE(d.State().radioText.complete);
  EXPECT_TRUE(d.State().radioText.versionB);
  EXPECT_EQ(d.State().radioText.text, "Short 2B text");
}

TEST(DecoderRadioText, VersionBThirtyTwoCharactersWithoutEndMark) {
  const std::string text = "Thirty-two characters of text!!!";
  std::vector<Group> groups;
  for (int cycle = 0; cycle < 2; ++cycle) {
    for (int s = 15; s >= 0; --s) groups.push_back(G2B(s, text, true));
  }
  Decoder d;
  Feed(d, groups);
  EXPECT_TRUE(d.State().radioText.complete);
  EXPECT_EQ(d.State().radioText.text, text);
  EXPECT_EQ(d.State().radioText.flag, 'B');
}

TEST(DecoderRadioText, OutOfOrderAndRepeatedSegments) {
  auto cycle = RtCycle("Out of order segments");
  std::vector<Group> mixed = {cycle[3], cycle[0], cycle[0], cycle[5], cycle[2], cycle[1], cycle[4],
                              cycle[4], cycle[1], cycle[2], cycle[3], cycle[5], cycle[0]};
  Decoder d;
  Feed(d, mixed);
  EXPECT_EQ(d.State().radioText.text, "Out of order segments");
}

TEST(DecoderRadioText, LostBlockCOf2ADropsTheSegment) {
  auto cycle = RtCycle("Lost blocks");
  Decoder d;
  Feed(d, Join({cycle, cycle}));
  d.Reset();
  std::vector<Group> lossy;
  for (const Group& g : Join({cycle, cycle})) {
    lossy.push_back((g.blocks[1] & 0xF) == 1 ? WithStatus(g, 2, BlockStatus::Uncorrectable) : g);
  }
  Feed(d, lossy);
  EXPECT_FALSE(d.State().radioText.complete);
  EXPECT_EQ(d.State().radioText.partial, "Lost____cks");
}

// ---------------------------------------------------------------------------------------------
// Alternative frequencies (0A block C)

uint16_t Af(uint8_t a, uint8_t b) {
  return Chars(a, b);
}

struct AfCase {
  std::string name;
  std::vector<uint16_t> blocksC;
  AfMethod method;
  bool noAf;
  std::vector<Frequency> listA;
  bool completeA;
  std::vector<AfMethodBList> listsB;
};

constexpr uint8_t kCount(int n) {
  return static_cast<uint8_t>(224 + n);
}
constexpr uint8_t kFm(double mhz) {
  return static_cast<uint8_t>((mhz - 87.5) * 10 + 0.5);
}
Frequency Fm(uint32_t kHz) {
  return Frequency{kHz, false};
}
Frequency Lfmf(uint32_t kHz) {
  return Frequency{kHz, true};
}

std::vector<AfCase> AfCases() {
  return {
      {"NoAfExists", {Af(224, 205)}, AfMethod::Unknown, true, {}, false, {}},
      {"MethodA",
       {Af(kCount(5), kFm(89.3)), Af(kFm(90.1), kFm(95.6)), Af(kFm(101.2), kFm(104.8))},
       AfMethod::A,
       false,
       {Fm(89300), Fm(90100), Fm(95600), Fm(101200), Fm(104800)},
       true,
       {}},
      {"MethodAWithFiller",
       {Af(kCount(4), kFm(87.6)), Af(kFm(107.9), kFm(99.0)), Af(kFm(92.2), 205)},
       AfMethod::A,
       false,
       {Fm(87600), Fm(107900), Fm(99000), Fm(92200)},
       true,
       {}},
      {"MethodAIncomplete",
       {Af(kCount(5), kFm(89.3)), Af(kFm(90.1), kFm(95.6))},
       AfMethod::A,
       false,
       {Fm(89300), Fm(90100), Fm(95600)},
       false,
       {}},
      {"MethodARepeatedListCountsOnce",
       {Af(kCount(3), kFm(89.3)), Af(kFm(90.1), kFm(95.6)), Af(kCount(3), kFm(89.3)),
        Af(kFm(90.1), kFm(95.6))},
       AfMethod::A,
       false,
       {Fm(89300), Fm(90100), Fm(95600)},
       true,
       {}},
      // LF/MF: the code 250 and an LF (1..15: 153 kHz + 9 kHz steps) or MF (16..135: 531 kHz
      // + 9 kHz steps) code.
      {"MethodAWithLfAndMf",
       {Af(kCount(4), kFm(89.3)), Af(250, 1), Af(250, 16), Af(250, 135)},
       AfMethod::A,
       false,
       {Fm(89300), Lfmf(153), Lfmf(531), Lfmf(1602)},
       true,
       {}},
      {"MethodALastLfCode",
       {Af(kCount(2), kFm(89.3)), Af(250, 15)},
       AfMethod::A,
       false,
       {Fm(89300), Lfmf(279)},
       true,
       {}},
      {"UnusedCodesIgnored",
       {Af(kCount(3), kFm(89.3)), Af(0, 206), Af(kFm(90.1), 251), Af(kFm(90.1), kFm(95.6))},
       AfMethod::A,
       false,
       {Fm(89300), Fm(90100), Fm(95600)},
       true,
       {}},
      // Method B: the tuned frequency in every pair; ascending order the same programme,
      // descending a regional variant.
      {"MethodB",
       {Af(kCount(5), kFm(89.3)), Af(kFm(89.3), kFm(99.5)), Af(kFm(100.9), kFm(89.3)),
        Af(kFm(88.0), kFm(89.3)), Af(kFm(89.3), kFm(102.1))},
       AfMethod::B,
       false,
       {},
       false,
       {{Fm(89300),
         5,
         {{Fm(99500), false}, {Fm(100900), true}, {Fm(88000), false}, {Fm(102100), false}},
         true}}},
      {"MethodBTwoLists",
       {Af(kCount(3), kFm(89.3)), Af(kFm(89.3), kFm(99.5)), Af(kFm(104.2), kFm(89.3)),
        Af(kCount(2), kFm(99.5)), Af(kFm(89.3), kFm(99.5))},
       AfMethod::B,
       false,
       {},
       false,
       {{Fm(89300), 3, {{Fm(99500), false}, {Fm(104200), true}}, true},
        {Fm(99500), 2, {{Fm(89300), false}}, true}}},
      {"MethodBIncomplete",
       {Af(kCount(5), kFm(89.3)), Af(kFm(89.3), kFm(99.5))},
       AfMethod::B,
       false,
       {},
       false,
       {{Fm(89300), 5, {{Fm(99500), false}}, false}}},
      {"PairsBeforeAnyHeaderAreNotGuessed",
       {Af(kFm(90.1), kFm(95.6))},
       AfMethod::Unknown,
       false,
       {},
       false,
       {}},
  };
}

class AfTest : public testing::TestWithParam<AfCase> {};

TEST_P(AfTest, GivesTheLists) {
  Decoder d;
  for (uint16_t c : GetParam().blocksC) d.Add(G0A(0, "ABCDEFGH", c));
  const AfState& af = d.State().af;
  EXPECT_EQ(af.method, GetParam().method);
  EXPECT_EQ(af.noAf, GetParam().noAf);
  EXPECT_EQ(af.list, GetParam().listA);
  EXPECT_EQ(af.complete, GetParam().completeA);
  ASSERT_EQ(af.lists.size(), GetParam().listsB.size());
  for (size_t i = 0; i < af.lists.size(); ++i) {
    EXPECT_EQ(af.lists[i].tuned, GetParam().listsB[i].tuned);
    EXPECT_EQ(af.lists[i].announced, GetParam().listsB[i].announced);
    EXPECT_EQ(af.lists[i].entries, GetParam().listsB[i].entries);
    EXPECT_EQ(af.lists[i].complete, GetParam().listsB[i].complete);
  }
}

INSTANTIATE_TEST_SUITE_P(Decoder, AfTest, testing::ValuesIn(AfCases()),
                         [](const auto& p) { return p.param.name; });

TEST(DecoderAf, LostBlockCIsNotAFrequency) {
  Decoder d;
  d.Add(G0A(0, "ABCDEFGH", Af(kCount(3), kFm(89.3))));
  d.Add(WithStatus(G0A(1, "ABCDEFGH", Af(kFm(90.1), kFm(95.6))), 2, BlockStatus::Uncorrectable));
  EXPECT_EQ(d.State().af.list, std::vector<Frequency>{Fm(89300)});
  EXPECT_FALSE(d.State().af.complete);
}

// ---------------------------------------------------------------------------------------------
// Programme identification, type, TP and TA

TEST(DecoderStation, NewPiNeedsTwoGroupsAndStartsANewStation) {
  Decoder d;
  Feed(d, Join({PsCycle("ABCDEFGH"), PsCycle("ABCDEFGH")}));
  ASSERT_TRUE(d.State().ps.complete);
  // One group with another PI (a wrong block A): not taken, nothing forgotten.
  auto kinds = Feed(d, {G0A(0, "ZZZZZZZZ", 0xE0CD, false, false, 0x1234)});
  EXPECT_EQ(Count(kinds, EventKind::PiChanged), 0u);
  EXPECT_EQ(d.State().pi, kPi);
  EXPECT_EQ(d.State().ps.partial, "ABCDEFGH");
  d.Add(G0A(1, "ABCDEFGH"));
  // Two in a row: a new station, its state started afresh.
  kinds = Feed(d, {G0A(0, "ZZZZZZZZ", 0xE0CD, false, false, 0x1234),
                   G0A(1, "ZZZZZZZZ", 0xE0CD, false, false, 0x1234)});
  EXPECT_EQ(Count(kinds, EventKind::PiChanged), 1u);
  EXPECT_EQ(d.State().pi, 0x1234);
  EXPECT_FALSE(d.State().ps.complete);
  EXPECT_EQ(d.State().ps.partial, "__ZZ____");
}

TEST(DecoderStation, PiFromBlockCPrimeWhenBlockAIsLost) {
  Decoder d;
  d.Add(WithStatus(G2B(0, "Te"), 0, BlockStatus::Uncorrectable));
  EXPECT_EQ(d.State().pi, kPi);
}

TEST(DecoderStation, TaAndTpChangesAreEventsWithDeviceTime) {
  Decoder d;
  std::vector<Event> events;
  auto add = [&](Group g, int64_t t) {
    g.timeMs = t;
    for (const Event& e : d.Add(g)) events.push_back(e);
  };
  add(G0A(0, "ABCDEFGH", 0xE0CD, false, true), 100);
  add(G0A(1, "ABCDEFGH", 0xE0CD, false, true), 200);
  add(G0A(2, "ABCDEFGH", 0xE0CD, true, true), 300);
  add(G0A(3, "ABCDEFGH", 0xE0CD, true, true), 400);
  add(G0A(0, "ABCDEFGH", 0xE0CD, false, false), 500);
  std::vector<std::pair<EventKind, int64_t>> seen;
  for (const Event& e : events) {
    if (e.kind == EventKind::TaChanged || e.kind == EventKind::TpChanged) {
      seen.emplace_back(e.kind, e.timeMs);
    }
  }
  const std::vector<std::pair<EventKind, int64_t>> expected = {{EventKind::TpChanged, 100},
                                                               {EventKind::TaChanged, 100},
                                                               {EventKind::TaChanged, 300},
                                                               {EventKind::TpChanged, 500},
                                                               {EventKind::TaChanged, 500}};
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(d.State().tp);
  EXPECT_EQ(d.State().ta, false);
}

TEST(DecoderStation, BlockBBit4OfOtherGroupsIsNotTa) {
  Decoder d;
  d.Add(G0A(0, "ABCDEFGH", 0xE0CD, false));
  d.Add(G2A(0, "abcd", true));                           // 2A: bit 4 is the text A/B flag
  d.Add(Make(kPi, B(10, false, 0x10), 0x2020, 0x2020));  // 10A: its own A/B flag
  EXPECT_EQ(d.State().ta, false);
}

TEST(DecoderStation, TaFrom15B) {
  Decoder d;
  d.Add(Make(kPi, B(15, true, 0x10 | 0x08), kPi, B(15, true, 0x18)));
  EXPECT_EQ(d.State().ta, true);
  EXPECT_EQ(d.State().music, true);
}

TEST(DecoderStation, PtyFromEveryGroupAndItsNames) {
  Decoder d;
  auto kinds = Feed(d, {Make(kPi, B(2, false, 0, false, 1), 0x2020, 0x2020)});
  EXPECT_EQ(d.State().pty, 1);
  EXPECT_EQ(Count(kinds, EventKind::PtyChanged), 1u);
  EXPECT_STREQ(ProgrammeTypeName(*d.State().pty, false), "News");
  EXPECT_STREQ(ProgrammeTypeName(*d.State().pty, true), "News");
  EXPECT_STREQ(ProgrammeTypeName(kPty, false), "Pop Music");
  EXPECT_STREQ(ProgrammeTypeName(kPty, true), "Country");
}

TEST(DecoderStation, DecoderIdentificationBitsBySegment) {
  Decoder d;
  // DI bit in block B bit 2: segment 0 carries d3, segment 3 d0.
  d.Add(Make(kPi, B(0, false, 0x04 | 0), 0xE0CD, 0x2020));
  d.Add(Make(kPi, B(0, false, 0x04 | 3), 0xE0CD, 0x2020));
  EXPECT_EQ(d.State().decoderIdentification, 0x09);
}

// ---------------------------------------------------------------------------------------------
// Slow labelling (1A), clock time (4A)

TEST(DecoderSlowLabelling, EccLanguageAndProgrammeItem) {
  Decoder d;
  // Variant 0: paging 0, ECC 0xE0 (with PI nibble D: Germany); PIN day 21, 14:30.
  const uint16_t pin = static_cast<uint16_t>(21 << 11 | 14 << 6 | 30);
  auto kinds = Feed(d, {Make(kPi, B(1, false, 0), 0x00E0, pin)});
  EXPECT_EQ(d.State().slowLabelling.ecc, 0xE0);
  ASSERT_TRUE(d.State().slowLabelling.pin);
  EXPECT_EQ(d.State().slowLabelling.pin->day, 21);
  EXPECT_EQ(d.State().slowLabelling.pin->hour, 14);
  EXPECT_EQ(d.State().slowLabelling.pin->minute, 30);
  EXPECT_EQ(Count(kinds, EventKind::SlowLabellingChanged), 1u);
  EXPECT_STREQ(CountryName(kPi, 0xE0), "Germany");
  // Variant 3: language 0x08 (German).
  d.Add(Make(kPi, B(1, false, 0), 0x3008, pin));
  EXPECT_EQ(d.State().slowLabelling.language, 0x08);
  EXPECT_STREQ(LanguageName(0x08), "German");
  // Day 0: no programme item number.
  d.Add(Make(kPi, B(1, false, 0), 0x3008, 0));
  EXPECT_FALSE(d.State().slowLabelling.pin);
}

Group G4A(int32_t mjd, int hour, int minute, int offsetHalfHours) {
  const int sign = offsetHalfHours < 0 ? 1 : 0;
  const int magnitude = offsetHalfHours < 0 ? -offsetHalfHours : offsetHalfHours;
  return Make(kPi, B(4, false, static_cast<uint16_t>(mjd >> 15)),
              static_cast<uint16_t>((mjd & 0x7FFF) << 1 | hour >> 4),
              static_cast<uint16_t>((hour & 0xF) << 12 | minute << 6 | sign << 5 | magnitude));
}

struct ClockCase {
  std::string name;
  int32_t mjd;
  int hour, minute, offset;
  CivilTime utc, local;
};

class ClockTest : public testing::TestWithParam<ClockCase> {};

TEST_P(ClockTest, UtcAndLocalTime) {
  const ClockCase& c = GetParam();
  Decoder d;
  auto kinds = Feed(d, {G4A(c.mjd, c.hour, c.minute, c.offset)});
  ASSERT_TRUE(d.State().clock);
  EXPECT_EQ(Count(kinds, EventKind::ClockTime), 1u);
  const ClockTime& t = *d.State().clock;
  auto same = [](const CivilTime& a, const CivilTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute;
  };
  EXPECT_TRUE(same(t.utc, c.utc)) << t.utc.year << "-" << t.utc.month << "-" << t.utc.day << " "
                                  << t.utc.hour << ":" << t.utc.minute;
  EXPECT_TRUE(same(t.local, c.local)) << t.local.year << "-" << t.local.month << "-" << t.local.day
                                      << " " << t.local.hour << ":" << t.local.minute;
  EXPECT_EQ(t.offsetHalfHours, c.offset);
}

// MJD 45218 is 6 September 1982 (the standard's worked example); 51544 is 2000-01-01.
INSTANTIATE_TEST_SUITE_P(
    Decoder, ClockTest,
    testing::Values(
        ClockCase{"StandardExample", 45218, 10, 15, 2, {1982, 9, 6, 10, 15}, {1982, 9, 6, 11, 15}},
        ClockCase{"LocalPastMidnight", 51544, 23, 45, 2, {2000, 1, 1, 23, 45}, {2000, 1, 2, 0, 45}},
        ClockCase{"NegativeOffsetBackOverNewYear",
                  51544,
                  2,
                  0,
                  -10,
                  {2000, 1, 1, 2, 0},
                  {1999, 12, 31, 21, 0}},
        ClockCase{"HalfHourOffset", 60310, 12, 0, 11, {2024, 1, 1, 12, 0}, {2024, 1, 1, 17, 30}},
        ClockCase{"LeapDay", 60369, 0, 0, 0, {2024, 2, 29, 0, 0}, {2024, 2, 29, 0, 0}}),
    [](const auto& p) { return p.param.name; });

TEST(DecoderClock, InvalidOrCorrectedBlocksAreNotATime) {
  Decoder d;
  d.Add(G4A(51544, 24, 0, 0));
  d.Add(G4A(51544, 12, 60, 0));
  d.Add(WithStatus(G4A(51544, 12, 0, 0), 3, BlockStatus::Corrected));
  d.Add(WithStatus(G4A(51544, 12, 0, 0), 2, BlockStatus::Uncorrectable));
  EXPECT_FALSE(d.State().clock);
}

// ---------------------------------------------------------------------------------------------
// Other networks (14A, 14B)

Group G14A(int variant, uint16_t info, uint16_t onPi, bool tpOn = false) {
  return Make(kPi, B(14, false, static_cast<uint16_t>((tpOn ? 0x10 : 0) | variant)), info, onPi);
}

TEST(DecoderOtherNetworks, NameFrequenciesTypeAndLinkage) {
  constexpr uint16_t on = 0xD392;
  Decoder d;
  std::vector<Group> groups;
  const std::string name = "OTHER FM";
  for (int v = 0; v < 4; ++v)
    groups.push_back(G14A(v, Chars(name, static_cast<size_t>(2 * v)), on, true));
  groups.push_back(G14A(4, Af(kCount(2), kFm(94.2)), on, true));
  groups.push_back(G14A(4, Af(kFm(97.7), 205), on, true));
  groups.push_back(G14A(5, Af(kFm(89.3), kFm(94.2)), on, true));             // mapped FM frequency
  groups.push_back(G14A(9, Af(kFm(89.3), 16), on, true));                    // mapped MF frequency
  groups.push_back(G14A(12, 0x8123, on, true));                              // linkage
  groups.push_back(G14A(13, static_cast<uint16_t>(4 << 11 | 1), on, true));  // PTY 4, TA on
  groups.push_back(G14A(14, static_cast<uint16_t>(5 << 11 | 9 << 6 | 0), on, true));
  auto kinds = Feed(d, groups);
  ASSERT_EQ(d.State().otherNetworks.size(), 1u);
  const OtherNetwork& o = d.State().otherNetworks[0];
  EXPECT_EQ(o.pi, on);
  EXPECT_EQ(o.ps, "OTHER FM");
  EXPECT_TRUE(o.psComplete);
  EXPECT_TRUE(o.tp);
  EXPECT_EQ(o.af, (std::vector<Frequency>{Fm(94200), Fm(97700)}));
  ASSERT_EQ(o.mapped.size(), 2u);
  EXPECT_EQ(o.mapped[0], (std::pair<Frequency, Frequency>{Fm(89300), Fm(94200)}));
  EXPECT_EQ(o.mapped[1], (std::pair<Frequency, Frequency>{Fm(89300), Lfmf(531)}));
  EXPECT_EQ(o.linkage, 0x8123);
  EXPECT_EQ(o.pty, 4);
  EXPECT_EQ(o.ta, true);
  ASSERT_TRUE(o.pin);
  EXPECT_EQ(o.pin->day, 5);
  EXPECT_EQ(o.pin->hour, 9);
  EXPECT_GE(Count(kinds, EventKind::OtherNetworkChanged), 1u);
}

TEST(DecoderOtherNetworks, TaSwitchingFrom14B) {
  constexpr uint16_t on = 0xD392;
  Decoder d;
  auto g14b = [&](bool ta) {
    return Make(kPi, B(14, true, static_cast<uint16_t>(0x10 | (ta ? 0x08 : 0))), kPi, on);
  };
  std::vector<Event> tas;
  for (const Group& g : {g14b(true), g14b(true), g14b(false)}) {
    for (const Event& e : d.Add(g)) {
      if (e.kind == EventKind::OtherNetworkTa) tas.push_back(e);
    }
  }
  ASSERT_EQ(tas.size(), 2u);
  EXPECT_EQ(tas[0].value, on);
  EXPECT_TRUE(tas[0].flag);
  EXPECT_FALSE(tas[1].flag);
  // 14A variant 13 already saying TA on does not swallow the switch of the next 14B.
  Decoder e;
  e.Add(G14A(13, static_cast<uint16_t>(1 << 11 | 1), on));
  auto kinds = Feed(e, {g14b(true)});
  EXPECT_EQ(Count(kinds, EventKind::OtherNetworkTa), 1u);
}

// ---------------------------------------------------------------------------------------------
// Open data applications

struct Recorder : OdaHandler {
  std::vector<OdaRegistration> registrations;
  std::vector<Group> groups;
  int resets = 0;
  void OnRegistration(const OdaRegistration& r) override { registrations.push_back(r); }
  void OnGroup(const Group& g) override { groups.push_back(g); }
  void OnReset() override { ++resets; }
};

Group G3A(uint8_t appGroupCode, uint16_t message, uint16_t aid) {
  return Make(kPi, B(3, false, appGroupCode), message, aid);
}

TEST(DecoderOda, RegistryAndForwardingToTheAttachedApplication) {
  Decoder d;
  Recorder tmc;
  d.AttachOda(0xCD46, &tmc);
  const Group g8a = Make(kPi, B(8, false, 0x08), 0x1234, 0x5678);
  d.Add(g8a);  // before the registration: not this application's yet
  EXPECT_TRUE(tmc.groups.empty());
  // Application group type code 10000: 8A.
  auto kinds = Feed(d, {G3A(0x10, 0x0064, 0xCD46), g8a, G3A(0x10, 0x0064, 0xCD46)});
  EXPECT_EQ(Count(kinds, EventKind::OdaRegistered), 1u);
  ASSERT_EQ(tmc.registrations.size(), 2u);
  EXPECT_EQ(tmc.registrations[0].message, 0x0064);
  EXPECT_EQ(tmc.registrations[0].group, (GroupType{8, false}));
  ASSERT_EQ(tmc.groups.size(), 1u);
  EXPECT_EQ(tmc.groups[0].blocks, g8a.blocks);
  ASSERT_EQ(d.State().odas.size(), 1u);
  EXPECT_EQ(d.State().odas[0].aid, 0xCD46);
  // A group with a lost block C is not passed on; one with a lost block A is.
  d.Add(WithStatus(g8a, 2, BlockStatus::Uncorrectable));
  d.Add(WithStatus(g8a, 0, BlockStatus::Uncorrectable));
  EXPECT_EQ(tmc.groups.size(), 2u);
}

TEST(DecoderOda, DefaultGroupBeforeAnyRegistrationAndResetOnNewStation) {
  Decoder d;
  Recorder tmc;
  d.AttachOda(0xCD46, &tmc, GroupType{8, false});
  d.Add(Make(kPi, B(8, false, 0x08), 0x1234, 0x5678));
  EXPECT_EQ(tmc.groups.size(), 1u);
  d.Add(G0A(0, "OTHER   ", 0xE0CD, false, false, 0x1111));
  d.Add(G0A(1, "OTHER   ", 0xE0CD, false, false, 0x1111));
  EXPECT_EQ(tmc.resets, 1);
  d.DetachOda(0xCD46);
  d.Add(Make(0x1111, B(8, false, 0x08), 0x1234, 0x5678));
  EXPECT_EQ(tmc.groups.size(), 1u);
}

TEST(DecoderOda, RegistrationWithoutGroupIsListedNotForwarded) {
  Decoder d;
  Recorder app;
  d.AttachOda(0x6552, &app);
  d.Add(G3A(0x00, 0x0000, 0x6552));
  ASSERT_EQ(d.State().odas.size(), 1u);
  EXPECT_FALSE(d.State().odas[0].carried);
  d.Add(Make(kPi, B(0, false, 0), 0xE0CD, 0x2020));
  EXPECT_TRUE(app.groups.empty());
}

// RadioText+: registered in 3A (AID 0x4BD7) to group 11A; tags in block B bits 2..0 and C, D.
TEST(DecoderRtPlus, TagsOverTheRadioText) {
  Decoder d;
  const std::string text = "Now: Queen - Bohemian Rhapsody";
  Feed(d, Join({{G3A(0x16, 0x0000, 0x4BD7)}, RtCycle(text), RtCycle(text)}));
  ASSERT_TRUE(d.State().rtPlus.registered);
  EXPECT_EQ(d.State().rtPlus.group, (GroupType{11, false}));
  // Tag 1: ITEM.ARTIST (4), start 5, length 5 (coded 4); tag 2: ITEM.TITLE (1), start 13,
  // length 17 (coded 16). Item running, toggle 0.
  const int t1 = 4, s1 = 5, l1 = 4, t2 = 1, s2 = 13, l2 = 16;
  const uint16_t b = B(11, false, static_cast<uint16_t>(0x08 | (t1 >> 3)));
  const uint16_t c = static_cast<uint16_t>((t1 & 7) << 13 | s1 << 7 | l1 << 1 | (t2 >> 5));
  const uint16_t dd = static_cast<uint16_t>((t2 & 0x1F) << 11 | s2 << 5 | l2);
  auto kinds = Feed(d, {Make(kPi, b, c, dd)});
  EXPECT_EQ(Count(kinds, EventKind::RtPlusChanged), 1u);
  const RtPlus& rp = d.State().rtPlus;
  EXPECT_TRUE(rp.itemRunning);
  EXPECT_FALSE(rp.itemToggle);
  ASSERT_EQ(rp.tags.size(), 2u);
  EXPECT_EQ(rp.tags[0], (RtPlusTag{4, 5, 5, "Queen"}));
  EXPECT_EQ(rp.tags[1], (RtPlusTag{1, 13, 17, "Bohemian Rhapsody"}));
  EXPECT_STREQ(RtPlusContentTypeName(rp.tags[0].contentType), "ITEM.ARTIST");
  // The same group again changes nothing.
  kinds = Feed(d, {Make(kPi, b, c, dd)});
  EXPECT_EQ(Count(kinds, EventKind::RtPlusChanged), 0u);
}

// ---------------------------------------------------------------------------------------------
// Long PS (15A), PTYN (10A)

TEST(DecoderLongPs, UtfEightInEightSegments) {
  const std::string name = "Radio Köln 104,8\r";  // UTF-8 bytes as sent
  std::vector<Group> groups;
  for (int cycle = 0; cycle < 2; ++cycle) {
    for (int s = 0; s * 4 < static_cast<int>(name.size()); ++s) {
      groups.push_back(Make(kPi, B(15, false, static_cast<uint16_t>(s)),
                            Chars(name, static_cast<size_t>(4 * s)),
                            Chars(name, static_cast<size_t>(4 * s + 2))));
    }
  }
  Decoder d;
  auto kinds = Feed(d, groups);
  EXPECT_TRUE(d.State().longPs.complete);
  EXPECT_EQ(d.State().longPs.text, "Radio Köln 104,8");
  EXPECT_EQ(Count(kinds, EventKind::LongPsChanged), 1u);
}

TEST(DecoderPtyn, TwoSegmentsUnderTheirFlag) {
  auto g10a = [](int segment, const std::string& n, bool flag) {
    return Make(kPi, B(10, false, static_cast<uint16_t>((flag ? 0x10 : 0) | segment)),
                Chars(n, static_cast<size_t>(4 * segment)),
                Chars(n, static_cast<size_t>(4 * segment + 2)));
  };
  Decoder d;
  Feed(d, {g10a(0, "Football", false), g10a(1, "Football", false), g10a(0, "Football", false),
           g10a(1, "Football", false)});
  EXPECT_EQ(d.State().ptyn.text, "Football");
  // A new name under the other flag: the old one stays until the new is confirmed.
  Feed(d, {g10a(0, "Tennis  ", true), g10a(1, "Tennis  ", true)});
  EXPECT_EQ(d.State().ptyn.text, "Football");
  Feed(d, {g10a(0, "Tennis  ", true), g10a(1, "Tennis  ", true)});
  EXPECT_EQ(d.State().ptyn.text, "Tennis");
}

// ---------------------------------------------------------------------------------------------
// Block error rate and group counts

TEST(DecoderBlockErrors, RateOverTheWindowOfDeviceTime) {
  Decoder d(Options{.rbds = false, .errorWindowMs = 1000});
  // Ten groups in the first second with one lost block each, then ten clean ones a second later.
  for (int i = 0; i < 10; ++i) {
    d.Add(WithStatus(Make(kPi, B(0, false, 0), 0xE0CD, 0x2020, i * 88), 3,
                     BlockStatus::Uncorrectable));
  }
  EXPECT_EQ(d.State().blockErrors.blocks, 40u);
  EXPECT_EQ(d.State().blockErrors.uncorrectable, 10u);
  EXPECT_DOUBLE_EQ(d.State().blockErrors.Rate(), 0.25);
  for (int i = 0; i < 10; ++i) d.Add(Make(kPi, B(0, false, 0), 0xE0CD, 0x2020, 2000 + i * 88));
  EXPECT_EQ(d.State().blockErrors.uncorrectable, 0u);
  EXPECT_EQ(d.State().blockErrors.blocks, 40u);
}

TEST(DecoderCounts, GroupsByTypeAndVersion) {
  Decoder d;
  Feed(d, {G0A(0, "ABCDEFGH"), G2B(0, "ab"), G2B(1, "ab"),
           WithStatus(G2A(0, "abcd"), 1, BlockStatus::Uncorrectable)});
  EXPECT_EQ(d.State().groups, 3u);
  EXPECT_EQ(d.State().groupCounts[0], 1u);
  EXPECT_EQ(d.State().groupCounts[2 * 2 + 1], 2u);
  EXPECT_EQ(d.State().groupCounts[2 * 2], 0u);
}

}  // namespace
}  // namespace rds
