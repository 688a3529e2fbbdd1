/*
 * Keeps a transparent drawing surface over the desktop, on which local mouse strokes and remote
 * segments are drawn into one canvas image. Both kinds of stroke end in DrawPath; local ones are
 * also sent out through besselPoints, three points at a time. m_canvasMutex guards the canvas,
 * paths, pens and mode, so settings and remote segments may come from another thread, while
 * repainting and shaping are passed to the GUI thread. On X11 the draw mode also decides, through
 * the background's alpha, whether the window takes clicks or lets them through.
 */
#include "WhiteBoardWnd.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QX11Info>
#include <cstdio>

#include "GuiThread.h"

namespace {

// Shared by every surface (there is only one) and never reset by a press or a release.
int g_nPenMoves = 0;
int g_nEraserMoves = 0;

// Alpha 0 marks a pixel as not drawn: it shows nothing and falls outside the mask that
// ApplyWindowShape builds from the canvas.
const QColor kTransparentWhite(255, 255, 255, 0);

// Each segment is drawn as a path of its own, and the round caps let neighbouring segments meet
// without a visible notch.
QPen RoundPen(const QColor& color, int width) {
  return QPen(QBrush(color), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

bool OnX11() {
  return QGuiApplication::platformName() == QLatin1String("xcb") && QX11Info::isPlatformX11();
}

}  // namespace

WhiteBoardWnd::WhiteBoardWnd(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_bgColor(255, 255, 255, 0),
      m_pen(RoundPen(Qt::red, 4)),
      m_eraserPen(RoundPen(Qt::white, 6)) {
  // Needed so that besselPoints can carry its vector through a queued connection to another
  // thread.
  qRegisterMetaType<std::vector<QPoint>>("std::vector<QPoint>");
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowTitle("WhiteBoard");
  setObjectName("WhiteBoardWnd");
  m_pShapeTimer = new QTimer(this);
  m_pShapeTimer->setSingleShot(true);
  m_pShapeTimer->setInterval(100);
  connect(m_pShapeTimer, &QTimer::timeout, this, &WhiteBoardWnd::ApplyWindowShape);
  // Has to come after the timer exists, because SetDrawMode leads to ScheduleShape, which uses it.
  SetDrawMode(0);
}

WhiteBoardWnd::~WhiteBoardWnd() = default;

// ---- Settings ----------------------------------------------------------------------------

void WhiteBoardWnd::SetDrawMode(int mode) {
  {
    QMutexLocker lock(&m_canvasMutex);
    m_nDrawMode = mode;
    // Alpha 1 cannot be seen, yet it differs from 0, and ApplyWindowShape reads that as a window
    // that takes the mouse. Modes 1 and 2 draw, so they need it; other modes let clicks through.
    m_bgColor.setAlpha(mode == 1 || mode == 2 ? 1 : 0);
  }
  // The lock is released before this point because ApplyWindowShape takes m_canvasMutex again
  // through GetBackgroundColor.
  RequestRepaint();
  // Input and shape follow the new alpha at once.
  corvane::gui::RunOnGui(this, [this]() { ApplyWindowShape(); });
}

int WhiteBoardWnd::GetDrawMode() {
  QMutexLocker lock(&m_canvasMutex);
  return m_nDrawMode;
}

void WhiteBoardWnd::SetEraserMode() {
  QMutexLocker lock(&m_canvasMutex);
  m_nDrawMode = 2;
}

void WhiteBoardWnd::SetMidButtonClear(bool on) {
  m_bMidButtonClear = on;
}

void WhiteBoardWnd::SetPenColor(QColor color) {
  // Strokes are always opaque. A translucent colour would show darker spots wherever two segments
  // overlap.
  color.setAlpha(255);
  QMutexLocker lock(&m_canvasMutex);
  m_pen.setColor(color);
}

void WhiteBoardWnd::SetPenWidth(int width) {
  QMutexLocker lock(&m_canvasMutex);
  m_pen.setWidth(width);
}

void WhiteBoardWnd::SetEraserWidth(int width) {
  QMutexLocker lock(&m_canvasMutex);
  m_eraserPen.setWidth(width);
}

QPen WhiteBoardWnd::GetPen() {
  QMutexLocker lock(&m_canvasMutex);
  return m_pen;
}

QPen WhiteBoardWnd::GetEraserPen() {
  QMutexLocker lock(&m_canvasMutex);
  return m_eraserPen;
}

QColor WhiteBoardWnd::GetBackgroundColor() {
  QMutexLocker lock(&m_canvasMutex);
  return m_bgColor;
}

int WhiteBoardWnd::PenMoveCount() {
  return g_nPenMoves;
}

int WhiteBoardWnd::EraserMoveCount() {
  return g_nEraserMoves;
}

void WhiteBoardWnd::ResetMoveCounters() {
  g_nPenMoves = 0;
  g_nEraserMoves = 0;
}

void WhiteBoardWnd::Change(QRect rect) {
  setGeometry(rect);
}

// ---- Canvas ------------------------------------------------------------------------------

void WhiteBoardWnd::ClearCanvas() {
  {
    QMutexLocker lock(&m_canvasMutex);
    if (!m_canvas.isNull()) m_canvas.fill(kTransparentWhite);
    // With the pen paths emptied, a remote line that continues after the clearing starts at its
    // own next point and is not joined to a stroke that is gone.
    m_penPath = QPainterPath();
    m_remotePenPath = QPainterPath();
  }
  RequestRepaint();
}

QImage WhiteBoardWnd::GrabCanvas() {
  QMutexLocker lock(&m_canvasMutex);
  // A deep copy, so the caller can work on it without the lock while drawing goes on.
  return m_canvas.copy();
}

void WhiteBoardWnd::SetCanvasImage(const QImage image) {
  if (image.isNull()) return;
  {
    QMutexLocker lock(&m_canvasMutex);
    // The canvas keeps its size and the image is stretched to it: 800x600 onto 1600x900 grows
    // twofold across and 1.5 times down. Before the first resize there is no canvas, and the
    // window's size is used.
    const QSize size = m_canvas.isNull() ? this->size() : m_canvas.size();
    if (size.isEmpty()) return;
    m_canvas = image.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                   .convertToFormat(QImage::Format_RGBA8888);
  }
  RequestRepaint();
}

void WhiteBoardWnd::DrawRemoteSegment(const std::vector<QPoint>& points, bool isPen, bool newLine) {
  // Three points make one curve. Shorter lists are ignored, and points after the third are not
  // used.
  if (points.size() < 3) return;
  {
    QMutexLocker lock(&m_canvasMutex);
    QPainterPath& path = isPen ? m_remotePenPath : m_remoteEraserPath;
    // A continued segment whose line this surface never saw (joined late, or cleared meanwhile)
    // starts at its own first point rather than at the corner.
    const QPointF start = newLine || path.elementCount() == 0 ? QPointF(points[0]) : path.currentPosition();
    // The path is cut down to its start so that only the new curve is drawn, not the whole line
    // again. Its end is the next start: after (10,10), (20,15), (30,10) the following segment
    // begins at (30,10).
    path = QPainterPath(start);
    path.cubicTo(points[0], points[1], points[2]);
    // Remote strokes take this surface's own pen and eraser settings, as the segment brings no
    // colour or width.
    DrawPath(path, isPen);
  }
  RequestRepaint();
}

// The caller must already hold m_canvasMutex; it is not taken here.
void WhiteBoardWnd::DrawPath(const QPainterPath& path, bool isPen) {
  if (m_canvas.isNull() || IsEmptyPath(path)) return;
  QPainter painter(&m_canvas);
  painter.setRenderHint(QPainter::Antialiasing, true);
  if (isPen) {
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setPen(m_pen);
  } else {
    // Clear makes the covered pixels transparent, so only the eraser pen's width and shape matter
    // and its white is never painted.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setPen(m_eraserPen);
  }
  painter.drawPath(path);
}

void WhiteBoardWnd::RequestRepaint() {
  // Runs directly on the GUI thread and is queued from any other, which makes this usable after
  // remote drawing.
  QMetaObject::invokeMethod(this, "update", Qt::AutoConnection);
  corvane::gui::RunOnGui(this, [this]() { ScheduleShape(); });
}

// ---- Mouse -------------------------------------------------------------------------------

void WhiteBoardWnd::mousePressEvent(QMouseEvent* event) {
  std::printf("mousePressEvent\xEF\xBC\x9A%d\n", static_cast<int>(event->button()));
  std::fflush(stdout);
  const QPoint pos = event->localPos().toPoint();
  // Read before the branches take the lock, since GetDrawMode locks the same mutex.
  const int mode = GetDrawMode();
  if (event->button() == Qt::LeftButton && mode == 1) {
    QMutexLocker lock(&m_canvasMutex);
    m_points.append(pos);
    m_bNewLine = true;
    m_penPath = QPainterPath(pos);
    m_bStroke = true;
  } else if (event->button() == Qt::MiddleButton && m_bMidButtonClear) {
    emit clearAll();
    ClearCanvas();
  } else if (event->button() == Qt::RightButton || mode == 2) {
    QMutexLocker lock(&m_canvasMutex);
    m_points.append(pos);
    m_eraserPath = QPainterPath(pos);
    m_bNewLine = true;
    m_bStroke = true;
  } else {
    QWidget::mousePressEvent(event);
  }
}

void WhiteBoardWnd::mouseMoveEvent(QMouseEvent* event) {
  // A drag that no pen or eraser press began draws nothing and sends nothing.
  if (!m_bStroke) {
    QWidget::mouseMoveEvent(event);
    return;
  }
  // A move event reports no single button, so the held ones are asked. Anything but a left drag in
  // mode 1 counts as erasing.
  const bool isPen = (event->buttons() & Qt::LeftButton) && GetDrawMode() == 1;
  int& counter = isPen ? g_nPenMoves : g_nEraserMoves;
  const int taken = counter++;
  // Only every third move is taken, to thin out the points. With the counter at 0, the press point
  // plus moves 3 and 6 form the first segment; the list is then empty, so the next one needs moves
  // 9, 12 and 15.
  if (taken == 2) {
    m_points.append(event->localPos().toPoint());
    if (m_points.size() == 3) {
      std::vector<QPoint> segment(m_points.begin(), m_points.end());
      {
        QMutexLocker lock(&m_canvasMutex);
        QPainterPath& path = isPen ? m_penPath : m_eraserPath;
        const QPointF start = path.elementCount() == 0 ? QPointF(segment[0]) : path.currentPosition();
        path = QPainterPath(start);
        path.cubicTo(segment[0], segment[1], segment[2]);
        DrawPath(path, isPen);
      }
      update();
      ScheduleShape();
      // Emitted after the lock is released, so a directly connected slot may call the getters. The
      // new-line flag is true only for the first segment of a stroke.
      emit besselPoints(segment, isPen, m_bNewLine);
      m_bNewLine = false;
      m_points.clear();
    }
    counter = 0;
  }
  QWidget::mouseMoveEvent(event);
}

void WhiteBoardWnd::mouseReleaseEvent(QMouseEvent* event) {
  {
    QMutexLocker lock(&m_canvasMutex);
    // Points that do not yet make a full segment are dropped, so a click or a very short drag
    // draws nothing. The remote paths stay, since a remote line may still be running.
    m_points.clear();
    if (!IsEmptyPath(m_penPath)) m_penPath = QPainterPath();
    if (!IsEmptyPath(m_eraserPath)) m_eraserPath = QPainterPath();
  }
  m_bStroke = false;
  QWidget::mouseReleaseEvent(event);
}

// ---- Painting and size -------------------------------------------------------------------

void WhiteBoardWnd::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!m_backdrop.isNull()) painter.drawPixmap(0, 0, m_backdrop);
  // Held while the canvas is painted, so a remote segment cannot change the image halfway through.
  QMutexLocker lock(&m_canvasMutex);
  painter.fillRect(rect(), m_bgColor);
  if (!m_canvas.isNull()) painter.drawImage(0, 0, m_canvas);
}

void WhiteBoardWnd::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  QImage canvas(width(), height(), QImage::Format_RGBA8888);
  canvas.fill(kTransparentWhite);
  {
    QMutexLocker lock(&m_canvasMutex);
    if (!m_canvas.isNull()) {
      QPainter painter(&canvas);
      // Source copies the old pixels with their alpha, unscaled from the top left corner.
      // Shrinking from 1000 to 600 wide loses the right 400 columns for good; growing adds
      // transparent space.
      painter.setCompositionMode(QPainter::CompositionMode_Source);
      painter.drawImage(0, 0, m_canvas);
    }
    m_canvas = canvas;
  }
  // The backdrop was grabbed for the old size. The shape timer fetches a new one if it is still
  // needed.
  m_backdrop = QPixmap();
  ScheduleShape();
}

void WhiteBoardWnd::hideEvent(QHideEvent* event) {
  // Hiding keeps the canvas, the paths and the mode.
  QWidget::hideEvent(event);
}

void WhiteBoardWnd::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // While the window was hidden ApplyWindowShape did nothing, so mode changes made meanwhile take
  // effect now.
  ApplyWindowShape();
}

// ---- Window shape (X11) ------------------------------------------------------------------

void WhiteBoardWnd::ScheduleShape() {
  CORVANE_GUI_ONLY();
  // A running timer is not restarted. Steady drawing therefore still reshapes the window about
  // every 100 ms, where a restart would put it off until the drawing stops.
  if (!m_pShapeTimer->isActive()) m_pShapeTimer->start();
}

void WhiteBoardWnd::ApplyWindowShape() {
  CORVANE_GUI_ONLY();
  if (!OnX11() || !isVisible()) return;
  const bool takesInput = GetBackgroundColor().alpha() != 0;
  // Mouse mode lets every click through to the desktop below.
  if (QWindow* window = windowHandle()) {
    // The flag must be the opposite of takesInput, so equal values mean that it has to change. It
    // is set on the QWindow because QWidget::setWindowFlags would hide the window; the widget's
    // own flags are then brought into line.
    if (window->flags().testFlag(Qt::WindowTransparentForInput) == takesInput) {
      window->setFlag(Qt::WindowTransparentForInput, !takesInput);
      overrideWindowFlags(window->flags());
    }
  }
  if (QX11Info::isCompositingManagerRunning()) {
    m_backdrop = QPixmap();
    clearMask();
    return;
  }
  // No compositor: translucent pixels would show black.
  if (takesInput) {
    if (m_backdrop.isNull()) {
      // The screen as it is beneath, taken while only the drawn pixels of this window show.
      if (QScreen* screen = this->screen()) m_backdrop = screen->grabWindow(0, x(), y(), width(), height());
      // The mask goes only after the grab; otherwise the picture would contain this window's own
      // black area.
      clearMask();
      update();
    }
    return;
  }
  m_backdrop = QPixmap();
  const QImage canvas = GrabCanvas();
  // Stays empty when there is no canvas or nothing is drawn, and the mask below then hides the
  // whole window.
  QRegion drawn;
  if (!canvas.isNull())
    drawn = QRegion(QBitmap::fromImage(canvas.convertToFormat(QImage::Format_ARGB32).createAlphaMask()));
  // An empty mask would mean "no shape"; a region outside the window hides it all.
  setMask(drawn.isEmpty() ? QRegion(-2, -2, 1, 1) : drawn);
  // Strokes painted while the old shape held were clipped to it: what the new shape lets show is
  // painted afresh, or it would stay black.
  update();
}
