#include "SslEchoClient.h"

#include <QDebug>
#include <QTimer>

#include "DataBaseInterface.h"

SslEchoClient::SslEchoClient(const QUrl& url, QObject* parent)
    : QObject(parent),
      m_webSocket(QString(), QWebSocketProtocol::Version13),
      m_url(url),
      m_pTimer(new QTimer(this)) {
  m_pTimer->setInterval(75000);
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
  m_pTimer->stop();
  m_webSocket.close();
}

void SslEchoClient::SetKeepAliveMs(int ms) {
  m_pTimer->setInterval(ms);
}

void SslEchoClient::onConnected() {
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
  m_webSocket.abort();
  m_webSocket.open(m_url);
}

void SslEchoClient::onDisconnected() {}

void SslEchoClient::SendInfo() {
  m_webSocket.sendTextMessage(QString());
}
