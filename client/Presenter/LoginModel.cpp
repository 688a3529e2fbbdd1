/*
 * Signs the user in and carries out the account, meeting and version requests, each sent through
 * DataBaseInterface and its reply turned into a text, a code or a stored record. Login fills
 * m_user and m_token, which later calls send along, so it has to come before them. In the account
 * calls an empty message means success. Success itself is coded in three ways: header code 200 for
 * the enveloped requests, header code 0 for those that send name and password, and a top-level
 * code 0 for the login.do addresses. Remembered sign-in data lives in m_settings.
 */
#include "LoginModel.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "DataBaseInterface.h"
#include "MessageTipWnd.h"
#include "NetPixmapCache.h"
#include "PasswordProtector.h"
#include "ServerReplies.h"
#include "corvane/datadir.h"

namespace LoginTexts {
const char* const kNetworkFailed = "登录失败,请检查网络！";
const char* const kRequestFailed = "请求失败,请检查网络！";
const char* const kDatabaseFailed = "读取数据库失败!";
}  // namespace LoginTexts

namespace {

using ojson = nlohmann::ordered_json;
using namespace ServerReplies;

constexpr const char* kProtocolVersion = "2.0.1";
constexpr int kAppVersion = 220;

std::string U8(const QString& s) {
  return s.toStdString();
}

// Builds the header block the enveloped requests share. An empty token is sent where nobody is
// signed in yet, and the name appears only when a pointer is given. ordered_json keeps the fields
// in the order they are added here.
ojson EnvelopeJson(const QString& token, const QString* guestName = nullptr) {
  ojson head;
  head["version"] = kProtocolVersion;
  head["device"] = "pc";
  head["token"] = U8(token);
  if (guestName) head["name"] = U8(*guestName);
  ojson body;
  body["ntspheader"] = head;
  return body;
}

QString Dump(const ojson& j) {
  // Compact output with non-ASCII text left as UTF-8. The replace handler swaps invalid UTF-8 for
  // a substitute character; by default dump() would throw on it.
  return QString::fromStdString(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// A refusal's text: the server's message, or a general one when the server sent none (an
// empty text would read as success).
QString Refusal(const QJsonObject& reply, const char* fallback) {
  const QString msg = HeaderMsg(reply);
  return msg.isEmpty() ? QString::fromUtf8(fallback) : msg;
}

// Addresses from the server are opened in the browser: only http and https ones are passed on.
QString WebAddress(const QString& text) {
  // Gives the trimmed text back, or an empty string for anything else: a file address, a text
  // without a scheme and one without a host all come out empty.
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty() ? text.trimmed()
                                                                                           : QString();
}

// The counterpart of Refusal for replies that carry code and msg at the top level instead of in a
// header.
QString TopLevelRefusal(const QJsonObject& reply) {
  const QString msg = Text(reply.value("msg"));
  return msg.isEmpty() ? QString::fromUtf8(LoginTexts::kRequestFailed) : msg;
}

}  // namespace

LoginModel::LoginModel(std::function<void()> onHeaderChanged)
    : m_settings(new QSettings(DataBaseInterface::UserInfoPath(), QSettings::IniFormat)),
      m_onHeaderChanged(std::move(onHeaderChanged)) {}

LoginModel::~LoginModel() = default;

QString LoginModel::Envelope(const QString& token, const QString& guestName) {
  // Null and empty differ here: QString() leaves the name field out, while "" sends it with an
  // empty value.
  return Dump(guestName.isNull() ? EnvelopeJson(token) : EnvelopeJson(token, &guestName));
}

QJsonObject LoginModel::Post(const QString& path, const QString& body, bool* answered) {
  // The answered flag lets callers tell a failed request from a refusal by the server; it may be
  // null.
  QJsonObject reply;
  const bool got = DataBaseInterface::Instance().Request(path, reply, body);
  if (answered) *answered = got;
  return reply;
}

// ---------------------------------------------------------------- account and user

void LoginModel::Login(const QString& account, const QString& password, int type, QString& message) {
  message.clear();
  if (m_versionQueryBusy) {
    // The start-up version query runs in a nested wait on this thread: let it finish, for at
    // most a second.
    QElapsedTimer waited;
    waited.start();
    while (m_versionQueryBusy && waited.elapsed() < 1000)
      QEventLoop().processEvents(QEventLoop::AllEvents, 50);
  }
  if (account.isEmpty()) {
    message = "登录账号不能为空";
    return;
  }
  if (password.isEmpty()) {
    message = "登录密码不能为空";
    return;
  }
  // Only type 0 touches the remembered sign-in, and it does so before the request, whatever the
  // server then answers. With saving switched off, the stored pair is overwritten with empty
  // texts, so an earlier password does not stay behind.
  if (type == 0) {
    if (GetSavePass()) {
      m_settings->setValue("UserName", account);
      m_settings->setValue("PassWord", PasswordProtector().Protect(password));
    } else {
      m_settings->setValue("UserName", QString());
      m_settings->setValue("PassWord", QString());
    }
    m_settings->sync();
  }
  ojson body = EnvelopeJson(QString());
  body["user"] = {{"username", U8(account)}, {"password", U8(password)}};
  body["type"] = type;
  bool answered = false;
  const QJsonObject reply = Post("duz/tvmuser/login", Dump(body), &answered);
  bool has_header = false;
  const int code = HeaderCode(reply, &has_header);
  // A reply without a header is not treated as a refusal; it goes on to the check for the user
  // object, which decides.
  if (has_header && code != 200) {
    message = Refusal(reply, LoginTexts::kNetworkFailed);
    return;
  }
  const QJsonObject data = reply.value("data").toObject();
  const QString token = Text(data.value("token"));
  // Logout sends this copy, while the meeting calls send m_user.token; both get the same value
  // here.
  m_token = token;
  const QJsonValue user = data.value("user");
  if (!user.isObject()) {
    m_user.token = token;
    message = QString::fromUtf8(LoginTexts::kNetworkFailed);
    return;
  }
  QByteArray header;
  ReadSignedInUser(user.toObject(), &m_user, &header);
  // Set after ReadSignedInUser, so that the typed account and password are what m_user ends up
  // with. AccountRequest and RoomLogin send them again later.
  m_user.username = account;
  m_user.password = password;
  m_user.token = token;
  // The account's own avatar, within the bounds every avatar is decoded with (size and scans).
  m_user.header = header.isEmpty() ? QPixmap() : QPixmap::fromImage(NetPixmapCache::DecodePicture(header));
}

bool LoginModel::Logout() {
  bool answered = false;
  const QJsonObject reply = Post("duz/tvmuser/logout", Dump(EnvelopeJson(m_token)), &answered);
  bool has_header = false;
  // True only for an answer that has a header with code 200. HeaderCode has to be evaluated before
  // has_header is tested, because that call fills it.
  return answered && HeaderCode(reply, &has_header) == 200 && has_header;
}

void LoginModel::Register(const QString& account, const QString& nickname, const QString& password,
                          const QString& repeated, QString& message) {
  // The checks run from the first field to the last and stop at the first failure, so the user
  // sees one text at a time and nothing is sent until all of them pass.
  message.clear();
  if (account.isEmpty()) {
    message = "注册邮箱不能为空";
    return;
  }
  if (nickname.isEmpty()) {
    message = "注册姓名不能为空";
    return;
  }
  if (password.isEmpty()) {
    message = "密码不能设置为空";
    return;
  }
  if (password != repeated) {
    message = "两次输入密码不一致";
    return;
  }
  // The values travel in a POST body, not in the address, so the password stays out of
  // addresses and access logs.
  ojson body;
  body["name"] = U8(account);
  body["password"] = U8(password);
  body["role"] = 1;
  body["nickname"] = U8(nickname);
  body["school"] = 1;
  bool answered = false;
  const QJsonObject reply = Post("login.do?operate=register", Dump(body), &answered);
  if (!answered) {
    message = QString::fromUtf8(LoginTexts::kRequestFailed);
    return;
  }
  // This address answers with a top-level code, where 0 means success; the header's 200 does not
  // apply here.
  if (Integer(reply.value("code"), 0) != 0) message = TopLevelRefusal(reply);
}

// Shared by ChangeHeader and ChangeName, which differ only in path and value. It identifies the
// user by the name and password kept from Login, not by the token, so it needs an earlier sign-in.
void LoginModel::AccountRequest(const QString& path, const QString& value, QString& message) {
  message.clear();
  ojson body;
  body["username"] = U8(m_user.username);
  body["password"] = U8(m_user.password);
  body["value"] = U8(value);
  bool answered = false;
  const QJsonObject reply = Post(path, Dump(body), &answered);
  if (!answered) {
    message = QString::fromUtf8(LoginTexts::kRequestFailed);
    return;
  }
  // A reply without the header is no answer: never report it as a success.
  bool has_header = false;
  // Success is header code 0 here, not 200. HeaderCode stands on the left because it also fills
  // has_header.
  if (HeaderCode(reply, &has_header) != 0 || !has_header)
    message = Refusal(reply, LoginTexts::kRequestFailed);
}

void LoginModel::ModifyPassword(const QString& account, const QString& oldPassword,
                                const QString& newPassword, const QString& repeated, QString& message) {
  // Sends the account and old password as typed instead of going through AccountRequest, so it
  // also works for an account other than the signed-in one.
  message.clear();
  if (account.isEmpty()) {
    message = "登录用户名不能为空";
    return;
  }
  if (oldPassword.isEmpty()) {
    message = "原始密码不能为空";
    return;
  }
  if (newPassword != repeated) {
    message = "新密码设置与确认不一致";
    return;
  }
  ojson body;
  body["username"] = U8(account);
  body["password"] = U8(oldPassword);
  body["value"] = U8(newPassword);
  bool answered = false;
  const QJsonObject reply = Post("zovavir/users/setpwd", Dump(body), &answered);
  if (!answered) {
    message = QString::fromUtf8(LoginTexts::kRequestFailed);
    return;
  }
  bool has_header = false;
  if (HeaderCode(reply, &has_header) != 0 || !has_header) {
    message = Refusal(reply, LoginTexts::kRequestFailed);
    return;
  }
  // The later account requests repeat the password: they need the new one.
  if (account == m_user.username) m_user.password = newPassword;
}

void LoginModel::ResetPassword(const QString& email, bool resend, QString& message) {
  message.clear();
  if (email.isEmpty()) {
    message = "找回邮箱不能为空";
    return;
  }
  const QString path = QString("login.do?operate=resetpwd&name=%1&state=%2")
                           .arg(QString::fromLatin1(QUrl::toPercentEncoding(email)))
                           .arg(resend ? 2 : 1);
  // All the data is in the path, so the body stays empty. Success is again a top-level code 0.
  QJsonObject reply;
  if (!DataBaseInterface::Instance().Request(path, reply, QString())) {
    message = QString::fromUtf8(LoginTexts::kRequestFailed);
    return;
  }
  if (Integer(reply.value("code"), 0) != 0) message = TopLevelRefusal(reply);
}

// Encodes the picture as JPEG in memory and sends it as base64 text, which is plain ASCII and so
// fits fromLatin1. The avatar held in m_user is not changed here; SetHeaderData does that.
void LoginModel::ChangeHeader(const QPixmap& image, QString& message) {
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG");
  AccountRequest("zovavir/users/changeheader", QString::fromLatin1(jpeg.toBase64()), message);
}

void LoginModel::ChangeName(const QString& name, QString& message) {
  AccountRequest("zovavir/users/setusername", name, message);
}

void LoginModel::RoomLogin(QString& address) {
  // Failures give no text, only an empty address. On success the address arrives in the header's
  // message field, and WebAddress still empties it if it is not a web address.
  address.clear();
  ojson body;
  body["username"] = U8(m_user.username);
  body["password"] = U8(m_user.password);
  bool answered = false;
  const QJsonObject reply = Post("zovavir/room/login", Dump(body), &answered);
  bool has_header = false;
  if (answered && HeaderCode(reply, &has_header) == 0 && has_header) address = WebAddress(HeaderMsg(reply));
}

void LoginModel::SetHeaderData(const QByteArray& jpeg) {
  // Empty data keeps the avatar that is already there.
  if (jpeg.isEmpty()) {
    std::printf("User Header is Null\n");
    return;
  }
  m_user.header.loadFromData(jpeg, "JPG");
}

QString LoginModel::GetSavedUserName() const {
  return m_settings->value("UserName", QString()).toString();
}

QString LoginModel::GetSavedPassword() const {
  // Undoes the Protect step with which Login stored the password.
  return PasswordProtector().Unprotect(m_settings->value("PassWord", QString()).toString());
}

void LoginModel::SetSavePass(bool save) {
  // Changes only the choice. A name and password stored earlier stay until the next Login of type
  // 0 replaces or blanks them.
  m_settings->setValue("savePass", save);
  m_settings->sync();
}

bool LoginModel::GetSavePass() const {
  return m_settings->value("savePass", false).toBool();
}

int LoginModel::GetCameraRatio() const {
  return m_settings->value("CameraRatio", 0).toInt();
}

bool LoginModel::IsConsole() const {
  return m_settings->value("Console", false).toBool();
}

QString LoginModel::GetRoomId() const {
  const QString id = m_settings->value("RoomId", QString()).toString();
  // A stored "0" counts as no room and is returned as empty, before PadNumber could turn it into
  // something that looks like a number.
  if (id == "0") return QString();
  return PadNumber(id);
}

// ---------------------------------------------------------------- meetings and versions

ZovavirEntrySettings LoginModel::EntrySettings() const {
  // A provider, if one is set, replaces the ini file entirely. Otherwise the file is read on each
  // call, so a changed setting counts from the next entry on.
  if (m_entrySettings) return m_entrySettings();
  QSettings settings(QString::fromStdString(corvane::DataPath("Settings.ini")), QSettings::IniFormat);
  ZovavirEntrySettings s;
  s.hostAutoConnect = settings.value("TeacherAutoConnect", false).toBool();
  s.hostLockBoard = settings.value("TeacherLockWhiteBoard", false).toBool();
  s.memberAutoConnect = settings.value("StudentAutoConnect", false).toBool();
  return s;
}

QString LoginModel::CreateZovavir(bool full, int mediaType, int loginManner, bool traces, bool pushFlow) {
  // Returns the new meeting's code, or a text starting with "Error:"; callers have to test for
  // that prefix before using the result as a code. Without full, the four media and recording
  // fields are left out of the request altogether rather than sent as 0.
  ojson z;
  z["title"] = U8(m_theme);
  z["startTime"] = "";
  z["endTime"] = "";
  z["image"] = "";
  // The number as a 64-bit integer: numbers above 2^31 - 1 stay intact.
  z["compereId"] = m_user.number.toLongLong();
  if (full) {
    z["LoginManner"] = loginManner;
    z["mediaType"] = mediaType;
    z["traces"] = traces ? 1 : 0;
    z["pushFlow"] = pushFlow ? 1 : 0;
  }
  // A text holding two brackets, not a JSON array.
  z["uids"] = "[]";
  ojson body = EnvelopeJson(m_user.token);
  body["zovavir"] = z;
  bool answered = false;
  const QJsonObject reply = Post("duz/zovavir/add", Dump(body), &answered);
  if (!answered) return QString("Error:") + QString::fromUtf8(LoginTexts::kRequestFailed);
  bool has_header = false;
  // Only a header with another code is a refusal; a reply without a header is left to the check
  // for an empty code below.
  if (HeaderCode(reply, &has_header) != 200 && has_header)
    return "Error:" + Refusal(reply, LoginTexts::kRequestFailed);
  const QString code = Text(reply.value("data").toObject().value("zovavirCode"));
  // No code means no meeting: never hand an empty code on to be entered.
  if (code.isEmpty()) return QString("Error:") + QString::fromUtf8(LoginTexts::kRequestFailed);
  return code;
}

// Returns an empty string on success, "longconnect" for header code 304, "Error:" plus the
// server's text for other refusals, and the plain database text when the answer is missing or
// unusable. Mode -2 enters as a guest with a name and no token, -1 as the signed-in user without
// media settings; any other value is sent as the media type together with the entry settings.
QString LoginModel::IntoZovavir(const QString& code, int mode, const QString& guestName, bool asHost) {
  // Short codes are padded to 11 digits; a longer one goes as typed (and is refused), never
  // cut to the meeting of its last 11 digits.
  const QString padded = code.rightJustified(11, '0');
  ojson body;
  ojson z;
  z["zovavirCode"] = U8(padded);
  if (mode == -2) {
    body = EnvelopeJson(QString(), &guestName);
    z["frame"] = "800*600";
  } else if (mode == -1) {
    body = EnvelopeJson(m_user.token);
    z["frame"] = "800*600";
  } else {
    body = EnvelopeJson(m_user.token);
    const ZovavirEntrySettings s = EntrySettings();
    z["mediaType"] = mode;
    z["frame"] = "800*600";
    // Host and member each have their own auto-connect setting. The board lock is sent as 1 only
    // for a host who has it switched on.
    z["autoConnection"] = (asHost ? s.hostAutoConnect : s.memberAutoConnect) ? 1 : 0;
    z["lockBoard"] = (asHost && s.hostLockBoard) ? 1 : 0;
  }
  body["zovavir"] = z;
  bool answered = false;
  const QJsonObject reply = Post("duz/zovavir/into", Dump(body), &answered);
  if (!answered) return QString::fromUtf8(LoginTexts::kDatabaseFailed);
  bool has_header = false;
  const int result = HeaderCode(reply, &has_header);
  if (has_header && result != 200) {
    if (result == 304) return "longconnect";
    return "Error:" + Refusal(reply, LoginTexts::kDatabaseFailed);
  }
  const QJsonObject data = reply.value("data").toObject();
  // The meeting and user parts are optional, the server part is not. m_meeting is filled in place,
  // piece by piece, so its content counts only after an empty return.
  if (data.value("zovavir").isObject()) ReadZovavir(data.value("zovavir").toObject(), &m_meeting);
  if (data.value("user").isObject()) ReadZovavirUser(data.value("user").toObject(), &m_meeting);
  if (!data.value("server").isObject()) return QString::fromUtf8(LoginTexts::kDatabaseFailed);
  ReadServer(data.value("server").toObject(), &m_meeting.server);
  // A signalling address the SDK cannot use would fail later without a word: say so now.
  if (m_meeting.server.host.isEmpty() || !ValidPort(m_meeting.server.port))
    return QString::fromUtf8(LoginTexts::kDatabaseFailed);
  return QString();
}

bool LoginModel::CheckLiveZovavir(const QString& token, QString& message) {
  // Returns true only when a live meeting exists and the user agrees to go back; message then
  // holds "MettingCode:" plus its code. A false return with message untouched means there was no
  // live meeting or the user declined.
  bool answered = false;
  const QJsonObject reply = Post("duz/zovavir/bytoken", Dump(EnvelopeJson(token)), &answered);
  bool has_header = false;
  if (HeaderCode(reply, &has_header) != 200 && has_header) {
    message = Refusal(reply, LoginTexts::kNetworkFailed);
    return false;
  }
  const QJsonValue list = reply.value("list");
  // A missing list is a failure and gets a text; an empty one just means nothing is live.
  if (!list.isArray()) {
    message = QString::fromUtf8(LoginTexts::kNetworkFailed);
    return false;
  }
  const QJsonArray entries = list.toArray();
  if (entries.isEmpty()) return false;
  const QString question = "该用户正在直播，是否重新进入房间?";
  bool accepted = false;
  // A callback, if set, answers in place of the dialog, whose result 1 stands for yes.
  if (m_askReenter) {
    accepted = m_askReenter(question);
  } else {
    MessageTipWnd box;
    box.StopTimer();
    accepted = box.ShowMessage(question, QString(), "是", "否") == 1;
  }
  if (!accepted) return false;
  // Only the first entry is offered, however many the list has.
  message = "MettingCode:" + Text(entries.at(0).toObject().value("zovavirCode"));
  return true;
}

int LoginModel::QueryVersion(QString& message) {
  // Login checks this flag, so it has to be cleared right after the request and before any of the
  // returns below.
  m_versionQueryBusy = true;
  ojson body = EnvelopeJson(QString());
  body["version"] = {{"appVersion", std::to_string(kAppVersion)}, {"type", "pc"}, {"versionIdentifier", "1"}};
  bool answered = false;
  const QJsonObject reply = Post("duz/version/new", Dump(body), &answered);
  m_versionQueryBusy = false;
  // 0 stands for no version known. message is set only when the server refused, so a failed
  // request stays silent.
  if (!answered) return 0;
  bool has_header = false;
  if (HeaderCode(reply, &has_header) != 200 && has_header) {
    message = Refusal(reply, LoginTexts::kRequestFailed);
    return 0;
  }
  ReadVersion(reply.value("version").toObject(), &m_version);
  // Filtered before anyone can read it from m_version; an address that is not http or https
  // becomes empty, while the version number is still returned.
  m_version.address = WebAddress(m_version.address);
  return m_version.appVersion;
}
