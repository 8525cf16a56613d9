/*
 * Keeps one process-wide session and turns what happens to it into messages for window handlers.
 * GetMessage picks the next thing to do from posted messages, the quit flag, back-end input and
 * invalid areas, and DispatchMessage hands it to the window's handler. A paint then runs from
 * BeginPaint, which takes the invalid area, through drawing into the window's pixel buffer, to
 * EndPaint, which presents what was touched. Other threads come in through PostMessage and
 * PostQuitMessage, which change the session under its lock and then wake the back-end. Open has to
 * come before the rest, and Close joins the worker threads before it frees anything.
 */
#include "service/Windowing.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>

#include "service/Session.h"
#include "service/Testing.h"

namespace ui {

namespace {

// Stored with release and loaded with acquire, so a thread that sees the pointer also sees the
// back-end set before it.
std::atomic<Session*> g_session{nullptr};
std::atomic<int> g_runningThreads{0};

// Start gate for new threads: `held` is read and written under `lock`, and `opened` is signalled
// when it turns false.
struct ThreadGate {
  std::mutex lock;
  std::condition_variable opened;
  bool held = false;
};

// Allocated once and not deleted, so a thread still waiting at process exit does not find the gate
// destroyed.
ThreadGate& Gate() {
  static ThreadGate* gate = new ThreadGate;
  return *gate;
}

faults::PointTable<testing::Fault>& Faults() {
  static auto* faults = new faults::PointTable<testing::Fault>;  // outlives every thread
  return *faults;
}

bool FaultHits(testing::Fault fault) {
  return Faults().Hits(fault);
}

// The caller holds session.lock. The pointer is compared with the list before anything is read
// through it, so a pointer the session does not know is never dereferenced.
bool IsLive(Session& session, const Window* window) {
  if (window == nullptr) return false;
  for (const auto& w : session.windows) {
    if (w.get() == window) return w->alive;
  }
  return false;
}

// The window's thread's view: a live window of this session.
Window* Live(Window* window) {
  // Takes session->lock itself, and std::mutex is not recursive, so callers must not hold it; that
  // is why the functions below call Live before their own lock_guard.
  Session* session = CurrentSession();
  if (session == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(session->lock);
  return IsLive(*session, window) ? window : nullptr;
}

void Show(Window* window, const Rect& area) {
  Session* session = CurrentSession();
  // Clipping to the buffer keeps Present within the pixels that exist; when nothing was touched
  // the back-end is not called.
  const Rect shown = Intersect(area, window->pixels.bounds());
  if (session != nullptr && !IsEmpty(shown)) {
    session->backend->Present(window->surface, window->pixels, shown);
  }
}

// Goes in creation order and leaves the area as it is. The same window is found again until
// BeginPaint empties its invalid area.
Window* FirstInvalid(Session& session) {
  std::lock_guard<std::mutex> hold(session.lock);
  for (const auto& w : session.windows) {
    if (w->alive && !IsEmpty(w->invalid)) return w.get();
  }
  return nullptr;
}

// Input as a message for its window; false when it was handled here (expose, close) or
// belongs to no live window.
bool InputToMessage(Session& session, const InputEvent& event, Message& message) {
  Window* window = WindowForSurface(session, event.surface);
  if (window == nullptr) return false;
  switch (event.kind) {
    case InputKind::kPointerDown:
    case InputKind::kPointerMove:
    case InputKind::kPointerUp:
      message.window = window;
      message.message = event.kind == InputKind::kPointerDown   ? kPointerDown
                        : event.kind == InputKind::kPointerMove ? kPointerMove
                                                                : kPointerUp;
      message.first = 0;
      // Both coordinates are relayed in one value: x = 10, y = 20 gives 20 * 65536 + 10 = 1310730.
      // Only the low 16 bits of each survive, so -1 is carried as 0xFFFF.
      message.second = PointParam(event.x, event.y);
      return true;
    case InputKind::kExpose:
      // Only marks the area; the paint message comes later, once GetMessage finds no posted
      // message, quit or input.
      InvalidateRect(window, &event.area, true);
      return false;
    case InputKind::kClose:
      // Runs the handler's kDestroy before returning, so a quit it posts is seen on the next turn
      // of GetMessage's loop.
      DestroyWindow(window);
      return false;
    case InputKind::kKeyEnter:
    case InputKind::kKeyEscape:
      return false;  // no program here reads keys
  }
  return false;
}

}  // namespace

Session* CurrentSession() {
  return g_session.load(std::memory_order_acquire);
}

Window* WindowForSurface(Session& session, SurfaceId surface) {
  std::lock_guard<std::mutex> hold(session.lock);
  for (const auto& w : session.windows) {
    // A destroyed window keeps its surface number in the list, so the alive test is what stops
    // late input from reaching it.
    if (w->alive && w->surface == surface) return w.get();
  }
  return nullptr;
}

// `deferred` is used without the lock, which holds only while the window's thread alone calls
// this.
bool NextInput(Session& session, InputEvent& event) {
  if (!session.deferred.empty()) {
    event = session.deferred.front();
    session.deferred.pop_front();
    return true;
  }
  return session.backend->Poll(event);
}

bool Open(std::unique_ptr<Backend> backend) {
  // On refusal the back-end passed in is destroyed with the parameter, so the caller does not get
  // it back.
  if (!backend || CurrentSession() != nullptr) return false;
  Session* session = new Session;
  session->backend = std::move(backend);
  g_session.store(session, std::memory_order_release);
  return true;
}

void Close(void (*discard)(const Message& message)) {
  Session* session = CurrentSession();
  if (session == nullptr) return;
  // Must precede the joins: a thread still held at the gate would never finish and join would
  // block for ever.
  testing::ReleaseThreads();
  for (auto& t : session->threads) {
    // The session is still published here, so a finishing worker can still post; what it posts is
    // in the queue by the time the discards run.
    if (t->thread.joinable()) t->thread.join();
  }
  if (discard != nullptr) {
    for (const Message& m : session->orphaned) discard(m);
    for (const Message& m : session->posted) discard(m);
  }
  for (auto& [name, cls] : session->classes) raster::DeleteObject(cls.background);
  // Only the surfaces are taken down; handlers get no kDestroy from here.
  for (auto& w : session->windows) {
    if (w->alive) session->backend->DestroySurface(w->surface);
  }
  g_session.store(nullptr, std::memory_order_release);
  delete session;
  testing::ClearFaults();
}

Backend* CurrentBackend() {
  Session* session = CurrentSession();
  return session == nullptr ? nullptr : session->backend.get();
}

std::int32_t LoadString(Instance instance, std::int32_t id, char16_t* buffer, std::int32_t size) {
  if (instance == nullptr || buffer == nullptr || size <= 0) return 0;
  for (std::size_t i = 0; i < instance->stringCount; ++i) {
    const StringResource& entry = instance->strings[i];
    if (entry.id != id) continue;
    // One place is kept for the terminator: a text of 10 characters with size 8 copies 7, puts the
    // terminator at index 7 and returns 7.
    const std::size_t n = std::min(entry.text.size(), static_cast<std::size_t>(size - 1));
    std::copy_n(entry.text.data(), n, buffer);
    buffer[n] = u'\0';
    return static_cast<std::int32_t>(n);
  }
  // An unknown id leaves an empty string, whereas the argument check above returns without
  // touching the buffer.
  buffer[0] = u'\0';
  return 0;
}

Accelerators* LoadAccelerators(Instance, std::int32_t) {
  return nullptr;
}

std::int32_t TranslateAccelerator(Window*, Accelerators*, const Message&) {
  return 0;
}

// Once this succeeds the background brush belongs to the session, and Close deletes it; after a
// false return it is still the caller's.
bool RegisterClass(const WindowClass& windowClass) {
  Session* session = CurrentSession();
  if (session == nullptr || windowClass.proc == nullptr || windowClass.name.empty()) return false;
  for (const auto& [name, cls] : session->classes) {
    if (name == windowClass.name) return false;
  }
  session->classes.emplace_back(std::u16string(windowClass.name), windowClass);
  session->classes.back().second.name = session->classes.back().first;
  return true;
}

std::int32_t GetSystemMetrics(std::int32_t index) {
  Backend* backend = CurrentBackend();
  if (backend == nullptr) return 0;
  const Rect screen = backend->Screen();
  if (index == kScreenWidth) return screen.right - screen.left;
  if (index == kScreenHeight) return screen.bottom - screen.top;
  return 0;
}

Window* CreateWindow(std::u16string_view className, std::u16string_view title,
                     std::uint32_t /*style*/, std::int32_t x, std::int32_t y, std::int32_t width,
                     std::int32_t height, Window* /*parent*/, Instance /*instance*/) {
  Session* session = CurrentSession();
  if (session == nullptr || width <= 0 || height <= 0) return nullptr;
  const WindowClass* found = nullptr;
  for (const auto& [name, cls] : session->classes) {
    if (name == className) found = &cls;
  }
  // The fault point comes last, so a call refused for its size or class does not count as a pass.
  if (found == nullptr || FaultHits(testing::Fault::kCreateWindow)) return nullptr;
  auto window = std::make_unique<Window>();
  // The window gets its own copy of the handler and brush pointer, so it does not depend on the
  // class list, whose elements move when it grows.
  window->windowClass = *found;
  window->className = std::u16string(className);
  window->title = std::u16string(title);
  window->placement = {x, y, x + width, y + height};
  window->surface = session->backend->CreateSurface(window->placement, title, false);
  // Surface 0 means failure; the half-made window is freed on return and was never in the session.
  if (window->surface == 0) return nullptr;
  window->pixels = raster::Bitmap(width, height);
  // Starting wholly invalid, with erase set, makes the first UpdateWindow or idle GetMessage paint
  // the entire window.
  window->invalid = window->pixels.bounds();
  window->erase = true;
  std::lock_guard<std::mutex> hold(session->lock);
  // The list holds owning pointers, so the address handed out stays the same when the vector
  // grows.
  session->windows.push_back(std::move(window));
  return session->windows.back().get();
}

bool ShowWindow(Window* window, std::int32_t) {
  // Changes nothing on the display; the result only tells whether the window is live.
  return Live(window) != nullptr;
}

bool UpdateWindow(Window* window) {
  if (Live(window) == nullptr) return false;
  // Calls the handler directly, ahead of anything queued; a window with nothing invalid still
  // answers true.
  if (!IsEmpty(window->invalid)) window->windowClass.proc(window, kPaint, 0, 0);
  return true;
}

bool SetForegroundWindow(Window* window) {
  return Live(window) != nullptr;
}

bool DestroyWindow(Window* window) {
  Session* session = CurrentSession();
  if (Live(window) == nullptr) return false;
  // Sent while the window is still live and with the lock free, so the handler can use the window
  // and call functions that take the lock.
  window->windowClass.proc(window, kDestroy, 0, 0);
  {
    // Clearing `alive` and sweeping the queue under one hold leaves no gap for PostMessage: a
    // message is either queued in time to be set aside here, or refused.
    std::lock_guard<std::mutex> hold(session->lock);
    window->alive = false;
    for (auto it = session->posted.begin(); it != session->posted.end();) {
      if (it->window == window) {
        session->orphaned.push_back(*it);
        it = session->posted.erase(it);
      } else {
        ++it;
      }
    }
  }
  session->backend->DestroySurface(window->surface);
  return true;
}

bool InvalidateRect(Window* window, const Rect* rect, bool erase) {
  Session* session = CurrentSession();
  if (Live(window) == nullptr) return false;
  const Rect area =
      rect == nullptr ? window->pixels.bounds() : Intersect(*rect, window->pixels.bounds());
  std::lock_guard<std::mutex> hold(session->lock);
  window->invalid = Union(window->invalid, area);
  // An erase request sticks until BeginPaint takes it, even if later calls pass false.
  window->erase = window->erase || erase;
  return true;
}

Window* FindWindow(std::u16string_view className) {
  Session* session = CurrentSession();
  if (session == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(session->lock);
  for (const auto& w : session->windows) {
    if (w->alive && w->className == className) return w.get();
  }
  return nullptr;
}

// Liveness is not checked, so the pixels of a destroyed window can still be read until Close frees
// it.
const raster::Bitmap* WindowPixels(const Window* window) {
  return window == nullptr ? nullptr : &window->pixels;
}

bool GetMessage(Message& message) {
  Session* session = CurrentSession();
  if (session == nullptr) {
    message = {nullptr, kQuit, 0, 0};
    return false;
  }
  for (;;) {
    {
      // The lock is confined to this block because the input and paint steps below lock it again.
      std::lock_guard<std::mutex> hold(session->lock);
      if (!session->posted.empty()) {
        message = session->posted.front();
        session->posted.pop_front();
        return true;
      }
      if (session->quit) {
        // Reset on delivery, so one quit request ends one loop and a later GetMessage waits again.
        session->quit = false;
        message = {nullptr, kQuit, static_cast<WParam>(session->quitCode), 0};
        return false;
      }
    }
    InputEvent event;
    if (NextInput(*session, event)) {
      if (InputToMessage(*session, event, message)) return true;
      // Input that was consumed may have led a handler to post or quit, so the order of precedence
      // starts afresh.
      continue;
    }
    // Reached only when no input is waiting, which lets several invalidations merge into one
    // paint.
    if (Window* window = FirstInvalid(*session)) {
      message = {window, kPaint, 0, 0};
      return true;
    }
    session->backend->Wait();
  }
}

bool TranslateMessage(const Message&) {
  return false;
}

std::intptr_t DispatchMessage(const Message& message) {
  // The window may have been destroyed since the message was fetched; this also stops the quit
  // message, whose window is null.
  if (Live(message.window) == nullptr) return 0;
  return message.window->windowClass.proc(message.window, message.message, message.first,
                                          message.second);
}

bool PostMessage(Window* window, std::uint32_t message, WParam first, LParam second) {
  Session* session = CurrentSession();
  if (session == nullptr) return false;
  {
    std::lock_guard<std::mutex> hold(session->lock);
    // Checked under the same hold as the push, to pair with DestroyWindow. On false nothing was
    // stored, so whatever the parameters carry remains the caller's.
    if (!IsLive(*session, window)) return false;
    session->posted.push_back({window, message, first, second});
  }
  session->backend->Wake();
  return true;
}

void PostQuitMessage(std::int32_t code) {
  Session* session = CurrentSession();
  if (session == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(session->lock);
    // A flag rather than a queue entry: messages already posted go first, and a second call before
    // delivery just replaces the code.
    session->quit = true;
    session->quitCode = code;
  }
  session->backend->Wake();
}

std::intptr_t DefWindowProc(Window* window, std::uint32_t message, WParam, LParam) {
  if (message == kPaint) {
    PaintInfo paint;
    // Even with nothing to draw this pair is needed, since BeginPaint empties the invalid area;
    // otherwise GetMessage would keep returning kPaint for the window.
    BeginPaint(window, paint);
    EndPaint(window, paint);
  }
  return 0;
}

Dc* BeginPaint(Window* window, PaintInfo& paint) {
  Session* session = CurrentSession();
  if (Live(window) == nullptr) return nullptr;
  Rect area;
  bool erase = false;
  {
    // Area and flag are taken and reset together before drawing, so an invalidation made during
    // the paint counts towards the next one.
    std::lock_guard<std::mutex> hold(session->lock);
    area = window->invalid;
    erase = window->erase;
    window->invalid = {};
    window->erase = false;
  }
  paint.area = area;
  // Records that erasing was asked for; it is true even when the class has no brush and nothing
  // was filled.
  paint.erased = erase;
  paint.dc = new Dc(window, area);
  if (erase && window->windowClass.background != nullptr) {
    paint.dc->context.FillRect(area, window->windowClass.background->colour());
  }
  return paint.dc;
}

bool EndPaint(Window* window, const PaintInfo& paint) {
  if (paint.dc == nullptr || paint.dc->window != window) return false;
  // If the window was destroyed during the paint nothing is presented, but the context is still
  // freed below.
  if (Live(window) != nullptr) Show(window, paint.dc->context.touched());
  delete paint.dc;
  return true;
}

Dc* GetDC(Window* window) {
  if (Live(window) == nullptr) return nullptr;
  // Leaves the invalid area alone, so drawing through this context does not cancel a pending
  // paint.
  return new Dc(window, window->pixels.bounds());
}

std::int32_t ReleaseDC(Window* window, Dc* dc) {
  if (dc == nullptr || dc->window != window) return 0;
  if (Live(window) != nullptr) Show(window, dc->context.touched());
  delete dc;
  return 1;
}

Object* CreatePen(std::int32_t, std::int32_t, Colour colour) {
  return raster::CreatePen(colour);
}
Object* CreateSolidBrush(Colour colour) {
  return raster::CreateSolidBrush(colour);
}
Object* CreateFont(std::int32_t height, std::int32_t weight) {
  return raster::CreateFontObject(height, weight);
}
Object* SelectObject(Dc* dc, Object* object) {
  return dc == nullptr ? nullptr : dc->context.Select(object);
}
bool DeleteObject(Object* object) {
  return raster::DeleteObject(object);
}

std::int32_t SetBkMode(Dc* dc, std::int32_t mode) {
  return dc == nullptr ? 0 : dc->context.SetBackgroundMode(mode);
}
Colour SetTextColor(Dc* dc, Colour colour) {
  return dc == nullptr ? 0 : dc->context.SetTextColour(colour);
}
bool Rectangle(Dc* dc, std::int32_t left, std::int32_t top, std::int32_t right,
               std::int32_t bottom) {
  if (dc == nullptr) return false;
  dc->context.Rectangle(left, top, right, bottom);
  return true;
}
bool MoveTo(Dc* dc, std::int32_t x, std::int32_t y) {
  if (dc == nullptr) return false;
  dc->context.MoveTo(x, y);
  return true;
}
bool LineTo(Dc* dc, std::int32_t x, std::int32_t y) {
  if (dc == nullptr) return false;
  dc->context.LineTo(x, y);
  return true;
}
std::int32_t DrawText(Dc* dc, const char16_t* text, std::int32_t count, const Rect& rect,
                      std::uint32_t format) {
  if (dc == nullptr || text == nullptr) return 0;
  // A negative count reads up to the terminator; a count of 0 gives an empty text.
  const std::u16string_view view = count < 0
                                       ? std::u16string_view(text)
                                       : std::u16string_view(text, static_cast<std::size_t>(count));
  dc->context.DrawText(view, rect, format);
  // The height of the rectangle, not of the text: top 10 and bottom 30 return 20.
  return rect.bottom - rect.top;
}

Thread* CreateThread(ThreadProc proc, void* argument) {
  Session* session = CurrentSession();
  if (session == nullptr || proc == nullptr || FaultHits(testing::Fault::kCreateThread)) {
    return nullptr;
  }
  auto thread = std::make_unique<Thread>();
  // Counted before the thread starts, so RunningThreads cannot report 0 between this call and the
  // procedure's first step.
  g_runningThreads.fetch_add(1, std::memory_order_acq_rel);
  thread->thread = std::thread([proc, argument] {
    {
      ThreadGate& gate = Gate();
      std::unique_lock<std::mutex> hold(gate.lock);
      // The predicate lets a thread pass at once when the gate is open and sends it back to
      // waiting after a spurious wake-up.
      gate.opened.wait(hold, [&gate] { return !gate.held; });
    }
    proc(argument);
    // Lowered only after the procedure returns, so a count of 0 means that its posts have been
    // made.
    g_runningThreads.fetch_sub(1, std::memory_order_acq_rel);
  });
  // Kept after the procedure ends, because Close needs the std::thread to join it.
  session->threads.push_back(std::move(thread));
  return session->threads.back().get();
}

namespace testing {

void ArmFault(Fault fault, int skip, int count) {
  Faults().Arm(fault, skip, count);
}

void DisarmFault(Fault fault) {
  Faults().Disarm(fault);
}

void ClearFaults() {
  Faults().Clear();
}

int FaultPasses(Fault fault) {
  return Faults().Passes(fault);
}

int RunningThreads() {
  return g_runningThreads.load(std::memory_order_acquire);
}

void HoldThreads() {
  ThreadGate& gate = Gate();
  std::lock_guard<std::mutex> hold(gate.lock);
  // Affects threads that have yet to reach the gate; those already past it run on.
  gate.held = true;
}

void ReleaseThreads() {
  ThreadGate& gate = Gate();
  std::lock_guard<std::mutex> hold(gate.lock);
  gate.held = false;
  gate.opened.notify_all();
}

namespace {

// Polls about once a millisecond against a steady clock, so changes to the system time do not
// matter. A timeout of 0 returns false without looking at the back-end.
bool WaitFor(int timeoutMs, bool threadsToo) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    Backend* backend = CurrentBackend();
    // Threads are tested before Idle: once the count is 0 a worker's last post is already queued
    // when the back-end is asked.
    if (backend != nullptr && (!threadsToo || RunningThreads() == 0) && backend->Idle()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace

bool WaitUntilIdle(int timeoutMs) {
  return WaitFor(timeoutMs, false);
}
bool WaitUntilSettled(int timeoutMs) {
  return WaitFor(timeoutMs, true);
}

}  // namespace testing

}  // namespace ui
