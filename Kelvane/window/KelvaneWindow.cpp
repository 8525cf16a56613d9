#include "KelvaneWindow.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>

#include "raster/Font.h"
#include "run/SigningRun.h"
#include "text/Utf16.h"
#include "utf/utf.h"

namespace kelvane::window {

namespace {

constexpr ui::StringResource kStrings[] = {
    {kTitleId, u"Kelvane"},
    {kClassNameId, u"Kelvane"},
};
constexpr ui::Resources kResources{kStrings, std::size(kStrings)};

constexpr std::int32_t kLoadBuffer = 100;

// Program-wide values kept for the window.
ui::Instance g_instance = nullptr;
char16_t g_title[kLoadBuffer];
char16_t g_className[kLoadBuffer];

WindowState g_state;

const ui::Rect& ButtonRect(std::int32_t button) {
  return button == kStart ? kStartRect : kExitRect;
}
const char16_t* ButtonLabel(std::int32_t button) {
  return button == kStart ? u"Start Sig Files" : u"Exit Sig App";
}

void DrawArmed(ui::Dc* dc, std::int32_t button, std::int32_t pressed) {
  DrawButton(dc, ButtonRect(button), pressed, ButtonLabel(button), 20);
}

void Line(ui::Dc* dc, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
  ui::MoveTo(dc, x0, y0);
  ui::LineTo(dc, x1, y1);
}

std::int32_t PointX(ui::LParam second) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(second) & 0xFFFF);
}
std::int32_t PointY(ui::LParam second) {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(second) >> 16) & 0xFFFF);
}

void ShowResult(ui::Window* window, bool succeeded) {
  ui::MessageBox(nullptr, succeeded ? u"Complete Signature!" : u"Signature Failed!", u"Infomation",
                 succeeded ? ui::kBoxPlain : ui::kBoxStop);
  // The next paint shows the title, both buttons and an empty progress box again.
  ui::InvalidateRect(window, nullptr, true);
}

void OnPaint(ui::Window* window) {
  ui::PaintInfo paint;
  ui::Dc* dc = ui::BeginPaint(window, paint);
  ui::SetBkMode(dc, ui::kTransparent);
  ui::SetTextColor(dc, kTitleColour);
  ui::Object* previousFont = MakeFont(dc, 24, 600);
  ui::DrawText(dc, u"Signature Files", 15, kTitleRect, ui::kTextCentre);
  ui::DeleteObject(ui::SelectObject(dc, previousFont));
  DrawButton(dc, kStartRect, 0, u"Start Sig Files", 20);
  DrawButton(dc, kExitRect, 0, u"Exit Sig App", 20);
  ui::Rectangle(dc, kProgressFrame.left, kProgressFrame.top, kProgressFrame.right,
                kProgressFrame.bottom);
  ui::EndPaint(window, paint);
}

void OnPointerDown(ui::Window* window, std::int32_t x, std::int32_t y) {
  ui::Dc* dc = ui::GetDC(window);
  if (g_state.ArmedDown == 0) {
    if (PointInRect(x, y, kStartRect) == 1) {
      DrawArmed(dc, kStart, 1);
      g_state.ArmedDown = 1;
      g_state.ArmedButton = kStart;
    } else if (PointInRect(x, y, kExitRect) == 1) {
      DrawArmed(dc, kExit, 1);
      g_state.ArmedDown = 1;
      g_state.ArmedButton = kExit;
    }
  }
  ui::ReleaseDC(window, dc);
}

void OnPointerMove(ui::Window* window, std::int32_t x, std::int32_t y) {
  if (g_state.ArmedButton == kNoButton) return;
  ui::Dc* dc = ui::GetDC(window);
  const std::int32_t inside = PointInRect(x, y, ButtonRect(g_state.ArmedButton));
  if (inside == 1 && g_state.ArmedDown == 0) {
    g_state.ArmedDown = 1;
    DrawArmed(dc, g_state.ArmedButton, 1);
  } else if (inside == 0 && g_state.ArmedDown == 1) {
    g_state.ArmedDown = 0;
    DrawArmed(dc, g_state.ArmedButton, 0);
  }
  ui::ReleaseDC(window, dc);
}

void OnPointerUp(ui::Window* window, std::int32_t x, std::int32_t y) {
  ui::Dc* dc = ui::GetDC(window);
  bool workerFailed = false;
  if (g_state.ArmedDown == 1) {
    // Start is tested first and Exit second, whichever button was armed.
    if (PointInRect(x, y, kStartRect) == 1) {
      DrawArmed(dc, kStart, 0);
      // One run at a time: the run's list and signing storage exist once, so a release on
      // Start during a run starts nothing.
      if (g_state.RunInProgress == 0) {
        g_state.RunInProgress = 1;
        if (ui::CreateThread(SigningWorker, window) == nullptr) {
          // No run will ever clear the flag: clear it here and say the run failed.
          g_state.RunInProgress = 0;
          workerFailed = true;
        }
      }
    } else if (PointInRect(x, y, kExitRect) == 1) {
      DrawArmed(dc, kExit, 0);
      if (g_state.RunInProgress == 0) ui::PostQuitMessage(0);
    }
    g_state.ArmedDown = 0;
  }
  g_state.ArmedButton = kNoButton;
  ui::ReleaseDC(window, dc);
  if (workerFailed) ShowResult(window, false);
}

void OnProgress(ui::Window* window, const char16_t* path) {
  ui::Dc* dc = ui::GetDC(window);
  ui::SetTextColor(dc, kProgressColour);
  ui::Object* previousFont = MakeFont(dc, 14, 400);
  // The frame also clears the box to white, so each path replaces the last completely.
  ui::Rectangle(dc, kProgressFrame.left, kProgressFrame.top, kProgressFrame.right,
                kProgressFrame.bottom);
  const std::u16string_view text(path);
  const std::u16string_view shown = text.substr(std::min(text.size(), kProgressSkip));
  ui::DrawText(dc, shown.data(), static_cast<std::int32_t>(shown.size()), kProgressText, 0);
  ui::DeleteObject(ui::SelectObject(dc, previousFont));
  ui::ReleaseDC(window, dc);
}

}  // namespace

WindowState& State() {
  return g_state;
}

ui::Instance ProgramInstance() {
  return &kResources;
}

std::int32_t PointInRect(std::int32_t x, std::int32_t y, const ui::Rect& rect) {
  return rect.left <= x && x <= rect.right && rect.top <= y && y <= rect.bottom ? 1 : 0;
}

ui::Object* MakeFont(ui::Dc* dc, std::int32_t height, std::int32_t weight) {
  return ui::SelectObject(dc, ui::CreateFont(height, weight));
}

void DrawButton(ui::Dc* dc, const ui::Rect& rect, std::int32_t pressed, const char16_t* label,
                std::int32_t fontHeight) {
  const std::int32_t l = rect.left;
  const std::int32_t t = rect.top;
  const std::int32_t r = rect.right;
  const std::int32_t b = rect.bottom;
  ui::Object* face = ui::CreateSolidBrush(kButtonFace);
  ui::Object* dark = ui::CreatePen(ui::kPenSolid, 0, kButtonDark);
  ui::Object* light = ui::CreatePen(ui::kPenSolid, 0, kButtonLight);
  ui::Object* previousBrush = ui::SelectObject(dc, face);
  ui::Object* previousPen = ui::SelectObject(dc, light);
  if (pressed != 0) ui::SelectObject(dc, dark);

  ui::Rectangle(dc, l, t, r, b);
  // Top-left bevel.
  Line(dc, l, t, r, t);
  Line(dc, l + 1, t + 1, r - 1, t + 1);
  Line(dc, l, t, l, b);
  Line(dc, l + 1, t + 1, l + 1, b - 1);

  ui::SelectObject(dc, dark);
  if (pressed != 0) ui::SelectObject(dc, light);
  // Bottom-right bevel.
  Line(dc, l, b, r, b);
  Line(dc, l + 1, b - 1, r - 1, b - 1);
  Line(dc, r, t, r, b);
  Line(dc, r - 1, t + 1, r - 1, b - 1);

  ui::SetBkMode(dc, ui::kTransparent);
  ui::SetTextColor(dc, kButtonLabel);
  ui::Object* previousFont = MakeFont(dc, fontHeight, 600);
  ui::DrawText(dc, label, -1, {l, t + 4, r, b - 2}, ui::kTextCentre);

  ui::SelectObject(dc, previousBrush);
  ui::SelectObject(dc, previousPen);
  ui::DeleteObject(face);
  ui::DeleteObject(dark);
  ui::DeleteObject(light);
  ui::DeleteObject(ui::SelectObject(dc, previousFont));
}

std::intptr_t WindowHandler(ui::Window* window, std::uint32_t message, ui::WParam first,
                            ui::LParam second) {
  switch (message) {
    case ui::kPaint:
      OnPaint(window);
      return 0;
    case ui::kPointerDown:
      OnPointerDown(window, PointX(second), PointY(second));
      return 0;
    case ui::kPointerMove:
      OnPointerMove(window, PointX(second), PointY(second));
      return 0;
    case ui::kPointerUp:
      OnPointerUp(window, PointX(second), PointY(second));
      return 0;
    case SigProgressMessage: {
      char16_t* path = reinterpret_cast<char16_t*>(first);
      if (path != nullptr) OnProgress(window, path);
      delete[] path;
      return 0;
    }
    case SigDoneMessage:
      g_state.RunInProgress = 0;
      ShowResult(window, first == 1);
      return 0;
    case ui::kDestroy:
      ui::PostQuitMessage(0);
      return 0;
    default:
      return ui::DefWindowProc(window, message, first, second);
  }
}

int RunWindow(ui::Instance instance, std::int32_t showState) {
  g_instance = instance;
  g_state = WindowState{};
  ui::LoadString(instance, kTitleId, g_title, kLoadBuffer);
  ui::LoadString(instance, kClassNameId, g_className, kLoadBuffer);

  ui::WindowClass windowClass;
  windowClass.style = ui::kClassHorizontalRedraw | ui::kClassVerticalRedraw;
  windowClass.proc = WindowHandler;
  windowClass.instance = instance;
  windowClass.background = ui::CreateSolidBrush(kBackground);
  windowClass.name = g_className;
  ui::RegisterClass(windowClass);

  ui::Window* window = ui::CreateWindow(g_className, g_title, ui::kStyleVisible, 0, 0,
                                        ui::GetSystemMetrics(ui::kScreenWidth),
                                        ui::GetSystemMetrics(ui::kScreenHeight), nullptr, instance);
  if (window == nullptr) return 0;
  ui::ShowWindow(window, showState);
  ui::UpdateWindow(window);
  ui::SetForegroundWindow(window);

  ui::Accelerators* accelerators = ui::LoadAccelerators(instance, kClassNameId);
  ui::Message message;
  while (ui::GetMessage(message)) {
    if (ui::TranslateAccelerator(message.window, accelerators, message) == 0) {
      ui::TranslateMessage(message);
      ui::DispatchMessage(message);
    }
  }
  return static_cast<int>(message.first);
}

void DiscardMessage(const ui::Message& message) {
  if (message.message == SigProgressMessage) delete[] reinterpret_cast<char16_t*>(message.first);
}

std::uint32_t SigningWorker(void* window) {
  WindowSink sink(static_cast<ui::Window*>(window));
  return static_cast<std::uint32_t>(SigningRun(sink));
}

void WindowSink::Report(std::u16string_view path, Outcome outcome) {
  if (OutcomeIsGood(outcome)) return;
  std::fprintf(stderr, "kelvane: %s %s\n", utf::Utf16ToUtf8Lossy(path).c_str(),
               OutcomeReason(outcome));
}

bool FontsUsable(std::string& why) {
  // The weights and heights the window draws with.
  for (const auto& [height, weight] :
       {std::pair{24, 600}, std::pair{14, 400}, std::pair{20, 600}}) {
    std::unique_ptr<raster::Font> font = raster::Font::Make(height, weight);
    raster::GlyphImage glyph;
    if (!font || !font->Glyph(U'K', glyph)) {
      why =
          "no usable font: fontconfig offers no face that draws text (the window uses DejaVu "
          "Sans; install fonts-dejavu-core, or check FONTCONFIG_FILE)";
      return false;
    }
  }
  return true;
}

void WindowSink::Post(std::uint32_t message, std::u16string_view text, std::int32_t param) {
  if (message == SigProgressMessage) {
    // The run reuses its path buffer at once: the message carries a copy.
    char16_t* copy = new char16_t[text.size() + 1];
    std::copy(text.begin(), text.end(), copy);
    copy[text.size()] = u'\0';
    if (!ui::PostMessage(window_, message, reinterpret_cast<ui::WParam>(copy), 0)) delete[] copy;
    return;
  }
  ui::PostMessage(window_, message, static_cast<ui::WParam>(param), 0);
}

}  // namespace kelvane::window
