// User-given tables: the event list file and location tables in the exchange format.
#include <gtest/gtest.h>

#include "rds/tmc/event_list.h"
#include "rds/tmc/location_table.h"

namespace rds::tmc {
namespace {

TEST(EventListFile, Fields) {
  std::string error;
  auto list = EventList::Parse(
      "# a list written for this test\n"
      "1;first event\n"
      "2047;last event;L;39;C\r\n"
      "S3;a supplementary code\n",
      &error);
  ASSERT_TRUE(list) << error;
  ASSERT_NE(list->Find(1), nullptr);
  EXPECT_EQ(list->Find(1)->text, "first event");
  EXPECT_EQ(list->Find(1)->durationType, DurationType::Dynamic);
  EXPECT_EQ(list->Find(2047)->durationType, DurationType::LongerLasting);
  EXPECT_EQ(list->Find(2047)->updateClass, 39);
  EXPECT_TRUE(list->Find(2047)->cancellation);
  EXPECT_EQ(*list->Supplementary(3), "a supplementary code");
  EXPECT_EQ(list->Find(2), nullptr);
}

struct BadLine {
  const char* name;
  const char* text;
  const char* why;
};
const BadLine kBadLines[] = {
    {"NoText", "12\n", "line 1: expected code;text[;D|L[;class[;C]]]"},
    {"CodeZero", "0;x\n", "line 1: event code is 1 to 2047"},
    {"Code2048", "# c\n2048;x\n", "line 2: event code is 1 to 2047"},
    {"BadType", "5;x;Q\n", "line 1: duration type is D or L"},
    {"BadClass", "5;x;D;40\n", "line 1: update class is 1 to 39"},
    {"BadFlag", "5;x;D;1;X\n", "line 1: the only flag is C (cancellation)"},
};
class EventListErrors : public ::testing::TestWithParam<BadLine> {};
TEST_P(EventListErrors, SaysWhichLine) {
  std::string error;
  EXPECT_FALSE(EventList::Parse(GetParam().text, &error));
  EXPECT_EQ(error, GetParam().why);
}
INSTANTIATE_TEST_SUITE_P(Lines, EventListErrors, ::testing::ValuesIn(kBadLines),
                         [](const auto& p) { return std::string(p.param.name); });

// A small table in the exchange format, written for this test: one road, one segment, three
// points along it, names in Latin-1 (0xFC is u with diaeresis).
std::map<std::string, std::string> SmallTable() {
  return {
      {"names.dat",
       "CID;LID;NID;NAME;NCOMMENT;OFFICIAL\n"
       "58;1;1;Nordstadt;;1\n58;1;2;S\xFC"
       "dstadt;;1\n58;1;3;Mitte;;1\n58;1;4;Ringstra\xDF"
       "e;;1\n58;2;1;North Town;;0\n"},
      {"ROADS.DAT",
       "CID;TABCD;LCD;CLASS;TCD;STCD;ROADNUMBER;RNID;N1ID;N2ID;PES_LEV;RDID\n"
       "58;1;100;L;1;1;A99;4;1;2;0;\n"},
      {"SEGMENTS.DAT",
       "CID;TABCD;LCD;CLASS;TCD;STCD;ROADNUMBER;RNID;N1ID;N2ID;ROA_LCD;SEG_LCD;POL_LCD\n"
       "58;1;200;L;3;0;;4;1;2;100;0;0\n"},
      {"POINTS.DAT",
       "CID;TABCD;LCD;CLASS;TCD;STCD;JUNCTIONNUMBER;RNID;N1ID;N2ID;POL_LCD;OTH_LCD;SEG_LCD;"
       "ROA_LCD;INPOS;INNEG;OUTPOS;OUTNEG\n"
       "58;1;1001;P;1;3;1;;1;;0;0;200;100;1;1;1;1\n"
       "58;1;1002;P;1;3;2;;3;;0;0;200;100;1;1;1;1\n"
       "58;1;1003;P;1;3;3;;2;;0;0;200;100;1;1;1;1\n"},
      {"POFFSETS.DAT",
       "CID;TABCD;LCD;NEG_OFF_LCD;POS_OFF_LCD\n"
       "58;1;1001;0;1002\n58;1;1002;1001;1003\n58;1;1003;1002;0\n"},
  };
}

TEST(LocationTable, NamesRoadsAndOffsets) {
  std::string error;
  auto t = LocationTables::FromTexts(SmallTable(), &error);
  ASSERT_TRUE(t) << error;
  const Location* p = t->Find(1, 1002);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->firstName, "Mitte");
  EXPECT_EQ(p->roadNumber, "A99");  // through its road
  EXPECT_EQ(t->Describe(1, 1003),
            "A99 S\xC3\xBC"
            "dstadt (3)");
  EXPECT_EQ(t->Describe(1, 100),
            "A99 Ringstra\xC3\x9F"
            "e: Nordstadt - S\xC3\xBC"
            "dstadt");
  EXPECT_EQ(t->Step(1, 1001, false, 2), 1003);
  EXPECT_EQ(t->Step(1, 1003, true, 1), 1002);
  EXPECT_EQ(t->Step(1, 1003, false, 1), std::nullopt);
  EXPECT_EQ(t->Describe(2, 1001), "");  // another table number
}

TEST(LocationTable, NeedsNamesAndPoints) {
  std::string error;
  EXPECT_FALSE(LocationTables::FromTexts({{"NAMES.DAT", "CID;LID;NID;NAME\n"}}, &error));
  EXPECT_EQ(error, "no NAMES.DAT and POINTS.DAT (Location Table Exchange Format)");
}

TEST(LocationTable, Utf8StaysUtf8) {
  EXPECT_EQ(ToUtf8("S\xC3\xBC"
                   "d"),
            "S\xC3\xBC"
            "d");
  EXPECT_EQ(ToUtf8("S\xFC"
                   "d"),
            "S\xC3\xBC"
            "d");
}

}  // namespace
}  // namespace rds::tmc
