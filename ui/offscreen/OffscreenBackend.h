// A display in memory: surfaces keep what was presented to them, the screen is their
// composition in stacking order, and input is injected from any thread (tests, the screenshot
// script). Pointer input is routed as a display would: a press goes to the topmost surface under
// it (the modal one while it is up), and moves and the release go to that surface until the
// release.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "service/Backend.h"

namespace ui {

class OffscreenBackend : public Backend {
 public:
  static constexpr std::int32_t kDeviceWidth = 480;
  static constexpr std::int32_t kDeviceHeight = 272;

  explicit OffscreenBackend(std::int32_t width = kDeviceWidth, std::int32_t height = kDeviceHeight);

  raster::Rect Screen() const override;
  SurfaceId CreateSurface(const raster::Rect& placement, std::u16string_view title,
                          bool modal) override;
  void DestroySurface(SurfaceId surface) override;
  void Present(SurfaceId surface, const raster::Bitmap& pixels, const raster::Rect& area) override;
  bool Poll(InputEvent& event) override;
  void Wait() override;
  void Wake() override;
  void BoxShown(std::u16string_view caption, std::u16string_view text,
                std::uint32_t flags) override;
  bool Idle() const override;

  // --- the watching side; any thread ---
  // Screen coordinates.
  void PointerDown(std::int32_t x, std::int32_t y);
  void PointerMove(std::int32_t x, std::int32_t y);
  void PointerUp(std::int32_t x, std::int32_t y);
  void Key(InputKind key);  // to the modal surface, else the topmost
  void Close(SurfaceId surface);
  void Expose(SurfaceId surface, const raster::Rect& area);

  struct SurfaceInfo {
    SurfaceId id;
    std::u16string title;
    raster::Rect placement;
    bool modal;
  };
  std::vector<SurfaceInfo> Surfaces() const;  // bottom to top
  // The screen as shown: the surfaces' contents over black.
  raster::Bitmap Screenshot() const;
  raster::Bitmap SurfacePixels(SurfaceId surface) const;

  struct BoxRecord {
    std::u16string caption;
    std::u16string text;
    std::uint32_t flags;
  };
  std::vector<BoxRecord> Boxes() const;
  // Waits until `count` boxes have been shown and the latest is still up; false on time-out.
  bool WaitForBox(std::size_t count, int timeoutMs) const;
  // Waits until a box is up; false on time-out.
  bool WaitForBoxUp(int timeoutMs) const { return WaitForBox(0, timeoutMs); }

  // Called on the window's thread after each present, with the surface's content.
  void SetPresentObserver(
      std::function<void(SurfaceId, const raster::Bitmap&, const raster::Rect&)> observer);

 private:
  struct Surface {
    SurfaceId id;
    std::u16string title;
    raster::Rect placement;
    bool modal;
    raster::Bitmap pixels;
  };
  const Surface* Find(SurfaceId id) const;
  SurfaceId TopmostAt(std::int32_t x, std::int32_t y) const;
  void Push(const InputEvent& event);  // under lock_
  void Pointer(InputKind kind, std::int32_t x, std::int32_t y);

  raster::Rect screen_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<Surface> surfaces_;  // bottom to top
  SurfaceId nextId_ = 1;
  SurfaceId grab_ = 0;
  std::vector<InputEvent> inbox_;
  bool woken_ = false;
  bool waiting_ = false;
  std::vector<BoxRecord> boxes_;
  std::function<void(SurfaceId, const raster::Bitmap&, const raster::Rect&)> observer_;
};

}  // namespace ui
