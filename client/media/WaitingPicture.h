// The placeholder picture: "Waiting.bmp" with the user's name written on it, as I420.
#pragma once

#include <QImage>
#include <QString>
#include <cstdint>

// Draws `text` on the picture file and writes the result as an I420 picture of width x height
// into i420 (length bytes, at least width x height x 3 / 2). The text is drawn in the font height
// given, in the colour (red, green, blue), with its top-left corner at (x, y); when the picture is
// not `width` pixels wide, it is stretched to width x height and the font height, x and y are
// multiplied by width / picture width (truncated). A picture of the right width but another height
// is stretched to the height as well. False, with i420 untouched, when the file cannot be loaded
// or the arguments do not fit.
bool DrawWaitingPicture(const QString& file, const QString& text, int fontHeight, unsigned char red,
                        unsigned char green, unsigned char blue, int x, int y, int width, int height,
                        unsigned char* i420, int length);

// Converts a picture to I420 of its own size with the integer formula of BitmapToI420. 1, or 0
// for a null picture or odd sizes.
int BitmapToI420(const QImage& image, uint8_t* dst);
