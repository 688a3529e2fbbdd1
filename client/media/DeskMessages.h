// Desk messages: what a shared desktop sends to the other members of a meeting.
//
// A desk message is a type (DeskDataType) and a byte payload. The sharer turns the screen codec's
// records, its sharing state, its cursor and its whiteboard strokes into desk messages; every
// receiver reads them back with the functions here. Everything that reads a payload checks its
// length first: a message of the wrong size is refused (the caller logs and drops it), never read
// past its end.
//
// Byte orders: cursor records and resolution records are little-endian; whiteboard points are
// big-endian (the top three bits of a command byte are its opcode).
#pragma once

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "ostrel/meeting_codes.h"  // DeskDataType

namespace deskmsg {

// True for the nine types above; a receiver ignores every other value.
bool IsKnownType(int type);

// The type of a screen codec record, from the flags of the encoder's send callback.
int TypeForRecord(bool isFrameData, bool bpgMode, bool keyOrFull, bool lastOfFrame);

// The sharing-state message's type for a sync mode (true: H.264).
inline int StateType(bool h264) {
  return h264 ? DESK_H264_RES : DESK_BPG_RES;
}

// Why a received message cannot be used; kOk when it can. Screen records (21, 22, 30, 31) are
// checked by their decoders; here only that they are not empty.
enum class Check { kOk, kUnknownType, kEmpty, kBadLength };
Check Validate(int type, const uint8_t* data, int length);
const char* CheckText(Check check);

// Cursor record: x, y, each unsigned 16-bit little-endian.
std::vector<uint8_t> EncodeCursor(int x, int y);
bool ParseCursor(const uint8_t* data, int length, int* x, int* y);

// The largest screen a member can share: its long side at most 7680 pixels, its short side at
// most 4320 (either way round). Sizes above it are refused before anything is allocated for them.
constexpr int kMaxScreenLong = 7680;
constexpr int kMaxScreenShort = 4320;
bool ScreenSizeFits(int width, int height);

// Sharing state (exactly 1 byte) and resolution record (exactly 4 bytes) share types 20 and 32;
// only the length tells them apart. ParseResolution refuses a record whose size is not positive
// or does not fit a screen (ScreenSizeFits).
bool ParseState(const uint8_t* data, int length, bool* active);
bool ParseResolution(const uint8_t* data, int length, int* width, int* height);

// ---- Whiteboard command stream (type 10) ----
enum DrawOpcode : int {
  kOpPoint = 0,
  kOpPenLine = 1,
  kOpEraserLine = 2,
  kOpClear = 3,
  kOpPenColor = 4,
  kOpPenWidth = 5,
  kOpEraserWidth = 6,
  kOpNone = 7,
};

// One command byte: the argument's low five bits under the opcode.
inline uint8_t CommandByte(int opcode, int argument) {
  return static_cast<uint8_t>((argument & 0x1F) | ((opcode & 7) << 5));
}
constexpr uint8_t kClearCommand = 0x60;

// Appends a point (x 0..8191, y 0..65535; both clamped into range) as 4 big-endian bytes.
void AppendPoint(std::vector<uint8_t>* out, int x, int y);

// One stroke segment: the line-start command when it begins a line (1 pen, 2 eraser), then every
// point. This is also what goes into the stroke log.
std::vector<uint8_t> EncodeSegment(const std::vector<QPoint>& points, bool pen, bool newLine);

// The 3-byte settings message sent after every full refresh: pen width, pen colour index, eraser
// width, in this order.
std::vector<uint8_t> EncodeDrawSettings(int penWidth, int penColorIndex, int eraserWidth);

// Reads command streams across messages: keeps the pending points (0 to 2), the current tool and
// the new-line mark between calls. Scale converts a sender's point into the receiver's space.
class DrawCommandReader {
 public:
  struct Handler {
    std::function<void(const std::vector<QPoint>& points, bool pen, bool newLine)> segment;
    std::function<void()> clear;
    std::function<void(int)> penColor;
    std::function<void(int)> penWidth;
    std::function<void(int)> eraserWidth;
    std::function<QPoint(int x, int y)> scale;  // identity when empty
  };

  explicit DrawCommandReader(Handler handler) : m_handler(std::move(handler)) {}
  // Reads one message. Returns false when it ended in a cut-off point (the rest is dropped; the
  // commands before it have been carried out).
  bool Feed(const uint8_t* data, int length);

  bool IsPen() const { return m_pen; }
  bool NewLineMark() const { return m_newLine; }
  size_t PendingPoints() const { return m_points.size(); }

 private:
  Handler m_handler;
  std::vector<QPoint> m_points;
  bool m_pen = true;
  bool m_newLine = false;
};

// ---- Canvas (type 11) ----
// The whiteboard canvas as RGBA8888 bytes, rows back to back, compressed whole at level 9 (a
// 4-byte big-endian length of the plain bytes, then a zlib stream).
QByteArray EncodeCanvas(const QImage& canvas);
// The canvas of width x height; a null image when the payload does not decompress or its size is
// not 4 x width x height (or the size does not fit a screen, see ScreenSizeFits).
QImage DecodeCanvas(const uint8_t* data, int length, int width, int height);

}  // namespace deskmsg
