// Text written into the luma of video pictures with built-in bitmap fonts: ASCII characters of
// 12 x 24 pixels and GB2312 characters of 24 x 24 pixels. One clock block (the local date and
// time from format codes) and four text blocks, each in a fixed luma value or in an automatic
// black or white that contrasts with the picture.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>

#pragma pack(push, 1)
// One block of the overlay settings.
struct OverlayRegion {
  uint8_t enabled;  // 0: the block is skipped
  int32_t x;        // top-left pixel of the first character
  int32_t y;
  int32_t kind;       // 2: draw the text; any other value draws nothing
  uint8_t colorMode;  // 0: fixed colour; otherwise automatic contrast
  uint8_t color;      // luma written in fixed colour mode
  // Zero-terminated text: bytes 0x01..0x7F are ASCII, a byte of 0x80 or more starts a two-byte
  // GB2312 character. In the clock block: 16-bit format codes (kOverlayClock*), ending with 0.
  // At most 127 bytes are drawn.
  uint8_t text[128];
};
#pragma pack(pop)

// Clock codes; any other code is drawn as its low byte, then its high byte when that is not 0.
enum OverlayClockCode : uint16_t {
  kOverlayClockYear = 0x9001,         // %Y
  kOverlayClockYear2 = 0x9002,        // %y
  kOverlayClockMonthName = 0x9003,    // %b
  kOverlayClockMonth = 0x9004,        // %m
  kOverlayClockDay = 0x9005,          // %d
  kOverlayClockWeekdayName = 0x9006,  // %a
  kOverlayClockWeekdayZh = 0x9007,    // 星期日 .. 星期六
  kOverlayClockHour24 = 0x9008,       // %H
  kOverlayClockHour12 = 0x9009,       // %I
  kOverlayClockMinute = 0x900A,       // %M
  kOverlayClockSecond = 0x900B,       // %S
};

// The clock block followed by the four text blocks. Zero the record, then fill what is needed.
struct OverlaySettings {
  OverlayRegion clock;
  OverlayRegion texts[4];
};

// The picture to draw on. Formats 0 and 1: planar, luma of (x, y) at y * width + x (the Y plane
// of I420). Formats 2 and 3: packed two bytes a pixel, luma first. Format 4: packed, luma second.
struct OverlayFrame {
  uint8_t* data;
  int width;
  int height;
  int format;
};

class TextOverlay {
 public:
  TextOverlay();
  ~TextOverlay();
  TextOverlay(const TextOverlay&) = delete;
  TextOverlay& operator=(const TextOverlay&) = delete;

  // 0 when drawn; 87 when settings, frame or its data is null; 50 when the format is above 4.
  // Safe to call from several threads at once.
  int Draw(const OverlaySettings* settings, const OverlayFrame* frame);

  // One line of glyph codes (at most 99 bytes are drawn) in the 24-pixel glyphs, its top-left
  // corner at (x, y) of an I420 picture, in the grey `luma`: a name written into a picture.
  int DrawLine(uint8_t* i420, int w, int h, int x, int y, const char* codes, size_t length, uint8_t luma);

  // The clock's time source (local time of the returned seconds); the system clock by default.
  void SetTimeSource(time_t (*now)());

  // Writes clock codes into a block's text (host byte order, the way Draw reads them); at most
  // 63 codes are kept, then the 0 code.
  static void SetClockCodes(OverlayRegion* region, const uint16_t* codes, int count);

 private:
  struct Work;
  std::unique_ptr<Work> work_;
  time_t (*now_)() = nullptr;
};

// The glyph tables (generated at build time from the fonts of xfonts-base).
extern const uint8_t kOverlayAsciiGlyphs[256 * 48];       // 12 x 24, 2 bytes a row, MSB left
extern const uint8_t kOverlayGb2312Glyphs[87 * 94 * 72];  // 24 x 24, 3 bytes a row, MSB left
