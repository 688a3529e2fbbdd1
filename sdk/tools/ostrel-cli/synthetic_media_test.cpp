// The synthetic camera's name: converted to the overlay's glyph codes and written between the
// pattern's cells and its moving bar, where the pattern still reads.
#include "synthetic_media.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

int BrightIn(const std::vector<uint8_t>& p, int w, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      n += p[y * w + x] >= 230;
  return n;
}

TEST(SyntheticCamera, TheNameIsDrawnBetweenTheCellsAndTheBar) {
  const int w = 1280, h = 720;
  for (const char* name : {"演示成员", "Demo member", "@hidden", ""}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> pic(w * h * 3 / 2);
    ostrel_cli::DrawPattern(pic.data(), w, h, 7, 42, 12345);
    const std::vector<uint8_t> bare = pic;
    const std::string bytes = ostrel_cli::NameOverlayBytes(name);
    ostrel_cli::DrawName(pic.data(), w, h, bytes);
    int x, y;
    ostrel_cli::NamePlace(w, h, &x, &y);
    EXPECT_GT(y, h / 3) << "below the cell rows";
    EXPECT_LT(y + 28, h / 2) << "above the moving bar";
    // Only the band changes, and the pattern still reads.
    int changedOutside = 0;
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c)
        if (pic[r * w + c] != bare[r * w + c] && (r < y - 4 || r >= y + 28 || c < x - 4)) ++changedOutside;
    EXPECT_EQ(changedOutside, 0);
    ostrel_cli::PatternInfo info;
    ASSERT_TRUE(ostrel_cli::ReadPattern(pic.data(), w, h, 0, 0, w, h, &info));
    EXPECT_EQ(info.tag, 7);
    EXPECT_EQ(info.counter, 42);
    if (name[0] == '\0' || name[0] == '@') {
      EXPECT_TRUE(bytes.empty());
      EXPECT_EQ(pic, bare);
    } else {
      EXPECT_GT(BrightIn(pic, w, x, y, x + 200, y + 24), 100) << "no text";
    }
  }
  // Chinese characters become two-byte glyph codes; a long name is cut at a character boundary.
  EXPECT_EQ(ostrel_cli::NameOverlayBytes("演示成员").size(), 8u);
  std::string lng;
  for (int i = 0; i < 60; ++i)
    lng += "演";
  EXPECT_EQ(ostrel_cli::NameOverlayBytes(lng).size(), 98u);
}

}  // namespace
