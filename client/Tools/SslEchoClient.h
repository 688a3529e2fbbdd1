// Client of the meeting websocket: one connection to a given address, kept alive with an empty
// text message on connection and every 75 s after, handing every text the server pushes to
// its owner as Message. It does not reconnect by itself. Secure addresses (wss) verify the
// server's certificate: an error ends the connection attempt.
#pragma once

#include <QList>
#include <QObject>
#include <QSslError>
#include <QUrl>
#include <QWebSocket>

class QTimer;

class SslEchoClient : public QObject {
  Q_OBJECT

 public:
  explicit SslEchoClient(const QUrl& url, QObject* parent = nullptr);
  ~SslEchoClient() override;

  // Interval of the keep-alive message (75,000 ms); tests shorten it.
  void SetKeepAliveMs(int ms);

 signals:
  void Message(QString message);

 public slots:
  void onConnected();
  void onTextMessageReceived(QString message);
  void onSslErrors(const QList<QSslError>& errors);
  void reconnect();
  void onDisconnected();
  void SendInfo();

 private:
  QWebSocket m_webSocket;
  QUrl m_url;
  QTimer* m_pTimer = nullptr;
};
