// The group decoder: one function per group type, each writing the station state and the events
// of what changed.
#include "rds/decoder.h"

#include <algorithm>
#include <deque>

#include "text_collector.h"

namespace rds {
namespace {

constexpr uint16_t kRtPlusAid = 0x4BD7;
constexpr size_t kMaxOtherNetworks = 32;
constexpr size_t kMaxOdas = 32;
constexpr size_t kMaxAfFrequencies = 64;
constexpr size_t kMaxErrorSamples = 4096;

std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::array<uint8_t, 2> Bytes(uint16_t word) {
  return {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word & 0xFF)};
}
std::array<uint8_t, 4> Bytes(uint16_t hi, uint16_t lo) {
  return {static_cast<uint8_t>(hi >> 8), static_cast<uint8_t>(hi & 0xFF),
          static_cast<uint8_t>(lo >> 8), static_cast<uint8_t>(lo & 0xFF)};
}

bool ErrorFree(const Group& g, int block) {
  return g.status[static_cast<size_t>(block)] == BlockStatus::Ok;
}

ProgrammeItem PinOf(uint16_t word) {
  return ProgrammeItem{word >> 11, (word >> 6) & 0x1F, word & 0x3F};
}

bool SamePin(const std::optional<ProgrammeItem>& a, const std::optional<ProgrammeItem>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->day == b->day && a->hour == b->hour && a->minute == b->minute);
}

}  // namespace

struct Decoder::Impl {
  detail::TextCollector ps{8, 2, false};
  detail::TextCollector rt{64, 4, true};
  int rtFlag = -1;
  bool rtVersionB = false;
  std::vector<uint8_t> rtBytes;  // the confirmed RadioText, for the RadioText+ tags
  detail::TextCollector longPs{32, 4, true, true};
  detail::TextCollector ptyn{8, 4, false};
  int ptynFlag = -1;

  std::optional<uint16_t> candidatePi;  // a different PI seen once
  bool tpKnown = false;

  // Alternative frequencies: the head (count and frequency) of the list being received.
  std::optional<Frequency> afHead;
  std::vector<AfMethodBList> afShadowB;  // lists by head, kept while the method is unknown

  struct OnRaw {
    uint16_t pi = 0;
    std::array<uint8_t, 8> ps{};
    uint8_t present = 0;
    std::optional<bool> switchTa;  // TA of the last 14B
  };
  std::vector<OnRaw> onRaw;

  struct Attached {
    uint16_t aid = 0;
    OdaHandler* handler = nullptr;
    std::optional<GroupType> defaultGroup;
  };
  std::vector<Attached> attached;

  struct RawTag {
    uint8_t type = 0, start = 0, length = 0;
  };
  std::array<RawTag, 2> rtPlusTags{};

  struct ErrorSample {
    int64_t timeMs = 0;
    uint8_t blocks = 0, uncorrectable = 0, corrected = 0;
  };
  std::deque<ErrorSample> errors;

  int64_t now = 0;
};

void Decoder::ImplDeleter::operator()(Impl* impl) const {
  delete impl;
}

Decoder::Decoder(Options options) : options_(options), impl_(new Impl) {}

void Decoder::Emit(EventKind kind, uint32_t value, bool flag) {
  events_.push_back(Event{kind, impl_->now, value, flag});
}

void Decoder::AttachOda(uint16_t aid, OdaHandler* handler, std::optional<GroupType> defaultGroup) {
  DetachOda(aid);
  if (handler != nullptr) impl_->attached.push_back({aid, handler, defaultGroup});
}

void Decoder::DetachOda(uint16_t aid) {
  std::erase_if(impl_->attached, [aid](const Impl::Attached& a) { return a.aid == aid; });
}

void Decoder::Reset() {
  ResetStation();
  state_.blockErrors = {};
  impl_->errors.clear();
  impl_->candidatePi.reset();
}

void Decoder::ResetStation() {
  const BlockErrorRate errors = state_.blockErrors;
  state_ = StationState{};
  state_.blockErrors = errors;
  Impl& m = *impl_;
  m.ps.Clear();
  m.rt.Restart(64, 4);
  m.rtFlag = -1;
  m.rtVersionB = false;
  m.rtBytes.clear();
  m.longPs.Clear();
  m.ptyn.Clear();
  m.ptynFlag = -1;
  m.tpKnown = false;
  m.afHead.reset();
  m.afShadowB.clear();
  m.onRaw.clear();
  m.rtPlusTags = {};
  for (const Impl::Attached& a : m.attached) a.handler->OnReset();
}

void Decoder::CountErrors(const Group& g) {
  Impl& m = *impl_;
  Impl::ErrorSample sample{g.timeMs, 4, 0, 0};
  for (BlockStatus s : g.status) {
    if (s == BlockStatus::Uncorrectable) ++sample.uncorrectable;
    if (s == BlockStatus::Corrected) ++sample.corrected;
  }
  m.errors.push_back(sample);
  BlockErrorRate& rate = state_.blockErrors;
  rate.blocks += sample.blocks;
  rate.uncorrectable += sample.uncorrectable;
  rate.corrected += sample.corrected;
  while (!m.errors.empty() && (m.errors.size() > kMaxErrorSamples ||
                               m.errors.front().timeMs <= g.timeMs - options_.errorWindowMs)) {
    const Impl::ErrorSample& old = m.errors.front();
    rate.blocks -= old.blocks;
    rate.uncorrectable -= old.uncorrectable;
    rate.corrected -= old.corrected;
    m.errors.pop_front();
  }
}

std::span<const Event> Decoder::Add(const Group& g) {
  events_.clear();
  Impl& m = *impl_;
  m.now = g.timeMs;
  CountErrors(g);

  const uint16_t b = g.blocks[1];
  const bool bUsable = g.Usable(1);
  const bool versionB = (b & 0x0800) != 0;
  std::optional<uint16_t> pi;
  if (g.Usable(0)) {
    pi = g.blocks[0];
  } else if (bUsable && versionB && g.Usable(2)) {
    pi = g.blocks[2];  // block C' repeats the PI
  }
  if (pi) {
    if (!state_.pi) {
      state_.pi = pi;
      Emit(EventKind::PiChanged, *pi);
    } else if (*pi != *state_.pi) {
      if (m.candidatePi != pi) {
        m.candidatePi = pi;  // another station, or a wrong block A: wait for a second group
        return events_;
      }
      m.candidatePi.reset();
      ResetStation();
      state_.pi = pi;
      Emit(EventKind::PiChanged, *pi);
    } else {
      m.candidatePi.reset();
    }
  }
  if (!bUsable) return events_;

  const int type = b >> 12;
  ++state_.groups;
  ++state_.groupCounts[static_cast<size_t>(type * 2 + (versionB ? 1 : 0))];
  state_.lastGroupMs = g.timeMs;

  const bool tp = (b & 0x0400) != 0;
  if (!m.tpKnown || tp != state_.tp) {
    m.tpKnown = true;
    state_.tp = tp;
    Emit(EventKind::TpChanged, tp ? 1 : 0);
  }
  const uint8_t pty = static_cast<uint8_t>((b >> 5) & 0x1F);
  if (state_.pty != pty) {
    state_.pty = pty;
    Emit(EventKind::PtyChanged, pty);
  }

  switch (type) {
    case 0:
      Group0(g, versionB);
      break;
    case 1:
      Group1(g, versionB);
      break;
    case 2:
      Group2(g, versionB);
      break;
    case 3:
      if (!versionB) Group3A(g);
      break;
    case 4:
      if (!versionB) Group4A(g);
      break;
    case 10:
      if (!versionB) Group10A(g);
      break;
    case 14:
      Group14(g, versionB);
      break;
    case 15:
      Group15(g, versionB);
      break;
    default:
      break;
  }
  ForwardOda(g, GroupType{static_cast<uint8_t>(type), versionB});
  if (options_.otherNetworkTimeoutMs > 0) {
    const int64_t limit = g.timeMs - options_.otherNetworkTimeoutMs;
    std::erase_if(state_.otherNetworks,
                  [limit](const OtherNetwork& on) { return on.lastSeenMs < limit; });
    std::erase_if(m.onRaw, [this](const Impl::OnRaw& raw) {
      return std::none_of(state_.otherNetworks.begin(), state_.otherNetworks.end(),
                          [&raw](const OtherNetwork& on) { return on.pi == raw.pi; });
    });
  }
  return events_;
}

void Decoder::SetTa(bool ta) {
  if (state_.ta != ta) {
    state_.ta = ta;
    Emit(EventKind::TaChanged, ta ? 1 : 0);
  }
}

void Decoder::SetMusic(bool music) {
  if (state_.music != music) {
    state_.music = music;
    Emit(EventKind::MusicSpeechChanged, music ? 1 : 0);
  }
}

// Groups 0A/0B: TA, M/S, DI, PS (block D); 0A: alternative frequencies (block C).
void Decoder::Group0(const Group& g, bool versionB) {
  const uint16_t b = g.blocks[1];
  const int segment = b & 0x03;
  SetTa((b & 0x0010) != 0);
  SetMusic((b & 0x0008) != 0);
  const uint8_t diBit = static_cast<uint8_t>(1u << (3 - segment));
  state_.decoderIdentification =
      static_cast<uint8_t>((b & 0x0004) ? (state_.decoderIdentification | diBit)
                                        : (state_.decoderIdentification & ~diBit));
  if (!versionB && g.Usable(2)) AfCodes(g.blocks[2]);
  if (g.Usable(3)) {
    const auto chars = Bytes(g.blocks[3]);
    impl_->ps.Add(segment, chars);
    TextDone(impl_->ps, state_.ps, EventKind::PsChanged, false);
  }
}

// Takes a collector's confirmed text into `out` (and reports a change); `partial` always.
bool Decoder::TextDone(const detail::TextCollector& collector, Text& out, EventKind kind, bool trim,
                       bool utf8) {
  out.partial = trim ? TrimRight(collector.Partial()) : collector.Partial();
  if (!collector.Confirmed()) return false;
  const std::vector<uint8_t> whole = collector.Whole();
  std::string text = utf8 ? std::string(whole.begin(), whole.end()) : TextUtf8(whole);
  if (trim) text = TrimRight(text);
  if (out.complete && text == out.text) return false;
  out.text = text;
  out.complete = true;
  Emit(kind);
  return true;
}

void Decoder::AfCodes(uint16_t c) {
  AfState& af = state_.af;
  Impl& m = *impl_;
  const uint8_t c1 = static_cast<uint8_t>(c >> 8), c2 = static_cast<uint8_t>(c & 0xFF);
  bool changed = false;
  auto addA = [&](const Frequency& f) {
    if (af.list.size() < kMaxAfFrequencies &&
        std::find(af.list.begin(), af.list.end(), f) == af.list.end()) {
      af.list.push_back(f);
      changed = true;
    }
  };
  auto listB = [&](std::vector<AfMethodBList>& lists, const Frequency& head) -> AfMethodBList& {
    for (AfMethodBList& l : lists) {
      if (l.tuned == head) return l;
    }
    lists.push_back(AfMethodBList{head, 0, {}, false});
    return lists.back();
  };

  if (c1 == 224) {  // no AF exists
    if (!af.noAf) {
      af.noAf = true;
      changed = true;
    }
  } else if (c1 >= 225 && c1 <= 249) {  // a list header: count, then its first frequency
    const int count = c1 - 224;
    const std::optional<Frequency> head = AfCodeFrequency(c2, false);
    if (head) {
      m.afHead = head;
      if (af.noAf) {
        af.noAf = false;
        changed = true;
      }
      if (m.afShadowB.size() < kMaxAfFrequencies) listB(m.afShadowB, *head).announced = count;
      if (af.method == AfMethod::B) {
        if (af.lists.size() < kMaxAfFrequencies) {
          AfMethodBList& l = listB(af.lists, *head);
          if (l.announced != count) {
            l.announced = count;
            changed = true;
          }
        }
      } else {
        if (af.announced != count) {
          af.announced = count;
          changed = true;
        }
        addA(*head);
      }
    }
  } else if (c1 == 250) {  // an LF/MF frequency follows
    const std::optional<Frequency> f = AfCodeFrequency(c2, true);
    if (f && af.method != AfMethod::B && (af.method == AfMethod::A || m.afHead)) {
      if (af.method == AfMethod::Unknown) {
        af.method = AfMethod::A;
        changed = true;
      }
      addA(*f);
    }
  } else {
    const std::optional<Frequency> f1 = AfCodeFrequency(c1, false);
    const std::optional<Frequency> f2 = AfCodeFrequency(c2, false);
    const bool pairOk = (f1 || c1 == 205) && (f2 || c2 == 205) && (f1 || f2);
    if (pairOk) {
      const bool withHead = m.afHead && ((f1 && *f1 == *m.afHead) != (f2 && *f2 == *m.afHead));
      if (af.method == AfMethod::Unknown && m.afHead) {
        af.method = withHead ? AfMethod::B : AfMethod::A;
        changed = true;
        if (af.method == AfMethod::B) {
          af.list.clear();
          af.announced = 0;
          af.lists = m.afShadowB;
        }
      }
      if (af.method == AfMethod::A) {
        if (f1) addA(*f1);
        if (f2) addA(*f2);
      } else if (af.method == AfMethod::B && withHead && f1 && f2) {
        AfMethodBList& l = listB(af.lists, *m.afHead);
        const Frequency other = *f1 == *m.afHead ? *f2 : *f1;
        const AfEntry entry{other, c1 > c2};  // descending order: a regional variant
        auto it = std::find_if(l.entries.begin(), l.entries.end(),
                               [&](const AfEntry& e) { return e.frequency == other; });
        if (it == l.entries.end()) {
          if (l.entries.size() < kMaxAfFrequencies) {
            l.entries.push_back(entry);
            changed = true;
          }
        } else if (it->regional != entry.regional) {
          it->regional = entry.regional;
          changed = true;
        }
      }
    }
  }
  if (af.method == AfMethod::A || af.method == AfMethod::Unknown) {
    const bool complete = af.announced > 0 && static_cast<int>(af.list.size()) >= af.announced;
    if (complete != af.complete) {
      af.complete = complete;
      changed = true;
    }
  }
  for (AfMethodBList& l : af.lists) {
    const bool complete = l.announced > 0 && static_cast<int>(l.entries.size()) + 1 >= l.announced;
    if (complete != l.complete) {
      l.complete = complete;
      changed = true;
    }
  }
  if (changed) Emit(EventKind::AfChanged);
}

// Groups 1A/1B: slow labelling (1A block C) and the programme item number (block D).
void Decoder::Group1(const Group& g, bool versionB) {
  SlowLabelling& sl = state_.slowLabelling;
  const SlowLabelling before = sl;
  if (!versionB && g.Usable(2)) {
    const uint16_t c = g.blocks[2];
    sl.linkageActuator = (c & 0x8000) != 0;
    const int variant = (c >> 12) & 7;
    if (variant == 0) sl.ecc = static_cast<uint8_t>(c & 0xFF);
    if (variant == 3) sl.language = static_cast<uint16_t>(c & 0x0FFF);
  }
  if (g.Usable(3)) {
    const uint16_t d = g.blocks[3];
    if ((d >> 11) != 0) {
      sl.pin = PinOf(d);
    } else {
      sl.pin.reset();  // day 0: no valid programme item number
    }
  }
  if (sl.ecc != before.ecc || sl.language != before.language || !SamePin(sl.pin, before.pin) ||
      sl.linkageActuator != before.linkageActuator) {
    Emit(EventKind::SlowLabellingChanged);
  }
}

// Groups 2A/2B: RadioText. A new text A/B flag or version starts a new text; the last whole one
// stays until the new one is whole.
void Decoder::Group2(const Group& g, bool versionB) {
  Impl& m = *impl_;
  const uint16_t b = g.blocks[1];
  const int flag = (b >> 4) & 1;
  const int segment = b & 0x0F;
  if (!g.Usable(3) || (!versionB && !g.Usable(2))) return;
  state_.radioText.received = true;
  if (flag != m.rtFlag || versionB != m.rtVersionB) {
    m.rtFlag = flag;
    m.rtVersionB = versionB;
    m.rt.Restart(versionB ? 32 : 64, versionB ? 2 : 4);
  }
  if (versionB) {
    m.rt.Add(segment, Bytes(g.blocks[3]));
  } else {
    m.rt.Add(segment, Bytes(g.blocks[2], g.blocks[3]));
  }
  RadioText& out = state_.radioText;
  const char flagChar = flag ? 'B' : 'A';
  if (m.rt.Confirmed() && out.complete && (out.flag != flagChar || out.versionB != versionB)) {
    out.complete = false;  // a new text (A/B toggled) that reads as the old one: still new
  }
  if (TextDone(m.rt, out, EventKind::RadioTextChanged, true)) {
    out.flag = flagChar;
    out.versionB = versionB;
    m.rtBytes = m.rt.Whole();
    UpdateRtPlusTexts(false);
  }
}

// Group 3A: an open data application's registration.
void Decoder::Group3A(const Group& g) {
  if (!g.Usable(2) || !g.Usable(3)) return;
  const uint16_t b = g.blocks[1];
  const int code = b & 0x1F;
  OdaRegistration reg;
  reg.aid = g.blocks[3];
  reg.message = g.blocks[2];
  reg.carried = code != 0 && code != 0x1F;  // 00000: no group; 11111: temporary data fault
  reg.group =
      reg.carried ? GroupType{static_cast<uint8_t>(code >> 1), (code & 1) != 0} : GroupType{};
  reg.receivedMs = g.timeMs;
  auto it = std::find_if(state_.odas.begin(), state_.odas.end(),
                         [&](const OdaRegistration& r) { return r.aid == reg.aid; });
  if (it == state_.odas.end()) {
    if (state_.odas.size() < kMaxOdas) {
      state_.odas.push_back(reg);
      Emit(EventKind::OdaRegistered, reg.aid);
    }
  } else {
    const bool changed = it->carried != reg.carried || !(it->group == reg.group);
    *it = reg;
    if (changed) Emit(EventKind::OdaRegistered, reg.aid);
  }
  if (reg.aid == kRtPlusAid && reg.carried) {
    state_.rtPlus.registered = true;
    state_.rtPlus.group = reg.group;
  }
  for (const Impl::Attached& a : impl_->attached) {
    if (a.aid == reg.aid) a.handler->OnRegistration(reg);
  }
}

// Group 4A: clock time and date (error-free blocks only, as the standard advises).
void Decoder::Group4A(const Group& g) {
  if (!ErrorFree(g, 1) || !ErrorFree(g, 2) || !ErrorFree(g, 3)) return;
  const uint16_t b = g.blocks[1], c = g.blocks[2], d = g.blocks[3];
  const int32_t mjd = static_cast<int32_t>((b & 0x03) << 15 | c >> 1);
  const int hour = (c & 1) << 4 | d >> 12;
  const int minute = (d >> 6) & 0x3F;
  const int magnitude = d & 0x1F;
  const int offset = (d & 0x20) ? -magnitude : magnitude;
  if (hour > 23 || minute > 59 || magnitude > 28 || mjd < 15079) return;  // not a time
  ClockTime t;
  t.mjd = mjd;
  t.utc = DateOfModifiedJulianDay(mjd);
  t.utc.hour = hour;
  t.utc.minute = minute;
  t.offsetHalfHours = offset;
  const int64_t localMinutes = static_cast<int64_t>(mjd) * 1440 + hour * 60 + minute + offset * 30;
  const int64_t localDay = localMinutes / 1440;  // positive for every MJD taken here
  t.local = DateOfModifiedJulianDay(static_cast<int32_t>(localDay));
  t.local.hour = static_cast<int>((localMinutes % 1440) / 60);
  t.local.minute = static_cast<int>(localMinutes % 60);
  t.receivedMs = g.timeMs;
  state_.clock = t;
  Emit(EventKind::ClockTime);
}

// Group 10A: programme type name, two segments of four characters under its own A/B flag.
void Decoder::Group10A(const Group& g) {
  if (!g.Usable(2) || !g.Usable(3)) return;
  Impl& m = *impl_;
  const uint16_t b = g.blocks[1];
  const int flag = (b >> 4) & 1;
  if (flag != m.ptynFlag) {
    m.ptynFlag = flag;
    m.ptyn.Clear();
  }
  m.ptyn.Add(b & 1, Bytes(g.blocks[2], g.blocks[3]));
  TextDone(m.ptyn, state_.ptyn, EventKind::PtynChanged, true);
}

// Groups 14A/14B: enhanced other networks.
void Decoder::Group14(const Group& g, bool versionB) {
  if (!g.Usable(3)) return;
  Impl& m = *impl_;
  const uint16_t b = g.blocks[1], c = g.blocks[2];
  const uint16_t onPi = g.blocks[3];
  if (state_.pi && onPi == *state_.pi) return;  // not another network
  auto it = std::find_if(state_.otherNetworks.begin(), state_.otherNetworks.end(),
                         [&](const OtherNetwork& on) { return on.pi == onPi; });
  if (it == state_.otherNetworks.end()) {
    if (state_.otherNetworks.size() >= kMaxOtherNetworks) return;
    OtherNetwork on;
    on.pi = onPi;
    on.ps = std::string(8, '_');
    state_.otherNetworks.push_back(on);
    m.onRaw.push_back(Impl::OnRaw{onPi, {}, 0, std::nullopt});
    it = state_.otherNetworks.end() - 1;
  }
  OtherNetwork& on = *it;
  Impl::OnRaw& raw = *std::find_if(m.onRaw.begin(), m.onRaw.end(),
                                   [&](const Impl::OnRaw& r) { return r.pi == onPi; });
  on.lastSeenMs = g.timeMs;
  bool changed = false;
  const bool tpOn = (b & 0x0010) != 0;
  if (tpOn != on.tp) {
    on.tp = tpOn;
    changed = true;
  }
  if (versionB) {
    // A switch of the other network's TA: reported once per change of 14B's flag, whatever
    // variant 13 of 14A said meanwhile.
    const bool ta = (b & 0x0008) != 0;
    on.ta = ta;
    if (raw.switchTa != ta) {
      raw.switchTa = ta;
      Emit(EventKind::OtherNetworkTa, onPi, ta);
    }
  } else if (g.Usable(2)) {
    const int variant = b & 0x0F;
    const OtherNetwork before = on;
    if (variant <= 3) {
      const auto chars = Bytes(c);
      raw.ps[static_cast<size_t>(variant * 2)] = chars[0];
      raw.ps[static_cast<size_t>(variant * 2 + 1)] = chars[1];
      raw.present = static_cast<uint8_t>(raw.present | 1u << variant);
      std::string ps;
      for (int i = 0; i < 8; ++i) {
        ps += (raw.present >> (i / 2) & 1) ? CharacterUtf8(raw.ps[static_cast<size_t>(i)]) : "_";
      }
      on.ps = ps;
      on.psComplete = raw.present == 0x0F;
    } else if (variant == 4) {
      const uint8_t c1 = static_cast<uint8_t>(c >> 8), c2 = static_cast<uint8_t>(c & 0xFF);
      std::optional<Frequency> f1, f2;
      if (c1 == 250) {
        f2 = AfCodeFrequency(c2, true);
      } else {
        if (c1 < 224) f1 = AfCodeFrequency(c1, false);
        f2 = AfCodeFrequency(c2, false);
      }
      for (const auto& f : {f1, f2}) {
        if (f && on.af.size() < kMaxAfFrequencies &&
            std::find(on.af.begin(), on.af.end(), *f) == on.af.end()) {
          on.af.push_back(*f);
        }
      }
    } else if (variant <= 9) {
      const std::optional<Frequency> tuned = AfCodeFrequency(static_cast<uint8_t>(c >> 8), false);
      const std::optional<Frequency> mapped =
          AfCodeFrequency(static_cast<uint8_t>(c & 0xFF), variant == 9);
      if (tuned && mapped) {
        const std::pair<Frequency, Frequency> pair{*tuned, *mapped};
        if (std::find(on.mapped.begin(), on.mapped.end(), pair) == on.mapped.end() &&
            on.mapped.size() < kMaxAfFrequencies) {
          on.mapped.push_back(pair);
        }
      }
    } else if (variant == 12) {
      on.linkage = c;
    } else if (variant == 13) {
      on.pty = static_cast<uint8_t>(c >> 11);
      on.ta = (c & 1) != 0;
    } else if (variant == 14) {
      if ((c >> 11) != 0) on.pin = PinOf(c);
    }
    changed = changed || on.ps != before.ps || on.af != before.af || on.mapped != before.mapped ||
              on.linkage != before.linkage || on.pty != before.pty || on.ta != before.ta ||
              !SamePin(on.pin, before.pin);
  }
  if (changed) Emit(EventKind::OtherNetworkChanged, onPi);
}

// Group 15A: Long PS (eight segments of four UTF-8 bytes); 15B: TA and M/S as in 0B.
void Decoder::Group15(const Group& g, bool versionB) {
  const uint16_t b = g.blocks[1];
  if (versionB) {
    SetTa((b & 0x0010) != 0);
    SetMusic((b & 0x0008) != 0);
    return;
  }
  if (!g.Usable(2) || !g.Usable(3)) return;
  impl_->longPs.Add(b & 0x07, Bytes(g.blocks[2], g.blocks[3]));
  TextDone(impl_->longPs, state_.longPs, EventKind::LongPsChanged, true, true);
}

void Decoder::ForwardOda(const Group& g, GroupType type) {
  if (type.number == 3 && !type.versionB) return;  // the registry itself
  const bool payload = g.Usable(2) && g.Usable(3);
  auto registered = [&](uint16_t aid) -> const OdaRegistration* {
    for (const OdaRegistration& r : state_.odas) {
      if (r.aid == aid) return &r;
    }
    return nullptr;
  };
  if (payload && state_.rtPlus.registered && state_.rtPlus.group == type) RtPlusGroup(g);
  if (!payload) return;
  for (const Impl::Attached& a : impl_->attached) {
    const OdaRegistration* r = registered(a.aid);
    std::optional<GroupType> carried = a.defaultGroup;
    if (r && r->carried) carried = r->group;
    if (carried && *carried == type) a.handler->OnGroup(g);
  }
}

// RadioText+: item flags in block B, two tags (content type, start, length) over C and D.
void Decoder::RtPlusGroup(const Group& g) {
  const uint16_t b = g.blocks[1], c = g.blocks[2], d = g.blocks[3];
  RtPlus& rp = state_.rtPlus;
  const bool toggle = (b & 0x0010) != 0, running = (b & 0x0008) != 0;
  std::array<Impl::RawTag, 2> tags{};
  tags[0].type = static_cast<uint8_t>((b & 0x07) << 3 | c >> 13);
  tags[0].start = static_cast<uint8_t>((c >> 7) & 0x3F);
  tags[0].length = static_cast<uint8_t>(((c >> 1) & 0x3F) + 1);
  tags[1].type = static_cast<uint8_t>((c & 1) << 5 | d >> 11);
  tags[1].start = static_cast<uint8_t>((d >> 5) & 0x3F);
  tags[1].length = static_cast<uint8_t>((d & 0x1F) + 1);
  bool changed = toggle != rp.itemToggle || running != rp.itemRunning;
  rp.itemToggle = toggle;
  rp.itemRunning = running;
  for (size_t i = 0; i < 2; ++i) {
    Impl::RawTag& old = impl_->rtPlusTags[i];
    if (old.type != tags[i].type || old.start != tags[i].start || old.length != tags[i].length) {
      changed = true;
    }
    old = tags[i];
  }
  const bool texts = UpdateRtPlusTexts(true);
  if (texts || changed) Emit(EventKind::RtPlusChanged);
}

// Recomputes the tags' texts from the confirmed RadioText; true when anything changed. A change
// found here after a new RadioText is reported unless the caller reports it itself.
bool Decoder::UpdateRtPlusTexts(bool callerReports) {
  std::vector<RtPlusTag> tags;
  for (const Impl::RawTag& raw : impl_->rtPlusTags) {
    if (raw.type == 0) continue;  // the dummy class
    RtPlusTag tag{raw.type, raw.start, raw.length, {}};
    const std::vector<uint8_t>& rt = impl_->rtBytes;
    if (raw.start < rt.size()) {
      const size_t end = std::min<size_t>(rt.size(), static_cast<size_t>(raw.start) + raw.length);
      tag.text =
          TrimRight(TextUtf8(std::span<const uint8_t>(rt.data() + raw.start, end - raw.start)));
    }
    tags.push_back(tag);
  }
  if (tags == state_.rtPlus.tags) return false;
  state_.rtPlus.tags = tags;
  if (!callerReports) Emit(EventKind::RtPlusChanged);
  return true;
}

}  // namespace rds
