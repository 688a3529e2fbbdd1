/*
 * Checks how design lengths, drawn for a 1920x1080 screen, turn into pixels, font sizes and
 * centred positions on other screens. The first four tests build a ScreenScale from an explicit
 * size and rule, so they depend on no shared state. The last one goes through the process-wide
 * size override and clears it again, so that tests run after it see the platform's own screen.
 */
#include <gtest/gtest.h>

#include "ScreenScale.h"

using corvane::ui::ScreenScale;

namespace {

struct ScaleCase {
  int w, h;
  ScreenScale::Rule rule;
  int design;
  int wantX, wantY;
};

// Products are cut, not rounded. At 1366x768 the width factor is 0.71146 and the height factor
// 0.71111, so a design length of 201 gives 143 with the larger factor but would give 142 with the
// height's.
TEST(ScreenScale, LengthsAreTruncatedProducts) {
  const ScaleCase cases[] = {
      // Proportional rule: the larger factor wins.
      {1366, 768, ScreenScale::kLarger, 201, 143, 143},
      {2560, 1440, ScreenScale::kLarger, 201, 268, 268},
      {1280, 1024, ScreenScale::kLarger, 860, 815, 815},
      {2560, 1440, ScreenScale::kLarger, 720, 960, 960},
      // Per-axis rule.
      {1366, 768, ScreenScale::kPerAxis, 460, 327, 327},
      {1366, 768, ScreenScale::kPerAxis, 280, 199, 199},
      {1280, 1024, ScreenScale::kPerAxis, 280, 186, 265},
      // Horizontal rule.
      {1280, 1024, ScreenScale::kHorizontal, 80, 53, 53},
      {1280, 1024, ScreenScale::kHorizontal, 26, 17, 17},
      {1366, 768, ScreenScale::kHorizontal, 310, 220, 220},
  };
  for (const auto& c : cases) {
    ScreenScale s(QSize(c.w, c.h), c.rule);
    EXPECT_EQ(s.X(c.design), c.wantX) << c.w << "x" << c.h << " rule " << c.rule << " design " << c.design;
    EXPECT_EQ(s.Y(c.design), c.wantY) << c.w << "x" << c.h << " rule " << c.rule << " design " << c.design;
  }
}

TEST(ScreenScale, DesignScreenKeepsEveryLength) {
  for (auto rule : {ScreenScale::kLarger, ScreenScale::kPerAxis, ScreenScale::kHorizontal}) {
    ScreenScale s(QSize(1920, 1080), rule);
    for (int v : {0, 1, 7, 24, 201, 460, 1919}) {
      EXPECT_EQ(s.X(v), v);
      EXPECT_EQ(s.Y(v), v);
    }
    EXPECT_EQ(s.FontX(16), "16");
  }
}

TEST(ScreenScale, FontSizesHaveSixSignificantDigits) {
  EXPECT_EQ(ScreenScale(QSize(2560, 1440), ScreenScale::kLarger).FontX(16), "21.3333");
  EXPECT_EQ(ScreenScale(QSize(1366, 768), ScreenScale::kPerAxis).FontX(18), "12.8062");
  EXPECT_EQ(ScreenScale(QSize(1280, 1024), ScreenScale::kHorizontal).FontX(22), "14.6667");
  EXPECT_EQ(ScreenScale(QSize(1366, 768), ScreenScale::kLarger).FontX(1), "0.711458");
}

// The scaled length is halved before anything is cut: 683 - 327.27 / 2 = 519.36 gives 519. Cutting
// the length and its half first would give 683 - 163 = 520.
TEST(ScreenScale, CentringUsesIntegerHalvesOfTheScreen) {
  ScreenScale s(QSize(1366, 768), ScreenScale::kPerAxis);
  EXPECT_EQ(s.CentreX(460), 519);
  EXPECT_EQ(s.CentreY(280), 284);
  ScreenScale t(QSize(1280, 1024), ScreenScale::kPerAxis);
  EXPECT_EQ(t.CentreX(460), 486);
  EXPECT_EQ(t.CentreY(280), 379);
}

TEST(ScreenScale, OverrideReplacesThePrimaryScreen) {
  corvane::ui::SetScreenSizeOverride(QSize(1366, 768));
  EXPECT_EQ(corvane::ui::PrimaryScreenSize(), QSize(1366, 768));
  EXPECT_EQ(ScreenScale::Primary(ScreenScale::kLarger).X(201), 143);
  corvane::ui::SetScreenSizeOverride(QSize());
  EXPECT_EQ(corvane::ui::PrimaryScreenSize(), QSize(800, 600));  // the offscreen platform's screen
}

}  // namespace
