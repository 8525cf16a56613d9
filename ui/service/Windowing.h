// The windowing service: the user-interface and graphics operations a device program uses,
// by role: string table, window class and window, message loop and posted messages, painting,
// pens, brushes, fonts, rectangles, lines, text, the message box and thread creation. Drawing
// goes through the raster layer into each window's pixel buffer; a back-end (X11 or off-screen)
// shows the buffers and brings the input.
//
// Every operation runs on the window's thread (the one that opened the session and runs the
// message loop), except PostMessage and PostQuitMessage, which any thread may call.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "raster/Context.h"
#include "service/Backend.h"

namespace ui {

using raster::Colour;
using raster::Object;
using raster::Rect;
using raster::Rgb;

struct Window;  // a top-level window
struct Dc;      // a drawing context of a window
struct Thread;  // a thread made by CreateThread

using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using WindowProc = std::intptr_t (*)(Window* window, std::uint32_t message, WParam first,
                                     LParam second);

// Message numbers.
inline constexpr std::uint32_t kDestroy = 2;
inline constexpr std::uint32_t kPaint = 15;
inline constexpr std::uint32_t kQuit = 18;
inline constexpr std::uint32_t kPointerMove = 512;  // second: x low 16 bits, y high 16 bits
inline constexpr std::uint32_t kPointerDown = 513;
inline constexpr std::uint32_t kPointerUp = 514;
inline constexpr std::uint32_t kFirstProgramMessage = 1024;

struct Message {
  Window* window = nullptr;
  std::uint32_t message = 0;
  WParam first = 0;
  LParam second = 0;
};

inline LParam PointParam(std::int32_t x, std::int32_t y) {
  return static_cast<LParam>(static_cast<std::uint32_t>(x & 0xFFFF) |
                             static_cast<std::uint32_t>(y & 0xFFFF) << 16);
}

// A program's resources: its string table (it has no accelerator tables).
struct StringResource {
  std::int32_t id;
  std::u16string_view text;
};
struct Resources {
  const StringResource* strings = nullptr;
  std::size_t stringCount = 0;
};
using Instance = const Resources*;

// --- session ----------------------------------------------------------------------------------
// Opens the service on a back-end for the calling thread. False when one is open already.
bool Open(std::unique_ptr<Backend> backend);
// Waits for the threads made by CreateThread, then destroys every window, the class brushes
// and the back-end. Posted messages that were never dispatched (still queued, or queued for a
// window since destroyed) go to `discard` first, so that what they carry can be freed.
void Close(void (*discard)(const Message& message) = nullptr);
Backend* CurrentBackend();

// --- resources --------------------------------------------------------------------------------
// Copies string `id` into `buffer` (at most size - 1 characters and a terminator); returns the
// characters copied, 0 when there is no such string.
std::int32_t LoadString(Instance instance, std::int32_t id, char16_t* buffer, std::int32_t size);

struct Accelerators;  // no program here has any: LoadAccelerators answers null
Accelerators* LoadAccelerators(Instance instance, std::int32_t id);
// 1 when the message was a key of the table and has been handled; with no table, 0.
std::int32_t TranslateAccelerator(Window* window, Accelerators* table, const Message& message);

// --- windows ----------------------------------------------------------------------------------
inline constexpr std::uint32_t kClassVerticalRedraw = 1;
inline constexpr std::uint32_t kClassHorizontalRedraw = 2;
struct WindowClass {
  std::uint32_t style = 0;
  WindowProc proc = nullptr;
  Instance instance = nullptr;
  Object* background = nullptr;  // brush that erases the background
  std::u16string_view name;
};
// False for a class without a handler or name, or one of that name registered already.
bool RegisterClass(const WindowClass& windowClass);

inline constexpr std::int32_t kScreenWidth = 0;
inline constexpr std::int32_t kScreenHeight = 1;
std::int32_t GetSystemMetrics(std::int32_t index);

inline constexpr std::uint32_t kStyleVisible = 0x10000000;
// Null when the class is unknown or the display cannot make the window. Windows are top-level,
// without caption or border.
Window* CreateWindow(std::u16string_view className, std::u16string_view title, std::uint32_t style,
                     std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                     Window* parent, Instance instance);
bool ShowWindow(Window* window, std::int32_t show);
// Paints the window now when any of it is invalid.
bool UpdateWindow(Window* window);
bool SetForegroundWindow(Window* window);
// Sends destroy (2) to the handler and takes the window off the display; its queued posted
// messages are set aside for Close's discard.
bool DestroyWindow(Window* window);
// The whole client area (rect null) or part of it is painted anew at the next paint message.
bool InvalidateRect(Window* window, const Rect* rect, bool erase);
// The first live window of that class; null when there is none.
Window* FindWindow(std::u16string_view className);
// The window's pixels as last drawn (for screenshots and tests).
const raster::Bitmap* WindowPixels(const Window* window);

// --- messages ---------------------------------------------------------------------------------
// Next message, waiting for one: posted messages first, then the quit message, then input,
// then paint. False when it is the quit message (its code is in `first`).
bool GetMessage(Message& message);
bool TranslateMessage(const Message& message);
std::intptr_t DispatchMessage(const Message& message);
// Any thread. False (nothing queued) when the window does not exist or is destroyed.
bool PostMessage(Window* window, std::uint32_t message, WParam first, LParam second);
void PostQuitMessage(std::int32_t code);
std::intptr_t DefWindowProc(Window* window, std::uint32_t message, WParam first, LParam second);

// --- painting and drawing ---------------------------------------------------------------------
struct PaintInfo {
  Dc* dc = nullptr;
  Rect area;  // what is being painted
  bool erased = false;
};
// Erases the invalid area with the class brush when asked to; drawing is clipped to it.
Dc* BeginPaint(Window* window, PaintInfo& paint);
bool EndPaint(Window* window, const PaintInfo& paint);
// A context over the whole window with the default attributes; hand it back with ReleaseDC,
// which shows what was drawn.
Dc* GetDC(Window* window);
std::int32_t ReleaseDC(Window* window, Dc* dc);

inline constexpr std::int32_t kPenSolid = 0;
Object* CreatePen(std::int32_t style, std::int32_t width, Colour colour);  // solid, one pixel
Object* CreateSolidBrush(Colour colour);
// A font of `height` pixels character height and `weight` (the system chooses the face).
Object* CreateFont(std::int32_t height, std::int32_t weight);
Object* SelectObject(Dc* dc, Object* object);  // returns the object replaced
bool DeleteObject(Object* object);

inline constexpr std::int32_t kTransparent = raster::kTransparent;
inline constexpr std::int32_t kOpaque = raster::kOpaque;
std::int32_t SetBkMode(Dc* dc, std::int32_t mode);
Colour SetTextColor(Dc* dc, Colour colour);
bool Rectangle(Dc* dc, std::int32_t left, std::int32_t top, std::int32_t right,
               std::int32_t bottom);
bool MoveTo(Dc* dc, std::int32_t x, std::int32_t y);
bool LineTo(Dc* dc, std::int32_t x, std::int32_t y);
inline constexpr std::uint32_t kTextCentre = raster::kTextCentre;  // 0: left and top
// `count` characters of `text` (-1: up to its terminator), one line, clipped to `rect`.
std::int32_t DrawText(Dc* dc, const char16_t* text, std::int32_t count, const Rect& rect,
                      std::uint32_t format);

// --- message box ------------------------------------------------------------------------------
inline constexpr std::uint32_t kBoxPlain = 0;
inline constexpr std::uint32_t kBoxStop = 16;
inline constexpr std::int32_t kBoxOk = 1;
// A modal box with the caption, the text, the stop icon when flags has kBoxStop, and an OK
// button; returns kBoxOk once dismissed (OK clicked, Enter or Escape). While it is up, pointer
// input to other windows is dropped and posted messages wait in the queue.
std::int32_t MessageBox(Window* owner, std::u16string_view text, std::u16string_view caption,
                        std::uint32_t flags);

// --- threads ----------------------------------------------------------------------------------
using ThreadProc = std::uint32_t (*)(void* argument);
// Starts `proc(argument)` on a new thread with the default stack; null when none can be made.
Thread* CreateThread(ThreadProc proc, void* argument);

}  // namespace ui
