// Kelvane's window on the off-screen display, its window thread running the real start-up and
// message loop, on a temporary device root. Steps are pointer scripts ("down 100 95; up 100 95")
// injected as display input; after each the test waits until the window's thread is idle.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "KelvaneTest.h"
#include "KelvaneWindow.h"
#include "Screenshot.h"
#include "offscreen/OffscreenBackend.h"
#include "service/Testing.h"

namespace kelvane_test {

inline constexpr int kWaitMs = 20000;

// Draws what the progress box must show for `path`: the frame's white inside and the path from
// its 67th character, in (10, 10, 120), 14 pixels, weight 400, at (20, 135), cut at x = 460.
inline raster::Bitmap ExpectedProgress(std::u16string_view path) {
  raster::Bitmap b(480, 272, raster::Rgb(255, 255, 255));
  raster::Context c(b, b.bounds());
  raster::Object* font = raster::CreateFontObject(14, 400);
  raster::Object* old = c.Select(font);
  c.SetTextColour(window::kProgressColour);
  c.DrawText(path.substr(66), {20, 135, 460, 155}, 0);
  c.Select(old);
  raster::DeleteObject(font);
  return b;
}

inline ::testing::AssertionResult ProgressShows(const raster::Bitmap& s, std::u16string_view path) {
  const raster::Bitmap want = ExpectedProgress(path);
  for (int y = 131; y < 156; ++y) {
    for (int x = 19; x < 461; ++x) {
      if (s.At(x, y) != want.At(x, y)) {
        return ::testing::AssertionFailure() << "differs at " << x << "," << y;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

class WindowFixture : public DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    StartWindow();
  }

  void TearDown() override {
    StopWindow();
    DeviceRootTest::TearDown();
  }

  void StartWindow() {
    auto backend = std::make_unique<ui::OffscreenBackend>();
    display_ = backend.get();
    ASSERT_TRUE(ui::Open(std::move(backend)));
    ended_ = false;
    windowThread_ = std::thread([this] {
      exitCode_ = window::RunWindow(window::ProgramInstance(), 1);
      ended_ = true;
    });
    ASSERT_TRUE(ui::testing::WaitUntilSettled(kWaitMs));
    window_ = ui::FindWindow(u"Kelvane");
    ASSERT_NE(window_, nullptr);
  }

  // Dismisses what is up and closes the window, then closes the service.
  void StopWindow() {
    if (display_ == nullptr) return;
    ui::testing::ReleaseThreads();
    if (windowThread_.joinable()) {
      // A released run ends with its box: wait for it, dismiss it, then close.
      for (int i = 0; i < 10 && !ended_; ++i) {
        Quiet(true);
        if (!BoxUp()) break;
        display_->Key(ui::InputKind::kKeyEnter);
      }
      for (const auto& s : display_->Surfaces()) display_->Close(s.id);
      windowThread_.join();
    }
    ui::Close(window::DiscardMessage);
    display_ = nullptr;
  }

  // Runs a pointer script, waiting for the window to be idle after each step.
  void Steps(const std::string& script) {
    std::vector<window::ScriptStep> steps;
    std::string error;
    ASSERT_TRUE(window::ParseScript(script, steps, error)) << error;
    for (const auto& s : steps) {
      switch (s.kind) {
        case window::ScriptStep::Kind::kDown:
          display_->PointerDown(s.x, s.y);
          break;
        case window::ScriptStep::Kind::kMove:
          display_->PointerMove(s.x, s.y);
          break;
        case window::ScriptStep::Kind::kUp:
          display_->PointerUp(s.x, s.y);
          break;
        case window::ScriptStep::Kind::kWait:
          ASSERT_TRUE(display_->WaitForBoxUp(kWaitMs));
          break;
        case window::ScriptStep::Kind::kOk:
          display_->Key(ui::InputKind::kKeyEnter);
          break;
      }
      ASSERT_TRUE(Quiet()) << script;
    }
  }

  // The window's thread waits for input (and, with `runsToo`, no run is going), or has ended.
  bool Quiet(bool runsToo = false) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (ended_) return true;
      if (runsToo ? ui::testing::WaitUntilSettled(5) : ui::testing::WaitUntilIdle(5)) return true;
    }
    return false;
  }

  bool BoxUp() const {
    for (const auto& s : display_->Surfaces()) {
      if (s.modal) return true;
    }
    return false;
  }

  // Waits for the window's thread to end (after a quit); false on time-out.
  bool Ended() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!ended_ && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return ended_;
  }

  raster::Bitmap Screen() const { return display_->Screenshot(); }
  // The main window's own pixels as shown (without a box over them).
  raster::Bitmap WindowShown() const {
    return display_->SurfacePixels(display_->Surfaces().front().id);
  }

  ui::OffscreenBackend* display_ = nullptr;
  ui::Window* window_ = nullptr;
  std::thread windowThread_;
  std::atomic<bool> ended_{false};
  std::atomic<int> exitCode_{-1};
};

}  // namespace kelvane_test
