// Client of the meeting websocket: one connection to a given address, kept alive with an empty
// text message on connection and every 75 s after, handing every text the server pushes to
// its owner as Message. A connection that fails or drops is opened again after a pause (1 s,
// doubling up to 16 s, back to 1 s once connected): a person waiting for a meeting must not be
// left waiting for good by a network that blinked or a busy server, and the server tells a
// waiter that comes back whether the meeting opened meanwhile. Secure addresses (wss) verify
// the server's certificate: an error ends that attempt.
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
  // The first pause before opening a failed or dropped connection again (1,000 ms).
  static constexpr int kFirstRetryMs = 1000;
  static constexpr int kLongestRetryMs = 16000;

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
  // Opens the connection again after the current pause, once, however many signals the
  // failure brings.
  void RetryLater();

  QWebSocket m_webSocket;
  QUrl m_url;
  QTimer* m_pTimer = nullptr;
  QTimer* m_pRetry = nullptr;
  int m_nRetryMs = kFirstRetryMs;
  bool m_bClosing = false;      // being destroyed: a close is no drop
  bool m_bReopening = false;    // reconnect() aborts the old connection itself
};
