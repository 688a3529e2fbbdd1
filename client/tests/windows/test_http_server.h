// A small HTTP/1.0 server on 127.0.0.1 and an ephemeral port for tests: fixed answers per path,
// hit counts, and a path that never answers. Runs on the test's own event loop.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>

namespace corvane::testing {

// Collects a request per socket until its headers are complete, then looks the path up in
// answers_. Unknown paths get a 404.
class TestHttpServer : public QObject {
 public:
  struct Answer {
    int status = 200;
    QByteArray body;
    QByteArray extraHeaders;  // "Location: ...\r\n"
    bool silent = false;      // accept and never answer
  };

  TestHttpServer() {
    // Port 0 lets the system pick a free one; Url() reads it back.
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      // One signal can stand for several waiting connections, so the queue is drained.
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { OnData(socket); });
      }
    });
  }

  void Set(const QByteArray& path, const Answer& answer) { answers_[path] = answer; }
  // Counts 404 and silent requests too.
  int Hits(const QByteArray& path) const { return hits_.value(path); }
  QString Url(const QByteArray& path) const {
    return QString("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(QString::fromLatin1(path));
  }

 private:
  void OnData(QTcpSocket* socket) {
    QByteArray& buf = pending_[socket];
    buf += socket->readAll();
    if (buf.size() > 65536) {
      socket->abort();
      return;
    }
    // Headers may arrive in pieces, so nothing is parsed before the blank line that ends them.
    if (!buf.contains("\r\n\r\n")) return;
    const QList<QByteArray> first = buf.left(buf.indexOf("\r\n")).split(' ');
    const QByteArray path = first.value(1);
    // Invalidates buf; path is already a copy.
    pending_.remove(socket);
    ++hits_[path];
    if (!answers_.contains(path)) {
      Write(socket, Answer{404, "not found", {}, false});
      return;
    }
    const Answer a = answers_.value(path);
    // The socket stays open, so the client runs into its own time-out.
    if (a.silent) return;
    Write(socket, a);
  }

  static void Write(QTcpSocket* socket, const Answer& a) {
    QByteArray out = "HTTP/1.0 " + QByteArray::number(a.status) + " X\r\n";
    // extraHeaders must end in "\r\n", because only the blank line is added after it.
    out += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n" + a.extraHeaders + "\r\n" + a.body;
    socket->write(out);
    // Closes only after the queued bytes have been sent.
    socket->disconnectFromHost();
  }

  QTcpServer server_;
  QHash<QByteArray, Answer> answers_;
  QHash<QByteArray, int> hits_;
  QHash<QTcpSocket*, QByteArray> pending_;
};

}  // namespace corvane::testing
