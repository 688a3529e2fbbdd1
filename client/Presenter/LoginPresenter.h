// The log-in window's presenter: turns the window's requests (log in, join by code as a guest,
// register, change or reset the password, keep the password) into LoginModel requests and reports
// each result back to the window; joins by code for the hub's start modes, waits on the meeting's
// websocket for a meeting that has not started, runs the version check and hands the model's user
// and meeting values to the hub, the SDK adapter and the other windows. GUI thread only.
#pragma once

#include <QObject>
#include <QPixmap>
#include <QString>
#include <functional>
#include <memory>

#include "LoginModel.h"

class LoginInterface;
class LoginWnd;
class MessageThread;
class QTimer;
class SslEchoClient;
class WaitWnd;

class LoginPresenter : public QObject {
  Q_OBJECT
 public:
  LoginPresenter(LoginWnd* window, LoginInterface* hub, QObject* parent = nullptr);
  ~LoginPresenter() override;

  void SetMessageThread(std::shared_ptr<MessageThread> messageThread);
  void SetWaitWnd(WaitWnd* waitWnd);
  // The join by code in its start-up form; returns the result text (empty: success or waiting).
  QString JoinZovavirByCode(QString code, QString nickname);
  void RecordHistory();
  void SetFaceCheckTime();
  bool IsFaceCheckExpired();
  void SetRouteId(quint16 id);
  quint16 GetRouteId();
  std::shared_ptr<LoginModel> GetLoginModel();
  QString GetNumber();
  QString GetZovavirUserName();
  QString GetPassword();
  QPixmap GetHeaderPixmap();
  QString GetExpansion1();
  bool CanCreateRoom();
  bool IsCompere();
  bool IsConsole();
  QString GetRoomId();

  // Seconds since 1970 (UTC) for the face-check age; tests set their own clock.
  void SetClock(std::function<qint64()> nowSeconds);
  // Ends the program (log-out answered by closing the log-in window); tests catch it.
  void SetExitHandler(std::function<void(int)> exitHandler);
  // This build's version number, compared with the latest one the server names.
  static constexpr int kClientVersion = 220;
  // Seconds a face check stays valid.
  static constexpr qint64 kFaceCheckValidSeconds = 90;
  // The meeting code as sent to the server: the last 11 characters of eleven '0' + code.
  static QString PadZovavirCode(const QString& code);

 signals:
  void signalsQueryUpdate(int delayMs);

 public slots:
  void onLoginNew(QString account, QString password, int loginType);
  void onLogin(QString account, QString password);
  void onLogin_zovavir(QString code, QString nickname);
  void onRegister(QString account, QString nickname, QString password, QString password2);
  void onModifyPassword(QString account, QString oldPassword, QString newPassword, QString newPassword2);
  void onResetPassword(QString email, bool resend);
  void onOpenEmailBox();
  void onUpdateUserHeader(QPixmap header);
  void onExit();
  void onComeback();
  void EnterRoom(QString message);
  void timerCheckStart();
  void onQueryUpdate();
  void onsignalsQueryUpdate(int delayMs);
  void onSaveKeepPass(bool keep);
  bool onModifyUserHeader(QPixmap header);
  bool onModifyUserName(QString name);
  void onGotoBackgroundManage();
  void onLoginOut();

 private:
  // Where a join by code comes from: the window's join button, the redirect of a log-in whose
  // account is hosting a live meeting, or the hub's start mode that enters by code.
  enum class JoinForm { kWindow, kAfterLogin, kStartUp };
  void RunLogin(QString account, QString password, int type);
  QString JoinByCode(const QString& code, const QString& nickname, JoinForm form);
  void CloseZovavirSocket();
  void OpenWebAddress(const QString& address);

  std::shared_ptr<MessageThread> m_pMessageThread;
  LoginWnd* m_pLoginWnd = nullptr;
  WaitWnd* m_pWaitWnd = nullptr;
  std::shared_ptr<LoginModel> m_pLoginModel;
  LoginInterface* m_pHub = nullptr;
  SslEchoClient* m_pSocket = nullptr;
  QString m_strZovavirCode;
  QString m_strNickname;
  QTimer* m_pCheckTimer = nullptr;
  int m_nCheckTicks = 0;
  QTimer* m_pUpdateTimer = nullptr;
  qint64 m_nLastFaceCheck = 0;
  std::function<qint64()> m_clock;
  std::function<void(int)> m_exit;
  bool m_bEntering = false;  // the waiting entry runs its request (nested wait)
};
