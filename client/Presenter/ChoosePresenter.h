// The home window's presenter: turns the window's requests into server requests and room
// entries. It joins a meeting by its code (waiting on the meeting's websocket while the host has
// not opened it), creates and enters the user's own video, audio or share meeting after asking
// about live push and cloud recording, keeps the title of the next meeting and asks before the
// program ends. After each room entry it checks every 3 s whether the room connection is up;
// once it is, it leaves a sign-in hand-off text in the shared memory "share"; when it is not up
// after 33 s it offers to quit. GUI thread only.
#pragma once

#include <QObject>
#include <QSharedMemory>
#include <QString>
#include <functional>
#include <memory>

class ChooseInterface;
class ChooseWnd;
class LoginModel;
class MainWnd;
class MessageThread;
class QSplashScreen;
class QTimer;
class SettingsModel;
class SslEchoClient;
class WaitWnd;

class ChoosePresenter : public QObject {
  Q_OBJECT
 public:
  ChoosePresenter(ChooseWnd* wnd, ChooseInterface* hub, QObject* parent = nullptr);
  ~ChoosePresenter() override;

  void SetLoginModel(std::shared_ptr<LoginModel> loginModel) { m_pLoginModel = std::move(loginModel); }
  void SetWaitWnd(WaitWnd* waitWnd) { m_pWaitWnd = waitWnd; }
  // The meeting window on which the start-up animation of a share meeting is finished.
  void SetMainWnd(MainWnd* mainWnd) { m_pMainWnd = mainWnd; }
  void SetMessageThread(std::shared_ptr<MessageThread> messageThread) {
    m_pMessageThread = std::move(messageThread);
  }

  // Ends the program (the accept actions of the exit and no-answer questions); tests replace it.
  void SetExitHandler(std::function<void(int)> handler) { m_exit = std::move(handler); }
  // Runs the live-push and recording question; returns true when accepted and sets the two
  // choices. Without one a MessageChooseWnd asks. Tests replace it.
  using LiveQuestion = std::function<bool(bool pushEnabled, bool recordEnabled, bool* push, bool* record)>;
  void SetLiveQuestion(LiveQuestion ask) { m_askLive = std::move(ask); }

  // The padded code of the meeting being joined, the websocket client of the current wait (null
  // when no wait runs), the room-entry check timer and its tick count (tests and the hub).
  QString GetZovavirCode() const { return m_strZovavirCode; }
  SslEchoClient* EchoClient() const { return m_pEchoClient; }
  QTimer* CheckTimer() const { return m_pCheckTimer; }
  int CheckCount() const { return m_nCheckCount; }
  // The hand-off text written to "share": "-login-" account "-" protected password.
  QByteArray HandOffText() const;

  // The code as the server knows it: padded on the left with '0' to 11 characters.
  static QString PadCode(const QString& code);

 signals:
  void ShowShemeWnd(QString name);

 public slots:
  void EnterRoom(QString message);
  void timerCheckStart();
  void WriteShareMemory();
  void onSaveTheme(QString theme);
  void onExit();
  void onJoinZovavir(QString code);
  void onVideoOpen();
  void onAudioOpen();
  void onShareOpen();

 private:
  void OpenOwnZovavir(int mediaType);
  void ShowTip(const QString& text, bool hideBusy);
  void EndWait();
  bool AskLive(bool pushEnabled, bool recordEnabled, bool* push, bool* record);

  std::shared_ptr<MessageThread> m_pMessageThread;
  ChooseWnd* m_pWnd = nullptr;
  std::shared_ptr<SettingsModel> m_pSettingsModel;
  ChooseInterface* m_pInterface = nullptr;
  std::shared_ptr<LoginModel> m_pLoginModel;
  QString m_strZovavirCode;
  SslEchoClient* m_pEchoClient = nullptr;
  WaitWnd* m_pWaitWnd = nullptr;
  QSplashScreen* m_pSplash = nullptr;
  MainWnd* m_pMainWnd = nullptr;
  QTimer* m_pCheckTimer = nullptr;
  int m_nCheckCount = 0;
  QSharedMemory m_shareMemory;
  bool m_bWaiting = false;  // a wait on the websocket runs
  std::function<void(int)> m_exit;
  LiveQuestion m_askLive;
};
