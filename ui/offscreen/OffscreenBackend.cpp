#include "offscreen/OffscreenBackend.h"

#include <algorithm>
#include <chrono>

namespace ui {

OffscreenBackend::OffscreenBackend(std::int32_t width, std::int32_t height)
    : screen_{0, 0, width, height} {}

raster::Rect OffscreenBackend::Screen() const {
  return screen_;
}

SurfaceId OffscreenBackend::CreateSurface(const raster::Rect& placement, std::u16string_view title,
                                          bool modal) {
  std::lock_guard<std::mutex> hold(lock_);
  const SurfaceId id = nextId_++;
  surfaces_.push_back(
      {id, std::u16string(title), placement, modal,
       raster::Bitmap(placement.right - placement.left, placement.bottom - placement.top)});
  changed_.notify_all();
  return id;
}

void OffscreenBackend::DestroySurface(SurfaceId surface) {
  std::lock_guard<std::mutex> hold(lock_);
  std::erase_if(surfaces_, [surface](const Surface& s) { return s.id == surface; });
  if (grab_ == surface) grab_ = 0;
  changed_.notify_all();
}

void OffscreenBackend::Present(SurfaceId surface, const raster::Bitmap& pixels,
                               const raster::Rect& area) {
  std::function<void(SurfaceId, const raster::Bitmap&, const raster::Rect&)> observer;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (Surface& s : surfaces_) {
      if (s.id == surface) s.pixels.Blit(pixels, 0, 0, area);
    }
    observer = observer_;
    changed_.notify_all();
  }
  if (observer) observer(surface, pixels, area);
}

bool OffscreenBackend::Poll(InputEvent& event) {
  std::lock_guard<std::mutex> hold(lock_);
  if (inbox_.empty()) return false;
  event = inbox_.front();
  inbox_.erase(inbox_.begin());
  return true;
}

void OffscreenBackend::Wait() {
  std::unique_lock<std::mutex> hold(lock_);
  waiting_ = true;
  changed_.notify_all();
  changed_.wait(hold, [this] { return woken_ || !inbox_.empty(); });
  waiting_ = false;
  woken_ = false;
}

void OffscreenBackend::Wake() {
  std::lock_guard<std::mutex> hold(lock_);
  woken_ = true;
  changed_.notify_all();
}

void OffscreenBackend::BoxShown(std::u16string_view caption, std::u16string_view text,
                                std::uint32_t flags) {
  std::lock_guard<std::mutex> hold(lock_);
  boxes_.push_back({std::u16string(caption), std::u16string(text), flags});
  changed_.notify_all();
}

bool OffscreenBackend::Idle() const {
  std::lock_guard<std::mutex> hold(lock_);
  return waiting_ && !woken_ && inbox_.empty();
}

const OffscreenBackend::Surface* OffscreenBackend::Find(SurfaceId id) const {
  for (const Surface& s : surfaces_) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

SurfaceId OffscreenBackend::TopmostAt(std::int32_t x, std::int32_t y) const {
  for (auto it = surfaces_.rbegin(); it != surfaces_.rend(); ++it) {
    if (x >= it->placement.left && x < it->placement.right && y >= it->placement.top &&
        y < it->placement.bottom) {
      return it->id;
    }
  }
  return 0;
}

void OffscreenBackend::Push(const InputEvent& event) {
  inbox_.push_back(event);
  changed_.notify_all();
}

void OffscreenBackend::Pointer(InputKind kind, std::int32_t x, std::int32_t y) {
  std::lock_guard<std::mutex> hold(lock_);
  SurfaceId target = grab_ != 0 ? grab_ : TopmostAt(x, y);
  if (kind == InputKind::kPointerDown) {
    target = TopmostAt(x, y);
    grab_ = target;
  } else if (kind == InputKind::kPointerUp) {
    grab_ = 0;
  }
  const Surface* s = Find(target);
  if (s == nullptr) return;
  Push({kind, target, x - s->placement.left, y - s->placement.top, {}});
}

void OffscreenBackend::PointerDown(std::int32_t x, std::int32_t y) {
  Pointer(InputKind::kPointerDown, x, y);
}
void OffscreenBackend::PointerMove(std::int32_t x, std::int32_t y) {
  Pointer(InputKind::kPointerMove, x, y);
}
void OffscreenBackend::PointerUp(std::int32_t x, std::int32_t y) {
  Pointer(InputKind::kPointerUp, x, y);
}

void OffscreenBackend::Key(InputKind key) {
  std::lock_guard<std::mutex> hold(lock_);
  if (surfaces_.empty()) return;
  SurfaceId target = surfaces_.back().id;
  for (const Surface& s : surfaces_) {
    if (s.modal) target = s.id;
  }
  Push({key, target, 0, 0, {}});
}

void OffscreenBackend::Close(SurfaceId surface) {
  std::lock_guard<std::mutex> hold(lock_);
  Push({InputKind::kClose, surface, 0, 0, {}});
}

void OffscreenBackend::Expose(SurfaceId surface, const raster::Rect& area) {
  std::lock_guard<std::mutex> hold(lock_);
  Push({InputKind::kExpose, surface, 0, 0, area});
}

std::vector<OffscreenBackend::SurfaceInfo> OffscreenBackend::Surfaces() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<SurfaceInfo> out;
  for (const Surface& s : surfaces_) out.push_back({s.id, s.title, s.placement, s.modal});
  return out;
}

raster::Bitmap OffscreenBackend::Screenshot() const {
  std::lock_guard<std::mutex> hold(lock_);
  raster::Bitmap screen(screen_.right - screen_.left, screen_.bottom - screen_.top);
  // Modal surfaces stay on top.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Surface& s : surfaces_) {
      if (s.modal != (pass == 1)) continue;
      screen.Blit(s.pixels, s.placement.left, s.placement.top, screen.bounds());
    }
  }
  return screen;
}

raster::Bitmap OffscreenBackend::SurfacePixels(SurfaceId surface) const {
  std::lock_guard<std::mutex> hold(lock_);
  const Surface* s = Find(surface);
  return s == nullptr ? raster::Bitmap() : s->pixels;
}

std::vector<OffscreenBackend::BoxRecord> OffscreenBackend::Boxes() const {
  std::lock_guard<std::mutex> hold(lock_);
  return boxes_;
}

bool OffscreenBackend::WaitForBox(std::size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> hold(lock_);
  return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this, count] {
    if (boxes_.size() < count) return false;
    return std::any_of(surfaces_.begin(), surfaces_.end(),
                       [](const Surface& s) { return s.modal; });
  });
}

void OffscreenBackend::SetPresentObserver(
    std::function<void(SurfaceId, const raster::Bitmap&, const raster::Rect&)> observer) {
  std::lock_guard<std::mutex> hold(lock_);
  observer_ = std::move(observer);
}

}  // namespace ui
