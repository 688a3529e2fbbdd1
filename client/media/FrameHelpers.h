// Small operations on I420 pictures: planar Y, then U, then V, each chroma plane at half width and
// half height, rows without padding. A picture of W x H has Y at byte 0, U at W x H and V at
// W x H + W x H / 4. Every size handed in is even. None of them keeps state.
#pragma once

#include <cstdint>

// Cuts the w x h rectangle at (x, y) out of a W x H picture into dst (a packed w x h picture).
// size = {W, H}, rect = {x, y, w, h}. False, with dst untouched, unless all six are even and not
// negative, w and h are not 0, and the rectangle lies inside the picture.
bool I420Crop(const uint8_t* src, const int size[2], const int rect[4], uint8_t* dst);

// Scales a W x H picture to w x h with the box filter; libyuv's result (0 on success).
int I420ScaleTo(const uint8_t* src, uint8_t* dst, int W, int H, int w, int h);

// Scales a W x H picture into the w x h picture dst keeping its proportions: the picture is
// centred (corvane::FitAspect) and what it leaves free is black. Returns libyuv's result, or -1
// when nothing fits.
int I420ScaleFitTo(const uint8_t* src, int W, int H, uint8_t* dst, int w, int h);

// Darkens the w x h rectangle at (x, y) of a W x H picture to a quarter of its brightness and
// takes its colour out, so that white text on it reads on any picture. The rectangle is cut to
// the picture and to even values.
void I420ShadeRect(uint8_t* picture, int W, int H, int x, int y, int w, int h);

// Copies the w x h picture src into the W x H picture dst with its top-left corner at (x, y).
// The caller keeps the pasted picture inside the target.
void I420Paste(uint8_t* dst, int W, int H, const uint8_t* src, int w, int h, int x, int y);

// Left and right swapped; libyuv's result (0 on success).
int I420MirrorTo(const uint8_t* src, uint8_t* dst, int w, int h);

// Converts 24-bit pixels (bytes blue, green, red; rows top-down, `stride` bytes apart) into an I420
// picture of width x height in dst, with integer arithmetic:
//   Y = (77 R + 150 G + 29 B) >> 8, U = ((131 B - 44 R - 87 G) >> 8) + 128,
//   V = ((131 R - 110 G - 21 B) >> 8) + 128, clamped to 0..255; U and V average each 2 x 2 block.
// Returns 1, or 0 when an argument is unusable.
int BitmapToI420(const uint8_t* bgr, int width, int height, int stride, uint8_t* dst);

// Bytes of an I420 picture of width x height.
inline int I420Size(int width, int height) {
  return width * height * 3 / 2;
}
