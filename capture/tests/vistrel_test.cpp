// Both capturers against a known picture drawn on the X display (run under Xvfb, 1920 x 1080).
// GoogleTest before the X11 headers: X11 defines macros (None, Bool) that clash with it.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "vistrel/vistrel.h"
#include "vistrel_capturers.h"

namespace {

using vistrel::TopWindow;

// Colour of the known picture at (x, y): blocks of 120 x 120 in six colours.
uint32_t PatternAt(int x, int y) {
  static const uint32_t colours[6] = {0x2060C0, 0xE0A020, 0x30B050, 0x9040A0, 0xC0C0C0, 0x108080};
  return colours[((x / 120) + 2 * (y / 120)) % 6];
}

uint32_t BitmapAt(const VistrelBitmap& b, int x, int y) {
  const uint8_t* p = b.bits.get() + static_cast<size_t>(y) * b.stride + x * 4;
  return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int s = 0; s < 24; s += 8)
    if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > tolerance) return false;
  return true;
}

class Screen : public testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    ASSERT_EQ(DisplayWidth(display_, 0), 1920) << "run under xvfb-run -s \"-screen 0 1920x1080x24\"";
    ASSERT_EQ(DisplayHeight(display_, 0), 1080);
  }
  void TearDown() override {
    for (Window w : windows_)
      XDestroyWindow(display_, w);
    if (cursor_) XFreeCursor(display_, cursor_);
    XSync(display_, False);
    XCloseDisplay(display_);
  }

  // A mapped window filled by `colour(x, y)`; `pid` 0 sets no process id.
  template <typename Fill>
  Window MakeWindow(int x, int y, int w, int h, long pid, const char* title, Fill colour) {
    XSetWindowAttributes attrs;
    attrs.override_redirect = True;
    attrs.background_pixmap = None;
    Window win = XCreateWindow(display_, DefaultRootWindow(display_), x, y, w, h, 0, CopyFromParent,
                               InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixmap, &attrs);
    windows_.push_back(win);
    if (pid) {
      Atom atom = XInternAtom(display_, "_NET_WM_PID", False);
      XChangeProperty(display_, win, atom, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&pid), 1);
    }
    if (title) XStoreName(display_, win, title);
    XMapRaised(display_, win);
    XSync(display_, False);
    XImage* img = XCreateImage(display_, DefaultVisual(display_, 0), 24, ZPixmap, 0,
                               static_cast<char*>(std::malloc(static_cast<size_t>(w) * h * 4)), w, h, 32, 0);
    for (int yy = 0; yy < h; ++yy)
      for (int xx = 0; xx < w; ++xx)
        XPutPixel(img, xx, yy, colour(x + xx, y + yy));
    GC gc = XCreateGC(display_, win, 0, nullptr);
    XPutImage(display_, win, gc, img, 0, 0, 0, 0, w, h);
    XFreeGC(display_, gc);
    XDestroyImage(img);
    XSync(display_, False);
    return win;
  }

  Window MakePatternScreen(long pid = 0) { return MakeWindow(0, 0, 1920, 1080, pid, "pattern", PatternAt); }

  // A 16 x 16 black square cursor with its hot spot at (4, 4), placed at (x, y).
  void PlaceCursor(Window over, int x, int y) {
    const char bits[32] = {0};
    std::vector<char> ones(32, static_cast<char>(0xFF));
    Pixmap src = XCreateBitmapFromData(display_, over, ones.data(), 16, 16);
    Pixmap mask = XCreateBitmapFromData(display_, over, ones.data(), 16, 16);
    (void)bits;
    XColor black{}, white{};
    white.red = white.green = white.blue = 0xFFFF;
    // Bits set in `src` take the foreground colour.
    cursor_ = XCreatePixmapCursor(display_, src, mask, &black, &white, 4, 4);
    XFreePixmap(display_, src);
    XFreePixmap(display_, mask);
    XDefineCursor(display_, over, cursor_);
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
    XSync(display_, False);
  }

  std::unique_ptr<VistrelBitmap> Grab(VistrelInterface& cap) {
    HBITMAP b = nullptr;
    int tick = 0;
    EXPECT_TRUE(cap.Capture(&b, &tick));
    return std::unique_ptr<VistrelBitmap>(b);
  }

  Display* display_ = nullptr;
  std::vector<Window> windows_;
  Cursor cursor_ = 0;
};

TEST(VistrelFactory, OnlyTwoModes) {
  EXPECT_NE(CreateCaptureObject(VistrelInterface::GDI_CAPTURE), nullptr);
  EXPECT_NE(CreateCaptureObject(VistrelInterface::THUMB_CAPTURE), nullptr);
  EXPECT_EQ(CreateCaptureObject(static_cast<VistrelInterface::CAPTURE_MODE>(2)), nullptr);
}

TEST(VistrelSelection, LeftOutWindowsAndWhiteBoardOnTop) {
  const std::vector<TopWindow> stack = {{1, 0, 0, 10, 10, 24, true, false, "desktop"},
                                        {2, 0, 0, 10, 10, 24, true, true, "WhiteBoard"},
                                        {3, 0, 0, 10, 10, 24, true, true, "our main window"},
                                        {4, 0, 0, 10, 10, 24, false, false, "hidden"},
                                        {5, 0, 0, 10, 10, 24, true, false, "browser"}};
  auto ids = [](const std::vector<TopWindow>& v) {
    std::vector<HWND> out;
    for (const auto& w : v)
      out.push_back(w.id);
    return out;
  };
  EXPECT_EQ(ids(vistrel::SelectCandidates(stack, {}, false)), (std::vector<HWND>{1, 5}));
  EXPECT_EQ(ids(vistrel::SelectCandidates(stack, {}, true)), (std::vector<HWND>{1, 5, 2}));
  // With a filter exactly the filtered windows are left out.
  EXPECT_EQ(ids(vistrel::SelectCandidates(stack, {5}, false)), (std::vector<HWND>{1, 2, 3}));
  EXPECT_EQ(ids(vistrel::SelectCandidates(stack, {5}, true)), (std::vector<HWND>{1, 3, 2}));
}

TEST_F(Screen, StretchCopyAtTheRequestedSizes) {
  Window pattern = MakePatternScreen();
  auto cap = CreateCaptureObject(VistrelInterface::GDI_CAPTURE);
  cap->SetDrawCursor(false);

  cap->StartCapture(1920, 1080, 60);
  auto full = Grab(*cap);
  ASSERT_TRUE(full);
  ASSERT_EQ(full->width, 1920);
  ASSERT_EQ(full->height, 1080);
  for (int y = 0; y < 1080; y += 7)
    for (int x = 0; x < 1920; x += 5)
      ASSERT_EQ(BitmapAt(*full, x, y), PatternAt(x, y)) << x << "," << y;

  cap->StartCapture(1536, 864, 60);
  auto small = Grab(*cap);
  ASSERT_TRUE(small);
  ASSERT_EQ(small->width, 1536);
  ASSERT_EQ(small->height, 864);
  // Block centres keep their colour (block 120 -> 96 pixels).
  for (int by = 0; by < 9; ++by)
    for (int bx = 0; bx < 16; ++bx)
      EXPECT_TRUE(
          Near(BitmapAt(*small, bx * 96 + 48, by * 96 + 48), PatternAt(bx * 120 + 60, by * 120 + 60), 2));

  cap->StartCapture(1368, 768, 60);
  auto odd = Grab(*cap);
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->width, 1368);
  EXPECT_EQ(odd->height, 768);

  // A bitmap stays valid after further grabs, and converts to 24-bit rows.
  std::vector<uint8_t> rgb(1536 * 864 * 3);
  ASSERT_TRUE(VistrelBitmapToRgb24(small.get(), rgb.data(), 1536 * 3));
  const uint32_t c = PatternAt(60, 60);
  EXPECT_NEAR(rgb[(48 * 1536 + 48) * 3 + 0], c & 0xFF, 2);
  EXPECT_NEAR(rgb[(48 * 1536 + 48) * 3 + 2], (c >> 16) & 0xFF, 2);
  (void)pattern;
}

TEST_F(Screen, BitmapsOutliveLaterGrabsAndTheCapturer) {
  // Grabs reuse the pixels of deleted bitmaps; bitmaps still held keep theirs, also once the
  // capturer is gone.
  Window pattern = MakePatternScreen();
  auto cap = CreateCaptureObject(VistrelInterface::GDI_CAPTURE);
  cap->SetDrawCursor(false);
  cap->StartCapture(1920, 1080, 60);
  std::vector<std::unique_ptr<VistrelBitmap>> held;
  for (int i = 0; i < 6; ++i) {
    held.push_back(Grab(*cap));
    ASSERT_TRUE(held.back());
    if (i % 2) held.erase(held.begin());  // delete every other one at once
  }
  ASSERT_EQ(held.size(), 3u);
  for (size_t i = 0; i < held.size(); ++i)
    for (size_t j = i + 1; j < held.size(); ++j)
      EXPECT_NE(held[i]->bits.get(), held[j]->bits.get());
  // Paint over part of the screen: the held bitmaps keep the pattern there.
  MakeWindow(600, 400, 400, 300, 0, "cover", [](int, int) { return 0x00FF00u; });
  auto covered = Grab(*cap);
  ASSERT_TRUE(covered);
  EXPECT_EQ(BitmapAt(*covered, 700, 500), 0x00FF00u);
  cap.reset();
  for (const auto& b : held)
    for (int y = 0; y < 1080; y += 97)
      for (int x = 0; x < 1920; x += 89)
        ASSERT_EQ(BitmapAt(*b, x, y), PatternAt(x, y)) << x << "," << y;
  held.clear();
  covered.reset();
  (void)pattern;
}

TEST_F(Screen, CursorDrawnOnlyWhenAsked) {
  Window pattern = MakePatternScreen();
  PlaceCursor(pattern, 600, 400);
  // At half size the hot spot must come off before scaling: (600 - 4) / 2 = 298, not 600 / 2 - 4.
  struct Size {
    int w, h;
    double s;
  } sizes[] = {{1920, 1080, 1.0}, {1536, 864, 0.8}, {960, 540, 0.5}};
  for (const auto& size : sizes) {
    const int w = size.w, h = size.h;
    const double s = size.s;
    SCOPED_TRACE(w);
    auto cap = CreateCaptureObject(VistrelInterface::GDI_CAPTURE);
    cap->StartCapture(w, h, 60);
    auto with = Grab(*cap);
    cap->SetDrawCursor(false);
    auto without = Grab(*cap);
    ASSERT_TRUE(with && without);
    // The cursor's top-left corner lands at the scaled position of (600 - 4, 400 - 4); its size stays 16.
    const int left = static_cast<int>(596 * s), top = static_cast<int>(396 * s);
    for (int y = top; y < top + 16; ++y)
      for (int x = left; x < left + 16; ++x)
        ASSERT_EQ(BitmapAt(*with, x, y), 0u) << x << "," << y;
    EXPECT_EQ(BitmapAt(*with, left + 16, top + 8), BitmapAt(*without, left + 16, top + 8));
    EXPECT_EQ(BitmapAt(*with, left - 1, top + 8), BitmapAt(*without, left - 1, top + 8));
    EXPECT_NE(BitmapAt(*without, left + 8, top + 8), 0u);
  }
}

TEST_F(Screen, CompositionLeavesOutOwnWindowsAndPutsWhiteBoardOnTop) {
  auto cap = CreateCaptureObject(VistrelInterface::THUMB_CAPTURE);
  cap->StartCapture(1536, 864, 60);
  cap->StartCapture(640, 360, 60);  // already running: keeps its size
  Window pattern = MakePatternScreen(/*pid=*/0);
  MakeWindow(200, 200, 300, 200, getpid(), "our own window", [](int, int) { return 0xFF0000u; });
  Window board = MakeWindow(1000, 600, 200, 100, getpid(), "WhiteBoard", [](int, int) { return 0x00FF00u; });
  PlaceCursor(pattern, 1700, 100);

  cap->SetDrawCursor(false);
  auto plain = Grab(*cap);
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->width, 1536);
  ASSERT_EQ(plain->height, 864);
  // Our own windows are not in the picture: the pattern shows through.
  EXPECT_TRUE(Near(BitmapAt(*plain, 280, 240), PatternAt(350, 300), 2));
  EXPECT_TRUE(Near(BitmapAt(*plain, 880, 520), PatternAt(1100, 650), 2));

  cap->SetDrawCursor(true);
  auto withBoard = Grab(*cap);
  ASSERT_TRUE(withBoard);
  EXPECT_TRUE(Near(BitmapAt(*withBoard, 880, 520), 0x00FF00, 2));  // WhiteBoard on top
  EXPECT_TRUE(Near(BitmapAt(*withBoard, 280, 240), PatternAt(350, 300), 2));
  EXPECT_EQ(BitmapAt(*withBoard, static_cast<int>(1696 * 0.8) + 8, static_cast<int>(96 * 0.8) + 8),
            0u);  // cursor

  // With a filter, exactly the filtered windows are left out.
  cap->SetDrawCursor(false);
  cap->SetFilter({pattern});
  auto filtered = Grab(*cap);
  ASSERT_TRUE(filtered);
  EXPECT_TRUE(Near(BitmapAt(*filtered, 280, 240), 0xFF0000, 2));
  EXPECT_TRUE(Near(BitmapAt(*filtered, 880, 520), 0x00FF00, 2));
  EXPECT_EQ(BitmapAt(*filtered, 50, 50), 0xFFFFFFu);  // empty desktop

  cap->StopCapture();
  HBITMAP none = nullptr;
  int tick = 0;
  EXPECT_FALSE(cap->Capture(&none, &tick));
  (void)board;
}

TEST_F(Screen, CompositionAtScreenSizeFollowsOverlapsAndMoves) {
  auto cap = CreateCaptureObject(VistrelInterface::THUMB_CAPTURE);
  cap->SetDrawCursor(false);
  cap->StartCapture(1920, 1080, 60);
  Window pattern = MakePatternScreen();
  Window red = MakeWindow(100, 100, 400, 300, 0, "red", [](int, int) { return 0xFF0000u; });
  MakeWindow(300, 200, 400, 300, 0, "green", [](int, int) { return 0x00FF00u; });
  auto first = Grab(*cap);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->width, 1920);
  ASSERT_EQ(first->height, 1080);
  const struct {
    int x, y;
    uint32_t colour;
  } expected[] = {{50, 50, PatternAt(50, 50)},
                  {150, 150, 0xFF0000},
                  {450, 250, 0x00FF00},
                  {650, 450, 0x00FF00},
                  {150, 450, PatternAt(150, 450)},
                  {1900, 1070, PatternAt(1900, 1070)}};
  for (const auto& e : expected)
    EXPECT_EQ(BitmapAt(*first, e.x, e.y), e.colour) << e.x << "," << e.y;

  // A window moved between two grabs is found at its new place; the pattern shows where it was.
  XMoveWindow(display_, red, 1200, 600);
  XSync(display_, False);
  auto moved = Grab(*cap);
  ASSERT_TRUE(moved);
  EXPECT_EQ(BitmapAt(*moved, 150, 150), PatternAt(150, 150));
  EXPECT_EQ(BitmapAt(*moved, 1250, 650), 0xFF0000u);
  EXPECT_EQ(BitmapAt(*moved, 450, 250), 0x00FF00u);

  // Without the full-screen window what no window covers is white.
  XUnmapWindow(display_, pattern);
  XSync(display_, False);
  auto bare = Grab(*cap);
  ASSERT_TRUE(bare);
  EXPECT_EQ(BitmapAt(*bare, 50, 50), 0xFFFFFFu);
  EXPECT_EQ(BitmapAt(*bare, 1250, 650), 0xFF0000u);
  cap->StopCapture();
}

TEST(VistrelCover, UncoveredPartsOfARectangle) {
  using vistrel::ScreenRect;
  auto area = [](const std::vector<ScreenRect>& v) {
    long a = 0;
    for (const auto& r : v)
      a += long(r.right - r.left) * (r.bottom - r.top);
    return a;
  };
  const ScreenRect screen{0, 0, 100, 100};
  const std::vector<ScreenRect> none;
  EXPECT_EQ(area(vistrel::Uncovered(screen, none.begin(), none.end())), 10000);
  const std::vector<ScreenRect> all{{-10, -10, 200, 200}};
  EXPECT_TRUE(vistrel::Uncovered(screen, all.begin(), all.end()).empty());
  // Two overlapping covers: what is left is the screen less their union, in disjoint parts.
  const std::vector<ScreenRect> two{{10, 10, 60, 60}, {40, 40, 90, 90}};
  const auto left = vistrel::Uncovered(screen, two.begin(), two.end());
  EXPECT_EQ(area(left), 10000 - (2500 + 2500 - 400));
  for (const auto& p : left)
    for (const auto& c : two)
      EXPECT_TRUE(p.right <= c.left || p.left >= c.right || p.bottom <= c.top || p.top >= c.bottom);
  // A cover outside the rectangle changes nothing; an empty rectangle has no parts.
  const std::vector<ScreenRect> outside{{200, 200, 300, 300}};
  EXPECT_EQ(vistrel::Uncovered(screen, outside.begin(), outside.end()).size(), 1u);
  EXPECT_TRUE(vistrel::Uncovered({5, 5, 5, 9}, none.begin(), none.end()).empty());
}

}  // namespace
