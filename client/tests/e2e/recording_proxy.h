// A relay between the client and one of the meeting server's ports, for the end-to-end tests.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// Passes the client's connections to one of the server's ports on to it and keeps what the
// server answered, so that a test learns the secrets the server handed out (the sign-in token,
// the entry pass); Cut() drops the connections that stand, as a network that blinks does, and
// later ones pass again.
class RecordingProxy : public QObject {
 public:
  // Listens on `address`:`port` (any free port when 0) and passes on to 127.0.0.1:`target`.
  explicit RecordingProxy(int target, const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0)
      : m_target(target) {
    m_server.listen(address, port);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* down = m_server.nextPendingConnection())
        Pair(down);
    });
  }
  int port() const { return m_server.serverPort(); }
  bool listening() const { return m_server.isListening(); }
  const QByteArray& answers() const { return m_answers; }
  // Connections taken so far.
  int accepted() const { return m_accepted; }
  void Cut() {
    for (const QPointer<QTcpSocket>& down : m_live) {
      if (!down) continue;
      if (auto* up = down->findChild<QTcpSocket*>()) up->abort();  // the server sees it go too
      down->abort();
      down->deleteLater();
    }
    m_live.clear();
  }

 private:
  void Pair(QTcpSocket* down) {
    ++m_accepted;
    m_live.push_back(down);
    auto* up = new QTcpSocket(down);
    auto* pending = new QByteArray;
    connect(down, &QObject::destroyed, [pending] { delete pending; });
    connect(up, &QTcpSocket::connected, down, [up, pending] {
      up->write(*pending);
      pending->clear();
    });
    connect(down, &QTcpSocket::readyRead, up, [down, up, pending] {
      const QByteArray b = down->readAll();
      if (up->state() == QAbstractSocket::ConnectedState)
        up->write(b);
      else
        pending->append(b);
    });
    connect(up, &QTcpSocket::readyRead, down, [this, down, up] {
      const QByteArray b = up->readAll();
      if (m_answers.size() < (64 << 20)) m_answers.append(b);
      down->write(b);
    });
    connect(up, &QTcpSocket::disconnected, down, [down] { down->disconnectFromHost(); });
    connect(down, &QTcpSocket::disconnected, down, [down, up] {
      up->disconnectFromHost();
      down->deleteLater();
    });
    up->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_target));
  }

  QTcpServer m_server;
  int m_target;
  QByteArray m_answers;
  int m_accepted = 0;
  QList<QPointer<QTcpSocket>> m_live;
};

