// The call SDK's events as the hub receives them: each one fired from a worker thread (as the SDK's
// router, state and video threads fire them) against the hub's real window set, offscreen. Every
// event reaches the window or the message box it should, and only once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "FrameHandoff.h"
#include "ListModel.h"
#include "ListPresenter.h"
#include "MainWnd.h"
#include "MessageThread.h"
#include "MessageTipWnd.h"
#include "Presenter.h"
#include "ScreenScale.h"
#include "TvpAdapter.h"
#include "VideoPresenter.h"
#include "VideoWnd.h"
#include "ostrel/tvp_api.h"

namespace {

std::string Num(int i) {
  return QString("%1").arg(i, 11, 10, QChar('0')).toStdString();
}

// Notes every message box that opens, by its title and text, and takes it off the screen without
// an answer (an answer would run the box's action, which for the exit notices ends the process).
// A box runs modally in an event loop of its own: the watch looks from a timer, which fires there.
class BoxWatch {
 public:
  BoxWatch() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<MessageTipWnd*>(w);
        if (!box || !box->isVisible()) continue;
        const auto* title = box->findChild<QLabel*>("label_title");
        const auto* text = box->findChild<QLabel*>("label_tip");
        seen.push_back((title ? title->text() : QString()) + "|" + (text ? text->text() : QString()));
        box->hide();  // ends the box's modal run without accepted() or rejected()
      }
    });
    timer_.start(10);
  }
  // Runs the GUI thread's events for `ms` or until `until` holds.
  void Run(int ms, const std::function<bool()>& until = nullptr) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms && !(until && until()))
      QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  QStringList seen;

 private:
  QTimer timer_;
};

std::vector<uint8_t> Picture(int w, int h, uint8_t luma) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3 / 2, 128);
  std::memset(p.data(), luma, static_cast<size_t>(w) * h);
  return p;
}

// One tile list: own route id, count, mode, then 28-byte entries.
std::vector<uint8_t> Layout(uint16_t own, const std::vector<FrameHandoff::Tile>& tiles) {
  std::vector<uint8_t> z(4 + 28 * tiles.size(), 0);
  std::memcpy(z.data(), &own, 2);
  z[2] = static_cast<uint8_t>(tiles.size());
  for (size_t i = 0; i < tiles.size(); ++i) {
    const uint16_t v[5] = {tiles[i].routeId, tiles[i].width, tiles[i].height, tiles[i].x, tiles[i].y};
    std::memcpy(z.data() + 4 + 28 * i, v, sizeof v);
  }
  return z;
}

TEST(HubEvents, EachReachesItsWindowOnce) {
  // The presenters tell the SDK what they send (size messages, hang-up): it must be up, as in the
  // program. Without a network it only notes them.
  static const bool sdk = TVP_SYS_Init(
                              2, [](int, void*, int, void*) {}, nullptr) == 0;
  ASSERT_TRUE(sdk);
  QTemporaryDir data;
  qputenv("ZOVAVIR_DATA_DIR", data.path().toUtf8());
  qputenv("ZOVAVIR_TEST_CAMERA", "1");
  corvane::ui::SetScreenSizeOverride(QSize(1920, 1080));
  {
    Presenter hub;
    hub.CreateWindowSet();
    hub.WireWindowSet();
    AdapterInterface& sdk = hub;
    MainWnd* panel = hub.GetMainWnd();
    VideoWnd* wall = hub.GetVideoWnd();
    VideoPresenter* video = hub.GetVideoPresenter();
    ASSERT_TRUE(panel && wall && video);
    auto model = hub.GetListPresenter()->GetListModel();
    QListWidget* rows = panel->GetUi().listWidget;
    const std::vector<uint8_t> picture = Picture(320, 180, 90);
    const std::vector<uint8_t> layout = Layout(1, {{7, 160, 180, 0, 0}, {8, 160, 180, 160, 0}});
    uint8_t sizeRecord[24] = {};
    const int32_t sw = 640, sh = 360;
    std::memcpy(sizeRecord + 12, &sw, 4);
    std::memcpy(sizeRecord + 16, &sh, 4);
    const uint8_t speakers[10] = {1, 0, 8, 0};
    const std::string own = "00000000000";  // nobody signed in: the hub's own number pads to this

    struct Case {
      const char* what;
      int times;  // the SDK repeats the event this often
      std::function<void()> fire;
      QStringList boxes;              // titles of the boxes it raises, in order
      std::function<bool()> reached;  // the window shows it
      std::function<bool()> once;     // and shows it once (when that can be seen)
    };
    int presentedBefore = 0;
    const Case cases[] = {
        {"member arrives",
         1,
         [&] { sdk.AddMember(true, nullptr, Num(7), "七", 7, false, true); },
         {},
         [&] { return model->GetItemByNum(QString::fromStdString(Num(7))) != nullptr; },
         [&] { return rows->count() == 1; }},
        {"second member",
         1,
         [&] { sdk.AddMember(false, nullptr, Num(8), "八", 8, false, true); },
         {},
         [&] { return rows->count() == 2; },
         nullptr},
        {"hand raised",
         1,
         [&] { sdk.MemberRaiseHands(Num(8), 1); },
         {},
         [&] {
           auto* item = model->GetItemByNum(QString::fromStdString(Num(8)));
           return item && item->data(HandUp).toBool();
         },
         nullptr},
        {"connection lost, twice",
         2,
         [&] { sdk.OnConnectionLost(); },
         {QString::fromUtf8("连接已中断")},
         nullptr,
         nullptr},
        {"data error, twice",
         2,
         [&] { sdk.OnDataError(); },
         {QString::fromUtf8("数据传输错误提示")},
         nullptr,
         nullptr},
        {"poor network, twice",
         2,
         [&] { sdk.OnNetworkPoor(); },
         {QString::fromUtf8("网络错误提示")},
         nullptr,
         nullptr},
        {"logged in elsewhere, every time",
         2,
         [&] { sdk.OnLoggedInElsewhere(); },
         {QString::fromUtf8("异地登录提示"), QString::fromUtf8("异地登录提示")},
         nullptr,
         nullptr},
        {"room entry failed",
         1,
         [&] { sdk.OnEnterRoomResult(true); },
         {QString::fromUtf8("进入房间失败提示")},
         nullptr,
         nullptr},
        {"another member removed", 1, [&] { sdk.OnKickedOut(Num(8).c_str(), 11); }, {}, nullptr, nullptr},
        {"removed ourselves",
         1,
         [&] { sdk.OnKickedOut(own.c_str(), 11); },
         {QString::fromUtf8("连接已中断")},
         nullptr,
         nullptr},
        {"composite picture",
         1,
         [&] {
           presentedBefore = wall->PresentedCount();
           sdk.OnVideoFrame(picture.data(), 320, 180, layout.data());
         },
         {},
         [&] {
           return wall->PresentedCount() > presentedBefore && hub.GetFrameHandoff()->Tiles().size() == 2;
         },
         [&] { return wall->PresentedCount() == presentedBefore + 1; }},
        {"video count, reported after every picture",
         3,
         [&] { sdk.UpdateVideoCount(1, false); },
         {},
         [&] { return video->GetVideoCount() == 1 && wall->LayoutCount() == 1 && wall->isVisible(); },
         nullptr},
        {"speakers",
         1,
         [&] { sdk.UpdateCurSpeaker(speakers, 10); },
         {},
         [&] { return hub.GetFrameHandoff()->Speakers() == std::vector<uint16_t>{8}; },
         nullptr},
        {"size asked for",
         1,
         [&] { sdk.SetRemoteVideoSize(sizeRecord, 24); },
         {},
         [&] {
           int w = 0, h = 0;
           video->Pipeline().SendVideoSize(&w, &h);
           return w == 640 && h == 360;
         },
         nullptr},
        {"placeholder on",
         1,
         [&] { sdk.StartDummyCamera(); },
         {},
         [&] { return video->Pipeline().PlaceholderActive(); },
         nullptr},
        {"placeholder off",
         1,
         [&] { sdk.StopDummyCamera(); },
         {},
         [&] { return !video->Pipeline().PlaceholderActive(); },
         nullptr},
        {"camera stop and full screen before the room is connected",
         1,
         [&] {
           sdk.StopCamera();
           sdk.SetFullScreenFlag(false);
         },
         {},
         [&] { return video->GetFullScreenFlag(); },
         nullptr},
        {"a member leaves",
         1,
         [&] { sdk.MemberLeave(Num(7), false); },
         {},
         [&] { return model->GetItemByNum(QString::fromStdString(Num(7))) == nullptr && rows->count() == 1; },
         nullptr},
        {"the host leaves",
         1,
         [&] { sdk.MemberLeave(Num(8), true); },
         {QString::fromUtf8("管理下线提示")},
         [&] { return rows->count() == 0; },
         nullptr},
    };
    BoxWatch watch;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      watch.seen.clear();
      std::thread sdkThread([&] {
        for (int i = 0; i < c.times; ++i)
          c.fire();
      });
      sdkThread.join();
      watch.Run(5000, [&] { return watch.seen.size() >= c.boxes.size() && (!c.reached || c.reached()); });
      watch.Run(300);  // anything further it would raise has come by now
      QStringList titles;
      for (const QString& s : watch.seen)
        titles << s.section('|', 0, 0);
      EXPECT_EQ(titles, c.boxes) << watch.seen.join("\n").toStdString();
      if (c.reached) EXPECT_TRUE(c.reached());
      if (c.once) EXPECT_TRUE(c.once());
    }
    EXPECT_EQ(hub.GetMessageThread()->ShownCount(), 8);  // the boxes above, one each
  }
  corvane::ui::SetScreenSizeOverride(QSize());
  qunsetenv("ZOVAVIR_TEST_CAMERA");
}

// The hand a participant raises from the panel reaches the room as a raise (1), lowering it as a
// lower (0): the hub's whole path from the panel's signal to the SDK command.
TEST(HubEvents, APanelHandRequestReachesTheRoom) {
  // The hub's windows tell the SDK what they send: it must be up (a second start answers 0 too).
  static const bool sdk = TVP_SYS_Init(
                              2, [](int, void*, int, void*) {}, nullptr) == 0;
  ASSERT_TRUE(sdk);
  QTemporaryDir data;
  qputenv("ZOVAVIR_DATA_DIR", data.path().toUtf8());
  corvane::ui::SetScreenSizeOverride(QSize(1920, 1080));
  std::vector<int> codes;
  TvpAdapter::SetSdkHooksForTests(
      [&](int type, const void* r, int len) {
        if (type == emMsgType_MemberRaiseHands && len > 32) codes.push_back(static_cast<const uint8_t*>(r)[32]);
        return 0;
      },
      nullptr);
  {
    Presenter hub;
    hub.CreateWindowSet();
    hub.WireWindowSet();
    ASSERT_FALSE(hub.IsCompere());
    hub.GetMainWnd()->EmitHandupActive(true);
    hub.GetMainWnd()->EmitHandupActive(false);
    QApplication::processEvents();
  }
  TvpAdapter::SetSdkHooksForTests(nullptr, nullptr);
  EXPECT_EQ(codes, (std::vector<int>{1, 0}));
  corvane::ui::SetScreenSizeOverride(QSize());
}

// What each kind of room does when its connection comes up: the desktop right (the audio and share
// rooms' host holds it, so that its system sound can go out while it shares), the camera (only a
// video room's host opens it here) and where the wall goes.
TEST(HubConnection, PlanByRoomKind) {
  using P = Presenter::ConnectionPlan;
  struct Case {
    const char* what;
    int mediaType;
    bool host;
    int layoutState;
    bool fullScreen, deskActive, lockBoard;
    bool owner, smallFirst, camera;
    P::Wall wall;
    bool sharePanel;
  };
  const Case cases[] = {
      {"video host", 1, true, 0, true, false, false, false, false, true, P::MaxSlide, false},
      {"video host, laid out", 1, true, 1, true, false, false, false, false, true, P::Keep, false},
      {"video member, full wall", 1, false, 0, true, false, false, false, false, false, P::MaxSlide, false},
      {"video member, small wall", 1, false, 0, false, false, false, false, false, false, P::OriSlide, false},
      {"video member, laid out", 1, false, 1, true, false, false, false, false, false, P::Keep, false},
      {"audio host", 0, true, 0, true, false, false, true, false, false, P::Keep, false},
      {"audio member", 0, false, 0, false, false, false, true, false, false, P::MaxNow, false},
      {"audio member, laid out", 0, false, 1, false, false, false, true, false, false, P::Keep, false},
      {"share host", 2, true, 0, true, false, false, true, true, false, P::OriNow, true},
      {"share host, board locked", 2, true, 0, true, false, true, true, true, false, P::OriNow, false},
      {"share member", 2, false, 0, false, false, false, false, false, false, P::MaxNow, false},
      {"share member, desk shown", 2, false, 0, true, true, false, false, false, false, P::OriNow, false},
      {"share member, laid out", 2, false, 1, true, true, false, false, false, false, P::Keep, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const P p = Presenter::PlanConnection(c.mediaType, c.host, c.layoutState, c.fullScreen, c.deskActive,
                                          c.lockBoard);
    EXPECT_EQ(p.deskOwnerIsHost, c.owner);
    EXPECT_EQ(p.smallWallFirst, c.smallFirst);
    EXPECT_EQ(p.openCamera, c.camera);
    EXPECT_EQ(p.wall, c.wall);
    EXPECT_EQ(p.showSharePanel, c.sharePanel);
  }
}

}  // namespace
