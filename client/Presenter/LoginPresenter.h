// The log-in window's presenter: turns the window's requests (log in, join by code as a guest,
// register, change or reset the password, keep the password) into LoginModel requests and reports
// each result back to the window; joins by code for the hub's start modes, waits on the meeting's
// websocket for a meeting that has not started, runs the version check and hands the model's user
// and meeting values to the hub, the SDK adapter and the other windows. GUI thread only.
#pragma once

#include <QObject>
#include <QPixmap>
#include <QString>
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
};
