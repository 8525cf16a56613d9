// Whole signing runs through the window: scripted pointer events start the run on a generated
// update folder, the progress box shows each file, the result box tells the outcome, and the
// signature files are those the headless run writes. Then `kelvane --screenshot`.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "WindowFixture.h"
#include "child_program.h"
#include "raster/Png.h"
#include "run/SigningRun.h"
#include "text/Utf16.h"
#include "utf/utf.h"

namespace kelvane_test {
namespace {

using window::kProgressFrame;

class WindowRunTest : public WindowFixture {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    InstallKeys();
    StartWindow();
    // Every present that covers the progress box: what it showed at that moment.
    display_->SetPresentObserver(
        [this](ui::SurfaceId, const raster::Bitmap& pixels, const raster::Rect& area) {
          if (area.left <= kProgressFrame.left && area.top <= kProgressFrame.top &&
              area.right >= kProgressFrame.right && area.bottom >= kProgressFrame.bottom &&
              pixels.width() == 480) {
            std::lock_guard<std::mutex> hold(lock_);
            progress_.push_back(pixels);
          }
        });
  }

  std::vector<raster::Bitmap> Progress() {
    std::lock_guard<std::mutex> hold(lock_);
    return progress_;
  }

  // The list's entries (each the UTF-16 text before its terminator and CR LF).
  static std::vector<std::u16string> Entries(const fs::path& list) {
    const Bytes b = ReadFile(list);
    std::vector<std::u16string> out(1);
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
      const char16_t c = static_cast<char16_t>(b[i] | b[i + 1] << 8);
      if (c == 0) {
        out.emplace_back();
        i += 4;
      } else {
        out.back().push_back(c);
      }
    }
    out.pop_back();
    std::sort(out.begin(), out.end());
    return out;
  }

  std::mutex lock_;
  std::vector<raster::Bitmap> progress_;
};

std::u16string Folded(std::u16string path) {
  for (char16_t& c : path) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return path;
}

TEST_F(WindowRunTest, RunThroughTheWindowSignsAsTheHeadlessRunDoes) {
  WriteFile(Apps() / "Bin/Player.exe", Filled(3000, 1));
  WriteFile(Apps() / "Lib/Core.DLL", Filled(70000, 2));
  WriteFile(Apps() / "NK.NB0", Filled(2000, 3));
  WriteFile(Apps() / "readme.txt", Filled(100, 4));
  WriteFile(Apps() / "Empty.dll", {});
  // The same device, for the headless run to compare with.
  const fs::path twin = tmp_ / "twin";
  fs::copy(root_, twin, fs::copy_options::recursive);
  const raster::Bitmap start = WindowShown();

  Steps("down 100 95; up 100 95");
  ASSERT_TRUE(display_->WaitForBox(1, kWaitMs));
  ASSERT_TRUE(ui::testing::WaitUntilSettled(kWaitMs));
  const auto box = display_->Boxes().back();
  EXPECT_EQ(box.caption, u"Infomation");
  EXPECT_EQ(box.text, u"Complete Signature!");
  EXPECT_EQ(box.flags, 0u);

  // The progress box showed each chosen file, each on its own.
  const std::vector<std::u16string> chosen = {AppDevicePath("Bin/Player.exe"),
                                              AppDevicePath("Lib/Core.DLL"),
                                              Folded(AppDevicePath("NK.NB0"))};
  const auto shown = Progress();
  ASSERT_EQ(shown.size(), chosen.size());
  for (const auto& path : chosen) {
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(),
                            [&](const raster::Bitmap& s) { return bool(ProgressShows(s, path)); }),
              1)
        << utf::Utf16ToUtf8Lossy(path);
  }
  // Dismissed: the start screen again.
  Steps("ok");
  EXPECT_EQ(WindowShown().pixels(), start.pixels());

  // The headless run on the twin writes the same signature files and lists the same files.
  SetDeviceRoot(twin.string());
  RecordingSink sink;
  ASSERT_EQ(SigningRun(sink), 0);
  std::size_t sigs = 0;
  for (const auto& entry : fs::recursive_directory_iterator(Apps())) {
    if (entry.path().extension() != ".sig") continue;
    ++sigs;
    const fs::path other = twin / fs::relative(entry.path(), root_);
    ASSERT_TRUE(fs::exists(other)) << other;
    EXPECT_EQ(ReadFile(entry.path()), ReadFile(other)) << entry.path();
  }
  EXPECT_EQ(sigs, 3u);
  const fs::path twinApps = twin / kAppsHost;
  EXPECT_EQ(Entries(Apps() / "SigList.log"), Entries(twinApps / "SigList.log"));
  EXPECT_EQ(Entries(Apps() / "SigList.log").size(), 2u);
}

TEST_F(WindowRunTest, FileThatCannotBeSignedShowsTheFailureWithTheStopIcon) {
  // A 252-character device path leaves no room for its signature file's name.
  WriteFile(Apps() / (std::string(168, 'x') + ".exe"), Filled(10));
  Steps("down 100 95; up 100 95; wait");
  const auto box = display_->Boxes().back();
  EXPECT_EQ(box.caption, u"Infomation");
  EXPECT_EQ(box.text, u"Signature Failed!");
  EXPECT_EQ(box.flags, 16u);
  // The box is up over the window, with a red stop disc.
  const auto surfaces = display_->Surfaces();
  ASSERT_EQ(surfaces.size(), 2u);
  ASSERT_TRUE(surfaces.back().modal);
  EXPECT_EQ(surfaces.back().title, u"Infomation");
  const raster::Bitmap boxPixels = display_->SurfacePixels(surfaces.back().id);
  std::size_t red = 0;
  for (raster::Colour c : boxPixels.pixels()) {
    red += raster::Red(c) > 150 && raster::Green(c) < 60 && raster::Blue(c) < 60 ? 1 : 0;
  }
  EXPECT_GT(red, 300u) << "stop icon";
  // Ready for another run; Exit ends the program once the box is gone.
  Steps("ok; down 300 195; up 300 195");
  EXPECT_TRUE(Ended());
  EXPECT_EQ(exitCode_.load(), 0);
  EXPECT_FALSE(fs::exists(Apps() / (std::string(168, 'x') + ".sig")));
}

testsupport::ProgramRun Kelvane(const std::string& args) {
  return testsupport::RunShell(std::string(KELVANE_BIN) + " " + args);
}

raster::Bitmap LoadPng(const fs::path& p) {
  raster::Bitmap b;
  std::string error;
  EXPECT_TRUE(raster::ReadPng(p.string(), b, error)) << error;
  return b;
}

TEST_F(WindowRunTest, ScreenshotCommandDrawsWhatTheWindowShows) {
  const fs::path png = tmp_ / "shot.png";
  testsupport::ProgramRun r = Kelvane("--screenshot " + Q(png));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(LoadPng(png).pixels(), Screen().pixels()) << "the start screen";

  r = Kelvane("--screenshot " + Q(png) + " --events 'down 100 95; move 300 20; move 150 100'");
  ASSERT_EQ(r.status, 0) << r.output;
  Steps("down 100 95; move 300 20; move 150 100");
  EXPECT_EQ(LoadPng(png).pixels(), Screen().pixels()) << "Start pressed again";
  Steps("up 5 5");

  // A run for real, the result box up at the end.
  WriteFile(Apps() / "App.exe", Filled(5000));
  const std::string device = " --root " + Q(root_) + " --key " + Q(tmp_ / "signing.key");
  r = Kelvane("--screenshot " + Q(png) + " --run" + device + " --events 'down 100 95; up 100 95'");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(fs::exists(Apps() / "App.sig"));
  Steps("down 100 95; up 100 95; wait");
  EXPECT_EQ(display_->Boxes().back().text, u"Complete Signature!");
  EXPECT_EQ(LoadPng(png).pixels(), Screen().pixels()) << "last path and the result box";

  // Without --run no worker starts: the failure box.
  r = Kelvane("--screenshot " + Q(png) + " --events 'down 100 95; up 100 95'");
  ASSERT_EQ(r.status, 0) << r.output;
  const raster::Bitmap failed = LoadPng(png);
  Steps("ok");
  EXPECT_NE(failed.pixels(), Screen().pixels());

  const struct {
    const char* events;
    const char* says;
  } bad[] = {{"down 1", "two coordinates"}, {"jump 1 2", "unknown step"}, {"ok now", "unexpected"}};
  for (const auto& b : bad) {
    r = Kelvane("--screenshot " + Q(png) + " --events '" + b.events + "'");
    EXPECT_EQ(r.status, 2) << b.events;
    EXPECT_NE(r.output.find(b.says), std::string::npos) << r.output;
  }
  r = Kelvane("--screenshot " + Q(tmp_ / "no/such/folder.png"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("cannot write"), std::string::npos) << r.output;
}

TEST_F(WindowRunTest, AScriptEndsWhenTheWindowQuitsAndAWaitThatCannotBeMetFailsAtOnce) {
  // `timeout` stands in for a hang: each of these ends by itself in well under a second.
  const fs::path png = tmp_ / "shot.png";
  const std::string kelvane = "timeout 120 " + std::string(KELVANE_BIN) + " --screenshot " + Q(png);
  const struct {
    const char* name;
    const char* events;
    int status;
    const char* says;
  } cases[] = {
      {"exitPressed", "down 300 195; up 300 195", 0, ""},
      {"stepsAfterExit", "down 300 195; up 300 195; down 100 95; wait", 0, ""},
      {"waitWithoutARun", "wait", 1, "no run is going and no box is up"},
      {"waitAfterAPress", "down 100 95; wait", 1, "no run is going and no box is up"},
  };
  for (const auto& c : cases) {
    fs::remove(png);
    const testsupport::ProgramRun r =
        testsupport::RunShell(kelvane + " --events '" + c.events + "'");
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.name << "\n" << r.output;
    EXPECT_TRUE(fs::exists(png)) << c.name;
  }
}

TEST_F(WindowRunTest, WithoutAUsableFontTheWindowDoesNotOpen) {
  // A fontconfig set-up that knows no fonts at all.
  const fs::path conf = tmp_ / "fonts.conf";
  WriteFile(conf, Bytes{'<', 'f', 'o', 'n', 't', 'c', 'o', 'n', 'f', 'i', 'g', '/', '>', '\n'});
  const fs::path png = tmp_ / "shot.png";
  const testsupport::ProgramRun r = testsupport::RunShell(
      "FONTCONFIG_FILE=" + Q(conf) + " " + std::string(KELVANE_BIN) + " --screenshot " + Q(png));
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("no usable font"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(png));
}

TEST_F(WindowRunTest, AFailuresReasonGoesToStandardError) {
  WriteFile(Apps() / "App.exe", Filled(5000));
  ASSERT_EQ(symlink("App.exe", (Apps() / "Alias.exe").c_str()), 0);
  const fs::path png = tmp_ / "shot.png";
  const std::string device = " --root " + Q(root_) + " --key " + Q(tmp_ / "signing.key");
  const testsupport::ProgramRun r =
      Kelvane("--screenshot " + Q(png) + " --run" + device +
              " --events 'down 100 95; up 100 95; wait' 2>&1 >/dev/null");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("\\Applications\\Alias.exe is a symbolic link"), std::string::npos)
      << r.output;
}

}  // namespace
}  // namespace kelvane_test
