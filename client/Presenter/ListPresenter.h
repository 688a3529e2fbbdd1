// Keeps the participant panel's list in step with the meeting. The hub calls it when the call SDK
// reports members arriving and leaving, hands raised, microphones switched and access answers; the
// panel calls it when the host grants or withdraws a video link, the desktop-share right or a
// microphone. It owns the list model (shared with the panel) and sends the host's orders through
// the hub's ListInterface.
//
// Threads: every hub operation may be called from the SDK's router thread. Whatever it does to the
// model and the panel runs on the GUI thread: a call from another thread is queued there as one
// piece, in the order of the calls, and the caller never waits for the GUI thread (the GUI thread
// may itself be waiting inside the SDK). The access request runs on the GUI thread.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class ListInterface;
class DesktopPresenter;
class ListModel;
class MainWnd;
class QEventLoop;
class QListWidgetItem;
class QTimer;

class ListPresenter : public QObject {
  Q_OBJECT
 public:
  ListPresenter(ListInterface* hub, QObject* parent = nullptr);
  // The desktop presenter, told to stop drawing the cursor by the cursor timer.
  void SetDesktopPresenter(std::weak_ptr<DesktopPresenter> desk) { m_pDesktopPresenter = std::move(desk); }
  ~ListPresenter() override;

  void SetMainWnd(MainWnd* wnd);
  std::shared_ptr<ListModel> GetListModel() { return m_pListModel; }

  // Hub operations (any thread).
  void AddMember(bool noHeader, QByteArray header, QString number, QString name, uint16_t routeId,
                 bool flagged, bool flag2);
  void DelMember(QString number);
  void ClearMember();
  void ClearMemberList();
  void UpdateHandup(QString number, bool up);
  void UpdateDeskHandup(QString number, bool up);
  void UpdateMic(QString number, bool on);
  void SetDeskAccess(QString number);
  void SetExpandAccess(QString number);
  void OnAccessFeedback(uint16_t routeId, bool open, bool ok);

  // How long a video-link request waits for the SDK's answer before it counts as refused.
  void SetAccessTimeoutMs(int ms) { m_nAccessTimeoutMs = ms; }
  // True while a host's access request waits for its answer.
  static bool IsAccessRequestRunning();

 signals:
  void SetNotCursor();

 public slots:
  void onAssginAccess(QString number, bool access, int kind);
  void onExpandAccess(QString number, bool open);
  void onMicAccess(QString number, bool on);
  void SetCursorCaptureTimer();
  void onTimerSetCursorCapture();

 private:
  void OnGui(std::function<void()> work);
  void EndWait(int code);
  bool RefuseCapacity(bool access);
  int RunWait();

  MainWnd* m_pMainWnd = nullptr;
  std::shared_ptr<ListModel> m_pListModel;
  ListInterface* m_pHub = nullptr;
  std::weak_ptr<DesktopPresenter> m_pDesktopPresenter;
  QEventLoop* m_pWaitLoop = nullptr;
  QListWidgetItem* m_pFlaggedItem = nullptr;
  QTimer* m_pCursorTimer = nullptr;
  int m_nAccessTimeoutMs = 10000;
  bool m_bWaiting = false;
};
