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

HBITMAP NewBitmap(int width, int height) {
  auto* b = new VistrelBitmap;
  b->width = width;
  b->height = height;
  b->stride = width * 4;
  b->bits.reset(new uint8_t[static_cast<size_t>(b->stride) * height]);  // every byte is written by the grab
  return b;
}

}  // namespace

GdiVistrel::~GdiVistrel() {
  grabber_.Release();
  if (display_) XCloseDisplay(display_);
}

bool GdiVistrel::EnsureDisplay() {
  if (display_) return true;
  display_ = OpenDisplay();
  if (!display_) return false;
  screen_ = RootSize(display_);
  grabber_.Init(display_, static_cast<size_t>(screen_.width) * screen_.height * 4);
  return true;
}

void GdiVistrel::StartCapture(int width, int height, int interval) {
  std::lock_guard<std::mutex> lock(lock_);
  m_interval = interval;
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
  const uint8_t* pixels = nullptr;
  int stride = 0;
  if (!grabber_.Grab(DefaultRootWindow(display_), 0, 0, screen_.width, screen_.height,
                     DefaultDepth(display_, DefaultScreen(display_)), &pixels, &stride)) {
    return false;
  }
  HBITMAP out = NewBitmap(w, h);
  ScaleInto(pixels, stride, screen_.width, screen_.height, out, 0, 0, w, h, scratch_);
  if (m_drawCursor) DrawCursor(display_, out, m_scaleX, m_scaleY);
  *bitmap = out;
  if (tick) *tick = static_cast<int>(start);
  return true;
}

std::vector<TopWindow> SelectCandidates(const std::vector<TopWindow>& stacking, const std::list<HWND>& filter,
                                        bool drawCursor) {
  std::vector<TopWindow> out;
  const TopWindow* whiteboard = nullptr;
  for (const auto& w : stacking) {
    if (!w.viewable) continue;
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
  if (m_bIsRunning) StopLocked();
  grabber_.Release();
  if (display_) XCloseDisplay(display_);
}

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
    if (!XCompositeQueryExtension(display_, &event, &error)) {
      std::printf("vistrel: the X server has no Composite extension\n");
      XCloseDisplay(display_);
      display_ = nullptr;
      return;
    }
    screen_ = RootSize(display_);
    grabber_.Init(display_, static_cast<size_t>(screen_.width) * screen_.height * 4);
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
  redirected_ = !trap.Failed();
}

void ThumbVistrel::StopLocked() {
  std::printf("StopCapture() Set m_bIsRunning=false\n");
  m_bIsRunning = false;
  if (display_ && redirected_) {
    XErrorTrap trap(display_);
    XCompositeUnredirectSubwindows(display_, DefaultRootWindow(display_), CompositeRedirectAutomatic);
  }
  redirected_ = false;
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
    t.width = a.width + 2 * a.border_width;
    t.height = a.height + 2 * a.border_width;
    t.depth = a.depth;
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
  for (auto it = described_.begin(); it != described_.end();) {
    const bool present =
        std::any_of(out.begin(), out.end(), [&](const TopWindow& w) { return w.id == it->first; });
    it = present ? std::next(it) : described_.erase(it);
  }
  return true;
}

bool ThumbVistrel::Capture(HBITMAP* bitmap, int* tick) {
  if (!bitmap) return false;
  std::lock_guard<std::mutex> lock(lock_);
  if (!display_ || !m_bIsRunning || width_ <= 0 || height_ <= 0) return false;
  std::vector<TopWindow> stacking;
  if (!ListWindows(stacking)) {
    std::printf("LoopOrder() = false,return\n");
    return false;
  }
  const std::vector<TopWindow> candidates = SelectCandidates(stacking, filter_, m_drawCursor);
  if (candidates.empty()) {
    std::printf("LoopOrder() = false,return\n");
    return false;
  }
  const uint32_t start = corvane::TickMs();
  HBITMAP out = NewBitmap(width_, height_);
  std::memset(out->bits.get(), 0xFF,
              static_cast<size_t>(out->stride) * out->height);  // the empty desktop is white
  // A window that is gone or not redirected is missing from the picture.
  XErrorTrap trap(display_);
  for (const auto& w : candidates) {
    const Pixmap pixmap = XCompositeNameWindowPixmap(display_, w.id);
    if (!pixmap) continue;
    const uint8_t* pixels = nullptr;
    int stride = 0;
    if (grabber_.Grab(pixmap, 0, 0, w.width, w.height, w.depth, &pixels, &stride)) {
      const int left = static_cast<int>(w.x * m_scaleX), top = static_cast<int>(w.y * m_scaleY);
      const int right = static_cast<int>((w.x + w.width) * m_scaleX);
      const int bottom = static_cast<int>((w.y + w.height) * m_scaleY);
      ScaleInto(pixels, stride, w.width, w.height, out, left, top, right - left, bottom - top, scratch_);
    }
    XFreePixmap(display_, pixmap);
  }
  if (m_drawCursor) DrawCursor(display_, out, m_scaleX, m_scaleY);
  *bitmap = out;
  if (tick) *tick = static_cast<int>(start);
  return true;
}

}  // namespace vistrel
