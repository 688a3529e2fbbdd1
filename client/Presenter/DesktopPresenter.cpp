/*
 * Shares the local screen and whiteboard with the meeting and shows what another member shares.
 * Outgoing, records encoded by DesktopSync pass through DeskDataCallback, while strokes, pen
 * settings and cursor positions are packed here; all leave through DesktopInterface::SendDeskData.
 * Incoming, PushDeskData queues copies, and one receive thread takes them in order and has
 * HandleItem check them and pass them to a decoder, the whiteboard or HandleState. Decoded
 * pictures come back through ShowDesktopData_CallbackLogic to the viewer window. Both directions
 * share the active flag and the DeskRight. SetVistrelMode installs the send callback, so it has to
 * come before StartCapture.
 */
#include "DesktopPresenter.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QGuiApplication>
#include <QImage>
#include <QMetaObject>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <chrono>
#include <cstdio>

#include "DesktopSync.h"
#include "DesktopWnd.h"
#include "GuiThread.h"
#include "SDLRenderWnd.h"
#include "SettingsModel.h"
#include "corvane/tick.h"
#include "ostrel/meeting_codes.h"

namespace {
// Set by every encoded record the send callback forwards; cleared by every 500 ms cursor repeat.
std::atomic<bool> g_bSentSinceRepeat{false};
// The one presenter, for the show callback.
std::atomic<DesktopPresenter*> g_pDesktopPresenter{nullptr};

void SleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Falls back to 1920x1080 at the origin when Qt reports no primary screen, so the capture and
// window rectangles still get a usable size.
QRect Screen0() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry() : QRect(0, 0, 1920, 1080);
}
}  // namespace

DesktopPresenter::DesktopPresenter(DesktopWnd* deskWnd, QWidget* whiteBoard, DesktopInterface* deskInterface,
                                   QObject* parent, std::shared_ptr<VistrelInterface> capturer)
    : QObject(parent), m_pDeskWnd(deskWnd), m_pWhiteBoard(whiteBoard), m_pDeskInterface(deskInterface) {
  // Queued and by-name calls can carry only types Qt's meta system knows: the stroke points go by
  // name to the whiteboard, and the I420 pointer crosses threads in ShowOn. Without the
  // registration those calls fail at run time, not at compile time.
  qRegisterMetaType<std::vector<QPoint>>("std::vector<QPoint>");
  SDLRenderWnd::RegisterMetaTypes();
  qRegisterMetaType<unsigned char*>("unsigned char*");

  const QRect screen = Screen0();
  const QRect h264Rect = RoundUpTo4(H264CaptureRect(screen));
  const QRect tileRect = RoundUpTo4(screen);
  if (m_pDeskWnd) m_pDeskWnd->setGeometry(tileRect);
  if (m_pWhiteBoard) m_pWhiteBoard->setGeometry(tileRect);

  m_pSync = new DesktopSync(h264Rect, tileRect, this, std::move(capturer));
  if (m_pWhiteBoard) {
    m_pSync->AddOverlayWidget(m_pWhiteBoard);
    // The board is known here only as a QWidget, so the signals are matched by their text at run
    // time. A changed signature still compiles; it shows up only as this log line, and local
    // strokes then no longer reach the peers.
    if (!connect(m_pWhiteBoard, SIGNAL(besselPoints(std::vector<QPoint>, bool, bool)), this,
                 SLOT(onDrawData(std::vector<QPoint>, bool, bool)))) {
      std::printf("DesktopPresenter: the whiteboard has no besselPoints signal\n");
    }
    if (!connect(m_pWhiteBoard, SIGNAL(clearAll()), this, SLOT(ClearAll()))) {
      std::printf("DesktopPresenter: the whiteboard has no clearAll signal\n");
    }
  }
  connect(m_pSync, &DesktopSync::sendCurPos, this, &DesktopPresenter::onTimerSendCursorPos);
  connect(m_pSync, &DesktopSync::sendCurPosA, this, &DesktopPresenter::onTimerSendCursorPosA);

  // The reader calls these handlers from Feed, on the receive thread, while it works through a
  // DESK_DRAW message. They run in the order of the commands, so a setting applies to the strokes
  // behind it.
  deskmsg::DrawCommandReader::Handler h;
  h.segment = [this](const std::vector<QPoint>& pts, bool pen, bool newLine) {
    Board("DrawRemoteSegment", Q_ARG(std::vector<QPoint>, pts), Q_ARG(bool, pen), Q_ARG(bool, newLine));
  };
  h.clear = [this] { Board("ClearCanvas"); };
  // The peer's pen settings reach the surface at once, before the strokes that follow them (the
  // strokes are drawn on this thread; the windows' own update goes round the GUI thread).
  h.penWidth = [this](int v) {
    Board("SetPenWidth", Q_ARG(int, v));
    if (m_pDeskInterface) m_pDeskInterface->UpdatePenWidth(v);
  };
  h.penColor = [this](int v) {
    const QStringList& palette = SettingsModel::PenColorPalette();
    // The colour index comes from the peer, so it is checked against the palette; an index outside
    // it draws in white.
    Board("SetPenColor", Q_ARG(QColor, QColor(v >= 0 && v < palette.size() ? palette.at(v) : "#ffffff")));
    if (m_pDeskInterface) m_pDeskInterface->UpdatePenColor(v);
  };
  h.eraserWidth = [this](int v) {
    Board("SetEraserWidth", Q_ARG(int, v));
    if (m_pDeskInterface) m_pDeskInterface->UpdateEraserWidth(v);
  };
  h.scale = [this](int x, int y) {
    int iw = m_pDeskWnd ? m_pDeskWnd->GetImageWidth() : 0;
    int ih = m_pDeskWnd ? m_pDeskWnd->GetImageHeight() : 0;
    // No picture shown yet: the sharer's canvas size, when known, else no scaling.
    if (iw <= 0 || ih <= 0) {
      iw = m_nRemoteW;
      ih = m_nRemoteH;
    }
    if (iw <= 0 || ih <= 0) return QPoint(x, y);
    const int sw = m_pDeskWnd ? m_pDeskWnd->GetScreenWidth() : m_nScreenWidth;
    const int sh = m_pDeskWnd ? m_pDeskWnd->GetScreenHeight() : m_nScreenHeight;
    // Maps a point from the sharer's picture to the viewer's screen. With a 1920 wide picture on a
    // 1280 wide screen, x = 960 becomes 960 * 1280 / 1920 = 640. The product is taken in 64 bits
    // so that large coordinates cannot overflow, and the test above keeps the divisors above zero.
    return QPoint(static_cast<int>(static_cast<int64_t>(x) * sw / iw),
                  static_cast<int>(static_cast<int64_t>(y) * sh / ih));
  };
  m_pReader = std::make_unique<deskmsg::DrawCommandReader>(std::move(h));

  m_nScreenWidth = screen.width();
  m_nScreenHeight = screen.height();
  m_tick = [] { return corvane::TickMs(); };
  // The reader, the tick and this pointer must be in place before the thread below starts, because
  // the thread uses them with its first items.
  g_pDesktopPresenter = this;
  m_tidDeskRecv = std::thread([this] {
    DesktopHandleProc();
    // Set as the thread's last step; the destructor polls it instead of blocking in join, so that
    // it can go on serving the thread's GUI calls.
    m_bRecvDone = true;
  });
  if (m_pDeskWnd) m_pDeskWnd->hide();
}

DesktopPresenter::~DesktopPresenter() {
  m_bRun = false;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    // Set under the queue lock: the receive thread tests the flag under the same lock, so it
    // cannot check it, miss the change and then sleep through the notify.
    m_bQueueSignal = true;
  }
  m_queueEvent.notify_all();
  SleepMs(50);
  m_queueEvent.notify_all();
  std::printf("wait m_tidDeskRecv exit ![0]\n");
  std::printf("wait m_tidDeskRecv exit ![1]\n");
  // The receive thread may be waiting on a blocking call into this (GUI) thread: serve it.
  while (!m_bRecvDone) {
    if (QThread::currentThread() == qApp->thread())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    SleepMs(2);
  }
  if (m_tidDeskRecv.joinable()) m_tidDeskRecv.join();
  std::printf("wait m_tidDeskRecv exit ![2]\n");
  if (m_pSync && m_pSync->isRunning()) m_pSync->Stop();
  // The detached stop threads still use this object. Each looks at m_bRun after its 200 ms sleep,
  // so the wait is normally no longer than about one such sleep.
  while (m_nStopThreads > 0)
    SleepMs(5);
  DesktopPresenter* self = this;
  // Clears the pointer only while it still names this object; a presenter created in the meantime
  // stays registered.
  g_pDesktopPresenter.compare_exchange_strong(self, nullptr);
}

// Looks the method up by name on each call and runs it on the calling thread, so the caller has to
// be on a thread the method allows. The argument types must match the slot's exactly. Without a
// whiteboard it returns false and logs nothing.
bool DesktopPresenter::Board(const char* method, QGenericArgument a, QGenericArgument b, QGenericArgument c) {
  if (!m_pWhiteBoard) return false;
  const bool ok = QMetaObject::invokeMethod(m_pWhiteBoard, method, Qt::DirectConnection, a, b, c);
  if (!ok) std::printf("DesktopPresenter: whiteboard call %s failed\n", method);
  return ok;
}

bool DesktopPresenter::IsTileMode() const {
  // Sync mode 2 is tile and 1 is H.264, as SetVistrelMode sets them.
  return m_pSync && m_pSync->GetSyncMode() == 2;
}

void DesktopPresenter::Send(int type, const uint8_t* data, int len) {
  if (m_pDeskInterface) m_pDeskInterface->SendDeskData(type, data, len);
}

// ---- Sender side --------------------------------------------------------------------------

void DesktopPresenter::StartCapture() {
  // While this flag is up, Activate returns at once, so an incoming picture does not clear and
  // reopen the viewer.
  m_bActive = true;
  m_pSync->Start();
  const uint8_t on = 1;
  Send(deskmsg::StateType(m_pSync->GetSyncMode() == 1), &on, 1);
}

void DesktopPresenter::StopCapture(bool hide) {
  m_bActive = false;
  const bool running = m_pSync->isRunning();
  if (hide || running) {
    // The type is read now and copied into the thread, so the repeats keep the type of the share
    // that ended even if the mode is switched for the next one.
    const int type = deskmsg::StateType(m_pSync->GetSyncMode() == 1);
    DesktopInterface* iface = m_pDeskInterface;
    // The peers may miss one message: tell them up to five times, unless sharing starts again.
    // The thread ends early when the presenter goes; the destructor waits for it.
    ++m_nStopThreads;
    // The counter goes up before the thread exists, so the destructor cannot read zero while a
    // thread is just starting. Its decrement is the thread's last use of this object. The off
    // messages go out about 200, 400, 600, 800 and 1000 ms after the stop.
    std::thread([this, iface, type] {
      for (int i = 0; i < 5; ++i) {
        SleepMs(200);
        if (!m_bRun) break;
        const uint8_t off = 0;
        if (iface) iface->SendDeskData(type, &off, 1);
        if (m_bActive) break;
      }
      --m_nStopThreads;
    }).detach();
  }
  if (running) {
    m_pSync->Stop();
    Board("SetDrawMode", Q_ARG(int, 0));
    Board("ClearCanvas");
  }
  if (hide) {
    if (m_pDeskWnd) {
      m_pDeskWnd->hide();
      m_pDeskWnd->Clear();
    }
    Board("ClearCanvas");
  }
}

void DesktopPresenter::SetVistrelMode(bool h264) {
  // The log belongs to one share; strokes left in it would be replayed to the viewers of the next
  // one by onSendDrawKeyData.
  m_strokeLog.clear();
  m_pSync->SetSyncMode(h264 ? 1 : 2, false);
  m_pSync->SetSendCallback(&DesktopPresenter::DeskDataCallback, m_pDeskInterface);
}

bool DesktopPresenter::IsSending() const {
  return m_pSync && m_pSync->isRunning();
}

void DesktopPresenter::StopSync() {
  if (m_pSync->isRunning()) m_pSync->Stop();
}

void DesktopPresenter::SetOwner(bool owner) {
  std::printf("Set m_bOwner = %d \n", owner ? 1 : 0);
  Right()->SetOwner(owner);
  if (owner && m_pWhiteBoard) m_pWhiteBoard->setGeometry(RoundUpTo4(Screen0()));
}

// Stops the local capture for either value of owner. As hide is false, the viewer stays as it is,
// and off messages go out only if the sender was running.
void DesktopPresenter::SetOwnerAndStop(bool owner) {
  CORVANE_GUI_ONLY();
  Right()->SetOwner(owner);
  if (owner && m_pWhiteBoard) m_pWhiteBoard->setGeometry(RoundUpTo4(Screen0()));
  StopCapture(false);
}

void DesktopPresenter::ForceKeyFrame() {
  CORVANE_GUI_ONLY();
  if (m_pSync->isRunning()) m_pSync->ForceKeyFrame();
}

// The sync gets the state in both modes. This method does not end the share itself: on true the
// caller has to do it.
bool DesktopPresenter::OnDeskEncCtrl(int state) {
  CORVANE_GUI_ONLY();
  m_pSync->OnDeskEncCtrl(state);
  return m_pSync->GetSyncMode() == 1 && state == ostrel::meeting::CTRL_Disable;
}

int DesktopPresenter::SetQp(int qp) {
  CORVANE_GUI_ONLY();
  return m_pSync->SetQp(qp);
}

void DesktopPresenter::SetDrawCursor(bool draw) {
  if (IsTileMode()) m_pSync->SetDrawCursor(draw);
}

void DesktopPresenter::RestartCursorTimers() {
  CORVANE_GUI_ONLY();
  emit m_pSync->TimerSendCurPosAStart();
}

void DesktopPresenter::ClearDecoderQueue() {
  // The receive thread may swap the decoder at any moment. The atomic load gives a reference of
  // its own, which keeps the decoder alive through the call. Null data of length zero asks it to
  // drop what it still holds.
  std::shared_ptr<DeskDecoder> decoder = std::atomic_load(&m_pDecoder);
  if (decoder) decoder->Decode(nullptr, 0);
}

void DesktopPresenter::SetDrawMode(int mode) {
  Board("SetDrawMode", Q_ARG(int, mode));
}

void DesktopPresenter::SelectEraser() {
  Board("SetEraserMode");
}

void DesktopPresenter::SetMidButtonClear(bool on) {
  Board("SetMidButtonClear", Q_ARG(bool, on));
}

void DesktopPresenter::SetPenWidth(int w) {
  Board("SetPenWidth", Q_ARG(int, w));
  // The local board always takes the new width, but peers are told only during a running share.
  // Settings chosen earlier reach them through onSendDrawKeyData. The command and its value travel
  // together in one byte.
  if (m_pSync->isRunning()) {
    const uint8_t b = deskmsg::CommandByte(deskmsg::kOpPenWidth, w);
    Send(DESK_DRAW, &b, 1);
  }
}

void DesktopPresenter::SetEraserWidth(int w) {
  Board("SetEraserWidth", Q_ARG(int, w));
  if (m_pSync->isRunning()) {
    const uint8_t b = deskmsg::CommandByte(deskmsg::kOpEraserWidth, w);
    Send(DESK_DRAW, &b, 1);
  }
}

void DesktopPresenter::SetPenColor(QColor colour, int index) {
  Board("SetPenColor", Q_ARG(QColor, colour));
  if (m_pSync->isRunning()) {
    const uint8_t b = deskmsg::CommandByte(deskmsg::kOpPenColor, index);
    Send(DESK_DRAW, &b, 1);
  }
}

void DesktopPresenter::ClearAll() {
  // The log is emptied along with the canvas; otherwise the next onSendDrawKeyData would bring the
  // erased strokes back on the viewers' boards.
  m_strokeLog.clear();
  Board("ClearCanvas");
  const uint8_t b = deskmsg::kClearCommand;
  Send(DESK_DRAW, &b, 1);
}

void DesktopPresenter::SendDrawKeyDataQueued(int penWidth, int penColorIndex, int eraserWidth) {
  // A call from the sync thread is queued to the presenter's own thread, where the stroke log is
  // also written, so the log needs no lock. The slot is found by its name, so renaming it means
  // changing this string too.
  QMetaObject::invokeMethod(this, "onSendDrawKeyData", Qt::AutoConnection, Q_ARG(int, penWidth),
                            Q_ARG(int, penColorIndex), Q_ARG(int, eraserWidth));
}

void DesktopPresenter::onDrawData(std::vector<QPoint> vPoints, bool bDraw, bool bNewLine) {
  if (!IsTileMode()) return;
  const std::vector<uint8_t> bytes = deskmsg::EncodeSegment(vPoints, bDraw, bNewLine);
  // Every sent segment is also kept, so that onSendDrawKeyData can replay the drawing. The log
  // grows until ClearAll or SetVistrelMode empties it.
  m_strokeLog.insert(m_strokeLog.end(), bytes.begin(), bytes.end());
  Send(DESK_DRAW, bytes);
}

void DesktopPresenter::onTimerSendCursorPos(int nPosX, int nPosY) {
  if (!IsTileMode()) return;
  Send(DESK_CURSOR, deskmsg::EncodeCursor(nPosX, nPosY));
}

void DesktopPresenter::onTimerSendCursorPosA(int nPosX, int nPosY) {
  // Repeats the position only when no encoded record went through the callback since the last
  // repeat. With a record at 100 ms, the repeat at 500 ms is skipped; if nothing follows, the one
  // at 1000 ms is sent.
  if (!g_bSentSinceRepeat && IsTileMode()) Send(DESK_CURSOR, deskmsg::EncodeCursor(nPosX, nPosY));
  g_bSentSinceRepeat = false;
}

void DesktopPresenter::onSendDrawKeyData(int nPenWidth, int nPenColorIndex, int nEraserWidth) {
  // The order matters to the receiver: settings first, then the canvas picture, then the logged
  // strokes, which are drawn with those settings. If no canvas can be grabbed, the settings and
  // strokes still go out.
  Send(DESK_DRAW, deskmsg::EncodeDrawSettings(nPenWidth, nPenColorIndex, nEraserWidth));
  QImage canvas;
  if (m_pWhiteBoard &&
      QMetaObject::invokeMethod(m_pWhiteBoard, "GrabCanvas", Qt::DirectConnection,
                                Q_RETURN_ARG(QImage, canvas)) &&
      !canvas.isNull()) {
    // Packing a full-screen canvas takes long: an unchanged canvas goes out as packed last time.
    static QImage s_lastCanvas;
    static QByteArray s_lastPacked;
    // The comparison is by pixel content. An empty result of an earlier packing is not reused, so
    // packing is tried again.
    if (s_lastPacked.isEmpty() || canvas != s_lastCanvas) {
      s_lastPacked = deskmsg::EncodeCanvas(canvas);
      s_lastCanvas = canvas;
    }
    Send(DESK_CANVAS, reinterpret_cast<const uint8_t*>(s_lastPacked.constData()), s_lastPacked.size());
  }
  if (IsTileMode()) Send(DESK_DRAW, m_strokeLog);
}

void DesktopPresenter::DeskDataCallback(unsigned char* data, unsigned len, bool isFrameData, bool bpgMode,
                                        bool keyOrFull, bool lastOfFrame, void* user) {
  // Set before the record is offered, so a refused record also holds back the next cursor repeat.
  g_bSentSinceRepeat = true;
  auto* iface = static_cast<DesktopInterface*>(user);
  // Checked before the cast below, since a larger length would turn negative as an int.
  if (!iface || len > static_cast<unsigned>(INT32_MAX)) return;
  const bool taken = iface->SendDeskData(deskmsg::TypeForRecord(isFrameData, bpgMode, keyOrFull, lastOfFrame),
                                         data, static_cast<int>(len));
  if (taken || !isFrameData) return;
  // A refused picture leaves the viewers' picture incomplete: an H.264 chain is refused up to its
  // next key frame, a lost tile stays stale until its area changes. Both are mended at once by a
  // key frame or a full update; the encoder only marks it here and makes it with its next picture.
  // The encoder calls back on its sender's own thread.
  if (auto* sync = qobject_cast<DesktopSync*>(QThread::currentThread())) sync->ForceKeyFrame();
}

// ---- Receiver side ------------------------------------------------------------------------

void DesktopPresenter::PushDeskData(int type, const void* data, int len) {
  // An empty message may come with a null pointer and is queued like others; a negative length, or
  // a length without data, is refused here.
  if (len < 0 || (len > 0 && data == nullptr)) return;
  DeskItem item;
  item.type = type;
  if (len > 0) item.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + len);
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_queue.push_back(std::move(item));
    // One flag serves any number of pushes: the receive thread waits only while the queue is
    // empty, so items that share a signal are all still taken.
    m_bQueueSignal = true;
  }
  m_queueEvent.notify_one();
}

int DesktopPresenter::QueueLength() {
  std::lock_guard<std::mutex> lock(m_queueLock);
  return static_cast<int>(m_queue.size());
}

namespace {
// Shows a picture on the viewer's GUI thread and waits until it is shown.
void ShowOn(DesktopWnd* wnd, unsigned char* i420, int width, int height) {
  if (!wnd) return;
  // A blocking queued call to the caller's own thread would deadlock, hence the direct call. From
  // other threads the wait also keeps the caller's picture buffer valid until the window is done
  // with it.
  if (QThread::currentThread() == wnd->thread()) {
    wnd->ShowDesktop(i420, width, height);
  } else {
    QMetaObject::invokeMethod(wnd, "ShowDesktop", Qt::BlockingQueuedConnection, Q_ARG(unsigned char*, i420),
                              Q_ARG(int, width), Q_ARG(int, height));
  }
}
}  // namespace

void DesktopPresenter::ShowBlocking(unsigned char* i420, int width, int height) {
  if (m_bRun) ShowOn(m_pDeskWnd, i420, width, height);
}

// Pictures are shown as they come, also while the video wall moves aside for a share: the wall's
// moves never touch the viewer's render window, so there is nothing to pause for.
void DesktopPresenter::ShowDesktopData_CallbackLogic(unsigned char* i420, int, int, int width, int height,
                                                     uint32_t, void* user) {
  DesktopPresenter* self = g_pDesktopPresenter;
  if (!self || !self->m_bRun || !user || !i420 || width <= 0 || height <= 0) return;
  // The result is not used, as the picture is shown either way. The call is made to reveal the
  // windows once the backlog is gone, and during the warm-up it adds its 10 ms sleep to each
  // picture.
  self->WarmUpCheck();
  ShowOn(static_cast<DesktopWnd*>(user), i420, width, height);
}

// Tells whether the start-up backlog is worked off, and shows the windows when it is. During the
// first ten seconds true needs an empty queue; after that the windows are shown once more and the
// check is over for the presenter's lifetime, not just for this share. With a first call at tick
// 5000, a call at 15000 still looks at the queue and one at 15001 ends the warm-up.
bool DesktopPresenter::WarmUpCheck() {
  if (m_nFirstItemTick == 0) {
    if (m_pDeskWnd) m_pDeskWnd->SetVisibleQueued(false);
    uint32_t now = m_tick();
    // Zero means that no item came yet, so a real tick of zero is stored as 1.
    m_nFirstItemTick = now == 0 ? 1 : now;
  }
  if (!m_bWarmUp) return true;
  auto showAll = [this] {
    if (m_pWhiteBoard) {
      // The strokes stay hidden while the viewer has switched the remote desktop off (the on-off
      // panel makes the viewer transparent).
      QPointer<QWidget> board = m_pWhiteBoard;
      QPointer<QWidget> view = m_pDeskWnd;
      // Queued whichever thread feeds the decoder.
      corvane::gui::PostToGui(board, [board, view]() {
        if (board && (!view || view->windowOpacity() > 0.0)) board->setVisible(true);
      });
    }
    if (m_pDeskWnd) m_pDeskWnd->SetVisibleQueued(true);
  };
  if (corvane::TickDiff(m_tick(), m_nFirstItemTick) > 10000) {
    // (The viewer's own show: it stays away while the user switched the remote desktop off.)
    showAll();
    m_bWarmUp = false;
    return true;
  }
  SleepMs(10);
  const int length = QueueLength();
  if (length == 0) {
    showAll();
    return true;
  }
  std::printf("deskbegin:: begin....ignore; list=%d", length);
  return false;
}

void DesktopPresenter::DesktopHandleProc() {
  while (true) {
    DeskItem item;
    {
      std::unique_lock<std::mutex> lock(m_queueLock);
      while (m_queue.empty() && m_bRun) {
        m_queueEvent.wait(lock, [this] { return m_bQueueSignal; });
        m_bQueueSignal = false;
      }
      // Tested before an item is taken, so whatever is still queued at shutdown is discarded.
      if (!m_bRun) {
        std::printf("deskbegin:: ready to exit DesktopHandleProc !\n");
        break;
      }
      // The item is moved out and the lock released before it is handled, so the SDK's thread does
      // not wait in PushDeskData for a decode or a GUI call.
      item = std::move(m_queue.front());
      m_queue.pop_front();
    }
    if (m_bFirstItem) {
      m_bFirstItem = false;
      if (m_pDeskWnd) m_pDeskWnd->SetVisibleQueued(false);
      // Messages pile up during this half second, and WarmUpCheck then finds them as the backlog
      // to be worked off.
      SleepMs(500);
    }
    ++m_nCount;
    const uint32_t now = corvane::TickMs();
    if (m_nCountTick == 0) m_nCountTick = now;
    if (corvane::TickDiff(now, m_nCountTick) >= 1000) {
      std::printf("desk items in the last period: %d\n", m_nCount);
      m_nCount = 0;
      m_nCountTick = now;
    }
    HandleItem(item);
    // Counts dropped messages as well, since HandleItem returns normally for them.
    ++m_nHandled;
  }
  // Decoders end here, where no GUI wait can block their playout threads.
  std::atomic_store(&m_pDecoder, std::shared_ptr<DeskDecoder>());
}

// Lets a picture open the share when its share-on message was lost. Only the first picture does
// the work, and h264 changes nothing but the log text.
void DesktopPresenter::Activate(bool h264) {
  if (m_bActive) return;
  std::printf(h264 ? "go into UpdateDeskActive(true)[1] \n" : "go into UpdateDeskActive(true)[0] \n");
  m_bActive = true;
  ClearViewerQueued();
  if (m_pDeskInterface) m_pDeskInterface->UpdateDeskActive(true);
  if (m_pDeskWnd) m_pDeskWnd->SetVisibleQueued(false);
}

void DesktopPresenter::ClearViewerQueued() {
  // A new share starts on an empty viewer, not on the last picture of an earlier one: what the
  // H.264 playout still holds goes, and the viewer is emptied (queued before it is shown, so it
  // runs first).
  ClearDecoderQueue();
  if (m_pDeskWnd) QMetaObject::invokeMethod(m_pDeskWnd, "Clear", Qt::QueuedConnection);
}

void DesktopPresenter::HandleItem(const DeskItem& item) {
  const uint8_t* data = item.data.data();
  const int len = static_cast<int>(item.data.size());
  // The cases below read the data without testing lengths again, so a new message type needs its
  // rules in Validate first.
  const deskmsg::Check check = deskmsg::Validate(item.type, data, len);
  if (check == deskmsg::Check::kUnknownType) return;  // not ours: ignored
  if (check != deskmsg::Check::kOk) {
    std::printf("desk message type %d of %d bytes dropped: %s\n", item.type, len, deskmsg::CheckText(check));
    return;
  }
  const bool picture = item.type == DESK_BPG_TILE || item.type == DESK_BPG_END ||
                       item.type == DESK_H264_FRAME || item.type == DESK_H264_KEY;
  // Only pictures are stopped here; cursor, drawing and canvas messages still pass, and
  // HandleState refuses share-on by itself. Of the dropped pictures the 1st, 101st, 201st and so
  // on are logged.
  if (picture && HoldsDeskRight()) {
    if (m_nDroppedUnshared++ % 100 == 0)
      std::printf("desk picture type %d dropped: the desktop right is ours\n", item.type);
    return;
  }
  switch (item.type) {
    case DESK_CURSOR: {
      // A cursor position is dropped while older messages still wait during the warm-up.
      if (!WarmUpCheck()) return;
      int x = 0, y = 0;
      deskmsg::ParseCursor(data, len, &x, &y);
      if (m_pDeskWnd) {
        QMetaObject::invokeMethod(m_pDeskWnd, "UpdateCursorPos", Qt::QueuedConnection, Q_ARG(int, x),
                                  Q_ARG(int, y));
      }
      return;
    }
    case DESK_DRAW:
      if (!m_pReader->Feed(data, len))
        std::printf("desk draw message of %d bytes ends in a cut-off point\n", len);
      return;
    case DESK_CANVAS: {
      // The size from the last resolution record comes first, and the size of the shown picture
      // stands in until there is one. DecodeCanvas needs it to check the message.
      int w = m_nRemoteW, h = m_nRemoteH;
      if ((w <= 0 || h <= 0) && m_pDeskWnd) {
        w = m_pDeskWnd->GetImageWidth();
        h = m_pDeskWnd->GetImageHeight();
      }
      const QImage canvas = deskmsg::DecodeCanvas(data, len, w, h);
      if (canvas.isNull()) {
        std::printf("desk canvas of %d bytes dropped (not a %dx%d canvas)\n", len, w, h);
        return;
      }
      Board("SetCanvasImage", Q_ARG(QImage, canvas));
      return;
    }
    case DESK_BPG_RES:
    case DESK_H264_RES:
      HandleState(item);
      return;
    case DESK_BPG_TILE:
    case DESK_BPG_END: {
      if (m_nDecoderType != 2) {
        // In tile mode the pointer arrives in separate DESK_CURSOR messages, so the viewer draws
        // it on top; the H.264 case turns this off.
        if (m_pDeskWnd) m_pDeskWnd->SetOverlayCursor(true);
        // The old decoder is released before its successor is created, so the two do not both feed
        // the viewer.
        std::atomic_store(&m_pDecoder, std::shared_ptr<DeskDecoder>());
        auto decoder = CreateDeskDecoder(DESK_DECODER_BPG);
        if (decoder) {
          decoder->Init(1920, 1080);
          decoder->SetShowImageCallback(&DesktopPresenter::ShowDesktopData_CallbackLogic, m_pDeskWnd);
        }
        std::atomic_store(&m_pDecoder, decoder);
        // Set even when no decoder could be created, so the attempt is not repeated for each tile;
        // pictures are then skipped until the type changes.
        m_nDecoderType = 2;
      }
      // Must come before Decode: the first call empties the decoder's queue and would otherwise
      // throw away the picture that opened the share.
      Activate(false);
      auto decoder = std::atomic_load(&m_pDecoder);
      if (m_bActive && decoder) decoder->Decode(data, len);
      return;
    }
    case DESK_H264_FRAME:
    case DESK_H264_KEY: {
      // For the share's owner the picture ends here, before it can replace the decoder or mark a
      // remote share as active.
      if (IsOwner()) return;
      if (m_nDecoderType != 1) {
        if (m_pDeskWnd) m_pDeskWnd->SetOverlayCursor(false);
        std::atomic_store(&m_pDecoder, std::shared_ptr<DeskDecoder>());
        auto decoder = CreateDeskDecoder(DESK_DECODER_X264);
        if (decoder) {
          decoder->Init(1920, 1080);
          decoder->SetShowImageCallback(&DesktopPresenter::ShowDesktopData_CallbackLogic, m_pDeskWnd);
        }
        std::atomic_store(&m_pDecoder, decoder);
        m_nDecoderType = 1;
      }
      Activate(true);
      auto decoder = std::atomic_load(&m_pDecoder);
      if (decoder) decoder->Decode(data, len);
      return;
    }
    default:
      return;
  }
}

void DesktopPresenter::HandleState(const DeskItem& item) {
  const uint8_t* data = item.data.data();
  const int len = static_cast<int>(item.data.size());
  std::printf("Get DESK_H264_RES \n");
  std::printf("len=%d m_bOwner=%d\n", len, IsOwner() ? 1 : 0);
  // Resolution and on/off state share the same message types and are told apart by length. Width
  // and height are 16 bits each, low byte first: 80 07 38 04 in hex gives 1920 x 1080. The record
  // changes neither the active flag nor the state timer.
  if (len == 4) {  // a resolution record
    // The sharer's capture size, which is also its whiteboard's size (for its canvas messages).
    int w = 0, h = 0;
    if (deskmsg::ParseResolution(data, len, &w, &h)) {
      m_nRemoteW = w;
      m_nRemoteH = h;
    } else {
      std::printf("desk resolution %dx%d dropped: not a screen size (at most %dx%d)\n",
                  data[0] | data[1] << 8, data[2] | data[3] << 8, deskmsg::kMaxScreenLong,
                  deskmsg::kMaxScreenShort);
    }
    return;
  }
  bool active = false;
  if (!deskmsg::ParseState(data, len, &active)) return;
  // Only share-on is refused; a share-off still closes the viewer. The refusal comes before the
  // timer, so it does not hold back the next state.
  if (active && HoldsDeskRight()) {
    std::printf("desk share-on dropped: the desktop right is ours\n");
    return;
  }
  const uint32_t now = m_tick();
  const int gap = m_bStateSeen ? corvane::TickDiff(now, m_nLastStateTick) : INT32_MAX;
  std::printf("gap=%d\n", gap);
  // Absorbs the sharer's repeated off messages. Only an accepted state sets the timer: with
  // repeats at 0, 200, 400, 600 and 800 ms, those at 0 and 600 are taken. The first state is
  // always let through.
  if (m_bStateSeen && gap < 500) {
    std::printf("gap break=%d\n", gap);
    return;
  }
  if (active && !m_bActive) ClearViewerQueued();
  m_bActive = active;
  if (m_pDeskInterface) m_pDeskInterface->UpdateDeskActive(active);
  m_nLastStateTick = now;
  m_bStateSeen = true;
  if (active) return;
  if (m_pZovavirCodeWnd) {
    QMetaObject::invokeMethod(m_pZovavirCodeWnd, "SetDeskButtonEnable", Qt::AutoConnection,
                              Q_ARG(bool, false));
  }
  if (m_pDeskWnd) {
    // Both calls are queued to the viewer ahead of the black picture below, and Qt delivers them
    // in that order.
    QMetaObject::invokeMethod(m_pDeskWnd, "hide", Qt::QueuedConnection);
    QMetaObject::invokeMethod(m_pDeskWnd, "Clear", Qt::QueuedConnection);
  }
  Board("ClearCanvas");
  if (m_blackFrame.empty() && m_nScreenWidth > 0 && m_nScreenHeight > 0) {
    const size_t ySize = static_cast<size_t>(m_nScreenWidth) * m_nScreenHeight;
    // I420 holds a full luma plane and two quarter-size chroma planes: 1920 x 1080 gives 2073600 +
    // 1036800 = 3110400 bytes. Luma 16 with chroma 128 is black in video range. The frame is built
    // once and kept for later shares.
    m_blackFrame.assign(ySize * 3 / 2, 128);
    std::fill(m_blackFrame.begin(), m_blackFrame.begin() + ySize, 16);
  }
  if (!m_blackFrame.empty()) ShowBlocking(m_blackFrame.data(), m_nScreenWidth, m_nScreenHeight);
  SleepMs(100);
}
