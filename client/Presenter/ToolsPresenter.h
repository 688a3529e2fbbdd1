// The meeting tool bar's presenter: asks before leaving (and leaves when the screen changed its
// size), shows the meeting code, stops the camera, switches the own microphone, shows or hides the
// share panel, and 1500 ms after the last device change counts cameras, microphones and speakers
// again and switches the sound to the newest endpoint. GUI thread only, except ShowZovavirCode.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class CameraWnd;
class ChooseWnd;
class FuncInterface;
class LoginWnd;
class MainWnd;
class MessageThread;
class NetCamera;
class QTimer;
class QWidget;
class ToolsWnd;
class VideoPresenter;

class ToolsPresenter : public QObject {
  Q_OBJECT
 public:
  ToolsPresenter(ToolsWnd* toolbar, QWidget* videoWall, FuncInterface* hub, QObject* parent = nullptr);
  ~ToolsPresenter() override;

  void SetMainWnd(MainWnd* wnd) { m_pMainWnd = wnd; }
  void SetSharesWnd(QWidget* wnd) { m_pSharesWnd = wnd; }
  void SetChooseWnd(ChooseWnd* wnd) { m_pChooseWnd = wnd; }
  void SetLoginWnd(LoginWnd* wnd) { m_pLoginWnd = wnd; }
  void SetZovavirCodeWnd(QWidget* wnd) { m_pZovavirCodeWnd = wnd; }
  void SetVideoPresenter(VideoPresenter* presenter);
  void SetMessageThread(std::shared_ptr<MessageThread> thread) { m_pMessageThread = std::move(thread); }
  // Any thread: shows the meeting code on the GUI thread.
  void ShowZovavirCode(QString code);
  // "会议码：" and the 8 digits after the first three, or the face-meeting text.
  static QString ZovavirCodeText(const QString& code, int loginManner);

  CameraWnd* GetCameraWnd() const { return m_pCameraWnd; }
  QTimer* CameraTimer() const { return m_pCameraTimer; }
  QTimer* AudioInTimer() const { return m_pAudioInTimer; }
  QTimer* AudioOutTimer() const { return m_pAudioOutTimer; }
  // How the process ends after leaving (tests replace it).
  void SetProcessExit(std::function<void(int)> exitFn) { m_exit = std::move(exitFn); }
  // The leave procedure bound to the leave question's accept button.
  void LeaveMeeting();

 public slots:
  void onExit();
  void onExitbyResize();
  void onParticipant() {}
  void onCamera();
  void onCheckCamera();
  void onTimerCheckCamera();
  void onCheckAudioIn();
  void onTimerCheckAudioIn();
  void onCheckAudioOut();
  void onTimerCheckAudioOut();
  void onMic();
  void onDesktop();

 private:
  QString OwnNumber() const;

  std::shared_ptr<MessageThread> m_pMessageThread;
  ChooseWnd* m_pChooseWnd = nullptr;
  LoginWnd* m_pLoginWnd = nullptr;
  QPointer<ToolsWnd> m_pToolsWnd;
  MainWnd* m_pMainWnd = nullptr;
  CameraWnd* m_pCameraWnd = nullptr;
  FuncInterface* m_pHub = nullptr;
  QPointer<QWidget> m_pSharesWnd;
  QPointer<QWidget> m_pZovavirCodeWnd;
  VideoPresenter* m_pVideoPresenter = nullptr;
  QTimer* m_pCameraTimer = nullptr;
  QTimer* m_pAudioInTimer = nullptr;
  QTimer* m_pAudioOutTimer = nullptr;
  std::unique_ptr<NetCamera> m_pNetCamera;
  std::function<void(int)> m_exit;
};
