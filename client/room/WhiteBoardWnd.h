// The transparent drawing surface over a shared desktop.
//
// The user draws with a pen or rubs strokes out with an eraser. Only every third mouse move of a kind
// is sampled; every three samples make one cubic segment, which is drawn into the persistent canvas
// and leaves the surface through `besselPoints`. Segments drawn by a peer come in through
// `DrawRemoteSegment`. The whole drawing lives in one RGBA canvas of the window's size, which the
// desktop presenter copies out (`GrabCanvas`) and replaces (`SetCanvasImage`).
//
// The operations are invokable by name as well (the desktop presenter and the capture thread reach
// the surface that way).
//
// Threads: the GUI thread owns the widget. The desk receive thread calls DrawRemoteSegment,
// SetCanvasImage and ClearCanvas; SetDrawMode, ClearCanvas and GrabCanvas may be called from any
// thread. One mutex guards the canvas, the paths, the background colour and the draw mode; other
// threads ask for repaints only through a queued "update".
//
// The window title "WhiteBoard" is looked up by the desktop capture library; keep it.
//
// Linux: input follows the background alpha (mouse mode lets every click through; pen and eraser
// modes take all input). Where no compositing manager runs, the window is shaped to its drawn pixels
// in mouse mode, and in pen and eraser modes shows a snapshot of the screen beneath it, so that a
// translucent window never shows up as a black sheet.
#pragma once

#include <QColor>
#include <QImage>
#include <QMetaType>
#include <QMutex>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QVector>
#include <QWidget>
#include <vector>

class DesktopWnd;
class QTimer;

Q_DECLARE_METATYPE(std::vector<QPoint>)

class WhiteBoardWnd : public QWidget {
  Q_OBJECT
 public:
  explicit WhiteBoardWnd(QWidget* parent = nullptr);
  ~WhiteBoardWnd() override;

  // 0 mouse, 1 pen, 2 eraser. Any thread. Pen and eraser give the background alpha 1 (the surface
  // takes all mouse input while still looking empty), every other value alpha 0.
  Q_INVOKABLE void SetDrawMode(int mode);
  Q_INVOKABLE int GetDrawMode();
  // Stores the eraser mode only: the background alpha stays as it is.
  Q_INVOKABLE void SetEraserMode();
  Q_INVOKABLE void SetMidButtonClear(bool on);
  bool GetMidButtonClear() const { return m_bMidButtonClear; }
  // The pen takes the colour fully opaque.
  Q_INVOKABLE void SetPenColor(QColor color);
  Q_INVOKABLE void SetPenWidth(int width);
  Q_INVOKABLE void SetEraserWidth(int width);
  QPen GetPen();
  QPen GetEraserPen();
  QColor GetBackgroundColor();

  // Any thread: fills the canvas with transparent white and forgets the pen segments.
  Q_INVOKABLE void ClearCanvas();
  // Any thread: a deep copy of the canvas (null before the first resize).
  Q_INVOKABLE QImage GrabCanvas();
  // Desk receive thread: one segment of a peer (points in this surface's pixels). Fewer than three
  // points are ignored.
  Q_INVOKABLE void DrawRemoteSegment(const std::vector<QPoint>& points, bool isPen, bool newLine);
  // Desk receive thread: the image, stretched to the surface, becomes the canvas.
  Q_INVOKABLE void SetCanvasImage(const QImage image);
  void SetDesktopWnd(DesktopWnd* wnd) { m_pDesktopWnd = wnd; }
  DesktopWnd* GetDesktopWnd() const { return m_pDesktopWnd; }

  // The two move counters are shared by all surfaces and carry over from stroke to stroke. Tests
  // read and reset them.
  static int PenMoveCount();
  static int EraserMoveCount();
  static void ResetMoveCounters();

 signals:
  void besselPoints(std::vector<QPoint> points, bool isPen, bool newLine);
  void clearAll();

 public slots:
  void Change(QRect rect);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private slots:
  void ApplyWindowShape();
  void ScheduleShape();

 private:
  // Draws one path into the canvas: pen paths in source-over, eraser paths in the Clear mode. The
  // caller holds the canvas mutex.
  void DrawPath(const QPainterPath& path, bool isPen);
  void RequestRepaint();
  static bool IsEmptyPath(const QPainterPath& path) { return path.elementCount() <= 1; }

  QVector<QPoint> m_points;
  QMutex m_canvasMutex;
  QColor m_bgColor;
  QImage m_canvas;
  // The local user's newest segment of each kind.
  QPainterPath m_penPath;
  QPen m_pen;
  QPainterPath m_eraserPath;
  QPen m_eraserPen;
  // A peer's newest segment of each kind: received strokes continue from their own end, never from
  // a local stroke.
  QPainterPath m_remotePenPath;
  QPainterPath m_remoteEraserPath;
  bool m_bNewLine = false;
  bool m_bMidButtonClear = false;
  int m_nDrawMode = 0;
  // A press of pen or eraser began the stroke that the moves continue.
  bool m_bStroke = false;
  DesktopWnd* m_pDesktopWnd = nullptr;

  // Linux window shape and input (GUI thread only).
  QTimer* m_pShapeTimer = nullptr;
  QPixmap m_backdrop;
};
