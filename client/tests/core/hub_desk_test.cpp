// The hub's video links and desktop right as the room reports them: the SDK's events fired from a
// worker thread (as the SDK's router and protocol threads fire them) against the hub's real window
// set, offscreen, for a host or a member of each kind of meeting.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "DesktopPresenter.h"
#include "LoginModel.h"
#include "LoginPresenter.h"
#include "MainWnd.h"
#include "MeetingCodes.h"
#include "MessageTipWnd.h"
#include "MessageZovavirCodeWnd.h"
#include "Presenter.h"
#include "ScreenScale.h"
#include "SharesWnd.h"
#include "ToolsWnd.h"
#include "TvpAdapter.h"
#include "VideoPresenter.h"
#include "VideoWnd.h"
#include "WaitWnd.h"
#include "ostrel/tvp_api.h"

using namespace corvane::meeting;

namespace {

const char* const kOwn = "00000001234";
const char* const kOther = "00000005678";
constexpr uint16_t kOwnRoute = 5;

// Runs `fn` on a thread of its own, as the SDK's threads call the hub, and waits for it.
void FromSdk(const std::function<void()>& fn) {
  std::thread t(fn);
  t.join();
}

// Runs the GUI thread's events until `until` holds (or `ms` pass); true when it holds.
bool Pump(const std::function<bool()>& until, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!until()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Delivers everything the hub has queued for the GUI thread so far (and what that queues).
void Settle() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents();
    QApplication::processEvents();
  }
}

// The SDK up (the hub tells it what it sends; without a network it only notes it), a fresh data
// folder, the design screen and no sound device.
class HubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool sdk = TVP_SYS_Init(
                                2, [](int, void*, int, void*) {}, nullptr) == 0;
    ASSERT_TRUE(sdk);
    ASSERT_TRUE(data_.isValid());
    qputenv("ZOVAVIR_DATA_DIR", data_.path().toUtf8());
    qputenv("CORVANE_AUDIO_BACKEND", "null");
    corvane::ui::SetScreenSizeOverride(QSize(1920, 1080));
    TvpAdapter::SetSdkHooksForTests(
        [this](int type, const void* record, int length) {
          std::lock_guard<std::mutex> lock(sentLock_);
          sent_.push_back({type, std::string(static_cast<const char*>(record), static_cast<size_t>(length))});
          return 0;
        },
        nullptr);
  }
  void TearDown() override {
    if (hub_) {
      if (auto desk = hub_->GetDesktopPresenter()) desk->StopCapture(false);
      hub_.reset();
    }
    TvpAdapter::SetSdkHooksForTests(nullptr, nullptr);
    corvane::ui::SetScreenSizeOverride(QSize());
  }

  // A hub with its windows, in a meeting of `mediaType` as its host or a member.
  Presenter& Hub(int mediaType, bool host, const QString& name = QString::fromUtf8("Anna")) {
    hub_ = std::make_unique<Presenter>();
    hub_->CreateWindowSet();
    hub_->WireWindowSet();
    Meeting(mediaType, host, name);
    return *hub_;
  }
  void Meeting(int mediaType, bool host, const QString& name = QString::fromUtf8("Anna")) {
    ZovavirInfo info;
    info.mediaType = mediaType;
    info.user.number = kOwn;
    info.user.name = name;
    info.user.isCompere = host;
    info.compereId = host ? kOwn : kOther;
    info.server.host = "127.0.0.1";  // where an entry would connect (the SDK is not started here)
    info.server.port = "9";
    hub_->SetMeetingForTests(info);
  }
  // The connection of a room of `mediaType`, as the SDK reports it.
  void Connect(int mediaType) {
    Presenter* hub = hub_.get();
    FromSdk([hub, mediaType] {
      if (mediaType == kAudioMeeting)
        hub->ConnectEstablish_NoVideo(kOwnRoute);
      else if (mediaType == kShareMeeting)
        hub->ConnectEstablish_ShareRoom(kOwnRoute);
      else
        hub->ConnectEstablish(kOwnRoute);
    });
    Settle();
  }
  std::vector<std::pair<int, std::string>> Sent() {
    std::lock_guard<std::mutex> lock(sentLock_);
    return sent_;
  }

  QTemporaryDir data_;
  std::unique_ptr<Presenter> hub_;
  std::mutex sentLock_;
  std::vector<std::pair<int, std::string>> sent_;
};

// A room's connection makes the host the desktop owner in an audio or share meeting, and a member
// of an audio meeting not the owner; a video room leaves the ownership as it is.
TEST_F(HubTest, TheConnectionSetsTheDeskOwnerOnlyWhereTheRoomKindDoes) {
  const struct {
    const char* what;
    int mediaType;
    bool host;
    bool ownerBefore, ownerAfter;
  } cases[] = {
      {"video host", kVideoMeeting, true, false, false}, {"video member", kVideoMeeting, false, true, true},
      {"audio host", kAudioMeeting, true, false, true},  {"audio member", kAudioMeeting, false, true, false},
      {"share host", kShareMeeting, true, false, true},  {"share member", kShareMeeting, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Presenter& hub = Hub(c.mediaType, c.host);
    auto desk = hub.GetDesktopPresenter();
    desk->SetOwner(c.ownerBefore);
    Connect(c.mediaType);
    EXPECT_EQ(desk->IsOwner(), c.ownerAfter);
    desk->StopCapture(false);
  }
}

// Entering an own share meeting: its host comes in with the tool bar's desktop button checked and
// as the desktop's owner; host or not, the wall stays small beside the shared screen.
TEST_F(HubTest, AShareMeetingIsEnteredSharing) {
  int entered = 0;
  TvpAdapter::SetSdkHooksForTests([](int, const void*, int) { return 0; },
                                  [&entered](const stMsgCreateCommunNode&) { return ++entered, 0; });
  TvpAdapter::SetBringUpHookForTests([] { return true; });
  for (const bool host : {true, false}) {
    SCOPED_TRACE(host ? "host" : "member");
    Presenter& hub = Hub(kShareMeeting, host);
    auto desk = hub.GetDesktopPresenter();
    desk->SetOwner(false);
    // Checked as the entry returns: the room's own notices (no server answers here) are not
    // waited for.
    static_cast<ChooseInterface&>(hub).EnterShareRoom("12345678");
    EXPECT_EQ(hub.GetToolsWnd()->IsDesktopChecked(), host);
    EXPECT_EQ(desk->IsOwner(), host);
    EXPECT_FALSE(hub.GetVideoPresenter()->GetFullScreenFlag());
    desk->StopCapture(false);
  }
  EXPECT_EQ(entered, 2);
  TvpAdapter::SetBringUpHookForTests(nullptr);
}

// A first signalling connection that hangs for a long time before it fails (an address whose
// packets are dropped): the connecting wait still ends about 20 s after the entry began, not 20 s
// after the failure.
TEST_F(HubTest, TheUnansweredSignallingWaitIsCountedFromTheStartOfTheEntry) {
  static constexpr int kHangMs = 10000;
  int bringUps = 0;
  TvpAdapter::SetSdkHooksForTests([](int, const void*, int) { return 0; },
                                  [](const stMsgCreateCommunNode&) { return 0; });
  TvpAdapter::SetBringUpHookForTests([&bringUps] {
    if (++bringUps == 1) return true;  // the SDK's own bring-up
    std::this_thread::sleep_for(std::chrono::milliseconds(kHangMs));
    return false;  // the network's first connection, given up on
  });
  // The notice that ends the wait (one network notice per process, so an earlier test may have
  // had it) runs modally: a timer takes it off the screen unanswered, as its answer would end the
  // process.
  QTimer boxes;
  QObject::connect(&boxes, &QTimer::timeout, [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<MessageTipWnd*>(w); box && box->isVisible()) box->hide();
  });
  boxes.start(10);
  Presenter& hub = Hub(kVideoMeeting, true);
  QElapsedTimer sinceEntry;
  sinceEntry.start();
  static_cast<ChooseInterface&>(hub).EnterRoom("12345678", false);
  TvpAdapter::SetBringUpHookForTests(nullptr);
  ASSERT_EQ(bringUps, 2);
  WaitWnd* wait = hub.GetWaitWnd();
  ASSERT_NE(wait, nullptr);
  const QLabel* tip = wait->findChild<QLabel*>("label_tip");
  ASSERT_TRUE(Pump([&] { return wait->isVisible() && tip && tip->text() == QString::fromUtf8("正在连接"); }))
      << "no connecting wait after the failed connection";
  ASSERT_TRUE(Pump([&] { return !wait->isVisible(); }, 40000))
      << "the connecting wait did not end within 40 s of the entry";
  const qint64 endedAfter = sinceEntry.elapsed();
  EXPECT_GE(endedAfter, 19000) << "the wait was cut short";
  EXPECT_LT(endedAfter, 20000 + kHangMs / 2) << "the wait was counted from the failed connection";
  Pump([] { return false; }, 500);  // a notice on its way is taken off too
}

// A share meeting's host starts sharing by itself once it holds its seat and is connected (which
// makes it the desktop owner), whichever of the two comes last.
TEST_F(HubTest, AShareMeetingsHostSharesOnceSeatAndConnectionHoldInEitherOrder) {
  for (const bool seatFirst : {true, false}) {
    SCOPED_TRACE(seatFirst ? "seat, then connection" : "connection, then seat");
    Presenter& hub = Hub(kShareMeeting, true);
    auto desk = hub.GetDesktopPresenter();
    auto seat = [&] {
      FromSdk([&hub] { hub.SetVideoAssign(true); });
      Settle();
    };
    if (seatFirst) {
      seat();
      EXPECT_FALSE(desk->IsActive()) << "shares before the connection";
      Connect(kShareMeeting);
    } else {
      Connect(kShareMeeting);
      EXPECT_FALSE(desk->IsActive()) << "shares without a seat";
      seat();
    }
    EXPECT_TRUE(Pump([&] { return desk->IsActive(); })) << "the host's share did not start";
    EXPECT_TRUE(hub.GetMainWnd()->GetUi().pushButton_desktop->isChecked());
    desk->StopCapture(false);
  }
}

// An audio or share meeting's host sends no camera: its own link's grant (or one that comes
// before it has a route id) stops the camera and sends the placeholder, and unchecks the tool
// bar's camera button; twice when both hold.
TEST_F(HubTest, AnAudioOrShareHostsOwnLinkSendsThePlaceholder) {
  const struct {
    const char* what;
    int mediaType;
    bool host;
    uint16_t ownRoute, route;
    int times;
  } cases[] = {
      {"audio host, own link", kAudioMeeting, true, kOwnRoute, kOwnRoute, 1},
      {"share host, own link", kShareMeeting, true, kOwnRoute, kOwnRoute, 1},
      {"video host, own link", kVideoMeeting, true, kOwnRoute, kOwnRoute, 0},
      {"audio host, another's link", kAudioMeeting, true, kOwnRoute, 7, 0},
      {"audio host without a route id, another's link", kAudioMeeting, true, 0xFFFF, 7, 1},
      {"audio host without a route id, that route", kAudioMeeting, true, 0xFFFF, 0xFFFF, 2},
      {"audio member, own link", kAudioMeeting, false, kOwnRoute, kOwnRoute, 0},
  };
  Presenter& hub = Hub(kAudioMeeting, true);
  VideoPresenter* video = hub.GetVideoPresenter();
  ToolsWnd* tools = hub.GetToolsWnd();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Meeting(c.mediaType, c.host);
    hub.GetLoginPresenter()->SetRouteId(c.ownRoute);
    tools->SetVideoChecked(true);
    QSignalSpy stops(video, &VideoPresenter::CameraStopSianal);
    QSignalSpy placeholders(video, &VideoPresenter::DummyBMPSianal);
    FromSdk([&hub, &c] { hub.AssignAccessFeedback(c.route, true, true); });
    Settle();
    EXPECT_EQ(stops.count(), c.times);
    EXPECT_EQ(placeholders.count(), c.times);
    if (c.times > 0 && stops.count() > 0 && placeholders.count() > 0) {
      EXPECT_EQ(stops.at(0).at(0).toInt(), 1000);
      EXPECT_EQ(placeholders.at(0).at(0).toInt(), 2000);
    }
    if (c.host) EXPECT_EQ(tools->IsVideoChecked(), c.times == 0);
  }
}

// A member's own link names its outgoing pictures: the meeting's name, a guest's made from the
// number.
TEST_F(HubTest, AMembersOwnLinkNamesItsPictures) {
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {{"Berta", "Berta"}, {"昵称", "游客1234"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Presenter& hub = Hub(kVideoMeeting, false, QString::fromUtf8(c.name));
    hub.GetLoginPresenter()->SetRouteId(kOwnRoute);
    FromSdk([&hub] { hub.AssignAccessFeedback(kOwnRoute, true, true); });
    EXPECT_TRUE(Pump([&] { return hub.GetVideoPresenter()->LocalName() == QString::fromUtf8(c.shown); }))
        << hub.GetVideoPresenter()->LocalName().toStdString();
  }
}

// Who holds the desktop right decides whose shares the viewer opens: while the right is the local
// member's nobody else may share; while another member holds it, or everybody, or nobody (the
// start), a share opens the viewer. The host that takes the right itself has no remote desktop to
// switch on the on-off panel.
TEST_F(HubTest, TheDesktopRightDecidesWhoseSharesTheViewerOpens) {
  Presenter& hub = Hub(kVideoMeeting, true);
  auto desk = hub.GetDesktopPresenter();
  MessageZovavirCodeWnd* onOff = hub.GetZovavirCodeWnd();
  EXPECT_FALSE(desk->HoldsDeskRight()) << "at the start";
  onOff->SetDeskButtonEnable(true);
  FromSdk([&hub] { hub.AssignDeskAccessNotify(kOwn); });
  Settle();
  EXPECT_TRUE(desk->HoldsDeskRight());
  EXPECT_FALSE(onOff->GetUi().button_Desk->isEnabled());
  FromSdk([&hub] { hub.AssignDeskAccessNotify(kOther); });
  EXPECT_FALSE(desk->HoldsDeskRight());
  FromSdk([&hub] { hub.AssignDeskAccessNotify(kOwn); });
  FromSdk([&hub] { hub.AssignDeskAccessNotify(kAllMembers); });
  EXPECT_FALSE(desk->HoldsDeskRight());
  Settle();
}

// The link button of a member that holds a seat hangs the link up; a share of its own desktop
// stops, while the right and the tool bar's desktop button stay. A member without a seat asks for
// the floor, even after a video room's connection reported its own link as granted.
TEST_F(HubTest, TheLinkButtonHangsUpOnlyASeat) {
  Presenter& hub = Hub(kVideoMeeting, false);
  hub.GetLoginPresenter()->SetRouteId(kOwnRoute);
  auto desk = hub.GetDesktopPresenter();
  ToolsWnd* tools = hub.GetToolsWnd();
  auto commands = [this](int type) {
    std::vector<std::string> records;
    for (const auto& s : Sent())
      if (s.first == type) records.push_back(s.second);
    return records;
  };

  // The connection reports the own link as granted; there is no seat.
  FromSdk([&hub] { hub.AssignAccessFeedback(kOwnRoute, true, true); });
  Settle();
  hub.ConnectVideo(true);
  ASSERT_EQ(commands(emMsgType_MemberRaiseHands).size(), 1u);
  EXPECT_EQ(commands(emMsgType_MemberRaiseHands)[0][32], kHandRaised);
  EXPECT_TRUE(commands(emMsgType_MemberDeauthorize).empty());

  // With a seat and the desktop, sharing.
  FromSdk([&hub] { hub.SetVideoAssign(true); });
  Settle();
  desk->SetOwner(true);
  desk->SetActive(true);
  tools->SetDesktopEnabled(false);
  hub.ConnectVideo(true);
  Settle();
  EXPECT_FALSE(desk->IsActive()) << "the share goes on";
  EXPECT_TRUE(desk->IsOwner());
  EXPECT_TRUE(tools->IsDesktopEnabled());
  ASSERT_EQ(commands(emMsgType_MemberDeauthorize).size(), 1u);
  EXPECT_EQ(commands(emMsgType_MemberDeauthorize)[0], kOwn);
}

// The seat is held once: the adapter reads it as the hub sets it, the video presenter once the
// hub's queued seat work has run, and taking the link back clears it for all of them.
TEST_F(HubTest, TheSeatIsOneForTheHubTheAdapterAndTheVideoPresenter) {
  Presenter& hub = Hub(kVideoMeeting, false);
  auto adapter = hub.GetTvpAdapter();
  VideoPresenter* video = hub.GetVideoPresenter();
  ASSERT_TRUE(adapter && video);
  for (const bool seat : {true, false}) {
    FromSdk([&hub, seat] { hub.SetVideoAssign(seat); });
    EXPECT_EQ(adapter->IsAssigned(), seat);
    ASSERT_TRUE(Pump([&] { return video->IsAssigned() == seat; }))
        << "the video presenter never took the seat " << seat;
  }
}

// The desktop right is one for the hub, the adapter and the desktop presenter: a seated member's
// tool bar button shares with a right of its own and asks the room once the right went back to
// everybody, while the share's owner and the viewer's drop follow the same notices.
TEST_F(HubTest, TheDeskRightIsOneForTheHubTheAdapterAndTheDesktopPresenter) {
  Presenter& hub = Hub(kVideoMeeting, false);
  auto adapter = hub.GetTvpAdapter();
  auto desk = hub.GetDesktopPresenter();
  ToolsWnd* tools = hub.GetToolsWnd();
  ASSERT_TRUE(adapter && desk);
  FromSdk([&hub] { hub.SetVideoAssign(true); });
  Settle();
  EXPECT_TRUE(tools->IsDesktopEnabled()) << "a seat with the right never handed out";
  EXPECT_TRUE(adapter->IsDeskAssigned());
  const struct {
    const char* holder;
    bool shares, owner, drops;
  } steps[] = {
      {kAllMembers, false, false, false},
      {kOwn, true, true, true},
      {kOther, true, false, false},
      {kAllMembers, false, false, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.holder);
    FromSdk([&hub, &s] { hub.AssignDeskAccessNotify(s.holder); });
    EXPECT_EQ(desk->HoldsDeskRight(), s.drops) << "before the GUI thread took the notice in";
    Settle();
    EXPECT_EQ(adapter->IsDeskAssigned(), s.shares);
    EXPECT_EQ(desk->IsOwner(), s.owner);
    desk->StopCapture(false);
  }
}

// A share started from the panel shows its mode on the share panel: a share meeting's is the tile
// (clear) mode, an audio meeting with live push the H.264 (smooth) one.
TEST_F(HubTest, AShareShowsItsModeOnTheSharePanel) {
  Presenter& hub = Hub(kShareMeeting, true);
  SharesWnd* panel = hub.GetSharesWnd();
  const QString px = corvane::ui::ScreenScale::Num(static_cast<float>(18 * panel->GetScaleX()));
  auto style = [&px](const char* colour) {
    return QString("QLabel{font-family:'Microsoft YaHei';font-size:%1px;color:%2;}").arg(px, colour);
  };
  const struct {
    const char* what;
    int mediaType;
    bool live;
    bool checked;
    QString label, label2;
  } cases[] = {
      {"share meeting", kShareMeeting, false, false, style(" #1e476a"), style(" grey")},
      {"audio meeting with live push", kAudioMeeting, true, true, style(" grey"), style("#1e476a ")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Meeting(c.mediaType, true);
    hub.GetLoginPresenter()->GetLoginModel()->SetLiveChoice(c.live);
    panel->GetUi().pushButton_videomode->setChecked(!c.checked);
    hub.DesktopActive(true);
    EXPECT_EQ(panel->GetUi().pushButton_videomode->isChecked(), c.checked);
    EXPECT_EQ(panel->GetUi().label->styleSheet(), c.label);
    EXPECT_EQ(panel->GetUi().label_2->styleSheet(), c.label2);
    const QString shots = qEnvironmentVariable("CORVANE_SCREENS_DIR");
    if (!shots.isEmpty())
      panel->grab().save(shots + "/share_panel_" + (c.checked ? "smooth" : "clear") + ".png");
    hub.DesktopActive(false);
    Settle();
  }
}

}  // namespace
