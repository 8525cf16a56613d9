// The windowing service on the off-screen display: message order, posting from other threads,
// painting, the modal message box, destruction and the fault points.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "offscreen/OffscreenBackend.h"
#include "service/Testing.h"
#include "service/Windowing.h"

namespace ui {
namespace {

constexpr int kWaitMs = 10000;
constexpr Colour kClassColour = Rgb(0, 0, 255);

std::vector<Message> g_handled;  // window thread only

std::intptr_t Recorder(Window* window, std::uint32_t message, WParam first, LParam second) {
  g_handled.push_back({window, message, first, second});
  if (message == kPaint) {
    PaintInfo paint;
    Dc* dc = BeginPaint(window, paint);
    Rectangle(dc, 10, 10, 20, 20);
    EndPaint(window, paint);
  }
  return 0;
}

void Discard(const Message& m) {
  g_handled.push_back(m);
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_handled.clear();
    auto backend = std::make_unique<OffscreenBackend>();
    display_ = backend.get();
    ASSERT_TRUE(Open(std::move(backend)));
    WindowClass c;
    c.proc = Recorder;
    c.background = CreateSolidBrush(kClassColour);
    c.name = u"Test";
    ASSERT_TRUE(RegisterClass(c));
    window_ = CreateWindow(u"Test", u"Title", kStyleVisible, 0, 0, 480, 272, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override { Close(); }

  // Takes and dispatches messages until `count` have been handled or quit arrives.
  bool Pump(std::size_t count) {
    Message m;
    while (g_handled.size() < count) {
      if (!GetMessage(m)) return false;
      DispatchMessage(m);
    }
    return true;
  }

  OffscreenBackend* display_ = nullptr;
  Window* window_ = nullptr;
};

TEST_F(ServiceTest, PostedBeforeQuitBeforeInputBeforePaint) {
  display_->PointerDown(5, 6);
  PostMessage(window_, 1100, 7, 0);
  PostQuitMessage(3);
  PostMessage(window_, 1101, 8, 0);
  Message m;
  ASSERT_TRUE(GetMessage(m));
  EXPECT_EQ(m.message, 1100u);
  ASSERT_TRUE(GetMessage(m));
  EXPECT_EQ(m.message, 1101u);
  ASSERT_FALSE(GetMessage(m));
  EXPECT_EQ(m.message, kQuit);
  EXPECT_EQ(m.first, 3u);
  ASSERT_TRUE(GetMessage(m));
  EXPECT_EQ(m.message, kPointerDown);
  EXPECT_EQ(m.second, PointParam(5, 6));
  ASSERT_TRUE(GetMessage(m));
  EXPECT_EQ(m.message, kPaint);
}

TEST_F(ServiceTest, PaintErasesWithTheClassBrushAndIsClippedToTheInvalidArea) {
  ASSERT_TRUE(Pump(1));
  ASSERT_EQ(g_handled[0].message, kPaint);
  const raster::Bitmap screen = display_->Screenshot();
  EXPECT_EQ(screen.At(0, 0), kClassColour);
  EXPECT_EQ(screen.At(10, 10), Rgb(0, 0, 0));
  // Only (0, 0)-(15, 15) invalid: the rectangle's far corner stays as it was.
  Dc* dc = GetDC(window_);
  Rectangle(dc, 0, 0, 30, 30);
  ReleaseDC(window_, dc);
  const Rect part{0, 0, 15, 15};
  InvalidateRect(window_, &part, true);
  ASSERT_TRUE(Pump(2));
  const raster::Bitmap after = display_->Screenshot();
  EXPECT_EQ(after.At(12, 12), Rgb(255, 255, 255)) << "repainted: inside of the small rectangle";
  EXPECT_EQ(after.At(19, 19), Rgb(255, 255, 255)) << "outside the invalid area: left alone";
  EXPECT_EQ(after.At(29, 29), Rgb(0, 0, 0));
  EXPECT_EQ(after.At(3, 3), kClassColour);
}

TEST_F(ServiceTest, PostFromAnotherThreadWakesTheLoop) {
  ASSERT_TRUE(Pump(1));  // the first paint
  std::thread poster([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(PostMessage(window_, 1200, 1, 2));
  });
  ASSERT_TRUE(Pump(2));
  poster.join();
  EXPECT_EQ(g_handled[1].message, 1200u);
  EXPECT_EQ(g_handled[1].second, 2);
}

TEST_F(ServiceTest, MessageBoxIsModalAndReturnsWhenDismissed) {
  ASSERT_TRUE(Pump(1));
  const struct {
    const char* how;
    std::function<void(OffscreenBackend&)> dismiss;
  } ways[] = {
      {"Enter", [](OffscreenBackend& d) { d.Key(InputKind::kKeyEnter); }},
      {"Escape", [](OffscreenBackend& d) { d.Key(InputKind::kKeyEscape); }},
      {"click on OK",
       [](OffscreenBackend& d) {
         for (const auto& s : d.Surfaces()) {
           if (!s.modal) continue;
           // The OK button sits centred near the bottom of the box.
           const int x = (s.placement.left + s.placement.right) / 2;
           const int y = s.placement.bottom - 20;
           d.PointerDown(x, y);
           d.PointerUp(x, y);
         }
       }},
  };
  for (const auto& way : ways) {
    const std::size_t before = display_->Boxes().size();
    std::atomic<bool> returned{false};
    std::thread user([&] {
      ASSERT_TRUE(display_->WaitForBox(before + 1, kWaitMs));
      // Input to the window under the box is dropped, posts wait.
      display_->PointerDown(5, 5);
      display_->PointerUp(5, 5);
      PostMessage(window_, 1300, 0, 0);
      ASSERT_TRUE(testing::WaitUntilIdle(kWaitMs));
      EXPECT_FALSE(returned.load());
      way.dismiss(*display_);
    });
    EXPECT_EQ(MessageBox(nullptr, u"Some text", u"Caption", kBoxStop), kBoxOk) << way.how;
    returned = true;
    user.join();
    const auto boxes = display_->Boxes();
    ASSERT_EQ(boxes.size(), before + 1);
    EXPECT_EQ(boxes.back().caption, u"Caption");
    EXPECT_EQ(boxes.back().text, u"Some text");
    EXPECT_EQ(boxes.back().flags, kBoxStop);
    EXPECT_EQ(display_->Surfaces().size(), 1u) << "the box is gone";
    const std::size_t handled = g_handled.size();
    ASSERT_TRUE(Pump(handled + 1));
    EXPECT_EQ(g_handled.back().message, 1300u) << way.how << ": the post waited, the clicks went";
  }
}

TEST_F(ServiceTest, PressOnOkThenReleaseOffItKeepsTheBox) {
  std::thread user([this] {
    ASSERT_TRUE(display_->WaitForBox(1, kWaitMs));
    const auto s = display_->Surfaces().back();
    const int x = (s.placement.left + s.placement.right) / 2;
    display_->PointerDown(x, s.placement.bottom - 20);
    display_->PointerUp(s.placement.left + 3, s.placement.top + 3);
    ASSERT_TRUE(testing::WaitUntilIdle(kWaitMs));
    EXPECT_EQ(display_->Surfaces().size(), 2u);
    display_->Key(InputKind::kKeyEnter);
  });
  EXPECT_EQ(MessageBox(nullptr, u"t", u"c", kBoxPlain), kBoxOk);
  user.join();
}

TEST_F(ServiceTest, DestroyedWindowRefusesPostsAndHandsQueuedOnesToClose) {
  PostMessage(window_, 1400, 1, 0);
  ASSERT_TRUE(DestroyWindow(window_));
  ASSERT_EQ(g_handled.size(), 1u);
  EXPECT_EQ(g_handled[0].message, kDestroy);
  EXPECT_FALSE(PostMessage(window_, 1401, 2, 0));
  EXPECT_EQ(FindWindow(u"Test"), nullptr);
  EXPECT_TRUE(display_->Surfaces().empty());
  g_handled.clear();
  Close(Discard);
  ASSERT_EQ(g_handled.size(), 1u) << "the one queued before the destroy";
  EXPECT_EQ(g_handled[0].message, 1400u);
}

TEST_F(ServiceTest, CloseRequestOfTheDisplayDestroysTheWindow) {
  display_->Close(display_->Surfaces().front().id);
  std::thread quitter([] {
    ASSERT_TRUE(testing::WaitUntilIdle(kWaitMs));
    PostQuitMessage(0);
  });
  Message m;
  while (GetMessage(m)) DispatchMessage(m);
  quitter.join();
  ASSERT_FALSE(g_handled.empty());
  EXPECT_EQ(g_handled.back().message, kDestroy);
  EXPECT_EQ(FindWindow(u"Test"), nullptr);
}

TEST_F(ServiceTest, FaultPointsAndResources) {
  testing::ArmFault(testing::Fault::kCreateWindow, 0, 1);
  EXPECT_EQ(CreateWindow(u"Test", u"t", kStyleVisible, 0, 0, 10, 10, nullptr, nullptr), nullptr);
  EXPECT_NE(CreateWindow(u"Test", u"t", kStyleVisible, 0, 0, 10, 10, nullptr, nullptr), nullptr);
  EXPECT_EQ(CreateWindow(u"Nope", u"t", kStyleVisible, 0, 0, 10, 10, nullptr, nullptr), nullptr);
  testing::ArmFault(testing::Fault::kCreateThread, 1, 1);
  auto proc = [](void*) -> std::uint32_t { return 0; };
  EXPECT_NE(CreateThread(proc, nullptr), nullptr);
  EXPECT_EQ(CreateThread(proc, nullptr), nullptr);
  EXPECT_NE(CreateThread(proc, nullptr), nullptr);

  const StringResource strings[] = {{103, u"Kelvane"}};
  const Resources resources{strings, 1};
  char16_t buffer[100];
  EXPECT_EQ(LoadString(&resources, 103, buffer, 100), 7);
  EXPECT_EQ(std::u16string(buffer), u"Kelvane");
  EXPECT_EQ(LoadString(&resources, 103, buffer, 4), 3);
  EXPECT_EQ(std::u16string(buffer), u"Kel");
  EXPECT_EQ(LoadString(&resources, 104, buffer, 100), 0);
  EXPECT_EQ(LoadAccelerators(&resources, 109), nullptr);
  EXPECT_EQ(GetSystemMetrics(kScreenWidth), 480);
  EXPECT_EQ(GetSystemMetrics(kScreenHeight), 272);
}

}  // namespace
}  // namespace ui
