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
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      const unsigned long p = XGetPixel(img, c, r);
      const int R = (p >> 16) & 0xFF, G = (p >> 8) & 0xFF, B = p & 0xFF;
      (*luma)[static_cast<size_t>(r) * w + c] =
          static_cast<uint8_t>(((66 * R + 129 * G + 25 * B + 128) >> 8) + 16);
    }
  XDestroyImage(img);
  return true;
}
