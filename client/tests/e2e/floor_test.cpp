// A member whose floor the host takes back: two real clients against a real zovavir-server, each
// on an X server and a PulseAudio daemon of its own whose microphone says a tone of its own. The
// member asks for the floor from its tool bar and the host allows it; the host then sends it back
// to the audience from its row. The member's voice stops reaching the host, its tool bar offers a
// new request, and one press of it puts the request on the host's screen. The same once more with
// the member's microphone muted when the floor goes.
#include <gtest/gtest.h>

#include <QImage>
#include <map>

#include "e2e_support.h"
#include "meeting_support.h"
#include "test_support.h"

namespace {

const char* kPassword = "corvane-demo";
const int kMemberTone = 700;

// The level of the member's tone in what the host's loudspeaker played during the last 2 s.
double HeardTone(Person& host) {
  return host.pulse.Heard({kMemberTone}, 2000)[kMemberTone];
}

// A screenshot of the person's tool bar, brought up from the screen's bottom edge, into the
// screenshot folder.
void BarShot(Person& p, const QString& name) {
  const QString dir = ScreensDir();
  WidgetInfo mic, frame;
  if (dir.isEmpty() || !BarButton(p, "pushButton_Mic", &mic) || !p.client->WaitWidget("ToolsWnd/frame", &frame))
    return;
  GrabDisplay(p.x.display()).copy(frame.rect).save(dir + "/" + name + ".png");
}

class Floor : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ServerProcess>(QStringList{"--demo"});
    ASSERT_TRUE(server_->ok()) << server_->log().toStdString();
  }
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(Floor, AMemberSentBackToTheAudienceStopsSpeakingAndAsksAgainAtOnce) {
  Person host("host", 500, server_->httpPort(), server_->wsPort());
  Person member("member", kMemberTone, server_->httpPort(), server_->wsPort());
  ASSERT_TRUE(host.client && member.client);
  ASSERT_TRUE(member.OpenCameraWithTheFloor());

  // The host starts a video meeting; the member joins it by its code.
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(host.Type("LoginWnd/lineEdit_login_username", "host@demo")) << host.Tail();
  ASSERT_TRUE(host.Type("LoginWnd/lineEdit_login_password", kPassword));
  ASSERT_TRUE(host.Click("LoginWnd/pushButton_login"));
  ASSERT_TRUE(host.client->WaitWidget("ChooseWnd/pushButton_video")) << host.Tail();
  ASSERT_TRUE(host.Click("ChooseWnd/pushButton_video"));
  ASSERT_TRUE(host.Click("ZovavirTheme/pushButton_OK")) << host.client->WidgetDump().toStdString();
  if (host.client->WaitWidget("MessageChooseWnd/pushButton_comfirm", nullptr, 8000))
    ASSERT_TRUE(host.Click("MessageChooseWnd/pushButton_comfirm"));
  ASSERT_TRUE(host.client->WaitLog("Join room")) << host.Tail();
  const QString code = host.Room().right(8);
  ASSERT_FALSE(code.isEmpty());
  ASSERT_TRUE(member.Start());
  ASSERT_TRUE(member.Type("LoginWnd/lineEdit_login_username", "alice@demo")) << member.Tail();
  ASSERT_TRUE(member.Type("LoginWnd/lineEdit_login_password", kPassword));
  ASSERT_TRUE(member.Click("LoginWnd/pushButton_login"));
  ASSERT_TRUE(member.client->WaitWidget("ChooseWnd/pushButton_video")) << member.Tail();
  ASSERT_TRUE(member.Type("ChooseWnd/lineEdit_code", code));
  ASSERT_TRUE(member.Click("ChooseWnd/pushButton_login_zovavir"));
  ASSERT_TRUE(member.client->WaitLog("Join room")) << member.Tail();
  if (!host.client->WaitWidget("MainWnd/label_name", nullptr, 3000))
    ASSERT_TRUE(BarPress(host, "pushBotton_Participant")) << host.client->WidgetDump().toStdString();
  ASSERT_TRUE(host.client->WaitWidget("MainWnd/label_name", nullptr, 60000, QString::fromUtf8("参与人(2)")))
      << host.client->WidgetDump().toStdString();

  WidgetInfo w;
  auto floorButtonSays = [&](const char* text) {
    return WaitFor(
        [&] { return RowWidget(host, "Alice", "pushButton_video_access", &w) && w.text == QString::fromUtf8(text); },
        30000);
  };
  // The member asks from its tool bar; the host allows it from the request notice (the notice
  // of an earlier request has gone by then).
  auto askAndGetTheFloor = [&] {
    ASSERT_TRUE(WaitFor([&] { return !host.client->WaitWidget("ApplyInfoWnd/pushButton_apply", nullptr, 200); },
                        30000))
        << "an earlier request notice stays: " << host.client->WidgetDump().toStdString();
    ASSERT_TRUE(RaiseHand(member)) << member.Tail() << member.client->WidgetDump().toStdString();
    ASSERT_TRUE(host.client->WaitWidget("ApplyInfoWnd/label_name", nullptr, 30000, QString::fromUtf8("申请发言")))
        << "the host never saw the request: " << host.client->WidgetDump().toStdString();
    ASSERT_TRUE(host.Click("ApplyInfoWnd/pushButton_apply", QString::fromUtf8("允许发言")));
    ASSERT_TRUE(member.client->WaitWidget("ToolsWnd/label_3", nullptr, 60000, QString::fromUtf8("麦克风")))
        << member.Tail() << member.client->WidgetDump().toStdString();
    ASSERT_TRUE(floorButtonSays("设为旁听")) << host.client->WidgetDump().toStdString();
  };
  // The host sends the member back from its row: the member's bar offers a new request (the
  // speech-request look and caption, usable), its desktop button goes.
  auto sendBack = [&] {
    ASSERT_TRUE(ClickRow(host, "Alice", "pushButton_video_access")) << host.client->WidgetDump().toStdString();
    EXPECT_TRUE(floorButtonSays("允许发言")) << host.client->WidgetDump().toStdString();
    ASSERT_TRUE(member.client->WaitWidget("ToolsWnd/label_3", nullptr, 30000, QString::fromUtf8("申请发言")))
        << "the member's bar after the floor went: " << member.client->WidgetDump().toStdString() << member.Tail();
    EXPECT_TRUE(WaitFor([&] { return member.client->WaitWidget("ToolsWnd/pushButton_Mic", &w, 500) && w.enabled; },
                        10000));
    EXPECT_TRUE(member.client->WaitWidget("ToolsWnd/pushButton_desktop", &w, 10000) && !w.enabled)
        << member.client->WidgetDump().toStdString();
  };
  // One press of the member's button asks for the floor again, and the host sees it.
  auto askAgain = [&] {
    ASSERT_TRUE(WaitFor([&] { return !host.client->WaitWidget("ApplyInfoWnd/pushButton_apply", nullptr, 200); },
                        30000));
    ASSERT_TRUE(BarPress(member, "pushButton_Mic"));
    EXPECT_TRUE(member.client->WaitWidget("ToolsWnd/label_3", nullptr, 30000, QString::fromUtf8("取消发言申请")))
        << member.client->WidgetDump().toStdString();
    EXPECT_TRUE(host.client->WaitWidget("ApplyInfoWnd/label_name", nullptr, 30000, QString::fromUtf8("申请发言")))
        << "one press did not reach the host: " << host.client->WidgetDump().toStdString() << member.Tail();
    EXPECT_TRUE(WaitFor(
        [&] {
          return RowWidget(host, "Alice", "pushButton_tip", &w) && w.text.contains(QString::fromUtf8("申请发言"));
        },
        20000))
        << host.client->WidgetDump().toStdString();
  };

  askAndGetTheFloor();
  if (HasFatalFailure()) return;
  // The member's SDK had the request result of the grant: its camera was asked for a key frame.
  EXPECT_TRUE(member.client->WaitLog("emMsgType_Result:: op=1", 20000)) << member.Tail();
  EXPECT_TRUE(member.client->WaitLog("ready to request idr frame", 20000)) << member.Tail();
  double level = 0;
  ASSERT_TRUE(WaitFor([&] { return (level = HeardTone(host)) > 500; }, 40000))
      << "the host never heard the member: " << level << "\n"
      << host.pulse.Streams().toStdString();

  sendBack();
  if (HasFatalFailure()) return;
  BarShot(member, "floor-sent-back-member-toolbar");
  // Nothing of the member's voice reaches the host any more.
  EXPECT_TRUE(WaitFor([&] { return (level = HeardTone(host)) < 100; }, 30000))
      << "the host still hears the member at " << level << member.Tail();
  askAgain();
  if (HasFatalFailure()) return;

  // Once more with the microphone muted when the floor goes: no request is pending after it.
  ASSERT_TRUE(host.Click("ApplyInfoWnd/pushButton_apply", QString::fromUtf8("允许发言")));
  ASSERT_TRUE(member.client->WaitWidget("ToolsWnd/label_3", nullptr, 60000, QString::fromUtf8("麦克风")));
  ASSERT_TRUE(floorButtonSays("设为旁听")) << host.client->WidgetDump().toStdString();
  const int muted = member.client->Log().count("microphone button 0 (microphone 1)");
  ASSERT_TRUE(BarPress(member, "pushButton_Mic"));
  ASSERT_TRUE(WaitFor([&] { return member.client->Log().count("microphone button 0 (microphone 1)") > muted; },
                      10000))
      << member.Tail();
  sendBack();
  if (HasFatalFailure()) return;
  askAgain();
  if (HasFatalFailure()) return;

  Leave(member);
  Leave(host);
  for (Person* p : {&host, &member}) {
    int exitCode = -1;
    EXPECT_TRUE(p->client->WaitExit(20000, &exitCode)) << p->name.toStdString();
    EXPECT_EQ(exitCode, 0) << p->name.toStdString() << p->Tail();
  }
}

}  // namespace
