// The client's records of the signed-in user, of the meeting entered last with its
// signalling server, and of the newest version: filled only by LoginModel from the server's
// replies and handed out by copy.
#pragma once

#include <QPixmap>
#include <QString>
#include <cstring>

struct UserInfo {
  QString number;     // 11-digit member number
  QString name;       // display name
  QString companyId;  // decimal text
  QString username;   // account as typed
  QString password;   // as typed; memory only
  QString token;      // sign-in token
  bool createPerm = false;
  bool isCompere = false;  // only in the copy inside ZovavirInfo
  QPixmap header;          // avatar
  bool pushRight = false;  // the user object has "pushAddress"
  bool privacyPerm = false;
  QString expansion1;  // avatar reference sent to peers
};

struct ServerInfo {
  QString id;
  bool conCount = false;
  bool isPrivate = false;
  QString host;  // signalling server
  QString port;  // decimal text
  QString parsingAddress;
  // The signalling log-on's credential for this meeting entry (reply key "logonKey"): goes
  // where the SDK logon password goes (stSoftClientLogOn password, 6 bytes, so the SN is
  // "99" + number + logonKey). Memory only; never written to a log or a file.
  QString logonKey;
};

constexpr int kPushUrlSlots = 8;
constexpr int kPushUrlBytes = 256;

struct ZovavirInfo {
  int id = 0;
  qint64 startTime = 0;  // the server's milliseconds since 1970 do not fit 32 bits
  qint64 endTime = 0;
  QString title;
  int loginManner = 0;
  QString compereId;  // 11-digit form
  bool autoConnection = false;
  bool lockBoard = false;
  int mediaType = 0;  // a corvane::meeting::MeetingKind (audio 0, video 1, screen share 2)
  QString frame;
  bool pushFlow = false;
  bool traces = false;
  QString zovavirCode;
  int roomId = 0;
  UserInfo user;
  ServerInfo server;
  int urlCount = 0;
  char pushUrls[kPushUrlSlots][kPushUrlBytes];
  bool vipZovavir = false;

  ZovavirInfo() { std::memset(pushUrls, 0, sizeof pushUrls); }
};

struct VersionInfo {
  QString address;
  int appVersion = 0;
  bool coerceUpdate = false;
  int id = 0;
  QString type;
  QString updateExplain;
  int updateTime = 0;
  int versionIdentifier = 0;
};
