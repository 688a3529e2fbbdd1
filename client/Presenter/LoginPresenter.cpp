// Bodies that the log-in work fills in; each does nothing yet.
#include "LoginPresenter.h"

#include "MessageThread.h"

LoginPresenter::LoginPresenter(LoginWnd* window, LoginInterface* hub, QObject* parent)
    : QObject(parent), m_pLoginWnd(window), m_pLoginModel(std::make_shared<LoginModel>()), m_pHub(hub) {}
LoginPresenter::~LoginPresenter() = default;
void LoginPresenter::SetMessageThread(std::shared_ptr<MessageThread> messageThread) { }
void LoginPresenter::SetWaitWnd(WaitWnd* waitWnd) { }
QString LoginPresenter::JoinZovavirByCode(QString code, QString nickname) { return {}; }
void LoginPresenter::RecordHistory() { }
void LoginPresenter::SetFaceCheckTime() { }
bool LoginPresenter::IsFaceCheckExpired() { return false; }
void LoginPresenter::SetRouteId(quint16 id) { }
quint16 LoginPresenter::GetRouteId() { return 0xFFFF; }
std::shared_ptr<LoginModel> LoginPresenter::GetLoginModel() { return m_pLoginModel; }
QString LoginPresenter::GetNumber() { return {}; }
QString LoginPresenter::GetZovavirUserName() { return {}; }
QString LoginPresenter::GetPassword() { return {}; }
QPixmap LoginPresenter::GetHeaderPixmap() { return {}; }
QString LoginPresenter::GetExpansion1() { return {}; }
bool LoginPresenter::CanCreateRoom() { return false; }
bool LoginPresenter::IsCompere() { return false; }
bool LoginPresenter::IsConsole() { return false; }
QString LoginPresenter::GetRoomId() { return {}; }
void LoginPresenter::signalsQueryUpdate(int delayMs) { }
void LoginPresenter::onLoginNew(QString account, QString password, int loginType) { }
void LoginPresenter::onLogin(QString account, QString password) { }
void LoginPresenter::onLogin_zovavir(QString code, QString nickname) { }
void LoginPresenter::onRegister(QString account, QString nickname, QString password, QString password2) { }
void LoginPresenter::onModifyPassword(QString account, QString oldPassword, QString newPassword, QString newPassword2) { }
void LoginPresenter::onResetPassword(QString email, bool resend) { }
void LoginPresenter::onOpenEmailBox() { }
void LoginPresenter::onUpdateUserHeader(QPixmap header) { }
void LoginPresenter::onExit() { }
void LoginPresenter::onComeback() { }
void LoginPresenter::EnterRoom(QString message) { }
void LoginPresenter::timerCheckStart() { }
void LoginPresenter::onQueryUpdate() { }
void LoginPresenter::onsignalsQueryUpdate(int delayMs) { }
void LoginPresenter::onSaveKeepPass(bool keep) { }
bool LoginPresenter::onModifyUserHeader(QPixmap header) { return false; }
bool LoginPresenter::onModifyUserName(QString name) { return false; }
void LoginPresenter::onGotoBackgroundManage() { }
void LoginPresenter::onLoginOut() { }
