// The meeting websocket client against a local websocket server: keep-alive texts, messages
// in order, and no reconnection after the server closes.
#include <gtest/gtest.h>

#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include "SslEchoClient.h"
#include "test_support.h"

namespace {

TEST(SslEchoClient, KeepAliveMessagesAndClose) {
  QWebSocketServer server("test", QWebSocketServer::NonSecureMode);
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  QList<QWebSocket*> peers;
  QStringList received;
  QString origin = "unset";
  QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
    QWebSocket* peer = server.nextPendingConnection();
    origin = peer->origin();
    peers << peer;
    QObject::connect(peer, &QWebSocket::textMessageReceived,
                     [&received](const QString& m) { received << m; });
  });

  SslEchoClient client(
      QUrl(QString("ws://127.0.0.1:%1/duz/websocket?zovavirCode=00012345678").arg(server.serverPort())));
  client.SetKeepAliveMs(100);
  QStringList messages;
  QObject::connect(&client, &SslEchoClient::Message, [&messages](const QString& m) { messages << m; });

  // The first frame is an empty text; more follow on the keep-alive timer.
  ASSERT_TRUE(WaitFor([&] { return received.size() >= 3; }));
  for (const QString& m : received)
    EXPECT_TRUE(m.isEmpty());
  EXPECT_TRUE(origin.isEmpty());
  ASSERT_EQ(peers.size(), 1);

  peers[0]->sendTextMessage("first 00012345678");
  peers[0]->sendTextMessage("second");
  ASSERT_TRUE(WaitFor([&] { return messages.size() >= 2; }));
  EXPECT_EQ(messages, (QStringList{"first 00012345678", "second"}));

  // After the server closes, nothing more arrives and the client does not come back.
  peers[0]->close();
  WaitFor([] { return false; }, 500);
  EXPECT_EQ(peers.size(), 1);
  EXPECT_EQ(messages.size(), 2);
  qDeleteAll(peers);
}

TEST(SslEchoClient, FirstEmptyFrameOnConnectionThenEverySeventyFiveSeconds) {
  QWebSocketServer server("test", QWebSocketServer::NonSecureMode);
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  QList<QWebSocket*> peers;
  QStringList received;
  QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
    QWebSocket* peer = server.nextPendingConnection();
    peers << peer;
    QObject::connect(peer, &QWebSocket::textMessageReceived,
                     [&received](const QString& m) { received << m; });
  });
  // The keep-alive period left as it is: only the send on connection can bring the first frame.
  SslEchoClient client(
      QUrl(QString("ws://127.0.0.1:%1/duz/websocket?zovavirCode=00012345678").arg(server.serverPort())));
  ASSERT_TRUE(WaitFor([&] { return !received.isEmpty(); }));
  EXPECT_EQ(received, QStringList{QString()});
  QTimer* keepAlive = client.findChild<QTimer*>();
  ASSERT_NE(keepAlive, nullptr);
  EXPECT_TRUE(keepAlive->isActive());
  EXPECT_FALSE(keepAlive->isSingleShot());
  EXPECT_EQ(keepAlive->interval(), 75000);
  qDeleteAll(peers);
}

}  // namespace
