// One ALERT-C user message as decoded, and the message list a navigation program keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rds/tmc/alert_c.h"
#include "rds/tmc/event_list.h"

namespace rds::tmc {

struct Message {
  uint16_t event = 0;
  uint16_t location = 0;
  bool negative = false;   // direction bit
  uint8_t extent = 0;      // steps from the primary location (control codes add 8 or 16)
  uint8_t duration = 0;    // duration and persistence code 0..7 (multi-group: label 0, else 0)
  bool diversion = false;  // diversion advised (single-group bit or control code 5)
  bool multiGroup = false;
  uint8_t continuityIndex = 0;
  // Multi-group: every free-format field in the order sent (control codes included; the fields
  // after a separator belong to the next of the message's events).
  std::vector<FreeField> fields;
  // Control code effects on the event's defaults.
  int urgencyChange = 0;  // +1 / -1 per urgency control code
  bool directionalityChanged = false;
  bool durationTypeReversed = false;
  bool spokenDurationReversed = false;
  // Management, device time in milliseconds.
  int64_t firstMs = 0;    // first received
  int64_t updatedMs = 0;  // last received (a repetition refreshes it)
  // End of persistence. "Until midnight" needs the local time (SetLocalClock); without it
  // midnight is taken as 24 hours after receipt for each day.
  int64_t expiresMs = 0;

  // The content as broadcast (management times aside).
  bool SameContent(const Message& other) const;
};

// A message from a single group, or from a first group and the free-format fields of its
// subsequent groups (the control codes applied).
Message SingleGroupMessage(const UserGroup& single);
Message MultiGroupMessage(const UserGroup& first, std::vector<FreeField> fields);

// The duration type of a message: the event list's (dynamic when unknown), reversed by control
// code 3.
DurationType DurationTypeOf(const Message& m, const EventList* events);

// What one message did to the list.
enum class ListChange : uint8_t {
  Added,      // a new message
  Replaced,   // same event and location (or same update class there): the new one replaces it
  Refreshed,  // a repetition of one in the list: its receipt time (and expiry) moved on
  Cancelled,  // a cancellation removed messages (the cancellation itself is not kept)
  Expired,
  Dropped,  // the list was emptied: the service changed
};
const char* ListChangeName(ListChange change);

struct ListEvent {
  ListChange change = ListChange::Added;
  Message message;  // the message concerned (for Cancelled: the removed one)
  int64_t timeMs = 0;
};

class MessageList {
 public:
  // `events` (optional, not owned) gives duration types, update classes and cancellations.
  void SetEventList(const EventList* events) { events_ = events; }
  // Local time of day at a device time (from the station's clock time), for "until midnight".
  void SetLocalClock(int64_t deviceMs, int minuteOfDay);

  // Takes a complete message received at `m.updatedMs`.
  std::vector<ListEvent> Take(Message m);
  // Removes messages whose persistence ran out by `nowMs`.
  std::vector<ListEvent> Expire(int64_t nowMs);
  // Empties the list (service changed).
  std::vector<ListEvent> Drop(int64_t nowMs);

  const std::vector<Message>& Messages() const { return messages_; }

 private:
  int64_t ExpiryOf(const Message& m) const;
  bool SameSlot(const Message& a, const Message& b) const;

  const EventList* events_ = nullptr;
  std::optional<std::pair<int64_t, int>> clock_;
  std::vector<Message> messages_;
};

}  // namespace rds::tmc
