// The RDS-TMC decoder (rules in decoder.h).
#include "rds/tmc/decoder.h"

#include <algorithm>

namespace rds::tmc {
namespace {

bool SameBits(const std::optional<ServiceBits>& a, const std::optional<ServiceBits>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return ServiceBitsBlockC(*a) == ServiceBitsBlockC(*b);
}

}  // namespace

void Decoder::Emit(TmcEventKind kind, int64_t timeMs, uint32_t value) {
  TmcEvent e;
  e.kind = kind;
  e.timeMs = timeMs;
  e.value = value;
  events_.push_back(std::move(e));
}

std::vector<TmcEvent> Decoder::TakeEvents() {
  std::vector<TmcEvent> out;
  out.swap(events_);
  return out;
}

void Decoder::PostListEvents(std::vector<ListEvent> changes, int64_t timeMs) {
  for (ListEvent& e : changes) {
    TmcEvent t;
    t.kind = TmcEventKind::Message;
    t.timeMs = timeMs;
    t.list = std::move(e);
    events_.push_back(std::move(t));
  }
}

void Decoder::DropList(int64_t timeMs) {
  PostListEvents(list_.Drop(timeMs), timeMs);
}

void Decoder::OnReset() {
  for (Assembly& a : assembly_) a = Assembly{};
  if (continuity_ == Continuity::Running && service_.Known()) held_ = service_;
  service_ = Service{};
  name_ = {};
  namePresent_ = 0;
  continuity_ = held_ ? Continuity::AwaitPi : Continuity::Running;
}

// After a new station, once the registration has shown the service: the same location table
// and service id keep the list, another service drops it.
void Decoder::Decide(int64_t timeMs) {
  if (!held_ || !service_.Known()) return;
  bool same = service_.Ltn() == held_->Ltn();
  if (same && held_->Sid()) {
    if (!service_.Sid()) return;  // wait for variant 1
    same = service_.Sid() == held_->Sid();
  }
  if (!same) DropList(timeMs);
  held_.reset();
  continuity_ = Continuity::Running;
}

void Decoder::OnRegistration(const rds::OdaRegistration& reg) {
  if (!IsAlertCAid(reg.aid)) return;
  std::optional<ServiceBits> bits = ParseServiceBits(reg.message);
  if (!bits) return;
  service_.aid = reg.aid;
  Service before = service_;
  if (bits->variant == 0) {
    service_.variant0 = bits;
    service_.encrypted = bits->ltn == 0;
  } else {
    service_.variant1 = bits;
  }
  bool changed = !SameBits(before.variant0, service_.variant0) ||
                 !SameBits(before.variant1, service_.variant1);
  if (changed) Emit(TmcEventKind::ServiceChanged, reg.receivedMs);
  if (held_) {
    Decide(reg.receivedMs);
    return;
  }
  // The same station changing its location table or service id: another service.
  bool otherTable = before.variant0 && bits->variant == 0 && before.variant0->ltn != bits->ltn;
  bool otherSid = before.variant1 && bits->variant == 1 && before.variant1->sid != bits->sid;
  if (otherTable || otherSid) {
    for (Assembly& a : assembly_) a = Assembly{};
    DropList(reg.receivedMs);
  }
}

void Decoder::Tick(int64_t nowMs) {
  PostListEvents(list_.Expire(nowMs), nowMs);
}

void Decoder::OnGroup(const rds::Group& g) {
  if (!g.Usable(1) || !g.Usable(2) || !g.Usable(3)) return;
  std::optional<uint16_t> pi;
  if (g.Usable(0)) pi = g.blocks[0];
  if (continuity_ == Continuity::AwaitPi) {
    if (!pi) return;
    if (held_ && held_->pi == pi) {
      // The same programme on another frequency: the service and its list go on.
      service_ = *held_;
      held_.reset();
      continuity_ = Continuity::Running;
    } else {
      continuity_ = Continuity::AwaitService;
    }
  }
  if (pi && !service_.pi) service_.pi = pi;
  Tick(g.timeMs);
  UserGroup u = ParseGroup8A(g.blocks[1], g.blocks[2], g.blocks[3]);
  if (u.kind == GroupKind::Tuning) {
    ++service_.tuningGroups;
    Tuning(g, u);
    return;
  }
  ++service_.userGroups;
  if (service_.encrypted) {
    ++service_.encryptedGroups;
    return;
  }
  if (continuity_ != Continuity::Running || !service_.Known()) return;
  UserMessage(g, u);
}

void Decoder::UserMessage(const rds::Group& g, const UserGroup& u) {
  std::array<uint16_t, 3> blocks{static_cast<uint16_t>(g.blocks[1] & 0x1F), g.blocks[2],
                                 g.blocks[3]};
  if (u.kind == GroupKind::Single) {
    Deliver(SingleGroupMessage(u), g.timeMs);
    return;
  }
  Assembly& a = assembly_[u.dpOrCi & 7];
  auto discard = [&] {
    a = Assembly{};
    Emit(TmcEventKind::PartialDiscarded, g.timeMs, u.dpOrCi);
  };
  if (u.kind == GroupKind::First) {
    // The first group again before any subsequent group: its immediate repetition.
    if (a.active && a.subsequent == 0 && a.last == blocks) return;
    if (a.active) discard();
    a = Assembly{};
    a.active = true;
    a.first = u;
    a.last = blocks;
    return;
  }
  if (!a.active) return;         // its first group was not received
  if (a.last == blocks) return;  // repetition of the group just taken
  bool inOrder = u.second ? a.subsequent == 0 : a.subsequent > 0 && u.remaining == a.remaining - 1;
  if (!inOrder) {
    discard();
    return;
  }
  for (int i = 27; i >= 0; --i) a.bits.push_back((u.freeBits >> i) & 1);
  ++a.subsequent;
  a.remaining = u.remaining;
  a.last = blocks;
  if (u.remaining != 0) return;
  Message m = MultiGroupMessage(a.first, ParseFreeFormat(a.bits));
  a = Assembly{};
  Deliver(std::move(m), g.timeMs);
}

void Decoder::Deliver(Message m, int64_t timeMs) {
  m.updatedMs = timeMs;
  PostListEvents(list_.Take(std::move(m)), timeMs);
}

OtherTmcNetwork& Decoder::Network(uint16_t pi) {
  for (OtherTmcNetwork& n : service_.otherNetworks) {
    if (n.pi == pi) return n;
  }
  service_.otherNetworks.push_back(OtherTmcNetwork{pi, {}, {}, {}, {}, {}});
  return service_.otherNetworks.back();
}

void Decoder::Tuning(const rds::Group& g, const UserGroup& u) {
  constexpr size_t kMaxNetworks = 32;
  constexpr size_t kMaxFrequencies = 32;
  if (u.variant == 4 || u.variant == 5) {
    size_t at = u.variant == 4 ? 0 : 4;
    name_[at] = static_cast<uint8_t>(u.c >> 8);
    name_[at + 1] = static_cast<uint8_t>(u.c & 0xFF);
    name_[at + 2] = static_cast<uint8_t>(u.d >> 8);
    name_[at + 3] = static_cast<uint8_t>(u.d & 0xFF);
    namePresent_ = static_cast<uint8_t>(namePresent_ | (u.variant == 4 ? 1 : 2));
    std::string name;
    for (size_t i = 0; i < 8; ++i) {
      bool have = namePresent_ & (i < 4 ? 1 : 2);
      name += have ? rds::CharacterUtf8(name_[i]) : "_";
    }
    bool complete = namePresent_ == 3;
    if (name != service_.providerName || complete != service_.providerNameComplete) {
      service_.providerName = name;
      service_.providerNameComplete = complete;
      if (complete) Emit(TmcEventKind::ProviderName, g.timeMs);
    }
    return;
  }
  if (u.variant < 6 || u.variant > 9) return;  // other variants: reserved or not ours
  auto known = [&](uint16_t pi) {
    return std::any_of(service_.otherNetworks.begin(), service_.otherNetworks.end(),
                       [&](const OtherTmcNetwork& n) { return n.pi == pi; });
  };
  if (u.variant == 8) {
    // Two programmes carrying the service.
    for (uint16_t pi : {u.c, u.d}) {
      if (pi == 0 || known(pi) || service_.otherNetworks.size() >= kMaxNetworks) continue;
      Network(pi);
      Emit(TmcEventKind::OtherNetwork, g.timeMs, pi);
    }
    return;
  }
  uint16_t pi = u.d;
  if (pi == 0 || (!known(pi) && service_.otherNetworks.size() >= kMaxNetworks)) return;
  OtherTmcNetwork& n = Network(pi);
  OtherTmcNetwork before = n;
  if (u.variant == 6) {
    for (uint8_t code : {static_cast<uint8_t>(u.c >> 8), static_cast<uint8_t>(u.c & 0xFF)}) {
      uint32_t khz = AfCodeKHz(code);
      if (khz != 0 && n.afKHz.size() < kMaxFrequencies &&
          std::find(n.afKHz.begin(), n.afKHz.end(), khz) == n.afKHz.end()) {
        n.afKHz.push_back(khz);
      }
    }
  } else if (u.variant == 7) {
    auto pair = std::make_pair(AfCodeKHz(static_cast<uint8_t>(u.c >> 8)),
                               AfCodeKHz(static_cast<uint8_t>(u.c & 0xFF)));
    if (pair.first != 0 && pair.second != 0 && n.mappedKHz.size() < kMaxFrequencies &&
        std::find(n.mappedKHz.begin(), n.mappedKHz.end(), pair) == n.mappedKHz.end()) {
      n.mappedKHz.push_back(pair);
    }
  } else {
    n.ltn = static_cast<uint8_t>(u.c >> 10);
    n.scope = static_cast<uint8_t>((u.c >> 6) & 0xF);
    n.sid = static_cast<uint8_t>(u.c & 0x3F);
  }
  if (!(n == before)) Emit(TmcEventKind::OtherNetwork, g.timeMs, pi);
}

}  // namespace rds::tmc
