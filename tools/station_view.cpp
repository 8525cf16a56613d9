#include "station_view.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace fmradio {
namespace {

std::string Hex2(uint8_t v) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", v);
  return text;
}

std::string Format(const char* format, int a, int b, int c) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

std::string CivilText(const rds::CivilTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute);
  return text;
}

std::string GroupText(const rds::GroupType& g) {
  return std::to_string(g.number) + (g.versionB ? "B" : "A");
}

const char* Country(const rds::StationState& s) {
  if (!s.pi || !s.slowLabelling.ecc) return "";
  return rds::CountryName(*s.pi, *s.slowLabelling.ecc);
}

std::string PinText(const rds::ProgrammeItem& p) {
  return Format("day %d, %02d:%02d", p.day, p.hour, p.minute);
}

std::string FrequencyList(const std::vector<rds::Frequency>& list) {
  std::string out;
  for (const rds::Frequency& f : list) out += (out.empty() ? "" : " ") + FrequencyText(f);
  return out;
}

std::string AfText(const rds::AfState& af) {
  if (af.method == rds::AfMethod::B) {
    // By frequency, as the lists arrive in any order.
    std::vector<rds::AfMethodBList> lists = af.lists;
    auto byKHz = [](const rds::Frequency& a, const rds::Frequency& b) {
      return a.lfmf != b.lfmf ? b.lfmf : a.kHz < b.kHz;
    };
    std::sort(lists.begin(), lists.end(),
              [&](const auto& a, const auto& b) { return byKHz(a.tuned, b.tuned); });
    std::string out = "method B:";
    for (rds::AfMethodBList& l : lists) {
      std::sort(l.entries.begin(), l.entries.end(),
                [&](const auto& a, const auto& b) { return byKHz(a.frequency, b.frequency); });
      out += " " + FrequencyText(l.tuned) + " ->";
      for (const rds::AfEntry& e : l.entries) {
        out += " " + FrequencyText(e.frequency) + (e.regional ? " (regional)" : "");
      }
      if (!l.complete) out += " …";
      out += ";";
    }
    if (!out.empty() && out.back() == ';') out.pop_back();
    return out;
  }
  if (!af.list.empty()) {
    return FrequencyList(af.list) + (af.complete ? "" : " (incomplete)");
  }
  return af.noAf ? "none" : "";
}

bool AfComplete(const rds::AfState& af) {
  if (af.method != rds::AfMethod::B) return af.complete || af.noAf;
  for (const rds::AfMethodBList& l : af.lists) {
    if (!l.complete) return false;
  }
  return true;
}

std::string OtherNetworkText(const rds::OtherNetwork& on, bool rbds) {
  std::string out = Hex4(on.pi) + " \"" + on.ps + "\"";
  if (on.pty) out += std::string(" ") + rds::ProgrammeTypeName(*on.pty, rbds);
  if (on.tp) out += ", TP";
  if (on.ta && *on.ta) out += ", TA";
  if (!on.af.empty()) out += ", AF " + FrequencyList(on.af);
  for (const auto& [tuned, mapped] : on.mapped) {
    out += ", " + FrequencyText(tuned) + " -> " + FrequencyText(mapped);
  }
  return out;
}

void NullableString(Json& j, const char* key, bool has, const std::string& value) {
  j.Key(key);
  if (has) {
    j.String(value);
  } else {
    j.Null();
  }
}

void FrequencyJson(Json& j, const rds::Frequency& f) {
  j.BeginObject().Key("khz").Int(f.kHz).Key("band").String(f.lfmf ? "lf/mf" : "fm").EndObject();
}

void CivilJson(Json& j, const rds::CivilTime& t) {
  j.Key("year").Int(t.year).Key("month").Int(t.month).Key("day").Int(t.day);
  j.Key("hour").Int(t.hour).Key("minute").Int(t.minute);
}

void PiJson(Json& j, const rds::StationState& s) {
  NullableString(j, "pi", s.pi.has_value(), s.pi ? Hex4(*s.pi) : "");
  const std::string country = Country(s);
  NullableString(j, "country", !country.empty(), country);
}

void PtyJson(Json& j, const rds::StationState& s, bool rbds) {
  j.Key("pty");
  if (s.pty) {
    j.Int(*s.pty);
  } else {
    j.Null();
  }
  NullableString(j, "pty_name", s.pty.has_value(),
                 s.pty ? rds::ProgrammeTypeName(*s.pty, rbds) : "");
}

void PsJson(Json& j, const rds::StationState& s) {
  NullableString(j, "ps", s.pi.has_value(), PsText(s));
  j.Key("ps_complete").Bool(s.ps.complete);
}

void RadioTextJson(Json& j, const rds::StationState& s) {
  const rds::RadioText& rt = s.radioText;
  NullableString(j, "radiotext", rt.received, RadioTextShown(s));
  j.Key("radiotext_complete").Bool(rt.complete);
  NullableString(j, "radiotext_flag", rt.complete, std::string(1, rt.flag));
  NullableString(j, "radiotext_group", rt.complete, rt.versionB ? "2B" : "2A");
}

void TextJson(Json& j, const char* key, const rds::Text& t) {
  NullableString(j, key, t.complete, t.text);
}

void SlowLabellingJson(Json& j, const rds::StationState& s) {
  const rds::SlowLabelling& sl = s.slowLabelling;
  NullableString(j, "ecc", sl.ecc.has_value(), sl.ecc ? Hex2(*sl.ecc) : "");
  const char* language = sl.language ? rds::LanguageName(*sl.language) : "";
  NullableString(j, "language", *language != '\0', language);
  j.Key("pin");
  if (sl.pin) {
    j.BeginObject().Key("day").Int(sl.pin->day).Key("hour").Int(sl.pin->hour);
    j.Key("minute").Int(sl.pin->minute).EndObject();
  } else {
    j.Null();
  }
}

void ClockJson(Json& j, const rds::StationState& s) {
  j.Key("clock");
  if (!s.clock) {
    j.Null();
    return;
  }
  j.BeginObject();
  CivilJson(j, s.clock->utc);
  j.Key("offset_half_hours").Int(s.clock->offsetHalfHours);
  j.Key("local").BeginObject();
  CivilJson(j, s.clock->local);
  j.EndObject().EndObject();
}

void AfJson(Json& j, const rds::StationState& s) {
  const rds::AfState& af = s.af;
  j.Key("af").BeginObject();
  j.Key("method");
  if (af.method == rds::AfMethod::Unknown) {
    j.Null();
  } else {
    j.String(af.method == rds::AfMethod::A ? "A" : "B");
  }
  j.Key("no_af").Bool(af.noAf).Key("announced").Int(af.announced);
  j.Key("complete").Bool(af.complete).Key("frequencies").BeginArray();
  for (const rds::Frequency& f : af.list) FrequencyJson(j, f);
  j.EndArray().Key("lists").BeginArray();
  for (const rds::AfMethodBList& l : af.lists) {
    j.BeginObject().Key("tuned");
    FrequencyJson(j, l.tuned);
    j.Key("announced").Int(l.announced).Key("complete").Bool(l.complete);
    j.Key("entries").BeginArray();
    for (const rds::AfEntry& e : l.entries) {
      j.BeginObject().Key("frequency");
      FrequencyJson(j, e.frequency);
      j.Key("regional").Bool(e.regional).EndObject();
    }
    j.EndArray().EndObject();
  }
  j.EndArray().EndObject();
}

void OtherNetworksJson(Json& j, const rds::StationState& s, bool rbds) {
  j.Key("other_networks").BeginArray();
  for (const rds::OtherNetwork& on : s.otherNetworks) {
    j.BeginObject().Key("pi").String(Hex4(on.pi)).Key("ps").String(on.ps);
    j.Key("ps_complete").Bool(on.psComplete).Key("pty");
    if (on.pty) {
      j.Int(*on.pty);
    } else {
      j.Null();
    }
    NullableString(j, "pty_name", on.pty.has_value(),
                   on.pty ? rds::ProgrammeTypeName(*on.pty, rbds) : "");
    j.Key("tp").Bool(on.tp).Key("ta");
    if (on.ta) {
      j.Bool(*on.ta);
    } else {
      j.Null();
    }
    j.Key("af").BeginArray();
    for (const rds::Frequency& f : on.af) FrequencyJson(j, f);
    j.EndArray().Key("mapped").BeginArray();
    for (const auto& [tuned, mapped] : on.mapped) {
      j.BeginObject().Key("tuned");
      FrequencyJson(j, tuned);
      j.Key("other");
      FrequencyJson(j, mapped);
      j.EndObject();
    }
    j.EndArray();
    NullableString(j, "linkage", on.linkage.has_value(), on.linkage ? Hex4(*on.linkage) : "");
    j.EndObject();
  }
  j.EndArray();
}

void OdasJson(Json& j, const rds::StationState& s) {
  j.Key("odas").BeginArray();
  for (const rds::OdaRegistration& r : s.odas) {
    j.BeginObject().Key("aid").String(Hex4(r.aid));
    NullableString(j, "group", r.carried, GroupText(r.group));
    j.Key("message").String(Hex4(r.message)).EndObject();
  }
  j.EndArray();
}

void RtPlusJson(Json& j, const rds::StationState& s) {
  const rds::RtPlus& rp = s.rtPlus;
  j.Key("rtplus");
  if (!rp.registered) {
    j.Null();
    return;
  }
  j.BeginObject().Key("item_running").Bool(rp.itemRunning).Key("item_toggle").Bool(rp.itemToggle);
  j.Key("tags").BeginArray();
  for (const rds::RtPlusTag& t : rp.tags) {
    j.BeginObject().Key("type").Int(t.contentType);
    j.Key("type_name").String(rds::RtPlusContentTypeName(t.contentType));
    j.Key("text").String(t.text).EndObject();
  }
  j.EndArray().EndObject();
}

void TaJson(Json& j, const rds::StationState& s) {
  j.Key("tp").Bool(s.tp).Key("ta").Bool(s.ta.value_or(false));
}

void MusicJson(Json& j, const rds::StationState& s) {
  j.Key("music");
  if (s.music) {
    j.Bool(*s.music);
  } else {
    j.Null();
  }
}

void CountsJson(Json& j, const rds::StationState& s) {
  j.Key("groups").Int(static_cast<int64_t>(s.groups)).Key("group_types").BeginObject();
  for (int i = 0; i < 32; ++i) {
    if (uint32_t n = s.groupCounts[static_cast<size_t>(i)]) j.Key(GroupTypeName(i)).Int(n);
  }
  j.EndObject();
  const rds::BlockErrorRate& e = s.blockErrors;
  j.Key("block_errors").BeginObject().Key("blocks").Int(e.blocks);
  j.Key("uncorrectable").Int(e.uncorrectable).Key("corrected").Int(e.corrected).EndObject();
}

}  // namespace

std::string Hex4(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

std::string GroupTypeName(int index) {
  return std::to_string(index / 2) + (index % 2 != 0 ? "B" : "A");
}

std::string GroupCountsText(const rds::StationState& s) {
  std::string out = std::to_string(s.groups) + " groups:";
  for (int i = 0; i < 32; ++i) {
    if (uint32_t n = s.groupCounts[static_cast<size_t>(i)]) {
      out += " " + GroupTypeName(i) + " " + std::to_string(n);
    }
  }
  return out;
}

std::string FrequencyText(const rds::Frequency& f) {
  char text[32];
  if (f.lfmf) {
    std::snprintf(text, sizeof text, "%u kHz", f.kHz);
  } else {
    std::snprintf(text, sizeof text, "%.1f", f.kHz / 1000.0);
  }
  return text;
}

std::string ClockText(const rds::ClockTime& t) {
  const int offset = t.offsetHalfHours;
  char text[96];
  std::snprintf(text, sizeof text, "%s local (UTC%c%d:%02d), %02d:%02d UTC",
                CivilText(t.local).c_str(), offset < 0 ? '-' : '+', std::abs(offset) / 2,
                std::abs(offset) % 2 * 30, t.utc.hour, t.utc.minute);
  return text;
}

std::string PsText(const rds::StationState& s) {
  return s.ps.complete ? s.ps.text : s.ps.partial.empty() ? std::string(8, '_') : s.ps.partial;
}

std::string RadioTextShown(const rds::StationState& s) {
  return s.radioText.complete ? s.radioText.text : s.radioText.partial;
}

std::string FlagsText(const rds::StationState& s, bool rbds) {
  std::string out = s.pty ? rds::ProgrammeTypeName(*s.pty, rbds) : "no programme type";
  if (s.tp) out += ", TP";
  if (s.ta.value_or(false)) out += ", TA";
  return out;
}

std::vector<StationRow> StationRows(const rds::StationState& s, bool rbds) {
  std::vector<StationRow> rows;
  if (!s.pi) return rows;
  const std::string country = Country(s);
  rows.push_back({"PI", Hex4(*s.pi) + (country.empty() ? "" : " (" + country + ")")});
  rows.push_back(
      {"PS", "\"" + PsText(s) + "\"" + (s.ps.complete ? "" : " (incomplete)"), s.ps.complete});
  if (s.radioText.received) {
    const rds::RadioText& rt = s.radioText;
    std::string value = "\"" + RadioTextShown(s) + "\"";
    if (rt.complete) {
      value += std::string(" (") + (rt.versionB ? "2B" : "2A") + ", text " + rt.flag + ")";
    } else {
      value += " (incomplete)";
    }
    rows.push_back({"RadioText", value, rt.complete});
  } else {
    rows.push_back({"RadioText", "none", false});
  }
  rows.push_back({"Programme", FlagsText(s, rbds)});
  if (s.ptyn.complete) rows.push_back({"PTYN", "\"" + s.ptyn.text + "\""});
  if (s.longPs.complete) rows.push_back({"Long PS", "\"" + s.longPs.text + "\""});
  if (s.clock) rows.push_back({"Clock", ClockText(*s.clock)});
  const std::string af = AfText(s.af);
  if (!af.empty()) rows.push_back({"AF", af, AfComplete(s.af)});
  const rds::SlowLabelling& sl = s.slowLabelling;
  if (sl.language) {
    const char* name = rds::LanguageName(*sl.language);
    rows.push_back({"Language", *name ? name : "code " + std::to_string(*sl.language)});
  }
  if (sl.ecc && country.empty()) rows.push_back({"ECC", Hex2(*sl.ecc)});
  if (sl.pin) rows.push_back({"Programme item", PinText(*sl.pin)});
  for (const rds::RtPlusTag& t : s.rtPlus.tags) {
    rows.push_back({rds::RtPlusContentTypeName(t.contentType), "\"" + t.text + "\""});
  }
  for (const rds::OtherNetwork& on : s.otherNetworks) {
    rows.push_back({"Other network", OtherNetworkText(on, rbds)});
  }
  for (const rds::OdaRegistration& r : s.odas) {
    rows.push_back({"ODA", Hex4(r.aid) + (r.carried ? " in " + GroupText(r.group) : "")});
  }
  return rows;
}

std::vector<StationRow> SettledRows::Changed(const std::vector<StationRow>& rows) {
  std::vector<StationRow> changed;
  for (const StationRow& row : rows) {
    if (!row.settled) continue;
    auto it = std::find_if(shown_.begin(), shown_.end(),
                           [&](const StationRow& r) { return r.label == row.label; });
    if (it != shown_.end() && it->value == row.value) continue;
    changed.push_back(row);
    if (it == shown_.end()) {
      shown_.push_back(row);
    } else {
      *it = row;
    }
  }
  return changed;
}

void StationJson(Json& j, const rds::StationState& s, bool rbds) {
  PiJson(j, s);
  PtyJson(j, s, rbds);
  TaJson(j, s);
  MusicJson(j, s);
  PsJson(j, s);
  RadioTextJson(j, s);
  TextJson(j, "long_ps", s.longPs);
  TextJson(j, "ptyn", s.ptyn);
  SlowLabellingJson(j, s);
  ClockJson(j, s);
  AfJson(j, s);
  OtherNetworksJson(j, s, rbds);
  OdasJson(j, s);
  RtPlusJson(j, s);
  CountsJson(j, s);
}

void EventJson(Json& j, const rds::Event& e, const rds::StationState& s, bool rbds) {
  j.Key("device_ms").Int(e.timeMs);
  switch (e.kind) {
    case rds::EventKind::PiChanged:
      j.Key("event").String("pi");
      PiJson(j, s);
      break;
    case rds::EventKind::PtyChanged:
      j.Key("event").String("pty");
      PtyJson(j, s, rbds);
      break;
    case rds::EventKind::TpChanged:
    case rds::EventKind::TaChanged:
      j.Key("event").String(e.kind == rds::EventKind::TpChanged ? "tp" : "ta");
      TaJson(j, s);
      break;
    case rds::EventKind::MusicSpeechChanged:
      j.Key("event").String("music");
      MusicJson(j, s);
      break;
    case rds::EventKind::PsChanged:
      j.Key("event").String("ps");
      PsJson(j, s);
      break;
    case rds::EventKind::RadioTextChanged:
      j.Key("event").String("radiotext");
      RadioTextJson(j, s);
      break;
    case rds::EventKind::LongPsChanged:
      j.Key("event").String("long_ps");
      TextJson(j, "long_ps", s.longPs);
      break;
    case rds::EventKind::PtynChanged:
      j.Key("event").String("ptyn");
      TextJson(j, "ptyn", s.ptyn);
      break;
    case rds::EventKind::AfChanged:
      j.Key("event").String("af");
      AfJson(j, s);
      break;
    case rds::EventKind::SlowLabellingChanged:
      j.Key("event").String("slow_labelling");
      PiJson(j, s);
      SlowLabellingJson(j, s);
      break;
    case rds::EventKind::ClockTime:
      j.Key("event").String("clock");
      ClockJson(j, s);
      break;
    case rds::EventKind::OtherNetworkChanged:
    case rds::EventKind::OtherNetworkTa:
      j.Key("event").String(e.kind == rds::EventKind::OtherNetworkTa ? "other_network_ta"
                                                                     : "other_networks");
      j.Key("other_pi").String(Hex4(static_cast<uint16_t>(e.value)));
      if (e.kind == rds::EventKind::OtherNetworkTa) j.Key("other_ta").Bool(e.flag);
      OtherNetworksJson(j, s, rbds);
      break;
    case rds::EventKind::OdaRegistered:
      j.Key("event").String("odas");
      OdasJson(j, s);
      break;
    case rds::EventKind::RtPlusChanged:
      j.Key("event").String("rtplus");
      RtPlusJson(j, s);
      break;
  }
}

}  // namespace fmradio
