// TMC text and JSON (see tmc_view.h).
#include "tmc_view.h"

#include <cstdio>

#include "station_view.h"

namespace fmradio {
namespace {

using rds::tmc::FreeField;
using rds::tmc::Label;

std::string Mhz(uint32_t kHz) {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", kHz / 1000.0);
  return text;
}

std::string EventName(const TmcTables& t, uint16_t code) {
  const rds::tmc::EventInfo* info = t.events ? t.events->Find(code) : nullptr;
  return info ? info->text : "";
}

std::string LocationName(const TmcTables& t, const rds::tmc::Service& s, uint16_t code) {
  if (!t.locations || !s.Ltn()) return "";
  return t.locations->Describe(*s.Ltn(), code);
}

// "402 queuing traffic" / "402"
std::string Coded(uint16_t code, const std::string& name) {
  return name.empty() ? std::to_string(code) : std::to_string(code) + " " + name;
}

// The text of one free-format field.
std::string FieldText(const FreeField& f, const rds::tmc::Service& s, const TmcTables& t) {
  const uint8_t v8 = static_cast<uint8_t>(f.value & 0xFF);
  switch (f.label) {
    case Label::Duration:
      return "duration " + std::to_string(f.value);
    case Label::ControlCode:
      return std::string("control: ") + rds::tmc::ControlCodeName(v8);
    case Label::Length: {
      int km = rds::tmc::LengthKm(v8);
      return km > 100 ? "length over 100 km" : "length " + std::to_string(km) + " km";
    }
    case Label::SpeedLimit:
      return "speed limit " + std::to_string(rds::tmc::SpeedLimitKmh(v8)) + " km/h";
    case Label::Quantifier5:
    case Label::Quantifier8:
      return "quantifier " + std::to_string(f.value);
    case Label::Supplementary: {
      const std::string* name = t.events ? t.events->Supplementary(f.value) : nullptr;
      return "supplementary " + Coded(f.value, name ? *name : "");
    }
    case Label::StartTime:
      return "start " + rds::tmc::TimeCodeText(v8);
    case Label::StopTime:
      return "stop " + rds::tmc::TimeCodeText(v8);
    case Label::AdditionalEvent:
      return "and event " + Coded(f.value, EventName(t, f.value));
    case Label::DiversionRoute:
      return "diversion via " + Coded(f.value, LocationName(t, s, f.value));
    case Label::Destination:
      return "destination " + Coded(f.value, LocationName(t, s, f.value));
    case Label::CrossLinkage:
      return "source on another route " + Coded(f.value, LocationName(t, s, f.value));
    case Label::Separator:
      return "/";
    case Label::Reserved12:
    case Label::Reserved15:
      return "reserved " + std::to_string(static_cast<int>(f.label)) + ":" +
             std::to_string(f.value);
  }
  return "";
}

}  // namespace

std::string TmcServiceText(const rds::tmc::Service& s) {
  if (!s.Known()) return "none";
  const rds::tmc::ServiceBits& v0 = *s.variant0;
  std::string text = s.encrypted ? "encrypted" : "LTN " + std::to_string(v0.ltn);
  if (s.Sid()) text += ", SID " + std::to_string(*s.Sid());
  text += ", scope " + rds::tmc::ScopeLetters(v0.scope);
  if (v0.afi) text += ", AFI";
  text += v0.enhancedMode ? ", enhanced mode" : ", basic mode";
  if (s.variant1) {
    if (v0.enhancedMode) {
      text += ", activity " + std::to_string(rds::tmc::ActivitySeconds(s.variant1->activityTime)) +
              " s, window " + std::to_string(rds::tmc::WindowSeconds(s.variant1->windowTime)) +
              " s, delay " + std::to_string(rds::tmc::DelaySeconds(s.variant1->delayTime)) + " s";
    } else {
      text += ", gap " + std::to_string(rds::tmc::GapGroups(s.variant1->gap)) + " groups";
    }
  }
  if (!s.providerName.empty()) text += ", provider " + s.providerName;
  return text;
}

std::vector<std::string> TmcOtherNetworkLines(const rds::tmc::Service& s) {
  std::vector<std::string> lines;
  for (const rds::tmc::OtherTmcNetwork& n : s.otherNetworks) {
    std::string line = Hex4(n.pi) + ":";
    if (!n.afKHz.empty()) {
      line += " AF";
      for (uint32_t f : n.afKHz) line += " " + Mhz(f);
    }
    for (const auto& [tuned, other] : n.mappedKHz) line += " " + Mhz(tuned) + "->" + Mhz(other);
    if (n.ltn) line += " LTN " + std::to_string(*n.ltn);
    if (n.sid) line += " SID " + std::to_string(*n.sid);
    if (n.scope) line += " scope " + rds::tmc::ScopeLetters(*n.scope);
    lines.push_back(line);
  }
  return lines;
}

std::string TmcMessageText(const rds::tmc::Message& m, const rds::tmc::Service& s,
                           const TmcTables& t) {
  rds::tmc::DurationType type = rds::tmc::DurationTypeOf(m, t.events);
  std::string text = "event " + Coded(m.event, EventName(t, m.event));
  text += " | location " + Coded(m.location, LocationName(t, s, m.location));
  text += m.negative ? " | negative" : " | positive";
  text += ", extent " + std::to_string(m.extent);
  if (t.locations && s.Ltn() && m.extent > 0) {
    if (auto end = t.locations->Step(*s.Ltn(), m.location, m.negative, m.extent)) {
      text += " to " + Coded(*end, LocationName(t, s, *end));
    }
  }
  text +=
      " | duration " + std::to_string(m.duration) + ": " + rds::tmc::DurationText(m.duration, type);
  if (m.diversion) text += " | diversion advised";
  if (!m.fields.empty()) {
    text += " |";
    for (const FreeField& f : m.fields) text += " " + FieldText(f, s, t) + ";";
    text.pop_back();
  }
  return text;
}

void TmcServiceJson(Json& j, const rds::tmc::Service& s) {
  j.Key("service").BeginObject();
  j.Key("known").Bool(s.Known());
  if (s.Known()) {
    j.Key("encrypted").Bool(s.encrypted);
    j.Key("ltn").Int(s.variant0->ltn);
    j.Key("afi").Bool(s.variant0->afi);
    j.Key("enhanced_mode").Bool(s.variant0->enhancedMode);
    j.Key("scope").String(rds::tmc::ScopeLetters(s.variant0->scope));
  }
  if (s.variant1) {
    j.Key("sid").Int(s.variant1->sid);
    j.Key("gap_groups").Int(rds::tmc::GapGroups(s.variant1->gap));
  }
  j.Key("provider").String(s.providerName);
  j.Key("provider_complete").Bool(s.providerNameComplete);
  j.Key("other_networks").BeginArray();
  for (const rds::tmc::OtherTmcNetwork& n : s.otherNetworks) {
    j.BeginObject().Key("pi").String(Hex4(n.pi));
    j.Key("af_khz").BeginArray();
    for (uint32_t f : n.afKHz) j.Int(f);
    j.EndArray();
    j.Key("mapped_khz").BeginArray();
    for (const auto& [tuned, other] : n.mappedKHz) j.BeginArray().Int(tuned).Int(other).EndArray();
    j.EndArray();
    if (n.ltn) j.Key("ltn").Int(*n.ltn);
    if (n.sid) j.Key("sid").Int(*n.sid);
    if (n.scope) j.Key("scope").String(rds::tmc::ScopeLetters(*n.scope));
    j.EndObject();
  }
  j.EndArray();
  j.Key("user_groups").Int(s.userGroups);
  j.Key("tuning_groups").Int(s.tuningGroups);
  j.Key("encrypted_groups").Int(s.encryptedGroups);
  j.EndObject();
}

void TmcMessageJson(Json& j, const rds::tmc::Message& m, const rds::tmc::Service& s,
                    const TmcTables& t) {
  rds::tmc::DurationType type = rds::tmc::DurationTypeOf(m, t.events);
  j.Key("event_code").Int(m.event);
  j.Key("event_text").String(EventName(t, m.event));
  j.Key("location_code").Int(m.location);
  j.Key("location_text").String(LocationName(t, s, m.location));
  j.Key("direction").String(m.negative ? "negative" : "positive");
  j.Key("extent").Int(m.extent);
  j.Key("duration").Int(m.duration);
  j.Key("duration_text").String(rds::tmc::DurationText(m.duration, type));
  j.Key("diversion").Bool(m.diversion);
  j.Key("multi_group").Bool(m.multiGroup);
  j.Key("fields").BeginArray();
  for (const FreeField& f : m.fields) {
    j.BeginObject()
        .Key("label")
        .Int(static_cast<int>(f.label))
        .Key("name")
        .String(rds::tmc::LabelName(f.label))
        .Key("value")
        .Int(f.value)
        .Key("text")
        .String(FieldText(f, s, t))
        .EndObject();
  }
  j.EndArray();
  j.Key("received_ms").Int(m.firstMs);
  j.Key("updated_ms").Int(m.updatedMs);
  j.Key("expires_ms").Int(m.expiresMs);
}

}  // namespace fmradio
