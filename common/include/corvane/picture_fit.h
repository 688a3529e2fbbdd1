// Placing a picture in a box without distorting it.
//
// FitAspect gives the largest rectangle with the picture's proportions that fits the box, centred
// in it (bars above and below, or left and right, stay free). Every value is even, so that the
// rectangle can take an I420 picture. The mosaic of the meeting server, the own picture the
// client pastes into its tile and the camera pipeline's network pictures all place pictures this
// way, so a member looks the same wherever its picture is shown.
#pragma once

#include <cstdint>

namespace corvane {

struct AspectRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Picture of srcW x srcH in a box of boxW x boxH (box coordinates). An empty picture or box gives
// an empty rectangle.
inline AspectRect FitAspect(int srcW, int srcH, int boxW, int boxH) {
  AspectRect r;
  if (srcW <= 0 || srcH <= 0 || boxW < 2 || boxH < 2) return r;
  // Compare srcW / srcH with boxW / boxH without rounding.
  const int64_t lhs = int64_t(srcW) * boxH, rhs = int64_t(boxW) * srcH;
  int w, h;
  if (lhs >= rhs) {  // the picture is wider than the box: full width, bars above and below
    w = boxW;
    h = static_cast<int>((int64_t(boxW) * srcH + srcW / 2) / srcW);
  } else {  // narrower: full height, bars left and right
    h = boxH;
    w = static_cast<int>((int64_t(boxH) * srcW + srcH / 2) / srcH);
  }
  w = w > boxW ? boxW : w;
  h = h > boxH ? boxH : h;
  r.width = w & ~1;
  r.height = h & ~1;
  if (r.width < 2 || r.height < 2) return AspectRect();
  r.x = ((boxW - r.width) / 2) & ~1;
  r.y = ((boxH - r.height) / 2) & ~1;
  return r;
}

}  // namespace corvane
