// The room's views in real meetings: the real program under Xvfb against a real server, ostrel-cli
// members in the room. In an audio meeting started from the home window the audio-only view marks
// the member who speaks (the members' synthetic voices), then the other one. In a video meeting a
// member's raised hand and desktop request each bring up the request notice, whose allow button
// reaches the member; the on-off panel's video button switches the wall off and on.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "e2e_fixture.h"

namespace {

// A screenshot cropped to the window whose widget-map key is `key` ("Window/Window").
void ShotOf(ClientProcess& client, const QString& key, const QString& name) {
  const QString dir = ScreensDir();
  if (dir.isEmpty()) return;
  const QString full = dir + "/" + name + "-full.png";
  client.Screenshot(full);
  const QRect rect = client.Widgets().value(key).rect;
  QImage image(full);
  if (!image.isNull() && !rect.isEmpty()) image.copy(rect).save(dir + "/" + name + ".png");
  QFile::remove(full);
}

QString Run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(10000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

// The window opacity the X server holds for the video wall, the client's top-level window at `rect`
// (1 when the window sets none); -1 when no such window is found. The annotation surface
// ("WhiteBoard", a transparent layer) and the black background behind the wall share the wall's
// rectangle: the first is skipped, and of the others the lowest opacity is the wall's, since the
// background is opaque or hidden.
double WindowOpacityAt(ClientProcess& client, const QRect& rect) {
  const QStringList ids = Run("xdotool", {"search", "--all", "--onlyvisible", "--pid",
                                          QString::number(client.process().processId()), ".*"})
                              .split('\n', Qt::SkipEmptyParts);
  double lowest = -1;
  for (const QString& id : ids) {
    const QString info = Run("xwininfo", {"-id", id.trimmed()});
    auto field = [&](const char* name) {
      const auto m = QRegularExpression(QString("%1:\\s+(-?\\d+)").arg(name)).match(info);
      return m.hasMatch() ? m.captured(1).toInt() : -99999;
    };
    if (QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
              field("Height")) != rect)
      continue;
    if (info.contains("\"WhiteBoard\"")) continue;
    const QString prop = Run("xprop", {"-id", id.trimmed(), "-notype", "_NET_WM_WINDOW_OPACITY"});
    const auto m = QRegularExpression("= (\\d+)").match(prop);
    const double opacity = m.hasMatch() ? m.captured(1).toDouble() / 4294967295.0 : 1.0;
    if (lowest < 0 || opacity < lowest) lowest = opacity;
  }
  return lowest;
}

// Brings the on-off panel where a person clicks it: the pointer on the screen's bottom edge brings
// an auto-hidden tool bar back and the panel with it; true once the panel stands at the top edge.
bool BringTogglePanel(ClientProcess& client) {
  if (!ShowToolBar(client)) return false;
  return WaitFor(
      [&] {
        const QRect r = client.Widgets().value("MessageZovavirCodeWnd/MessageZovavirCodeWnd").rect;
        return !r.isEmpty() && r.top() == 0;
      },
      5000);
}

// The names in the audio-only view's speaker rows on screen, top to bottom.
QStringList SpeakerRows(ClientProcess& client) {
  QStringList rows;
  for (const auto& e : client.WidgetList())
    if (e.first.startsWith("AudioWnd/label_name")) rows << e.second.text;
  return rows;
}

class RoomViews : public LiveRoomTest {};

TEST_F(RoomViews, AudioMeetingViewMarksWhoSpeaks) {
  ClientProcess client = Client();
  ASSERT_TRUE(client.Start());
  ASSERT_NO_FATAL_FAILURE(LogIn(client, kHost));
  // The home window's audio meeting: the proposed title confirmed, the live question answered.
  ASSERT_TRUE(client.WaitWidget("ChooseWnd/pushButton_audio")) << client.WidgetDump().toStdString();
  ASSERT_TRUE(client.Click("ChooseWnd/pushButton_audio"));
  ASSERT_TRUE(client.WaitWidget("ZovavirTheme/pushButton_OK")) << client.WidgetDump().toStdString();
  ASSERT_TRUE(client.Click("ZovavirTheme/pushButton_OK"));
  if (client.WaitWidget("MessageChooseWnd/pushButton_comfirm", nullptr, 8000))
    ASSERT_TRUE(client.Click("MessageChooseWnd/pushButton_comfirm"));
  ASSERT_TRUE(client.WaitLog("Join room")) << client.Log().toStdString();
  const QString room = RoomOf(client).right(8);
  ASSERT_FALSE(room.isEmpty());

  // The view stands in for the wall: the host's name, the meeting's theme, nobody speaking yet.
  ASSERT_TRUE(client.WaitWidget("AudioWnd/label_speaker", nullptr, 60000))
      << client.Log().toStdString() << client.WidgetDump().toStdString();
  EXPECT_TRUE(client.WaitWidget("AudioWnd/label_manage", nullptr, 60000, QString::fromUtf8("主持人:")));
  EXPECT_TRUE(client.WaitWidget("AudioWnd/label_theme", nullptr, 60000, QString::fromUtf8("主题:")));
  EXPECT_TRUE(client.WaitWidget("MessageZovavirCodeWnd/label_tip", nullptr, 60000, room))
      << client.WidgetDump().toStdString();

  // One member speaks, the other listens.
  Member speaking(server_->signalPort(), "00000000741", room, {"--voice", "1"});
  Member listening(server_->signalPort(), "00000000742", room, {"--voice", "0"});
  ASSERT_TRUE(WaitFor([&] { return SpeakerRows(client) == QStringList{"cli41"}; }, 30000))
      << client.WidgetDump().toStdString() << client.Log().right(4000).toStdString();
  // The participant panel put away, the whole view shows.
  ASSERT_TRUE(client.Click("MainWnd/pushButton_close"));
  EXPECT_TRUE(WaitFor([&] { return !client.Widgets().contains("MainWnd/MainWnd"); }, 10000));
  ShotOf(client, "AudioWnd/AudioWnd", "audio_view_speaking");

  // They swap: the view marks the other member and drops the first.
  speaking.Send("voice 0");
  listening.Send("voice 1");
  ASSERT_TRUE(WaitFor([&] { return SpeakerRows(client) == QStringList{"cli42"}; }, 30000))
      << client.WidgetDump().toStdString() << listening.output().toStdString();
  ShotOf(client, "AudioWnd/AudioWnd", "audio_view_other_speaker");

  // The on-off panel's video button puts the view away and brings it back.
  ASSERT_TRUE(client.Click("MessageZovavirCodeWnd/Button_Video"));
  EXPECT_TRUE(WaitFor([&] { return !client.Widgets().contains("AudioWnd/AudioWnd"); }, 10000))
      << client.WidgetDump().toStdString();
  ASSERT_TRUE(ShowToolBar(client)) << client.WidgetDump().toStdString();
  ASSERT_TRUE(client.Click("MessageZovavirCodeWnd/Button_Video"));
  EXPECT_TRUE(client.WaitWidget("AudioWnd/label_speaker", nullptr, 60000))
      << client.WidgetDump().toStdString();
  client.process().terminate();
  EXPECT_TRUE(client.WaitExit(60000));
}

TEST_F(RoomViews, RequestNoticeAnswersReachTheMemberAndTheVideoButtonSwitchesTheWall) {
  ClientProcess client = Client();
  QString room;
  ASSERT_NO_FATAL_FAILURE(EnterOwnMeeting(client, &room, {{"ZOVAVIR_TEST_CAMERA", "1"}}));
  ASSERT_TRUE(OpenParticipantPanel(client)) << client.WidgetDump().toStdString();
  ASSERT_TRUE(client.WaitWidget("MainWnd/label_name", nullptr, 60000, QString::fromUtf8("参与人(1)")))
      << client.WidgetDump().toStdString();
  Member member(server_->signalPort(), "00000000751", room);
  ASSERT_TRUE(client.WaitWidget("MainWnd/label_name", nullptr, 60000, "cli51"))
      << client.WidgetDump().toStdString();

  // A raised hand: the notice names the member; allowing it grants the member's video.
  member.Send("hand 00000000751 1");
  ASSERT_TRUE(
      client.WaitWidget("ApplyInfoWnd/label_name", nullptr, 20000, QString::fromUtf8("cli51申请发言")))
      << client.WidgetDump().toStdString() << member.output().toStdString();
  EXPECT_TRUE(
      client.WaitWidget("ApplyInfoWnd/pushButton_apply", nullptr, 1000, QString::fromUtf8("允许发言")));
  ShotOf(client, "ApplyInfoWnd/ApplyInfoWnd", "request_notice_speak");
  ASSERT_TRUE(client.Click("ApplyInfoWnd/pushButton_apply"));
  EXPECT_TRUE(member.WaitLine("MemberAuthorize 00000000751 video")) << member.output().toStdString();
  // The granted request leaves the panel's list, and the notice with it.
  EXPECT_TRUE(WaitFor([&] { return !client.WidgetDump().contains("ApplyInfoWnd/"); }, 20000))
      << client.WidgetDump().toStdString();

  // A desktop request: the notice offers the screen; allowing it hands the member the desktop.
  member.Send("hand 00000000751 3");
  ASSERT_TRUE(
      client.WaitWidget("ApplyInfoWnd/label_name", nullptr, 20000, QString::fromUtf8("cli51申请共享屏幕")))
      << client.WidgetDump().toStdString() << member.output().toStdString();
  EXPECT_TRUE(
      client.WaitWidget("ApplyInfoWnd/pushButton_apply", nullptr, 1000, QString::fromUtf8("允许共享屏幕")));
  ShotOf(client, "ApplyInfoWnd/ApplyInfoWnd", "request_notice_share");
  Xdo({"mousemove", "5", "5"});  // the button stands where the last one was: the pointer must move
  ASSERT_TRUE(client.Click("ApplyInfoWnd/pushButton_apply"));
  EXPECT_TRUE(member.WaitLine("MemberAuthorize 00000000751 desk")) << member.output().toStdString();

  // The on-off panel shows the meeting code; its video button switches the wall off and on.
  WidgetInfo button;
  ASSERT_TRUE(client.WaitWidget("MessageZovavirCodeWnd/label_tip", nullptr, 60000, room))
      << client.WidgetDump().toStdString();
  ASSERT_TRUE(
      WaitFor([&] { return client.Widgets().value("MessageZovavirCodeWnd/Button_Video").enabled; }, 30000))
      << client.WidgetDump().toStdString();
  WidgetInfo wall;
  ASSERT_TRUE(client.WaitWidget("VideoWnd/VideoWnd", &wall, 60000)) << client.WidgetDump().toStdString();
  ASSERT_TRUE(WaitFor([&] { return WindowOpacityAt(client, wall.rect) > 0.9; }, 20000))
      << WindowOpacityAt(client, wall.rect);
  // The panel stays above the wall (the screenshot shows it, not the wall behind it).
  ASSERT_TRUE(BringTogglePanel(client)) << client.WidgetDump().toStdString();
  ShotOf(client, "MessageZovavirCodeWnd/MessageZovavirCodeWnd", "toggle_panel");
  ASSERT_TRUE(client.Click("MessageZovavirCodeWnd/Button_Video"));
  EXPECT_TRUE(WaitFor([&] { return WindowOpacityAt(client, wall.rect) == 0.0; }, 10000))
      << WindowOpacityAt(client, wall.rect);
  EXPECT_TRUE(client.WaitLog("onVideoClicked video on=0"));
  ShotOf(client, "MessageZovavirCodeWnd/MessageZovavirCodeWnd", "toggle_panel_video_off");
  ASSERT_TRUE(BringTogglePanel(client)) << client.WidgetDump().toStdString();
  ASSERT_TRUE(client.Click("MessageZovavirCodeWnd/Button_Video"));
  EXPECT_TRUE(WaitFor([&] { return WindowOpacityAt(client, wall.rect) > 0.9; }, 10000))
      << WindowOpacityAt(client, wall.rect);
  EXPECT_TRUE(client.WaitLog("onVideoClicked video on=1"));
  client.process().terminate();
  EXPECT_TRUE(client.WaitExit(60000));
}

}  // namespace
