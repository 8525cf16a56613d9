// Messages and the message list (ISO 14819-1 message management).
#include "rds/tmc/message.h"

#include <algorithm>

namespace rds::tmc {

bool Message::SameContent(const Message& o) const {
  return event == o.event && location == o.location && negative == o.negative &&
         extent == o.extent && duration == o.duration && diversion == o.diversion &&
         multiGroup == o.multiGroup && fields == o.fields;
}

Message SingleGroupMessage(const UserGroup& g) {
  Message m;
  m.event = g.event;
  m.location = g.location;
  m.negative = g.negative;
  m.extent = g.extent;
  m.duration = g.dpOrCi;
  m.diversion = g.diversion;
  return m;
}

Message MultiGroupMessage(const UserGroup& first, std::vector<FreeField> fields) {
  Message m;
  m.event = first.event;
  m.location = first.location;
  m.negative = first.negative;
  m.extent = first.extent;
  m.multiGroup = true;
  m.continuityIndex = first.dpOrCi;
  bool beforeSeparator = true;
  for (const FreeField& f : fields) {
    if (f.label == Label::Separator) beforeSeparator = false;
    // The duration and control codes up to the first separator belong to the message's first
    // event, the one the first group carries.
    if (!beforeSeparator) continue;
    if (f.label == Label::Duration) m.duration = static_cast<uint8_t>(f.value & 7);
    if (f.label != Label::ControlCode) continue;
    switch (f.value & 7) {
      case kUrgencyUp:
        ++m.urgencyChange;
        break;
      case kUrgencyDown:
        --m.urgencyChange;
        break;
      case kDirectionalityChanged:
        m.directionalityChanged = !m.directionalityChanged;
        break;
      case kDurationTypeReversed:
        m.durationTypeReversed = !m.durationTypeReversed;
        break;
      case kSpokenDurationReversed:
        m.spokenDurationReversed = !m.spokenDurationReversed;
        break;
      case kDiversionAdvised:
        m.diversion = true;
        break;
      // The two extent codes are the extent's bits 3 and 4 (at most 31 steps): a repeated code
      // adds nothing more.
      case kExtentPlus8:
        m.extent = static_cast<uint8_t>(m.extent | 8);
        break;
      case kExtentPlus16:
        m.extent = static_cast<uint8_t>(m.extent | 16);
        break;
    }
  }
  m.fields = std::move(fields);
  return m;
}

DurationType DurationTypeOf(const Message& m, const EventList* events) {
  DurationType t = DurationType::Dynamic;
  if (events) {
    if (const EventInfo* info = events->Find(m.event)) t = info->durationType;
  }
  if (m.durationTypeReversed) {
    t = t == DurationType::Dynamic ? DurationType::LongerLasting : DurationType::Dynamic;
  }
  return t;
}

const char* ListChangeName(ListChange c) {
  switch (c) {
    case ListChange::Added:
      return "added";
    case ListChange::Replaced:
      return "replaced";
    case ListChange::Refreshed:
      return "refreshed";
    case ListChange::Cancelled:
      return "cancelled";
    case ListChange::Expired:
      return "expired";
    case ListChange::Dropped:
      return "dropped";
  }
  return "";
}

void MessageList::SetLocalClock(int64_t deviceMs, int minuteOfDay) {
  clock_ = std::make_pair(deviceMs, minuteOfDay);
}

int64_t MessageList::ExpiryOf(const Message& m) const {
  Persistence p = PersistenceOf(m.duration, DurationTypeOf(m, events_));
  if (p.untilMidnightDays == 0) return m.updatedMs + int64_t{p.minutes} * 60000;
  constexpr int64_t kDayMs = 86'400'000;
  if (!clock_) return m.updatedMs + p.untilMidnightDays * kDayMs;
  // Local time of day at the message's receipt, from the clock reference.
  int64_t sinceMidnight =
      (int64_t{clock_->second} * 60000 + (m.updatedMs - clock_->first)) % kDayMs;
  if (sinceMidnight < 0) sinceMidnight += kDayMs;
  return m.updatedMs - sinceMidnight + p.untilMidnightDays * kDayMs;
}

bool MessageList::SameSlot(const Message& a, const Message& b) const {
  // One message per event, location and direction; where the event list gives update classes,
  // one per update class, location and direction (the standard's rule).
  if (a.location != b.location || a.negative != b.negative) return false;
  if (a.event == b.event) return true;
  if (!events_) return false;
  const EventInfo* ia = events_->Find(a.event);
  const EventInfo* ib = events_->Find(b.event);
  return ia && ib && ia->updateClass != 0 && ia->updateClass == ib->updateClass;
}

std::vector<ListEvent> MessageList::Take(Message m) {
  std::vector<ListEvent> out;
  const EventInfo* info = events_ ? events_->Find(m.event) : nullptr;
  if (info && info->cancellation) {
    // A cancellation removes the messages of its update class at its location and direction
    // (all of them there when the list gives no classes); it is not kept itself.
    for (auto it = messages_.begin(); it != messages_.end();) {
      const EventInfo* other = events_->Find(it->event);
      bool sameClass = info->updateClass == 0 || (other && other->updateClass == info->updateClass);
      if (it->location == m.location && it->negative == m.negative && sameClass) {
        out.push_back({ListChange::Cancelled, *it, m.updatedMs});
        it = messages_.erase(it);
      } else {
        ++it;
      }
    }
    return out;
  }
  m.expiresMs = ExpiryOf(m);
  for (Message& old : messages_) {
    if (!SameSlot(old, m)) continue;
    if (old.SameContent(m)) {
      old.updatedMs = m.updatedMs;
      old.expiresMs = m.expiresMs;
      out.push_back({ListChange::Refreshed, old, m.updatedMs});
    } else {
      m.firstMs = m.updatedMs;
      old = m;
      out.push_back({ListChange::Replaced, old, m.updatedMs});
    }
    return out;
  }
  m.firstMs = m.updatedMs;
  messages_.push_back(m);
  out.push_back({ListChange::Added, m, m.updatedMs});
  return out;
}

std::vector<ListEvent> MessageList::Expire(int64_t nowMs) {
  std::vector<ListEvent> out;
  for (auto it = messages_.begin(); it != messages_.end();) {
    if (it->expiresMs <= nowMs) {
      out.push_back({ListChange::Expired, *it, nowMs});
      it = messages_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

std::vector<ListEvent> MessageList::Drop(int64_t nowMs) {
  std::vector<ListEvent> out;
  for (const Message& m : messages_) out.push_back({ListChange::Dropped, m, nowMs});
  messages_.clear();
  return out;
}

}  // namespace rds::tmc
