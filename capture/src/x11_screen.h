// X11 helpers of the capturers: display connection, error trapping, shared-memory grabs, cursor.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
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

// Scales the src picture (32 bits a pixel) to dw x dh and places it at (dx, dy) of `dst`,
// clipped to dst.
void ScaleInto(const uint8_t* src, int srcStride, int sw, int sh, VistrelBitmap* dst, int dx, int dy, int dw,
               int dh, std::vector<uint8_t>& scratch);

}  // namespace vistrel
