// A user-given list of ALERT-C events: code, text and, where the list gives them, the properties
// that message management needs (duration type, update class, cancellation). The standard's own
// list is not part of this library; a navigation program loads the one it is licensed to use.
//
// File format (UTF-8 text, one event per line, '#' starts a comment line):
//
//   <code>;<text>[;<duration type>[;<update class>[;<flags>]]]
//
//   code           1..2047, the 11-bit event code
//   text           the description shown for it
//   duration type  D (dynamic) or L (longer lasting); empty: dynamic
//   update class   1..39; empty: none given
//   flags          C: a cancellation (removes the messages it names, and is not kept itself)
//
// Lines with code "S<n>" name supplementary information codes (label 6) in the same way
// (text only).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "rds/tmc/alert_c.h"

namespace rds::tmc {

struct EventInfo {
  std::string text;
  DurationType durationType = DurationType::Dynamic;
  uint8_t updateClass = 0;  // 0: not given
  bool cancellation = false;
};

class EventList {
 public:
  // Parses the text of a list file; on a bad line returns nullopt and says why ("line N: ...").
  static std::optional<EventList> Parse(std::string_view text, std::string* error);
  static std::optional<EventList> Load(const std::string& path, std::string* error);

  const EventInfo* Find(uint16_t code) const;
  const std::string* Supplementary(uint16_t code) const;
  size_t size() const { return events_.size(); }

 private:
  std::map<uint16_t, EventInfo> events_;
  std::map<uint16_t, std::string> supplementary_;
};

}  // namespace rds::tmc
