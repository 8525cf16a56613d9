#include "reports.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "json_writer.h"

namespace fmradio {

namespace {

const char* BandName(Band band) {
  return band == Band::Japan ? "japan" : "eu";
}

void Print(std::FILE* out, const Json& json) {
  std::fprintf(out, "%s\n", json.Text().c_str());
  std::fflush(out);
}

void ReceptionJson(Json& j, const Reception& r) {
  j.Key("mhz").Number(r.megahertz, 2);
  j.Key("in_band").Bool(r.inBand);
  j.Key("level").Int(r.level);
  j.Key("if_count").Int(r.ifCount);
  j.Key("pll_locked").Bool(r.pllLocked);
}

// 95, 87.5, 101.45: the frequency without trailing zeros.
std::string MegahertzText(double mhz) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", mhz);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

void LossJson(Json& j, const RdsLoss& loss) {
  j.Key("rds_blocks_late").Int(loss.late).Key("rds_blocks_out_of_sequence").Int(loss.outOfSequence);
}

}  // namespace

std::string LossText(const RdsLoss& loss) {
  return std::to_string(loss.late) + " blocks late, " + std::to_string(loss.outOfSequence) +
         " out of sequence";
}

std::string StationText(const ScanStation& s) {
  const std::string ps = s.pi           ? "\"" + s.ps + "\""
                         : s.loss.Any() ? "(RDS lost: " + LossText(s.loss) + ")"
                                        : "(no RDS)";
  char text[128];
  std::snprintf(text, sizeof text, "%6.2f  %5d  %2d  %-4s  ", static_cast<double>(s.megahertz),
                s.level, s.ifCount, s.pi ? Hex4(*s.pi).c_str() : "-");
  return text + ps;
}

std::string OutsideBandNote(float megahertz, Band band) {
  const bool japan = band == Band::Japan;
  const double bottom = japan ? 76.0 : 87.5, top = japan ? 90.0 : 108.0;
  const double mhz = megahertz;
  if (mhz >= bottom - 0.0005 && mhz <= top + 0.0005) return "";
  return MegahertzText(mhz) + " MHz is outside the " + (japan ? "Japan" : "US/Europe") + " band, " +
         MegahertzText(bottom) + "\u2013" + MegahertzText(top);
}

void ReportTuned(std::FILE* out, bool json, const TunedReport& t) {
  const Reception& r = t.reception;
  if (json) {
    Json j;
    j.BeginObject().Key("command").String(t.command);
    if (!t.direction.empty()) j.Key("direction").String(t.direction);
    if (t.asked) j.Key("asked_mhz").Number(*t.asked, 2);
    ReceptionJson(j, r);
    j.Key("band_edge").Bool(t.bandEdge);
    if (!t.note.empty()) j.Key("note").String(t.note);
    j.EndObject();
    Print(out, j);
    return;
  }
  if (!t.note.empty()) std::fprintf(out, "%s\n", t.note.c_str());
  std::string what = t.command == "tune"   ? "Tuned"
                     : t.command == "seek" ? "Seek " + t.direction + ":"
                                           : "Step " + t.direction + ":";
  char where[64];
  if (t.command == "tune" && t.asked && std::fabs(*t.asked - r.megahertz) >= 0.005f) {
    std::snprintf(where, sizeof where, "%.2f MHz (the tuner reports %.2f MHz)",
                  static_cast<double>(*t.asked), static_cast<double>(r.megahertz));
  } else {
    std::snprintf(where, sizeof where, "%.2f MHz", static_cast<double>(r.megahertz));
  }
  std::fprintf(out, "%s %s%s, level %d, IF count %d%s%s\n", what.c_str(), where,
               r.inBand ? "" : " (outside the band)", r.level, r.ifCount,
               r.pllLocked ? "" : ", PLL not locked", t.bandEdge ? " (band edge, no station)" : "");
  std::fflush(out);
}

void ReportScan(std::FILE* out, bool json, const ScanResult& scan) {
  if (json) {
    Json j;
    j.BeginObject().Key("command").String("scan").Key("band").String(BandName(scan.band));
    j.Key("level").Int(scan.level).Key("device_seconds").Number(scan.deviceSeconds, 3);
    j.Key("interrupted").Bool(scan.interrupted);
    j.Key("stations").BeginArray();
    for (const ScanStation& s : scan.stations) {
      j.BeginObject().Key("mhz").Number(s.megahertz, 2).Key("level").Int(s.level);
      j.Key("if_count").Int(s.ifCount).Key("pi");
      if (s.pi) {
        j.String(Hex4(*s.pi));
      } else {
        j.Null();
      }
      j.Key("ps");
      if (s.pi) {
        j.String(s.ps);
      } else {
        j.Null();
      }
      j.Key("ps_complete").Bool(s.psComplete);
      j.Key("rds").String(s.pi ? "received" : s.loss.Any() ? "lost" : "none");
      LossJson(j, s.loss);
      j.EndObject();
    }
    j.EndArray().Key("image_stops").BeginArray();
    for (const ImageStop& i : scan.images) {
      j.BeginObject().Key("mhz").Number(i.megahertz, 2).Key("search_level").Int(i.searchLevel);
      j.Key("tuned_level").Int(i.tunedLevel).EndObject();
    }
    j.EndArray().Key("back").BeginObject();
    ReceptionJson(j, scan.back);
    j.EndObject().EndObject();
    Print(out, j);
    return;
  }
  std::fprintf(out, "Scan of the %s band, stop level %d: %zu stations in %.1f s of device time%s\n",
               scan.band == Band::Japan ? "Japan" : "US/Europe", scan.level, scan.stations.size(),
               scan.deviceSeconds, scan.interrupted ? " (interrupted)" : "");
  std::fprintf(out, "     MHz  level  IF  PI    PS\n");
  for (const ScanStation& s : scan.stations) std::fprintf(out, "  %s\n", StationText(s).c_str());
  for (const ImageStop& i : scan.images) {
    std::fprintf(out,
                 "  (%.2f MHz: the search stopped at level %d, a tune there hears level %d: the "
                 "image of a station 450 kHz away)\n",
                 static_cast<double>(i.megahertz), i.searchLevel, i.tunedLevel);
  }
  std::fprintf(out, "Back on %.2f MHz, level %d, IF count %d\n",
               static_cast<double>(scan.back.megahertz), scan.back.level, scan.back.ifCount);
  std::fflush(out);
}

void ReportSweep(std::FILE* out, bool json, const SweepResult& sweep, const std::string& plotFile,
                 const PlotGeometry* plot) {
  auto stationAt = [&](float mhz) -> const ScanStation* {
    for (const ScanStation& s : sweep.stations) {
      if (std::fabs(s.megahertz - mhz) < 0.05f) return &s;
    }
    return nullptr;
  };
  if (json) {
    Json j;
    j.BeginObject().Key("command").String("sweep").Key("band").String(BandName(sweep.band));
    j.Key("device_seconds").Number(sweep.deviceSeconds, 3);
    j.Key("interrupted").Bool(sweep.interrupted).Key("points").BeginArray();
    for (const SweepPoint& p : sweep.points) {
      j.BeginObject().Key("mhz").Number(p.megahertz, 2).Key("level").Int(p.level);
      j.Key("if_count").Int(p.ifCount).EndObject();
    }
    j.EndArray().Key("stations").BeginArray();
    for (const ScanStation& s : sweep.stations) {
      j.BeginObject().Key("mhz").Number(s.megahertz, 2).Key("pi");
      if (s.pi) {
        j.String(Hex4(*s.pi)).Key("ps").String(s.ps);
      } else {
        j.Null().Key("ps").Null();
      }
      j.EndObject();
    }
    j.EndArray().Key("plot");
    if (plot != nullptr) {
      j.BeginObject().Key("file").String(plotFile).Key("width").Int(plot->width);
      j.Key("height").Int(plot->height).Key("left").Int(plot->left).Key("top").Int(plot->top);
      j.Key("right").Int(plot->right).Key("bottom").Int(plot->bottom);
      j.Key("labelled").Bool(plot->labelled).EndObject();
    } else {
      j.Null();
    }
    j.Key("back").BeginObject();
    ReceptionJson(j, sweep.back);
    j.EndObject().EndObject();
    Print(out, j);
    return;
  }
  // A bar chart: a row per 100 kHz step, a '#' per level step.
  std::fprintf(out, "Sweep of the %s band: %zu steps in %.1f s of device time%s\n",
               sweep.band == Band::Japan ? "Japan" : "US/Europe", sweep.points.size(),
               sweep.deviceSeconds, sweep.interrupted ? " (interrupted)" : "");
  std::fprintf(out, "     MHz  level            IF\n");
  for (const SweepPoint& p : sweep.points) {
    std::string name;
    if (const ScanStation* s = stationAt(p.megahertz)) {
      name = s->pi ? "  \"" + s->ps + "\"" : "  (no RDS)";
    }
    std::fprintf(out, "  %6.2f  %-15s %2d  %3d%s\n", static_cast<double>(p.megahertz),
                 std::string(static_cast<size_t>(std::clamp(p.level, 0, 15)), '#').c_str(), p.level,
                 p.ifCount, name.c_str());
  }
  if (plot != nullptr) std::fprintf(out, "Spectrum drawn to %s\n", plotFile.c_str());
  std::fprintf(out, "Back on %.2f MHz, level %d, IF count %d\n",
               static_cast<double>(sweep.back.megahertz), sweep.back.level, sweep.back.ifCount);
  std::fflush(out);
}

void ReportListen(std::FILE* out, bool json, const ListenReport& listen) {
  const rds::StationState& station = *listen.station;
  const Reception& r = listen.reception;
  if (json) {
    Json j;
    j.BeginObject().Key("command").String("listen");
    ReceptionJson(j, r);
    j.Key("device_seconds").Number(listen.deviceSeconds, 3);
    j.Key("interrupted").Bool(listen.interrupted);
    StationJson(j, station, listen.rbds);
    LossJson(j, listen.loss);
    j.EndObject();
    Print(out, j);
    return;
  }
  std::fprintf(out, "\nStation %.2f MHz, %.1f s of device time%s\n",
               static_cast<double>(r.megahertz), listen.deviceSeconds,
               listen.interrupted ? " (interrupted)" : "");
  if (station.pi) {
    for (const StationRow& row : StationRows(station, listen.rbds)) {
      std::fprintf(out, "  %-15s %s\n", row.label.c_str(), row.value.c_str());
    }
  } else if (listen.loss.Any()) {
    std::fprintf(out, "  RDS lost: no whole group, %s\n", LossText(listen.loss).c_str());
  } else {
    std::fprintf(out, "  no RDS received\n");
  }
  std::fprintf(out, "Reception: level %d of 15, IF counter %d, PLL %s\n", r.level, r.ifCount,
               r.pllLocked ? "locked" : "not locked");
  std::fprintf(out, "  %s\n", GroupCountsText(station).c_str());
  std::fflush(out);
}

void ReportStatus(std::FILE* out, bool json, const StatusReport& status) {
  const SignalStrength& s = status.strength;
  const TmcStatus& t = status.tmc;
  if (json) {
    Json j;
    j.BeginObject().Key("command").String("status");
    j.Key("mhz").Number(status.reception.megahertz, 2);
    j.Key("level").Int(s.level).Key("group_rate_percent").Int(s.groupRatePercent);
    j.Key("if_count").Int(s.ifCount).Key("good_block_percent").Int(s.goodBlockPercent);
    j.Key("tmc").BeginObject();
    j.Key("pll_locked").Bool(t.pllLocked).Key("level").Int(t.level);
    j.Key("if_count").Int(t.ifCount).Key("frame_errors").Int(t.frameErrors);
    j.Key("set_hz").Int(t.setHz).Key("check_hz").Int(t.checkHz);
    j.Key("band").String(t.band).Key("power_mode").String(t.powerMode);
    j.Key("stop_level").String(t.stopLevel);
    j.Key("total_frames").Int(t.totalFrames).Key("overflow").Int(t.overflow);
    j.Key("sync").Int(t.sync).Key("group_types").BeginObject();
    for (int i = 0; i < 32; ++i) j.Key(GroupTypeName(i)).Int(t.groupTypes[static_cast<size_t>(i)]);
    j.EndObject().EndObject();
    j.Key("dump").BeginArray();
    for (const std::string& line : t.lines) j.String(line);
    j.EndArray().EndObject();
    Print(out, j);
    return;
  }
  std::fprintf(out,
               "Status at %.2f MHz: level %d of 15, group rate %d%%, IF count %d, good blocks "
               "%d%%\n",
               static_cast<double>(status.reception.megahertz), s.level, s.groupRatePercent,
               s.ifCount, s.goodBlockPercent);
  for (const std::string& line : t.lines) std::fprintf(out, "  %s\n", line.c_str());
  std::fflush(out);
}

void ReportError(std::FILE* out, bool json, const std::string& command, const std::string& error) {
  if (json) {
    Json j;
    j.BeginObject().Key("command").String(command).Key("error").String(error).EndObject();
    Print(out, j);
  }
}

}  // namespace fmradio
