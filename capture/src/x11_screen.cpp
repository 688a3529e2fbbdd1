/*
 * Carries out the X11 side of capturing: it reads pixels from the server, manages the memory they
 * land in, and edits 32-bit pictures by scaling, filling and cursor blending. The grabber reuses
 * one segment, so a new read replaces the last one, while the pool lends segments to bitmaps until
 * these are deleted. Both create a segment, map it, mark it for removal and attach the server
 * before using it. Error traps surround these requests and share file-level state, because Xlib
 * has one error handler per process. Release and Close send detach requests, so they must run
 * while the connection is open.
 */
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

// Held for a trap's whole life, so it guards the variables below. It is recursive because a grab
// may open a trap while its thread already holds one.
std::recursive_mutex g_trapLock;
Display* g_trapDisplay = nullptr;
bool g_trapFailed = false;
int (*g_previousHandler)(Display*, XErrorEvent*) = nullptr;
int g_trapDepth = 0;

int TrapHandler(Display* display, XErrorEvent* event) {
  // Errors of other connections go on to the handler that was installed before the trap.
  if (display == g_trapDisplay) {
    g_trapFailed = true;
    return 0;
  }
  return g_previousHandler ? g_previousHandler(display, event) : 0;
}

}  // namespace

XErrorTrap::XErrorTrap(Display* display) : display_(display) {
  g_trapLock.lock();
  // Only the outermost trap installs the handler and names the display, so a nested trap has to be
  // for the same display.
  if (g_trapDepth++ == 0) {
    // Flushes out errors of earlier requests while the old handler is still in place, so they are
    // not counted against this trap.
    XSync(display_, False);
    g_trapDisplay = display_;
    g_trapFailed = false;
    g_previousHandler = XSetErrorHandler(TrapHandler);
  }
}

XErrorTrap::~XErrorTrap() {
  if (--g_trapDepth == 0) {
    // Errors of requests still under way must arrive before the old handler returns, since that
    // one may end the process.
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
  // Reading clears the flag, so a check reports just the errors since the last check, whichever
  // nested trap made it.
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
  // Sends no request: the macros read the screen record that Xlib keeps with the connection.
  return {DisplayWidth(display, screen), DisplayHeight(display, screen)};
}

ShmGrabber::~ShmGrabber() {
  Release();
}

void ShmGrabber::Init(Display* display, size_t capacity) {
  Release();
  // Set before the extension check, so that Grab can still read through XGetImage when there is no
  // shared memory.
  display_ = display;
  if (!XShmQueryExtension(display)) return;
  shm_.shmid = shmget(IPC_PRIVATE, capacity, IPC_CREAT | 0600);
  if (shm_.shmid < 0) return;
  shm_.shmaddr = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
  // Comes before the result of shmat is checked, so a segment that could not be mapped is freed
  // here too. Linux still lets the server attach to a marked segment while this process has it
  // mapped.
  shmctl(shm_.shmid, IPC_RMID, nullptr);  // freed once both sides detach
  if (shm_.shmaddr == reinterpret_cast<char*>(-1)) {
    shm_.shmaddr = nullptr;
    return;
  }
  shm_.readOnly = False;
  XErrorTrap trap(display);
  // XShmAttach only queues a request. A refusal by the server arrives later as an X error, hence
  // the check that syncs.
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
  // Ends the life of the pixels the previous call returned, if they came from the plain read.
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
    // The default visual often has depth 24, so a depth 32 window needs a matching visual of its
    // own. Without a match the default one stays.
    if (depth == 32 && XMatchVisualInfo(display_, screen, 32, TrueColor, &info)) visual = info.visual;
    XImage* image = XShmCreateImage(display_, visual, depth, ZPixmap, shm_.shmaddr, &shm_, w, h);
    if (image) {
      const bool ok = image->bits_per_pixel == 32 &&
                      XShmGetImage(display_, drawable, image, x, y, AllPlanes) && !trap.Seen();
      *stride = image->bytes_per_line;
      // Only the image header goes; the pixels stay in the segment, where the caller reads them.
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

// State owned jointly by the pool and its attached segments, so a bitmap deleted after the pool is
// gone still finds the lock and the open flag.
struct BitmapPool::Shared {
  std::mutex lock;
  bool open = true;
  std::vector<Segment*> free;
};

struct BitmapPool::Segment {
  XShmSegmentInfo info{};
  std::shared_ptr<Shared> shared;
};

namespace {

constexpr size_t kKeptFree = 3;  // free segments kept for later grabs; more are detached

// The deleter of a pooled bitmap's pixels: back to the pool while it is open, else unmapped.
void ReturnSegment(void* owner, uint8_t*) {
  auto* seg = static_cast<BitmapPool::Segment*>(owner);
  // The copy keeps the mutex alive until it is unlocked: once the segment is in the list, another
  // thread may take and delete it.
  const std::shared_ptr<BitmapPool::Shared> shared = seg->shared;
  {
    std::lock_guard<std::mutex> lock(shared->lock);
    // Test and push share one lock. Otherwise Close could empty the list in between and the
    // segment would be stranded there.
    if (shared->open) {
      shared->free.push_back(seg);
      return;
    }
  }
  shmdt(seg->info.shmaddr);
  delete seg;
}

HBITMAP NewPooledBitmap(BitmapPool::Segment* seg, int width, int height, int stride) {
  auto* b = new VistrelBitmap;
  b->width = width;
  b->height = height;
  b->stride = stride;
  b->bits = std::unique_ptr<uint8_t[], VistrelBitsDeleter>(reinterpret_cast<uint8_t*>(seg->info.shmaddr),
                                                           VistrelBitsDeleter{&ReturnSegment, seg});
  return b;
}

}  // namespace

BitmapPool::~BitmapPool() {
  Close();
}

void BitmapPool::Init(Display* display, size_t capacity) {
  Close();
  if (!XShmQueryExtension(display)) return;
  display_ = display;
  capacity_ = capacity;
  shared_ = std::make_shared<Shared>();
}

// Listed segments hold a reference to the shared state that lists them; deleting them here breaks
// that cycle. Bitmaps still lent out see the closed flag later and unmap their own memory.
void BitmapPool::Close() {
  if (!shared_) return;
  std::vector<Segment*> free;
  {
    std::lock_guard<std::mutex> lock(shared_->lock);
    shared_->open = false;
    free.swap(shared_->free);
  }
  for (Segment* seg : free) {
    XShmDetach(display_, &seg->info);
    shmdt(seg->info.shmaddr);
    delete seg;
  }
  if (!free.empty()) XSync(display_, False);
  shared_.reset();
  display_ = nullptr;
  capacity_ = 0;
}

BitmapPool::Segment* BitmapPool::Acquire() {
  if (!shared_) return nullptr;
  Segment* seg = nullptr;
  std::vector<Segment*> extra;
  {
    std::lock_guard<std::mutex> lock(shared_->lock);
    if (!shared_->free.empty()) {
      // Takes the segment returned last, while the trimming below drops those returned first. With
      // 5 free, one is taken, the oldest of the remaining 4 is detached and 3 stay.
      seg = shared_->free.back();
      shared_->free.pop_back();
    }
    while (shared_->free.size() > kKeptFree) {
      extra.push_back(shared_->free.front());
      shared_->free.erase(shared_->free.begin());
    }
  }
  // Done outside the lock, so a thread deleting a bitmap does not wait for X calls.
  for (Segment* e : extra) {
    XShmDetach(display_, &e->info);
    shmdt(e->info.shmaddr);
    delete e;
  }
  if (seg) return seg;

  seg = new Segment;
  seg->info.shmid = shmget(IPC_PRIVATE, capacity_, IPC_CREAT | 0600);
  if (seg->info.shmid < 0) {
    delete seg;
    return nullptr;
  }
  seg->info.shmaddr = static_cast<char*>(shmat(seg->info.shmid, nullptr, 0));
  shmctl(seg->info.shmid, IPC_RMID, nullptr);  // freed once both sides detach
  if (seg->info.shmaddr == reinterpret_cast<char*>(-1)) {
    delete seg;
    return nullptr;
  }
  seg->info.readOnly = False;
  XErrorTrap trap(display_);
  if (!XShmAttach(display_, &seg->info) || trap.Failed()) {
    shmdt(seg->info.shmaddr);
    delete seg;
    return nullptr;
  }
  // Set only once the server has attached, so the failure paths above can delete the segment
  // directly. A new segment first enters the free list when its bitmap is deleted.
  seg->shared = shared_;
  return seg;
}

// Falls back to heap memory when the size exceeds the capacity or no segment can be had. The bytes
// are not cleared, and a reused segment still holds an older picture.
HBITMAP BitmapPool::Take(int width, int height) {
  const size_t bytes = static_cast<size_t>(width) * 4 * height;
  if (Segment* seg = bytes <= capacity_ ? Acquire() : nullptr)
    return NewPooledBitmap(seg, width, height, width * 4);
  auto* b = new VistrelBitmap;
  b->width = width;
  b->height = height;
  b->stride = width * 4;
  b->bits.reset(new uint8_t[bytes]);  // every byte is written by the caller
  return b;
}

HBITMAP BitmapPool::Grab(Drawable drawable, int x, int y, int w, int h, int depth) {
  if (!shared_ || w <= 0 || h <= 0 || (depth != 24 && depth != 32) ||
      static_cast<size_t>(w) * 4 * h > capacity_) {
    return nullptr;
  }
  Segment* seg = Acquire();
  if (!seg) return nullptr;
  // From here on the bitmap owns the segment: deleting it on failure hands the segment back.
  HBITMAP b = NewPooledBitmap(seg, w, h, w * 4);
  const int screen = DefaultScreen(display_);
  XErrorTrap trap(display_);
  Visual* visual = DefaultVisual(display_, screen);
  XVisualInfo info;
  if (depth == 32 && XMatchVisualInfo(display_, screen, 32, TrueColor, &info)) visual = info.visual;
  XImage* image = XShmCreateImage(display_, visual, depth, ZPixmap, seg->info.shmaddr, &seg->info, w, h);
  bool ok = false;
  if (image) {
    // The row length is Xlib's choice, so the size is checked again with the real stride before
    // the server writes. For 1920 x 1080 at 7680 bytes a row that is 8294400 bytes.
    ok = image->bits_per_pixel == 32 && static_cast<size_t>(image->bytes_per_line) * h <= capacity_ &&
         XShmGetImage(display_, drawable, image, x, y, AllPlanes) && !trap.Seen();
    b->stride = image->bytes_per_line;
    image->data = nullptr;
    XDestroyImage(image);
  }
  if (!ok) {
    delete b;
    return nullptr;
  }
  return b;
}

void DrawCursor(Display* display, VistrelBitmap* bitmap, double scaleX, double scaleY) {
  XFixesCursorImage* cursor = XFixesGetCursorImage(display);
  if (!cursor) return;
  // The reported position is that of the hot spot, so its offset comes off before scaling. With x
  // 600, hot spot 4 and scale 0.8, the left edge is 596 * 0.8 = 476.8, cut to 476.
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
      // The source is already multiplied by its alpha, so only the old pixel is weighted. With
      // alpha 128, source 100 and old value 200 this gives 100 + 200 * 127 / 255 = 199. The fourth
      // byte is left alone.
      for (int k = 0; k < 3; ++k)
        p[k] = static_cast<uint8_t>(std::min(255u, src[k] + p[k] * (255 - a) / 255));
    }
  }
  XFree(cursor);
}

void FillWhite(VistrelBitmap* dst, int left, int top, int right, int bottom) {
  left = std::max(0, left), top = std::max(0, top);
  right = std::min(dst->width, right), bottom = std::min(dst->height, bottom);
  // An empty height skips the loop. An empty width could make right - left negative, which as a
  // size_t would be huge, so it is held at 0.
  for (int y = top; y < bottom; ++y)
    std::memset(dst->bits.get() + static_cast<size_t>(y) * dst->stride + left * 4, 0xFF,
                static_cast<size_t>(std::max(0, right - left)) * 4);
}

void ScaleInto(const uint8_t* src, int srcStride, int sw, int sh, VistrelBitmap* dst, int dx, int dy, int dw,
               int dh, std::vector<uint8_t>& scratch) {
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  // The visible part of the target. With dx -100 and dw 300 on a wide bitmap, x runs from 0 to
  // 200, and x0 - dx skips the first 100 pixels of each row.
  const int x0 = std::max(0, dx), y0 = std::max(0, dy);
  const int x1 = std::min(dst->width, dx + dw), y1 = std::min(dst->height, dy + dh);
  if (x0 >= x1 || y0 >= y1) return;
  // Equal sizes need no filter, so the visible rows are copied exactly.
  if (dw == sw && dh == sh) {
    for (int y = y0; y < y1; ++y)
      std::memcpy(dst->bits.get() + static_cast<size_t>(y) * dst->stride + x0 * 4,
                  src + static_cast<size_t>(y - dy) * srcStride + (x0 - dx) * 4,
                  static_cast<size_t>(x1 - x0) * 4);
    return;
  }
  if (x0 == dx && y0 == dy && x1 == dx + dw && y1 == dy + dh) {
    // Wholly inside: straight into place.
    libyuv::ARGBScale(src, srcStride, sw, sh,
                      dst->bits.get() + static_cast<size_t>(dy) * dst->stride + dx * 4, dst->stride, dw, dh,
                      libyuv::kFilterBox);
    return;
  }
  // A clipped target is scaled whole first and then cut, so the visible pixels match those of an
  // unclipped scale. The caller's buffer keeps its memory between calls.
  scratch.resize(static_cast<size_t>(dw) * dh * 4);
  libyuv::ARGBScale(src, srcStride, sw, sh, scratch.data(), dw * 4, dw, dh, libyuv::kFilterBox);
  for (int y = y0; y < y1; ++y)
    std::memcpy(dst->bits.get() + static_cast<size_t>(y) * dst->stride + x0 * 4,
                scratch.data() + static_cast<size_t>(y - dy) * dw * 4 + (x0 - dx) * 4,
                static_cast<size_t>(x1 - x0) * 4);
}

}  // namespace vistrel

// Deleting the bitmap also runs the deleter of its pixels, which returns a pooled segment or
// unmaps it. Null does nothing.
void VistrelDeleteBitmap(HBITMAP bitmap) {
  delete bitmap;
}

// Rows may be padded but not short: a width of 1536 needs at least 4608 bytes in dst and 6144 in
// the bitmap. Output bytes are in blue, green, red order.
bool VistrelBitmapToRgb24(const VistrelBitmap* bitmap, uint8_t* dst, int dst_stride) {
  if (!bitmap || !bitmap->bits || !dst || bitmap->width <= 0 || bitmap->height <= 0 ||
      dst_stride < bitmap->width * 3 || bitmap->stride < bitmap->width * 4) {
    return false;
  }
  return libyuv::ARGBToRGB24(bitmap->bits.get(), bitmap->stride, dst, dst_stride, bitmap->width,
                             bitmap->height) == 0;
}
