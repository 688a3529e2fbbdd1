// X11 helpers of the capturers: display connection, error trapping, shared-memory grabs, cursor.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vistrel/vistrel.h"

namespace vistrel {

// Catches X errors of one display while alive (X's default handler would end the process, and a
// window may vanish between listing it and reading it). Serialises with other traps; a trap
// inside another one shares it.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  ~XErrorTrap();
  // True when an error arrived since construction or the last check (syncs with the server first).
  bool Failed();
  // The same without a sync: right after a request that waited for its reply.
  bool Seen();

 private:
  Display* display_;
};

// Reads drawables through one shared-memory segment, with a plain read as fallback.
class ShmGrabber {
 public:
  ShmGrabber() = default;
  ~ShmGrabber();
  void Init(Display* display, size_t capacity);
  void Release();
  // Reads w x h at (x, y) of `drawable` (32 bits a pixel) of colour depth `depth` (0: ask the
  // server). Points `pixels` and `stride` at the result, valid until the next call. False when the
  // read failed or the depth is not 24 or 32.
  bool Grab(Drawable drawable, int x, int y, int w, int h, int depth, const uint8_t** pixels, int* stride);

 private:
  Display* display_ = nullptr;
  XShmSegmentInfo shm_{};
  bool attached_ = false;
  size_t capacity_ = 0;
  XImage* plain_ = nullptr;
};

// Shared-memory segments of one display that become the pixels of the bitmaps a capturer hands
// out. A deleted bitmap gives its segment back for a later grab, so grabbing neither maps fresh
// memory nor copies: at the screen's own size the server writes straight into the bitmap.
// Init, Take, Grab and Close run on the capturer's thread (under its lock); bitmaps may be
// deleted on any thread, also after Close.
class BitmapPool {
 public:
  BitmapPool() = default;
  ~BitmapPool();
  BitmapPool(const BitmapPool&) = delete;
  BitmapPool& operator=(const BitmapPool&) = delete;
  // Segments of `capacity` bytes; without the shared-memory extension every bitmap is heap memory.
  void Init(Display* display, size_t capacity);
  // Detaches the free segments; the ones lent out are freed when their bitmaps are deleted.
  void Close();
  // A bitmap of width x height whose bytes the caller writes.
  HBITMAP Take(int width, int height);
  // A bitmap holding w x h at (x, y) of `drawable` (colour depth 24 or 32) as the server wrote it;
  // nullptr when shared memory is not available or the read failed.
  HBITMAP Grab(Drawable drawable, int x, int y, int w, int h, int depth);

  struct Segment;
  struct Shared;

 private:
  Segment* Acquire();
  Display* display_ = nullptr;
  size_t capacity_ = 0;
  std::shared_ptr<Shared> shared_;
};

struct ScreenSize {
  int width = 0;
  int height = 0;
};

// Opens $DISPLAY (nullptr when there is none, logged once).
Display* OpenDisplay();
ScreenSize RootSize(Display* display);

// Draws the current cursor into `bitmap` with its top-left corner at the scaled position of the
// cursor's top-left corner, at the cursor's own size, blended by its alpha.
void DrawCursor(Display* display, VistrelBitmap* bitmap, double scaleX, double scaleY);

// Paints the rectangle [left, right) x [top, bottom) of `dst` white, clipped to dst.
void FillWhite(VistrelBitmap* dst, int left, int top, int right, int bottom);

// Scales the src picture (32 bits a pixel) to dw x dh and places it at (dx, dy) of `dst`,
// clipped to dst.
void ScaleInto(const uint8_t* src, int srcStride, int sw, int sh, VistrelBitmap* dst, int dx, int dy, int dw,
               int dh, std::vector<uint8_t>& scratch);

}  // namespace vistrel
