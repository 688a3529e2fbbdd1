/*
 * Turns the log-in window's signals into synchronous LoginModel calls and passes the resulting
 * text back. Joins from the window, from a log-in and from start-up meet in JoinByCode, which
 * reports a failure, enters through the hub, or opens a websocket and waits. A push on that socket
 * goes to EnterRoom, which repeats the entry request with the stored code and nickname and closes
 * the socket once the wait is decided. Window, hub, wait window and message thread may each be
 * null, so calls on them are guarded. Two timers serve the version query and the no-answer check.
 */
#include "LoginPresenter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <cstdio>

#include "BrowserPage.h"
#include "DataBaseInterface.h"
#include "GuiThread.h"
#include "HistoryRecorder.h"
#include "LoginWnd.h"
#include "MeetingCodes.h"
#include "MessageThread.h"
#include "MessageTipWnd.h"
#include "PlainText.h"
#include "PresenterInterfaces.h"
#include "SslEchoClient.h"
#include "WaitWnd.h"

namespace {

QString U(const char* text) {
  return QString::fromUtf8(text);
}

// These markers are searched for inside the model's result texts, so their spelling must match
// those texts exactly. sizeof counts the closing zero byte, hence the "- 1" where a marker is
// skipped: "MettingCode:" has sizeof 13 and 12 characters.
const char kMeetingMarker[] = "MettingCode:";
const char kErrorMarker[] = "Error:";
const char kWaitMarker[] = "longconnect";

}  // namespace

LoginPresenter::LoginPresenter(LoginWnd* window, LoginInterface* hub, QObject* parent)
    : QObject(parent), m_pLoginWnd(window), m_pHub(hub) {
  // The callback reads m_pLoginModel when it runs, and the member is still null while the model is
  // being built. The model must therefore not call it from its own constructor.
  m_pLoginModel =
      std::make_shared<LoginModel>([this] { onUpdateUserHeader(m_pLoginModel->GetHeaderPixmap()); });
  m_clock = [] { return QDateTime::currentSecsSinceEpoch(); };
  m_exit = [](int code) { QCoreApplication::exit(code); };

  if (m_pLoginWnd) {
    connect(m_pLoginWnd, &LoginWnd::login, this, &LoginPresenter::onLogin);
    connect(m_pLoginWnd, &LoginWnd::loginNew, this, &LoginPresenter::onLoginNew);
    connect(m_pLoginWnd, &LoginWnd::login_zovavir, this, &LoginPresenter::onLogin_zovavir);
    connect(m_pLoginWnd, &LoginWnd::regin, this, &LoginPresenter::onRegister);
    connect(m_pLoginWnd, &LoginWnd::modifyPassword, this, &LoginPresenter::onModifyPassword);
    connect(m_pLoginWnd, &LoginWnd::resetPassword, this, &LoginPresenter::onResetPassword);
    connect(m_pLoginWnd, &LoginWnd::openEmailBox, this, &LoginPresenter::onOpenEmailBox);
    connect(m_pLoginWnd, &LoginWnd::saveKeepPass, this, &LoginPresenter::onSaveKeepPass);
  }

  // Works as a one-shot: signalsQueryUpdate starts it with a delay and onQueryUpdate stops it
  // first thing.
  m_pUpdateTimer = new QTimer(this);
  connect(m_pUpdateTimer, SIGNAL(timeout()), this, SLOT(onQueryUpdate()));
  connect(this, &LoginPresenter::signalsQueryUpdate, this, &LoginPresenter::onsignalsQueryUpdate);

  if (m_pLoginWnd) {
    m_pLoginWnd->SetUserName(m_pLoginModel->GetSavedUserName());
    m_pLoginWnd->SetPassword(m_pLoginModel->GetSavedPassword());
  }

  m_pCheckTimer = new QTimer(this);
  connect(m_pCheckTimer, SIGNAL(timeout()), this, SLOT(timerCheckStart()));
}

LoginPresenter::~LoginPresenter() {
  // The socket is created without a parent, so QObject ownership would not remove a wait that is
  // still open.
  CloseZovavirSocket();
}

void LoginPresenter::SetMessageThread(std::shared_ptr<MessageThread> messageThread) {
  m_pMessageThread = std::move(messageThread);
}

void LoginPresenter::SetWaitWnd(WaitWnd* waitWnd) {
  // Without this the previous window could still trigger onExit and onComeback, and setting the
  // same window twice would run each slot twice per signal.
  if (m_pWaitWnd) disconnect(m_pWaitWnd, nullptr, this, nullptr);
  m_pWaitWnd = waitWnd;
  if (m_pWaitWnd) {
    connect(m_pWaitWnd, &WaitWnd::exit, this, &LoginPresenter::onExit);
    connect(m_pWaitWnd, &WaitWnd::comeback, this, &LoginPresenter::onComeback);
  }
}

void LoginPresenter::SetClock(std::function<qint64()> nowSeconds) {
  m_clock = std::move(nowSeconds);
}
void LoginPresenter::SetExitHandler(std::function<void(int)> exitHandler) {
  m_exit = std::move(exitHandler);
}

QString LoginPresenter::PadZovavirCode(const QString& code) {
  return corvane::meeting::RoomIdOf(code);
}

// ---------------------------------------------------------------- log-in

void LoginPresenter::onLoginNew(QString account, QString password, int loginType) {
  SetFaceCheckTime();
  RunLogin(account, password, loginType);
}

void LoginPresenter::onLogin(QString account, QString password) {
  RunLogin(account, password, 0);
}

void LoginPresenter::RunLogin(QString account, QString password, int type) {
  // The fields' hint words stand for empty fields, never for credentials.
  if (account == U(LoginWnd::kHintAccount)) account.clear();
  if (password == U(LoginWnd::kHintPassword)) password.clear();
  QString message;
  m_pLoginModel->Login(account, password, type, message);
  // A live meeting is reported inside the message text, and all that follows the marker is the
  // code. "MettingCode:123" gives marker 0 and mid(12), so "123", which JoinByCode pads to
  // "00000000123".
  const int marker = message.indexOf(kMeetingMarker);
  if (marker >= 0) {
    // The account hosts a live meeting: go straight back into it.
    JoinByCode(message.mid(marker + static_cast<int>(sizeof(kMeetingMarker)) - 1), account,
               JoinForm::kAfterLogin);
    // JoinByCode has already shown its own outcome, so the marker text must not reach
    // ShowLoginResult as if it were an error.
    return;
  }
  // The meeting windows are made once, for a successful log-in only.
  if (message.isEmpty() && m_pHub) m_pHub->StartZovavirWindows();
  if (m_pLoginWnd) m_pLoginWnd->ShowLoginResult(message);
}

// ---------------------------------------------------------------- join by code

void LoginPresenter::onLogin_zovavir(QString code, QString nickname) {
  // The window's edit field, when there is one, overrides the nickname carried by the signal.
  if (m_pLoginWnd && m_pLoginWnd->pZovavirUserNameEdit) nickname = m_pLoginWnd->pZovavirUserNameEdit->text();
  JoinByCode(code, nickname, JoinForm::kWindow);
}

QString LoginPresenter::JoinZovavirByCode(QString code, QString nickname) {
  return JoinByCode(code, nickname, JoinForm::kStartUp);
}

// The window forms get an empty string back on every path, because they report in the window; only
// kStartUp hands the result to its caller. The order of the tests matters: error marker, hint
// nickname, wait marker, then any other text as a failure.
QString LoginPresenter::JoinByCode(const QString& code, const QString& nickname, JoinForm form) {
  const bool fromWindow = form != JoinForm::kStartUp;
  // Gives timerCheckStart a fresh count for this attempt.
  if (fromWindow) m_nCheckTicks = 0;
  // Both values are kept as members because EnterRoom needs them again when a push arrives, long
  // after this call has returned.
  m_strNickname = nickname;
  m_strZovavirCode = PadZovavirCode(code);
  const QString result = m_pLoginModel->IntoZovavir(m_strZovavirCode, -2, m_strNickname, false);
  if (fromWindow && m_pLoginWnd && m_pLoginWnd->pushButton_login_zovavir)
    m_pLoginWnd->pushButton_login_zovavir->setText(U("视频会议"));

  const int error = result.indexOf(kErrorMarker);
  if (error >= 0) {
    // The window forms show only the text behind the marker, so "Error:abc" appears as "abc", and
    // reset the logged-in state. The start-up form shows the whole result, the same text its
    // caller receives.
    if (m_pLoginWnd) {
      if (fromWindow) {
        corvane::SetPlainText(m_pLoginWnd->label_tip,
                              result.mid(error + static_cast<int>(sizeof(kErrorMarker)) - 1));
        m_pLoginWnd->SetLoggedIn(false);
      } else {
        corvane::SetPlainText(m_pLoginWnd->label_tip, result);
      }
    }
    return fromWindow ? QString() : result;
  }
  if (m_strNickname == U(LoginWnd::kHintNickname)) {
    if (m_pLoginWnd) m_pLoginWnd->ShowLoginResult(U("请填写昵称!"));
    return fromWindow ? QString() : result;
  }
  if (result.contains(kWaitMarker)) {
    // The meeting has not started: wait on its websocket for the text that names it.
    CloseZovavirSocket();
    // The socket of an earlier wait was dropped just before, so at most one is connected to
    // EnterRoom at a time.
    m_pSocket = new SslEchoClient(DataBaseInterface::Instance().WebSocketUrl(m_strZovavirCode));
    if (m_pLoginWnd) m_pLoginWnd->ShowLoginResult(QString());
    if (m_pHub) {
      m_pHub->SetStartMode(2);
      m_pHub->SetZovavirCode(m_strZovavirCode);
    }
    connect(m_pSocket, &SslEchoClient::Message, this, &LoginPresenter::EnterRoom);
    // Waiting is not a failure, so the start-up caller gets the same empty text as for an entry.
    return QString();
  }
  if (m_pLoginWnd) m_pLoginWnd->ShowLoginResult(result);
  // Only an empty result is an entry; any other text (no reply, no server record) is a failure,
  // and the start-up form hands it to its caller.
  if (!result.isEmpty()) return fromWindow ? QString() : result;
  if (m_pHub) m_pHub->EnterRoom(m_strZovavirCode, true);
  return QString();
}

// May be called at any time, also with no socket open. EnterRoom calls it while handling the
// socket's own Message signal, so the object is released with deleteLater rather than deleted on
// the spot. Disconnecting first keeps further messages away until then, and the null pointer makes
// a second call do nothing.
void LoginPresenter::CloseZovavirSocket() {
  if (!m_pSocket) return;
  disconnect(m_pSocket, nullptr, this, nullptr);
  m_pSocket->deleteLater();
  m_pSocket = nullptr;
}

void LoginPresenter::EnterRoom(QString message) {
  // The test for an empty code is needed because contains() with an empty string is true for every
  // message.
  if (m_strZovavirCode.isEmpty() || !message.contains(m_strZovavirCode)) return;
  if (m_bEntering) return;  // the entry for an earlier push is still asking the server
  // The request below waits in a nested event loop, so another push can call this slot before it
  // returns. The flag covers just that request and is cleared before any of the returns below.
  m_bEntering = true;
  const QString result = m_pLoginModel->IntoZovavir(m_strZovavirCode, -2, m_strNickname, false);
  m_bEntering = false;
  if (result.contains(kWaitMarker)) return;  // not open after all: keep waiting
  // One entry per wait: later pushes for this meeting must not enter it again.
  CloseZovavirSocket();
  if (m_pWaitWnd) m_pWaitWnd->reject();
  // With the marker, only the text behind it is shown; a failure without the marker is shown
  // whole.
  const int error = result.indexOf(kErrorMarker);
  if (!result.isEmpty()) {
    // The meeting could not be entered after all: back to the log-in window with the reason.
    if (m_pLoginWnd) {
      corvane::SetPlainText(
          m_pLoginWnd->label_tip,
          error >= 0 ? result.mid(error + static_cast<int>(sizeof(kErrorMarker)) - 1) : result);
      m_pLoginWnd->SetLoggedIn(false);
    }
    if (m_pHub) m_pHub->ShowLoginWnd();
    return;
  }
  if (m_pHub) m_pHub->EnterRoom(m_strZovavirCode, true);
}

// ---------------------------------------------------------------- account requests

void LoginPresenter::onRegister(QString account, QString nickname, QString password, QString password2) {
  // The text is passed on even when empty, since that is how the window learns of success. The two
  // password requests below work the same way.
  QString message;
  m_pLoginModel->Register(account, nickname, password, password2, message);
  if (m_pLoginWnd) m_pLoginWnd->ShowRegisterResult(message);
}

void LoginPresenter::onModifyPassword(QString account, QString oldPassword, QString newPassword,
                                      QString newPassword2) {
  QString message;
  m_pLoginModel->ModifyPassword(account, oldPassword, newPassword, newPassword2, message);
  if (m_pLoginWnd) m_pLoginWnd->ShowModifyPasswordResult(message);
}

void LoginPresenter::onResetPassword(QString email, bool resend) {
  QString message;
  m_pLoginModel->ResetPassword(email, resend, message);
  if (m_pLoginWnd) m_pLoginWnd->ShowResetPasswordResult(message);
}

// Opens only http and https addresses that name a host. A "file:" address, a bare host name
// without a scheme and an empty string are all refused, so a missing emailBox setting ends here
// without opening anything.
void LoginPresenter::OpenWebAddress(const QString& address) {
  const QUrl url(address.trimmed(), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty()) {
    std::printf("LoginPresenter.cpp OpenWebAddress: not a web address, not opened\n");
    return;
  }
  corvane::ui::OpenInBrowser(url, m_pLoginWnd);
}

void LoginPresenter::onOpenEmailBox() {
  // The web-mail page is a setting of the user-information file ([Web] emailBox).
  QSettings settings(DataBaseInterface::UserInfoPath(), QSettings::IniFormat);
  OpenWebAddress(settings.value("Web/emailBox", QString()).toString());
}

void LoginPresenter::onUpdateUserHeader(QPixmap header) {
  if (m_pHub) m_pHub->UpdateUserHeader(header);
}

void LoginPresenter::onExit() {
  // The socket goes before the hub is told, so a late push cannot enter a meeting the user has
  // given up. onComeback keeps the same order.
  CloseZovavirSocket();
  if (m_pHub) m_pHub->ExitZovavir();
}

void LoginPresenter::onComeback() {
  CloseZovavirSocket();
  if (m_pHub) m_pHub->ShowLoginWnd();
}

// Ticks count only while the hub is not in a room. Ticks 1 to 10 pass silently; the 11th stops the
// timer and, given a message thread, shows the prompt whose first button exits.
void LoginPresenter::timerCheckStart() {
  if (m_pHub && m_pHub->IsInRoom()) return;
  if (++m_nCheckTicks > 10) {
    m_pCheckTimer->stop();
    if (m_pMessageThread) {
      // The handler is copied so that the button's callback does not depend on this presenter.
      auto quit = m_exit;
      m_pMessageThread->ShowMessage(
          U("服务器未回应,即将退出！"), U("服务器未回应"), U("确定"), [quit] { quit(0); }, U("取消"),
          invoker_t(), false, 0);
    }
  }
}

void LoginPresenter::onQueryUpdate() {
  m_pUpdateTimer->stop();
  QString message;
  const int latest = m_pLoginModel->QueryVersion(message);
  if (!message.isEmpty() && m_pMessageThread)
    m_pMessageThread->ShowMessage(U("更新查询错误提示！"), message, U("确定"), invoker_t(), U("取消"),
                                  invoker_t(), true, 0);
  // Only a higher number prompts: with kClientVersion at 220, 221 asks and 220 does not.
  if (latest > kClientVersion) {
    auto* box = new MessageTipWnd(m_pLoginWnd);
    box->StopTimer();
    const int answer =
        box->ShowMessage(U("发现新版本，要更新吗?"), QString(), U("确定"), U("取消"), false, 0, false);
    if (answer == 1) OpenWebAddress(m_pLoginModel->GetUpdateAddress());
    box->close();
    box->deleteLater();
  }
}

void LoginPresenter::onsignalsQueryUpdate(int delayMs) {
  // Starting a running QTimer restarts it, so a new request replaces a pending delay.
  m_pUpdateTimer->start(delayMs);
}

void LoginPresenter::onSaveKeepPass(bool keep) {
  m_pLoginModel->SetSavePass(keep);
}

bool LoginPresenter::onModifyUserHeader(QPixmap header) {
  QString message;
  m_pLoginModel->ChangeHeader(header, message);
  if (m_pHub) m_pHub->UpdateUserHeader(header);
  return message.isEmpty();
}

// The caller learns only whether the change succeeded; the model's text is dropped.
bool LoginPresenter::onModifyUserName(QString name) {
  QString message;
  m_pLoginModel->ChangeName(name, message);
  return message.isEmpty();
}

void LoginPresenter::onGotoBackgroundManage() {
  QString address;
  m_pLoginModel->RoomLogin(address);
  if (!address.isEmpty()) OpenWebAddress(address);
}

void LoginPresenter::onLoginOut() {
  m_pLoginModel->Logout();
  // Whoever sits at the computer next must not sign in as this user: the password goes unless
  // the user asked to stay signed in.
  if (m_pLoginWnd && !m_pLoginModel->GetSavePass()) m_pLoginWnd->SetPassword(QString());
  // Exec's result decides what follows: 1 continues, to the choose window in start mode 0, and
  // anything else ends the program. Having no window counts as 0 and so also exits.
  const int result = m_pLoginWnd ? m_pLoginWnd->Exec(false) : 0;
  if (result == 1) {
    if (m_pHub && m_pHub->GetStartMode() == 0) m_pHub->ShowChooseWnd();
  } else if (m_exit) {
    m_exit(0);
  }
}

// ---------------------------------------------------------------- history, face check, values

void LoginPresenter::RecordHistory() {
  CORVANE_GUI_ONLY();
  // The code comes from the model's meeting record, not from m_strZovavirCode, which only
  // JoinByCode sets.
  const QString code = m_pLoginModel->GetZovavirInfo().zovavirCode;
  if (code.isEmpty()) return;
  HistoryRecorder::Instance()->AddMeeting(code, m_pLoginModel->GetTheme());
}

void LoginPresenter::SetFaceCheckTime() {
  m_nLastFaceCheck = m_clock();
}

bool LoginPresenter::IsFaceCheckExpired() {
  // Zero means no check has been stamped yet. Otherwise the limit itself still counts as valid: a
  // check stamped at 1000 holds at 1090 and is expired at 1091.
  if (m_nLastFaceCheck == 0) return true;
  return m_clock() - m_nLastFaceCheck > kFaceCheckValidSeconds;
}

void LoginPresenter::SetRouteId(quint16 id) {
  m_pLoginModel->SetRouteId(id);
}
quint16 LoginPresenter::GetRouteId() {
  return m_pLoginModel->GetRouteId();
}
std::shared_ptr<LoginModel> LoginPresenter::GetLoginModel() {
  return m_pLoginModel;
}
// Number, user name and the compere flag come from the meeting record, while password, header and
// the right to create rooms come from the signed-in account.
QString LoginPresenter::GetNumber() {
  return m_pLoginModel->GetNumber();
}
QString LoginPresenter::GetZovavirUserName() {
  return m_pLoginModel->GetZovavirUserName();
}
QString LoginPresenter::GetPassword() {
  return m_pLoginModel->GetPassword();
}
QPixmap LoginPresenter::GetHeaderPixmap() {
  return m_pLoginModel->GetHeaderPixmap();
}
QString LoginPresenter::GetExpansion1() {
  return m_pLoginModel->GetExpansion1();
}
bool LoginPresenter::CanCreateRoom() {
  return m_pLoginModel->CanCreateRoom();
}
bool LoginPresenter::IsCompere() {
  return m_pLoginModel->IsCompere();
}
bool LoginPresenter::IsConsole() {
  return m_pLoginModel->IsConsole();
}
QString LoginPresenter::GetRoomId() {
  return m_pLoginModel->GetRoomId();
}
