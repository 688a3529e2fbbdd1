/*
 * Turns the X desktop into 32-bit bitmaps in two ways: one capturer reads the root window as a
 * single picture, the other composes the picture from the off-screen contents of the top-level
 * windows. In both, StartCapture opens the display and sets the scale, and Capture fails until
 * that has succeeded. The composing capturer lists the windows, selects those to show, works out
 * which parts stay visible and paints them from bottom to top. The cursor goes on last. Each
 * capturer's mutex is held throughout its capture and settings calls, so the display connection,
 * buffers and window list serve one thread at a time.
 */
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "corvane/tick.h"
#include "vistrel_capturers.h"

VistrelInterface::VistrelInterface() = default;
VistrelInterface::VistrelInterface(const VistrelInterface& other) = default;
VistrelInterface& VistrelInterface::operator=(const VistrelInterface& other) = default;
VistrelInterface::~VistrelInterface() = default;

std::shared_ptr<VistrelInterface> CreateCaptureObject(VistrelInterface::CAPTURE_MODE mode) {
  // Switching on the plain integer lets a number outside the enum reach the default case.
  switch (static_cast<int>(mode)) {
    case VistrelInterface::GDI_CAPTURE:
      return std::make_shared<vistrel::GdiVistrel>();
    case VistrelInterface::THUMB_CAPTURE:
      return std::make_shared<vistrel::ThumbVistrel>();
    default:
      return nullptr;
  }
}

namespace vistrel {

namespace {

// Intersection of the two rectangles. When they do not meet, the result is inverted rather than
// zero: columns 0 to 10 against 20 to 30 give left 20 and right 10. Callers must therefore test
// for left >= right or top >= bottom.
ScreenRect Clip(const ScreenRect& r, const ScreenRect& to) {
  return {std::max(r.left, to.left), std::max(r.top, to.top), std::min(r.right, to.right),
          std::min(r.bottom, to.bottom)};
}

}  // namespace

// Subtracts the covers one after another, cutting each remaining part into up to four pieces that
// do not overlap. Taking {20,30,60,70} out of {0,0,100,100} leaves {0,0,100,30}, {0,70,100,100},
// {0,30,20,70} and {60,30,100,70}. An empty rectangle gives no parts, and an empty cover range
// gives the rectangle itself.
std::vector<ScreenRect> Uncovered(const ScreenRect& r, std::vector<ScreenRect>::const_iterator coverFirst,
                                  std::vector<ScreenRect>::const_iterator coverLast) {
  std::vector<ScreenRect> parts;
  if (r.left < r.right && r.top < r.bottom) parts.push_back(r);
  for (auto c = coverFirst; c != coverLast && !parts.empty(); ++c) {
    std::vector<ScreenRect> next;
    for (const auto& p : parts) {
      const ScreenRect in = Clip(*c, p);
      // A cover that misses this part leaves it whole; the cuts below are valid only for a real
      // overlap.
      if (in.left >= in.right || in.top >= in.bottom) {
        next.push_back(p);
        continue;
      }
      // Bands above and below the cover, then left and right of it.
      if (p.top < in.top) next.push_back({p.left, p.top, p.right, in.top});
      if (in.bottom < p.bottom) next.push_back({p.left, in.bottom, p.right, p.bottom});
      // The side pieces span only the rows of the overlap, because the bands above and below
      // already have the full width.
      if (p.left < in.left) next.push_back({p.left, in.top, in.left, in.bottom});
      if (in.right < p.right) next.push_back({in.right, in.top, p.right, in.bottom});
    }
    parts.swap(next);
  }
  return parts;
}

// The pool and the grabber were set up on this connection, so they are let go before it is closed.
GdiVistrel::~GdiVistrel() {
  pool_.Close();
  grabber_.Release();
  if (display_) XCloseDisplay(display_);
}

// Opens the connection on first need; a failed attempt is repeated on the next call. The caller
// holds lock_. The screen size is read once per connection, and both buffers are set up for a full
// screen at 4 bytes a pixel: 1920 x 1080 needs 8294400 bytes.
bool GdiVistrel::EnsureDisplay() {
  if (display_) return true;
  display_ = OpenDisplay();
  if (!display_) return false;
  screen_ = RootSize(display_);
  grabber_.Init(display_, static_cast<size_t>(screen_.width) * screen_.height * 4);
  pool_.Init(display_, static_cast<size_t>(screen_.width) * screen_.height * 4);
  return true;
}

void GdiVistrel::StartCapture(int width, int height, int interval) {
  std::lock_guard<std::mutex> lock(lock_);
  m_interval = interval;
  // Without a display the scales keep their old values, which are 0 in a new object, so Capture
  // refuses to grab.
  if (!EnsureDisplay()) return;
  m_scaleX = static_cast<double>(width) / screen_.width;
  m_scaleY = static_cast<double>(height) / screen_.height;
}

void GdiVistrel::SetDrawCursor(bool draw) {
  std::lock_guard<std::mutex> lock(lock_);
  m_drawCursor = draw;
}

bool GdiVistrel::Capture(HBITMAP* bitmap, int* tick) {
  if (!bitmap) return false;
  std::lock_guard<std::mutex> lock(lock_);
  const uint32_t start = corvane::TickMs();
  if (!EnsureDisplay() || m_scaleX <= 0 || m_scaleY <= 0) return false;
  const int w = static_cast<int>(screen_.width * m_scaleX);
  const int h = static_cast<int>(screen_.height * m_scaleY);
  if (w <= 0 || h <= 0) return false;
  const Window root = DefaultRootWindow(display_);
  const int depth = DefaultDepth(display_, DefaultScreen(display_));
  // At the screen's own size the server writes straight into the bitmap; scaled grabs read into
  // the grabber's segment and scale into a reused bitmap.
  HBITMAP out = nullptr;
  // If the direct grab gives nothing, the path below takes over; it works at equal size too.
  if (w == screen_.width && h == screen_.height) out = pool_.Grab(root, 0, 0, w, h, depth);
  if (!out) {
    const uint8_t* pixels = nullptr;
    int stride = 0;
    // The read comes before a bitmap is taken from the pool, so a failure leaves nothing to hand
    // back.
    if (!grabber_.Grab(root, 0, 0, screen_.width, screen_.height, depth, &pixels, &stride)) return false;
    out = pool_.Take(w, h);
    ScaleInto(pixels, stride, screen_.width, screen_.height, out, 0, 0, w, h, scratch_);
  }
  if (m_drawCursor) DrawCursor(display_, out, m_scaleX, m_scaleY);
  *bitmap = out;
  if (tick) *tick = static_cast<int>(start);
  return true;
}

// Keeps the bottom-to-top order of the input. With an empty filter the program's own windows are
// left out; with a filter only the listed ones are, so own windows then show unless listed.
std::vector<TopWindow> SelectCandidates(const std::vector<TopWindow>& stacking, const std::list<HWND>& filter,
                                        bool drawCursor) {
  std::vector<TopWindow> out;
  // Points into the input list, not into the result, so it stays valid while the result grows and
  // is erased from.
  const TopWindow* whiteboard = nullptr;
  for (const auto& w : stacking) {
    if (!w.viewable) continue;
    // Tested before the leaving-out rule, so this window is shown even when it belongs to the
    // program or is in the filter.
    if (drawCursor && !whiteboard && w.title == "WhiteBoard") whiteboard = &w;
    const bool leftOut =
        filter.empty() ? w.ownProcess : std::find(filter.begin(), filter.end(), w.id) != filter.end();
    if (!leftOut) out.push_back(w);
  }
  if (whiteboard) {
    // On top of everything, drawn once.
    out.erase(
        std::remove_if(out.begin(), out.end(), [&](const TopWindow& w) { return w.id == whiteboard->id; }),
        out.end());
    out.push_back(*whiteboard);
  }
  return out;
}

ThumbVistrel::~ThumbVistrel() {
  std::lock_guard<std::mutex> lock(lock_);
  // Undoing the redirection needs the connection, so it happens before the display is closed.
  if (m_bIsRunning) StopLocked();
  pool_.Close();
  grabber_.Release();
  if (display_) XCloseDisplay(display_);
}

// A call while running changes nothing, not even the size; a new size takes effect only after
// StopCapture.
void ThumbVistrel::StartCapture(int width, int height, int interval) {
  std::lock_guard<std::mutex> lock(lock_);
  if (m_bIsRunning) {
    std::printf("StartCapture() m_bIsRunning==true,Return\n");
    return;
  }
  std::printf("StartCapture() m_bIsRunning==false,StartCapture continue\n");
  if (!display_) {
    display_ = OpenDisplay();
    if (!display_) return;
    int event, error;
    // Window contents cannot be read without this extension. Closing and clearing the display lets
    // the next start try again from the beginning.
    if (!XCompositeQueryExtension(display_, &event, &error)) {
      std::printf("vistrel: the X server has no Composite extension\n");
      XCloseDisplay(display_);
      display_ = nullptr;
      return;
    }
    screen_ = RootSize(display_);
    grabber_.Init(display_, static_cast<size_t>(screen_.width) * screen_.height * 4);
    pool_.Init(display_, static_cast<size_t>(screen_.width) * screen_.height * 4);
    pidAtom_ = XInternAtom(display_, "_NET_WM_PID", False);
  }
  m_bIsRunning = true;
  m_interval = interval;
  width_ = width;
  height_ = height;
  m_scaleX = static_cast<double>(width) / screen_.width;
  m_scaleY = static_cast<double>(height) / screen_.height;
  // Every top-level window gets off-screen contents that the server keeps drawing on screen too.
  XErrorTrap trap(display_);
  XCompositeRedirectSubwindows(display_, DefaultRootWindow(display_), CompositeRedirectAutomatic);
  // Remembered so that StopLocked undoes only a redirection that took effect. A failure here does
  // not stop the start.
  redirected_ = !trap.Failed();
  // Windows that open, close, move or restack tell us so; grabs list the windows again only then.
  XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
  // Changes made before events were selected were not reported, so the first grab must list the
  // windows afresh.
  stacking_.clear();
}

// The caller holds lock_. The connection and buffers are kept for another start, and the checks on
// display_ allow a stop before any successful start.
void ThumbVistrel::StopLocked() {
  std::printf("StopCapture() Set m_bIsRunning=false\n");
  m_bIsRunning = false;
  if (display_ && redirected_) {
    XErrorTrap trap(display_);
    XCompositeUnredirectSubwindows(display_, DefaultRootWindow(display_), CompositeRedirectAutomatic);
  }
  redirected_ = false;
  // While stopped nothing reads the event queue, so the server is told to send no more notices.
  if (display_) XSelectInput(display_, DefaultRootWindow(display_), NoEventMask);
  stacking_.clear();
}

void ThumbVistrel::StopCapture() {
  std::lock_guard<std::mutex> lock(lock_);
  StopLocked();
}

void ThumbVistrel::SetDrawCursor(bool draw) {
  std::lock_guard<std::mutex> lock(lock_);
  m_drawCursor = draw;
}

void ThumbVistrel::SetFilter(std::list<HWND> windows) {
  std::lock_guard<std::mutex> lock(lock_);
  filter_ = std::move(windows);
}

// Appends to the given list, which the caller empties first. Returns false only when the window
// tree cannot be read; a window that vanishes during the listing is skipped.
bool ThumbVistrel::ListWindows(std::vector<TopWindow>& out) {
  Window root = DefaultRootWindow(display_), parent, *children = nullptr;
  unsigned count = 0;
  XErrorTrap trap(display_);
  if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return false;
  const long ownPid = static_cast<long>(getpid());
  // Reads the process id and title of `w`, or of its first child that has them (a window
  // manager's frame holds the application's window).
  auto describe = [&](Window w, TopWindow& t) {
    for (int level = 0; level < 2; ++level) {
      Atom type;
      int format;
      unsigned long n, after;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, w, pidAtom_, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                             &data) == Success &&
          data) {
        // Xlib returns 32-bit property items as an array of long, even where long has 64 bits,
        // hence the type of the read.
        if (format == 32 && n == 1) t.ownProcess = *reinterpret_cast<long*>(data) == ownPid;
        XFree(data);
      }
      char* name = nullptr;
      if (t.title.empty() && XFetchName(display_, w, &name) && name) {
        t.title = name;
        XFree(name);
      }
      if (t.ownProcess || !t.title.empty() || level == 1) return;
      Window r, p, *kids = nullptr;
      unsigned nk = 0;
      if (!XQueryTree(display_, w, &r, &p, &kids, &nk) || nk == 0) {
        if (kids) XFree(kids);
        return;
      }
      w = kids[0];
      XFree(kids);
    }
  };
  for (unsigned i = 0; i < count; ++i) {  // bottom of the stack first
    XWindowAttributes a;
    if (!XGetWindowAttributes(display_, children[i], &a)) continue;
    TopWindow t;
    t.id = children[i];
    t.x = a.x;
    t.y = a.y;
    // X reports the size without the border, while the position is the outer corner and the
    // window's pixmap includes the border. A 300-pixel window with a 2-pixel border thus counts as
    // 304.
    t.width = a.width + 2 * a.border_width;
    t.height = a.height + 2 * a.border_width;
    t.depth = a.depth;
    // Input-only windows have no pixels to copy, so they are ruled out along with unmapped ones.
    t.viewable = a.map_state == IsViewable && a.c_class == InputOutput;
    if (t.viewable) {
      // Process id and title are read again once a second, not on every grab.
      const uint32_t now = corvane::TickMs();
      auto it = described_.find(t.id);
      if (it == described_.end() || corvane::TickDiff(now, it->second.readAt) >= 1000) {
        describe(children[i], t);
        described_[t.id] = {t.ownProcess, t.title, now};
      } else {
        t.ownProcess = it->second.ownProcess;
        t.title = it->second.title;
      }
    }
    out.push_back(t);
  }
  if (children) XFree(children);
  // Drops entries of closed windows, so the map does not grow and a reused window id does not
  // inherit an old title or owner.
  for (auto it = described_.begin(); it != described_.end();) {
    const bool present =
        std::any_of(out.begin(), out.end(), [&](const TopWindow& w) { return w.id == it->first; });
    it = present ? std::next(it) : described_.erase(it);
  }
  return true;
}

// Empties the whole queue, so a burst of changes causes one new listing. The kind of event does
// not matter. XPending is asked first because XNextEvent would block on an empty queue.
bool ThumbVistrel::StackingChanged() {
  bool changed = false;
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    changed = true;
  }
  return changed;
}

bool ThumbVistrel::Capture(HBITMAP* bitmap, int* tick) {
  if (!bitmap) return false;
  std::lock_guard<std::mutex> lock(lock_);
  if (!display_ || !m_bIsRunning || width_ <= 0 || height_ <= 0) return false;
  // A window that is gone or not redirected is missing from the picture. The trap's sync also
  // brings in the notices of every change made before this grab.
  XErrorTrap trap(display_);
  const uint32_t now = corvane::TickMs();
  // The stacking is listed again when a window changed, and once a second for titles and owners.
  if (StackingChanged() || stacking_.empty() || corvane::TickDiff(now, listedAt_) >= 1000) {
    stacking_.clear();
    if (!ListWindows(stacking_)) {
      // A partial list is discarded; being empty, it also forces a new listing on the next grab.
      stacking_.clear();
      std::printf("LoopOrder() = false,return\n");
      return false;
    }
    listedAt_ = now;
  }
  // Chosen anew on every grab, so a changed filter or cursor setting works without listing the
  // windows again.
  const std::vector<TopWindow> candidates = SelectCandidates(stacking_, filter_, m_drawCursor);
  if (candidates.empty()) {
    std::printf("LoopOrder() = false,return\n");
    return false;
  }
  const uint32_t start = corvane::TickMs();
  // The buffer may still hold an earlier picture, so a gap in the painting would show old pixels.
  HBITMAP out = pool_.Take(width_, height_);  // every byte is painted below
  // Where each window lands in the picture, and what of it no later window covers: only that
  // part is read (at the screen's own size) and only what no window covers is painted white.
  std::vector<ScreenRect> placed;
  placed.reserve(candidates.size());
  for (const auto& w : candidates) {
    // Both edges are scaled, not the width, so neighbouring windows still meet. At scale 0.5 a
    // window from 101 to 202 covers 50 to 101, and one starting at 202 begins at 101; scaling the
    // width of 101 to 50 would leave a gap at column 100.
    placed.push_back({static_cast<int>(w.x * m_scaleX), static_cast<int>(w.y * m_scaleY),
                      static_cast<int>((w.x + w.width) * m_scaleX),
                      static_cast<int>((w.y + w.height) * m_scaleY)});
  }
  const ScreenRect whole{0, 0, width_, height_};
  for (const auto& part : Uncovered(whole, placed.begin(), placed.end()))
    FillWhite(out, part.left, part.top, part.right, part.bottom);  // the empty desktop is white
  for (size_t i = 0; i < placed.size(); ++i) {
    const ScreenRect& p = placed[i];
    // Only later entries can cover this window, since they lie above it. Clipping first drops what
    // hangs outside the picture.
    const std::vector<ScreenRect> visible = Uncovered(Clip(p, whole), placed.begin() + i + 1, placed.end());
    if (visible.empty()) continue;
    const TopWindow& w = candidates[i];
    // Asked for on every grab because a resized window gets new off-screen storage, and freed at
    // the end of each round.
    const Pixmap pixmap = XCompositeNameWindowPixmap(display_, w.id);
    bool ok = pixmap != 0;
    const uint8_t* pixels = nullptr;
    int stride = 0;
    if (ok && p.right - p.left == w.width && p.bottom - p.top == w.height) {
      // Unscaled: each visible part straight from the window's contents.
      for (const auto& v : visible) {
        // Subtracting the window's corner turns picture coordinates into window ones: with the
        // window at 100 and a part starting at 150, reading starts at column 50. This holds only
        // at equal size.
        ok = grabber_.Grab(pixmap, v.left - p.left, v.top - p.top, v.right - v.left, v.bottom - v.top,
                           w.depth, &pixels, &stride);
        if (!ok) break;
        ScaleInto(pixels, stride, v.right - v.left, v.bottom - v.top, out, v.left, v.top, v.right - v.left,
                  v.bottom - v.top, scratch_);
      }
    } else if (ok) {
      // A scaled window is read and drawn whole, covered parts included; the windows above are
      // painted later and overwrite those.
      ok = grabber_.Grab(pixmap, 0, 0, w.width, w.height, w.depth, &pixels, &stride);
      if (ok)
        ScaleInto(pixels, stride, w.width, w.height, out, p.left, p.top, p.right - p.left, p.bottom - p.top,
                  scratch_);
    }
    if (!ok) {
      // Gone meanwhile: no stale bytes in its place.
      for (const auto& v : visible)
        FillWhite(out, v.left, v.top, v.right, v.bottom);
    }
    if (pixmap) XFreePixmap(display_, pixmap);
  }
  if (m_drawCursor) DrawCursor(display_, out, m_scaleX, m_scaleY);
  *bitmap = out;
  if (tick) *tick = static_cast<int>(start);
  return true;
}

}  // namespace vistrel
