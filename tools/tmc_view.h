// The TMC service and messages (rds::tmc) as fmradio shows them: lines for people and JSON
// fields for scripts. Event and location codes are always shown as numbers; the descriptions of
// the user's event list and location tables, where given, stand beside them.
#pragma once

#include <string>
#include <vector>

#include "json_writer.h"
#include "rds/tmc/decoder.h"
#include "rds/tmc/event_list.h"
#include "rds/tmc/location_table.h"

namespace fmradio {

// The user's tables (either may be null).
struct TmcTables {
  const rds::tmc::EventList* events = nullptr;
  const rds::tmc::LocationTables* locations = nullptr;
};

// "LTN 1, SID 40, scope NR, AFI, basic mode, gap 5 groups, provider ROADINFO" (or "encrypted
// ..."); "none" before a registration came.
std::string TmcServiceText(const rds::tmc::Service& s);
// Other networks of the service, one line each: "D302: AF 88.5 89.5, LTN 1 SID 40 scope NR".
std::vector<std::string> TmcOtherNetworkLines(const rds::tmc::Service& s);
// One line per message: "event 101 stationary traffic | location 12345 A99 Mitte (2) | positive,
// extent 2 | duration 3: 1 hour | diversion | length 5 km, ..."
std::string TmcMessageText(const rds::tmc::Message& m, const rds::tmc::Service& s,
                           const TmcTables& tables);

// JSON fields (keys into the enclosing object).
void TmcServiceJson(Json& j, const rds::tmc::Service& s);
void TmcMessageJson(Json& j, const rds::tmc::Message& m, const rds::tmc::Service& s,
                    const TmcTables& tables);

}  // namespace fmradio
