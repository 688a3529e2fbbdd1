// The about box: sizes at several screens, texts, closing and showing again.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "../windows/test_util.h"
#include "AboutWnd.h"

namespace {

using corvane::testing::ScreenSize;

// Builds the about box under preset screen sizes and reads its widgets through form(): first the
// scaling, then the texts, geometry and a close and reopen by mouse click.
TEST(AboutWndTest, ScalesWithTheLargerScreenRatio) {
  // Both axes take the larger of w/1920 and h/1080, and fractions are dropped: 1920 x 1200 gives
  // 1200/1080 = 1.11, so 300 x 463 becomes 333 x 514 and font 16 becomes 17, not 18.
  struct Case {
    int w, h;
    QSize box;
    int titleFont;
  } cases[] = {{1920, 1080, {300, 463}, 16},
               {3840, 2160, {600, 926}, 32},
               {2560, 1080, {400, 617}, 21},
               {1920, 1200, {333, 514}, 17}};
  for (const auto& c : cases) {
    ScreenSize screen(c.w, c.h);
    AboutWnd about;
    SCOPED_TRACE(c.w);
    EXPECT_EQ(about.size(), c.box);
    EXPECT_FLOAT_EQ(about.ScaleX(), about.ScaleY());
    EXPECT_TRUE(about.form().label_title->styleSheet().contains(QString("font-size:%1px").arg(c.titleFont)));
  }
}

TEST(AboutWndTest, TextsAndTheCloseButton) {
  ScreenSize screen(1920, 1080);
  QWidget home;
  // Owned by home, which deletes it at the end of the test.
  auto* about = new AboutWnd(&home);
  const Ui_AboutWnd& ui = about->form();
  EXPECT_EQ(ui.label_title->text(), QString::fromUtf8("关于Halvane2020"));
  EXPECT_EQ(ui.label_product->text(), "Halvane2020");
  EXPECT_EQ(ui.label_editionTitle->text(), QString::fromUtf8("软件版本"));
  EXPECT_EQ(ui.label_edition->text(), "2.0.1");
  EXPECT_FALSE(ui.label_copyright->text().isEmpty());
  EXPECT_EQ(ui.label_pix->geometry(), QRect(118, 38, 64, 64));
  EXPECT_EQ(ui.pushButton_close->size(), QSize(48, 47));
  EXPECT_EQ(ui.pushButton_close->iconSize(), QSize(16, 16));
  EXPECT_TRUE(ui.pushButton_close->text().isEmpty());
  EXPECT_TRUE(about->windowFlags() & Qt::FramelessWindowHint);

  about->setVisible(true);
  about->setVisible(true);
  EXPECT_TRUE(about->isVisible());
  // The click must hide the box, not delete it, since the same object is shown and read again
  // below.
  QTest::mouseClick(ui.pushButton_close, Qt::LeftButton);
  EXPECT_FALSE(about->isVisible());
  about->setVisible(true);
  EXPECT_TRUE(about->isVisible());
  EXPECT_EQ(ui.label_edition->text(), "2.0.1");
}

}  // namespace
