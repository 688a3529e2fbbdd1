// The meeting websocket client against a local websocket server: keep-alive texts, messages
// in order, and a connection that drops or never opens opened again.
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

  // The server closes: the client comes back on a new connection after its first pause, and
  // what the server pushes there arrives.
  peers[0]->close();
  ASSERT_TRUE(WaitFor([&] { return peers.size() == 2; }, 10000)) << peers.size() << " connections";
  peers[1]->sendTextMessage("third 00012345678");
  ASSERT_TRUE(WaitFor([&] { return messages.size() >= 3; }));
  EXPECT_EQ(messages.last(), "third 00012345678");
  qDeleteAll(peers);
}

// A server that is not there yet (down, or too busy to take the connection): the client keeps
// trying, with longer pauses, and is connected once the server listens; a client being
// destroyed tries no more.
TEST(SslEchoClient, AConnectionThatNeverOpenedIsTriedAgainUntilTheServerListens) {
  QWebSocketServer probe("test", QWebSocketServer::NonSecureMode);
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
  const quint16 port = probe.serverPort();
  probe.close();  // the port is free and nobody listens on it

  auto* client = new SslEchoClient(
      QUrl(QString("ws://127.0.0.1:%1/duz/websocket?zovavirCode=00012345678").arg(port)));
  QTimer* retry = client->findChild<QTimer*>("retry");
  ASSERT_NE(retry, nullptr);
  ASSERT_TRUE(WaitFor([&] { return retry->isActive(); })) << "no retry after a refused connection";
  EXPECT_EQ(retry->interval(), SslEchoClient::kFirstRetryMs);
  ASSERT_TRUE(WaitFor([&] { return retry->isActive() && retry->interval() > SslEchoClient::kFirstRetryMs; },
                      10000))
      << "the pause stayed " << retry->interval() << " ms";

  QWebSocketServer server("test", QWebSocketServer::NonSecureMode);
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, port));
  QList<QWebSocket*> peers;
  QObject::connect(&server, &QWebSocketServer::newConnection,
                   [&] { peers << server.nextPendingConnection(); });
  QStringList messages;
  QObject::connect(client, &SslEchoClient::Message, [&messages](const QString& m) { messages << m; });
  ASSERT_TRUE(WaitFor([&] { return !peers.isEmpty(); }, 10000)) << "never connected";
  peers[0]->sendTextMessage("open 00012345678");
  ASSERT_TRUE(WaitFor([&] { return !messages.isEmpty(); }));

  delete client;  // closes its connection: no new one follows
  WaitFor([] { return false; }, 1500);
  EXPECT_EQ(peers.size(), 1);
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
  QTimer* keepAlive = client.findChild<QTimer*>("keepAlive");
  ASSERT_NE(keepAlive, nullptr);
  EXPECT_TRUE(keepAlive->isActive());
  EXPECT_FALSE(keepAlive->isSingleShot());
  EXPECT_EQ(keepAlive->interval(), 75000);
  qDeleteAll(peers);
}

}  // namespace
