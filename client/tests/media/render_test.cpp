// The SDL renderer in a real X window: pictures reach the screen stretched over the widget, the
// icon sits in the bottom-left corner, Qt gets the widget back after Clear, and the SDL libraries
// follow the number of windows.
#include <SDL.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <functional>
#include <memory>
#include <vector>

#include "DesktopWnd.h"
#include "SDLRenderWnd.h"

namespace {

struct Yuv {
  uint8_t y, u, v;
};
// BT.601 studio-range values of plain colours and the RGB they show.
const Yuv kRed{81, 90, 240}, kGreen{145, 54, 34}, kBlue{41, 240, 110}, kWhite{235, 128, 128};

// A w x h picture in four quadrants: red, green / blue, white.
std::vector<uint8_t> Quadrants(int w, int h) {
  std::vector<uint8_t> p(w * h * 3 / 2);
  auto at = [&](int x, int y) {
    return x < w / 2 ? (y < h / 2 ? kRed : kBlue) : (y < h / 2 ? kGreen : kWhite);
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p[y * w + x] = at(x, y).y;
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) {
      p[w * h + y * (w / 2) + x] = at(2 * x, 2 * y).u;
      p[w * h * 5 / 4 + y * (w / 2) + x] = at(2 * x, 2 * y).v;
    }
  return p;
}

std::vector<uint8_t> Flat(int w, int h, Yuv c) {
  std::vector<uint8_t> p(w * h * 3 / 2, c.u);
  std::fill(p.begin(), p.begin() + w * h, c.y);
  std::fill(p.begin() + w * h * 5 / 4, p.end(), c.v);
  return p;
}

bool Near(QRgb px, int r, int g, int b, int tol = 40) {
  return std::abs(qRed(px) - r) <= tol && std::abs(qGreen(px) - g) <= tol && std::abs(qBlue(px) - b) <= tol;
}

QImage Grab(QWidget* w) {
  return QGuiApplication::primaryScreen()->grabWindow(w->winId()).toImage();
}

// Grabs until `ok` holds for the picture on screen (the X server takes the GL output a moment
// after the present), at most two seconds.
QImage GrabUntil(QWidget* w, const std::function<bool(const QImage&)>& ok) {
  QElapsedTimer t;
  t.start();
  QImage img;
  do {
    QApplication::processEvents();
    img = Grab(w);
    if (ok(img)) break;
    QThread::msleep(20);
  } while (t.elapsed() < 2000);
  return img;
}

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parent_ = std::make_unique<QWidget>();
    parent_->setStyleSheet("background-color: #203040;");
    parent_->setAutoFillBackground(true);
    QPalette pal = parent_->palette();
    pal.setColor(QPalette::Window, QColor(0x20, 0x30, 0x40));
    parent_->setPalette(pal);
    parent_->setGeometry(50, 50, 400, 300);
  }
  std::unique_ptr<QWidget> parent_;
};

}  // namespace

TEST_F(RenderTest, PictureFillsTheWidgetAndTheIconSitsBottomLeft) {
  auto* wnd = new SDLRenderWnd(false, parent_.get());
  wnd->setGeometry(20, 20, 320, 180);
  parent_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(parent_.get()));
  ASSERT_TRUE(wnd->HasRenderer());
  EXPECT_TRUE(wnd->IsIdle());
  EXPECT_TRUE(wnd->updatesEnabled());

  const std::vector<uint8_t> pic = Quadrants(64, 36);
  wnd->PresentFrame(pic.data(), 64, 36);
  EXPECT_FALSE(wnd->IsIdle());
  EXPECT_FALSE(wnd->updatesEnabled());
  QImage img = GrabUntil(wnd, [](const QImage& i) { return Near(i.pixel(240, 135), 255, 255, 255); });
  ASSERT_EQ(img.size(), QSize(320, 180));
  EXPECT_TRUE(Near(img.pixel(80, 45), 255, 0, 0)) << std::hex << img.pixel(80, 45);
  EXPECT_TRUE(Near(img.pixel(240, 45), 0, 255, 0)) << std::hex << img.pixel(240, 45);
  EXPECT_TRUE(Near(img.pixel(80, 135), 0, 0, 255)) << std::hex << img.pixel(80, 135);
  EXPECT_TRUE(Near(img.pixel(240, 135), 255, 255, 255)) << std::hex << img.pixel(240, 135);
  // Stretched to the edges: no bars.
  EXPECT_TRUE(Near(img.pixel(1, 1), 255, 0, 0));
  EXPECT_TRUE(Near(img.pixel(318, 178), 255, 255, 255));
  // The widget stays where Qt put it inside its parent.
  QImage whole = GrabUntil(parent_.get(), [](const QImage& i) { return Near(i.pixel(25, 25), 255, 0, 0); });
  EXPECT_TRUE(Near(whole.pixel(10, 10), 0x20, 0x30, 0x40, 8)) << std::hex << whole.pixel(10, 10);
  EXPECT_TRUE(Near(whole.pixel(25, 25), 255, 0, 0)) << std::hex << whole.pixel(25, 25);
  EXPECT_TRUE(Near(whole.pixel(345, 205), 0x20, 0x30, 0x40, 8));
  QDir().mkpath(QDir::tempPath() + "/corvane-screens");
  img.save(QDir::tempPath() + "/corvane-screens/sdl_quadrants.png");

  // Same size again: the texture is reused; a new size makes a new one.
  wnd->PresentFrame(pic.data(), 64, 36);
  EXPECT_EQ(wnd->TextureCount(), 1);
  QImage icon(42, 42, QImage::Format_RGB32);
  icon.fill(QColor(255, 200, 0));
  wnd->SetIconImage(icon);
  const std::vector<uint8_t> blue = Flat(160, 90, kBlue);
  wnd->PresentFrame(blue.data(), 160, 90);
  EXPECT_EQ(wnd->TextureCount(), 2);
  img = GrabUntil(wnd, [](const QImage& i) { return Near(i.pixel(27, 180 - 21), 255, 200, 0); });
  EXPECT_TRUE(Near(img.pixel(6, 179), 255, 200, 0));   // bottom-left pixel of the icon
  EXPECT_TRUE(Near(img.pixel(47, 138), 255, 200, 0));  // its top-right pixel
  EXPECT_TRUE(Near(img.pixel(3, 160), 0, 0, 255));     // left of it: picture
  EXPECT_TRUE(Near(img.pixel(27, 135), 0, 0, 255));    // above it: picture
  EXPECT_TRUE(Near(img.pixel(50, 160), 0, 0, 255));    // right of it: picture
  img.save(QDir::tempPath() + "/corvane-screens/sdl_icon.png");

  // Clear gives the widget back to Qt: the parent's background shows again.
  wnd->Clear();
  EXPECT_TRUE(wnd->IsIdle());
  EXPECT_TRUE(wnd->updatesEnabled());
  img = GrabUntil(wnd, [](const QImage& i) { return Near(i.pixel(160, 90), 0x20, 0x30, 0x40, 8); });
  EXPECT_TRUE(Near(img.pixel(160, 90), 0x20, 0x30, 0x40, 8)) << std::hex << img.pixel(160, 90);
  EXPECT_TRUE(Near(img.pixel(20, 170), 0x20, 0x30, 0x40, 8));
}

TEST_F(RenderTest, SmallPictureStretchedOverALargeWidget) {
  parent_->setGeometry(0, 0, 1300, 1040);
  auto* wnd = new SDLRenderWnd(false, parent_.get());
  wnd->setGeometry(10, 10, 1280, 1024);
  parent_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(parent_.get()));
  const std::vector<uint8_t> pic = Quadrants(640, 360);
  wnd->PresentFrame(pic.data(), 640, 360);
  QImage img = GrabUntil(wnd, [](const QImage& i) { return Near(i.pixel(1279, 1023), 255, 255, 255); });
  EXPECT_TRUE(Near(img.pixel(0, 0), 255, 0, 0));
  EXPECT_TRUE(Near(img.pixel(1279, 0), 0, 255, 0));
  EXPECT_TRUE(Near(img.pixel(0, 1023), 0, 0, 255));
  EXPECT_TRUE(Near(img.pixel(1279, 1023), 255, 255, 255));
  EXPECT_TRUE(Near(img.pixel(600, 500), 255, 0, 0));  // the red quadrant covers the top-left half
  // Resizing a presenting window shows the last picture again at the new size.
  wnd->resize(640, 512);
  img = GrabUntil(wnd, [](const QImage& i) {
    return i.width() == 640 && Near(i.pixel(639, 511), 255, 255, 255) && Near(i.pixel(0, 0), 255, 0, 0);
  });
  EXPECT_EQ(img.size(), QSize(640, 512));
  EXPECT_TRUE(Near(img.pixel(639, 511), 255, 255, 255));
  EXPECT_TRUE(Near(img.pixel(0, 511), 0, 0, 255));
  EXPECT_FALSE(wnd->IsIdle());
  // A picture of size 0 makes no texture and is logged; the window stays usable.
  wnd->PresentFrame(pic.data(), 0, 0);
  wnd->PresentFrame(pic.data(), 641, 360);  // odd sizes are not I420 pictures
  wnd->PresentFrame(pic.data(), 640, 360);
  EXPECT_EQ(wnd->TextureCount(), 2);
}

// The software path converts the picture itself: it must show the colours SDL's own YUV
// textures show, with the matrix SDL picks for the picture's size (BT.601 unless told otherwise).
TEST_F(RenderTest, ColoursFollowSdlsMatrixForThePictureSize) {
  auto* wnd = new SDLRenderWnd(false, parent_.get());
  wnd->setGeometry(0, 0, 320, 180);
  parent_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(parent_.get()));
  const int sizes[][2] = {{640, 360}, {1280, 720}, {320, 180}};
  for (const auto& size : sizes) {
    // kRed through each matrix: BT.709 gives green 24 where BT.601 gives 0.
    const bool bt709 = SDL_GetYUVConversionModeForResolution(size[0], size[1]) == SDL_YUV_CONVERSION_BT709;
    const int g = bt709 ? 24 : 0;
    const std::vector<uint8_t> pic = Flat(size[0], size[1], kRed);
    wnd->PresentFrame(pic.data(), size[0], size[1]);
    const QImage img = GrabUntil(wnd, [&](const QImage& i) { return Near(i.pixel(160, 90), 254, g, 0, 6); });
    EXPECT_TRUE(Near(img.pixel(160, 90), 254, g, 0, 6))
        << size[0] << "x" << size[1] << ": " << std::hex << img.pixel(160, 90);
  }
  SDL_SetYUVConversionMode(SDL_YUV_CONVERSION_AUTOMATIC);
  const std::vector<uint8_t> pic = Flat(1280, 720, kRed);
  wnd->PresentFrame(pic.data(), 1280, 720);
  const QImage img = GrabUntil(wnd, [&](const QImage& i) { return Near(i.pixel(160, 90), 254, 24, 0, 6); });
  SDL_SetYUVConversionMode(SDL_YUV_CONVERSION_BT601);
  EXPECT_TRUE(Near(img.pixel(160, 90), 254, 24, 0, 6))
      << "automatic, 1280x720: " << std::hex << img.pixel(160, 90);
}

TEST_F(RenderTest, LibrariesFollowTheNumberOfWindows) {
  ASSERT_EQ(SDLRenderWnd::InstanceCount(), 0);
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  auto* a = new SDLRenderWnd(false, parent_.get());
  auto* b = new SDLRenderWnd(true, parent_.get());
  EXPECT_EQ(SDLRenderWnd::InstanceCount(), 2);
  EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  delete a;
  EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  delete b;
  EXPECT_EQ(SDLRenderWnd::InstanceCount(), 0);
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  auto* c = new SDLRenderWnd(false, parent_.get());
  EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  delete c;
}

TEST_F(RenderTest, WorkerThreadHandsPicturesOverBlocking) {
  auto* wnd = new SDLRenderWnd(false, parent_.get());
  wnd->setGeometry(0, 0, 160, 90);
  parent_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(parent_.get()));
  std::vector<uint8_t> pic = Flat(32, 18, kGreen);
  bool done = false;
  std::unique_ptr<QThread> worker(QThread::create([&] {
    for (int i = 0; i < 3; ++i) {
      QMetaObject::invokeMethod(wnd, "PresentFrame", Qt::BlockingQueuedConnection,
                                Q_ARG(const unsigned char*, pic.data()), Q_ARG(int, 32), Q_ARG(int, 18));
    }
    done = true;
  }));
  worker->start();
  QElapsedTimer t;
  t.start();
  while (!worker->isFinished() && t.elapsed() < 5000)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_TRUE(worker->wait(1000));
  EXPECT_TRUE(done);
  EXPECT_FALSE(wnd->IsIdle());
  QImage img = GrabUntil(wnd, [](const QImage& i) { return Near(i.pixel(80, 45), 0, 255, 0); });
  EXPECT_TRUE(Near(img.pixel(80, 45), 0, 255, 0));
}

// The remote-desktop viewer emptied between two shares shows black on the screen, also when it is
// shown again and when the next share's cursor comes before its first picture: nothing of the
// earlier share's picture.
TEST_F(RenderTest, AnEmptiedViewerShowsNoEarlierPicture) {
  DesktopWnd viewer(nullptr);
  viewer.SetOverlayCursor(true);
  viewer.SetVisibleQueued(true);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
  const int w = 640, h = 360;
  std::vector<uint8_t> earlier = Quadrants(w, h);
  viewer.ShowDesktop(earlier.data(), w, h);
  const QPoint inRed(viewer.width() / 4, viewer.height() / 4);
  QImage img = GrabUntil(&viewer, [&](const QImage& i) { return Near(i.pixel(inRed), 255, 0, 0); });
  ASSERT_TRUE(Near(img.pixel(inRed), 255, 0, 0)) << std::hex << img.pixel(inRed);

  auto black = [&](const char* when) {
    img = GrabUntil(&viewer, [&](const QImage& i) { return Near(i.pixel(inRed), 0, 0, 0, 24); });
    for (const QPoint p : {inRed, QPoint(viewer.width() * 3 / 4, viewer.height() * 3 / 4), QPoint(30, 30)})
      EXPECT_TRUE(Near(img.pixel(p), 0, 0, 0, 24))
          << when << ": " << p.x() << "," << p.y() << " " << std::hex << img.pixel(p);
  };
  // Emptied for the next share, whose cursor comes first.
  viewer.Clear();
  viewer.UpdateCursorPos(20, 20);
  QApplication::processEvents();
  black("cursor before the first picture");
  // Hidden and shown again.
  viewer.SetVisibleQueued(false);
  QApplication::processEvents();
  viewer.SetVisibleQueued(true);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
  black("shown again");
  const QString shots = qEnvironmentVariable("CORVANE_SCREENS_DIR");
  if (!shots.isEmpty() && QDir().mkpath(shots)) img.save(shots + "/desktop_viewer_emptied.png");
}

// Where a window above the viewer goes away (the meeting's wall shrinking as a share opens), the
// viewer's own picture comes back at once: without painting of its own the X server would leave the
// other window's pixels there until the next picture, a frozen copy of what lay above.
TEST_F(RenderTest, WhatAWindowAboveLeavesIsDrawnAgainWithTheLastPicture) {
  DesktopWnd viewer(nullptr);
  viewer.SetVisibleQueued(true);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
  viewer.Clear();  // the empty viewer of a share that is coming: black
  const QPoint probe(viewer.width() / 4, viewer.height() / 4);
  QImage img = GrabUntil(&viewer, [&](const QImage& i) { return Near(i.pixel(probe), 0, 0, 0, 24); });
  ASSERT_TRUE(Near(img.pixel(probe), 0, 0, 0, 24)) << std::hex << img.pixel(probe);

  QWidget above;
  above.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  above.setAutoFillBackground(true);
  QPalette pal = above.palette();
  pal.setColor(QPalette::Window, QColor(255, 0, 0));
  above.setPalette(pal);
  above.setGeometry(0, 0, viewer.width() / 2, viewer.height() / 2);
  above.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&above));
  img = GrabUntil(&viewer, [&](const QImage& i) { return Near(i.pixel(probe), 255, 0, 0); });
  ASSERT_TRUE(Near(img.pixel(probe), 255, 0, 0)) << "the window above never showed: " << std::hex
                                                 << img.pixel(probe);
  auto* render = viewer.findChild<SDLRenderWnd*>();
  ASSERT_NE(render, nullptr);
  const int redrawn = render->RedrawCount();
  above.hide();
  img = GrabUntil(&viewer, [&](const QImage& i) { return Near(i.pixel(probe), 0, 0, 0, 24); });
  EXPECT_TRUE(Near(img.pixel(probe), 0, 0, 0, 24))
      << "the uncovered viewer still shows the window that lay above: " << std::hex << img.pixel(probe);
  EXPECT_GT(render->RedrawCount(), redrawn);
}
