// The log-in window: a frameless modal dialog in two columns. On the left a guest enters a meeting
// with a meeting code and a nickname; on the right a user logs in with account and password, next
// to the registration and forgotten-password links (web pages in the system browser) and the
// keep-login switch. A header with logo and clock on top, error texts in red and the settings
// button at the bottom.
//
// The window holds no account or meeting logic: it emits signals that LoginPresenter connects
// (the presenter answers inside the emit) and is answered through ShowLoginResult, SetLoggedIn,
// the form (GetUi) and the public field and tip pointers. GUI thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <memory>

#include "LoginWndForm.h"
#include "ScreenScale.h"
#include "UserDialog.h"

class MessageThread;
class NewSettingWnd2;
class QSettings;
class QTimer;

class LoginWnd : public UserDialog {
  Q_OBJECT
 public:
  // Pages of the window. Registration and password reset are web pages in the system browser;
  // the window itself has the one log-in page.
  enum PAGGE_TYPE { PAGE_LOGIN = 0, PAGE_REGISTER = 1, PAGE_FORGET = 2, PAGE_MODIFY = 3, PAGE_RESETED = 4 };
  Q_ENUM(PAGGE_TYPE)

  // Hint texts that stand in the empty fields.
  static const char* const kHintAccount;   // "账号"
  static const char* const kHintPassword;  // "密码"
  static const char* const kHintCode;      // "会议号"
  static const char* const kHintNickname;  // "昵称"

  explicit LoginWnd(QWidget* parent = nullptr);
  ~LoginWnd() override;

  // Shows the window modally; 1 when a log-in or join succeeded, 0 when it was closed. With
  // autoLogin it first logs in with the fields' texts and returns 1 at once on success.
  int Exec(bool autoLogin);
  // Logs in with the given pair (not shown in the fields) when autoLogin; 1 at once on success,
  // otherwise the window is shown with the error.
  int ExecAutoLogin(QString user, QString password, bool autoLogin);

  void SetUserName(QString strUserName);
  void SetPassword(QString strPassword);
  void SetSettingWnd(NewSettingWnd2* pSettingWnd) { m_pSettingWnd = pSettingWnd; }
  void SetMessageThread(std::shared_ptr<MessageThread> messageThread) {
    m_messageThread = std::move(messageThread);
  }
  void SetLoggedIn(bool bLoggedIn) { m_bLoggedIn = bLoggedIn; }
  bool IsLoggedIn() const { return m_bLoggedIn; }
  Ui_LoginWnd GetUi() const { return ui; }
  int GetScreenWidth() const { return m_scale.screenWidth(); }
  int GetScreenHeight() const { return m_scale.screenHeight(); }
  float GetScale() const { return m_scale.fx(); }

  // The recent-meetings popup (a frameless top-level window with the slots "initHistorialList"
  // (int), "show", "hide" and the signal selectZovavir(QString)); none until one is handed in.
  void SetHistoryWnd(QWidget* pHistoryWnd);
  // The face sign-in window (slot "onInitCamera", signal FaceCheckResult(bool, QString, QString,
  // int)); none until one is handed in, and the face button stays disabled and hidden.
  void SetFaceCheckWnd(QWidget* pFaceCheckWnd);

  // Geometry of the recent-meetings popup for `count` entries, in screen coordinates.
  QRect HistoryPopupGeometry(int count) const;

  // Fields and tip that the presenter and the hub reach directly.
  QLineEdit* pZovavirUserNameEdit = nullptr;
  QLabel* label_tip = nullptr;
  QPushButton* pushButton_login_zovavir = nullptr;

 signals:
  void login(QString strUserName, QString strPassword);
  void loginNew(QString strUserName, QString strPassword, int type);
  void login_zovavir(QString strZovavirCode, QString strUserName);
  void regin(QString strUserName, QString strNickName, QString strPassword, QString strConfirmPassword);
  void modifyPassword(QString strUserName, QString strOldPwd, QString strNewPwd, QString strConfirmNewPwd);
  void resetPassword(QString strEmail, bool bReSend);
  void openEmailBox();
  void saveKeepPass(bool bState);
  void LineEditClicked();

 public slots:
  void ShowLoginResult(QString strMessage);
  void ShowRegisterResult(QString strMessage);
  void ShowModifyPasswordResult(QString strMessage);
  void ShowResetPasswordResult(QString strMessage);

  void onLoginClicked();
  void onZovavirClicked();
  void onSettingClicked();
  void onCreateCodeClicked();
  void onForgetPasswordClicked();
  void onKeepLoginState(bool bChecked);
  void onHistoryRecodeClicked();
  void onSelectZovavir(QString strZovavirCode);
  void onFaceCheckClicked();
  void onFaceChackResult(bool bResult, QString uId, QString token, int type);
  void timerUpdate();
  void onMinClicked();
  void onExit();
  void Exit();
  void Set_login_Enabled();
  void Set_zovavir_Enabled();
  void Set_Setting_Enabled();
  void onStackWidgetChanged(LoginWnd::PAGGE_TYPE type);
  void onForgetClicked();
  void onGotoRegisterPage();
  void onReturnLoginPage();
  void onRegisterLoginClicked();
  void onRegisterClicked();
  void onResetClicked();
  void onModifyPasswordClicked();
  void myUserNameEditClicked();
  void myPassWordEditClicked();
  void myZovavirCodeClicked();
  void myZovavirUserNameClicked();
  void myPassWordEditFocussed(bool b_focus);
  void slotFilter(QString text);
  void onLineTextUserIdExchanged(QString text);
  void onLineTextZovavirCodeExchanged(QString text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString IdleStyle(bool bCodeAtConstruction = false) const;
  QString ActiveStyle() const;
  QString HintOf(QLineEdit* edit) const;
  // An empty field gets its hint text back, in the idle look.
  void ShowHintIfEmpty(QLineEdit* edit);
  void SetupFields();
  void SetupForm();
  void LoginWithStoredAccount();
  void OpenAccountPage(const QString& model);

  NewSettingWnd2* m_pSettingWnd = nullptr;
  // The primary screen, both factors the larger of width / 1920 and height / 1080.
  corvane::ui::ScreenScale m_scale;
  Ui_LoginWnd ui;
  std::shared_ptr<MessageThread> m_messageThread;
  QString m_strUserName;
  QString m_strPassword;
  int m_nNickNameMaxWidth = 8;
  bool m_bKeepPass = false;
  bool m_bLoggedIn = false;
  QPointer<QWidget> m_pHistoryWnd;
  QPointer<QWidget> m_pFaceCheckWnd;
  QSettings* m_pUserInfo = nullptr;

  QTimer* m_pClock = nullptr;
  QWidget* m_pAccountPanel = nullptr;  // remembered by the first page switch
  // A log-in or join request is running inside its emit: the re-enable timers wait for its end,
  // and a second press (Return while the request waits) is ignored.
  bool m_bLoginBusy = false;
  bool m_bLoginEnablePending = false;
  bool m_bZovavirBusy = false;
  bool m_bZovavirEnablePending = false;
};
