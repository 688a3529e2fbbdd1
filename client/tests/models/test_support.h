// Helpers of the client's tests: a real zovavir-server process on ephemeral ports, a fake HTTP
// server with canned answers, and a wait that runs the event loop until a condition holds.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <functional>
#include <memory>

// Sets the request time limit for one scope and puts the previous one back.
class RequestLimit {
 public:
  explicit RequestLimit(int ms);
  ~RequestLimit();

 private:
  int m_previous;
};

// Runs the event loop until `done` holds (true at once, without asking it again) or `ms` pass
// (false, after one last look).
bool WaitFor(const std::function<bool()>& done, int ms = 10000);

// Points UserInfo.ini's meeting host at `hostAndPort` (and the websocket port) and reloads.
void UseServer(const QString& hostAndPort, int wsPort = 8082);

class ServerProcess {
 public:
  // Starts the server with a fresh database; extra arguments are appended.
  explicit ServerProcess(const QStringList& extra = {});
  ~ServerProcess();
  bool ok() const { return m_httpPort > 0; }
  int httpPort() const { return m_httpPort; }
  int wsPort() const { return m_wsPort; }
  // The signalling side's port (the server's own, which "into" replies must name).
  int signalPort() const { return m_signalPort; }
  QString adminKeyFile() const { return m_dir + "/admin.key"; }
  // Everything the server has written so far.
  QString log() {
    m_log += QString::fromUtf8(m_process.readAll());
    return m_log;
  }

 private:
  QProcess m_process;
  QString m_dir;
  QString m_log;
  int m_httpPort = 0;
  int m_wsPort = 0;
  int m_signalPort = 0;
};

// Answers every request with `status` and `body`; `delayForever` accepts and never answers.
class FakeHttpServer {
 public:
  FakeHttpServer();
  void Answer(QByteArray body, int status = 200) {
    m_body = std::move(body);
    m_status = status;
    m_silent = false;
  }
  void Silent() { m_silent = true; }
  int port() const { return m_server.serverPort(); }
  // The last request as received (head and body).
  QByteArray lastRequest() const { return m_last; }
  int requests() const { return m_count; }
  // Runs before each answer (for nested requests).
  std::function<void()> onRequest;

 private:
  QTcpServer m_server;
  QByteArray m_body;
  int m_status = 200;
  bool m_silent = false;
  QByteArray m_last;
  int m_count = 0;
};
