/*
 * Fetches a rectangle of the root window through Xlib and turns each pixel into one luma byte,
 * over a display connection that is held for the object's lifetime and is null if opening it
 * failed.
 */
#include "x_grab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

ScreenGrab::ScreenGrab() : display_(XOpenDisplay(nullptr)) {}

ScreenGrab::~ScreenGrab() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

bool ScreenGrab::Luma(int x, int y, int w, int h, std::vector<uint8_t>* luma) {
  Display* dpy = static_cast<Display*>(display_);
  if (!dpy || w <= 0 || h <= 0) return false;
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, w, h, AllPlanes, ZPixmap);
  if (!img) return false;
  luma->resize(static_cast<size_t>(w) * h);
  // Only this exact layout lets the colour bytes be read straight from memory, without an
  // XGetPixel call for each pixel.
  const bool direct = img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xFF0000 &&
                      img->green_mask == 0xFF00 && img->blue_mask == 0xFF;
  for (int r = 0; r < h; ++r) {
    const auto* row =
        reinterpret_cast<const uint8_t*>(img->data) + static_cast<size_t>(r) * img->bytes_per_line;
    for (int c = 0; c < w; ++c) {
      // White gives (220 * 255 + 128) >> 8 = 219, plus 16 = 235; black gives 16.
      int R, G, B;
      if (direct) {  // B, G, R, X in memory
        B = row[4 * c];
        G = row[4 * c + 1];
        R = row[4 * c + 2];
      } else {
        const unsigned long p = XGetPixel(img, c, r);
        R = (p >> 16) & 0xFF;
        G = (p >> 8) & 0xFF;
        B = p & 0xFF;
      }
      (*luma)[static_cast<size_t>(r) * w + c] =
          static_cast<uint8_t>(((66 * R + 129 * G + 25 * B + 128) >> 8) + 16);
    }
  }
  XDestroyImage(img);
  return true;
}
