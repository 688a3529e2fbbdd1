// The meeting tool bar and its presenter, offscreen: the buttons' looks as tables, the layout for
// two screen sizes, the camera list with local and network cameras, device changes with a fake
// endpoint counter and synthetic cameras, the speech-request and desktop-request flows, the
// dragging clamp, the device-check debounce and the audio switch worker.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>

#include "AudioSwitcher.h"
#include "DataBaseInterface.h"
#include "Lensor.h"
#include "LensorTest.h"
#include "MainWnd.h"
#include "MessageZovavirCodeWnd.h"
#include "NPushButtonExtend.h"
#include "PresenterInterfaces.h"
#include "SelectCameraWnd.h"
#include "SettingsModel.h"
#include "ToolsPresenter.h"
#include "ToolsWnd.h"
#include "TvpAdapter.h"
#include "room_test_util.h"

namespace {

using CameraLook = ToolsWnd::CameraLook;
using MicLook = ToolsWnd::MicLook;

const QSize kScreen(1920, 1080);

// Network cameras in "Settings.ini" ("address|name" items).
void SetNetCameras(const QStringList& items) {
  SettingsModel settings;
  settings.SetCameraCount(items.size());
  for (int i = 0; i < items.size(); ++i)
    settings.SetCameraItem(i, items[i]);
}

class Tools : public ::testing::Test {
 protected:
  void SetUp() override {
    Lensor_SetTestCameraMode(1);
    SetNetCameras({});
  }
  void TearDown() override { Lensor_SetTestCameraMode(-1); }
  // A bar whose sound endpoints are counted by `capture` and `render`.
  std::unique_ptr<ToolsWnd> MakeBar() {
    auto bar = std::make_unique<ToolsWnd>(nullptr, kScreen);
    bar->SetAudioCounter([this](bool c) { return c ? capture.load() : render.load(); });
    bar->IcountOld = capture;
    bar->OcountOld = render;
    return bar;
  }
  std::atomic<int> capture{1};
  std::atomic<int> render{1};
};

TEST(ToolsLooks, CameraLookTable) {
  const struct {
    CameraLook look;
    const char* icon;
    bool enabled;
  } rows[] = {{CameraLook::On, "icon_vedio_on_select.png", true},
              {CameraLook::Off, "icon_vedio_off.png", true},
              {CameraLook::NoDevice, "icon_vedio_no.png", false},
              {CameraLook::Locked, "icon_vedio_on_select.png", false}};
  for (const auto& r : rows) {
    EXPECT_EQ(ToolsWnd::CameraLookIcon(r.look), QString(":/main/UI/UIImages/VideoMenu/") + r.icon);
    EXPECT_EQ(ToolsWnd::CameraLookEnabled(r.look), r.enabled);
    EXPECT_FALSE(QPixmap(ToolsWnd::CameraLookIcon(r.look)).isNull()) << r.icon;
  }
}

TEST(ToolsLooks, MicLookTable) {
  const struct {
    MicLook look;
    const char* icon;
    const char* caption;  // empty: the caption stays
    int marker;
  } rows[] = {
      {MicLook::On, ":/main/UI/UIImages/VideoMenu/icon_mic_on_select.png", "", 0},
      {MicLook::Muted, ":/main/UI/UIImages/VideoMenu/icon_mic_off.png", "", 0},
      {MicLook::NoDevice, ":/main/UI/UIImages/VideoMenu/icon_mic_no.png", "", 0},
      {MicLook::RequestPossible, ":/main/UI/UIImages/main/handup_on.png", "申请发言", 1},
      {MicLook::RequestPending, ":/main/UI/UIImages/main/handup_off.png", "取消发言申请", 2},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(ToolsWnd::MicLookIcon(r.look), QString(r.icon));
    EXPECT_EQ(ToolsWnd::MicLookCaption(r.look), QString::fromUtf8(r.caption));
    EXPECT_EQ(ToolsWnd::MicLookMarker(r.look), r.marker);
    EXPECT_FALSE(QPixmap(r.icon).isNull()) << r.icon;
  }
}

TEST(ToolsLooks, CaptionsBadgeAndCodeTables) {
  EXPECT_EQ(ToolsWnd::DesktopStateCaption(0), QString());
  EXPECT_EQ(ToolsWnd::DesktopStateCaption(1), QString::fromUtf8("申请投屏"));
  EXPECT_EQ(ToolsWnd::DesktopStateCaption(2), QString::fromUtf8("取消投屏申请"));
  EXPECT_EQ(ToolsWnd::DesktopStateCaption(3), QString::fromUtf8("投屏共享"));
  const struct {
    int n;
    const char* text;
  } badges[] = {{-3, ""}, {0, ""}, {1, "1"}, {99, "99"}, {100, "99+"}, {4000, "99+"}};
  for (const auto& b : badges)
    EXPECT_EQ(ToolsWnd::BadgeText(b.n), QString(b.text)) << b.n;
  EXPECT_EQ(ToolsPresenter::ZovavirCodeText("00012345678", 0), QString::fromUtf8("会议码：12345678"));
  EXPECT_EQ(ToolsPresenter::ZovavirCodeText("00012345678", 2), QString::fromUtf8("会议码：人脸会议"));
}

TEST_F(Tools, LayoutFollowsTheScreen) {
  ToolsWnd bar(nullptr, QSize(1920, 1080));
  EXPECT_EQ(bar.geometry(), QRect(685, 1004, 550, 76));
  EXPECT_EQ(bar.GetUi().label_invite->text(), QString::fromUtf8("邀请"));
  EXPECT_TRUE(bar.GetUi().pushBotton_Hide->isChecked());
  EXPECT_TRUE(bar.GetUi().pushButton_Mic->isChecked());
  EXPECT_FALSE(bar.GetUi().pushButton_desktop->isEnabled());
  EXPECT_EQ(bar.GetCameraLook(), CameraLook::Locked);
  ToolsWnd wide(nullptr, QSize(2560, 1080));
  EXPECT_EQ(wide.size(), QSize(733, 101));
}

TEST_F(Tools, CameraButtonOperations) {
  auto bar = MakeBar();
  // One synthetic camera, no network camera.
  bar->RefreshCameraButton();
  EXPECT_EQ(bar->GetCameraLook(), CameraLook::On);
  EXPECT_TRUE(bar->GetVideoButton()->isEnabled());
  bar->LockVideoButton();
  EXPECT_EQ(bar->GetCameraLook(), CameraLook::Locked);
  EXPECT_FALSE(bar->IsVideoChecked());
  EXPECT_FALSE(bar->GetVideoButton()->isEnabled());
  bar->ResetVideoButton();
  EXPECT_EQ(bar->GetCameraLook(), CameraLook::Off);
  bar->SetCameraEnabled(false);
  EXPECT_EQ(bar->GetCameraLook(), CameraLook::Locked);
  EXPECT_TRUE(bar->GetCameraSwitchButton()->isHidden());
  // Without cameras the reset and the refresh show the no-device look.
  Lensor_SetTestCameraMode(0);
  if (CameraInfo::availableCameras().empty()) {
    bar->ResetVideoButton();
    EXPECT_EQ(bar->GetCameraLook(), CameraLook::NoDevice);
    bar->Set_Video_Enabled_false();
    EXPECT_EQ(bar->GetCameraLook(), CameraLook::Locked);
  }
}

TEST_F(Tools, CameraButtonDoesNothingInAudioMeetings) {
  auto bar = MakeBar();
  SelectCameraWnd popup(nullptr, kScreen);
  bar->SetSelectCameraWnd(&popup);
  bar->SetMediaType(0);
  bar->SetVideoChecked(true);
  bar->onVideoLeftClicked();
  EXPECT_TRUE(bar->IsVideoChecked());
  bar->onSelectVideoClicked();
  EXPECT_FALSE(popup.isVisible());
  bar->OnCameraLost();
  EXPECT_TRUE(bar->IsVideoChecked());
}

TEST_F(Tools, CameraListHasLocalThenNetworkRowsAndKeepsTheChoice) {
  Lensor_SetTestCameraMode(2);
  SetNetCameras({"rtsp://127.0.0.1:1/a|门口", "rtsp://127.0.0.1:1/b|大厅"});
  auto bar = MakeBar();
  SelectCameraWnd popup(nullptr, kScreen);
  bar->SetSelectCameraWnd(&popup);
  ASSERT_EQ(popup.List()->count(), 4);
  EXPECT_TRUE(popup.Row(0)->IsChecked());
  EXPECT_EQ(popup.Row(2)->GetName(), "0");
  EXPECT_EQ(popup.Row(3)->GetName(), "1");
  EXPECT_EQ(bar->CameraDevices().size(), 2);
  // The arrow waits for the video seat.
  EXPECT_TRUE(bar->GetCameraSwitchButton()->isHidden());
  bar->SetCameraSwitchVisible(true);
  EXPECT_FALSE(bar->GetCameraSwitchButton()->isHidden());

  // The second network camera chosen while the camera is off: only recorded, as network camera 1
  // (its row is the fourth: the two local rows come first).
  bar->SetVideoChecked(false);
  popup.onCameraListClicked(popup.Row(3), 3, true);
  EXPECT_TRUE(bar->IsCameraPending());
  EXPECT_EQ(bar->GetCameraKind(), 1);
  // A refresh keeps it; a refresh where it is gone checks row 0.
  bar->RefreshCameraList(true);
  EXPECT_TRUE(popup.Row(3)->IsChecked());
  SetNetCameras({"rtsp://127.0.0.1:1/a|门口"});
  bar->RefreshCameraList(true);
  ASSERT_EQ(popup.List()->count(), 3);
  EXPECT_TRUE(popup.Row(0)->IsChecked());

  // With no camera at all the popup empties and the lists stay.
  Lensor_SetTestCameraMode(0);
  SetNetCameras({});
  if (CameraInfo::availableCameras().empty()) {
    bar->RefreshCameraList(true);
    EXPECT_EQ(popup.List()->count(), 0);
    EXPECT_EQ(bar->CameraDevices().size(), 2);
  }
}

TEST_F(Tools, PopupOpensAboveTheBarAndClosesThePanel) {
  Lensor_SetTestCameraMode(2);
  auto bar = MakeBar();
  SelectCameraWnd popup(nullptr, kScreen);
  MainWnd panel;
  bar->SetMainWnd(&panel);
  bar->SetSelectCameraWnd(&popup);
  bar->SetMediaType(1);
  bar->show();
  bar->GetUi().pushBotton_Participant->click();
  EXPECT_TRUE(panel.isVisible());
  EXPECT_EQ(panel.y(), bar->y() - panel.height() - 2);
  bar->onSelectVideoClicked();
  EXPECT_TRUE(popup.isVisible());
  EXPECT_FALSE(panel.isVisible());
  EXPECT_FALSE(bar->IsParticipantChecked());
  EXPECT_EQ(popup.pos(), QPoint(bar->x(), bar->y() - popup.height() - 2));
  bar->onSelectVideoClicked();
  EXPECT_FALSE(popup.isVisible());
}

TEST_F(Tools, DeviceChangesReportCountsAndFollowTheMicrophone) {
  Lensor_SetTestCameraMode(2);
  auto bar = MakeBar();
  SelectCameraWnd popup(nullptr, kScreen);
  bar->SetSelectCameraWnd(&popup);
  bar->SetMediaType(1);
  QSignalSpy cam(bar.get(), &ToolsWnd::CheckCamera);
  QSignalSpy in(bar.get(), &ToolsWnd::CheckAudioIn);
  QSignalSpy out(bar.get(), &ToolsWnd::CheckAudioOut);

  // Nothing changed: nothing reported, the microphone button re-enabled by the count.
  bar->SetMicEnabled(false);
  bar->onDeviceChange();
  EXPECT_EQ(cam.count() + in.count() + out.count(), 0);
  EXPECT_TRUE(bar->GetUi().pushButton_Mic->isEnabled());

  // The only microphone goes, a speaker comes.
  capture = 0;
  render = 2;
  bar->onDeviceChange();
  EXPECT_EQ(in.count(), 1);
  EXPECT_EQ(out.count(), 1);
  EXPECT_EQ(bar->IcountOld, 0);
  EXPECT_EQ(bar->OcountOld, 2);
  EXPECT_FALSE(bar->GetUi().pushButton_Mic->isEnabled());

  // A camera goes: reported once, the popup lists the one left.
  Lensor_UnplugTestCamera(1);
  bar->onDeviceChange();
  EXPECT_EQ(cam.count(), 1);
  EXPECT_EQ(bar->nCameraCountOld, 1);
  EXPECT_EQ(popup.List()->count(), 1);
  EXPECT_TRUE(bar->GetCameraSwitchButton()->isHidden());
  Lensor_PlugTestCamera(1);
  bar->onDeviceChange();
  EXPECT_EQ(cam.count(), 2);
  EXPECT_EQ(popup.List()->count(), 2);
  EXPECT_FALSE(bar->GetCameraSwitchButton()->isHidden());
}

TEST_F(Tools, MicrophoneStatusFollowsTheSpeakingRight) {
  auto bar = MakeBar();
  auto adapter = std::make_shared<TvpAdapter>(nullptr);
  bar->SetTvpAdapter(adapter);
  // Without the right the button asks for the floor; checked means no request is waiting.
  bar->SetMicChecked(true);
  bar->UpdateMicStatus(true);
  EXPECT_EQ(bar->GetMicLook(), MicLook::RequestPossible);
  EXPECT_EQ(bar->GetUi().label_3->text(), QString::fromUtf8("申请发言"));
  EXPECT_TRUE(bar->MicMarker()->isVisibleTo(bar.get()));
  bar->SetMicChecked(false);
  bar->UpdateMicStatus(true);
  EXPECT_EQ(bar->GetMicLook(), MicLook::RequestPending);
  EXPECT_EQ(bar->GetUi().label_3->text(), QString::fromUtf8("取消发言申请"));

  // With the right it is the microphone.
  adapter->SetAssigned(true);
  const struct {
    int endpoints;
    bool on;
    MicLook look;
  } rows[] = {{1, true, MicLook::On}, {1, false, MicLook::Muted}, {0, true, MicLook::NoDevice}};
  for (const auto& r : rows) {
    capture = r.endpoints;
    bar->SetMicEnabled(false);
    bar->UpdateMicStatus(r.on);
    EXPECT_EQ(bar->GetMicLook(), r.look);
    EXPECT_EQ(bar->IsMicChecked(), r.on);
    EXPECT_EQ(bar->GetUi().label_3->text(), QString::fromUtf8("麦克风"));
    EXPECT_FALSE(bar->MicMarker()->isVisibleTo(bar.get()));
    // The enabled state changes only with a capture device.
    EXPECT_EQ(bar->GetUi().pushButton_Mic->isEnabled(), r.endpoints > 0);
  }
  // Markers of other kinds change nothing.
  bar->SetMicRequestMarker(0);
  bar->SetMicRequestMarker(3);
  EXPECT_FALSE(bar->MicMarker()->isVisibleTo(bar.get()));
}

TEST_F(Tools, SpeechRequestClickLocksTheButtonAndRaisesTheHand) {
  auto bar = MakeBar();
  MainWnd panel;
  bar->SetMainWnd(&panel);
  QSignalSpy hand(&panel, &MainWnd::handupActive);
  QSignalSpy mic(bar.get(), &ToolsWnd::Mic);
  bar->show();
  QTest::mouseClick(bar->GetUi().pushButton_Mic, Qt::LeftButton);
  ASSERT_EQ(hand.count(), 1);
  EXPECT_TRUE(hand.at(0).at(0).toBool());
  EXPECT_EQ(mic.count(), 0);
  EXPECT_EQ(bar->GetMicLook(), MicLook::RequestPending);
  EXPECT_FALSE(bar->GetUi().pushButton_Mic->isEnabled());
  // A second click within 2 s finds the button disabled.
  QTest::mouseClick(bar->GetUi().pushButton_Mic, Qt::LeftButton);
  EXPECT_EQ(hand.count(), 1);
  QTRY_VERIFY_WITH_TIMEOUT(bar->GetUi().pushButton_Mic->isEnabled(), 5000);
  QTest::mouseClick(bar->GetUi().pushButton_Mic, Qt::LeftButton);
  ASSERT_EQ(hand.count(), 2);
  EXPECT_FALSE(hand.at(1).at(0).toBool());
  EXPECT_EQ(bar->GetMicLook(), MicLook::RequestPossible);

  // The only microphone goes while the button is locked: the lock's end leaves it disabled, a
  // microphone that comes back enables it again.
  capture = 0;
  bar->onDeviceChange();
  bar->SetMicButtonEnabled();
  EXPECT_FALSE(bar->GetUi().pushButton_Mic->isEnabled());
  capture = 1;
  bar->onDeviceChange();
  EXPECT_TRUE(bar->GetUi().pushButton_Mic->isEnabled());
  bar->SetMicEnabled(false);
  bar->SetMicButtonEnabled();
  EXPECT_TRUE(bar->GetUi().pushButton_Mic->isEnabled());
}

// The panel's own hand-up button: a member's bar mirrors the hand and rests for two seconds with
// it; a host's bar keeps its look but rests too. The capture follows the hand.
TEST_F(Tools, PanelsHandIsMirroredOnTheBar) {
  const QString own = "00000000001";
  for (const bool host : {false, true}) {
    SCOPED_TRACE(host ? "host" : "member");
    auto bar = MakeBar();
    FakeListHub hub;
    MainWnd panel;
    panel.SetListInterface(&hub);
    panel.SetSelfSource([own] { return own; }, [host] { return host; });
    panel.SetToolsWnd(bar.get());
    bar->SetMainWnd(&panel);
    bar->DisplayApplySpeech(true);
    bar->SetMicChecked(true);
    QSignalSpy hand(&panel, &MainWnd::handupActive);
    for (const bool raised : {true, false}) {
      hub.Clear();
      panel.onHandupClicked(raised);
      ASSERT_EQ(hand.count(), 1);
      EXPECT_EQ(hand.takeFirst().at(0).toBool(), raised);
      EXPECT_EQ(hub.Calls(), (QStringList{QString("SetMicroCapture %1").arg(raised),
                                          QString("SendMicCmd %1 %2").arg(own).arg(raised)}));
      const MicLook shown = host || !raised ? MicLook::RequestPossible : MicLook::RequestPending;
      EXPECT_EQ(bar->GetMicLook(), shown);
      if (!host) {
        EXPECT_EQ(bar->IsMicChecked(), !raised);
      }
      EXPECT_FALSE(bar->GetUi().pushButton_Mic->isEnabled());
      QTRY_VERIFY_WITH_TIMEOUT(bar->GetUi().pushButton_Mic->isEnabled(), 5000);
    }
  }
}

// The link switches the devices: with it the bar shows a capturing microphone (or none), without
// it nothing is captured.
TEST_F(Tools, DeviceButtonsFollowTheLink) {
  auto bar = MakeBar();
  FakeListHub hub;
  MainWnd panel;
  panel.SetListInterface(&hub);
  panel.SetToolsWnd(bar.get());
  bar->SetMainWnd(&panel);
  bar->SetMediaType(1);
  const struct {
    int endpoints;
    bool link;
    QString capture;
  } rows[] = {{1, true, "SetMicroCapture 1"}, {1, false, "SetMicroCapture 0"}, {0, true, "SetMicroCapture 0"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(QString("%1 endpoints, link %2").arg(r.endpoints).arg(r.link).toStdString());
    capture = r.endpoints;
    bar->DisplayApplySpeech(true);
    hub.Clear();
    panel.UpdateDeviceButtons(r.link);
    EXPECT_EQ(hub.Calls(), QStringList{r.capture});
    if (!r.link) {
      EXPECT_EQ(bar->GetMicLook(), MicLook::RequestPossible);  // the access answer sets the look
      continue;
    }
    EXPECT_EQ(bar->GetUi().label_3->text(), QString::fromUtf8("麦克风"));
    EXPECT_EQ(bar->GetMicLook(), r.endpoints > 0 ? MicLook::On : MicLook::NoDevice);
    EXPECT_EQ(bar->IsMicChecked(), r.endpoints > 0);
    EXPECT_EQ(bar->GetUi().pushButton_Mic->isEnabled(), r.endpoints > 0);
    EXPECT_TRUE(bar->IsVideoChecked());  // a video meeting with a camera opens it
  }
}

TEST_F(Tools, DesktopRequestStatesAndBadge) {
  auto bar = MakeBar();
  QSignalSpy desktop(bar.get(), &ToolsWnd::Desktop);
  bar->SetDesktopEnabled(true);
  // What the clicks ask of the room: the member command's code (3 asks, 2 withdraws).
  std::vector<std::pair<int, int>> sent;
  TvpAdapter::SetSdkHooksForTests(
      [&](int type, const void* r, int len) {
        sent.push_back({type, len > 32 ? static_cast<const uint8_t*>(r)[32] : -1});
        return 0;
      },
      nullptr);
  auto adapter = std::make_shared<TvpAdapter>(nullptr);
  adapter->SetOwnNumber("00000000005");
  bar->SetTvpAdapter(adapter);
  bar->SetDesktopApplyState(1);
  EXPECT_EQ(bar->GetUi().label_4->text(), QString::fromUtf8("申请投屏"));
  EXPECT_TRUE(bar->DesktopMarker()->isVisibleTo(bar.get()));
  bar->GetUi().pushButton_desktop->click();
  EXPECT_EQ(bar->GetDesktopState(), 2);
  EXPECT_EQ(bar->GetUi().label_4->text(), QString::fromUtf8("取消投屏申请"));
  bar->GetUi().pushButton_desktop->click();
  EXPECT_EQ(bar->GetDesktopState(), 1);
  EXPECT_EQ(desktop.count(), 0);
  TvpAdapter::SetSdkHooksForTests(nullptr, nullptr);
  EXPECT_EQ(sent, (std::vector<std::pair<int, int>>{{emMsgType_MemberRaiseHands, 3},
                                                    {emMsgType_MemberRaiseHands, 2}}));
  bar->SetTvpAdapter(nullptr);
  // States 0 and 2 only hide the marker.
  bar->SetDesktopState(0);
  EXPECT_FALSE(bar->DesktopMarker()->isVisibleTo(bar.get()));
  EXPECT_EQ(bar->GetUi().label_4->text(), QString::fromUtf8("申请投屏"));
  bar->SetDesktopState(3);
  EXPECT_EQ(bar->GetUi().label_4->text(), QString::fromUtf8("投屏共享"));

  bar->SetRequestCount(3);
  EXPECT_TRUE(bar->GetUi().label_Number->isVisibleTo(bar.get()));
  EXPECT_EQ(bar->GetUi().label_Number->text(), "3");
  bar->SetRequestCount(0);
  EXPECT_FALSE(bar->GetUi().label_Number->isVisibleTo(bar.get()));
}

// With the desktop right the bar's button starts and stops the share through the participant
// panel, as the panel's own button does; the panel's button shows the share either way, and a share
// stopped from the panel unchecks the bar's button.
TEST_F(Tools, DesktopButtonWithTheRightSharesThroughThePanel) {
  auto bar = MakeBar();
  auto adapter = std::make_shared<TvpAdapter>(nullptr);
  bar->SetTvpAdapter(adapter);
  MainWnd panel;
  panel.SetToolsWnd(bar.get());
  QWidget shares;
  bar->SetSharesWnd(&shares);
  QSignalSpy active(&panel, &MainWnd::desktopActive);
  bar->show();
  bar->SetDesktopEnabled(true);
  bar->SetDesktopState(3);
  bar->GetUi().pushButton_desktop->click();
  ASSERT_EQ(active.count(), 1);
  EXPECT_TRUE(active[0][0].toBool());
  EXPECT_TRUE(shares.isVisible());
  EXPECT_TRUE(panel.GetUi().pushButton_desktop->isChecked());
  // The button rests after a click: a second quick click finds it disabled and does nothing.
  EXPECT_FALSE(bar->IsDesktopEnabled());
  bar->GetUi().pushButton_desktop->click();
  EXPECT_EQ(active.count(), 1);
  // It comes back (after 2 s) only while the media connection is up.
  panel.SetDesktopEnabled();
  EXPECT_FALSE(bar->IsDesktopEnabled());
  panel.UpdateConnectStatus(true);
  panel.SetDesktopEnabled();
  EXPECT_TRUE(bar->IsDesktopEnabled());
  bar->GetUi().pushButton_desktop->click();
  ASSERT_EQ(active.count(), 2);
  EXPECT_FALSE(active[1][0].toBool());
  EXPECT_FALSE(shares.isVisible());
  EXPECT_FALSE(panel.GetUi().pushButton_desktop->isChecked());

  panel.onDesktopClicked(true);
  EXPECT_TRUE(bar->IsDesktopChecked());
  panel.onDesktopClicked(false);
  EXPECT_FALSE(bar->IsDesktopChecked());
  EXPECT_EQ(active.count(), 4);
}

// The panel's desktop check (a share shown or gone, the right given away mid-share) moves the tool
// bar's desktop button too, with the icon of its state.
TEST_F(Tools, PanelsDesktopCheckMovesTheBarsButtonAndIcon) {
  auto reference = MakeBar();
  auto icon = [](ToolsWnd& bar) {
    return bar.GetUi().pushButton_desktop->icon().pixmap(QSize(30, 30)).toImage();
  };
  reference->SetDesktopChecked(true);
  const QImage checkedIcon = icon(*reference);
  reference->SetDesktopChecked(false);
  const QImage uncheckedIcon = icon(*reference);
  ASSERT_NE(checkedIcon, uncheckedIcon);

  auto bar = MakeBar();
  MainWnd panel;
  panel.SetToolsWnd(bar.get());
  bar->SetDesktopChecked(true);
  panel.SetDesktopChecked(false);
  EXPECT_FALSE(bar->IsDesktopChecked());
  EXPECT_EQ(icon(*bar), uncheckedIcon);
  EXPECT_FALSE(panel.GetUi().pushButton_desktop->isChecked());
  const QString shots = qEnvironmentVariable("CORVANE_SCREENS_DIR");
  if (!shots.isEmpty()) bar->grab().save(shots + "/toolbar_desktop_unchecked_by_panel.png");
  panel.SetDesktopChecked(true);
  EXPECT_TRUE(bar->IsDesktopChecked());
  EXPECT_EQ(icon(*bar), checkedIcon);
  EXPECT_TRUE(panel.GetUi().pushButton_desktop->isChecked());
}

TEST_F(Tools, DesktopsVisibleFollowsTheRightAndTheConnection) {
  auto bar = MakeBar();
  MainWnd panel;
  panel.SetToolsWnd(bar.get());
  bar->move(300, 900);
  bar->SetDesktopEnabled(true);
  // The right goes while the media connection is down: the bar's button stays disabled, the
  // panel's own goes, and the panel stands just above the bar.
  panel.UpdateDesktopsVisible(false);
  EXPECT_FALSE(bar->IsDesktopEnabled());
  EXPECT_TRUE(panel.GetUi().pushButton_desktop->isHidden());
  EXPECT_EQ(panel.pos(), QPoint(bar->geometry().left(), bar->geometry().top() - panel.height() - 2));
  panel.UpdateConnectStatus(true);
  panel.UpdateDesktopsVisible(true);
  EXPECT_TRUE(bar->IsDesktopEnabled());
  EXPECT_FALSE(panel.GetUi().pushButton_desktop->isHidden());
}

// The host's own running share follows its link: off when the link drops, on again when it comes
// back, except when it came back with a re-sent member list.
TEST_F(Tools, HostsShareFollowsItsLink) {
  auto bar = MakeBar();
  auto adapter = std::make_shared<TvpAdapter>(nullptr);
  bar->SetTvpAdapter(adapter);
  MainWnd panel;
  panel.SetToolsWnd(bar.get());
  panel.SetTvpAdapter(adapter);
  panel.SetDeskOwnerSource([] { return true; });
  QWidget shares;
  bar->SetSharesWnd(&shares);
  QSignalSpy active(&panel, &MainWnd::desktopActive);
  bar->SetDesktopState(3);
  bar->SetDesktopChecked(true);
  panel.SetDesktopActive(true);

  panel.UpdateConnectStatusTeacher(false, 1);
  ASSERT_EQ(active.count(), 1);
  EXPECT_FALSE(active[0][0].toBool());
  EXPECT_FALSE(bar->IsDesktopChecked());
  EXPECT_FALSE(bar->IsDesktopEnabled());

  adapter->SetMemberListReset(true);
  panel.UpdateConnectStatusTeacher(true, 1);
  EXPECT_EQ(active.count(), 1);
  EXPECT_FALSE(adapter->IsMemberListReset());
  EXPECT_TRUE(bar->IsDesktopEnabled());

  panel.UpdateConnectStatusTeacher(true, 1);
  ASSERT_EQ(active.count(), 2);
  EXPECT_TRUE(active[1][0].toBool());
  EXPECT_TRUE(bar->IsDesktopChecked());
}

TEST_F(Tools, DragStaysOnTheScreen) {
  auto bar = MakeBar();
  bar->move(685, 1004);
  const struct {
    QPoint wanted, expected;
  } rows[] = {
      {{-40, 300}, {0, 1004}},              // past the left edge: x 0, the top stays
      {{1900, 10}, {1920 - 550, 1004}},     // past the right edge
      {{300, -20}, {685, 0}},               // above the top
      {{300, 1070}, {685, 1080 - 76 - 5}},  // stops 5 above the bottom
      {{300, 400}, {300, 400}},
  };
  for (const auto& r : rows)
    EXPECT_EQ(bar->DragTarget(r.wanted), r.expected) << r.wanted.x() << "," << r.wanted.y();
}

TEST_F(Tools, PinnedBarDoesNotSlide) {
  auto bar = MakeBar();
  bar->show();
  const QPoint start = bar->pos();
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(bar.get(), &enter);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(bar.get(), &leave);
  QTest::qWait(50);
  EXPECT_EQ(bar->pos(), start);
  // Unpinned, leaving slides it down to an 8 pixel strip, and the on-off panel up out of sight
  // with it; coming back brings both.
  MessageZovavirCodeWnd panel(nullptr, QSize(1920, 1080));
  panel.show();
  bar->SetMessageZovavirCodeWnd(&panel);
  bar->GetUi().pushBotton_Hide->click();
  QTRY_COMPARE_WITH_TIMEOUT(bar->y(), 1080 - 8, 3000);
  QTRY_COMPARE_WITH_TIMEOUT(panel.y(), 5 - panel.height(), 3000);
  QApplication::sendEvent(bar.get(), &enter);
  QTRY_COMPARE_WITH_TIMEOUT(panel.y(), 0, 3000);
  bar->SetMessageZovavirCodeWnd(nullptr);
}

// ---- The presenter's device checks ------------------------------------------------------

class NullHub : public FuncInterface {
 public:
  void VideoVisible(bool) override {}
  void ConnectVideo(bool) override {}
  bool DesktopActive(bool) override { return true; }
  bool DesktopChecked(bool) override { return true; }
  void SetDrawMode(int) override {}
  bool SelectDrawTool() override { return true; }
  bool DrawClearAll() override { return true; }
  void ExitZovavir() override { ++exits; }
  void RevokeDesktopAccess() override {}
  void ExpandAccess() override {}
  void SendVideoAccess(std::string number, bool connect) override {
    calls << QString("SendVideoAccess %1 %2").arg(QString::fromStdString(number)).arg(connect);
  }
  int exits = 0;
  QStringList calls;
};

TEST_F(Tools, DeviceChecksWaitForTheLastReport) {
  auto bar = MakeBar();
  NullHub hub;
  ToolsPresenter presenter(bar.get(), nullptr, &hub);
  // Three reports: the check waits 1500 ms after the last one.
  emit bar->CheckAudioOut();
  emit bar->CheckAudioOut();
  EXPECT_TRUE(presenter.AudioOutTimer()->isActive());
  EXPECT_EQ(presenter.AudioOutTimer()->interval(), 1500);
  EXPECT_TRUE(presenter.AudioOutTimer()->isSingleShot());
  render = 3;
  presenter.onTimerCheckAudioOut();
  EXPECT_FALSE(presenter.AudioOutTimer()->isActive());
  EXPECT_EQ(bar->OcountOld, 3);
  ASSERT_TRUE(bar->Switcher()->WaitIdle(10000));
}

TEST_F(Tools, LeavingWithdrawsTheOwnLinkAndEnds) {
  auto bar = MakeBar();
  NullHub hub;
  ToolsPresenter presenter(bar.get(), nullptr, &hub);
  int code = -1;
  presenter.SetProcessExit([&](int c) { code = c; });
  presenter.LeaveMeeting();
  EXPECT_EQ(hub.exits, 1);
  EXPECT_EQ(code, 0);
}

// ---- The audio switch worker ------------------------------------------------------------

TEST(AudioSwitch, SwitchesToTheAskedEndpointOnce) {
  QStringList log;
  std::mutex lock;
  AudioSwitcher::Hooks hooks;
  hooks.list = [](bool capture, std::vector<corvane::AudioEndpoint>* out) {
    *out = {{capture ? "mic0" : "spk0", "A"}, {capture ? "mic1" : "spk1", "B"}};
    return true;
  };
  hooks.setDefault = [&](bool, const std::string& id) {
    std::lock_guard<std::mutex> g(lock);
    log << QString::fromStdString("default " + id);
    return true;
  };
  hooks.deinit = [&]() {
    std::lock_guard<std::mutex> g(lock);
    log << "deinit";
  };
  hooks.reinit = [&]() {
    std::lock_guard<std::mutex> g(lock);
    log << "reinit";
    return true;
  };
  AudioSwitcher switcher(hooks);
  switcher.Start(true, 1);
  switcher.Start(false, -1);  // lists only
  switcher.Start(false, 5);   // no such endpoint
  switcher.Start(false, 0);
  ASSERT_TRUE(switcher.WaitIdle(10000));
  EXPECT_EQ(switcher.Switched(), 2);
  std::lock_guard<std::mutex> g(lock);
  EXPECT_EQ(log, QStringList({"default mic1", "deinit", "reinit", "default spk0", "deinit", "reinit"}));
}

TEST(AudioSwitch, UnreadableEndpointsSwitchNothing) {
  std::atomic<int> reinit{0};
  AudioSwitcher::Hooks hooks;
  hooks.list = [](bool, std::vector<corvane::AudioEndpoint>*) { return false; };
  hooks.reinit = [&]() { return ++reinit > 0; };
  AudioSwitcher switcher(hooks);
  switcher.Start(true, 0);
  ASSERT_TRUE(switcher.WaitIdle(10000));
  EXPECT_EQ(switcher.Switched(), 0);
  EXPECT_EQ(reinit.load(), 0);
}

}  // namespace
