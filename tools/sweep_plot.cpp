#include "sweep_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "raster/Context.h"
#include "raster/Png.h"

namespace fmradio {

namespace {

constexpr int32_t kWidth = 1200, kHeight = 480;
constexpr int32_t kLeft = 56, kRight = kWidth - 24, kTop = 96, kBottom = kHeight - 48;
constexpr int kLevels = 15;

constexpr raster::Colour kPaper = raster::Rgb(255, 255, 255);
constexpr raster::Colour kGrid = raster::Rgb(222, 226, 232);
constexpr raster::Colour kAxis = raster::Rgb(60, 64, 72);
constexpr raster::Colour kBar = raster::Rgb(38, 92, 168);
constexpr raster::Colour kStation = raster::Rgb(200, 40, 40);

std::u16string Wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());  // the texts here are ASCII
}

class Plot {
 public:
  Plot(const SweepResult& sweep, raster::Bitmap& bitmap)
      : sweep_(sweep), dc_(bitmap, bitmap.bounds()) {
    const bool japan = sweep.band == Band::Japan;
    lowTenth_ = japan ? 760 : 875;
    const int highTenth = japan ? 900 : 1080;
    // Every step of the band has its place, also those an interrupted sweep did not reach.
    steps_ = static_cast<size_t>(highTenth - lowTenth_ + 1);
    font_ = raster::CreateFontObject(14, 400);
    title_ = raster::CreateFontObject(18, 700);
  }
  ~Plot() {
    dc_.Select(raster::StockObject(raster::ObjectKind::kFont));
    raster::DeleteObject(font_);
    raster::DeleteObject(title_);
  }

  bool labelled() const { return font_ != nullptr; }

  void Draw() {
    dc_.FillRect({0, 0, kWidth, kHeight}, kPaper);
    dc_.SetBackgroundMode(raster::kTransparent);
    Grid();
    Bars();
    Stations();
    Frame();
  }

 private:
  // The left edge of step i.
  int32_t X(size_t i) const {
    return kLeft + static_cast<int32_t>(static_cast<int64_t>(i) * (kRight - kLeft) /
                                        static_cast<int64_t>(steps_));
  }
  int32_t Y(int level) const { return kBottom - level * (kBottom - kTop) / kLevels; }
  size_t StepOf(float mhz) const {
    const long tenth = std::lround(mhz * 10.0f) - lowTenth_;
    return static_cast<size_t>(std::clamp<long>(tenth, 0, static_cast<long>(steps_) - 1));
  }

  void Text(const std::string& text, raster::Object* font, raster::Colour colour,
            raster::Rect where, uint32_t format = 0) {
    if (font == nullptr) return;
    dc_.Select(font);
    dc_.SetTextColour(colour);
    dc_.DrawText(Wide(text), where, format);
  }
  int32_t TextWidth(const std::string& text) {
    if (font_ == nullptr) return 0;
    dc_.Select(font_);
    return dc_.TextWidth(Wide(text));
  }

  void Grid() {
    for (int level = 0; level <= kLevels; level += 5) {
      dc_.FillRect({kLeft, Y(level), kRight, Y(level) + 1}, kGrid);
      Text(std::to_string(level), font_, kAxis, {0, Y(level) - 8, kLeft - 8, Y(level) + 10},
           raster::kTextCentre);
    }
    // A tick at every MHz, a label at every second one.
    for (size_t i = 0; i < steps_; ++i) {
      const int tenth = lowTenth_ + static_cast<int>(i);
      if (tenth % 10 != 0) continue;
      const int32_t x = (X(i) + X(i + 1)) / 2;
      dc_.FillRect({x, kTop, x + 1, kBottom}, kGrid);
      dc_.FillRect({x, kBottom, x + 1, kBottom + 5}, kAxis);
      if (tenth % 20 == 0) {
        Text(std::to_string(tenth / 10), font_, kAxis, {x - 20, kBottom + 7, x + 20, kBottom + 25},
             raster::kTextCentre);
      }
    }
    const bool japan = sweep_.band == Band::Japan;
    Text(std::string("FM band sweep, ") +
             (japan ? "Japan band, 76 to 90 MHz" : "US/Europe band, 87.5 to 108 MHz"),
         title_, kAxis, {kLeft, 10, kRight, 34});
    Text("level (0 to 15)", font_, kAxis, {4, kTop - 22, kLeft + 120, kTop - 6});
    Text("MHz", font_, kAxis, {kRight - 40, kBottom + 26, kRight, kBottom + 44});
  }

  void Bars() {
    for (const SweepPoint& p : sweep_.points) {
      const size_t i = StepOf(p.megahertz);
      if (p.level <= 0) continue;
      const int32_t right = std::max(X(i + 1) - 1, X(i) + 1);  // a gap between neighbours
      dc_.FillRect({X(i), Y(p.level), right, kBottom}, kBar);
    }
  }

  // Each named station: a mark from the top of the plot down to just above its bar, and its
  // PS (or frequency) above the plot, on the first of three rows where it does not collide.
  void Stations() {
    std::vector<int32_t> rowEnd(3, 0);
    for (const ScanStation& s : sweep_.stations) {
      const size_t i = StepOf(s.megahertz);
      const int32_t x = (X(i) + X(i + 1)) / 2;
      int level = 0;
      for (const SweepPoint& p : sweep_.points) {
        if (StepOf(p.megahertz) == i) level = p.level;
      }
      dc_.FillRect({x, kTop - 4, x + 1, std::max(Y(level) - 3, kTop - 3)}, kStation);
      std::string name = s.pi ? s.ps : "";
      while (!name.empty() && name.back() == ' ') name.pop_back();
      char mhz[16];
      std::snprintf(mhz, sizeof mhz, "%.1f", static_cast<double>(s.megahertz));
      if (name.empty()) name = mhz;
      const int32_t width = TextWidth(name);
      for (size_t row = 0; row < rowEnd.size(); ++row) {
        const int32_t from = x - width / 2;
        if (from >= rowEnd[row] || row + 1 == rowEnd.size()) {
          const int32_t top = kTop - 22 - 16 * static_cast<int32_t>(rowEnd.size() - 1 - row);
          Text(name, font_, kStation, {from, top, from + width + 2, top + 18});
          rowEnd[row] = from + width + 6;
          break;
        }
      }
    }
  }

  void Frame() {
    dc_.FillRect({kLeft, kBottom, kRight, kBottom + 1}, kAxis);
    dc_.FillRect({kLeft - 1, kTop, kLeft, kBottom + 1}, kAxis);
  }

  const SweepResult& sweep_;
  raster::Context dc_;
  size_t steps_ = 1;
  int lowTenth_ = 875;
  raster::Object* font_ = nullptr;
  raster::Object* title_ = nullptr;
};

}  // namespace

bool WriteSweepPlot(const SweepResult& sweep, const std::string& path, PlotGeometry* geometry,
                    std::string* error) {
  raster::Bitmap bitmap(kWidth, kHeight, kPaper);
  bool labelled = false;
  {
    Plot plot(sweep, bitmap);
    plot.Draw();
    labelled = plot.labelled();
  }
  *geometry = PlotGeometry{kWidth, kHeight, kLeft, kTop, kRight, kBottom, labelled};
  std::string why;
  if (!raster::WritePng(bitmap, path, why)) {
    *error = "cannot write " + path + ": " + why;
    return false;
  }
  return true;
}

}  // namespace fmradio
