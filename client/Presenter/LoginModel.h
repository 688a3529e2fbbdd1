// The client's model of the signed-in account and of the meeting being entered: sign-in and
// out, the account requests, meeting creation and entry, the live-meeting and version checks,
// and the account file "UserInfo.ini". Every server operation is synchronous (it waits in
// DataBaseInterface::Request) and runs on the GUI thread; failures come back as a text for the
// user, an empty text meaning success.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QPixmap>
#include <QSettings>
#include <QString>
#include <functional>
#include <memory>

#include "ServerRecords.h"

// The host and participant choices that entering a meeting as its creator sends.
struct ZovavirEntrySettings {
  bool hostAutoConnect = false;
  bool hostLockBoard = false;
  bool memberAutoConnect = false;
};

class LoginModel {
 public:
  explicit LoginModel(std::function<void()> onHeaderChanged = nullptr);
  ~LoginModel();

  // ---- account and user ----
  void Login(const QString& account, const QString& password, int type, QString& message);
  bool Logout();
  void Register(const QString& account, const QString& nickname, const QString& password,
                const QString& repeated, QString& message);
  void ModifyPassword(const QString& account, const QString& oldPassword, const QString& newPassword,
                      const QString& repeated, QString& message);
  void ResetPassword(const QString& email, bool resend, QString& message);
  void ChangeHeader(const QPixmap& image, QString& message);
  void ChangeName(const QString& name, QString& message);
  void RoomLogin(QString& address);
  void SetHeaderData(const QByteArray& jpeg);

  QString GetUserName() const { return m_user.number; }
  QString GetName() const { return m_user.name; }
  QString GetAccount() const { return m_user.username; }
  QString GetPassword() const { return m_user.password; }
  QString GetToken() const { return m_user.token; }
  QPixmap GetHeaderPixmap() const { return m_user.header; }
  QString GetExpansion1() const { return m_user.expansion1; }
  bool CanCreateRoom() const { return m_user.createPerm; }
  bool HasPushRight() const { return m_user.pushRight; }
  bool HasPrivacyPerm() const { return m_user.privacyPerm; }
  void SetLiveChoice(bool b) { m_liveChoice = b; }
  bool GetLiveChoice() const { return m_liveChoice; }
  void SetRecordChoice(bool b) { m_recordChoice = b; }
  bool GetRecordChoice() const { return m_recordChoice; }
  void SetTheme(const QString& theme) { m_theme = theme; }
  QString GetTheme() const { return m_theme; }
  void SetRouteId(quint16 id) { m_routeId = id; }
  quint16 GetRouteId() const { return m_routeId; }

  QString GetSavedUserName() const;
  QString GetSavedPassword() const;
  void SetSavePass(bool save);
  bool GetSavePass() const;
  int GetCameraRatio() const;
  bool IsConsole() const;
  QString GetRoomId() const;

  // Source of the host and participant choices for the creator's entry; without one they are
  // read from "Settings.ini" (TeacherAutoConnect, TeacherLockWhiteBoard, StudentAutoConnect).
  void SetEntrySettingsSource(std::function<ZovavirEntrySettings()> source) {
    m_entrySettings = std::move(source);
  }
  // Asks whether to re-enter a live meeting; without one the client's own message box asks.
  void SetReenterQuestion(std::function<bool(const QString&)> ask) { m_askReenter = std::move(ask); }

  // ---- meetings and versions ----
  QString CreateZovavir(bool full, int mediaType, int loginManner, bool traces, bool pushFlow);
  QString IntoZovavir(const QString& code, int mode, const QString& guestName, bool asHost);
  bool CheckLiveZovavir(const QString& token, QString& message);
  int QueryVersion(QString& message);
  bool IsVersionQueryBusy() const { return m_versionQueryBusy; }

  ZovavirInfo GetZovavirInfo() const { return m_meeting; }
  // For tests: the meeting record as the server's reply would leave it.
  void SetZovavirInfoForTests(const ZovavirInfo& info) { m_meeting = info; }
  ServerInfo GetServerInfo() const { return m_meeting.server; }
  QString GetNumber() const { return m_meeting.user.number; }
  QString GetZovavirUserName() const { return m_meeting.user.name; }
  bool IsCompere() const { return m_meeting.user.isCompere; }
  bool IsVipZovavir() const { return m_meeting.vipZovavir; }
  bool IsPushFlow() const { return m_meeting.pushFlow; }
  bool IsTraces() const { return m_meeting.traces; }
  bool IsLockBoard() const { return m_meeting.lockBoard; }
  QString GetUpdateAddress() const { return m_version.address; }
  VersionInfo GetVersionInfo() const { return m_version; }

  // The request envelope "ntspheader" as JSON text members, and the full texts of the bodies
  // (public so that tests can pin them).
  static QString Envelope(const QString& token, const QString& guestName = QString());

 private:
  QJsonObject Post(const QString& path, const QString& body, bool* answered);
  // The flat "zovavir/..." account requests; code 0 is success.
  void AccountRequest(const QString& path, const QString& value, QString& message);
  ZovavirEntrySettings EntrySettings() const;

  UserInfo m_user;
  VersionInfo m_version;
  ZovavirInfo m_meeting;
  std::unique_ptr<QSettings> m_settings;
  quint16 m_routeId = 0xFFFF;
  std::function<void()> m_onHeaderChanged;
  std::function<ZovavirEntrySettings()> m_entrySettings;
  std::function<bool(const QString&)> m_askReenter;
  bool m_liveChoice = false;
  bool m_recordChoice = false;
  bool m_versionQueryBusy = false;
  QString m_token;
  QString m_theme;
};

// Texts shown to the user.
namespace LoginTexts {
extern const char* const kNetworkFailed;   // "登录失败,请检查网络！"
extern const char* const kRequestFailed;   // no reply to an account request
extern const char* const kDatabaseFailed;  // "读取数据库失败!"
}  // namespace LoginTexts
