#include "x11_screen.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace vistrel {

namespace {

std::recursive_mutex g_trapLock;
Display* g_trapDisplay = nullptr;
bool g_trapFailed = false;
int (*g_previousHandler)(Display*, XErrorEvent*) = nullptr;
int g_trapDepth = 0;

int TrapHandler(Display* display, XErrorEvent* event) {
  if (display == g_trapDisplay) {
    g_trapFailed = true;
    return 0;
  }
  return g_previousHandler ? g_previousHandler(display, event) : 0;
}

}  // namespace

XErrorTrap::XErrorTrap(Display* display) : display_(display) {
  g_trapLock.lock();
  if (g_trapDepth++ == 0) {
    XSync(display_, False);
    g_trapDisplay = display_;
    g_trapFailed = false;
    g_previousHandler = XSetErrorHandler(TrapHandler);
  }
}

XErrorTrap::~XErrorTrap() {
  if (--g_trapDepth == 0) {
    XSync(display_, False);
    XSetErrorHandler(g_previousHandler);
    g_trapDisplay = nullptr;
  }
  g_trapLock.unlock();
}

bool XErrorTrap::Failed() {
  XSync(display_, False);
  return Seen();
}

bool XErrorTrap::Seen() {
  const bool failed = g_trapFailed;
  g_trapFailed = false;
  return failed;
}

Display* OpenDisplay() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    static bool logged = false;
    if (!logged) std::printf("vistrel: cannot open the X display\n");
    logged = true;
  }
  return display;
}

ScreenSize RootSize(Display* display) {
  const int screen = DefaultScreen(display);
  return {DisplayWidth(display, screen), DisplayHeight(display, screen)};
}

ShmGrabber::~ShmGrabber() {
  Release();
}

void ShmGrabber::Init(Display* display, size_t capacity) {
  Release();
  display_ = display;
  if (!XShmQueryExtension(display)) return;
  shm_.shmid = shmget(IPC_PRIVATE, capacity, IPC_CREAT | 0600);
  if (shm_.shmid < 0) return;
  shm_.shmaddr = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
  shmctl(shm_.shmid, IPC_RMID, nullptr);  // freed once both sides detach
  if (shm_.shmaddr == reinterpret_cast<char*>(-1)) {
    shm_.shmaddr = nullptr;
    return;
  }
  shm_.readOnly = False;
  XErrorTrap trap(display);
  attached_ = XShmAttach(display, &shm_) && !trap.Failed();
  if (!attached_) {
    shmdt(shm_.shmaddr);
    shm_.shmaddr = nullptr;
    return;
  }
  capacity_ = capacity;
}

void ShmGrabber::Release() {
  if (plain_) XDestroyImage(plain_);
  plain_ = nullptr;
  if (attached_) {
    XShmDetach(display_, &shm_);
    XSync(display_, False);
  }
  if (shm_.shmaddr) shmdt(shm_.shmaddr);
  shm_.shmaddr = nullptr;
  attached_ = false;
  capacity_ = 0;
}

bool ShmGrabber::Grab(Drawable drawable, int x, int y, int w, int h, int depth, const uint8_t** pixels,
                      int* stride) {
  if (!display_ || w <= 0 || h <= 0) return false;
  if (plain_) XDestroyImage(plain_);
  plain_ = nullptr;
  const int screen = DefaultScreen(display_);
  XErrorTrap trap(display_);
  if (depth == 0) {
    Window root;
    int gx, gy;
    unsigned gw, gh, border, d;
    if (!XGetGeometry(display_, drawable, &root, &gx, &gy, &gw, &gh, &border, &d) || trap.Failed())
      return false;
    depth = static_cast<int>(d);
  }
  if (depth != 24 && depth != 32) return false;
  if (attached_ && static_cast<size_t>(w) * h * 4 <= capacity_) {
    Visual* visual = DefaultVisual(display_, screen);
    XVisualInfo info;
    if (depth == 32 && XMatchVisualInfo(display_, screen, 32, TrueColor, &info)) visual = info.visual;
    XImage* image = XShmCreateImage(display_, visual, depth, ZPixmap, shm_.shmaddr, &shm_, w, h);
    if (image) {
      const bool ok = image->bits_per_pixel == 32 &&
                      XShmGetImage(display_, drawable, image, x, y, AllPlanes) && !trap.Seen();
      *stride = image->bytes_per_line;
      image->data = nullptr;
      XDestroyImage(image);
      if (ok) {
        *pixels = reinterpret_cast<const uint8_t*>(shm_.shmaddr);
        return true;
      }
    }
  }
  plain_ = XGetImage(display_, drawable, x, y, w, h, AllPlanes, ZPixmap);
  if (!plain_ || trap.Seen() || plain_->bits_per_pixel != 32) {
    if (plain_) XDestroyImage(plain_);
    plain_ = nullptr;
    return false;
  }
  *pixels = reinterpret_cast<const uint8_t*>(plain_->data);
  *stride = plain_->bytes_per_line;
  return true;
}

void DrawCursor(Display* display, VistrelBitmap* bitmap, double scaleX, double scaleY) {
  XFixesCursorImage* cursor = XFixesGetCursorImage(display);
  if (!cursor) return;
  const int left = static_cast<int>((cursor->x - cursor->xhot) * scaleX);
  const int top = static_cast<int>((cursor->y - cursor->yhot) * scaleY);
  for (int cy = 0; cy < cursor->height; ++cy) {
    const int y = top + cy;
    if (y < 0 || y >= bitmap->height) continue;
    uint8_t* row = bitmap->bits.get() + static_cast<size_t>(y) * bitmap->stride;
    for (int cx = 0; cx < cursor->width; ++cx) {
      const int x = left + cx;
      if (x < 0 || x >= bitmap->width) continue;
      // Premultiplied ARGB in an unsigned long per pixel.
      const unsigned long argb = cursor->pixels[static_cast<size_t>(cy) * cursor->width + cx];
      const unsigned a = (argb >> 24) & 0xFF;
      if (a == 0) continue;
      uint8_t* p = row + x * 4;
      const unsigned src[3] = {static_cast<unsigned>(argb & 0xFF), static_cast<unsigned>((argb >> 8) & 0xFF),
                               static_cast<unsigned>((argb >> 16) & 0xFF)};
      for (int k = 0; k < 3; ++k)
        p[k] = static_cast<uint8_t>(std::min(255u, src[k] + p[k] * (255 - a) / 255));
    }
  }
  XFree(cursor);
}

void ScaleInto(const uint8_t* src, int srcStride, int sw, int sh, VistrelBitmap* dst, int dx, int dy, int dw,
               int dh, std::vector<uint8_t>& scratch) {
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  const int x0 = std::max(0, dx), y0 = std::max(0, dy);
  const int x1 = std::min(dst->width, dx + dw), y1 = std::min(dst->height, dy + dh);
  if (x0 >= x1 || y0 >= y1) return;
  if (dw == sw && dh == sh) {
    for (int y = y0; y < y1; ++y)
      std::memcpy(dst->bits.get() + static_cast<size_t>(y) * dst->stride + x0 * 4,
                  src + static_cast<size_t>(y - dy) * srcStride + (x0 - dx) * 4,
                  static_cast<size_t>(x1 - x0) * 4);
    return;
  }
  if (dx == 0 && dy == 0 && dw == dst->width && dh == dst->height) {
    libyuv::ARGBScale(src, srcStride, sw, sh, dst->bits.get(), dst->stride, dw, dh, libyuv::kFilterBox);
    return;
  }
  scratch.resize(static_cast<size_t>(dw) * dh * 4);
  libyuv::ARGBScale(src, srcStride, sw, sh, scratch.data(), dw * 4, dw, dh, libyuv::kFilterBox);
  for (int y = y0; y < y1; ++y)
    std::memcpy(dst->bits.get() + static_cast<size_t>(y) * dst->stride + x0 * 4,
                scratch.data() + static_cast<size_t>(y - dy) * dw * 4 + (x0 - dx) * 4,
                static_cast<size_t>(x1 - x0) * 4);
}

}  // namespace vistrel

void VistrelDeleteBitmap(HBITMAP bitmap) {
  delete bitmap;
}

bool VistrelBitmapToRgb24(const VistrelBitmap* bitmap, uint8_t* dst, int dst_stride) {
  if (!bitmap || !bitmap->bits || !dst || bitmap->width <= 0 || bitmap->height <= 0 ||
      dst_stride < bitmap->width * 3 || bitmap->stride < bitmap->width * 4) {
    return false;
  }
  return libyuv::ARGBToRGB24(bitmap->bits.get(), bitmap->stride, dst, dst_stride, bitmap->width,
                             bitmap->height) == 0;
}
