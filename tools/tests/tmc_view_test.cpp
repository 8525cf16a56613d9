// The TMC lines and JSON fields: codes always as numbers, the user's descriptions beside them.
#include "tmc_view.h"

#include <gtest/gtest.h>

namespace fmradio {
namespace {

rds::tmc::Service Service(uint16_t c0, uint16_t c1) {
  rds::tmc::Service s;
  s.variant0 = rds::tmc::ParseServiceBits(c0);
  s.variant1 = rds::tmc::ParseServiceBits(c1);
  s.encrypted = s.variant0->ltn == 0;
  return s;
}

rds::tmc::Message Multi() {
  rds::tmc::Message m;
  m.event = 401;
  m.location = 1002;
  m.negative = true;
  m.extent = 1;
  m.duration = 2;
  m.multiGroup = true;
  m.fields = {{rds::tmc::Label::Length, 16},           {rds::tmc::Label::SpeedLimit, 12},
              {rds::tmc::Label::StartTime, 33},        {rds::tmc::Label::Separator, 0},
              {rds::tmc::Label::AdditionalEvent, 102}, {rds::tmc::Label::Destination, 1003}};
  return m;
}

TEST(TmcView, ServiceLine) {
  // LTN 1, AFI, basic mode, scope N R; gap code 1, SID 40.
  EXPECT_EQ(TmcServiceText(Service(0x0066, 0x5A00)),
            "LTN 1, SID 40, scope NR, AFI, basic mode, gap 5 groups");
  EXPECT_EQ(TmcServiceText(Service(0x0026, 0x5A00)),
            "encrypted, SID 40, scope NR, AFI, basic mode, gap 5 groups");
  EXPECT_EQ(TmcServiceText(rds::tmc::Service{}), "none");
}

TEST(TmcView, MessageWithoutTablesShowsNumbers) {
  EXPECT_EQ(TmcMessageText(Multi(), Service(0x0066, 0x5A00), TmcTables{}),
            "event 401 | location 1002 | negative, extent 1 | duration 2: 30 minutes | length "
            "25 km; speed limit 60 km/h; start 08:15; /; and event 102; destination 1003");
}

TEST(TmcView, MessageWithTheUsersTables) {
  auto events = rds::tmc::EventList::Parse("401;closed;L;5\n102;queue;D;1\n", nullptr);
  auto locations = rds::tmc::LocationTables::FromTexts(
      {{"NAMES.DAT", "CID;LID;NID;NAME\n1;1;1;North\n1;1;2;Middle\n1;1;3;South\n"},
       {"POINTS.DAT",
        "CID;TABCD;LCD;CLASS;TCD;STCD;JUNCTIONNUMBER;N1ID\n1;1;1001;P;1;3;;1\n"
        "1;1;1002;P;1;3;;2\n1;1;1003;P;1;3;;3\n"},
       {"POFFSETS.DAT", "CID;TABCD;LCD;NEG_OFF_LCD;POS_OFF_LCD\n1;1;1002;1001;1003\n"}},
      nullptr);
  ASSERT_TRUE(events && locations);
  const TmcTables tables{&*events, &*locations};
  // Longer lasting (the list's L): duration 2 is the rest of the day.
  EXPECT_EQ(TmcMessageText(Multi(), Service(0x0066, 0x5A00), tables),
            "event 401 closed | location 1002 Middle | negative, extent 1 to 1001 North | "
            "duration 2: rest of the day | length 25 km; speed limit 60 km/h; start 08:15; /; "
            "and event 102 queue; destination 1003 South");
  Json j;
  j.BeginObject();
  TmcMessageJson(j, Multi(), Service(0x0066, 0x5A00), tables);
  j.EndObject();
  EXPECT_NE(j.Text().find("\"event_code\":401,\"event_text\":\"closed\",\"location_code\":1002,"
                          "\"location_text\":\"Middle\",\"direction\":\"negative\""),
            std::string::npos)
      << j.Text();
}

}  // namespace
}  // namespace fmradio
