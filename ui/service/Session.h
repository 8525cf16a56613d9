// The windowing service's state, shared by its sources (not part of its interface).
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/Windowing.h"

namespace ui {

struct Window {
  WindowClass windowClass;
  std::u16string className;
  std::u16string title;
  SurfaceId surface = 0;
  Rect placement;
  raster::Bitmap pixels;
  Rect invalid;        // window coordinates; empty when valid
  bool erase = false;  // the invalid area is to be erased first
  bool alive = true;   // guarded by Session::lock (PostMessage reads it)
};

struct Dc {
  Dc(Window* w, const Rect& clip) : window(w), context(w->pixels, clip) {}
  Window* window;
  raster::Context context;
};

struct Thread {
  std::thread thread;
};

struct Session {
  std::unique_ptr<Backend> backend;
  std::vector<std::pair<std::u16string, WindowClass>> classes;
  std::mutex lock;  // guards windows' membership and alive flags, posted, quit
  std::vector<std::unique_ptr<Window>> windows;  // kept until Close, so stale handles stay safe
  std::deque<Message> posted;
  std::vector<Message> orphaned;  // posted to a window that was then destroyed
  bool quit = false;
  std::int32_t quitCode = 0;
  std::deque<InputEvent> deferred;  // input held back while a message box was up
  std::vector<std::unique_ptr<Thread>> threads;
};

Session* CurrentSession();
Window* WindowForSurface(Session& session, SurfaceId surface);
// The next input: held-back input first, then the back-end's.
bool NextInput(Session& session, InputEvent& event);

}  // namespace ui
