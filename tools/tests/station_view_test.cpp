// The station as fmradio shows it: names, not numbers, for people; the same fields for scripts.
#include "station_view.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace fmradio {
namespace {

rds::Group G(uint16_t b, uint16_t c, uint16_t d) {
  return rds::Group{{0xD3C2, b, c, d}, {}, 0};
}

// A station built from the standard's layouts: PI D3C2 with ECC E0 (Germany), PTY 3, TP, an
// AF list by method A, language German, clock 2026-12-20 23:45 UTC +1:00.
rds::StationState Station(bool rbds) {
  rds::Decoder d(rds::Options{.rbds = rbds});
  const char* ps = "NEWS 106";
  for (int cycle = 0; cycle < 2; ++cycle) {
    const uint16_t af[] = {0xE3 << 8 | 9, 97 << 8 | 158, 0xE3 << 8 | 9, 97 << 8 | 158};
    for (int s = 0; s < 4; ++s) {
      d.Add(G(static_cast<uint16_t>(0x0400 | 3 << 5 | 0x08 | s), af[s],
              static_cast<uint16_t>(ps[2 * s] << 8 | ps[2 * s + 1])));
    }
  }
  d.Add(G(0x1400 | 3 << 5, 0x00E0, 0));
  d.Add(G(0x1400 | 3 << 5, 0x3008, 0));
  // MJD 61394 is 2026-12-20.
  const int mjd = 61394, hour = 23, minute = 45;
  d.Add(G(static_cast<uint16_t>(0x4400 | 3 << 5 | mjd >> 15),
          static_cast<uint16_t>((mjd & 0x7FFF) << 1 | hour >> 4),
          static_cast<uint16_t>((hour & 0xF) << 12 | minute << 6 | 2)));
  return d.State();
}

std::map<std::string, std::string> Rows(const rds::StationState& s, bool rbds) {
  std::map<std::string, std::string> rows;
  for (const StationRow& r : StationRows(s, rbds)) rows[r.label] = r.value;
  return rows;
}

TEST(StationView, NamesNotNumbers) {
  auto rows = Rows(Station(false), false);
  EXPECT_EQ(rows["PI"], "D3C2 (Germany)");
  EXPECT_EQ(rows["PS"], "\"NEWS 106\"");
  EXPECT_EQ(rows["Programme"], "Information, TP");
  EXPECT_EQ(rows["Language"], "German");
  EXPECT_EQ(rows["Clock"], "2026-12-21 00:45 local (UTC+1:00), 23:45 UTC");
  EXPECT_EQ(rows["AF"], "88.4 97.2 103.3");
  EXPECT_EQ(Rows(Station(true), true)["Programme"], "Sports, TP");
}

TEST(StationView, JsonCarriesTheSameFields) {
  Json j;
  j.BeginObject();
  StationJson(j, Station(false), false);
  j.EndObject();
  const std::string& text = j.Text();
  for (const char* field :
       {"\"pi\":\"D3C2\"", "\"country\":\"Germany\"", "\"pty\":3", "\"pty_name\":\"Information\"",
        "\"ps\":\"NEWS 106\"", "\"ps_complete\":true", "\"language\":\"German\"",
        "\"local\":{\"year\":2026,\"month\":12,\"day\":21,\"hour\":0,\"minute\":45}",
        "\"method\":\"A\"", "{\"khz\":97200,\"band\":\"fm\"}"}) {
    EXPECT_NE(text.find(field), std::string::npos) << field << " in " << text;
  }
}

}  // namespace
}  // namespace fmradio
