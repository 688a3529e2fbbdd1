// Desk messages as a receiver reads them: the input is a run of messages [type 8-bit]
// [len 16-bit LE][bytes]; each is checked, then read by its type the way the receive thread does
// (one command reader lives across all messages, as it does across a meeting).
#include <cstddef>
#include <cstdint>

#include <QtGlobal>

#include "DeskMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return true;
  }();
  (void)quiet;
  int segments = 0;
  deskmsg::DrawCommandReader::Handler h;
  h.segment = [&segments](const std::vector<QPoint>& pts, bool, bool) {
    if (pts.size() != 3) __builtin_trap();
    segments++;
  };
  h.scale = [](int x, int y) {
    if (x < 0 || x > 8191 || y < 0 || y > 65535) __builtin_trap();
    return QPoint(x * 1920 / 1366, y * 1080 / 768);
  };
  deskmsg::DrawCommandReader reader(h);
  int canvasW = 4, canvasH = 4;
  size_t off = 0;
  while (off + 3 <= size) {
    const int type = data[off];
    size_t n = data[off + 1] | data[off + 2] << 8;
    off += 3;
    if (n > size - off) n = size - off;
    const uint8_t* p = data + off;
    const int len = static_cast<int>(n);
    off += n;
    if (deskmsg::Validate(type, p, len) != deskmsg::Check::kOk) continue;
    int x = 0, y = 0;
    bool active = false;
    switch (type) {
      case DESK_CURSOR:
        if (!deskmsg::ParseCursor(p, len, &x, &y)) __builtin_trap();
        break;
      case DESK_DRAW:
        reader.Feed(p, len);
        if (reader.PendingPoints() > 2) __builtin_trap();
        break;
      case DESK_CANVAS: {
        const QImage img = deskmsg::DecodeCanvas(p, len, canvasW, canvasH);
        if (!img.isNull() && (img.width() != canvasW || img.height() != canvasH)) __builtin_trap();
        break;
      }
      case DESK_BPG_RES:
      case DESK_H264_RES:
        if (deskmsg::ParseResolution(p, len, &x, &y)) {
          canvasW = x > 0 && x <= 64 ? x : 4;
          canvasH = y > 0 && y <= 64 ? y : 4;
        } else if (len == 4) {
          // A size record is refused only when it is no screen's size.
          if (deskmsg::ScreenSizeFits(p[0] | p[1] << 8, p[2] | p[3] << 8)) __builtin_trap();
        } else if (!deskmsg::ParseState(p, len, &active)) {
          __builtin_trap();
        }
        break;
      default:
        break;
    }
  }
  return 0;
}
