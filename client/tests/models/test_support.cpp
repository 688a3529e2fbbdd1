/*
 * Gives the client's tests servers to talk to and points the client at them. The pieces meet in
 * the process-wide DataBaseInterface instance: UseServer rewrites its ini file and reloads it, and
 * RequestLimit swaps its timeout for one scope. ServerProcess runs a child process and learns its
 * ports from what it prints, so it has to be up before UseServer can be given an address.
 * FakeHttpServer answers on the test's own thread, so its replies leave only while an event loop
 * runs there.
 */
#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "DataBaseInterface.h"

bool WaitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  for (;;) {
    // Once it holds, the answer is given: asking again could see a passing state (a moving
    // picture, a blinking widget) and turn a success into a failure.
    if (done()) return true;
    if (t.elapsed() >= ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
}

void UseServer(const QString& hostAndPort, int wsPort) {
  {
    QSettings s(DataBaseInterface::UserInfoPath(), QSettings::IniFormat);
    s.setValue("DataBase/ip", hostAndPort);
    s.setValue("DataBase/wsPort", wsPort);
    // Puts the values into the file now; QSettings may otherwise hold them back, and Reload would
    // find the old address.
    s.sync();
  }
  DataBaseInterface::Instance().Reload();
}

ServerProcess::ServerProcess(const QStringList& extra) {
  static int serial = 0;
  // Process id and serial keep the directories apart, between test programs running at once and
  // between servers of one program: the second server of process 4711 gets zovavir-test-4711-2.
  m_dir =
      QDir::tempPath() + QString("/zovavir-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(++serial);
  QDir().mkpath(m_dir);
  QStringList args{"--http-port",
                   "0",
                   "--ws-port",
                   "0",
                   "--db",
                   m_dir + "/z.db",
                   "--admin-key-file",
                   m_dir + "/admin.key",
                   "--pwhash-ops",
                   "1",
                   "--pwhash-mem-kib",
                   "8",
                   "--signal-port",
                   "0"};
  args += extra;
  m_process.setProcessChannelMode(QProcess::MergedChannels);
  m_process.start(ZOVAVIR_SERVER_BIN, args);
  const QRegularExpression re("listening on https?://[^:]+:(\\d+), websocket on port (\\d+)");
  WaitFor(
      [this, &re] {
        // The whole log is matched again on each look, because a line can arrive in pieces.
        m_log += QString::fromUtf8(m_process.readAll());
        const auto m = re.match(m_log);
        const auto signalling = QRegularExpression("signalling: listening on [^:]+:(\\d+)").match(m_log);
        if (signalling.hasMatch()) m_signalPort = signalling.captured(1).toInt();
        if (m.hasMatch()) {
          m_httpPort = m.captured(1).toInt();
          m_wsPort = m.captured(2).toInt();
        }
        // A server that exits ends the wait early, with ok() still false.
        return m_httpPort > 0 || m_process.state() == QProcess::NotRunning;
      },
      60000);  // a minute: the server seeds its demo data slowly on a busy machine
}

ServerProcess::~ServerProcess() {
  m_process.terminate();
  if (!m_process.waitForFinished(5000)) m_process.kill();
  m_process.waitForFinished(2000);
  QDir(m_dir).removeRecursively();
}

FakeHttpServer::FakeHttpServer() {
  m_server.listen(QHostAddress::LocalHost, 0);
  QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
    while (QTcpSocket* s = m_server.nextPendingConnection()) {
      auto buffer = std::make_shared<QByteArray>();
      QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
        *buffer += s->readAll();
        const int end = buffer->indexOf("\r\n\r\n");
        if (end < 0) return;
        const QRegularExpression re("Content-Length: *(\\d+)", QRegularExpression::CaseInsensitiveOption);
        const auto m = re.match(QString::fromLatin1(buffer->left(end)));
        const int length = m.hasMatch() ? m.captured(1).toInt() : 0;
        // A body may come in later reads: with the blank line at byte 100 and a Content-Length of
        // 20, nothing is answered before 124 bytes are in.
        if (buffer->size() < end + 4 + length) return;
        m_last = *buffer;
        buffer->clear();
        ++m_count;
        // Runs before the reply is put together, so the hook can still change it with Answer() or
        // Silent().
        if (onRequest) onRequest();
        if (m_silent) return;
        QByteArray out =
            "HTTP/1.1 " + QByteArray::number(m_status) + " X\r\nContent-Type: application/json\r\n" +
            "Content-Length: " + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body;
        s->write(out);
        s->disconnectFromHost();
      });
      QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    }
  });
}

RequestLimit::RequestLimit(int ms) : m_previous(DataBaseInterface::Instance().TimeoutMs()) {
  DataBaseInterface::Instance().SetTimeoutMs(ms);
}

RequestLimit::~RequestLimit() {
  DataBaseInterface::Instance().SetTimeoutMs(m_previous);
}
