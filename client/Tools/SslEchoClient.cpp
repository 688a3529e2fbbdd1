#include "SslEchoClient.h"

#include <algorithm>

#include <QDebug>
#include <QTimer>

#include "DataBaseInterface.h"

SslEchoClient::SslEchoClient(const QUrl& url, QObject* parent)
    : QObject(parent),
      m_webSocket(QString(), QWebSocketProtocol::Version13),
      m_url(url),
      m_pTimer(new QTimer(this)),
      m_pRetry(new QTimer(this)) {
  m_pTimer->setObjectName("keepAlive");
  m_pTimer->setInterval(75000);
  m_pRetry->setObjectName("retry");
  m_pRetry->setSingleShot(true);
  connect(m_pRetry, &QTimer::timeout, this, &SslEchoClient::reconnect);
  // A connection that never opens ends in an error without a disconnection.
  connect(&m_webSocket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
          [this](QAbstractSocket::SocketError) {
            if (m_webSocket.state() == QAbstractSocket::UnconnectedState) RetryLater();
          });
  connect(&m_webSocket, &QWebSocket::connected, this, &SslEchoClient::onConnected);
  connect(&m_webSocket, &QWebSocket::disconnected, this, &SslEchoClient::onDisconnected);
  connect(&m_webSocket, &QWebSocket::textMessageReceived, this, &SslEchoClient::onTextMessageReceived);
  connect(&m_webSocket, QOverload<const QList<QSslError>&>::of(&QWebSocket::sslErrors), this,
          &SslEchoClient::onSslErrors);
  connect(m_pTimer, &QTimer::timeout, this, &SslEchoClient::SendInfo);
  if (m_url.scheme() == "wss")
    m_webSocket.setSslConfiguration(DataBaseInterface::Instance().SslConfiguration());
  m_webSocket.open(m_url);
}

SslEchoClient::~SslEchoClient() {
  m_bClosing = true;
  m_pRetry->stop();
  m_pTimer->stop();
  m_webSocket.close();
}

void SslEchoClient::SetKeepAliveMs(int ms) {
  m_pTimer->setInterval(ms);
}

void SslEchoClient::onConnected() {
  m_nRetryMs = kFirstRetryMs;
  m_pTimer->start();
  qDebug() << "WebSocket connected";
  m_webSocket.sendTextMessage(QString());
}

void SslEchoClient::onTextMessageReceived(QString message) {
  emit Message(message);
}

void SslEchoClient::onSslErrors(const QList<QSslError>&) {
  // The errors stay in force: a server whose certificate does not verify is not connected.
}

void SslEchoClient::reconnect() {
  m_pRetry->stop();
  m_bReopening = true;
  m_webSocket.abort();
  m_bReopening = false;
  m_webSocket.open(m_url);
}

void SslEchoClient::onDisconnected() {
  m_pTimer->stop();
  RetryLater();
}

void SslEchoClient::RetryLater() {
  if (m_bClosing || m_bReopening || m_pRetry->isActive()) return;
  qDebug() << "WebSocket closed; opening it again in" << m_nRetryMs << "ms";
  m_pRetry->start(m_nRetryMs);
  m_nRetryMs = std::min(m_nRetryMs * 2, kLongestRetryMs);
}

void SslEchoClient::SendInfo() {
  m_webSocket.sendTextMessage(QString());
}
