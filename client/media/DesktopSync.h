// The desktop-share sender: turns the local screen into encoded desk records.
//
// DesktopSync is a thread that owns a desktop capturer and a screen encoder. It converts each
// grabbed bitmap into top-down 24-bit rows and feeds the encoder, whose send callback (set by the
// desktop presenter) carries the records away as desk messages. Two modes:
//   1 H.264: a second thread (CaptureThead) grabs a scaled-down screen every 55 ms into a
//            two-slot ring; the encode loop always takes the newest bitmap.
//   2 tile:  the encode loop grabs by itself once per period (200 ms), and waits one period more
//            after a grab that sent something. Cursor positions are reported by Qt signals and a
//            full refresh is forced every two minutes.
// Threads: construction, SetSyncMode, Start, Stop, the timers and the setters run on the GUI
// thread; run() is the encode thread (the send callback runs on it).
#pragma once

#include <QObject>
#include <QRect>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "framlo/desk_codec.h"
#include "vistrel/vistrel.h"

class QWidget;

// Set where the older full-screen copy capturer must be used (and the overlay widgets painted
// into each picture by the sender); also forced by CORVANE_LEGACY_CAPTURE=1.
extern std::atomic<bool> g_bLegacyWindows;
// Set while the participant list's modal access dialog is open (no overlay is painted then).
extern std::atomic<bool> g_bAccessDialogOpen;

// Width and height rounded up to multiples of 4.
QRect RoundUpTo4(const QRect& rc);
// The H.264 capture rectangle of a screen: the screen, but 1536 x 864 from 1536 pixels wide on.
QRect H264CaptureRect(const QRect& screen);

// The two-slot bitmap ring between the capture thread and the encode thread: the newest grab
// always wins; an older one that was not taken yet is deleted.
class BitmapRing {
 public:
  ~BitmapRing() { Empty(); }
  void Push(HBITMAP bitmap, uint32_t tick);
  // False when no bitmap was there. The bitmap returned belongs to the caller.
  bool Pop(HBITMAP* bitmap, uint32_t* tick);
  void Empty();

 private:
  struct Slot {
    HBITMAP bitmap = nullptr;
    uint32_t tick = 0;
  };
  std::mutex m_lock;
  Slot m_slots[2];
  int m_write = 0;  // the slot the next grab goes to; the other one holds the newest
};

class CaptureThead : public QThread {
 public:
  CaptureThead(std::shared_ptr<VistrelInterface> capturer, QObject* owner);
  ~CaptureThead() override;
  void Start();
  void Stop();
  BitmapRing& Ring() { return m_ring; }
  void AddOverlayWidget(QWidget* widget);
  // Milliseconds slept before the first grab and waited for the thread at stop.
  std::atomic<int> m_nInterval{30};
  // Frames grabbed so far (for tests and figures).
  std::atomic<int> m_nGrabbed{0};
  // Milliseconds to wait before grab `count` of a run whose first grab was `elapsedMs` ago:
  // grab n is due 55 x n ms after the first, so a late grab is followed by the next one due
  // without a wait.
  static int GrabDelayMs(int count, int32_t elapsedMs);

 protected:
  void run() override;

 private:
  void PaintOverlays(VistrelBitmap* bitmap);
  std::set<QWidget*> m_overlays;
  std::mutex m_overlayLock;
  BitmapRing m_ring;
  std::atomic<bool> m_bStop{true};
  std::shared_ptr<VistrelInterface> m_pCapturer;
};

class DesktopSync : public QThread {
  Q_OBJECT
 public:
  // capturer: for tests; by default the one the platform asks for.
  DesktopSync(QRect h264Rect, QRect tileRect, QObject* parent,
              std::shared_ptr<VistrelInterface> capturer = nullptr);
  ~DesktopSync() override;

  bool SetSyncMode(int mode, bool force);
  int GetSyncMode() const { return m_nSyncMode; }
  void Start();
  void Stop();
  void SetSendCallback(DeskSendCallback cb, void* user);
  void ForceKeyFrame();
  int SetQp(int qp);
  void OnDeskEncCtrl(int state);
  void SetDrawCursor(bool draw);
  void AddOverlayWidget(QWidget* widget);

  QSize H264Size() const { return m_h264Size; }
  QSize TileSize() const { return m_tileSize; }
  int CaptureInterval() const { return m_pCaptureThread->m_nInterval; }
  int Period() const { return m_nPeriod; }
  bool IsRest() const { return m_bRest; }
  // Tile mode: grabs wait while the desk flow is closed (see OnDeskEncCtrl).
  bool IsHeld() const;
  bool CursorTimersActive() const { return m_pCursorTimer->isActive() && m_pCursorRepeatTimer->isActive(); }
  // Frames handed to the encoder so far.
  int EncodedCount() const { return m_nEncoded; }
  // The position source of the cursor timers (tests); QCursor::pos by default.
  void SetCursorSource(std::function<QPoint()> source) { m_cursorSource = std::move(source); }

 signals:
  void sendCurPos(int x, int y);
  void sendCurPosA(int x, int y);
  void TimerSendCurPosAStart();

 public slots:
  void onTimerSendCurPos();
  void onTimerSendCurPosA();
  void onTimerRefreshBPG();
  void onTimerSendCurPosAStart();

 protected:
  void run() override;

 private:
  bool EncodeBitmap(HBITMAP bitmap, uint32_t tick);
  QPoint CursorNow() const;

  std::atomic<bool> m_bStop{true};
  std::shared_ptr<DeskEncoder> m_pEncoder;
  std::mutex m_encoderLock;
  std::atomic<int> m_nSyncMode{0};
  std::shared_ptr<VistrelInterface> m_pCapturer;
  std::atomic<bool> m_bRest{false};
  // Tile mode, desk flow closed: no grab before this tick (0: none held). A bound, so that a flow
  // notice lost with its transport cannot stop the share's pictures for good.
  std::atomic<uint32_t> m_holdUntil{0};
  QTimer* m_pCursorTimer = nullptr;
  QTimer* m_pCursorRepeatTimer = nullptr;
  QTimer* m_pRefreshTimer = nullptr;
  CaptureThead* m_pCaptureThread = nullptr;

  QRect m_h264Rect, m_tileRect;
  QSize m_h264Size, m_tileSize;
  std::atomic<int> m_nPeriod{30};
  QPoint m_lastCursor{0, 0};
  std::vector<uint8_t> m_frame;
  std::atomic<int> m_nEncoded{0};
  DeskSendCallback m_sendCb = nullptr;
  void* m_sendUser = nullptr;
  std::function<QPoint()> m_cursorSource;
};
