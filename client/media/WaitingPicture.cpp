/*
 * Turns a picture file and a line of text into raw I420 bytes. DrawWaitingPicture checks its
 * arguments, loads and stretches the picture, paints the text on an RGB32 canvas and passes that
 * to the QImage overload of BitmapToI420, which repacks it as BGR888 for the pointer overload. The
 * caller's buffer is written only in that last step, so a failed check or load leaves it as it
 * was.
 */
#include "WaitingPicture.h"

#include <QFont>
#include <QPainter>

#include "FrameHelpers.h"

int BitmapToI420(const QImage& image, uint8_t* dst) {
  if (image.isNull() || !dst || (image.width() & 1) || (image.height() & 1)) return 0;
  const QImage bgr = image.convertToFormat(QImage::Format_BGR888);  // bytes blue, green, red
  // The stride goes along because QImage pads rows to four bytes: 6 pixels take 18 bytes but a row
  // spans 20.
  return BitmapToI420(bgr.constBits(), bgr.width(), bgr.height(), bgr.bytesPerLine(), dst);
}

bool DrawWaitingPicture(const QString& file, const QString& text, int fontHeight, unsigned char red,
                        unsigned char green, unsigned char blue, int x, int y, int width, int height,
                        unsigned char* i420, int length) {
  if (!i420 || width <= 0 || height <= 0 || (width & 1) || (height & 1) || length < I420Size(width, height))
    return false;
  QImage picture;
  if (!picture.load(file)) return false;
  const int bw = picture.width(), bh = picture.height();
  if (bw <= 0 || bh <= 0) return false;
  // A 640-pixel picture wanted at 320 gives scale 0.5: font height 25 becomes 12 and x = 31
  // becomes 15.
  if (width != bw) {
    const double scale = static_cast<double>(width) / bw;
    fontHeight = static_cast<int>(fontHeight * scale);
    x = static_cast<int>(x * scale);
    y = static_cast<int>(y * scale);
  }
  QImage canvas = picture.convertToFormat(QImage::Format_RGB32);
  if (width != bw || height != bh)
    canvas = canvas.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  if (!text.isEmpty() && fontHeight > 0) {
    QPainter painter(&canvas);
    QFont font(QStringLiteral("Luma"));
    font.setFamilies({QStringLiteral("Luma"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(fontHeight);
    painter.setFont(font);
    painter.setPen(QColor(red, green, blue));
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.drawText(QRect(x, y, width * 4, fontHeight * 2),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
  }
  return BitmapToI420(canvas, i420) == 1;
}
