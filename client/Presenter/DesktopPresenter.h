// DesktopPresenter: desktop sharing inside the client, both ways.
//
// As sharer it starts and stops the sender (DesktopSync), turns the screen codec's records into
// desk messages and hands them to the hub (DesktopInterface::SendDeskData), and turns the local
// whiteboard's strokes and settings into whiteboard commands. As viewer it runs the desk receive
// thread (DesktopHandleProc), which takes the desk messages the SDK delivers (PushDeskData),
// creates the screen decoder the message type asks for and drives the remote-desktop viewer
// (DesktopWnd) and the whiteboard.
//
// Threads: the GUI thread, except PushDeskData (the SDK's desk callback thread) and the desk
// receive thread's DesktopHandleProc and the handlers it calls.
//
// The whiteboard is reached by method name, so that it may be any QWidget offering these as
// slots or Q_INVOKABLE (a missing one is logged once and skipped):
//   signals   besselPoints(std::vector<QPoint>, bool isPen, bool newLine), clearAll()
//   GUI only  SetDrawMode(int), SetEraserMode(), SetMidButtonClear(bool), SetPenColor(QColor),
//             SetPenWidth(int), SetEraserWidth(int)
//   any thread, under the whiteboard's own lock:
//             ClearCanvas(), GrabCanvas() -> QImage, SetCanvasImage(QImage),
//             DrawRemoteSegment(const std::vector<QPoint>&, bool isPen, bool newLine)
#pragma once

#include <QColor>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "DeskMessages.h"
#include "DeskRight.h"
#include "PresenterInterfaces.h"
#include "framlo/desk_codec.h"

class DesktopWnd;
class DesktopSync;
class QWidget;
class VistrelInterface;

class DesktopPresenter : public QObject {
  Q_OBJECT
 public:
  // whiteBoard: the annotation window (may be null: no annotations). capturer: for tests.
  DesktopPresenter(DesktopWnd* deskWnd, QWidget* whiteBoard, DesktopInterface* deskInterface,
                   QObject* parent = nullptr, std::shared_ptr<VistrelInterface> capturer = nullptr);
  ~DesktopPresenter() override;

  // ---- Sender side (GUI thread) ----
  void StartCapture();
  void StopCapture(bool hide);
  // Sync mode for the next share: true H.264, false tile. Empties the stroke log.
  void SetVistrelMode(bool h264);
  void StopSync();
  // The desktop-share right, in the DeskRight the hub shares (ShareDeskRight, right after
  // construction): whether the local member owns the share, and whether it holds the right.
  void ShareDeskRight(corvane::hub::DeskRightPtr right) { std::atomic_store(&m_deskRight, std::move(right)); }
  // Whether the local member owns the desktop share (any thread); SetOwner also fits the
  // whiteboard to the screen for an owner.
  void SetOwner(bool owner);
  void SetOwnerAndStop(bool owner);
  bool IsOwner() const { return Right()->Owner(); }
  // Whether the local member holds the desktop right the host handed out (any thread). While it
  // does, nobody else may share: tile and H.264 pictures and share-on messages are dropped and
  // never open the viewer. While nobody holds it (at the start, or once it went back to
  // everybody), the host and the members with a video link share, as the server forwards them.
  void SetHoldsDeskRight(bool holds) { Right()->SetHeldBySelf(holds); }
  bool HoldsDeskRight() const { return Right()->HeldBySelf(); }
  bool IsActive() const { return m_bActive; }
  // The local desktop is being sent (the sender thread runs).
  bool IsSending() const;
  void SetActive(bool active) { m_bActive = active; }
  // The meeting-code panel (its "SetDeskButtonEnable" (bool) is invoked when a remote share ends).
  void SetZovavirCodeWnd(QObject* panel) { m_pZovavirCodeWnd = panel; }
  DesktopSync* GetDesktopSync() const { return m_pSync; }
  void ForceKeyFrame();
  // True when the sender runs in H.264 mode and state is 0: the share must stop (poor network).
  bool OnDeskEncCtrl(int state);
  int SetQp(int qp);
  void SetDrawCursor(bool draw);
  void RestartCursorTimers();
  void ClearDecoderQueue();
  void SetDrawMode(int mode);
  void SelectEraser();
  void SetMidButtonClear(bool on);
  void SetPenWidth(int w);
  void SetEraserWidth(int w);
  void SetPenColor(QColor colour, int index);
  // Called on the sync thread by the hub's desk send path after a tile resolution record.
  void SendDrawKeyDataQueued(int penWidth, int penColorIndex, int eraserWidth);
  // The stroke log (tests).
  std::vector<uint8_t> StrokeLog() const { return m_strokeLog; }

  // ---- Receiver side ----
  // SDK desk callback thread: queues a copy of the message for the receive thread.
  void PushDeskData(int type, const void* data, int len);
  // Items waiting for the receive thread; items handled so far (tests).
  int QueueLength();
  int HandledCount() const { return m_nHandled; }
  // The sharer's canvas size taken from the last resolution record (0 until one came).
  QSize RemoteCanvasSize() const { return {m_nRemoteW, m_nRemoteH}; }
  // The millisecond tick the receive side times state messages and the warm-up with (tests).
  void SetTickSource(std::function<uint32_t()> tick) { m_tick = std::move(tick); }

  // The screen encoder's send callback; user is the DesktopInterface.
  static void DeskDataCallback(unsigned char* data, unsigned len, bool isFrameData, bool bpgMode,
                               bool keyOrFull, bool lastOfFrame, void* user);
  // Every decoder's show callback; user is the DesktopWnd.
  static void ShowDesktopData_CallbackLogic(unsigned char* i420, int cursorX, int cursorY, int width,
                                            int height, uint32_t timestamp, void* user);

 public slots:
  void ClearAll();
  void onDrawData(std::vector<QPoint> vPoints, bool bDraw, bool bNewLine);
  void onTimerSendCursorPos(int nPosX, int nPosY);
  void onTimerSendCursorPosA(int nPosX, int nPosY);
  void onSendDrawKeyData(int nPenWidth, int nPenColorIndex, int nEraserWidth);

 private:
  struct DeskItem {
    int type = 0;
    std::vector<uint8_t> data;
  };
  std::shared_ptr<corvane::hub::DeskRight> Right() const { return std::atomic_load(&m_deskRight); }
  bool IsTileMode() const;
  void Send(int type, const uint8_t* data, int len);
  void Send(int type, const std::vector<uint8_t>& bytes) {
    Send(type, bytes.data(), static_cast<int>(bytes.size()));
  }
  void DesktopHandleProc();
  void HandleItem(const DeskItem& item);
  void HandleState(const DeskItem& item);
  void Activate(bool h264);
  void ClearViewerQueued();
  bool WarmUpCheck();
  // Whiteboard calls by name; direct calls (the whiteboard locks what it shares).
  bool Board(const char* method, QGenericArgument a = QGenericArgument(),
             QGenericArgument b = QGenericArgument(), QGenericArgument c = QGenericArgument());
  void ShowBlocking(unsigned char* i420, int width, int height);

  DesktopWnd* m_pDeskWnd = nullptr;
  QWidget* m_pWhiteBoard = nullptr;
  DesktopSync* m_pSync = nullptr;
  DesktopInterface* m_pDeskInterface = nullptr;
  std::shared_ptr<DeskDecoder> m_pDecoder;
  QObject* m_pZovavirCodeWnd = nullptr;
  corvane::hub::DeskRightPtr m_deskRight = std::make_shared<corvane::hub::DeskRight>();
  std::atomic<bool> m_bActive{false};
  std::vector<uint8_t> m_strokeLog;
  std::thread m_tidDeskRecv;
  std::deque<DeskItem> m_queue;
  std::mutex m_queueLock;
  std::condition_variable m_queueEvent;
  bool m_bQueueSignal = false;
  std::atomic<bool> m_bRun{true};
  std::atomic<bool> m_bRecvDone{false};
  std::atomic<int> m_nStopThreads{0};
  std::atomic<bool> m_bWarmUp{true};
  std::atomic<uint32_t> m_nFirstItemTick{0};
  int m_nScreenWidth = 0;
  int m_nScreenHeight = 0;

  // Receive-thread state.
  int m_nDecoderType = 0;  // 0 none, 1 H.264, 2 tile
  uint32_t m_nLastStateTick = 0;
  bool m_bStateSeen = false;
  std::unique_ptr<deskmsg::DrawCommandReader> m_pReader;
  std::vector<uint8_t> m_blackFrame;
  std::atomic<int> m_nRemoteW{0}, m_nRemoteH{0};
  std::atomic<int> m_nHandled{0};
  uint32_t m_nDroppedUnshared = 0;  // decode thread only
  uint32_t m_nCountTick = 0;
  int m_nCount = 0;
  bool m_bFirstItem = true;
  std::function<uint32_t()> m_tick;
};
