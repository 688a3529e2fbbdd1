// Text overlay: return codes, placement, wrapping and clipping, GB2312, clock codes, automatic
// colour, packed formats, and the generated glyph tables.
#include <gtest/gtest.h>

#include <QTextCodec>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

#include "TextOverlay.h"

namespace {

OverlaySettings TextAt(const char* text, int x, int y, uint8_t color = 255, uint8_t mode = 0) {
  OverlaySettings s;
  std::memset(&s, 0, sizeof(s));
  s.texts[0].enabled = 1;
  s.texts[0].x = x;
  s.texts[0].y = y;
  s.texts[0].kind = 2;
  s.texts[0].colorMode = mode;
  s.texts[0].color = color;
  std::strncpy(reinterpret_cast<char*>(s.texts[0].text), text, sizeof(s.texts[0].text) - 1);
  return s;
}

struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  int count = 0;
};

// The bounding box of the luma bytes that differ from `fill`.
Box Changed(const std::vector<uint8_t>& y, int w, int h, uint8_t fill) {
  Box b;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      if (y[r * w + c] != fill) {
        b.x0 = std::min(b.x0, c), b.y0 = std::min(b.y0, r), b.x1 = std::max(b.x1, c),
        b.y1 = std::max(b.y1, r);
        ++b.count;
      }
  return b;
}

// Where a glyph of the table sets pixels, the picture must hold `color`, and nowhere else.
void ExpectGlyphAt(const std::vector<uint8_t>& y, int w, const uint8_t* glyph, int gw, int x, int top,
                   uint8_t color, uint8_t fill) {
  const int rowBytes = gw == 12 ? 2 : 3;
  for (int r = 0; r < 24; ++r)
    for (int c = 0; c < gw; ++c) {
      const bool on = glyph[r * rowBytes + c / 8] & (0x80 >> (c % 8));
      ASSERT_EQ(y[(top + r) * w + x + c], on ? color : fill) << "row " << r << " col " << c;
    }
}

}  // namespace

TEST(GlyphTables, HoldTheFontsInTheirCells) {
  // 'A' has pixels, only in the left 12 columns; a space and control characters are blank.
  int bits = 0;
  for (int r = 0; r < 24; ++r) {
    EXPECT_EQ(kOverlayAsciiGlyphs['A' * 48 + r * 2 + 1] & 0x0F, 0);
    bits += __builtin_popcount(kOverlayAsciiGlyphs['A' * 48 + r * 2]) +
            __builtin_popcount(kOverlayAsciiGlyphs['A' * 48 + r * 2 + 1]);
  }
  EXPECT_GT(bits, 20);
  for (int c : {32, 1, 31, 127, 200})
    for (int i = 0; i < 48; ++i)
      ASSERT_EQ(kOverlayAsciiGlyphs[c * 48 + i], 0) << c;
  // 中 is D6D0 in GB2312.
  const uint8_t* zhong = &kOverlayGb2312Glyphs[((0xD6 - 0xA1) * 94 + (0xD0 - 0xA1)) * 72];
  bits = 0;
  for (int i = 0; i < 72; ++i)
    bits += __builtin_popcount(zhong[i]);
  EXPECT_GT(bits, 40);
}

TEST(TextOverlay, ReturnCodes) {
  TextOverlay overlay;
  std::vector<uint8_t> pic(64 * 48 * 3 / 2, 0);
  OverlaySettings s = TextAt("A", 0, 0);
  OverlayFrame f{pic.data(), 64, 48, 1};
  EXPECT_EQ(overlay.Draw(nullptr, &f), 87);
  EXPECT_EQ(overlay.Draw(&s, nullptr), 87);
  OverlayFrame noData{nullptr, 64, 48, 1};
  EXPECT_EQ(overlay.Draw(&s, &noData), 87);
  OverlayFrame five{pic.data(), 64, 48, 5};
  EXPECT_EQ(overlay.Draw(&s, &five), 50);
  EXPECT_EQ(pic, std::vector<uint8_t>(pic.size(), 0));
  EXPECT_EQ(overlay.Draw(&s, &f), 0);
}

TEST(TextOverlay, TwoLettersStayInTheirCells) {
  TextOverlay overlay;
  std::vector<uint8_t> pic(64 * 48 * 3 / 2, 0);
  OverlaySettings s = TextAt("AB", 4, 6);
  OverlayFrame f{pic.data(), 64, 48, 1};
  ASSERT_EQ(overlay.Draw(&s, &f), 0);
  Box b = Changed(pic, 64, 48 * 3 / 2, 0);
  EXPECT_GE(b.x0, 4);
  EXPECT_LE(b.x1, 27);
  EXPECT_GE(b.y0, 6);
  EXPECT_LE(b.y1, 29);
  std::vector<uint8_t> y(pic.begin(), pic.begin() + 64 * 48);
  ExpectGlyphAt(y, 64, &kOverlayAsciiGlyphs['A' * 48], 12, 4, 6, 255, 0);
  ExpectGlyphAt(y, 64, &kOverlayAsciiGlyphs['B' * 48], 12, 16, 6, 255, 0);
}

TEST(TextOverlay, WrapsAtTheRightEdgeAndStopsAtTheBottom) {
  // Width 64: A at 40, B at 52, C no longer fits and goes to (0, 24), D to (12, 24).
  TextOverlay overlay;
  std::vector<uint8_t> y(64 * 48, 0);
  OverlaySettings s = TextAt("ABCD", 40, 0);
  OverlayFrame f{y.data(), 64, 48, 0};
  ASSERT_EQ(overlay.Draw(&s, &f), 0);
  ExpectGlyphAt(y, 64, &kOverlayAsciiGlyphs['B' * 48], 12, 52, 0, 255, 0);
  ExpectGlyphAt(y, 64, &kOverlayAsciiGlyphs['C' * 48], 12, 0, 24, 255, 0);
  ExpectGlyphAt(y, 64, &kOverlayAsciiGlyphs['D' * 48], 12, 12, 24, 255, 0);

  // One row less: the second line would reach below the picture, so it and all after it are gone.
  std::vector<uint8_t> short_(64 * 47, 0);
  OverlayFrame g{short_.data(), 64, 47, 0};
  OverlaySettings s2 = TextAt("ABCDA", 40, 0);
  ASSERT_EQ(overlay.Draw(&s2, &g), 0);
  Box b = Changed(short_, 64, 47, 0);
  EXPECT_GE(b.x0, 40);
  EXPECT_LE(b.y1, 23);

  // Text placed partly outside the picture is clipped, not written elsewhere.
  std::vector<uint8_t> pic(64 * 48 * 3 / 2, 0);
  OverlayFrame h{pic.data(), 64, 48, 1};
  OverlaySettings s3 = TextAt("WW", -6, -10);
  ASSERT_EQ(overlay.Draw(&s3, &h), 0);
  b = Changed(pic, 64, 72, 0);
  EXPECT_GT(b.count, 0);
  EXPECT_LE(b.y1, 13);
  EXPECT_LE(b.x1, 17);
}

// Blocks placed at the far ends of the coordinate range: the cursor arithmetic must not overflow.
// A block past the right edge wraps to x 0 one line lower, as any text reaching the edge does;
// one below or above the picture draws nothing.
TEST(TextOverlay, PositionsNearTheIntegerLimits) {
  const int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
  auto draw = [](int x, int y) {
    TextOverlay overlay;
    std::vector<uint8_t> pic(64 * 48 * 2, 0);
    OverlaySettings s = TextAt("AB\xD6\xD0", x, y);
    OverlayFrame f{pic.data(), 64, 48, 2};
    EXPECT_EQ(overlay.Draw(&s, &f), 0);
    return pic;
  };
  const std::vector<uint8_t> nothing(64 * 48 * 2, 0), wrapped = draw(0, 24);
  ASSERT_NE(wrapped, nothing);
  const struct {
    int x, y;
    const std::vector<uint8_t>& want;
  } cases[] = {{kMax - 5, 0, wrapped}, {kMax, 0, wrapped},    {kMax, kMax, nothing},
               {0, kMax - 10, nothing}, {kMin, kMin, nothing}, {kMin + 3, 0, nothing}};
  for (const auto& c : cases)
    EXPECT_TRUE(draw(c.x, c.y) == c.want) << c.x << "," << c.y;
}

TEST(TextOverlay, Gb2312CharactersAndBytesOutsideTheTable) {
  TextOverlay overlay;
  std::vector<uint8_t> y(120 * 24, 0);
  OverlayFrame f{y.data(), 120, 24, 0};
  // 中, a GBK-only pair (blank cell), then A, then a lone lead byte at the end.
  OverlaySettings s = TextAt(
      "\xD6\xD0\x81\x40"
      "A\xD6",
      0, 0);
  ASSERT_EQ(overlay.Draw(&s, &f), 0);
  ExpectGlyphAt(y, 120, &kOverlayGb2312Glyphs[((0xD6 - 0xA1) * 94 + (0xD0 - 0xA1)) * 72], 24, 0, 0, 255, 0);
  for (int r = 0; r < 24; ++r)
    for (int c = 24; c < 48; ++c)
      ASSERT_EQ(y[r * 120 + c], 0);
  ExpectGlyphAt(y, 120, &kOverlayAsciiGlyphs['A' * 48], 12, 48, 0, 255, 0);
  for (int r = 0; r < 24; ++r)
    for (int c = 60; c < 120; ++c)
      ASSERT_EQ(y[r * 120 + c], 0);
}

TEST(TextOverlay, TextIsCutAt127Bytes) {
  TextOverlay overlay;
  const int w = 12 * 130;
  std::vector<uint8_t> y(w * 24, 0);
  OverlayFrame f{y.data(), w, 24, 0};
  OverlaySettings s = TextAt("", 0, 0);
  std::memset(s.texts[0].text, 'H', 128);  // no terminating zero inside the block
  ASSERT_EQ(overlay.Draw(&s, &f), 0);
  Box b = Changed(y, w, 24, 0);
  EXPECT_LT(b.x1, 127 * 12);
  EXPECT_GE(b.x1, 126 * 12);
}

namespace {
time_t FixedTime() {
  // 2026-12-16 (a Wednesday) at noon, local time.
  tm t{};
  t.tm_year = 126, t.tm_mon = 11, t.tm_mday = 16, t.tm_hour = 12, t.tm_isdst = -1;
  return mktime(&t);
}
}  // namespace

TEST(TextOverlay, ClockCodesProduceTheFormattedDate) {
  OverlaySettings clock;
  std::memset(&clock, 0, sizeof(clock));
  clock.clock.enabled = 1;
  clock.clock.x = 2;
  clock.clock.y = 4;
  clock.clock.kind = 2;
  clock.clock.color = 200;
  const uint16_t codes[] = {kOverlayClockYear, 0x002D, kOverlayClockMonth,    0x002D,
                            kOverlayClockDay,  0x0020, kOverlayClockWeekdayZh};
  TextOverlay::SetClockCodes(&clock.clock, codes, 7);
  TextOverlay a;
  a.SetTimeSource(&FixedTime);
  std::vector<uint8_t> fromClock(400 * 32, 0);
  OverlayFrame f{fromClock.data(), 400, 32, 0};
  ASSERT_EQ(a.Draw(&clock, &f), 0);

  // The same picture as the plain text "2026-12-16 星期三" in GB2312.
  QByteArray week = QTextCodec::codecForName("GB18030")->fromUnicode(QString::fromUtf8("2026-12-16 星期三"));
  OverlaySettings text = TextAt(week.constData(), 2, 4, 200);
  TextOverlay b;
  std::vector<uint8_t> fromText(400 * 32, 0);
  OverlayFrame g{fromText.data(), 400, 32, 0};
  ASSERT_EQ(b.Draw(&text, &g), 0);
  EXPECT_GT(Changed(fromText, 400, 32, 0).count, 100);
  EXPECT_EQ(fromClock, fromText);
}

TEST(TextOverlay, AutomaticColourIsDecidedEvery128Draws) {
  TextOverlay overlay;
  std::vector<uint8_t> y(24 * 24, 20);  // dark: the first draw picks white
  OverlayFrame f{y.data(), 24, 24, 0};
  OverlaySettings s = TextAt("A", 0, 0, 0, 1);
  auto lit = [&] {
    for (int r = 0; r < 24; ++r)
      for (int c = 0; c < 12; ++c)
        if (kOverlayAsciiGlyphs['A' * 48 + r * 2 + c / 8] & (0x80 >> (c % 8))) return y[r * 24 + c];
    return uint8_t(1);
  };
  ASSERT_EQ(overlay.Draw(&s, &f), 0);
  EXPECT_EQ(lit(), 255);
  for (int i = 1; i < 128; ++i) {
    std::fill(y.begin(), y.end(), 220);  // bright now, but the colour is kept
    ASSERT_EQ(overlay.Draw(&s, &f), 0);
    ASSERT_EQ(lit(), 255) << i;
  }
  std::fill(y.begin(), y.end(), 220);
  ASSERT_EQ(overlay.Draw(&s, &f), 0);  // draw 128 decides again: black on bright
  EXPECT_EQ(lit(), 0);
}

TEST(TextOverlay, PackedFormatsWriteOnlyTheLuma) {
  for (int format : {2, 3, 4}) {
    TextOverlay overlay;
    std::vector<uint8_t> packed(24 * 24 * 2, 128);
    OverlayFrame f{packed.data(), 24, 24, format};
    OverlaySettings s = TextAt("A", 0, 0, 16);
    ASSERT_EQ(overlay.Draw(&s, &f), 0);
    const int lumaAt = format == 4 ? 1 : 0;
    int written = 0;
    for (size_t i = 0; i < packed.size(); ++i) {
      if (static_cast<int>(i % 2) != lumaAt)
        ASSERT_EQ(packed[i], 128) << "chroma byte " << i;
      else
        written += packed[i] == 16;
    }
    EXPECT_GT(written, 20) << format;
  }
}
