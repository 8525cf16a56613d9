// kelvane on a private Xvfb, driven by real X events (xdotool, through XTest): what the X11
// window shows equals the off-screen rendering of the same state, pixel for pixel, through a
// whole run and its result box. Without Xvfb or xdotool: a failure in CI, a skip with the
// reason elsewhere (missing_tool.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "WindowFixture.h"
#include "XScreen.h"
#include "Xvfb.h"
#include "missing_tool.h"

namespace kelvane_test {
namespace {

class WindowX11Test : public WindowFixture {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    xdotool_ = testsupport::FindProgram("xdotool");
    if (testsupport::FindProgram("Xvfb").empty() || xdotool_.empty()) {
      return testsupport::MissingTool(
          "the X11 window tests need Xvfb and xdotool (.ci/setup.sh installs both: "
          "apt-get install xvfb xdotool)");
    }
    InstallKeys();
    StartWindow();
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      testsupport::WaitProgram(pid_);
    }
    if (viewer_ != nullptr) XCloseDisplay(viewer_);
    WindowFixture::TearDown();
  }

  // Starts the private X display and a viewer on it. False when the test cannot go on: it has
  // been skipped (or, in CI, failed) for want of a display, or the viewer could not connect.
  [[nodiscard]] bool StartDisplay(int width, int height) {
    std::string why;
    if (!xvfb_.Start(width, height, why)) {
      testsupport::MissingTool("no virtual X display: " + why);
      return false;
    }
    viewer_ = XOpenDisplay(xvfb_.display().c_str());
    EXPECT_NE(viewer_, nullptr) << "no connection to " << xvfb_.display();
    return viewer_ != nullptr;
  }

  void StartKelvane(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {KELVANE_BIN, "--root", root_.string(), "--key",
                                     (tmp_ / "signing.key").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = testsupport::StartProgram(args, {"DISPLAY=" + xvfb_.display()});
    ASSERT_GT(pid_, 0);
  }

  void Xdotool(const std::vector<std::string>& args) {
    const testsupport::ProgramRun run = xvfb_.RunOnDisplay(xdotool_, args);
    ASSERT_EQ(run.status, 0) << run.output;
  }

  // Waits until the X screen (or one window of it) shows `want` exactly.
  ::testing::AssertionResult Shows(const raster::Bitmap& want, const std::string& window = {}) {
    raster::Bitmap got;
    const bool same = testsupport::WaitUntil(
        [&] {
          Window w = 0;
          if (!window.empty() && (w = testsupport::FindMappedWindow(viewer_, window)) == 0) {
            return false;
          }
          got = testsupport::GrabWindow(viewer_, w);
          return got.width() == want.width() && got.pixels() == want.pixels();
        },
        kWaitMs);
    if (same) return ::testing::AssertionSuccess();
    std::size_t differ = 0;
    if (got.width() == want.width() && got.height() == want.height()) {
      for (std::size_t i = 0; i < got.pixels().size(); ++i) {
        differ += got.pixels()[i] != want.pixels()[i] ? 1 : 0;
      }
    }
    return ::testing::AssertionFailure()
           << got.width() << "x" << got.height() << " shown, " << differ << " pixels differ";
  }

  // Waits for kelvane to end; its exit status, -1 on time-out.
  int Exit(int timeoutMs = kWaitMs) {
    int status = -1;
    if (!testsupport::WaitUntil([&] { return testsupport::ProgramEnded(pid_, status); },
                                timeoutMs)) {
      return -1;
    }
    pid_ = -1;
    return status;
  }

  testsupport::Xvfb xvfb_;
  std::string xdotool_;
  Display* viewer_ = nullptr;
  pid_t pid_ = -1;
};

TEST_F(WindowX11Test, FullScreenWindowEqualsTheOffScreenRenderingThroughARun) {
  WriteFile(Apps() / "App.exe", Filled(4000, 1));
  WriteFile(Apps() / "Bin/Player.exe", Filled(9000, 2));
  if (!StartDisplay(480, 272)) return;
  StartKelvane({});
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return testsupport::FindMappedWindow(viewer_, "Kelvane") != 0; }, kWaitMs));
  EXPECT_TRUE(Shows(Screen())) << "start screen";

  Xdotool({"mousemove", "100", "95", "mousedown", "1"});
  Steps("down 100 95");
  EXPECT_TRUE(Shows(Screen())) << "Start pressed";
  Xdotool({"mousemove", "221", "110"});
  Steps("move 221 110");
  EXPECT_TRUE(Shows(Screen())) << "moved off: released";
  Xdotool({"mousemove", "220", "110"});
  Steps("move 220 110");
  EXPECT_TRUE(Shows(Screen())) << "back on: pressed";

  // The release starts the run; the result box comes up over the window.
  Xdotool({"mouseup", "1"});
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return testsupport::FindMappedWindow(viewer_, "Infomation") != 0; }, kWaitMs * 3));
  EXPECT_TRUE(fs::exists(Apps() / "App.sig"));
  EXPECT_TRUE(fs::exists(Apps() / "Bin/Player.sig"));
  // The same run here (it now verifies what the X11 run signed: same paths, same outcome).
  Steps("up 220 110; wait");
  ASSERT_EQ(display_->Boxes().back().text, u"Complete Signature!");
  EXPECT_TRUE(Shows(Screen())) << "last path and the result box";

  Xdotool({"key", "Return"});
  Steps("ok");
  EXPECT_TRUE(Shows(Screen())) << "the start screen again";
  Xdotool({"mousemove", "300", "195", "click", "1"});
  EXPECT_EQ(Exit(), 0) << "Exit ends the program";
}

TEST_F(WindowX11Test, WindowedOnALargerScreen) {
  if (!StartDisplay(800, 600)) return;
  StartKelvane({"--window"});
  EXPECT_TRUE(Shows(WindowShown(), "Kelvane")) << "a 480 x 272 window";
  Xdotool({"mousemove", "300", "195", "click", "1"});
  EXPECT_EQ(Exit(), 0);
}

TEST_F(WindowX11Test, ALostDisplayLetsTheRunFinishAndTheProgramFail) {
  // Enough files that the run is still going when the display goes away.
  constexpr int kFiles = 800;
  for (int i = 0; i < kFiles; ++i) {
    WriteFile(Apps() / ("Bin" + std::to_string(i % 10)) / ("App" + std::to_string(i) + ".exe"),
              Filled(2000, static_cast<std::uint8_t>(i)));
  }
  if (!StartDisplay(480, 272)) return;
  const fs::path log = tmp_ / "kelvane.log";
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(out, 0);
  // libX11 unlocks its display lock twice when the connection breaks inside one of its calls and
  // the exit handler returns; ThreadSanitizer would stop kelvane on that (not a race of ours).
  // A lost connection is never closed (XCloseDisplay would talk over it again), so what libX11
  // and libxcb allocated for it stays until the process ends; LeakSanitizer is told so, and only
  // of those two libraries.
  const fs::path suppressions = tmp_ / "lsan.supp";
  const std::string rules = "leak:libX11.so\nleak:libxcb.so\n";
  WriteFile(suppressions, Bytes(rules.begin(), rules.end()));
  pid_ = testsupport::StartProgram(
      {KELVANE_BIN, "--root", root_.string(), "--key", (tmp_ / "signing.key").string()},
      {"DISPLAY=" + xvfb_.display(), "TSAN_OPTIONS=halt_on_error=1:report_mutex_bugs=0",
       "LSAN_OPTIONS=suppressions=" + suppressions.string()},
      out);
  close(out);
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return testsupport::FindMappedWindow(viewer_, "Kelvane") != 0; }, kWaitMs));
  Xdotool({"mousemove", "100", "95", "click", "1"});
  // The run has begun once the first signature file is there, wherever the walk began (the
  // folders come in the host's listing order, so App0's folder may be among the last).
  const auto anySigned = [&] {
    std::error_code error;
    for (fs::recursive_directory_iterator it(Apps(), error), end; !error && it != end;
         it.increment(error)) {
      if (it->path().extension() == ".sig") return true;
    }
    return false;
  };
  ASSERT_TRUE(testsupport::WaitUntil(anySigned, kWaitMs));
  XCloseDisplay(viewer_);
  viewer_ = nullptr;
  xvfb_.Stop();
  // The rest of the run, however slow the build (sanitizers sign far slower), then the exit.
  const int status = Exit(20 * kWaitMs);
  const Bytes said = ReadFile(log);
  EXPECT_EQ(status, 1) << std::string(said.begin(), said.end());
  EXPECT_NE(std::string(said.begin(), said.end()).find("connection to the X display was lost"),
            std::string::npos)
      << std::string(said.begin(), said.end());
  // The run went on to its end: every file signed, the list on the SD card whole.
  const Bytes list = ReadFile(Apps() / "SigList.log");
  EXPECT_EQ(list.size() % 2, 0u);
  std::size_t lines = 0;
  for (std::size_t i = 0; i + 5 < list.size(); i += 2) {
    lines += list[i] == 0 && list[i + 1] == 0 && list[i + 2] == 0x0D && list[i + 4] == 0x0A;
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(kFiles));
  EXPECT_TRUE(fs::exists(Apps() / "Bin9/App799.sig"));
}

}  // namespace
}  // namespace kelvane_test
