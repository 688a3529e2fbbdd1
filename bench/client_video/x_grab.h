// The screen's luma read back from the X server (kept apart: Xlib's macros clash with Qt's names).
#pragma once

#include <cstdint>
#include <vector>

class ScreenGrab {
 public:
  ScreenGrab();
  ~ScreenGrab();
  bool ok() const { return display_ != nullptr; }
  // The luma (BT.601, limited range) of the rectangle, as an I420 luma plane of w x h.
  bool Luma(int x, int y, int w, int h, std::vector<uint8_t>* luma);

 private:
  void* display_ = nullptr;
};
