/*
 * Packs the cursor, whiteboard strokes and canvas of a shared desktop into byte payloads and reads
 * them back at the receiver. The encoders and readers are pairs that must change together:
 * EncodeCursor with ParseCursor, EncodeCanvas with DecodeCanvas, EncodeSegment and
 * EncodeDrawSettings with DrawCommandReader::Feed. The free functions share no state; the reader
 * keeps some because a stroke can run across several messages.
 */
#include "DeskMessages.h"

#include <algorithm>

namespace deskmsg {

bool IsKnownType(int type) {
  switch (type) {
    case DESK_CURSOR:
    case DESK_DRAW:
    case DESK_CANVAS:
    case DESK_BPG_RES:
    case DESK_BPG_TILE:
    case DESK_BPG_END:
    case DESK_H264_FRAME:
    case DESK_H264_KEY:
    case DESK_H264_RES:
      return true;
    default:
      return false;
  }
}

// keyOrFull counts only for H.264 frames and lastOfFrame only for tiles. A record that is not
// frame data gets the same type as the sharing state of that mode, so receivers have to look at
// its length.
int TypeForRecord(bool isFrameData, bool bpgMode, bool keyOrFull, bool lastOfFrame) {
  if (!isFrameData) return bpgMode ? DESK_BPG_RES : DESK_H264_RES;
  if (bpgMode) return lastOfFrame ? DESK_BPG_END : DESK_BPG_TILE;
  return keyOrFull ? DESK_H264_KEY : DESK_H264_FRAME;
}

Check Validate(int type, const uint8_t* data, int length) {
  if (!IsKnownType(type)) return Check::kUnknownType;
  if (length <= 0 || data == nullptr) return Check::kEmpty;
  switch (type) {
    case DESK_CURSOR:
      return length == 4 ? Check::kOk : Check::kBadLength;
    case DESK_BPG_RES:
    case DESK_H264_RES:
      return length == 1 || length == 4 ? Check::kOk : Check::kBadLength;
    case DESK_CANVAS:
      return length >= 4 ? Check::kOk : Check::kBadLength;
    default:
      return Check::kOk;
  }
}

const char* CheckText(Check check) {
  switch (check) {
    case Check::kOk:
      return "ok";
    case Check::kUnknownType:
      return "unknown type";
    case Check::kEmpty:
      return "empty payload";
    case Check::kBadLength:
      return "wrong length";
  }
  return "?";
}

std::vector<uint8_t> EncodeCursor(int x, int y) {
  // A cursor left of or above the origin has negative coordinates; the clamp sends 0 where the
  // bare cast would wrap -1 to 65535.
  const auto ux = static_cast<uint16_t>(std::clamp(x, 0, 65535));
  const auto uy = static_cast<uint16_t>(std::clamp(y, 0, 65535));
  return {static_cast<uint8_t>(ux & 0xFF), static_cast<uint8_t>(ux >> 8), static_cast<uint8_t>(uy & 0xFF),
          static_cast<uint8_t>(uy >> 8)};
}

bool ParseCursor(const uint8_t* data, int length, int* x, int* y) {
  if (data == nullptr || length != 4) return false;
  *x = data[0] | data[1] << 8;
  *y = data[2] | data[3] << 8;
  return true;
}

bool ParseState(const uint8_t* data, int length, bool* active) {
  if (data == nullptr || length != 1) return false;
  *active = data[0] != 0;
  return true;
}

bool ScreenSizeFits(int width, int height) {
  return width > 0 && height > 0 && std::max(width, height) <= kMaxScreenLong &&
         std::min(width, height) <= kMaxScreenShort;
}

bool ParseResolution(const uint8_t* data, int length, int* width, int* height) {
  if (data == nullptr || length != 4) return false;
  const int w = data[0] | data[1] << 8;
  const int h = data[2] | data[3] << 8;
  // The outputs stay untouched unless the size fits. 1920 x 1080 arrives as 80 07 38 04; an
  // upright 1080 x 1920 passes too.
  if (!ScreenSizeFits(w, h)) return false;
  *width = w;
  *height = h;
  return true;
}

void AppendPoint(std::vector<uint8_t>* out, int x, int y) {
  // 8191 is 0x1FFF, so the first byte stays below 0x20 and its top three bits read as kOpPoint. A
  // larger x would look like another command to Feed. The point (300, 500) becomes 01 2C 01 F4.
  const int cx = std::clamp(x, 0, 8191);
  const int cy = std::clamp(y, 0, 65535);
  out->push_back(static_cast<uint8_t>(cx >> 8));
  out->push_back(static_cast<uint8_t>(cx & 0xFF));
  out->push_back(static_cast<uint8_t>(cy >> 8));
  out->push_back(static_cast<uint8_t>(cy & 0xFF));
}

std::vector<uint8_t> EncodeSegment(const std::vector<QPoint>& points, bool pen, bool newLine) {
  std::vector<uint8_t> out;
  out.reserve(1 + points.size() * 4);
  if (newLine) out.push_back(CommandByte(pen ? kOpPenLine : kOpEraserLine, 0));
  for (const QPoint& p : points)
    AppendPoint(&out, p.x(), p.y());
  return out;
}

std::vector<uint8_t> EncodeDrawSettings(int penWidth, int penColorIndex, int eraserWidth) {
  // Width 5, colour 2 and eraser 20 give A5 82 D4. Arguments have to lie in 0 to 31, as
  // CommandByte keeps only five bits.
  return {CommandByte(kOpPenWidth, penWidth), CommandByte(kOpPenColor, penColorIndex),
          CommandByte(kOpEraserWidth, eraserWidth)};
}

bool DrawCommandReader::Feed(const uint8_t* data, int length) {
  if (data == nullptr || length <= 0) return true;
  int i = 0;
  while (i < length) {
    const uint8_t b = data[i];
    const int op = b >> 5;
    const int arg = b & 0x1F;
    if (op == kOpPoint) {
      if (length - i < 4) return false;  // a point cut off by the end of the message
      const int x = data[i] << 8 | data[i + 1];
      const int y = data[i + 2] << 8 | data[i + 3];
      i += 4;
      m_points.push_back(m_handler.scale ? m_handler.scale(x, y) : QPoint(x, y));
      // Three points make a segment; one or two wait for the next message. The new-line mark goes
      // with the first segment only: after 0x20 and six points, the handler gets newLine true,
      // then false.
      if (m_points.size() == 3) {
        if (m_handler.segment) m_handler.segment(m_points, m_pen, m_newLine);
        m_newLine = false;
        m_points.clear();
      }
      continue;
    }
    switch (op) {
      case kOpPenLine:
        m_pen = true;
        m_newLine = true;
        break;
      case kOpEraserLine:
        m_pen = false;
        m_newLine = true;
        break;
      case kOpClear:
        if (m_handler.clear) m_handler.clear();
        break;
      case kOpPenColor:
        if (m_handler.penColor) m_handler.penColor(arg);
        break;
      case kOpPenWidth:
        if (m_handler.penWidth) m_handler.penWidth(arg);
        break;
      case kOpEraserWidth:
        if (m_handler.eraserWidth) m_handler.eraserWidth(arg);
        break;
      default:
        break;
    }
    ++i;
  }
  return true;
}

QByteArray EncodeCanvas(const QImage& canvas) {
  const QImage rgba =
      canvas.format() == QImage::Format_RGBA8888 ? canvas : canvas.convertToFormat(QImage::Format_RGBA8888);
  QByteArray plain;
  plain.reserve(rgba.width() * rgba.height() * 4);
  for (int y = 0; y < rgba.height(); ++y) {
    // Each row is cut to width x 4 bytes, so padding at the end of a scan line cannot get into the
    // payload, whose plain size DecodeCanvas compares exactly.
    plain.append(reinterpret_cast<const char*>(rgba.constScanLine(y)), rgba.width() * 4);
  }
  return qCompress(plain, 9);
}

QImage DecodeCanvas(const uint8_t* data, int length, int width, int height) {
  // A canvas is the sharer's screen size; a larger one is not one of ours.
  if (data == nullptr || length < 4 || !ScreenSizeFits(width, height)) return {};
  const uint64_t want = 4ull * static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  // The announced plain length is checked before anything is allocated.
  const uint64_t announced =
      static_cast<uint64_t>(data[0]) << 24 | static_cast<uint64_t>(data[1]) << 16 | data[2] << 8 | data[3];
  // For 1920 x 1080 the header must say 8294400. The real size is compared again after unpacking,
  // because the row copies below read exactly that many bytes.
  if (announced != want) return {};
  const QByteArray plain = qUncompress(data, length);
  if (plain.isEmpty() || static_cast<uint64_t>(plain.size()) != want) return {};
  QImage image(width, height, QImage::Format_RGBA8888);
  if (image.isNull()) return {};
  for (int y = 0; y < height; ++y) {
    std::copy_n(plain.constData() + static_cast<size_t>(y) * width * 4, width * 4,
                reinterpret_cast<char*>(image.scanLine(y)));
  }
  return image;
}

}  // namespace deskmsg
