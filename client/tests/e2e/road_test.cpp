// The road into a meeting, as a person takes it: the real program under Xvfb, a real server, the
// real SDK and voice API, ostrel-cli members in the rooms, input events on the real widgets.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include "e2e_fixture.h"
#include "recording_proxy.h"

namespace {

class Road : public LiveRoomTest {};

TEST_F(Road, LogInSeeMeetingsCreateOneEnterItAndLeave) {
  auto client = NewClient();
  ASSERT_TRUE(client->Start());
  ASSERT_TRUE(client->WaitWidget("LoginWnd/lineEdit_login_username")) << client->Log().toStdString();
  client->ShotIntoScreensDir("login-empty");
  LogIn(*client, kHost, kDemoPassword);
  // The home window with the server's planned meetings.
  ASSERT_TRUE(client->WaitWidget("ChooseWnd/pushButton_video")) << client->Log().toStdString();
  EXPECT_TRUE(client->WaitWidget("", nullptr, 60000, QString::fromUtf8("项目周会")));
  client->ShotIntoScreensDir("home-with-meetings");

  // The meeting's title as the dialog proposes it; the live and recording question answered.
  ASSERT_TRUE(CreateVideoMeeting(*client, [&](const QString& name) { client->ShotIntoScreensDir(name); }))
      << client->WidgetDump().toStdString();
  ASSERT_TRUE(client->WaitLog("Join room"))
      << client->Log().toStdString() << client->WidgetDump().toStdString();
  const QString room = RoomOf(*client), number = NumberOf(*client);
  ASSERT_FALSE(room.isEmpty());
  ASSERT_TRUE(client->WaitLog("step6: tvp run successful"));

  Member member(server_->signalPort(), "00000000777", room.right(8));
  // The member finds the client in the room, under its number and name.
  ASSERT_TRUE(member.WaitLine(number + ":")) << member.output().toStdString() << client->Log().toStdString();
  EXPECT_TRUE(member.output().contains(QString::fromUtf8("主持人")));

  // The client ends (as the desktop ends it): the member sees it leave, and it exits cleanly.
  client->process().terminate();
  int code = -1;
  ASSERT_TRUE(client->WaitExit(60000, &code));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(member.WaitLine("emMsgType_MemberOffline " + number)) << member.output().toStdString();
}

TEST_F(Road, ArrangementWindowStartsTheRunningMeeting) {
  auto client = NewClient();
  ASSERT_TRUE(client->Start());
  LogIn(*client, kHost, kDemoPassword);
  ASSERT_TRUE(client->Click("ChooseWnd/pushButton_arrange")) << client->Log().toStdString();
  // Opening chooses the running meeting and shows its start button.
  ASSERT_TRUE(
      client->WaitWidget("MeettingPlan/label_info_title", nullptr, 20000, QString::fromUtf8("项目周会")))
      << client->WidgetDump().toStdString() << client->Log().right(3000).toStdString() << [&] {
           QFile dump(client->dataDir() + "/DumpFile.dmp");
           return dump.open(QIODevice::ReadOnly) ? dump.readAll().toStdString() : std::string();
         }();
  client->ShotIntoScreensDir("arrangement-window");
  ASSERT_TRUE(client->Click("MeettingPlan/toolButton_inter"));
  ASSERT_TRUE(client->WaitLog("Join room"))
      << client->Log().toStdString() << client->WidgetDump().toStdString();
  EXPECT_TRUE(RoomOf(*client).endsWith(DemoCode(QString::fromUtf8("项目周会"))))
      << client->Log().toStdString();
  // The meeting takes input: nothing of the home window holds it. Its end button asks, and
  // 确定 ends the client.
  ASSERT_TRUE(client->WaitLog("step6: tvp run successful", 60000)) << client->Log().toStdString();
  ASSERT_TRUE(ShowToolBar(*client)) << client->WidgetDump().toStdString();
  client->ShotIntoScreensDir("arrangement-meeting-started");
  // A press that lands while the bar slides away is made again, the bar brought back first.
  for (int i = 0; i < 3 && !client->WaitWidget("MessageTipWnd/pushButton_ok", nullptr, 300); ++i) {
    if (i > 0) ASSERT_TRUE(ShowToolBar(*client)) << client->WidgetDump().toStdString();
    ASSERT_TRUE(client->Click("ToolsWnd/pushButton_close"));
    client->WaitWidget("MessageTipWnd/pushButton_ok", nullptr, 20000);
  }
  ASSERT_TRUE(client->WaitWidget("MessageTipWnd/pushButton_ok", nullptr, 60000))
      << client->Log().right(4000).toStdString() << client->WidgetDump().toStdString();
  client->ShotIntoScreensDir("arrangement-meeting-leave-question");
  int code = -1;
  ASSERT_TRUE(AcceptAndWaitExit(*client, &code)) << client->Log().right(4000).toStdString();
  EXPECT_EQ(code, 0);
}

TEST_F(Road, GuestJoinsByCodeFromTheCommandLine) {
  const QString code = DemoCode(QString::fromUtf8("项目周会"));
  ASSERT_FALSE(code.isEmpty()) << server_->log().toStdString();
  Member member(server_->signalPort(), "00000000701", code);
  ASSERT_TRUE(member.WaitLine("emMsgType_MemberOnLine"));

  auto client = NewClient();
  ASSERT_TRUE(client->Start({"-code-" + code + "-Gast"}));
  ASSERT_TRUE(client->WaitLog("Join room")) << client->Log().toStdString();
  const QString number = NumberOf(*client);
  EXPECT_TRUE(member.WaitLine(number + ":")) << member.output().toStdString();
  EXPECT_TRUE(member.output().contains("Gast"));
  client->process().terminate();
  int exitCode = -1;
  ASSERT_TRUE(client->WaitExit(60000, &exitCode));
  EXPECT_EQ(exitCode, 0);
  EXPECT_TRUE(member.WaitLine("emMsgType_MemberOffline " + number));
}

TEST_F(Road, TheWaitEndsWhenTheMeetingOpens) {
  const QString code = DemoCode(QString::fromUtf8("产品评审"));
  ASSERT_FALSE(code.isEmpty());
  auto client = NewClient();
  ASSERT_TRUE(client->Start({"-code-" + code + "-Waiter"}));
  ASSERT_TRUE(client->WaitWidget("WaitWnd/label_meetingcode")) << client->Log().toStdString();
  client->ShotIntoScreensDir("wait-window");
  EXPECT_FALSE(client->Log().contains("Join room"));

  QProcess open;
  open.start(ZOVAVIR_OPEN_BIN, {code, "--http-port", QString::number(server_->httpPort()), "--admin-key-file",
                                server_->adminKeyFile()});
  ASSERT_TRUE(open.waitForFinished(10000));
  ASSERT_EQ(open.exitCode(), 0) << open.readAll().toStdString();
  ASSERT_TRUE(client->WaitLog("Join room")) << client->Log().toStdString() << server_->log().right(4000).toStdString();
  Member member(server_->signalPort(), "00000000702", code);
  EXPECT_TRUE(member.WaitLine(NumberOf(*client) + ":")) << member.output().toStdString();
  // The room is entered once, however often the server repeats the opening.
  EXPECT_EQ(client->Log().count("Join room"), 1);
}

// The network blinks while the person waits: the wait's websocket comes back by itself, and the
// opening (before or after it came back) still lets the person in, where the member sees it.
TEST_F(Road, AWaitWhoseWebsocketDropsStillEndsWhenTheMeetingOpens) {
  const QString code = DemoCode(QString::fromUtf8("产品评审"));
  ASSERT_FALSE(code.isEmpty());
  RecordingProxy relay(server_->wsPort());
  ASSERT_GT(relay.port(), 0);
  ClientProcess client(server_->httpPort(), relay.port(), pulse_.server());
  ASSERT_TRUE(client.Start({"-code-" + code + "-Waiter"}));
  ASSERT_TRUE(client.WaitWidget("WaitWnd/label_meetingcode")) << client.Log().toStdString();
  ASSERT_TRUE(WaitFor([&] { return relay.accepted() >= 1; }, 30000)) << "the wait opened no websocket";
  relay.Cut();
  ASSERT_TRUE(WaitFor([&] { return relay.accepted() >= 2; }, 30000))
      << "the websocket never came back\n" << client.Log().right(3000).toStdString();
  EXPECT_FALSE(client.Log().contains("Join room"));

  QProcess open;
  open.start(ZOVAVIR_OPEN_BIN, {code, "--http-port", QString::number(server_->httpPort()), "--admin-key-file",
                                server_->adminKeyFile()});
  ASSERT_TRUE(open.waitForFinished(10000));
  ASSERT_EQ(open.exitCode(), 0) << open.readAll().toStdString();
  ASSERT_TRUE(client.WaitLog("Join room")) << client.Log().toStdString() << server_->log().right(4000).toStdString();
  const QString number = NumberOf(client);
  Member member(server_->signalPort(), "00000000703", code);
  EXPECT_TRUE(member.WaitLine(number + ":")) << member.output().toStdString();
  // Leaving: the client ends with 0 and the member sees it go.
  client.process().terminate();
  int exitCode = -1;
  ASSERT_TRUE(client.WaitExit(60000, &exitCode));
  EXPECT_EQ(exitCode, 0);
  EXPECT_TRUE(member.WaitLine("emMsgType_MemberOffline " + number)) << member.output().toStdString();
}

TEST_F(Road, FailureTable) {
  {  // wrong password: the server's own text under the fields
    auto client = NewClient();
    ASSERT_TRUE(client->Start());
    LogIn(*client, kHost, "wrong-password");
    EXPECT_TRUE(
        client->WaitWidget("LoginWnd/label_tip", nullptr, 20000, QString::fromUtf8("用户名或密码错误")))
        << client->Log().toStdString();
    client->ShotIntoScreensDir("login-error");
  }
  {  // a meeting code that does not exist: the server's text in a box; accepting it ends the client
    auto client = NewClient();
    ASSERT_TRUE(client->Start({"-code-99999999-Nobody"}));
    WidgetInfo box;
    ASSERT_TRUE(client->WaitWidget("", &box, 60000, QString::fromUtf8("会议不存在")))
        << client->Log().toStdString();
    ASSERT_TRUE(client->Click("MessageTipWnd/pushButton_ok"));
    int code = -1;
    EXPECT_TRUE(client->WaitExit(60000, &code));
    EXPECT_EQ(code, 0);
  }
  {  // server down
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const int port = closed.serverPort();
    closed.close();
    ClientProcess client(port, port, pulse_.server());
    ASSERT_TRUE(client.Start());
    LogIn(client, kHost, kDemoPassword);
    EXPECT_TRUE(client.WaitWidget("LoginWnd/label_tip", nullptr, 25000, QString::fromUtf8("检查网络")))
        << client.Log().toStdString();
  }
  {  // a server that accepts and never answers: the request gives up after its limit
    FakeHttpServer silent;
    silent.Silent();
    ClientProcess client(silent.port(), silent.port(), pulse_.server());
    ASSERT_TRUE(client.Start());
    LogIn(client, kHost, kDemoPassword);
    EXPECT_TRUE(client.WaitWidget("LoginWnd/label_tip", nullptr, 40000, QString::fromUtf8("检查网络")))
        << client.Log().toStdString();
  }
}

TEST_F(Road, LostConnectionIsToldOnceAndASecondInstanceStaysQuiet) {
  const QString code = DemoCode(QString::fromUtf8("项目周会"));
  auto client = NewClient();
  ASSERT_TRUE(client->Start({"-code-" + code + "-Lost"}));
  ASSERT_TRUE(client->WaitLog("Join room")) << client->Log().toStdString();
  ASSERT_TRUE(client->WaitLog("Callback Msg Type is 15"));  // in the room

  // A second start with the same data folder ends at once with 0 and shows nothing.
  QProcess second;
  QProcessEnvironment env = client->process().processEnvironment();
  second.setProcessEnvironment(env);
  second.start(CORVANE_BIN, QStringList{});
  ASSERT_TRUE(second.waitForFinished(10000));
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(client->process().state(), QProcess::Running);

  // The server goes away mid-meeting.
  server_.reset();
  ASSERT_TRUE(client->WaitWidget("", nullptr, 60000, QString::fromUtf8("网络错误，已退出会议")))
      << client->Log().toStdString();
  client->ShotIntoScreensDir("connection-lost");
  // However often the SDK reports it, one notice.
  QThread::msleep(3000);
  int shown = 0;
  for (const WidgetInfo& w : client->Widgets())
    if (w.text.contains(QString::fromUtf8("网络错误，已退出会议"))) ++shown;
  EXPECT_EQ(shown, 1);
  ASSERT_TRUE(client->Click("MessageTipWnd/pushButton_ok"));
  int exitCode = -1;
  EXPECT_TRUE(client->WaitExit(60000, &exitCode));
  EXPECT_EQ(exitCode, 0);
}

TEST_F(Road, ACrashLeavesItsReportInTheDataFolder) {
  auto client = NewClient();
  ASSERT_TRUE(client->Start());
  ASSERT_TRUE(client->WaitWidget("LoginWnd/lineEdit_login_username"));
  ::kill(static_cast<pid_t>(client->process().processId()), SIGSEGV);
  ASSERT_TRUE(client->WaitExit(60000));
  EXPECT_EQ(client->process().exitStatus(), QProcess::CrashExit);
  QFile report(client->dataDir() + "/DumpFile.dmp");
  ASSERT_TRUE(report.open(QIODevice::ReadOnly));
  const QByteArray text = report.readAll();
  EXPECT_TRUE(text.contains("signal 11")) << text.toStdString();
  EXPECT_TRUE(text.contains("stack:"));
}

// The demo member as scripts/run starts it: when the host leaves, the call SDK closes the
// media path of the members that stay. A person who enters afterwards must still hear the demo
// member's voice (it enters again with a media path of its own).
TEST_F(Road, TheDemoMemberIsHeardByWhoEntersAfterTheHostLeft) {
  const QString code = DemoCode(QString::fromUtf8("项目周会"));
  ASSERT_FALSE(code.isEmpty()) << server_->log().toStdString();
  auto host = std::make_unique<Member>(server_->signalPort(), "00000000795", code, QStringList{"--host"});
  ASSERT_TRUE(host->WaitLine("emMsgType_MemberOnLine")) << host->output().toStdString();

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QProcess demo;
  demo.setProcessChannelMode(QProcess::MergedChannels);
  demo.start("python3", {DEMO_MEMBER_SCRIPT, "--cli", OSTREL_CLI_BIN, "--http-port",
                         QString::number(server_->httpPort()), "--code", code, "--tag", "3", "--log",
                         dir.filePath("demo.log")});
  QString said;
  auto demoSaid = [&](const QString& needle, int ms) {
    return WaitFor(
        [&] {
          said += QString::fromUtf8(demo.readAll());
          return said.contains(needle) || demo.state() == QProcess::NotRunning;
        },
        ms) &&
           said.contains(needle);
  };
  auto demoLog = [&] {
    QFile f(dir.filePath("demo.log"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().right(3000).toStdString() : std::string();
  };
  ASSERT_TRUE(demoSaid("in meeting", 60000)) << said.toStdString();
  // The host hears it while it is there.
  ASSERT_TRUE(host->WaitLine("TONE pipe=", 40000)) << host->output().toStdString() << demoLog();

  host.reset();  // the host leaves
  // The demo member says when it has entered again; the person enters then (or after a minute).
  demoSaid("entered again", 60000);

  Member late(server_->signalPort(), "00000000796", code);
  ASSERT_TRUE(late.WaitLine("emMsgType_MemberOnLine")) << late.output().toStdString();
  EXPECT_TRUE(late.WaitLine("TONE pipe=", 40000)) << late.output().toStdString() << demoLog();

  demo.terminate();  // leaves in order
  EXPECT_TRUE(demo.waitForFinished(15000)) << said.toStdString();
  EXPECT_EQ(demo.exitCode(), 0) << said.toStdString();
}

}  // namespace
