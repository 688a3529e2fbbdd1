// The client's one HTTP client of the meeting server's JSON API.
//
// Request sends one request to the meeting host named by "ip" of group "DataBase" in
// "UserInfo.ini" and waits (in a nested event loop, so windows keep painting) until the reply
// is parsed or the time limit (15 s) passes. Requests run one at a time; a request started by
// an event handled during that wait runs inside it, with its own reply.
//
// The host may carry a scheme: "host[:port]" means plain HTTP; "https://host[:port]" uses TLS
// with the server's certificate verified (an extra CA may be named by "caFile" of the group).
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QRecursiveMutex>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include "Singleton.h"

class QNetworkAccessManager;

class DataBaseInterface : public QObject, public Singleton<DataBaseInterface> {
  Q_OBJECT
  friend class Singleton<DataBaseInterface>;

 public:
  // Sends `body` (empty: GET, otherwise a POST of its UTF-8 bytes) to `path` (no leading "/",
  // may carry a query). `reply` receives the reply when it is a JSON object and keeps the
  // caller's value otherwise. Returns true when a JSON object came back.
  bool Request(const QString& path, QJsonObject& reply, const QString& body);

  // Re-reads the host from UserInfo.ini (a change otherwise takes effect at the next start).
  void Reload();
  QString Host() const { return m_host; }
  // "http://host/" or the configured scheme, with the trailing "/".
  QString BaseUrl() const;
  // Address of the meeting websocket for `code` (padded to 11 digits): ws, or wss under https.
  QUrl WebSocketUrl(const QString& code) const;

  // TLS settings of secure connections: the system's CAs plus the one "caFile" names.
  QSslConfiguration SslConfiguration() const;

  // Time limit of one request; tests shorten it.
  void SetTimeoutMs(int ms) { m_timeoutMs = ms; }
  int TimeoutMs() const { return m_timeoutMs; }

  // The account file in the data folder, copied first from the template "UserInfo.ini" of the
  // working folder (or the program folder) when missing.
  static QString UserInfoPath();

 private:
  DataBaseInterface();
  ~DataBaseInterface() override;

  QNetworkAccessManager* m_manager = nullptr;
  QString m_host;
  QString m_port;  // read, not used to build addresses
  QString m_caFile;
  int m_wsPort = 8082;
  int m_timeoutMs = 15000;
  int m_active = 0;  // requests waiting (nested ones included)
  bool m_clearCache = false;
  QRecursiveMutex m_lock;
};
