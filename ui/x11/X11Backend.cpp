#include "x11/X11Backend.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "utf/utf.h"

namespace ui {

namespace {

// Xlib's default handler ends the process on any protocol error (such as focusing a window
// the server has not mapped yet); here errors are ignored, as drawing results are.
int IgnoreErrors(Display*, XErrorEvent*) {
  return 0;
}

// A lost connection (the server went away) is reported by the exit handler below; the message
// Xlib's default handler would print is left to the program, which says what it means for it.
int QuietIOError(Display*) {
  return 0;
}

// Called by Xlib once the connection is lost. Returning (instead of exiting, as Xlib's own
// handler does) leaves the process running: the backend then closes every surface as the
// display would, and touches the connection no more.
void ConnectionLost(Display*, void* lost) {
  *static_cast<bool*>(lost) = true;
}

// Where a colour component's mask sits, for visuals other than plain 0xRRGGBB.
int Shift(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

}  // namespace

struct X11Backend::State {
  Display* display = nullptr;
  int screen = 0;
  Visual* visual = nullptr;
  int depth = 0;
  bool windowed = false;
  int wakeFd = -1;
  Atom deleteWindow = 0;
  Atom protocols = 0;
  Atom motifHints = 0;
  Atom netWmName = 0;
  Atom utf8 = 0;
  GC gc = nullptr;
  // The connection is gone: nothing more is sent, and each surface gets one close request.
  bool lost = false;
  struct Surface {
    SurfaceId id;
    ::Window window;
    raster::Rect placement;
    bool modal;
    bool closeSent = false;  // after a lost connection
  };
  // Whether the server has gone, seen on the socket before Xlib sees it: then Xlib's own
  // handling of the broken connection (which unlocks the display twice when its exit handler
  // returns) is not reached. Sets `lost`.
  bool Gone() {
    if (lost) return true;
    pollfd p{ConnectionNumber(display), POLLRDHUP, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) != 0) {
      lost = true;
    }
    return lost;
  }
  // A surface that has not had its close request since the connection was lost (boxes first).
  Surface* Unclosed() {
    for (auto it = surfaces.rbegin(); it != surfaces.rend(); ++it) {
      if (!it->closeSent) return &*it;
    }
    return nullptr;
  }
  std::vector<Surface> surfaces;
  SurfaceId nextId = 1;
  std::vector<std::uint32_t> scratch;

  Surface* ById(SurfaceId id) {
    for (Surface& s : surfaces) {
      if (s.id == id) return &s;
    }
    return nullptr;
  }
  Surface* ByWindow(::Window w) {
    for (Surface& s : surfaces) {
      if (s.window == w) return &s;
    }
    return nullptr;
  }
};

X11Backend::X11Backend() : state_(std::make_unique<State>()) {}

std::unique_ptr<X11Backend> X11Backend::Connect(const std::string& display, bool windowed,
                                                std::string& error) {
  const char* name = display.empty() ? nullptr : display.c_str();
  Display* d = XOpenDisplay(name);
  if (d == nullptr) {
    const char* shown = name != nullptr ? name : std::getenv("DISPLAY");
    error = shown == nullptr || *shown == '\0'
                ? "no X display (DISPLAY is not set)"
                : std::string("cannot open X display '") + shown + "'";
    return nullptr;
  }
  std::unique_ptr<X11Backend> backend(new X11Backend);
  State& s = *backend->state_;
  s.display = d;
  s.screen = DefaultScreen(d);
  s.visual = DefaultVisual(d, s.screen);
  s.depth = DefaultDepth(d, s.screen);
  s.windowed = windowed;
  if (s.visual->c_class != TrueColor || s.depth < 24) {
    error = "the X display does not show 24-bit true colour";
    return nullptr;
  }
  s.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (s.wakeFd < 0) {
    error = "cannot make the wake-up descriptor";
    return nullptr;
  }
  // A write to a server that has gone away raises SIGPIPE, whose default action ends the process
  // before Xlib can report the lost connection; ignored, the write fails with EPIPE and Xlib calls
  // the handlers below.
  std::signal(SIGPIPE, SIG_IGN);
  XSetErrorHandler(IgnoreErrors);
  XSetIOErrorHandler(QuietIOError);
  XSetIOErrorExitHandler(d, ConnectionLost, &s.lost);
  s.deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
  s.protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  s.motifHints = XInternAtom(d, "_MOTIF_WM_HINTS", False);
  s.netWmName = XInternAtom(d, "_NET_WM_NAME", False);
  s.utf8 = XInternAtom(d, "UTF8_STRING", False);
  s.gc = DefaultGC(d, s.screen);
  return backend;
}

X11Backend::~X11Backend() {
  State& s = *state_;
  // A lost connection is not closed: Xlib would try to talk over it again.
  if (s.display != nullptr && !s.lost) {
    for (const auto& surface : s.surfaces) XDestroyWindow(s.display, surface.window);
    XCloseDisplay(s.display);
  }
  if (s.wakeFd >= 0) close(s.wakeFd);
}

bool X11Backend::Lost() const {
  return state_->lost;
}

raster::Rect X11Backend::Screen() const {
  const State& s = *state_;
  if (s.windowed) return {0, 0, 480, 272};
  return {0, 0, DisplayWidth(s.display, s.screen), DisplayHeight(s.display, s.screen)};
}

SurfaceId X11Backend::CreateSurface(const raster::Rect& placement, std::u16string_view title,
                                    bool modal) {
  State& s = *state_;
  const int width = placement.right - placement.left;
  const int height = placement.bottom - placement.top;
  if (width <= 0 || height <= 0 || s.Gone()) return 0;
  int x = placement.left;
  int y = placement.top;
  if (s.windowed && modal) {
    // Over the window that stands for the screen.
    for (const auto& other : s.surfaces) {
      if (other.modal) continue;
      ::Window child = 0;
      int rootX = 0;
      int rootY = 0;
      XTranslateCoordinates(s.display, other.window, RootWindow(s.display, s.screen), 0, 0, &rootX,
                            &rootY, &child);
      x += rootX;
      y += rootY;
      break;
    }
  }
  XSetWindowAttributes attributes;
  std::memset(&attributes, 0, sizeof attributes);
  attributes.background_pixmap = None;
  attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                          KeyPressMask | StructureNotifyMask;
  const ::Window window =
      XCreateWindow(s.display, RootWindow(s.display, s.screen), x, y, static_cast<unsigned>(width),
                    static_cast<unsigned>(height), 0, s.depth, InputOutput, s.visual,
                    CWBackPixmap | CWEventMask, &attributes);
  if (window == 0) return 0;

  const std::string name = utf::Utf16ToUtf8Lossy(title);
  XStoreName(s.display, window, name.c_str());
  XChangeProperty(s.display, window, s.netWmName, s.utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(name.data()),
                  static_cast<int>(name.size()));
  XSetWMProtocols(s.display, window, &s.deleteWindow, 1);
  XSizeHints hints;
  std::memset(&hints, 0, sizeof hints);
  hints.flags = USPosition | PPosition | PMinSize | PMaxSize;
  hints.x = x;
  hints.y = y;
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  XSetWMNormalHints(s.display, window, &hints);
  if (!s.windowed || modal) {
    // No decoration: flags = decorations, decorations = none.
    const long motif[5] = {2, 0, 0, 0, 0};
    XChangeProperty(s.display, window, s.motifHints, s.motifHints, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(motif), 5);
  }
  XMapRaised(s.display, window);
  XFlush(s.display);
  const SurfaceId id = s.nextId++;
  s.surfaces.push_back({id, window, {x, y, x + width, y + height}, modal});
  return id;
}

void X11Backend::DestroySurface(SurfaceId surface) {
  State& s = *state_;
  for (auto it = s.surfaces.begin(); it != s.surfaces.end(); ++it) {
    if (it->id != surface) continue;
    if (!s.Gone()) {
      XDestroyWindow(s.display, it->window);
      XFlush(s.display);
    }
    s.surfaces.erase(it);
    return;
  }
}

void X11Backend::Present(SurfaceId surface, const raster::Bitmap& pixels,
                         const raster::Rect& area) {
  State& s = *state_;
  const State::Surface* target = s.ById(surface);
  const raster::Rect shown = raster::Intersect(area, pixels.bounds());
  if (target == nullptr || raster::IsEmpty(shown) || s.Gone()) return;
  const int width = shown.right - shown.left;
  const int height = shown.bottom - shown.top;
  s.scratch.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  const unsigned long rm = s.visual->red_mask;
  const unsigned long gm = s.visual->green_mask;
  const unsigned long bm = s.visual->blue_mask;
  const bool plain = rm == 0xFF0000 && gm == 0xFF00 && bm == 0xFF;
  const int rs = Shift(rm);
  const int gs = Shift(gm);
  const int bs = Shift(bm);
  std::size_t at = 0;
  for (int y = shown.top; y < shown.bottom; ++y) {
    const raster::Colour* row = pixels.Row(y);
    for (int x = shown.left; x < shown.right; ++x, ++at) {
      const raster::Colour c = row[x];
      s.scratch[at] = plain ? c
                            : static_cast<std::uint32_t>(
                                  ((static_cast<unsigned long>(raster::Red(c)) << rs) & rm) |
                                  ((static_cast<unsigned long>(raster::Green(c)) << gs) & gm) |
                                  ((static_cast<unsigned long>(raster::Blue(c)) << bs) & bm));
    }
  }
  XImage* image =
      XCreateImage(s.display, s.visual, static_cast<unsigned>(s.depth), ZPixmap, 0,
                   reinterpret_cast<char*>(s.scratch.data()), static_cast<unsigned>(width),
                   static_cast<unsigned>(height), 32, width * 4);
  if (image == nullptr) return;
  image->byte_order = LSBFirst;
  XPutImage(s.display, target->window, s.gc, image, 0, 0, shown.left, shown.top,
            static_cast<unsigned>(width), static_cast<unsigned>(height));
  image->data = nullptr;  // the pixels are ours
  XDestroyImage(image);
  XFlush(s.display);
}

bool X11Backend::Poll(InputEvent& event) {
  State& s = *state_;
  while (!s.Gone() && XPending(s.display) > 0) {
    XEvent e;
    XNextEvent(s.display, &e);
    State::Surface* surface = s.ByWindow(e.xany.window);
    if (surface == nullptr) continue;
    event = InputEvent{};
    event.surface = surface->id;
    switch (e.type) {
      case ButtonPress:
      case ButtonRelease:
        if (e.xbutton.button != Button1) continue;
        event.kind = e.type == ButtonPress ? InputKind::kPointerDown : InputKind::kPointerUp;
        event.x = e.xbutton.x;
        event.y = e.xbutton.y;
        return true;
      case MotionNotify:
        event.kind = InputKind::kPointerMove;
        event.x = e.xmotion.x;
        event.y = e.xmotion.y;
        return true;
      case KeyPress: {
        const KeySym key = XLookupKeysym(&e.xkey, 0);
        if (key == XK_Return || key == XK_KP_Enter) {
          event.kind = InputKind::kKeyEnter;
        } else if (key == XK_Escape) {
          event.kind = InputKind::kKeyEscape;
        } else {
          continue;
        }
        return true;
      }
      case Expose:
        event.kind = InputKind::kExpose;
        event.area = {e.xexpose.x, e.xexpose.y, e.xexpose.x + e.xexpose.width,
                      e.xexpose.y + e.xexpose.height};
        return true;
      case MapNotify:
        // A box takes the keyboard once it can (Enter dismisses it).
        if (surface->modal) XSetInputFocus(s.display, surface->window, RevertToParent, CurrentTime);
        continue;
      case ClientMessage:
        if (e.xclient.message_type == s.protocols &&
            static_cast<Atom>(e.xclient.data.l[0]) == s.deleteWindow) {
          event.kind = InputKind::kClose;
          return true;
        }
        continue;
      default:
        continue;
    }
  }
  if (State::Surface* unclosed = s.lost ? s.Unclosed() : nullptr) {
    // The display is gone: each surface is closed, as the display would close it.
    unclosed->closeSent = true;
    event = InputEvent{};
    event.kind = InputKind::kClose;
    event.surface = unclosed->id;
    return true;
  }
  return false;
}

void X11Backend::Wait() {
  State& s = *state_;
  if (!s.Gone()) XFlush(s.display);
  if (s.Gone() ? s.Unclosed() != nullptr : XPending(s.display) > 0) return;
  // Once the connection is lost only a wake-up can end the wait.
  pollfd fds[2] = {{s.wakeFd, POLLIN, 0}, {ConnectionNumber(s.display), POLLIN, 0}};
  while (poll(fds, s.lost ? 1 : 2, -1) < 0 && errno == EINTR) {
  }
  if ((fds[0].revents & POLLIN) != 0) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(s.wakeFd, &count, sizeof count);
  }
}

void X11Backend::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t put = write(state_->wakeFd, &one, sizeof one);
}

}  // namespace ui
