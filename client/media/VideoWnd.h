// The video wall: the window that shows the meeting's composite picture in one SDL render window,
// kept within the largest 16:9 rectangle that fits the primary screen and centred in the wall. It
// lies above the black background window (ScreenBgWnd). With the full-screen flag set it cannot be
// moved or resized; with it cleared it floats and is dragged by its picture and resized, keeping
// 16:9, by its top-left or bottom-left corner. A double click asks the hub to enlarge the member
// under the cursor. The wall stays fully transparent until a layout pass has shown it.
//
// Threads: ShowRemoteVideo and SetShowFlag run on the hub's frame hand-off threads; ShowRemoteVideo
// returns once the GUI thread has drawn the picture (or the wall stopped presenting, AbortFrames).
// Flag readers (GetSizeChangWinFlag, GetLeftPressFlag) may run on any thread. Everything else runs
// on the GUI thread.
#pragma once

#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cstdint>

#include "QPlainWidget.h"
#include "SeatState.h"
#include "TransparentTipWnd.h"

class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class SDLRenderWnd;
class VideoInterface;

// The black full-screen window behind the wall: a stay-on-top tool window of the annotation
// surface, with the wall as its own child window (each still shows and hides by itself).
// Escape makes it half the screen in the screen's middle, Tab the full screen again. With two or
// more screens it hides itself at construction.
class ScreenBgWnd : public QWidget {
  Q_OBJECT
 public:
  // screen: the primary screen's rectangle and the screen count (taken from the desktop when
  // empty / below 0).
  explicit ScreenBgWnd(QWidget* parent = nullptr, QRect screen = QRect(), int screenCount = -1);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QRect m_screen;
};

class VideoWnd : public QPlainWidget {
  Q_OBJECT
 public:
  // screen: the primary screen's size and count (taken from the desktop when empty / below 0).
  explicit VideoWnd(QWidget* parent = nullptr, QSize screen = QSize(), int screenCount = -1);
  ~VideoWnd() override;

  void SetPresenter(VideoInterface* presenter) { m_pPresenter = presenter; }
  void SetScreenBgWnd(ScreenBgWnd* bg) { m_pScreenBgWnd = bg; }

  // Frames (hand-off threads; never the GUI thread's job, but tolerated there).
  void ShowRemoteVideo(const unsigned char* data, int width, int height, int id);
  // From now on ShowRemoteVideo returns at once and queued pictures are not drawn (end of run).
  void AbortFrames();

  // Per-id operations.
  void SetShowFlag(int id, bool shown);
  bool GetShowFlag(int id);
  void SetLocalShow(bool show);
  void ClearVideoWindow(int id);
  void SaveRenderImage(const QImage& image);
  void SetVideoVisible(int id, bool visible);

  // Layout.
  void DynamicLayout(int count, bool fullScreen, bool flagA, bool localShow);
  void ClearLayout();

  // Flags.
  void SetFullScreenFlag(int value) { m_nFullScreen = value; }
  int GetFullScreenFlag() const { return m_nFullScreen; }
  void SetChangWinFlag(bool b) { m_bChangWinFlag = b; }
  bool GetSizeChangWinFlag() const { return m_bSizeChanging; }
  bool GetMovedFlag() const { return m_bMoved; }
  bool GetLeftPressFlag() const { return false; }
  void SetVideoOn(bool on);
  bool GetVideoOn() const { return m_bVideoOn; }
  // The seat as the windows took it in; the layout leaves the own tile more room with it. The
  // video presenter shares its SeatState with the wall it is given.
  void SetAssign(bool b) { m_seat->shown = b; }
  void ShareSeat(corvane::hub::SeatStatePtr seat) { m_seat = std::move(seat); }
  void SetPictureResizeMode(bool b) { m_bResizeByPicture = b; }
  void SetCameraCount(int n) { m_nCameraCount = n; }
  void SetLocalShowFlag(bool b) { m_bLocalShowFlag = b; }

  SDLRenderWnd* RenderWnd() const { return m_pRender; }
  double FitUnit() const { return m_dFitUnit; }
  int LayoutCount() const { return m_nLayoutCount; }
  int PresentedCount() const { return m_nPresentedFrames; }

  // Corner resize step: the new geometry for a horizontal drag of d pixels from `pressed`; false
  // when the result would leave the allowed sizes (then nothing changes).
  static bool ResizeStep(const QRect& pressed, int d, int screenHeight, double fitUnit, QRect* out);

 signals:
  void re_insert_capture();
  void new_insert_capture();

 public slots:
  void onSetWindowOpacity();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  enum Corner { kNone = -1, kTopLeft = 0, kBottomLeft = 2 };
  void EmptyLayouts();
  void ApplyResize(const QPoint& globalPos);

  SDLRenderWnd* m_pRender = nullptr;
  QPointer<ScreenBgWnd> m_pScreenBgWnd;
  VideoInterface* m_pPresenter = nullptr;
  QMutex m_shownMutex;
  QMap<int, bool> m_shown;
  bool m_bResizeByPicture = true;
  int m_nCameraCount = 0;
  std::atomic<bool> m_bChangWinFlag{false};
  QVBoxLayout* m_pLeftColumn = nullptr;
  QVBoxLayout* m_pRightColumn = nullptr;
  QHBoxLayout* m_pMainLayout = nullptr;
  bool m_bLeftPress = false;
  QRect m_pressGeometry;
  QPoint m_pressCursor;
  QPoint m_pressPoint;
  int m_nCorner = kNone;
  int m_nScreenWidth = 0;
  int m_nScreenHeight = 0;
  int m_nScreenCount = 1;
  double m_dFitUnit = 0;
  int m_nLayoutCount = 0;
  int m_nFullScreen = 1;
  corvane::hub::SeatStatePtr m_seat = std::make_shared<corvane::hub::SeatState>();
  QTimer m_opacityTimer;
  bool m_bMoved = false;
  std::atomic<bool> m_bSizeChanging{false};
  bool m_bVideoOn = true;
  bool m_bFlagA = false;
  bool m_bLocalShowFlag = false;
  bool m_bFilterInstalled = false;

  // Frame report and hand-off.
  std::atomic<bool> m_bAbort{false};
  std::atomic<int> m_nPresentedFrames{0};
  int m_nReportCalls = 0;
  qint64 m_nReportStart = -1;
};

// The short notice that the video call was switched on or off.
class VideoTipWnd : public TransparentTipWnd {
  Q_OBJECT
 public:
  VideoTipWnd(QWidget* parent, bool on, QSize screen = QSize());
  QLabel* Label() const { return m_pLabel; }

 private:
  QLabel* m_pLabel = nullptr;
};
