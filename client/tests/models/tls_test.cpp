// Secure addresses: "https://" for the API and "wss://" for the meeting websocket, with the
// server's certificate verified against the system's CAs and the configured "caFile".
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>

#include "DataBaseInterface.h"
#include "LoginModel.h"
#include "SslEchoClient.h"
#include "test_support.h"

namespace {

// A throw-away CA and a "localhost" certificate it signed.
struct TestPki {
  // The keys and certificates live here and vanish with this object, so it has to outlive the
  // servers and clients that are given paths into it.
  QTemporaryDir dir;
  bool ok = false;
  TestPki() {
    const QString d = dir.path();
    // Runs openssl inside the temporary directory, which is why the commands below name their
    // files without a path. A missing program, a crash, a non-zero exit code or more than 20
    // seconds all count as failure.
    auto run = [&d](const QStringList& args) {
      QProcess p;
      p.setWorkingDirectory(d);
      p.start("openssl", args);
      return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    QFile ext(d + "/ext");
    ext.open(QIODevice::WriteOnly);
    ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    ext.close();
    // The order matters, since the last command signs the request of the second with the key of
    // the first. The chain stops at the first failure and leaves ok false, which the tests assert
    // on before they use a file.
    ok = run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Corvane Test CA"}) &&
         run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
              "srv.key", "-out", "srv.csr", "-subj", "/CN=localhost"}) &&
         run({"x509", "-req", "-in", "srv.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
              "-out", "srv.pem", "-days", "2", "-extfile", "ext"});
  }
  QString ca() const { return dir.path() + "/ca.pem"; }
  QSslConfiguration ServerConfig() const {
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setLocalCertificate(QSslCertificate::fromPath(dir.path() + "/srv.pem").value(0));
    QFile k(dir.path() + "/srv.key");
    k.open(QIODevice::ReadOnly);
    c.setPrivateKey(QSslKey(k.readAll(), QSsl::Ec));
    // Concerns the client's certificate only: the server asks for none. Checking the server's
    // certificate is the client's part and is what these tests look at.
    c.setPeerVerifyMode(QSslSocket::VerifyNone);
    return c;
  }
};

// HTTPS server answering every request with one JSON body.
class TlsHttpServer : public QTcpServer {
 public:
  TlsHttpServer(QSslConfiguration config, QByteArray body)
      : m_config(std::move(config)), m_body(std::move(body)) {
    listen(QHostAddress::LocalHost, 0);
  }
  int served = 0;

 protected:
  // Taking over the raw descriptor lets the connection start as a QSslSocket. The configuration
  // has to be set before startServerEncryption, because the handshake uses the certificate and key
  // from it.
  void incomingConnection(qintptr fd) override {
    auto* s = new QSslSocket(this);
    s->setSocketDescriptor(fd);
    s->setSslConfiguration(m_config);
    auto buffer = std::make_shared<QByteArray>();
    connect(s, &QSslSocket::readyRead, s, [this, s, buffer] {
      *buffer += s->readAll();
      const int end = buffer->indexOf("\r\n\r\n");
      if (end < 0) return;
      const int cl = buffer->indexOf("Content-Length: ");
      // The 16 is the length of "Content-Length: ". With that text at position 40 the digits are
      // read from 56 up to the end of the line; without the header the body counts as empty.
      const int length = cl < 0 ? 0 : buffer->mid(cl + 16, buffer->indexOf("\r\n", cl) - cl - 16).toInt();
      if (buffer->size() < end + 4 + length) return;
      // Reached only with a complete decrypted request, so a client that breaks off the handshake
      // leaves the count as it was.
      ++served;
      s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
               QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body);
      s->disconnectFromHost();
    });
    connect(s, &QSslSocket::disconnected, s, &QObject::deleteLater);
    s->startServerEncryption();
  }

 private:
  QSslConfiguration m_config;
  QByteArray m_body;
};

// Writes all three settings each time, the empty CA path included, so that a CA from an earlier
// step does not stay in force. The inner block destroys the settings object, which saves the
// values before Reload runs.
void UseSecureServer(const QString& url, const QString& caFile, int wsPort) {
  {
    QSettings s(DataBaseInterface::UserInfoPath(), QSettings::IniFormat);
    s.setValue("DataBase/ip", url);
    s.setValue("DataBase/caFile", caFile);
    s.setValue("DataBase/wsPort", wsPort);
  }
  DataBaseInterface::Instance().Reload();
}

TEST(Tls, HttpsVerifiesTheServer) {
  if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "no TLS in this Qt";
  TestPki pki;
  ASSERT_TRUE(pki.ok);
  TlsHttpServer server(pki.ServerConfig(),
                       R"({"ntspheader":{"code":200},"data":{"token":"t","user":{"id":5}}})");
  RequestLimit limit(5000);
  const QString url = QString("https://localhost:%1").arg(server.serverPort());

  // Without the CA the certificate does not verify: nothing is sent, the sign-in fails.
  UseSecureServer(url, QString(), 8082);
  LoginModel m;
  QString msg;
  m.Login("a@b.c", "pw", 1, msg);
  EXPECT_EQ(msg, "登录失败,请检查网络！");
  EXPECT_EQ(server.served, 0);

  UseSecureServer(url, pki.ca(), 8082);
  m.Login("a@b.c", "pw", 1, msg);
  EXPECT_EQ(msg, "");
  // The user id 5 from the reply, filled up with zeros to eleven digits.
  EXPECT_EQ(m.GetUserName(), "00000000005");
  EXPECT_EQ(server.served, 1);

  // The certificate names localhost: reached by another name it does not verify.
  UseSecureServer(QString("https://127.0.0.2:%1").arg(server.serverPort()), pki.ca(), 8082);
  m.Login("a@b.c", "pw", 1, msg);
  EXPECT_EQ(msg, "登录失败,请检查网络！");
}

TEST(Tls, WssVerifiesTheServer) {
  if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "no TLS in this Qt";
  TestPki pki;
  ASSERT_TRUE(pki.ok);
  QWebSocketServer ws("test", QWebSocketServer::SecureMode);
  ws.setSslConfiguration(pki.ServerConfig());
  ASSERT_TRUE(ws.listen(QHostAddress::LocalHost, 0));
  QObject::connect(&ws, &QWebSocketServer::newConnection, [&ws] {
    QWebSocket* c = ws.nextPendingConnection();
    c->setParent(&ws);
    c->sendTextMessage("{\"zovavirCode\":\"00012345678\"}");
  });
  const QString base = QString("https://localhost:%1").arg(ws.serverPort());

  UseSecureServer(base, QString(), ws.serverPort());
  QStringList untrusted;
  {
    // The client lives in this block only. It opens lost connections again by itself, so left
    // alive it would go on trying while the trusted half of the test runs.
    SslEchoClient client(DataBaseInterface::Instance().WebSocketUrl("12345678"));
    EXPECT_EQ(DataBaseInterface::Instance().WebSocketUrl("12345678").scheme(), "wss");
    QObject::connect(&client, &SslEchoClient::Message, [&](const QString& m) { untrusted << m; });
    // The condition never holds, so this just runs the event loop for half a second, time enough
    // for a message to show up if the connection were wrongly accepted.
    WaitFor([] { return false; }, 500);
  }
  EXPECT_TRUE(untrusted.isEmpty());

  UseSecureServer(base, pki.ca(), ws.serverPort());
  QStringList trusted;
  SslEchoClient client(DataBaseInterface::Instance().WebSocketUrl("12345678"));
  QObject::connect(&client, &SslEchoClient::Message, [&](const QString& m) { trusted << m; });
  ASSERT_TRUE(WaitFor([&] { return !trusted.isEmpty(); }));
  EXPECT_TRUE(trusted.at(0).contains("00012345678"));
}

}  // namespace

namespace {

// The real server over TLS: sign-in over HTTPS and the wait's push over WSS.
TEST(Tls, RealServerOverHttpsAndWss) {
  if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "no TLS in this Qt";
  TestPki pki;
  ASSERT_TRUE(pki.ok);
  ServerProcess server({"--demo", "--demo-password", "tls-demo-1", "--tls-cert", pki.dir.path() + "/srv.pem",
                        "--tls-key", pki.dir.path() + "/srv.key", "--public-host", "localhost"});
  ASSERT_TRUE(server.ok()) << server.log().toStdString();
  UseSecureServer(QString("https://localhost:%1").arg(server.httpPort()), pki.ca(), server.wsPort());
  RequestLimit limit(10000);
  LoginModel host;
  QString msg;
  host.Login("host@demo", "tls-demo-1", 1, msg);
  ASSERT_EQ(msg, "");
  const QString code = host.CreateZovavir(false, 1, 0, false, false);
  ASSERT_EQ(code.size(), 11);
  LoginModel guest;
  // The guest comes before the host and is told to wait: "longconnect" is the reply that sends it
  // to the websocket. Once the host enters, the push names the meeting's code, and the same call
  // by the guest then returns an empty string.
  ASSERT_EQ(guest.IntoZovavir(code, -2, "g", false), "longconnect");
  SslEchoClient ws(DataBaseInterface::Instance().WebSocketUrl(code));
  QStringList messages;
  QObject::connect(&ws, &SslEchoClient::Message, [&](const QString& m) { messages << m; });
  ASSERT_EQ(host.IntoZovavir(code, 1, QString(), true), "");
  ASSERT_TRUE(WaitFor([&] { return !messages.isEmpty(); }));
  EXPECT_TRUE(messages.at(0).contains(code));
  EXPECT_EQ(guest.IntoZovavir(code, -2, "g", false), "");
  msg.clear();
  EXPECT_EQ(host.QueryVersion(msg), 220);
  EXPECT_TRUE(host.GetUpdateAddress().startsWith("https://localhost:"));

  // The open control speaks HTTPS too, and trusts the server only through the given CA.
  const QString planned = host.CreateZovavir(false, 1, 0, false, false);
  // A second meeting is needed here, because the first is already open and could not show whether
  // the open control did anything.
  ASSERT_EQ(guest.IntoZovavir(planned, -2, "g", false), "longconnect");
  const QStringList args{planned,
                         "--host",
                         "localhost",
                         "--http-port",
                         QString::number(server.httpPort()),
                         "--admin-key-file",
                         server.adminKeyFile()};
  QProcess open;
  open.start(ZOVAVIR_OPEN_BIN, args + QStringList{"--tls"});
  ASSERT_TRUE(open.waitForFinished(10000));
  EXPECT_NE(open.exitCode(), 0);
  // The failed call must have changed nothing on the server: the guest is still told to wait.
  EXPECT_EQ(guest.IntoZovavir(planned, -2, "g", false), "longconnect");
  // The process object can be started again because its first run has finished. The arguments are
  // built afresh from the shared list, so "--tls" is not carried over.
  open.start(ZOVAVIR_OPEN_BIN, args + QStringList{"--tls-ca", pki.ca()});
  ASSERT_TRUE(open.waitForFinished(10000));
  EXPECT_EQ(open.exitCode(), 0) << open.readAll().toStdString();
  EXPECT_EQ(guest.IntoZovavir(planned, -2, "g", false), "");
}

}  // namespace
