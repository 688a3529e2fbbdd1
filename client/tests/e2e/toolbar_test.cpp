// The meeting tool bar in real meetings: the client under Xvfb against a real server with ostrel-cli
// members, driven by X input events on the bar's real buttons, and the private sound server's
// devices changed with pactl while the meeting runs.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include "e2e_fixture.h"

namespace {

// A screenshot cropped to the union of the named widgets' rectangles (with a margin).
void Shot(ClientProcess& client, const QString& name, const QStringList& widgets) {
  const QString dir = ScreensDir();
  if (dir.isEmpty()) return;
  const QString whole = dir + "/" + name + ".png";
  client.Screenshot(whole);
  QRect area;
  const auto map = client.Widgets();
  for (const QString& w : widgets)
    for (auto it = map.begin(); it != map.end(); ++it)
      if (it.key().endsWith(w)) area |= it.value().rect;
  QImage image(whole);
  if (image.isNull() || area.isNull()) return;
  image.copy(area.adjusted(-12, -12, 12, 12).intersected(image.rect())).save(whole);
}

// pactl against the test's own sound server; the module's index for a load.
QString Pactl(const QString& server, const QStringList& args) {
  QProcess p;
  p.start("pactl", QStringList{"-s", server} + args);
  p.waitForFinished(10000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString DefaultDevice(const QString& server, const char* key) {
  const auto m = QRegularExpression(QString(key) + ": (\\S+)").match(Pactl(server, {"info"}));
  return m.hasMatch() ? m.captured(1) : QString();
}

// The rectangle of the top-level X window under the pointer; empty when none is found. `name`
// gets the window's id and title.
QRect WindowUnderPointer(QString* name = nullptr) {
  QProcess where;
  where.start("xdotool", {"getmouselocation", "--shell"});
  where.waitForFinished(5000);
  const auto id = QRegularExpression("WINDOW=(\\d+)").match(QString::fromUtf8(where.readAllStandardOutput()));
  if (!id.hasMatch()) return QRect();
  QProcess info;
  info.start("xwininfo", {"-id", id.captured(1)});
  info.waitForFinished(5000);
  const QString text = QString::fromUtf8(info.readAllStandardOutput());
  if (name) *name = text.section("Window id:", 1).section('\n', 0, 0).trimmed();
  auto field = [&](const char* name) {
    const auto m = QRegularExpression(QString("%1:\\s+(-?\\d+)").arg(name)).match(text);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
  };
  return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
               field("Height"));
}

// A click on the widget's centre; the pointer leaves first, so a second click on the same spot also
// moves it (xdotool's --sync waits for a movement). A window that the room showed a moment ago
// (the wall's background at a change of seat) stands over the bar until the bar is raised again:
// the click waits until the widget's own window is the one under the pointer, as a person clicks
// what they see.
bool Press(ClientProcess& client, const QString& suffix) {
  WidgetInfo w;
  if (!client.WaitWidget(suffix, &w)) return false;
  const QString window = suffix.section('/', 0, 0);
  const QPoint c = w.rect.center();
  Xdo({"mousemove", QString::number(c.x() > 5 ? 1 : 10), "1"});
  if (!Xdo({"mousemove", "--sync", QString::number(c.x()), QString::number(c.y())})) return false;
  if (!WaitFor([&] { return WindowUnderPointer() == client.Widgets().value(window + "/" + window).rect; },
               5000)) {
    QString name;
    const QRect r = WindowUnderPointer(&name);
    std::fprintf(stderr, "Press %s: under the pointer %s %d,%d %dx%d\n", qPrintable(suffix), qPrintable(name),
                 r.x(), r.y(), r.width(), r.height());
  }
  return Xdo({"click", "1"});
}

// The client's log lines about the bar, the hub and the commands it sent (for failure messages).
std::string Brief(ClientProcess& client) {
  return client.Log()
      .split('\n')
      .filter(QRegularExpression(
          "ToolsWnd|ToolsPresenter|Presenter[A-Za-z]*\\.cpp|Send .* Cmd|Msg Type is 4|AudioDeInit|device"))
      .join('\n')
      .toStdString();
}

int Count(const QString& text, const QString& needle) {
  return text.count(needle);
}

class Toolbar : public LiveRoomTest {};

TEST_F(Toolbar, HostMutesEveryoneAnswersADesktopRequestAndFollowsSpeakers) {
  ClientProcess client = Client();
  {  // Two cameras on the machine and one network camera in the settings.
    QSettings ini(client.dataDir() + "/Settings.ini", QSettings::IniFormat);
    ini.setValue("Camera/count", 1);
    ini.setValue("Camera/CameraItem0", QString::fromUtf8("rtsp://127.0.0.1:9/door|门口摄像头"));
  }
  QString room;
  ASSERT_NO_FATAL_FAILURE(EnterOwnMeeting(client, &room, {{"ZOVAVIR_TEST_CAMERA", "2"}}));
  ASSERT_NO_FATAL_FAILURE(WaitForToolBar(client));
  EXPECT_TRUE(client.WaitWidget("ToolsWnd/pushButton_video", nullptr, 60000));
  EXPECT_TRUE(client.WaitWidget("ToolsWnd/label_invite", nullptr, 60000, QString::fromUtf8("邀请")));
  Shot(client, "toolbar_host", {"ToolsWnd/frame"});

  // The camera list above the bar: both cameras and the network camera; the second camera chosen.
  ASSERT_TRUE(Press(client, "ToolsWnd/pushButton_camera_switch")) << client.WidgetDump().toStdString();
  ASSERT_TRUE(client.WaitWidget("SelectCameraWnd/listWidget"))
      << client.Log()
             .split('\n')
             .filter(QRegularExpression("ToolsWnd|Presenter|Camera"))
             .join('\n')
             .toStdString();
  EXPECT_TRUE(
      client.WaitWidget("SelectCameraWnd/label_name", nullptr, 60000, QString::fromUtf8("门口摄像头")))
      << client.WidgetDump().toStdString();
  Shot(client, "toolbar_camera_list",
       {"SelectCameraWnd/listWidget", "SelectCameraWnd/label_title", "ToolsWnd/frame"});
  {
    QList<WidgetInfo> rows;
    for (const auto& e : client.WidgetList())
      if (e.first == "SelectCameraWnd/label_name") rows << e.second;
    ASSERT_GE(rows.size(), 3) << client.WidgetDump().toStdString();
    const QPoint c = rows[1].rect.center();
    Xdo({"mousemove", "1", "1"});
    ASSERT_TRUE(Xdo({"mousemove", "--sync", QString::number(c.x()), QString::number(c.y()), "click", "1"}));
  }
  EXPECT_TRUE(client.WaitLog("VideoPresenter camera 1 opened=1")) << client.Log().toStdString();
  EXPECT_TRUE(WaitFor([&] { return !client.Widgets().contains("SelectCameraWnd/listWidget"); }, 5000));

  Member first(server_->signalPort(), "00000000771", room);
  Member second(server_->signalPort(), "00000000772", room);
  ASSERT_TRUE(Press(client, "ToolsWnd/pushBotton_Participant"));
  ASSERT_TRUE(client.WaitWidget("MainWnd/label_name", nullptr, 60000, QString::fromUtf8("参与人(3)")))
      << client.WidgetDump().toStdString();
  Shot(client, "toolbar_host_with_panel", {"ToolsWnd/frame", "MainWnd/listWidget", "MainWnd/widget"});

  // Everyone muted from the panel: both members hear of it.
  ASSERT_TRUE(Press(client, "MainWnd/pushButton_stopMic"));
  EXPECT_TRUE(first.WaitLine("00000000000:5")) << first.output().toStdString();
  EXPECT_TRUE(second.WaitLine("00000000000:5")) << second.output().toStdString();
  EXPECT_TRUE(
      client.WaitWidget("MainWnd/pushButton_stopMic", nullptr, 5000, QString::fromUtf8("取消全体静音")));

  // A member asks for the desktop: the bar's badge counts the request, the row offers the desktop.
  first.Send("hand 00000000771 3");
  WidgetInfo badge;
  EXPECT_TRUE(client.WaitWidget("ToolsWnd/label_Number", &badge, 60000, "1"))
      << client.WidgetDump().toStdString();
  Shot(client, "toolbar_request_badge", {"ToolsWnd/frame", "MainWnd/listWidget", "MainWnd/widget"});
  // The host answers from the member's row: the floor first, then the desktop.
  ASSERT_TRUE(ClickRowWidget(client, "cli71", "pushButton_video_access"))
      << client.WidgetDump().toStdString();
  EXPECT_TRUE(first.WaitLine("MemberAuthorize 00000000771 video")) << first.output().toStdString();
  ASSERT_TRUE(ClickRowWidget(client, "cli71", "pushButton_desktop_access"))
      << client.WidgetDump().toStdString();
  // The member sees the answer: a video link and then the desktop.
  EXPECT_TRUE(first.WaitLine("MemberAuthorize 00000000771 desk")) << first.output().toStdString();
  EXPECT_TRUE(client.WaitWidget("ToolsWnd/pushBotton_Participant"));
  EXPECT_FALSE(client.Widgets().contains("ToolsWnd/label_Number")) << client.WidgetDump().toStdString();

  // A speaker arrives while the meeting runs: 1.5 s later the sound moves to it; when it goes, the
  // sound moves back to the one left.
  const QString before = DefaultDevice(pulse_.server(), "Default Sink");
  const QString module =
      Pactl(pulse_.server(), {"load-module", "module-null-sink", "sink_name=extra_speaker"});
  ASSERT_FALSE(module.isEmpty());
  EXPECT_TRUE(client.WaitLog("Set m_pToolsWnd->OcountOld =  2")) << client.Log().toStdString();
  EXPECT_TRUE(client.WaitLog("render device 1 is extra_speaker")) << client.Log().toStdString();
  EXPECT_TRUE(
      WaitFor([&] { return DefaultDevice(pulse_.server(), "Default Sink") == "extra_speaker"; }, 10000));
  Pactl(pulse_.server(), {"unload-module", module});
  EXPECT_TRUE(client.WaitLog("Set m_pToolsWnd->OcountOld =  1")) << client.Log().toStdString();
  EXPECT_TRUE(client.WaitLog("render device 0 is " + before)) << client.Log().toStdString();
  EXPECT_EQ(DefaultDevice(pulse_.server(), "Default Sink"), before);

  // The end button asks first; accepting leaves the meeting and ends the program.
  ASSERT_TRUE(Press(client, "ToolsWnd/pushButton_close"));
  ASSERT_TRUE(client.WaitWidget("MessageTipWnd/label_tip", nullptr, 60000, QString::fromUtf8("确认要退出吗")))
      << client.WidgetDump().toStdString();
  Shot(client, "toolbar_leave_question", {"MessageTipWnd/widget", "ToolsWnd/frame"});
  ASSERT_TRUE(Press(client, "MessageTipWnd/pushButton_ok"));
  int exitCode = -1;
  EXPECT_TRUE(client.WaitExit(20000, &exitCode)) << client.Log().toStdString();
  EXPECT_EQ(exitCode, 0);
  EXPECT_TRUE(first.WaitLine("MemberOffline")) << first.output().toStdString();
}

TEST_F(Toolbar, ParticipantAsksToSpeakObeysTheHostAndIsRemoved) {
  const QString code = DemoCode(QString::fromUtf8("项目周会"));
  ASSERT_FALSE(code.isEmpty()) << server_->log().toStdString();
  Member host(server_->signalPort(), "00000000790", code, {"--host", "--auto-connect", "0"});
  ASSERT_TRUE(host.WaitLine("emMsgType_MemberOnLine")) << host.output().toStdString();

  ClientProcess client = Client();
  ASSERT_TRUE(client.Start({"-code-" + code + "-Gast"}));
  ASSERT_TRUE(client.WaitLog("Join room")) << client.Log().toStdString();
  const QString number = NumberOf(client);
  ASSERT_FALSE(number.isEmpty());
  ASSERT_TRUE(client.WaitWidget("ToolsWnd/label_3", nullptr, 60000, QString::fromUtf8("申请发言")))
      << client.Log().toStdString() << client.WidgetDump().toStdString();

  // The sound server has no microphone yet; one is plugged in while the meeting runs: the bar
  // notices it and 1.5 s later the sound takes it.
  const QString module =
      Pactl(pulse_.server(), {"load-module", "module-null-source", "source_name=extra_mic"});
  ASSERT_FALSE(module.isEmpty());
  EXPECT_TRUE(client.WaitLog("Set m_pToolsWnd->IcountOld =  1")) << client.Log().toStdString();
  EXPECT_TRUE(client.WaitLog("capture device 0 is extra_mic")) << client.Log().toStdString();
  EXPECT_EQ(DefaultDevice(pulse_.server(), "Default Source"), "extra_mic");
  Shot(client, "toolbar_participant", {"ToolsWnd/frame"});

  // The speech-request button raises the hand; the host sees it.
  ASSERT_TRUE(Press(client, "ToolsWnd/pushButton_Mic"));
  EXPECT_TRUE(host.WaitLine(number + ":1")) << host.output().toStdString() << Brief(client);
  EXPECT_TRUE(client.WaitWidget("ToolsWnd/label_3", nullptr, 60000, QString::fromUtf8("取消发言申请")));
  Shot(client, "toolbar_participant_hand_raised", {"ToolsWnd/frame"});

  // The host grants the floor: the button becomes the microphone, capturing.
  host.Send("grant " + number + " video");
  ASSERT_TRUE(client.WaitWidget("ToolsWnd/label_3", nullptr, 60000, QString::fromUtf8("麦克风")))
      << client.Log().toStdString() << client.WidgetDump().toStdString();
  EXPECT_TRUE(client.WaitLog("SetMicroCapture=1")) << client.Log().toStdString();
  Shot(client, "toolbar_participant_speaking", {"ToolsWnd/frame"});
  // Once enabled, the microphone button mutes: the voice API stops capturing, the host hears of it.
  WidgetInfo mic;
  ASSERT_TRUE(WaitFor([&] { return client.WaitWidget("ToolsWnd/pushButton_Mic", &mic, 1000) && mic.enabled; },
                      10000));
  const int offBefore = Count(client.Log(), "SetMicroCapture=0");
  ASSERT_TRUE(Press(client, "ToolsWnd/pushButton_Mic"));
  EXPECT_TRUE(host.WaitLine(number + ":5")) << host.output().toStdString();
  EXPECT_TRUE(WaitFor([&] { return Count(client.Log(), "SetMicroCapture=0") > offBefore; }, 10000))
      << client.Log().toStdString();

  // The desktop button asks the host for the desktop; the host hears of it.
  ASSERT_TRUE(client.WaitWidget("ToolsWnd/label_4", nullptr, 60000, QString::fromUtf8("申请投屏")))
      << client.WidgetDump().toStdString();
  ASSERT_TRUE(Press(client, "ToolsWnd/pushButton_desktop"));
  EXPECT_TRUE(host.WaitLine(number + ":3")) << host.output().toStdString() << Brief(client);
  EXPECT_TRUE(client.WaitWidget("ToolsWnd/label_4", nullptr, 60000, QString::fromUtf8("取消投屏申请")));
  Shot(client, "toolbar_participant_desktop_asked", {"ToolsWnd/frame"});

  // The microphone goes away again: the button follows.
  Pactl(pulse_.server(), {"unload-module", module});
  EXPECT_TRUE(client.WaitLog("Set m_pToolsWnd->IcountOld =  0")) << client.Log().toStdString();
  EXPECT_TRUE(WaitFor(
      [&] { return client.WaitWidget("ToolsWnd/pushButton_Mic", &mic, 1000) && !mic.enabled; }, 10000))
      << client.Log().toStdString() << client.WidgetDump().toStdString();

  // The participants button opens the panel above the bar: the participant and the host.
  ASSERT_TRUE(OpenParticipantPanel(client)) << client.WidgetDump().toStdString();
  EXPECT_TRUE(client.WaitWidget("MainWnd/label_name", nullptr, 60000, QString::fromUtf8("参与人(2)")))
      << client.WidgetDump().toStdString();
  Shot(client, "toolbar_participant_with_panel", {"ToolsWnd/frame", "MainWnd/listWidget", "MainWnd/widget"});

  // The host removes the participant: the notice says so and the program ends.
  host.Send("kick " + number);
  ASSERT_TRUE(
      client.WaitWidget("MessageTipWnd/label_tip", nullptr, 20000, QString::fromUtf8("你已被踢出房间")))
      << Brief(client) << client.WidgetDump().toStdString();
  Shot(client, "toolbar_participant_removed", {"MessageTipWnd/widget"});
  ASSERT_TRUE(Press(client, "MessageTipWnd/pushButton_ok"));
  int exitCode = -1;
  EXPECT_TRUE(client.WaitExit(20000, &exitCode)) << Brief(client);
  EXPECT_EQ(exitCode, 0);
}

}  // namespace
