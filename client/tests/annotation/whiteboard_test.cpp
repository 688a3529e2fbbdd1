// The drawing surface: move sampling, the press rules of each mode, what pen and eraser leave on the
// canvas, peers' segments, the canvas across resizes, and the desk receive thread drawing while the
// GUI thread paints.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <thread>

#include "WhiteBoardWnd.h"

namespace {

struct Segment {
  std::vector<QPoint> points;
  bool isPen;
  bool newLine;
};

class Board : public ::testing::Test {
 protected:
  void SetUp() override {
    WhiteBoardWnd::ResetMoveCounters();
    board.resize(200, 150);
    board.show();  // the canvas is made by the first resize event, which a shown window gets
    QObject::connect(&board, &WhiteBoardWnd::besselPoints, &board,
                     [this](std::vector<QPoint> p, bool pen, bool line) {
                       segments.push_back({p, pen, line});
                     });
  }
  void Send(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons, QPoint at) {
    QMouseEvent event(type, QPointF(at), QPointF(board.mapToGlobal(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&board, &event);
  }
  void Press(Qt::MouseButton b, QPoint at) { Send(QEvent::MouseButtonPress, b, b, at); }
  void Move(Qt::MouseButtons held, QPoint at) { Send(QEvent::MouseMove, Qt::NoButton, held, at); }
  void Release(Qt::MouseButton b, QPoint at) { Send(QEvent::MouseButtonRelease, b, Qt::NoButton, at); }
  // A stroke: press at `start`, `moves` moves one pixel apart to the right, release.
  void Stroke(Qt::MouseButton b, QPoint start, int moves) {
    Press(b, start);
    for (int i = 1; i <= moves; ++i)
      Move(b, start + QPoint(i * 4, i));
    Release(b, start + QPoint(moves * 4, moves));
  }
  static QPoint At(QPoint start, int move) { return start + QPoint(move * 4, move); }
  int Alpha(const QImage& image, QPoint p) { return qAlpha(image.pixel(p)); }

  WhiteBoardWnd board;
  std::vector<Segment> segments;
};

TEST_F(Board, SamplesEveryThirdMoveIntoSegmentsOfThree) {
  struct Case {
    int priorMoves;  // pen moves of an earlier stroke that leave the counter where they end
    int moves;
    std::vector<std::vector<int>> segments;  // move numbers of each segment's points; 0 = the press
    int counterAfter;
  };
  const Case cases[] = {
      {0, 2, {}, 2},                         // too few samples: nothing
      {0, 5, {}, 2},                         // press + one sample: nothing
      {0, 6, {{0, 3, 6}}, 0},                // first segment starts with the press point
      {0, 8, {{0, 3, 6}}, 2},                // counter carries the two extra moves
      {0, 15, {{0, 3, 6}, {9, 12, 15}}, 0},  // later segments are three fresh samples
      {8, 4, {{0, 1, 4}}, 0},                // the counter left at 2 samples the first move
      {7, 5, {{0, 2, 5}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "prior " << c.priorMoves << " moves " << c.moves);
    WhiteBoardWnd::ResetMoveCounters();
    board.SetDrawMode(1);
    if (c.priorMoves) Stroke(Qt::LeftButton, QPoint(150, 5), c.priorMoves);
    segments.clear();
    const QPoint start(10, 20);
    Stroke(Qt::LeftButton, start, c.moves);
    ASSERT_EQ(segments.size(), c.segments.size());
    for (size_t i = 0; i < segments.size(); ++i) {
      std::vector<QPoint> expected;
      for (int m : c.segments[i])
        expected.push_back(At(start, m));
      EXPECT_EQ(segments[i].points, expected);
      EXPECT_TRUE(segments[i].isPen);
      EXPECT_EQ(segments[i].newLine, i == 0);
    }
    EXPECT_EQ(WhiteBoardWnd::PenMoveCount(), c.counterAfter);
  }
}

TEST_F(Board, PressRulesByModeAndButton) {
  struct Case {
    int mode;
    Qt::MouseButton button;
    bool midClear;
    int segments;  // after 6 moves
    bool isPen;
    int clearAll;
  };
  const Case cases[] = {
      {1, Qt::LeftButton, false, 1, true, 0},    // pen
      {2, Qt::LeftButton, false, 1, false, 0},   // left in eraser mode erases
      {1, Qt::RightButton, false, 1, false, 0},  // right erases in any mode
      {0, Qt::RightButton, false, 1, false, 0},
      {0, Qt::LeftButton, false, 0, false, 0},    // mouse mode: no stroke
      {1, Qt::MiddleButton, false, 0, false, 0},  // middle without middle clear: nothing
      {2, Qt::MiddleButton, false, 1, false, 0},  // ... but in eraser mode it erases
      {1, Qt::MiddleButton, true, 0, false, 1},   // middle clear
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " button " << c.button);
    WhiteBoardWnd::ResetMoveCounters();
    segments.clear();
    board.SetDrawMode(c.mode);
    board.SetMidButtonClear(c.midClear);
    QSignalSpy cleared(&board, &WhiteBoardWnd::clearAll);
    Stroke(c.button, QPoint(10, 10), 6);
    ASSERT_EQ(static_cast<int>(segments.size()), c.segments);
    if (c.segments) EXPECT_EQ(segments[0].isPen, c.isPen);
    EXPECT_EQ(cleared.count(), c.clearAll);
  }
}

TEST_F(Board, ModeSetsBackgroundAlphaAndPenIsOpaque) {
  const std::pair<int, int> alphas[] = {{1, 1}, {2, 1}, {0, 0}, {3, 0}, {-1, 0}};
  for (auto [mode, alpha] : alphas) {
    board.SetDrawMode(mode);
    EXPECT_EQ(board.GetBackgroundColor().alpha(), alpha) << mode;
  }
  board.SetEraserMode();  // in mouse mode: the alpha stays 0
  EXPECT_EQ(board.GetDrawMode(), 2);
  EXPECT_EQ(board.GetBackgroundColor().alpha(), 0);
  board.SetPenColor(QColor(0, 0, 255, 20));
  EXPECT_EQ(board.GetPen().color(), QColor(0, 0, 255, 255));
  EXPECT_EQ(board.GetPen().width(), 4);
  EXPECT_EQ(board.GetEraserPen().width(), 6);
  EXPECT_EQ(board.windowTitle(), "WhiteBoard");
}

TEST_F(Board, PenDrawsAndEraserMakesPixelsTransparent) {
  board.SetPenColor(Qt::blue);
  board.SetPenWidth(6);
  board.SetDrawMode(1);
  // A straight horizontal pen line along y = 40.
  Press(Qt::LeftButton, QPoint(20, 40));
  for (int i = 1; i <= 6; ++i)
    Move(Qt::LeftButton, QPoint(20 + i * 20, 40));
  Release(Qt::LeftButton, QPoint(140, 40));
  QImage canvas = board.GrabCanvas();
  ASSERT_EQ(canvas.format(), QImage::Format_RGBA8888);
  EXPECT_EQ(canvas.pixelColor(80, 40), QColor(Qt::blue));
  EXPECT_EQ(Alpha(canvas, QPoint(80, 60)), 0);
  // The eraser over the middle of the line.
  board.SetEraserWidth(12);
  board.SetDrawMode(2);
  WhiteBoardWnd::ResetMoveCounters();
  Press(Qt::LeftButton, QPoint(70, 40));
  for (int i = 1; i <= 6; ++i)
    Move(Qt::LeftButton, QPoint(70 + i * 3, 40));
  Release(Qt::LeftButton, QPoint(88, 40));
  canvas = board.GrabCanvas();
  EXPECT_EQ(Alpha(canvas, QPoint(80, 40)), 0);
  EXPECT_EQ(canvas.pixelColor(40, 40), QColor(Qt::blue));
  EXPECT_EQ(canvas.pixelColor(120, 40), QColor(Qt::blue));
}

TEST_F(Board, MiddleClearEmitsThenEmptiesTheCanvas) {
  board.DrawRemoteSegment({{10, 10}, {50, 10}, {90, 10}}, true, true);
  ASSERT_GT(Alpha(board.GrabCanvas(), QPoint(50, 10)), 0);
  board.SetMidButtonClear(true);
  int alphaAtSignal = -1;
  QObject::connect(&board, &WhiteBoardWnd::clearAll, &board,
                   [&]() { alphaAtSignal = Alpha(board.GrabCanvas(), QPoint(50, 10)); });
  Press(Qt::MiddleButton, QPoint(5, 5));
  EXPECT_GT(alphaAtSignal, 0);  // the signal comes first
  EXPECT_EQ(Alpha(board.GrabCanvas(), QPoint(50, 10)), 0);
}

TEST_F(Board, RemoteSegmentsContinueTheirOwnLine) {
  board.SetPenColor(Qt::red);
  // Fewer than three points: ignored.
  board.DrawRemoteSegment({{10, 10}, {20, 10}}, true, true);
  EXPECT_EQ(Alpha(board.GrabCanvas(), QPoint(15, 10)), 0);
  board.DrawRemoteSegment({{10, 100}, {30, 100}, {50, 100}}, true, true);
  // A local pen stroke in between does not move where the peer's line continues.
  board.SetDrawMode(1);
  Stroke(Qt::LeftButton, QPoint(10, 20), 6);
  board.DrawRemoteSegment({{70, 100}, {90, 100}, {110, 100}}, true, false);
  const QImage canvas = board.GrabCanvas();
  EXPECT_GT(Alpha(canvas, QPoint(60, 100)), 0);  // joined from (50,100), not from the local stroke
  EXPECT_EQ(Alpha(canvas, QPoint(60, 60)), 0);
  // A continued segment of a line never seen starts at its own first point.
  WhiteBoardWnd fresh;
  fresh.resize(100, 100);
  fresh.show();
  fresh.DrawRemoteSegment({{50, 50}, {60, 50}, {70, 50}}, false, false);
  fresh.DrawRemoteSegment({{50, 80}, {60, 80}, {70, 80}}, true, false);
  EXPECT_EQ(Alpha(fresh.GrabCanvas(), QPoint(25, 65)), 0);  // no line from the corner
  EXPECT_GT(Alpha(fresh.GrabCanvas(), QPoint(60, 80)), 0);
}

TEST_F(Board, CanvasFollowsResizeAndReplacement) {
  WhiteBoardWnd fresh;
  EXPECT_TRUE(fresh.GrabCanvas().isNull());
  fresh.ClearCanvas();  // before the first resize: nothing to do
  fresh.DrawRemoteSegment({{1, 1}, {2, 2}, {3, 3}}, true, true);
  fresh.resize(100, 80);
  fresh.show();
  EXPECT_EQ(fresh.GrabCanvas().size(), QSize(100, 80));
  EXPECT_EQ(fresh.GrabCanvas().pixelColor(5, 5), QColor(255, 255, 255, 0));
  fresh.DrawRemoteSegment({{10, 70}, {50, 70}, {90, 70}}, true, true);
  fresh.resize(100, 40);  // crops the line
  fresh.resize(100, 80);  // growing does not bring it back
  EXPECT_EQ(Alpha(fresh.GrabCanvas(), QPoint(50, 70)), 0);
  // A picture of another aspect ratio is stretched.
  QImage picture(10, 10, QImage::Format_RGBA8888);
  picture.fill(Qt::transparent);
  for (int x = 0; x < 10; ++x)
    picture.setPixelColor(x, 9, Qt::green);
  fresh.SetCanvasImage(picture);
  const QImage canvas = fresh.GrabCanvas();
  EXPECT_EQ(canvas.size(), QSize(100, 80));
  EXPECT_EQ(canvas.pixelColor(99, 79), QColor(Qt::green));
  EXPECT_EQ(canvas.pixelColor(50, 75), QColor(Qt::green));
  EXPECT_EQ(Alpha(canvas, QPoint(50, 60)), 0);
}

TEST_F(Board, ClearKeepsTheEraserStrokeGoing) {
  board.DrawRemoteSegment({{0, 60}, {100, 60}, {199, 60}}, true, true);
  board.SetDrawMode(2);
  board.SetEraserWidth(10);
  Press(Qt::LeftButton, QPoint(10, 60));
  for (int i = 1; i <= 6; ++i)
    Move(Qt::LeftButton, QPoint(10 + i * 5, 60));  // erases 10..40
  board.ClearCanvas();
  board.DrawRemoteSegment({{0, 60}, {100, 60}, {199, 60}}, true, true);
  for (int i = 7; i <= 15; ++i)
    Move(Qt::LeftButton, QPoint(10 + i * 5, 60));  // 40..85
  Release(Qt::LeftButton, QPoint(85, 60));
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_TRUE(segments[0].newLine);
  EXPECT_FALSE(segments[1].newLine);
  const QImage canvas = board.GrabCanvas();
  EXPECT_GT(Alpha(canvas, QPoint(30, 60)), 0);  // erased before the clear, drawn again after it
  EXPECT_EQ(Alpha(canvas, QPoint(45, 60)), 0);  // the second segment starts where the first ended
  EXPECT_EQ(Alpha(canvas, QPoint(80, 60)), 0);
  EXPECT_GT(Alpha(canvas, QPoint(150, 60)), 0);
}

TEST_F(Board, DeskThreadDrawsWhileTheGuiPaints) {
  board.show();
  std::atomic<bool> done{false};
  std::thread desk([&]() {
    QImage picture(50, 50, QImage::Format_RGBA8888);
    picture.fill(Qt::yellow);
    for (int i = 0; i < 300; ++i) {
      board.DrawRemoteSegment({{i % 200, 10}, {i % 200, 70}, {(i * 7) % 200, 140}}, i % 3 != 0, i % 5 == 0);
      if (i % 50 == 0) board.SetCanvasImage(picture);
      if (i % 70 == 0) board.ClearCanvas();
      if (i % 30 == 0) board.SetDrawMode(i % 3);
      (void)board.GrabCanvas();
    }
    done = true;
  });
  while (!done) {
    board.repaint();
    QCoreApplication::processEvents();
  }
  desk.join();
  QCoreApplication::processEvents();
  EXPECT_EQ(board.GrabCanvas().size(), QSize(200, 150));
}

}  // namespace
