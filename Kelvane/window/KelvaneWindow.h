// Kelvane's window: start-up, painting, the two hand-drawn buttons, the pointer state machine,
// the progress box and the result box. It reaches the display only through the windowing
// service (ui/service) and the signing run only through the worker thread and the two messages
// the run posts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "run/RunSink.h"
#include "service/Windowing.h"

namespace kelvane::window {

// Window state, owned by the window's thread.
struct WindowState {
  std::int32_t ArmedButton = -1;   // -1 none, 0 Start, 1 Exit: where the pointer went down
  std::int32_t ArmedDown = 0;      // the armed button is drawn pressed
  std::int32_t RunInProgress = 0;  // a run was started and its result not yet shown
};
inline constexpr std::int32_t kNoButton = -1;
inline constexpr std::int32_t kStart = 0;
inline constexpr std::int32_t kExit = 1;

// The window's thread's state (read by tests on that thread).
WindowState& State();

// The program's resources: strings 103 (title) and 109 (class name), both "Kelvane".
inline constexpr std::int32_t kTitleId = 103;
inline constexpr std::int32_t kClassNameId = 109;
ui::Instance ProgramInstance();

// Layout (client coordinates, left, top, right, bottom).
inline constexpr ui::Rect kTitleRect{0, 20, 480, 60};
inline constexpr ui::Rect kStartRect{20, 80, 220, 110};
inline constexpr ui::Rect kExitRect{260, 180, 460, 210};
inline constexpr ui::Rect kProgressFrame{18, 130, 462, 157};
inline constexpr ui::Rect kProgressText{20, 135, 460, 155};

inline constexpr ui::Colour kBackground = ui::Rgb(0, 0, 255);
inline constexpr ui::Colour kTitleColour = ui::Rgb(255, 255, 255);
inline constexpr ui::Colour kButtonFace = ui::Rgb(192, 192, 192);
inline constexpr ui::Colour kButtonDark = ui::Rgb(100, 100, 100);
inline constexpr ui::Colour kButtonLight = ui::Rgb(230, 230, 230);
inline constexpr ui::Colour kButtonLabel = ui::Rgb(0, 0, 130);
inline constexpr ui::Colour kProgressColour = ui::Rgb(10, 10, 120);

// The progress box leaves out this many leading characters of a path: the update folder,
// "\SD Memory\GPS Update Files\{5E2C7A41-93D8-4F0B-A6E2-1C47B9D03F88}".
inline constexpr std::size_t kProgressSkip = 66;

// 1 when left <= x <= right and top <= y <= bottom (all four edges inside), else 0.
std::int32_t PointInRect(std::int32_t x, std::int32_t y, const ui::Rect& rect);
// Selects a new font of that character height and weight into the context; returns the one
// it replaced (select it back and delete the one made when done).
ui::Object* MakeFont(ui::Dc* dc, std::int32_t height, std::int32_t weight);
void DrawButton(ui::Dc* dc, const ui::Rect& rect, std::int32_t pressed, const char16_t* label,
                std::int32_t fontHeight);

std::intptr_t WindowHandler(ui::Window* window, std::uint32_t message, ui::WParam first,
                            ui::LParam second);

// Start-up and the message loop on the calling thread; the quit code, or 0 at once when the
// window cannot be made. The service must be open.
int RunWindow(ui::Instance instance, std::int32_t showState);

// Whether the window's fonts can be made (the faces fontconfig picks open and draw); false with
// the reason otherwise. Checked before the window opens: without a font it would show no text.
bool FontsUsable(std::string& why);

// For ui::Close: frees the path copy of a progress message that was never handled.
void DiscardMessage(const ui::Message& message);

// The worker thread's body: SigningRun reporting to the window.
std::uint32_t SigningWorker(void* window);

// The run's reports as posted messages: a progress message carries a copy of the path that
// the window owns and frees once drawn.
class WindowSink : public RunSink {
 public:
  explicit WindowSink(ui::Window* window) : window_(window) {}
  void Post(std::uint32_t message, std::u16string_view text, std::int32_t param) override;
  // A failure's path and reason go to standard error: the box shows only the outcome, and the
  // path it covers is erased after it.
  void Report(std::u16string_view path, Outcome outcome) override;

 private:
  ui::Window* window_;
};

}  // namespace kelvane::window
