// TMC location tables in the Location Table Exchange Format that road authorities publish
// (ISO 14819-3): a folder of semicolon-separated text files, each opening with a line of its
// column names. Read here (file names in any case; columns found by name, so their order and
// extra columns do not matter):
//
//   NAMES.DAT     CID;LID;NID;NAME;...                       names by name id
//   ROADS.DAT     CID;TABCD;LCD;CLASS;TCD;STCD;ROADNUMBER;RNID;N1ID;N2ID;...
//   SEGMENTS.DAT  CID;TABCD;LCD;CLASS;TCD;STCD;ROADNUMBER;RNID;N1ID;N2ID;ROA_LCD;...
//   POINTS.DAT CID;TABCD;LCD;CLASS;TCD;STCD;JUNCTIONNUMBER;RNID;N1ID;N2ID;...;ROA_LCD;SEG_LCD;...
//   POFFSETS.DAT  CID;TABCD;LCD;NEG_OFF_LCD;POS_OFF_LCD      neighbours of a point along its road
//   ADMINISTRATIVEAREA.DAT, OTHERAREAS.DAT   CID;TABCD;LCD;CLASS;TCD;STCD;NID;...
//
// Only the files present are read (NAMES.DAT and POINTS.DAT at least). Text that is not UTF-8
// is taken as ISO 8859-1 (the tables' usual code page) and converted. A folder may hold several
// tables; they are told apart by TABCD, the location table number the service broadcasts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rds::tmc {

struct Location {
  uint16_t code = 0;
  char locationClass = 'P';  // P point, L line (road or segment), A area
  int type = 0, subtype = 0;
  std::string roadNumber;  // of the location's road (points and segments: through ROA_LCD)
  std::string roadName;    // RNID
  std::string firstName;   // N1ID (areas: NID)
  std::string secondName;  // N2ID
  std::string junction;    // junction number of a point
  uint16_t road = 0;       // ROA_LCD
  uint16_t negativeOffset = 0, positiveOffset = 0;  // POFFSETS; 0 none
};

class LocationTables {
 public:
  // Reads the table files of `dir`; nullopt with a reason when it holds none.
  static std::optional<LocationTables> Load(const std::string& dir, std::string* error);
  // Builds from file texts, by file name (tests).
  static std::optional<LocationTables> FromTexts(const std::map<std::string, std::string>& files,
                                                 std::string* error);

  const Location* Find(uint8_t table, uint16_t code) const;
  // "A1 Lindenau - Ostkreuz: Ostkreuz (12)" style text: road number, the names; "" when unknown.
  std::string Describe(uint8_t table, uint16_t code) const;
  // The location `steps` away from `code` along the point offsets: the positive offsets for the
  // positive direction, the negative ones for the negative (nullopt when the chain ends first).
  std::optional<uint16_t> Step(uint8_t table, uint16_t code, bool negative, int steps) const;
  size_t size() const { return locations_.size(); }

 private:
  std::map<std::pair<uint8_t, uint16_t>, Location> locations_;
};

// Latin-1 text to UTF-8 when it is not valid UTF-8 already.
std::string ToUtf8(std::string_view text);

}  // namespace rds::tmc
