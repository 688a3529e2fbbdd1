/*
 * Implements the meeting's video windows: a black full-screen background, the wall that draws
 * pictures through one render window, and a small tip saying whether video is on. Frame threads
 * enter through ShowRemoteVideo, which checks the picture's show flag and waits while the GUI
 * thread draws; layout, visibility and mouse work belong to the GUI thread. A layout change
 * empties the layouts, puts the render window back and starts a short timer, whose slot shows the
 * wall and sets its opacity. Mouse presses record a starting geometry that later moves use to drag
 * the wall or, with one video, to resize it.
 */
#include "VideoWnd.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopWidget>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QSemaphore>
#include <QThread>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>
#include <memory>

#include "GuiThread.h"
#include "PresenterInterfaces.h"
#include "SDLRenderWnd.h"
#include "ScreenScale.h"

// ---- ScreenBgWnd ------------------------------------------------------------------------------

ScreenBgWnd::ScreenBgWnd(QWidget* parent, QRect screen, int screenCount)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint) {
  setObjectName("ScreenBgWnd");
  setStyleSheet("background-color:black;");
  setAttribute(Qt::WA_StyledBackground);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  setAutoFillBackground(true);
  // A negative count means the caller gave none, so the desktop is asked. With two or more screens
  // the window is hidden here.
  if (screenCount < 0) screenCount = QGuiApplication::screens().size();
  if (screenCount == 1)
    std::printf("go into nScreenCount : 1\n");
  else if (screenCount == 0)
    std::printf("go into nScreenCount : 0\n");
  else
    hide();
  if (screen.isEmpty()) {
    QScreen* primary = QGuiApplication::primaryScreen();
    screen = primary ? primary->geometry() : QRect(0, 0, 1920, 1080);
  }
  m_screen = screen;
  resize(screen.size());
  setGeometry(screen);
  setWindowOpacity(0.99);
}

// Escape shrinks the window to half size in the middle: for 1920 x 1080 that is 960 x 540 at (480,
// 270). Tab brings back the full size.
void ScreenBgWnd::keyPressEvent(QKeyEvent* event) {
  const int w = m_screen.width(), h = m_screen.height();
  if (event->key() == Qt::Key_Escape) {
    resize(w / 2, h / 2);
    move(w / 4, h / 4);
  } else if (event->key() == Qt::Key_Tab) {
    resize(w, h);
    move(0, 0);
  }
  // Every other key is swallowed.
  event->accept();
}

// ---- VideoWnd ---------------------------------------------------------------------------------

VideoWnd::VideoWnd(QWidget* parent, QSize screen, int screenCount)
    : QPlainWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                               Qt::WindowMinimizeButtonHint) {
  setObjectName("VideoWnd");
  setWindowFlags(windowFlags() & ~Qt::WindowStaysOnTopHint);
  setAttribute(Qt::WA_PaintOnScreen);
  setMouseTracking(true);
  setMinimumSize(0, 0);

  if (screen.isEmpty()) {
    QScreen* primary = QGuiApplication::primaryScreen();
    screen = primary ? primary->geometry().size() : QSize(1920, 1080);
  }
  m_nScreenCount = screenCount >= 0 ? screenCount : QGuiApplication::screens().size();
  // The unit is the largest u for which 16u x 9u fits the screen: 1920 x 1200 gives min(120,
  // 133.3) = 120, so a picture of at most 1920 x 1080. DynamicLayout and ResizeStep take their
  // limits from it.
  m_dFitUnit = std::min(screen.width() / 16.0, screen.height() / 9.0);
  setMaximumSize(screen);
  setStyleSheet("background-color:black;");

  m_pRender = new SDLRenderWnd(false, this);
  m_pRender->setObjectName("VideoWnd_render");
  m_pRender->installEventFilter(this);
  m_bFilterInstalled = true;
  // Picture 0 starts as not shown, so ShowRemoteVideo drops it until SetLocalShow(true).
  m_shown.insert(0, false);

  m_pLeftColumn = new QVBoxLayout();
  m_pRightColumn = new QVBoxLayout();
  m_pMainLayout = new QHBoxLayout();
  for (QBoxLayout* l : {static_cast<QBoxLayout*>(m_pLeftColumn), static_cast<QBoxLayout*>(m_pRightColumn),
                        static_cast<QBoxLayout*>(m_pMainLayout)}) {
    l->setSpacing(0);
    l->setContentsMargins(0, 0, 0, 0);
  }
  // The render window starts in the right column only until the first DynamicLayout or
  // ClearLayout; EmptyLayouts then deletes both columns, and DynamicLayout places it directly in
  // the main layout.
  m_pRightColumn->addWidget(m_pRender);
  m_pMainLayout->addLayout(m_pLeftColumn);
  m_pMainLayout->addLayout(m_pRightColumn);
  setLayout(m_pMainLayout);

  SDLRenderWnd::RegisterMetaTypes();
  m_nScreenWidth = screen.width();
  m_nScreenHeight = screen.height();
  m_pRender->setMouseTracking(true);

  m_opacityTimer.setSingleShot(false);
  connect(&m_opacityTimer, &QTimer::timeout, this, &VideoWnd::onSetWindowOpacity);
  // The wall stays fully transparent until onSetWindowOpacity runs after the first layout.
  setWindowOpacity(0);
}

VideoWnd::~VideoWnd() {
  AbortFrames();
}

// Makes ShowRemoteVideo refuse new pictures, lets a waiting caller leave at its next 50 ms poll,
// and makes hand-overs still queued skip their drawing.
void VideoWnd::AbortFrames() {
  m_bAbort = true;
}

// ---- frames -----------------------------------------------------------------------------------

void VideoWnd::ShowRemoteVideo(const unsigned char* data, int width, int height, int id) {
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  ++m_nReportCalls;
  if (m_nReportStart < 0) m_nReportStart = now;
  // The call count is printed and reset about every 30 seconds. It counts calls, including those
  // dropped just below, not drawn pictures.
  if (now - m_nReportStart >= 30000) {
    std::printf("VideoWnd ShowRemoteVideo calls=%d\n", m_nReportCalls);
    std::printf("VideoWnd ShowRemoteVideo mChangWinFlag=%d\n", m_bChangWinFlag ? 1 : 0);
    m_nReportCalls = 0;
    m_nReportStart = now;
  }
  if (!GetShowFlag(id) || m_bAbort) return;
  if (QThread::currentThread() == thread()) {  // tolerated: draw at once
    m_pRender->PresentFrame(data, width, height);
    ++m_nPresentedFrames;
    return;
  }
  // A blocking hand-over that can be given up: the caller waits until the GUI thread has drawn the
  // picture, but never past AbortFrames, so the end of the run cannot hang on a queued picture.
  auto done = std::make_shared<QSemaphore>(0);
  // The picture is not copied: data is the caller's buffer, so the caller has to stay blocked
  // until the release. The semaphore is shared because the lambda may still run after the caller
  // gave up, and the QPointer turns null if the render window is gone by then.
  QPointer<SDLRenderWnd> render(m_pRender);
  corvane::gui::RunOnGui(this, [this, render, data, width, height, done]() {
    if (!m_bAbort && render) {
      render->PresentFrame(data, width, height);
      ++m_nPresentedFrames;
    }
    // Released even when nothing was drawn, otherwise the caller would keep polling until an
    // abort.
    done->release();
  });
  while (!done->tryAcquire(1, 50)) {
    if (m_bAbort) return;
  }
}

void VideoWnd::SetShowFlag(int id, bool shown) {
  QMutexLocker lock(&m_shownMutex);
  m_shown[id] = shown;
}

// An id that was never set counts as not shown. The mutex is needed because frame threads read the
// map while the GUI thread changes it.
bool VideoWnd::GetShowFlag(int id) {
  QMutexLocker lock(&m_shownMutex);
  return m_shown.value(id, false);
}

void VideoWnd::SetLocalShow(bool show) {
  CORVANE_GUI_ONLY();
  std::printf("VideoWnd SetLocalShow()[0]=%d\n", show ? 1 : 0);
  SetShowFlag(0, show);
  // Cleared in both directions, so the last picture of the previous source does not stay on the
  // wall.
  m_pRender->Clear();
  // The filter is installed only while the local picture is off, so eventFilter's resizing stops
  // when it is shown. m_bFilterInstalled keeps installs and removals paired when the same value is
  // set twice.
  if (show && m_bFilterInstalled) {
    m_pRender->removeEventFilter(this);
    m_bFilterInstalled = false;
  } else if (!show && !m_bFilterInstalled) {
    m_pRender->installEventFilter(this);
    m_bFilterInstalled = true;
  }
}

void VideoWnd::ClearVideoWindow(int) {
  CORVANE_GUI_ONLY();
  m_pRender->Clear();
}

void VideoWnd::SaveRenderImage(const QImage& image) {
  CORVANE_GUI_ONLY();
  m_pRender->SetIconImage(image);
}

// The id is ignored because one render window draws all pictures; the wall and that window change
// together.
void VideoWnd::SetVideoVisible(int, bool visible) {
  CORVANE_GUI_ONLY();
  setVisible(visible);
  m_pRender->setVisible(visible);
}

// Only stores the flag and tells the presenter; the wall's own opacity follows the next time
// onSetWindowOpacity runs.
void VideoWnd::SetVideoOn(bool on) {
  CORVANE_GUI_ONLY();
  m_bVideoOn = on;
  if (m_pPresenter) m_pPresenter->SetAudioWndVisible(on);
}

// ---- layout -----------------------------------------------------------------------------------

void VideoWnd::EmptyLayouts() {
  for (QBoxLayout* column :
       {static_cast<QBoxLayout*>(m_pLeftColumn), static_cast<QBoxLayout*>(m_pRightColumn)}) {
    if (column == nullptr) continue;
    for (int i = column->count() - 1; i >= 0; --i) {
      QLayoutItem* item = column->takeAt(i);
      if (item->widget()) item->widget()->hide();
      delete item;
    }
  }
  for (int i = m_pMainLayout->count() - 1; i >= 0; --i) {
    QLayoutItem* item = m_pMainLayout->takeAt(i);
    if (item->widget()) {
      item->widget()->hide();
      delete item;
    } else if (item->layout() == m_pLeftColumn || item->layout() == m_pRightColumn) {
      // The columns leave the main layout for good after the first pass.
      QLayout* column = item->layout();
      // The member is cleared before the column is deleted, so the next pass skips it through the
      // null check above. A nested layout is its own layout item, hence a single delete.
      if (column == m_pLeftColumn) m_pLeftColumn = nullptr;
      if (column == m_pRightColumn) m_pRightColumn = nullptr;
      delete column;
    } else {
      delete item;
    }
  }
}

// Rebuilds the wall for count videos. Counts 1 to 4 share the same layout, one render window of at
// most 16 x 9 fit units; any other count leaves the layout empty. EmptyLayouts has hidden the
// render window, and the timer started here shows it again.
void VideoWnd::DynamicLayout(int count, bool, bool flagA, bool localShow) {
  CORVANE_GUI_ONLY();
  m_nLayoutCount = count;
  m_bFlagA = flagA;
  m_bLocalShowFlag = localShow;
  m_bSizeChanging = true;
  EmptyLayouts();
  if (count >= 1 && count <= 4) {
    std::printf("DynamicLayout iCount = %d\n", count);
    m_pRender->setMinimumSize(0, 0);
    m_pRender->setMaximumSize(static_cast<int>(16 * m_dFitUnit), static_cast<int>(9 * m_dFitUnit));
    m_pMainLayout->addWidget(m_pRender);
  }
  m_opacityTimer.start(5);
  m_bSizeChanging = false;
}

void VideoWnd::ClearLayout() {
  CORVANE_GUI_ONLY();
  EmptyLayouts();
}

void VideoWnd::onSetWindowOpacity() {
  CORVANE_GUI_ONLY();
  // The timer repeats, so it must be stopped here or the slot would run every 5 ms.
  m_opacityTimer.stop();
  SetVideoVisible(0, true);
  // With video off the wall is still a visible window, only fully transparent.
  setWindowOpacity(m_bVideoOn ? 0.99 : 0.0);
  if (m_pScreenBgWnd) m_pScreenBgWnd->hide();
  m_bSizeChanging = false;
}

// ---- mouse ------------------------------------------------------------------------------------

bool VideoWnd::ResizeStep(const QRect& pressed, int d, int screenHeight, double fitUnit, QRect* out) {
  QRect r = pressed;
  r.setLeft(r.left() + d);
  r.setTop(static_cast<int>(static_cast<float>(r.top()) + static_cast<float>(d) * 0.5625f));
  if (!(screenHeight / 8 < r.height() && r.height() < screenHeight)) return false;
  // The height is derived again from the width, which keeps 16:9 even if the pressed rectangle was
  // not exactly that shape.
  r.setHeight(static_cast<int>(static_cast<float>(r.width()) * 0.5625f));
  if (!(r.width() < 16 * fitUnit)) return false;
  *out = r;
  return true;
}

void VideoWnd::ApplyResize(const QPoint& globalPos) {
  QRect r;
  // Each step starts from the geometry at the press, not the current one, so rounding does not add
  // up during a drag. A refused step leaves the wall as it is.
  if (ResizeStep(m_pressGeometry, globalPos.x() - m_pressCursor.x(), m_nScreenHeight, m_dFitUnit, &r)) {
    setGeometry(r);
    m_bMoved = true;
  }
}

void VideoWnd::mousePressEvent(QMouseEvent* event) {
  // A drag starts only on the picture, but geometry and cursor are recorded for every press, since
  // ApplyResize measures from them.
  if (event->button() == Qt::LeftButton && m_pRender->geometry().contains(event->pos())) {
    m_bLeftPress = true;
    m_pressPoint = event->pos();
  }
  m_pressGeometry = geometry();
  m_pressCursor = event->globalPos();
}

void VideoWnd::mouseReleaseEvent(QMouseEvent*) {
  m_bLeftPress = false;
  QApplication::restoreOverrideCursor();
  std::printf("VideoWnd mouseReleaseEvent m_bLeftPress == %d\n", m_bLeftPress ? 1 : 0);
}

void VideoWnd::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || width() <= 0) return;
  // The picture is stretched over the render window, which need not be 16:9 (two or three videos
  // make the wall wider): the point goes to the presenter in a picture of 1920 x 1080.
  QRect r = m_pRender && m_pRender->isVisible() ? m_pRender->geometry() : rect();
  if (r.width() <= 0 || r.height() <= 0) r = rect();
  // The axes scale separately: in a 1920 x 540 render window fx is 1 and fy is 2, so a click at
  // (960, 270) is sent as (960, 540).
  const float fx = 1920.0f / static_cast<float>(r.width());
  const float fy = 1080.0f / static_cast<float>(std::max(1, r.height()));
  const int x = static_cast<int>(std::lround((event->pos().x() - r.x()) * fx));
  const int y = static_cast<int>(std::lround((event->pos().y() - r.y()) * fy));
  if (m_pPresenter) m_pPresenter->SendVideoSizeRequest(x, y);
}

// Chooses between resizing, moving and just setting the cursor. Nothing happens with two or more
// screens or in full screen.
void VideoWnd::mouseMoveEvent(QMouseEvent* event) {
  if (m_nScreenCount >= 2 || m_nFullScreen == 1) return;
  QRect g = geometry();
  if (m_nLayoutCount == 0) {
    g.setWidth(static_cast<int>(g.height() * 1.7777778));
    setGeometry(g);
  }
  // dx and dy are the reach of the corner zones, as fractions of the wall. With one video at 960 x
  // 540, dx is 160 and dy is 135 when the seat is shown, 90 otherwise.
  int dx, dy;
  if (m_nLayoutCount > 2) {
    dx = g.width() / 8;
    dy = g.height() / 8;
  } else if (m_nLayoutCount == 1) {
    dx = g.width() / 6;
    dy = m_seat->shown ? g.height() / 4 : g.height() / 6;
  } else if (m_nLayoutCount == 2) {
    dx = g.width() / 6;
    dy = g.height() / 4;
  } else {
    dx = g.width() / 6;
    dy = g.height() / 6;
  }
  const QPoint global = event->globalPos();
  const QRect frame = frameGeometry();
  const QPoint fromTopLeft = global - frame.topLeft();
  const QPoint fromBottomLeft = global - frame.bottomLeft();
  int found = kNone;
  if (std::abs(fromTopLeft.x()) < dx && std::abs(fromTopLeft.y()) < dy) {
    found = kTopLeft;
  } else if (std::abs(fromBottomLeft.x()) < dx && std::abs(fromBottomLeft.y()) < dy) {
    found = kBottomLeft;
  } else if (m_nCorner == kTopLeft || m_nCorner == kBottomLeft) {
    // The cursor can leave the corner zone during a drag; the resize goes on until the button is
    // released, and the wall is not moved instead.
    if (m_bLeftPress) {
      if (m_nLayoutCount == 1) ApplyResize(global);
      return;
    }
    m_nCorner = kNone;
  }
  if (found != kNone) {
    m_pRender->setFocus();
    m_pRender->setCursor(found == kTopLeft ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
    // Either corner resizes the wall; the bottom-right corner stays where it is.
    if (m_nLayoutCount == 1 && m_bLeftPress) ApplyResize(global);
    m_nCorner = found;
    return;
  }
  m_pRender->setCursor(Qt::ArrowCursor);
  if (m_bLeftPress) {
    QPoint p = event->pos() + pos() - m_pressPoint;
    // Keeps the wall on the screen: a 640 wide wall on a 1920 wide screen gets x from 0 to 1280.
    // The outer max wins, so a wall larger than the screen sits at 0.
    p.setX(std::max(0, std::min(p.x(), m_nScreenWidth - g.width())));
    p.setY(std::max(0, std::min(p.y(), m_nScreenHeight - g.height())));
    move(p);
    m_bMoved = true;
  }
  m_nCorner = kNone;
}

// Continues a corner resize from mouse moves that reach the render window, under the same
// one-video rule as mouseMoveEvent. It returns false in every case, so the render window still
// gets its events.
bool VideoWnd::eventFilter(QObject* watched, QEvent* event) {
  if (m_nScreenCount >= 2) return false;
  if (watched == m_pRender && m_bResizeByPicture && event->type() == QEvent::MouseMove) {
    auto* me = static_cast<QMouseEvent*>(event);
    if ((me->buttons() & Qt::LeftButton) && m_bLeftPress && m_nFullScreen == 0 &&
        (m_nCorner == kTopLeft || m_nCorner == kBottomLeft) && m_nLayoutCount == 1)
      ApplyResize(me->globalPos());
  }
  return false;
}

// ---- VideoTipWnd ------------------------------------------------------------------------------

VideoTipWnd::VideoTipWnd(QWidget* parent, bool on, QSize screen) : TransparentTipWnd(parent) {
  if (objectName().isEmpty()) setObjectName("VideoTipWnd");
  resize(200, 50);
  setStyleSheet("QLabel#label\n{\n\tfont-size:16px;\n\tcolor:#ffffff;\n}\n");
  auto* layout = new QHBoxLayout(this);
  layout->setObjectName("horizontalLayout");
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);
  m_pLabel = new QLabel(this);
  m_pLabel->setObjectName("label");
  m_pLabel->setAlignment(Qt::AlignCenter);
  layout->addWidget(m_pLabel);
  setWindowTitle(QCoreApplication::translate("VideoTipWnd", "VideoWnd"));
  if (screen.isEmpty()) {
    QScreen* primary = QGuiApplication::primaryScreen();
    screen = primary ? primary->geometry().size() : QSize(1920, 1080);
  }
  const corvane::ui::ScreenScale s(screen, corvane::ui::ScreenScale::kHorizontal);
  // Both sides use the horizontal scale, so the tip keeps its 4:1 shape on any screen.
  resize(s.X(200), s.X(50));
  // The label's own style sheet takes precedence over the one inherited from the window, so this
  // scaled font replaces the fixed 16px.
  m_pLabel->setStyleSheet(corvane::ui::Css("QLabel").Font(s.FontX(16)).Color("#ffffff"));
  m_pLabel->setText(on ? QString::fromUtf8("视频通话已开启") : QString::fromUtf8("视频通话已关闭"));
  move(s.X(75), s.X(458));
}
