// What a new user meets on the way into a meeting, with the real program under Xvfb against a real
// zovavir-server: a meeting server whose signalling cannot be reached is shown as connecting, then
// told, and the client leaves cleanly (one that answers late within the wait is entered and nothing
// is told); no password, sign-in token or meeting entry pass reaches any log of the run; and the
// meeting server listens only on its own address, the members' media sockets included.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "e2e_fixture.h"
#include "e2e_support.h"
#include "recording_proxy.h"
#include "test_support.h"

namespace {

const char* kHost = "host@demo";
const char* kPassword = "corvane-demo";

void LogIn(ClientProcess& client, const QString& user, const QString& password) {
  ASSERT_TRUE(client.TypeInto("LoginWnd/lineEdit_login_username", user));
  ASSERT_TRUE(client.TypeInto("LoginWnd/lineEdit_login_password", password));
  ASSERT_TRUE(client.Click("LoginWnd/pushButton_login"));
}

// Every value of `key` in the JSON answers ("key":"value").
QStringList JsonValues(const QByteArray& answers, const QString& key) {
  QStringList values;
  auto it =
      QRegularExpression("\"" + key + "\"\\s*:\\s*\"([^\"]{6,})\"").globalMatch(QString::fromUtf8(answers));
  while (it.hasNext()) {
    const QString v = it.next().captured(1);
    if (!values.contains(v)) values << v;
  }
  return values;
}

// The lines of `text` that hold `secret`, for the failure message.
QString LinesWith(const QString& text, const QString& secret) {
  QStringList hits;
  for (const QString& line : text.split('\n'))
    if (line.contains(secret)) hits << line.left(300);
  return hits.join('\n');
}

class Newcomer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pulse_.ok()); }
  // Starts the client, logs the host in and creates a video meeting from the home window.
  void CreateMeeting(ClientProcess& client) {
    ASSERT_TRUE(client.Start());
    LogIn(client, kHost, kPassword);
    ASSERT_TRUE(client.WaitWidget("ChooseWnd/pushButton_video")) << client.Log().toStdString();
    ASSERT_TRUE(CreateVideoMeeting(client)) << client.WidgetDump().toStdString();
  }
  PulseDaemon pulse_;
};

// A loopback address and port that never answers. Dropping: a listening socket whose accept
// queue is full and never served; Linux then drops every further SYN, so a connect to it neither
// succeeds nor is refused, as from a host behind a firewall that drops packets. Otherwise the
// system takes the connection (the queue has room) and nothing ever reads or answers it, as from a
// server that hangs.
class SilentPort {
 public:
  SilentPort(const char* address, int port, bool dropping) {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &at.sin_addr);
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(m_listen, dropping ? 0 : 16) != 0)
      return;
    if (!dropping) {
      m_silent = true;
      return;
    }
    // Connections that are never accepted fill the queue; the first one that stays unanswered
    // shows that it is full.
    for (int i = 0; i < 8 && !m_silent; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      m_fillers.push_back(fd);
      ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
      pollfd p{fd, POLLOUT, 0};
      m_silent = ::poll(&p, 1, 1500) == 0;
    }
  }
  ~SilentPort() {
    for (int fd : m_fillers) ::close(fd);
    if (m_listen >= 0) ::close(m_listen);
  }
  bool ok() const { return m_silent; }

 private:
  int m_listen = -1;
  std::vector<int> m_fillers;
  bool m_silent = false;
};

// How the meeting server's signalling address fails to answer.
enum class Unanswered { Refused, Dropped, Taken };

class UnreachableSignalling : public Newcomer, public ::testing::WithParamInterface<Unanswered> {};

TEST_P(UnreachableSignalling, IsShownAsConnectingThenToldAndTheClientLeaves) {
  // The server hands out 127.0.0.2 as its signalling address (it listens on 127.0.0.1 only): the
  // entry over HTTP succeeds, the signalling connection is refused there, or, with a silent port
  // on that address, never answered at all.
  ServerProcess server({"--demo", "--public-host", "127.0.0.2"});
  ASSERT_TRUE(server.ok()) << server.log().toStdString();
  const bool dropped = GetParam() == Unanswered::Dropped;
  std::unique_ptr<SilentPort> silent;
  if (GetParam() != Unanswered::Refused) {
    silent = std::make_unique<SilentPort>("127.0.0.2", server.signalPort(), dropped);
    ASSERT_TRUE(silent->ok()) << "no silent port on 127.0.0.2:" << server.signalPort();
  }
  ClientProcess client(server.httpPort(), server.wsPort(), pulse_.server());
  KeepLog keep(client);
  ASSERT_NO_FATAL_FAILURE(CreateMeeting(client));
  QElapsedTimer sinceCreate;
  sinceCreate.start();
  // The first connection fails (refused, or no answer within the SDK's connect time-out), or is
  // taken and then never answered.
  ASSERT_TRUE(client.WaitLog(GetParam() == Unanswered::Taken ? "step5: tvp network init successful"
                                                             : "step5: tvp network init failed",
                             30000))
      << client.Log().toStdString();

  // Meanwhile the user sees that the client is connecting, to which meeting.
  WidgetInfo code;
  ASSERT_TRUE(client.WaitWidget("WaitWnd/label_tip", nullptr, 15000, QString::fromUtf8("正在连接")))
      << client.Log().right(4000).toStdString() << client.WidgetDump().toStdString();
  ASSERT_TRUE(client.WaitWidget("WaitWnd/label_meetingcode", &code));
  EXPECT_FALSE(code.text.trimmed().isEmpty());
  // Screenshots: a refused port keeps its earlier names.
  const QString shot = GetParam() == Unanswered::Refused ? "signalling"
                       : dropped                         ? "signalling-unanswered"
                                                         : "signalling-never-answered";
  client.ShotIntoScreensDir(shot + "-connecting");

  // The SDK keeps retrying; about 20 s after the entry began the user is told that no meeting was
  // entered, and nothing else (no lost connection of a meeting never entered) is told before.
  ASSERT_TRUE(client.WaitWidget("MessageTipWnd/label_tip", nullptr, 90000))
      << client.Log().right(6000).toStdString() << client.WidgetDump().toStdString();
  WidgetInfo tip;
  ASSERT_TRUE(client.WaitWidget("MessageTipWnd/label_tip", &tip));
  EXPECT_EQ(tip.text, QString::fromUtf8("无法连接会议服务器，未能进入会议，请检查网络连接"))
      << client.Log().right(6000).toStdString();
  const qint64 toldAfter = sinceCreate.elapsed();
  std::printf("unreachable signalling (%s) told %.1f s after the meeting was created\n",
              shot.toUtf8().constData(), toldAfter / 1000.0);
  RecordProperty("told_after_ms", static_cast<int>(toldAfter));
  EXPECT_GE(toldAfter, 19000);  // the wait is not cut short
  WidgetInfo title;
  ASSERT_TRUE(client.WaitWidget("MessageTipWnd/label_title", &title));
  EXPECT_EQ(title.text, QString::fromUtf8("进入房间失败提示"));
  EXPECT_FALSE(client.Widgets().contains("WaitWnd/label_tip")) << client.WidgetDump().toStdString();
  EXPECT_TRUE(client.Log().contains("does not answer")) << client.Log().toStdString();
  EXPECT_FALSE(client.Log().contains("Callback Msg Type is 15"));  // no room was entered
  client.ShotIntoScreensDir(GetParam() == Unanswered::Refused ? "signalling-unreachable" : shot + "-told");

  // Its button ends the client, with exit code 0.
  int exitCode = -1;
  ASSERT_TRUE(AcceptAndWaitExit(client, &exitCode, 30000)) << client.Log().right(4000).toStdString();
  EXPECT_EQ(exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Newcomer, UnreachableSignalling,
                         ::testing::Values(Unanswered::Refused, Unanswered::Dropped, Unanswered::Taken),
                         [](const ::testing::TestParamInfo<Unanswered>& info) {
                           switch (info.param) {
                             case Unanswered::Refused:
                               return "Refused";
                             case Unanswered::Dropped:
                               return "Dropped";
                             default:
                               return "TakenNeverAnswered";
                           }
                         });

TEST_F(Newcomer, ASignallingServerThatAnswersLateWithinTheWaitIsNotToldUnreachable) {
  // As above, but the signalling address starts to answer a few seconds into the wait (a port
  // passed on to the real server): the SDK's next try connects and the meeting is entered; the
  // end of the wait tells nothing.
  ServerProcess server({"--demo", "--public-host", "127.0.0.2"});
  ASSERT_TRUE(server.ok()) << server.log().toStdString();
  ClientProcess client(server.httpPort(), server.wsPort(), pulse_.server());
  ASSERT_NO_FATAL_FAILURE(CreateMeeting(client));
  ASSERT_TRUE(client.WaitLog("does not answer", 30000)) << client.Log().toStdString();
  QElapsedTimer sinceRefused;
  sinceRefused.start();
  ASSERT_TRUE(client.WaitWidget("WaitWnd/label_tip", nullptr, 15000, QString::fromUtf8("正在连接")))
      << client.WidgetDump().toStdString();
  RecordingProxy late(server.signalPort(), QHostAddress("127.0.0.2"),
                      static_cast<quint16>(server.signalPort()));
  ASSERT_TRUE(late.listening());
  ASSERT_TRUE(client.WaitLog("Callback Msg Type is 15", 30000)) << client.Log().right(6000).toStdString();
  ASSERT_LT(sinceRefused.elapsed(), 19000) << "entered too late to show anything";
  // Past the end of the wait (20 s from the entry, which began before the refusal): no notice.
  EXPECT_FALSE(client.WaitLog("did not answer", 24000 - static_cast<int>(sinceRefused.elapsed())))
      << client.Log().right(4000).toStdString();
  EXPECT_FALSE(client.Widgets().contains("MessageTipWnd/label_tip")) << client.WidgetDump().toStdString();
  EXPECT_FALSE(client.Widgets().contains("WaitWnd/label_tip")) << client.WidgetDump().toStdString();
  client.process().terminate();
  ASSERT_TRUE(client.WaitExit(30000));
}

TEST_F(Newcomer, LeavingEndsTheClientAndANewStartEntersTheMeetingAgain) {
  // The standing demo meeting with a member in it, as scripts/run starts them.
  ServerProcess server({"--demo", "--signal-shared-password", "on"});
  ASSERT_TRUE(server.ok()) << server.log().toStdString();
  const auto m = QRegularExpression(QString::fromUtf8("(\\d{8}) 项目周会")).match(server.log());
  ASSERT_TRUE(m.hasMatch()) << server.log().toStdString();
  Member member(server.signalPort(), "00000000701", m.captured(1));
  ASSERT_TRUE(member.WaitLine("emMsgType_MemberOnLine")) << member.output().toStdString();

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ClientProcess client(server.httpPort(), server.wsPort(), pulse_.server());
    ASSERT_TRUE(client.Start());
    LogIn(client, kHost, kPassword);
    ASSERT_TRUE(client.WaitWidget("ChooseWnd/pushButton_video")) << client.Log().toStdString();
    ASSERT_TRUE(EnterFromRow(client, QString::fromUtf8("项目周会"))) << client.WidgetDump().toStdString();
    ASSERT_TRUE(client.WaitLog("Callback Msg Type is 15", 60000)) << client.Log().right(6000).toStdString();
    const QString joined = RoomOf(client);
    ASSERT_FALSE(joined.isEmpty());
    EXPECT_TRUE(joined.endsWith(m.captured(1)));
    // The member sees the host come in, once more in every round.
    const QString number = NumberOf(client);
    ASSERT_TRUE(WaitFor([&] { return member.output().count(number + ":") >= round; }, 30000))
        << member.output().toStdString();
    // Leaving (the desktop's end of the program leaves as the end button does; the button and its
    // question are the whole-meeting test's): the client ends with 0.
    client.process().terminate();
    int code = -1;
    ASSERT_TRUE(client.WaitExit(30000, &code)) << client.Log().right(5000).toStdString();
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(
        WaitFor([&] { return member.output().count("emMsgType_MemberOffline " + number) >= round; }, 30000))
        << member.output().toStdString();
  }
}

TEST_F(Newcomer, NoPasswordTokenOrEntryPassReachesALog) {
  ServerProcess server({"--demo"});
  ASSERT_TRUE(server.ok()) << server.log().toStdString();
  RecordingProxy proxy(server.httpPort());
  ASSERT_GT(proxy.port(), 0);
  ClientProcess client(proxy.port(), server.wsPort(), pulse_.server());
  ASSERT_TRUE(client.Start());
  LogIn(client, kHost, kPassword);
  ASSERT_TRUE(client.WaitWidget("ChooseWnd/pushButton_video")) << client.Log().toStdString();
  // The arrangement window loads its page with the token in the address.
  ASSERT_TRUE(client.Click("ChooseWnd/pushButton_arrange"));
  ASSERT_TRUE(
      client.WaitWidget("MeettingPlan/label_info_title", nullptr, 20000, QString::fromUtf8("项目周会")))
      << client.WidgetDump().toStdString();
  // Into the running meeting: the SDK logs on with the entry pass.
  ASSERT_TRUE(client.Click("MeettingPlan/toolButton_inter"));
  ASSERT_TRUE(client.WaitLog("Callback Msg Type is 15", 60000)) << client.Log().right(6000).toStdString();
  client.process().terminate();
  int code = -1;
  ASSERT_TRUE(client.WaitExit(60000, &code));

  const QStringList tokens = JsonValues(proxy.answers(), "token");
  const QStringList passes = JsonValues(proxy.answers(), "logonKey");
  ASSERT_FALSE(tokens.isEmpty()) << "the sign-in answer carried no token";
  ASSERT_FALSE(passes.isEmpty()) << "the meeting entry carried no entry pass";

  // Every log of the run: the client's output and its console log, every other text file the
  // client wrote into its data folder except its settings, and the server's output.
  QString logs = client.Log() + server.log();
  QDirIterator files(client.dataDir(), QDir::Files, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    const QString path = files.next();
    if (path.endsWith(".ini") || path.endsWith("Console.log") || path.endsWith("widgets.txt")) continue;
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) logs += QString::fromUtf8(f.readAll());
  }
  struct Secret {
    const char* what;
    QString value;
  };
  std::vector<Secret> secrets{{"the account password", QString::fromUtf8(kPassword)}};
  for (const QString& t : tokens)
    secrets.push_back({"the sign-in token", t});
  for (const QString& p : passes)
    secrets.push_back({"the entry pass", p});
  for (const Secret& s : secrets)
    EXPECT_FALSE(logs.contains(s.value)) << s.what << " is in a log:\n"
                                         << LinesWith(logs, s.value).toStdString();
}

// The meeting server's media sockets (one per member, made as the member comes in) listen on the
// server's address (127.0.0.1 by default), like its other services, not on every address.
class ServerSockets : public LiveRoomTest {};

TEST_F(ServerSockets, TheMembersMediaSocketsListenOnTheServersAddress) {
  const QString code = DemoCode(QString::fromUtf8("项目周会"));
  ASSERT_FALSE(code.isEmpty()) << server_->log().toStdString();
  Member member(server_->signalPort(), "00000000790", code, {"--host"});
  ASSERT_TRUE(member.WaitLine("emMsgType_")) << member.output().toStdString();
  const QRegularExpression made("media: 00000000790 \\(node \\d+\\) of room \\d+ on port (\\d+)");
  int port = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto m = made.match(server_->log());
        if (m.hasMatch()) port = m.captured(1).toInt();
        return port > 0;
      },
      30000))
      << server_->log().toStdString();
  // /proc/net/udp: "sl local_address rem_address ...", the address as 8 hex digits in the host's
  // byte order and the port as 4, e.g. "0100007F:1F90" for 127.0.0.1:8080.
  QFile table("/proc/net/udp");
  ASSERT_TRUE(table.open(QIODevice::ReadOnly));
  const QString suffix = QString(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
  QStringList addresses;
  for (const QString& line : QString::fromLatin1(table.readAll()).split('\n')) {
    const QStringList f = line.simplified().split(' ');
    if (f.size() > 2 && f[1].endsWith(suffix)) addresses << f[1];
  }
  ASSERT_FALSE(addresses.isEmpty()) << "no UDP socket on port " << port;
  for (const QString& a : addresses)
    EXPECT_EQ(a, "0100007F" + suffix) << "the media socket listens on " << a.toStdString();
}

}  // namespace
