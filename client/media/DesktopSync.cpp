/*
 * Grabs the shared screen and feeds it to an encoder in one of two modes. In mode 1 (H.264) a
 * capture thread pushes grabs into a two-slot ring and DesktopSync::run pops and encodes the
 * newest; in mode 2 (tiles) run grabs and encodes by itself, while timers report the cursor apart
 * from the picture. SetSyncMode must come before Start, with the thread stopped, since it sets the
 * encoder and the sizes that run reads without a lock. The encoder pointer is shared between
 * threads under m_encoderLock, and flow notices pause or hurry the tile loop through atomic
 * values.
 */
#include "DesktopSync.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QImage>
#include <QMetaObject>
#include <QPainter>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corvane/tick.h"
#include "ostrel/meeting_codes.h"

// The first flag selects GDI capture and lets the capture thread paint the overlays into its
// grabs; the second suspends that painting while it is set. Both are atomic because the capture
// thread reads them for each grab.
std::atomic<bool> g_bLegacyWindows{false};
std::atomic<bool> g_bAccessDialogOpen{false};

namespace {
// The tile-mode and H.264-mode capture values shared by the two threads.
constexpr int kH264Interval = 60;
constexpr int kTileInterval = 180;
constexpr int kTilePeriod = 200;
constexpr int kFrameSpacingMs = 55;
// Longest time a closed desk flow holds the tile sender's grabs without a notice that it opened.
constexpr uint32_t kFlowHoldMs = 3000;

int Up4(int v) {
  // Integer division after adding 3 rounds up: 1366 becomes 1368, and 1368 stays.
  return (v + 3) / 4 * 4;
}
}  // namespace

QRect RoundUpTo4(const QRect& rc) {
  return {rc.x(), rc.y(), Up4(rc.width()), Up4(rc.height())};
}

QRect H264CaptureRect(const QRect& screen) {
  // 1536 x 864 is 1920 x 1080 scaled by 0.8, and both sides are multiples of 4, so RoundUpTo4
  // leaves them alone. Narrower screens keep their own size.
  if (screen.width() >= 1536) return {screen.x(), screen.y(), 1536, 864};
  return screen;
}

// ---- Bitmap ring --------------------------------------------------------------------------

void BitmapRing::Push(HBITMAP bitmap, uint32_t tick) {
  std::lock_guard<std::mutex> lock(m_lock);
  Slot& slot = m_slots[m_write];
  // The ring owns what is pushed. A grab nobody popped is deleted when its slot comes round again,
  // so a slow encoder costs frames, not memory.
  if (slot.bitmap) VistrelDeleteBitmap(slot.bitmap);
  slot.bitmap = bitmap;
  slot.tick = tick == 0 ? 1 : tick;  // 0 marks an empty slot
  m_write = (m_write + 1) % 2;
}

bool BitmapRing::Pop(HBITMAP* bitmap, uint32_t* tick) {
  std::lock_guard<std::mutex> lock(m_lock);
  // The newest grab is the one written last; an older one still waiting is stale by now and goes,
  // so that the encoder never gets a grab older than one it already had.
  const int newest = (m_write + 1) % 2;
  Slot& older = m_slots[m_write];
  Slot& slot = m_slots[newest];
  *bitmap = slot.bitmap;
  *tick = slot.tick;
  const bool had = slot.tick != 0 && slot.bitmap != nullptr;
  // Clearing the slot hands the bitmap to the caller, who must delete it. After pushes of A and B,
  // Pop returns B and deletes A.
  slot = Slot{};
  if (had) {
    if (older.bitmap) VistrelDeleteBitmap(older.bitmap);
    older = Slot{};
  }
  return had;
}

void BitmapRing::Empty() {
  std::lock_guard<std::mutex> lock(m_lock);
  for (Slot& slot : m_slots) {
    if (slot.bitmap) VistrelDeleteBitmap(slot.bitmap);
    slot = Slot{};
  }
  m_write = 0;
}

// ---- Capture thread (H.264 mode) ----------------------------------------------------------

CaptureThead::CaptureThead(std::shared_ptr<VistrelInterface> capturer, QObject* owner)
    : QThread(owner), m_pCapturer(std::move(capturer)) {}

CaptureThead::~CaptureThead() {
  m_bStop = true;
  // No time limit here: run uses the ring and the overlay list, which must outlive it.
  wait();
}

void CaptureThead::Start() {
  m_bStop = false;
  start();
}

void CaptureThead::Stop() {
  m_bStop = true;
  // The wait is limited to one capture interval so that a slow grab cannot hold up the caller for
  // long; the destructors do the unlimited wait.
  wait(static_cast<unsigned long>(std::max(1, m_nInterval.load())));
  m_ring.Empty();
}

void CaptureThead::AddOverlayWidget(QWidget* widget) {
  std::lock_guard<std::mutex> lock(m_overlayLock);
  if (widget) m_overlays.insert(widget);
}

void CaptureThead::PaintOverlays(VistrelBitmap* bitmap) {
  std::lock_guard<std::mutex> lock(m_overlayLock);
  if (m_overlays.empty() || !bitmap->bits) return;
  // This image wraps the grab's own pixels without copying them, so whatever the painter draws
  // lands directly in the bitmap that goes to the encoder.
  QImage target(bitmap->bits.get(), bitmap->width, bitmap->height, bitmap->stride, QImage::Format_RGB32);
  QPainter painter(&target);
  for (QWidget* widget : m_overlays) {
    // Widgets are never rendered off the GUI thread: the whiteboard hands out a copy of its
    // canvas, taken under its own lock.
    QImage picture;
    if (!QMetaObject::invokeMethod(widget, "GrabCanvas", Qt::DirectConnection,
                                   Q_RETURN_ARG(QImage, picture)) ||
        picture.isNull()) {
      continue;
    }
    painter.drawImage(QRect(0, 0, bitmap->width, bitmap->height), picture);
  }
}

int CaptureThead::GrabDelayMs(int count, int32_t elapsedMs) {
  // Measuring from the start rather than from the last grab keeps delays from adding up. Frame 3
  // is due at 165 ms: at 120 ms the result is 45, and at 170 ms it is 0, so a late thread catches
  // up without sleeping.
  const int due = count * kFrameSpacingMs;
  return elapsedMs >= 0 && elapsedMs < due ? due - elapsedMs : 0;
}

void CaptureThead::run() {
  msleep(static_cast<unsigned long>(std::max(0, m_nInterval.load())));
  uint32_t start = 0;
  int count = 0;
  uint32_t lastReport = corvane::TickMs();
  int reported = 0;
  while (true) {
    HBITMAP bitmap = nullptr;
    int tick = 0;
    if (m_pCapturer && m_pCapturer->Capture(&bitmap, &tick) && bitmap) {
      if (g_bLegacyWindows && !g_bAccessDialogOpen) PaintOverlays(bitmap);
      m_ring.Push(bitmap, static_cast<uint32_t>(tick));
      ++m_nGrabbed;
      ++reported;
    }
    if (m_bStop) break;
    // Frame n is due 55 x n ms after the start.
    ++count;
    const uint32_t now = corvane::TickMs();
    if (start == 0) {
      start = now;
      count = 0;
    }
    const int32_t elapsed = corvane::TickDiff(now, start);
    // A negative difference means the tick distance no longer fits the signed range, so the
    // schedule starts afresh from now.
    if (elapsed < 0) {
      start = now;
      count = 0;
    } else if (const int delay = GrabDelayMs(count, elapsed); delay > 0) {
      msleep(static_cast<unsigned long>(delay));
    }
    if (corvane::TickDiff(corvane::TickMs(), lastReport) > 100) {
      std::printf("=========================================desk===>cnt=%d\n", reported);
      reported = 0;
      lastReport = corvane::TickMs();
    }
  }
}

// ---- DesktopSync --------------------------------------------------------------------------

DesktopSync::DesktopSync(QRect h264Rect, QRect tileRect, QObject* parent,
                         std::shared_ptr<VistrelInterface> capturer)
    : QThread(parent), m_h264Rect(h264Rect), m_tileRect(tileRect) {
  // The flag has to be set before the capturer is created, because it selects the capture kind. A
  // capturer passed in by the caller is used either way.
  if (const char* legacy = std::getenv("CORVANE_LEGACY_CAPTURE"); legacy && std::strcmp(legacy, "1") == 0) {
    g_bLegacyWindows = true;
  }
  m_pCapturer = capturer ? std::move(capturer)
                         : CreateCaptureObject(g_bLegacyWindows ? VistrelInterface::GDI_CAPTURE
                                                                : VistrelInterface::THUMB_CAPTURE);
  m_pCaptureThread = new CaptureThead(m_pCapturer, this);
  m_pCursorTimer = new QTimer(this);
  m_pCursorTimer->setInterval(50);
  connect(m_pCursorTimer, &QTimer::timeout, this, &DesktopSync::onTimerSendCurPos);
  m_pCursorRepeatTimer = new QTimer(this);
  m_pCursorRepeatTimer->setInterval(500);
  connect(m_pCursorRepeatTimer, &QTimer::timeout, this, &DesktopSync::onTimerSendCurPosA);
  m_pRefreshTimer = new QTimer(this);
  m_pRefreshTimer->setInterval(120000);
  connect(m_pRefreshTimer, &QTimer::timeout, this, &DesktopSync::onTimerRefreshBPG);
  // The timers live in the thread that created this object, not in run. An emit from another
  // thread is queued to that thread, where the timers may be restarted.
  connect(this, &DesktopSync::TimerSendCurPosAStart, this, &DesktopSync::onTimerSendCurPosAStart);
}

DesktopSync::~DesktopSync() {
  m_bStop = true;
  if (m_pCapturer) m_pCapturer->StopCapture();
  m_pCaptureThread->Stop();
  // Both threads must have ended before the members go, so these waits have no limit, unlike the
  // one inside the capture thread's Stop.
  wait();
  m_pCaptureThread->wait();
}

bool DesktopSync::SetSyncMode(int mode, bool force) {
  wait();  // the caller has stopped the thread
  // Without force, asking for the current mode changes nothing and keeps the encoder with its
  // state; false tells the caller so.
  if (!force && mode == m_nSyncMode) return false;
  m_nSyncMode = mode;
  const QRect h = RoundUpTo4(m_h264Rect);
  const QRect t = RoundUpTo4(m_tileRect);
  m_h264Size = h.size();
  m_tileSize = t.size();
  std::shared_ptr<DeskEncoder> encoder;
  if (mode == 1) {
    if (m_pCapturer) m_pCapturer->SetDrawCursor(true);
    encoder = CreateDeskEncoder(DESK_ENCODER_X264);
    if (encoder) encoder->Init(3, m_h264Size.width(), m_h264Size.height());
  } else if (mode == 2) {
    m_pCursorTimer->start(50);
    m_pCursorRepeatTimer->start(500);
    if (m_pCapturer) m_pCapturer->SetDrawCursor(false);
    encoder = CreateDeskEncoder(DESK_ENCODER_BPG);
    if (encoder) encoder->Init(2, m_tileSize.width(), m_tileSize.height());
  }
  // The new encoder is set up before the lock is taken, so other threads wait only for the pointer
  // swap. An encode still holding the old one keeps it alive.
  std::lock_guard<std::mutex> lock(m_encoderLock);
  m_pEncoder = encoder;
  return true;
}

void DesktopSync::SetSendCallback(DeskSendCallback cb, void* user) {
  std::lock_guard<std::mutex> lock(m_encoderLock);
  m_sendCb = cb;
  m_sendUser = user;
  if (m_pEncoder) m_pEncoder->SetSendCallback(cb, user);
}

void DesktopSync::Start() {
  m_bStop = false;
  // The first picture of a share must be complete, as a viewer has nothing earlier to build on.
  ForceKeyFrame();
  if (m_nSyncMode == 1) {
    std::printf("change to H264\n");
    m_pCaptureThread->m_nInterval = kH264Interval;
    m_pCaptureThread->Ring().Empty();
    // Lets the meeting's windows settle before the first grab.
    QThread::msleep(1000);
    if (m_pCapturer) m_pCapturer->StartCapture(m_h264Size.width(), m_h264Size.height(), kH264Interval);
    m_pCaptureThread->Start();
  } else if (m_nSyncMode == 2) {
    std::printf("change to BPG\n");
    m_pCaptureThread->m_nInterval = kTileInterval;
    m_nPeriod = kTilePeriod;
    m_pCursorTimer->start(50);
    m_pCursorRepeatTimer->start(500);
    m_pRefreshTimer->start(120000);
    if (m_pCapturer) m_pCapturer->StartCapture(m_tileSize.width(), m_tileSize.height(), kTileInterval);
  } else {
    m_bStop = true;
    return;
  }
  start();
}

void DesktopSync::Stop() {
  if (m_pCapturer) m_pCapturer->StopCapture();
  if (m_nSyncMode == 1) {
    m_pCaptureThread->Stop();
  } else if (m_nSyncMode == 2) {
    m_pCursorTimer->stop();
    m_pCursorRepeatTimer->stop();
    m_pRefreshTimer->stop();
  }
  m_bStop = true;
  m_bRest = false;
  // Waits one period at most, so run may still be finishing an encode on return. SetSyncMode waits
  // for its real end before it changes the sizes.
  wait(static_cast<unsigned long>(std::max(1, m_nPeriod.load())));
}

void DesktopSync::ForceKeyFrame() {
  std::lock_guard<std::mutex> lock(m_encoderLock);
  if (m_pEncoder) m_pEncoder->ForceKeyFrame();
}

int DesktopSync::SetQp(int qp) {
  std::lock_guard<std::mutex> lock(m_encoderLock);
  return m_pEncoder ? m_pEncoder->SetQp(qp) : 0;
}

// The desk flow's states: 0 closed (the link cannot carry what waits), 1 open again, 2 go on at
// once. A tile picture that waits to be sent is never dropped, so while the flow is closed the
// tile sender grabs nothing: the picture grabbed when it opens holds every change since, and the
// intermediate screens that would have queued behind each other are never sent. In H.264 mode 2
// asks for a key frame: the desk pipe dropped pictures that had waited too long, and the viewers
// go on from the next key frame. (State 0 in H.264 mode stops the share, which the presenter
// does.)
void DesktopSync::OnDeskEncCtrl(int state) {
  if (m_nSyncMode == 2) {
    if (state == ostrel::meeting::CTRL_Disable) {
      // A notice at tick 10000 holds grabs until 13000, and a repeated one moves the end further
      // out. 0 means no hold, so a deadline that wraps to exactly 0 becomes 1.
      m_holdUntil = corvane::TickMs() + kFlowHoldMs;
      if (m_holdUntil.load() == 0) m_holdUntil = 1;
    } else if (state == ostrel::meeting::CTRL_Enable || state == ostrel::meeting::CTRL_Req_Frame) {
      m_holdUntil = 0;
    }
    if (state == ostrel::meeting::CTRL_Req_Frame) m_bRest = false;
  } else if (m_nSyncMode == 1 && state == ostrel::meeting::CTRL_Req_Frame) {
    ForceKeyFrame();
  }
}

bool DesktopSync::IsHeld() const {
  const uint32_t until = m_holdUntil.load();
  // The signed difference survives the tick's wrap: with the end at 100 and now at 4294967000 it
  // is 396, still held.
  return until != 0 && static_cast<int32_t>(corvane::TickDiff(until, corvane::TickMs())) > 0;
}

void DesktopSync::SetDrawCursor(bool draw) {
  if (m_pCapturer) m_pCapturer->SetDrawCursor(draw);
}

void DesktopSync::AddOverlayWidget(QWidget* widget) {
  m_pCaptureThread->AddOverlayWidget(widget);
}

QPoint DesktopSync::CursorNow() const {
  return m_cursorSource ? m_cursorSource() : QCursor::pos();
}

void DesktopSync::onTimerSendCurPos() {
  const QPoint p = CursorNow();
  if (p != m_lastCursor) {
    emit sendCurPos(p.x(), p.y());
    m_lastCursor = p;
  }
}

void DesktopSync::onTimerSendCurPosA() {
  // Sent even when the cursor has not moved, unlike onTimerSendCurPos, so a receiver that missed
  // the last move gets the position within half a second.
  const QPoint p = CursorNow();
  emit sendCurPosA(p.x(), p.y());
}

void DesktopSync::onTimerRefreshBPG() {
  if (isRunning()) ForceKeyFrame();
}

void DesktopSync::onTimerSendCurPosAStart() {
  // In mode 1 the capturer draws the cursor into the picture, so no position messages are needed.
  if (m_nSyncMode != 2) return;
  m_pCursorTimer->stop();
  m_pCursorRepeatTimer->stop();
  m_pCursorTimer->start(50);
  m_pCursorRepeatTimer->start(500);
}

bool DesktopSync::EncodeBitmap(HBITMAP bitmap, uint32_t tick) {
  const int w = bitmap->width;
  const int h = bitmap->height;
  // The buffer is kept between frames to save allocations and has no lock, so only run may call
  // this. Rows are packed: 1536 x 864 needs 3981312 bytes.
  m_frame.resize(static_cast<size_t>(w) * h * 3);
  if (!VistrelBitmapToRgb24(bitmap, m_frame.data(), w * 3)) return false;
  std::shared_ptr<DeskEncoder> encoder;
  {
    std::lock_guard<std::mutex> lock(m_encoderLock);
    // The copied pointer keeps the encoder alive while Encode runs outside the lock. ForceKeyFrame
    // and SetQp therefore need not wait for a long encode, but can reach the encoder during one.
    encoder = m_pEncoder;
  }
  if (!encoder) return false;
  ++m_nEncoded;
  return encoder->Encode(m_frame.data(), 0, 0, w, h, tick);
}

void DesktopSync::run() {
  QElapsedTimer clock;
  clock.start();
  msleep(static_cast<unsigned long>(std::max(0, m_nPeriod.load())));
  uint32_t lastReport = corvane::TickMs();
  int taken = 0;
  while (!m_bStop) {
    const int mode = m_nSyncMode;
    if (mode == 1) {
      HBITMAP bitmap = nullptr;
      uint32_t tick = 0;
      if (!m_pCaptureThread->Ring().Pop(&bitmap, &tick)) {
        msleep(kFrameSpacingMs);
        continue;
      }
      ++taken;
      // The encoder was initialised for one fixed size, so a grab of any other size is deleted
      // without being encoded.
      if (bitmap->width == m_h264Size.width() && bitmap->height == m_h264Size.height()) {
        EncodeBitmap(bitmap, tick);
      }
      VistrelDeleteBitmap(bitmap);
      if (corvane::TickDiff(corvane::TickMs(), lastReport) > 1000) {
        std::printf("=========================================Encode===>cnt=%d\n", taken);
        taken = 0;
        lastReport = corvane::TickMs();
      }
    } else if (mode == 2) {
      const int period = m_nPeriod;
      const qint64 elapsed = clock.elapsed();
      // Work already done counts towards the period: after 70 ms of grabbing and encoding, this
      // sleeps 130 of the 200 ms.
      if (elapsed < period) msleep(static_cast<unsigned long>(period - elapsed));
      clock.restart();
      if (m_bStop) break;
      // Each grab is followed by a resting pass, so grabs normally start 400 ms apart: 200 ms of
      // pacing and 200 ms of rest. CTRL_Req_Frame clears the flag, and the next pass can then grab
      // after 200 ms.
      if (m_bRest) {
        msleep(static_cast<unsigned long>(period));
        m_bRest = false;
        continue;
      }
      // The pacing sleep above still applies, so a held loop looks again every 200 ms without
      // spinning and grabs on the first pass after the hold ends.
      if (IsHeld()) continue;
      // Set before the grab, so a failed capture also rests before the next try.
      m_bRest = true;
      HBITMAP bitmap = nullptr;
      int tick = 0;
      if (!m_pCapturer || !m_pCapturer->Capture(&bitmap, &tick) || !bitmap) continue;
      if (bitmap->width == m_tileSize.width() && bitmap->height == m_tileSize.height()) {
        if (!EncodeBitmap(bitmap, 0)) {
          // A failed encode sent no complete picture, so the rest is skipped and a fresh grab
          // follows after one period.
          m_bRest = false;
          msleep(static_cast<unsigned long>(period));
        }
      }
      VistrelDeleteBitmap(bitmap);
    } else {
      break;
    }
  }
}
