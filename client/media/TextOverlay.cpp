/*
 * Turns overlay blocks into byte strings and writes the set bits of their glyphs into the
 * picture's luma bytes. Draw checks its arguments, takes the lock, maps the picture format to a
 * Target, expands the clock codes through strftime, then hands the clock and the four texts to
 * DrawText. DrawLine fills a one-block settings record and goes the same way. The call counter and
 * the remembered colours are shared between calls: an automatic colour is chosen on one call in
 * 128 and reused in between.
 */
#include "TextOverlay.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr int kMaxTextBytes = 127;

// Everything Draw needs of one picture.
struct Target {
  uint8_t* data;
  int width;
  int height;
  // Turns a pixel number into a byte offset: 0 for planar luma, 1 for two bytes a pixel. With
  // width 640 and shift 1, pixel (10, 2) is at (2 * 640 + 10) * 2 = 2580.
  int shift;
  // Positions are 64-bit: a block placed near INT_MAX must not wrap into the picture.
  size_t Index(int64_t x, int64_t y) const {
    return (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) << shift;
  }
  void Put(int64_t x, int64_t y, uint8_t value) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    data[Index(x, y)] = value;
  }
  uint8_t Get(int64_t x, int64_t y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    return data[Index(x, y)];
  }
};

// GB2312 bytes of 星期 and of the seven day names from Sunday.
const char kWeekPrefix[] = "\xD0\xC7\xC6\xDA";
const char* const kWeekDays[7] = {"\xC8\xD5", "\xD2\xBB", "\xB6\xFE", "\xC8\xFD",
                                  "\xCB\xC4", "\xCE\xE5", "\xC1\xF9"};

}  // namespace

struct TextOverlay::Work {
  std::mutex mutex;
  int counter = 0;
  // Row 0 belongs to the clock and row b + 1 to text b. The column is the byte offset of the
  // character in its text, which stays below 127.
  uint8_t remembered[5][128] = {};
};

TextOverlay::TextOverlay() = default;
// Defined here because Work is complete only in this file, and unique_ptr needs the complete type
// to delete it.
TextOverlay::~TextOverlay() = default;

int TextOverlay::DrawLine(uint8_t* i420, int w, int h, int x, int y, const char* codes, size_t length,
                          uint8_t luma) {
  OverlaySettings settings;
  std::memset(&settings, 0, sizeof settings);
  OverlayRegion& r = settings.texts[0];
  r.enabled = 1;
  r.x = x;
  r.y = y;
  r.kind = 2;
  r.colorMode = 0;
  r.color = luma;
  // The record was zeroed above, so a text cut at 99 bytes still ends with a zero.
  std::memcpy(r.text, codes, std::min<size_t>(length, 99));
  OverlayFrame frame{i420, w, h, 1};
  return Draw(&settings, &frame);
}

void TextOverlay::SetTimeSource(time_t (*now)()) {
  now_ = now;
}

void TextOverlay::SetClockCodes(OverlayRegion* region, const uint16_t* codes, int count) {
  if (!region) return;
  std::memset(region->text, 0, sizeof(region->text));
  // One place is kept back for the 0 code that ends the list: 128 / 2 - 1 = 63. Null codes leave
  // the text empty.
  const int max = static_cast<int>(sizeof(region->text) / 2) - 1;
  for (int i = 0; i < count && i < max && codes; ++i)
    std::memcpy(region->text + 2 * i, &codes[i], 2);
}

namespace {

// Draws one block's text. `text` holds at most kMaxTextBytes bytes before its zero.
void DrawText(const Target& t, const OverlayRegion& r, const uint8_t* text, size_t length, bool decide,
              uint8_t* remembered) {
  if (r.kind != 2) return;
  int64_t cx = r.x, cy = r.y;
  const bool automatic = r.colorMode != 0;
  for (size_t i = 0; i < length && text[i];) {
    const uint8_t b = text[i];
    const uint8_t* glyph = nullptr;
    int advance, rowBytes, step;
    if (b < 0x80) {
      advance = 12;
      rowBytes = 2;
      step = 1;
      // A glyph takes 24 rows of 2 bytes, so 'A' (65) starts at 65 * 48 = 3120.
      glyph = &kOverlayAsciiGlyphs[b * 48];
    } else {
      if (i + 1 >= length || text[i + 1] == 0) break;  // a lead byte with no trail byte
      const uint8_t trail = text[i + 1];
      advance = 24;
      rowBytes = 3;
      step = 2;
      if (b >= 0xA1 && b <= 0xF7 && trail >= 0xA1 && trail <= 0xFE)
        glyph = &kOverlayGb2312Glyphs[((b - 0xA1) * 94 + (trail - 0xA1)) * 72];
      // Outside the table: a blank cell.
    }
    // A character that would cross the right edge moves to column 0 of the next line, not back to
    // r.x. Drawing ends at the first line that does not fit in the height.
    if (cx + advance > t.width) {
      cx = 0;
      cy += 24;
    }
    if (cy + 24 > t.height) break;
    if (glyph) {
      // Outside a deciding call the remembered colour is used, so the text does not flicker as the
      // picture changes. On a deciding call the first set pixel of the glyph settles the colour
      // for the whole character.
      bool decided = !automatic || !decide;
      uint8_t color = automatic ? remembered[i] : r.color;
      for (int row = 0; row < 24; ++row) {
        for (int col = 0; col < advance; ++col) {
          if (!(glyph[row * rowBytes + col / 8] & (0x80 >> (col % 8)))) continue;
          if (!decided) {
            color = t.Get(cx + col, cy + row) >= 128 ? 0 : 255;
            remembered[i] = color;
            decided = true;
          }
          t.Put(cx + col, cy + row, color);
        }
      }
    }
    cx += advance;
    i += step;
  }
}

size_t BoundedLength(const uint8_t* text, size_t max) {
  size_t n = 0;
  while (n < max && text[n])
    ++n;
  return n;
}

}  // namespace

int TextOverlay::Draw(const OverlaySettings* settings, const OverlayFrame* frame) {
  if (!settings || !frame || !frame->data) return 87;
  if (!work_) work_ = std::make_unique<Work>();
  std::lock_guard<std::mutex> lock(work_->mutex);
  if (frame->format > 4 || frame->format < 0) return 50;
  Target t{frame->data, frame->width, frame->height, frame->format >= 2 ? 1 : 0};
  if (frame->format == 4) t.data += 1;
  // An empty picture counts as drawn and still advances the counter.
  if (t.width <= 0 || t.height <= 0) {
    ++work_->counter;
    return 0;
  }
  const bool decide = (work_->counter & 127) == 0;

  if (settings->clock.enabled) {
    std::string pattern;
    for (size_t i = 0; i + 1 < sizeof(settings->clock.text) && pattern.size() < 128; i += 2) {
      uint16_t code;
      // The text starts at the odd offset 15 of the packed block, so each code is copied out
      // instead of being read through a uint16_t pointer.
      std::memcpy(&code, settings->clock.text + i, 2);
      if (code == 0) break;
      switch (code) {
        case kOverlayClockYear:
          pattern += "%Y";
          break;
        case kOverlayClockYear2:
          pattern += "%y";
          break;
        case kOverlayClockMonthName:
          pattern += "%b";
          break;
        case kOverlayClockMonth:
          pattern += "%m";
          break;
        case kOverlayClockDay:
          pattern += "%d";
          break;
        case kOverlayClockWeekdayName:
          pattern += "%a";
          break;
        case kOverlayClockWeekdayZh:
          // A one-byte marker, since strftime has no conversion for this name. It is replaced once
          // the local weekday is known.
          pattern += "\x01";
          break;  // filled in below
        case kOverlayClockHour24:
          pattern += "%H";
          break;
        case kOverlayClockHour12:
          pattern += "%I";
          break;
        case kOverlayClockMinute:
          pattern += "%M";
          break;
        case kOverlayClockSecond:
          pattern += "%S";
          break;
        default:
          pattern += static_cast<char>(code & 0xff);
          if (code >> 8) pattern += static_cast<char>(code >> 8);
          break;
      }
    }
    if (pattern.size() > 128) pattern.resize(128);
    const time_t now = now_ ? now_() : std::time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    std::string expanded;
    for (char c : pattern) {
      if (c == '\x01') {
        expanded += kWeekPrefix;
        expanded += kWeekDays[(local.tm_wday % 7 + 7) % 7];
      } else {
        expanded += c;
      }
    }
    char text[513] = {0};
    size_t n = expanded.empty() ? 0 : std::strftime(text, sizeof(text) - 1, expanded.c_str(), &local);
    // strftime returns 0 when the result does not fit and leaves the buffer undefined, so the end
    // is set here and nothing is drawn.
    text[n] = 0;
    DrawText(t, settings->clock, reinterpret_cast<const uint8_t*>(text), std::min<size_t>(n, kMaxTextBytes),
             decide, work_->remembered[0]);
  }
  for (int b = 0; b < 4; ++b) {
    const OverlayRegion& r = settings->texts[b];
    if (!r.enabled) continue;
    DrawText(t, r, r.text, BoundedLength(r.text, kMaxTextBytes), decide, work_->remembered[b + 1]);
  }
  ++work_->counter;
  return 0;
}
