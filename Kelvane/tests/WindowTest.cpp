// Kelvane's window on the off-screen display: the start screen pixel by pixel, the buttons'
// bevels released and pressed, the progress box, the pointer state machine as one table, one
// run at a time, and the failure paths of start-up and of the worker.
#include <gtest/gtest.h>

#include <map>

#include "WindowFixture.h"

namespace kelvane_test {
namespace {

using raster::Rgb;
using window::kExitRect;
using window::kStartRect;

constexpr raster::Colour kBlue = Rgb(0, 0, 255);
constexpr raster::Colour kWhite = Rgb(255, 255, 255);
constexpr raster::Colour kBlack = Rgb(0, 0, 0);
constexpr raster::Colour kFace = Rgb(192, 192, 192);
constexpr raster::Colour kDark = Rgb(100, 100, 100);
constexpr raster::Colour kLight = Rgb(230, 230, 230);
constexpr raster::Colour kLabel = Rgb(0, 0, 130);
constexpr raster::Colour kProgressInk = Rgb(10, 10, 120);

// The edge pixels of a button as its drawing steps lay them down: the face rectangle outlined
// in the first pen, the top-left bevel in the first pen, the bottom-right bevel in the second;
// rectangles stop one short of right and bottom, lines one short of their end.
std::map<std::pair<int, int>, raster::Colour> ButtonEdges(const ui::Rect& rc, bool pressed) {
  const int l = rc.left, t = rc.top, r = rc.right, b = rc.bottom;
  const raster::Colour first = pressed ? kDark : kLight;
  const raster::Colour second = pressed ? kLight : kDark;
  std::map<std::pair<int, int>, raster::Colour> px;
  for (int x = l; x < r; ++x) px[{x, t}] = px[{x, b - 1}] = first;
  for (int y = t; y < b; ++y) px[{l, y}] = px[{r - 1, y}] = first;
  auto h = [&](int x0, int x1, int y, raster::Colour c) {
    for (int x = x0; x < x1; ++x) px[{x, y}] = c;
  };
  auto v = [&](int x, int y0, int y1, raster::Colour c) {
    for (int y = y0; y < y1; ++y) px[{x, y}] = c;
  };
  h(l, r, t, first);
  h(l + 1, r - 1, t + 1, first);
  v(l, t, b, first);
  v(l + 1, t + 1, b - 1, first);
  h(l, r, b, second);
  h(l + 1, r - 1, b - 1, second);
  v(r, t, b, second);
  v(r - 1, t + 1, b - 1, second);
  return px;
}

void ExpectButton(const raster::Bitmap& s, const ui::Rect& rc, bool pressed, const char* what) {
  for (const auto& [at, colour] : ButtonEdges(rc, pressed)) {
    ASSERT_EQ(s.At(at.first, at.second), colour)
        << what << (pressed ? " pressed" : " released") << " at " << at.first << "," << at.second;
  }
  // The corner no step paints, and the outside, are background.
  EXPECT_EQ(s.At(rc.right, rc.bottom), kBlue) << what;
  EXPECT_EQ(s.At(rc.left - 1, rc.top), kBlue) << what;
  EXPECT_EQ(s.At(rc.right + 1, rc.bottom), kBlue) << what;
  // Face between the bevels: above the label, and at the left of it.
  for (int x = rc.left + 2; x < rc.right - 2; ++x) {
    ASSERT_EQ(s.At(x, rc.top + 2), kFace) << what << " face row at x " << x;
  }
  for (int y = rc.top + 2; y < rc.bottom - 2; ++y) {
    ASSERT_EQ(s.At(rc.left + 2, y), kFace) << what << " face column at y " << y;
  }
}

// The label's pixels: the button's inside, within the bevels.
raster::Bitmap Inside(const raster::Bitmap& s, const ui::Rect& rc) {
  raster::Bitmap out(rc.right - rc.left - 4, rc.bottom - rc.top - 4);
  out.Blit(s, -(rc.left + 2), -(rc.top + 2), out.bounds());
  return out;
}

bool Pressed(const raster::Bitmap& s, const ui::Rect& rc) {
  return s.At(rc.left, rc.bottom) == kLight && s.At(rc.left, rc.top) == kDark;
}
bool Released(const raster::Bitmap& s, const ui::Rect& rc) {
  return s.At(rc.left, rc.bottom) == kDark && s.At(rc.left, rc.top) == kLight;
}

class KelvaneWindowTest : public WindowFixture {};

TEST_F(KelvaneWindowTest, StartScreenBackgroundTitleAndProgressFrame) {
  const raster::Bitmap s = Screen();
  ASSERT_EQ(s.width(), 480);
  ASSERT_EQ(s.height(), 272);
  const auto surfaces = display_->Surfaces();
  ASSERT_EQ(surfaces.size(), 1u);
  EXPECT_EQ(surfaces[0].title, u"Kelvane") << "string 103";
  EXPECT_EQ(surfaces[0].placement, (ui::Rect{0, 0, 480, 272})) << "screen-sized at (0, 0)";
  for (auto [x, y] : {std::pair{0, 0}, {479, 271}, {10, 100}, {470, 240}, {240, 70}}) {
    EXPECT_EQ(s.At(x, y), kBlue) << x << "," << y;
  }
  // The title: white, inside (0, 20, 480, 60), centred, from the top of that box.
  int left = 480, right = -1, top = 272, bottom = -1;
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 480; ++x) {
      if (s.At(x, y) == kBlue) continue;
      if (y >= 80) continue;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  std::size_t white = 0;
  for (int y = 20; y < 60; ++y) {
    for (int x = 0; x < 480; ++x) white += s.At(x, y) == kWhite ? 1 : 0;
  }
  EXPECT_GT(white, 200u);
  EXPECT_GE(top, 20);
  EXPECT_LE(top, 28) << "top-aligned in its box";
  EXPECT_LT(bottom, 60);
  EXPECT_LE(std::abs(left - (479 - right)), 2) << left << ".." << right << " centred";
  // Every drawn pixel above the buttons is title: white over blue, nothing else.
  for (int y = 0; y < 78; ++y) {
    for (int x = 0; x < 480; ++x) {
      const raster::Colour c = s.At(x, y);
      ASSERT_TRUE(raster::Red(c) == raster::Green(c)) << x << "," << y;
    }
  }
  // The progress frame: black outline of (18, 130, 462, 157), white inside, blue outside.
  for (int x = 18; x < 462; ++x) {
    ASSERT_EQ(s.At(x, 130), kBlack) << x;
    ASSERT_EQ(s.At(x, 156), kBlack) << x;
  }
  for (int y = 130; y < 157; ++y) {
    ASSERT_EQ(s.At(18, y), kBlack) << y;
    ASSERT_EQ(s.At(461, y), kBlack) << y;
  }
  for (int y = 131; y < 156; ++y) {
    for (int x = 19; x < 461; ++x) ASSERT_EQ(s.At(x, y), kWhite) << x << "," << y;
  }
  for (auto [x, y] : {std::pair{17, 140}, {462, 140}, {100, 129}, {100, 157}}) {
    EXPECT_EQ(s.At(x, y), kBlue) << x << "," << y;
  }
}

TEST_F(KelvaneWindowTest, ButtonsReleasedAndPressedBevelsFaceAndLabel) {
  const raster::Bitmap released = Screen();
  ExpectButton(released, kStartRect, false, "Start");
  ExpectButton(released, kExitRect, false, "Exit");
  // A few coordinates spelt out: light top-left, dark bottom-right, two pixels deep.
  EXPECT_EQ(released.At(20, 80), kLight);
  EXPECT_EQ(released.At(21, 81), kLight);
  EXPECT_EQ(released.At(20, 110), kDark);
  EXPECT_EQ(released.At(21, 109), kDark);
  EXPECT_EQ(released.At(220, 80), kDark);
  EXPECT_EQ(released.At(219, 81), kDark);
  EXPECT_EQ(released.At(22, 82), kFace);
  for (const auto* rc : {&kStartRect, &kExitRect}) {
    std::size_t label = 0;
    const raster::Bitmap in = Inside(released, *rc);
    for (raster::Colour c : in.pixels()) label += c == kLabel ? 1 : 0;
    EXPECT_GT(label, 50u) << "label in (0, 0, 130)";
  }

  Steps("down 100 95");
  const raster::Bitmap startDown = Screen();
  ExpectButton(startDown, kStartRect, true, "Start");
  ExpectButton(startDown, kExitRect, false, "Exit");
  EXPECT_EQ(Inside(startDown, kStartRect).pixels(), Inside(released, kStartRect).pixels())
      << "face and label do not move";
  Steps("up 5 5; down 300 195");
  const raster::Bitmap exitDown = Screen();
  ExpectButton(exitDown, kExitRect, true, "Exit");
  EXPECT_EQ(Inside(exitDown, kExitRect).pixels(), Inside(released, kExitRect).pixels());
}

TEST_F(KelvaneWindowTest, ProgressPathFromItsSixtySeventhCharacterClippedAndReplaced) {
  window::WindowSink sink(window_);
  const std::u16string longPath =
      std::u16string(kApplicationsFolder) + u"\\" + std::u16string(170, u'W') + u".exe";
  std::u16string buffer = longPath;
  sink.Post(SigProgressMessage, buffer, 0);
  buffer.assign(buffer.size(), u'#');  // the run reuses its buffer at once
  ASSERT_TRUE(ui::testing::WaitUntilIdle(kWaitMs));
  raster::Bitmap s = Screen();
  EXPECT_TRUE(ProgressShows(s, longPath));
  // Cut off at the box's right edge: ink up to x = 459, the column at 460 white, one line.
  std::size_t nearEdge = 0;
  for (int y = 131; y < 156; ++y) {
    for (int x = 450; x < 460; ++x) nearEdge += s.At(x, y) != kWhite ? 1 : 0;
    EXPECT_EQ(s.At(460, y), kWhite) << y;
    EXPECT_EQ(s.At(461, y), kBlack) << y;
  }
  EXPECT_GT(nearEdge, 10u) << "neither wrapped nor shortened";
  std::size_t ink = 0;
  for (int y = 131; y < 156; ++y) {
    for (int x = 19; x < 460; ++x) ink += s.At(x, y) == kProgressInk ? 1 : 0;
  }
  EXPECT_GT(ink, 30u);
  // The text begins with "\Applications\": the first 66 characters are not shown.
  const std::u16string shortPath = std::u16string(kApplicationsFolder) + u"\\A.dll";
  EXPECT_FALSE(ProgressShows(s, shortPath));
  sink.Post(SigProgressMessage, shortPath, 0);
  ASSERT_TRUE(ui::testing::WaitUntilIdle(kWaitMs));
  EXPECT_TRUE(ProgressShows(Screen(), shortPath)) << "nothing of the long path is left";
}

// The pointer state machine. Each case starts on a fresh start screen; runs are held at their
// start so that a started run stays in progress.
struct PointerCase {
  const char* name;
  const char* steps;
  std::int32_t armed;  // ArmedButton after the steps
  std::int32_t down;   // ArmedDown
  std::int32_t runs;   // runs started (RunInProgress)
  int startPressed;    // 1 drawn pressed, 0 released
  int exitPressed;
  bool quits;
  bool drawsNothing;  // no pixel of the window changed
};

const PointerCase kPointerCases[] = {
    {"down on Start", "down 100 95", 0, 1, 0, 1, 0, false, false},
    {"down on Exit", "down 300 195", 1, 1, 0, 0, 1, false, false},
    {"down elsewhere", "down 240 20", -1, 0, 0, 0, 0, false, true},
    {"move with nothing armed", "move 100 95; move 300 195", -1, 0, 0, 0, 0, false, true},
    {"(220, 110) is on Start", "down 220 110", 0, 1, 0, 1, 0, false, false},
    {"(221, 110) is not", "down 221 110", -1, 0, 0, 0, 0, false, true},
    {"(20, 80) is on Start", "down 20 80", 0, 1, 0, 1, 0, false, false},
    {"move off draws released", "down 100 95; move 221 110", 0, 0, 0, 0, 0, false, false},
    {"move off and back on", "down 100 95; move 221 110; move 220 110", 0, 1, 0, 1, 0, false,
     false},
    {"off and back on, release starts a run", "down 100 95; move 300 20; move 100 95; up 100 95",
     -1, 0, 1, 0, 0, false, false},
    {"move off, release off: no run", "down 100 95; move 221 110; up 230 120", -1, 0, 0, 0, 0,
     false, false},
    {"move off, release on Start: no run", "down 100 95; move 300 20; up 100 95", -1, 0, 0, 0, 0,
     false, false},
    {"release on Start starts a run", "down 100 95; up 100 95", -1, 0, 1, 0, 0, false, false},
    {"release on Exit quits", "down 300 195; up 300 195", -1, 0, 0, 0, 0, true, false},
    {"armed on Start, release on Exit quits", "down 100 95; up 300 195", -1, 0, 0, 1, 0, true,
     false},
    {"armed on Exit, release on Start runs", "down 300 195; up 100 95", -1, 0, 1, 0, 1, false,
     false},
    {"release elsewhere: no drawing", "down 100 95; up 240 20", -1, 0, 0, 1, 0, false, false},
    {"down while down changes nothing", "down 100 95; down 300 195", 0, 1, 0, 1, 0, false, false},
    {"down outside both, moves and release draw nothing",
     "down 240 20; move 100 95; move 300 195; up 100 95", -1, 0, 0, 0, 0, false, true},
    {"release with nothing armed", "up 100 95", -1, 0, 0, 0, 0, false, true},
};

void PrintTo(const PointerCase& c, std::ostream* out) {
  *out << c.name << ": " << c.steps;
}

class PointerStateMachine : public WindowFixture,
                            public ::testing::WithParamInterface<PointerCase> {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    ui::testing::HoldThreads();
    StartWindow();
  }
};

TEST_P(PointerStateMachine, Case) {
  const PointerCase& c = GetParam();
  const raster::Bitmap before = WindowShown();
  Steps(c.steps);
  ASSERT_EQ(ended_.load(), c.quits);
  if (c.quits) {
    EXPECT_TRUE(Ended());
    EXPECT_EQ(exitCode_.load(), 0);
  }
  const raster::Bitmap s = WindowShown();
  if (c.drawsNothing) {
    EXPECT_EQ(s.pixels(), before.pixels());
  }
  EXPECT_TRUE(c.startPressed == 1 ? Pressed(s, kStartRect) : Released(s, kStartRect));
  EXPECT_TRUE(c.exitPressed == 1 ? Pressed(s, kExitRect) : Released(s, kExitRect));
  EXPECT_EQ(ui::testing::RunningThreads(), c.runs);
  if (c.quits) return;
  const window::WindowState& state = window::State();
  EXPECT_EQ(state.ArmedButton, c.armed);
  EXPECT_EQ(state.ArmedDown, c.down);
  EXPECT_EQ(state.RunInProgress, c.runs);
}

INSTANTIATE_TEST_SUITE_P(Table, PointerStateMachine, ::testing::ValuesIn(kPointerCases),
                         [](const ::testing::TestParamInfo<PointerCase>& param) {
                           std::string name;
                           for (const char* p = param.param.name; *p != '\0'; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

class RunStateTest : public WindowFixture {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    InstallKeys();
    ui::testing::HoldThreads();
    StartWindow();
  }
};

TEST_F(RunStateTest, ExitDuringARunKeepsRunningThenEndsAfterTheResultBox) {
  Steps("down 100 95; up 100 95");
  ASSERT_EQ(window::State().RunInProgress, 1);
  Steps("down 300 195; up 300 195");
  EXPECT_FALSE(ended_.load()) << "a run is in progress: Exit only redraws the button";
  EXPECT_TRUE(Released(WindowShown(), kExitRect));
  // A second release on Start starts no second run.
  Steps("down 100 95; up 100 95");
  EXPECT_EQ(ui::testing::RunningThreads(), 1);
  EXPECT_TRUE(Released(WindowShown(), kStartRect));
  ui::testing::ReleaseThreads();
  ASSERT_TRUE(display_->WaitForBox(1, kWaitMs));
  ASSERT_TRUE(ui::testing::WaitUntilSettled(kWaitMs));
  EXPECT_EQ(window::State().RunInProgress, 0) << "cleared before the box";
  EXPECT_EQ(display_->Boxes().back().text, u"Complete Signature!") << "no update folder";
  EXPECT_EQ(display_->Boxes().size(), 1u);
  Steps("ok; down 300 195; up 300 195");
  EXPECT_TRUE(Ended());
  EXPECT_EQ(exitCode_.load(), 0);
}

TEST_F(RunStateTest, ResultBoxThenTheWholeWindowIsPaintedAnew) {
  window::WindowSink sink(window_);
  const raster::Bitmap start = WindowShown();
  sink.Post(SigProgressMessage, std::u16string(kApplicationsFolder) + u"\\X.exe", 0);
  sink.Post(SigDoneMessage, {}, 0);
  ASSERT_TRUE(display_->WaitForBox(1, kWaitMs));
  const auto box = display_->Boxes().back();
  EXPECT_EQ(box.caption, u"Infomation");
  EXPECT_EQ(box.text, u"Signature Failed!");
  EXPECT_EQ(box.flags, 16u);
  EXPECT_FALSE(ProgressShows(WindowShown(), std::u16string(kApplicationsFolder) + u"\\")) << "path";
  Steps("ok");
  EXPECT_EQ(WindowShown().pixels(), start.pixels()) << "title, buttons, empty progress box";
  sink.Post(SigDoneMessage, {}, 1);
  ASSERT_TRUE(display_->WaitForBox(2, kWaitMs));
  EXPECT_EQ(display_->Boxes().back().text, u"Complete Signature!");
  EXPECT_EQ(display_->Boxes().back().flags, 0u);
}

TEST_F(RunStateTest, WorkerThatCannotStartClearsTheRunAndShowsTheFailure) {
  ui::testing::ArmFault(ui::testing::Fault::kCreateThread, 0, 1);
  Steps("down 100 95; up 100 95");
  ASSERT_TRUE(display_->WaitForBox(1, kWaitMs));
  EXPECT_EQ(display_->Boxes().back().text, u"Signature Failed!");
  EXPECT_EQ(display_->Boxes().back().flags, 16u);
  EXPECT_EQ(window::State().RunInProgress, 0);
  // Ready for another run, and Exit is not blocked.
  Steps("ok; down 100 95; up 100 95");
  EXPECT_EQ(window::State().RunInProgress, 1);
  EXPECT_EQ(ui::testing::RunningThreads(), 1);
}

TEST(KelvaneWindowStartUp, WindowThatCannotBeMadeEndsTheProgramWithZero) {
  ASSERT_TRUE(ui::Open(std::make_unique<ui::OffscreenBackend>()));
  ui::testing::ArmFault(ui::testing::Fault::kCreateWindow, 0, 1);
  EXPECT_EQ(window::RunWindow(window::ProgramInstance(), 1), 0);
  EXPECT_EQ(ui::FindWindow(u"Kelvane"), nullptr);
  ui::Close();
}

TEST(KelvaneWindowLayout, PointInRectCountsAllFourEdges) {
  const struct {
    std::int32_t x, y, inside;
  } cases[] = {{20, 80, 1}, {220, 110, 1}, {221, 110, 0}, {220, 111, 0},
               {19, 95, 0}, {100, 79, 0},  {-5, 95, 0},   {100, 95, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(window::PointInRect(c.x, c.y, kStartRect), c.inside) << c.x << "," << c.y;
  }
  // Signed comparisons: a rectangle reaching left of 0.
  EXPECT_EQ(window::PointInRect(-3, 0, {-5, -5, 5, 5}), 1);
}

}  // namespace
}  // namespace kelvane_test
