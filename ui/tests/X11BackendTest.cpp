// The X11 display on a private Xvfb: what is presented is what the screen shows, and real X
// input (xdotool, through the XTest extension) comes back as the service's input.
#include <gtest/gtest.h>

#include <thread>

#include "XScreen.h"
#include "Xvfb.h"
#include "missing_tool.h"
#include "x11/X11Backend.h"

namespace ui {
namespace {

constexpr int kWaitMs = 10000;

class X11BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!xvfb_.Start(480, 272, why))
      return testsupport::MissingTool("no virtual X display: " + why);
    xdotool_ = testsupport::FindProgram("xdotool");
    backend_ = X11Backend::Connect(xvfb_.display(), false, why);
    ASSERT_TRUE(backend_) << why;
    viewer_ = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(viewer_, nullptr);
  }
  void TearDown() override {
    if (viewer_ != nullptr) XCloseDisplay(viewer_);
    backend_.reset();
  }

  void Xdotool(const std::vector<std::string>& args) {
    const testsupport::ProgramRun run = xvfb_.RunOnDisplay(xdotool_, args);
    ASSERT_EQ(run.status, 0) << run.output;
  }

  // The next input event, waiting for it.
  bool Next(InputEvent& event, InputKind kind) {
    return testsupport::WaitUntil(
        [&] {
          while (backend_->Poll(event)) {
            if (event.kind == kind) return true;
          }
          return false;
        },
        kWaitMs);
  }

  testsupport::Xvfb xvfb_;
  std::string xdotool_;
  std::unique_ptr<X11Backend> backend_;
  Display* viewer_ = nullptr;
};

TEST_F(X11BackendTest, ScreenShowsThePresentedPixelsExactly) {
  EXPECT_EQ(backend_->Screen(), (raster::Rect{0, 0, 480, 272}));
  const SurfaceId s = backend_->CreateSurface({0, 0, 480, 272}, u"Pattern", false);
  ASSERT_NE(s, 0u);
  raster::Bitmap pattern(480, 272);
  for (int y = 0; y < 272; ++y) {
    for (int x = 0; x < 480; ++x) {
      pattern.Set(x, y,
                  raster::Rgb(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                              static_cast<std::uint8_t>(x ^ y)));
    }
  }
  InputEvent e;
  ASSERT_TRUE(Next(e, InputKind::kExpose));
  backend_->Present(s, pattern, pattern.bounds());
  raster::Bitmap shown;
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        shown = testsupport::GrabWindow(viewer_);
        return shown.pixels() == pattern.pixels();
      },
      kWaitMs));
  EXPECT_NE(testsupport::FindMappedWindow(viewer_, "Pattern"), 0u);
}

TEST_F(X11BackendTest, PointerAndKeysFromRealXEvents) {
  if (xdotool_.empty()) {
    return testsupport::MissingTool(
        "xdotool is not installed (.ci/setup.sh installs it: apt-get install xdotool)");
  }
  const SurfaceId main = backend_->CreateSurface({0, 0, 480, 272}, u"Main", false);
  InputEvent e;
  ASSERT_TRUE(Next(e, InputKind::kExpose));
  Xdotool({"mousemove", "123", "45", "mousedown", "1"});
  ASSERT_TRUE(Next(e, InputKind::kPointerDown));
  EXPECT_EQ(e.surface, main);
  EXPECT_EQ(e.x, 123);
  EXPECT_EQ(e.y, 45);
  Xdotool({"mousemove", "130", "50", "mouseup", "1"});
  ASSERT_TRUE(Next(e, InputKind::kPointerUp));
  EXPECT_EQ(e.x, 130);
  EXPECT_EQ(e.y, 50);
  // A modal surface takes the keyboard once mapped.
  const SurfaceId box = backend_->CreateSurface({100, 80, 300, 180}, u"Box", true);
  ASSERT_TRUE(Next(e, InputKind::kExpose));
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        backend_->Poll(e);  // lets the box take the focus on its map notification
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(viewer_, &focus, &revert);
        return focus == testsupport::FindMappedWindow(viewer_, "Box") && focus != 0;
      },
      kWaitMs));
  Xdotool({"key", "Return"});
  ASSERT_TRUE(Next(e, InputKind::kKeyEnter));
  EXPECT_EQ(e.surface, box);
}

TEST_F(X11BackendTest, WakeEndsAWaitFromAnotherThread) {
  backend_->CreateSurface({0, 0, 50, 50}, u"W", false);
  InputEvent e;
  ASSERT_TRUE(Next(e, InputKind::kExpose));
  std::thread waker([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    backend_->Wake();
  });
  backend_->Wait();  // returns only through the wake
  waker.join();
  backend_->Wake();  // a wake before the wait counts too
  backend_->Wait();
}

TEST(X11BackendConnect, SaysWhyWithoutADisplay) {
  std::string why;
  EXPECT_EQ(X11Backend::Connect(":999999", false, why), nullptr);
  EXPECT_NE(why.find(":999999"), std::string::npos) << why;
}

}  // namespace
}  // namespace ui
