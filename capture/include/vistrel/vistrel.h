// Vistrel, desktop capture: grabs the desktop as a bitmap of a requested size.
//
// Two capturers behind one interface:
//   mode 0, the stretch-copy capturer: copies the whole screen and scales it to the requested size
//           in one pass.
//   mode 1, the window-composition capturer: draws every visible top-level window from its own
//           off-screen contents at its scaled position, in stacking order, leaving out the
//           capturing program's own windows (or exactly the filtered ones), so that the program's
//           windows never appear in what it shares. A window titled "WhiteBoard" is drawn on top
//           when the cursor is drawn.
// Both draw the mouse cursor when asked (default), at its scaled position and its own size.
//
// Threads: grabs come from one thread at a time; StartCapture, StopCapture and SetDrawCursor may
// be called from another thread. On Linux the capturers use the X display named by $DISPLAY.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#define VISTREL_API __attribute__((visibility("default")))

// Frees a bitmap's pixels: with delete[] by default, or hands them back to the capturer that lent
// them (its buffers are reused by later grabs).
struct VistrelBitsDeleter {
  void (*release)(void* owner, uint8_t* bits) = nullptr;
  void* owner = nullptr;
  void operator()(uint8_t* bits) const {
    if (release) {
      release(owner, bits);
    } else {
      delete[] bits;
    }
  }
};

// A captured picture: 32 bits a pixel, bytes blue, green, red, unused; rows top-down.
struct VistrelBitmap {
  int width = 0;
  int height = 0;
  int stride = 0;                                       // bytes per row
  std::unique_ptr<uint8_t[], VistrelBitsDeleter> bits;  // stride x height bytes
};
// The handle Capture returns; the caller owns it and frees it with VistrelDeleteBitmap.
typedef VistrelBitmap* HBITMAP;
// A top-level window of the display (an X window id).
typedef unsigned long HWND;

VISTREL_API void VistrelDeleteBitmap(HBITMAP bitmap);
// Copies the bitmap into packed 24-bit rows (blue, green, red), `dst_stride` bytes a row.
VISTREL_API bool VistrelBitmapToRgb24(const VistrelBitmap* bitmap, uint8_t* dst, int dst_stride);

class VISTREL_API VistrelInterface {
 public:
  enum CAPTURE_MODE : int { GDI_CAPTURE = 0, THUMB_CAPTURE = 1 };

  VistrelInterface();
  VistrelInterface(const VistrelInterface& other);
  VistrelInterface& operator=(const VistrelInterface& other);
  virtual ~VistrelInterface();

  // Prepares grabs of width x height; `interval` is the caller's grab period in milliseconds.
  virtual void StartCapture(int width, int height, int interval) = 0;
  virtual void StopCapture() = 0;
  // One picture: a new bitmap owned by the caller and the millisecond tick at which the grab
  // began. False (and no bitmap) when nothing could be grabbed; the caller tries again later.
  virtual bool Capture(HBITMAP* bitmap, int* tick) = 0;
  virtual void SetDrawCursor(bool draw) = 0;
  // Windows to leave out (window-composition capturer only).
  virtual void SetFilter(std::list<HWND> windows) = 0;

 protected:
  double m_scaleX = 0;  // requested width / screen width
  double m_scaleY = 0;  // requested height / screen height
  int m_interval = 100;
  bool m_drawCursor = true;
};

// 0: stretch-copy capturer, 1: window-composition capturer; other values give an empty pointer.
VISTREL_API std::shared_ptr<VistrelInterface> CreateCaptureObject(VistrelInterface::CAPTURE_MODE mode);
