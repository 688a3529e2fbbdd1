// The video wall's pieces without a server: the frame hand-off (ring, consumer, repeat, pasting),
// the wall's placement tables, the presenter's deferred timers under a hand-driven timer source,
// the wall's own rules (resize step, shown flags, double click) and the camera popup.
#include <gtest/gtest.h>

#include <QLayout>
#include <QTest>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QSemaphore>
#include <QSignalSpy>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "FrameHandoff.h"
#include "LensorTest.h"
#include "PresenterInterfaces.h"
#include "SDLRenderWnd.h"
#include "SelectCameraWnd.h"
#include "VideoPresenter.h"
#include "VideoWnd.h"
#include "ostrel/tvp_api.h"

namespace {

std::vector<uint8_t> Picture(int w, int h, uint8_t y) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3 / 2, 128);
  std::memset(p.data(), y, static_cast<size_t>(w) * h);
  return p;
}

// A zone record: own route id, tiles {route id, w, h, x, y}, layout mode.
std::vector<uint8_t> Layout(uint16_t own, const std::vector<std::array<uint16_t, 5>>& tiles,
                            uint8_t mode = 0) {
  std::vector<uint8_t> rec(4 + 28 * tiles.size(), 0);
  std::memcpy(rec.data(), &own, 2);
  rec[2] = static_cast<uint8_t>(tiles.size());
  rec[3] = mode;
  for (size_t i = 0; i < tiles.size(); ++i)
    std::memcpy(rec.data() + 4 + 28 * i, tiles[i].data(), 10);
  return rec;
}

// Records what the hand-off presents; can hold the consumer until released.
struct Screen {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::vector<uint8_t>> shown;
  std::vector<int> widths;
  bool hold = false;
  QSemaphore entered;

  FrameHandoff::PresentFn Fn() {
    return [this](const uint8_t* d, int w, int h) {
      entered.release();
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [this] { return !hold; });
      shown.emplace_back(d, d + w * h * 3 / 2);
      widths.push_back(w);
      cv.notify_all();
    };
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m);
    hold = false;
    cv.notify_all();
  }
  bool WaitCount(size_t n, int ms = 5000) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return shown.size() >= n; });
  }
};

TEST(FrameHandoff, TwoSlotsHoldWhileTheConsumerIsBlockedAndTheThirdIsDropped) {
  Screen screen;
  screen.hold = true;
  FrameHandoff h;
  h.SetPresent(screen.Fn());
  h.StartConsumer();
  auto a = Picture(64, 36, 10), b = Picture(64, 36, 20), c = Picture(64, 36, 30), d = Picture(64, 36, 40);
  EXPECT_TRUE(h.Push(a.data(), 64, 36, nullptr));
  ASSERT_TRUE(screen.entered.tryAcquire(1, 5000));  // the consumer holds picture a on screen
  EXPECT_TRUE(h.Push(b.data(), 64, 36, nullptr));
  EXPECT_FALSE(h.Push(c.data(), 64, 36, nullptr));  // both slots taken: a (showing) and b
  screen.Release();
  ASSERT_TRUE(screen.WaitCount(2));
  EXPECT_TRUE(h.Push(d.data(), 64, 36, nullptr));
  ASSERT_TRUE(screen.WaitCount(3));
  h.Stop();
  ASSERT_EQ(screen.shown.size(), 3u);
  EXPECT_EQ(screen.shown[0][0], 10);
  EXPECT_EQ(screen.shown[1][0], 20);
  EXPECT_EQ(screen.shown[2][0], 40);
  EXPECT_EQ(h.Dropped(), 1);
}

TEST(FrameHandoff, RefusesPicturesThatDoNotFitASlot) {
  FrameHandoff h;
  auto big = Picture(2, 2, 0);
  EXPECT_FALSE(h.Push(big.data(), 1922, 1080, nullptr));
  EXPECT_FALSE(h.Push(big.data(), 63, 36, nullptr));
  EXPECT_FALSE(h.Push(nullptr, 64, 36, nullptr));
  // A local picture of the wrong length is not taken.
  h.StoreLocalFrame(big.data(), 5, 2, 2);
}

TEST(FrameHandoff, LocalPictureGoesIntoTheOwnTileWhileTheLayoutHoldsIt) {
  Screen screen;
  FrameHandoff h;
  int scheduled = 0;
  h.SetPresent(screen.Fn());
  h.SetShowLastScheduler([&] { ++scheduled; });
  h.StartConsumer();
  auto local = Picture(32, 18, 200);
  h.StoreLocalFrame(local.data(), static_cast<int>(local.size()), 32, 18);
  auto pic = Picture(128, 72, 50);
  // Own tile (route 7) at (64, 36), 64 x 36; another member's tile at the origin.
  auto rec = Layout(7, {{{3, 64, 36, 0, 0}}, {{7, 64, 36, 64, 36}}});
  ASSERT_TRUE(h.Push(pic.data(), 128, 72, rec.data()));
  ASSERT_TRUE(screen.WaitCount(1));
  EXPECT_TRUE(h.ShowLast());
  EXPECT_EQ(scheduled, 1);
  const auto& shown = screen.shown[0];
  EXPECT_EQ(shown[10 * 128 + 10], 50);    // the member's tile is untouched
  EXPECT_EQ(shown[50 * 128 + 100], 200);  // the own tile shows the local picture
  // A layout without the own id: nothing is pasted (no seat).
  auto other = Layout(7, {{{3, 128, 72, 0, 0}}});
  ASSERT_TRUE(h.Push(pic.data(), 128, 72, other.data()));
  ASSERT_TRUE(screen.WaitCount(2));
  EXPECT_FALSE(h.ShowLast());
  EXPECT_EQ(screen.shown[1][50 * 128 + 100], 50);
  h.Stop();
}

// The own picture keeps its proportions in a tile of another shape, as the server places every
// member's picture: a 16:9 picture in a 4:3 tile gets black bars above and below.
TEST(FrameHandoff, OwnPictureKeepsItsProportionsInTheTile) {
  Screen screen;
  FrameHandoff h;
  h.SetPresent(screen.Fn());
  h.StartConsumer();
  auto local = Picture(64, 36, 200);
  h.StoreLocalFrame(local.data(), static_cast<int>(local.size()), 64, 36);
  auto pic = Picture(128, 96, 50);
  auto rec = Layout(7, {{{7, 64, 48, 64, 48}}});  // the own tile: 64 x 48 at (64, 48)
  ASSERT_TRUE(h.Push(pic.data(), 128, 96, rec.data()));
  ASSERT_TRUE(screen.WaitCount(1));
  const auto& shown = screen.shown[0];
  EXPECT_EQ(shown[(48 + 24) * 128 + 96], 200);  // the picture: 64 x 36 in the middle
  EXPECT_EQ(shown[(48 + 2) * 128 + 96], 0);     // the bars: 6 rows above and below
  EXPECT_EQ(shown[(48 + 45) * 128 + 96], 0);
  EXPECT_EQ(shown[40 * 128 + 96], 50);  // outside the tile: untouched
  h.Stop();
}

TEST(FrameHandoff, WithASeatTheLastPictureIsRepeatedWithTheCurrentLocalPicture) {
  Screen screen;
  FrameHandoff h;
  std::atomic<bool> seat{true};
  h.SetPresent(screen.Fn());
  h.SetSeatQuery([&] { return seat.load(); });
  h.SetRepeatPeriodMs(10);
  h.StartConsumer();
  auto pic = Picture(128, 72, 50);
  auto rec = Layout(7, {{{7, 64, 36, 64, 36}}});
  auto local = Picture(32, 18, 100);
  h.StoreLocalFrame(local.data(), static_cast<int>(local.size()), 32, 18);
  ASSERT_TRUE(h.Push(pic.data(), 128, 72, rec.data()));
  ASSERT_TRUE(screen.WaitCount(1));
  auto moved = Picture(32, 18, 150);  // the camera moves on; no new composite comes
  h.StoreLocalFrame(moved.data(), static_cast<int>(moved.size()), 32, 18);
  {
    // Repeats come without a new composite, and carry the moved local picture.
    std::unique_lock<std::mutex> lock(screen.m);
    ASSERT_TRUE(screen.cv.wait_for(lock, std::chrono::seconds(5), [&] {
      return screen.shown.size() >= 2 && screen.shown.back()[50 * 128 + 100] == 150;
    }));
    EXPECT_EQ(screen.shown.back()[10 * 128 + 10], 50);
  }
  // The repeat is counted just after it is shown.
  for (int i = 0; i < 500 && h.Repeated() < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(h.Repeated(), 1);
  h.Stop();
}

TEST(FrameHandoff, OwnTileOfWidthZeroOrOutsideThePictureGetsNothing) {
  Screen screen;
  FrameHandoff h;
  h.SetPresent(screen.Fn());
  h.SetSeatQuery([] { return true; });
  h.StartConsumer();
  auto local = Picture(32, 18, 200);
  h.StoreLocalFrame(local.data(), static_cast<int>(local.size()), 32, 18);
  auto pic = Picture(128, 72, 50);
  auto zero = Layout(7, {{{7, 0, 36, 0, 0}}});
  auto outside = Layout(7, {{{7, 64, 36, 100, 60}}});
  ASSERT_TRUE(h.Push(pic.data(), 128, 72, zero.data()));
  ASSERT_TRUE(screen.WaitCount(1));
  ASSERT_TRUE(h.Push(pic.data(), 128, 72, outside.data()));
  ASSERT_TRUE(screen.WaitCount(2));
  h.Stop();
  for (const auto& s : screen.shown)
    for (size_t i = 0; i < 128u * 72u; ++i)
      ASSERT_EQ(s[i], 50);
}

TEST(FrameHandoff, SpeakerIconsFollowTheTileWidthAndTheSpeakerList) {
  EXPECT_EQ(FrameHandoff::IconSizeFor(1281), 32);
  EXPECT_EQ(FrameHandoff::IconSizeFor(1280), 24);
  EXPECT_EQ(FrameHandoff::IconSizeFor(481), 24);
  EXPECT_EQ(FrameHandoff::IconSizeFor(480), 16);

  QDir dir(QDir::tempPath() + "/corvane-speak-icons");
  dir.mkpath(".");
  for (int s : {16, 24, 32}) {
    QImage icon(s, s, QImage::Format_RGB32);
    icon.fill(Qt::white);
    ASSERT_TRUE(icon.save(dir.filePath(QString("speak%1.png").arg(s))));
  }
  Screen screen;
  FrameHandoff h;
  ASSERT_TRUE(h.LoadSpeakerIcons(dir.path()));
  h.SetPresent(screen.Fn());
  h.StartConsumer();
  // Speakers 3 and 9; only 3 is in the layout: one icon, 40 pixels in from its bottom-right corner.
  const uint8_t speakers[10] = {2, 0, 3, 0, 9, 0, 0, 0, 0, 0};
  h.SetSpeakers(speakers, 10);
  auto pic = Picture(256, 144, 20);
  auto rec = Layout(1, {{{5, 128, 144, 0, 0}}, {{3, 128, 144, 128, 0}}});
  ASSERT_TRUE(h.Push(pic.data(), 256, 144, rec.data()));
  ASSERT_TRUE(screen.WaitCount(1));
  const auto& s = screen.shown[0];
  EXPECT_GT(s[(144 - 40 + 8) * 256 + (256 - 40 + 8)], 200);  // the 16-pixel icon on tile 3
  EXPECT_EQ(s[(144 - 40 + 8) * 256 + (128 - 40 + 8)], 20);   // none on tile 5
  // No speakers: no icon.
  const uint8_t none[10] = {};
  h.SetSpeakers(none, 10);
  ASSERT_TRUE(h.Push(pic.data(), 256, 144, nullptr));
  ASSERT_TRUE(screen.WaitCount(2));
  EXPECT_EQ(screen.shown[1][(144 - 40 + 8) * 256 + (256 - 40 + 8)], 20);
  h.Stop();
  dir.removeRecursively();
}

TEST(FrameHandoff, TileLookupFollowsTheTableOrder) {
  FrameHandoff h;
  auto rec = Layout(4, {{{4, 960, 540, 0, 0}}, {{6, 960, 540, 960, 0}}}, 1);
  h.TakeLayout(rec.data());
  uint16_t id = 0;
  EXPECT_EQ(h.TileAt(10, 10, &id), 0);
  EXPECT_EQ(id, 4);
  EXPECT_EQ(h.TileAt(960, 539, &id), 1);
  EXPECT_EQ(id, 6);
  EXPECT_EQ(h.TileAt(960, 540, &id), -1);
  EXPECT_EQ(h.LayoutMode(), 1);
  EXPECT_EQ(h.OwnRouteId(), 4);
  // More than 36 tiles: only 36 enter the table.
  std::vector<std::array<uint16_t, 5>> many(40, {{9, 2, 2, 0, 0}});
  auto big = Layout(1, many);
  h.TakeLayout(big.data());
  EXPECT_EQ(h.Tiles().size(), 36u);
}

// ---- placement --------------------------------------------------------------------------------

TEST(VideoPlacement, MaximisedAndNormalRectangles) {
  struct Case {
    int n;
    double unit;
    QRect want;
    double nudge;
  } cases[] = {
      {0, 120, QRect(0, 0, 0, 0), 0.5625},       {1, 120, QRect(0, 0, 1920, 1080), 0.5625},
      {2, 120, QRect(0, 180, 1920, 720), 0.375}, {3, 120, QRect(0, 60, 1920, 960), 0.5},
      {4, 120, QRect(0, 0, 1920, 1080), 0.5625}, {1, 768 / 9.0, QRect(0, 0, 1365, 768), 0.5625},
  };
  for (const Case& c : cases) {
    double f = 0;
    EXPECT_EQ(VideoPresenter::MaxRect(c.n, c.unit, &f), c.want) << c.n;
    EXPECT_DOUBLE_EQ(f, c.nudge) << c.n;
  }
  const double s = 1366.0 / 1920.0;
  EXPECT_EQ(VideoPresenter::OriRect(1, QRect(0, 0, 1366, 768), s, s, 768 / 9.0), QRect(1025, 576, 341, 192));
  EXPECT_EQ(VideoPresenter::OriRect(0, QRect(0, 0, 1366, 768), s, s, 768 / 9.0), QRect(0, 0, 0, 0));
}

// A timer source driven by hand.
class HandTimers : public VideoTimerSource {
 public:
  void Start(int id, int ms) override { active[id] = ms; }
  void Stop(int id) override { active.erase(id); }
  bool IsActive(int id) override { return active.count(id) != 0; }
  void Fire(int id) {
    if (onTimeout) onTimeout(id);
  }
  std::map<int, int> active;  // id -> delay
};

class NullVideo : public VideoInterface {
 public:
  void SendVideoFrame(const uint8_t*, int, bool) override {}
  void StoreLocalFrame(const uint8_t*, int, int, int) override {}
  void SendVideoSizeRequest(int x, int y) override { clicks.push_back({x, y}); }
  void SetAudioWndVisible(bool) override {}
  std::vector<std::pair<int, int>> clicks;
};

VideoScreens OneScreen(int w, int h) {
  VideoScreens s;
  s.count = 1;
  s.first = QRect(0, 0, w, h);
  s.desktop = QSize(w, h);
  return s;
}

TEST(VideoPresenterTimers, FirstLayoutUsesFiftyMillisecondsAndTheCountTimerFollows) {
  NullVideo video;
  auto timers = std::make_unique<HandTimers>();
  HandTimers* t = timers.get();
  VideoPresenter p(&video, nullptr, OneScreen(1920, 1080), std::move(timers));
  QSignalSpy counts(&p, &VideoPresenter::ChangVideoCount);
  p.SetVideoCount(2, false);
  ASSERT_EQ(counts.count(), 1);
  EXPECT_EQ(counts[0][0].toInt(), 3);
  EXPECT_EQ(t->active.at(VideoTimerSource::MaxPosition), 50);  // first layout: 50 whatever it asks
  EXPECT_EQ(t->active.at(VideoTimerSource::ChangVCount), 53);
  // The same count again: nothing.
  t->active.clear();
  p.SetVideoCount(2, false);
  EXPECT_EQ(counts.count(), 1);
  EXPECT_TRUE(t->active.empty());
  // Later layouts use their own delay.
  emit p.ChangVideoCount(500, 3, true, true);
  EXPECT_EQ(t->active.at(VideoTimerSource::MaxPosition), 500);
  EXPECT_EQ(t->active.at(VideoTimerSource::ChangVCount), 550);
  // Not full screen: the normal position timer.
  emit p.ChangVideoCount(200, 4, false, true);
  EXPECT_EQ(t->active.at(VideoTimerSource::OriPosition), 200);
}

TEST(VideoPresenterTimers, PlacementTimersMoveTheWall) {
  NullVideo video;
  auto timers = std::make_unique<HandTimers>();
  HandTimers* t = timers.get();
  VideoPresenter p(&video, nullptr, OneScreen(1920, 1080), std::move(timers));
  VideoWnd wall(nullptr, QSize(1920, 1080), 1);
  p.SetVideoWindow(&wall);
  p.SetVideoCount(2, false);
  ASSERT_TRUE(t->IsActive(VideoTimerSource::MaxPosition));
  t->Fire(VideoTimerSource::MaxPosition);
  EXPECT_FALSE(t->IsActive(VideoTimerSource::MaxPosition));
  EXPECT_EQ(wall.geometry(), QRect(0, 180, 1920, 720));
  t->Fire(VideoTimerSource::ChangVCount);
  EXPECT_EQ(wall.LayoutCount(), 2);
  EXPECT_EQ(wall.RenderWnd()->maximumSize(), QSize(1920, 1080));
  // The normal layout for one video: the bottom-right corner, 480 x 270 at this scale.
  p.SetVideoCount(1, false);
  p.SetFullScreenFlag(false);
  t->Fire(VideoTimerSource::OriPosition);
  EXPECT_EQ(wall.geometry(), QRect(1440, 810, 480, 270));
  EXPECT_EQ(wall.GetFullScreenFlag(), 0);
  // Trimming the wall's windows remembers the previous count.
  EXPECT_EQ(p.TrimVideoWindows(4), 4);
  EXPECT_EQ(p.TrimVideoWindows(1), 1);
}

// A camera taken away and plugged back in, with the synthetic camera's device events: the lost
// camera is stopped and the placeholder goes out while it is away (the user chose to ignore the
// prompt); plugging it back in opens it again and its pictures go out instead.
class CountingVideo : public VideoInterface {
 public:
  // The placeholder goes out as a picture like the camera's (never as the SDK's empty frame):
  // told apart by the camera's stamp.
  void SendVideoFrame(const uint8_t* frame, int length, bool dummy) override {
    std::lock_guard<std::mutex> lock(m);
    dummies += dummy ? 1 : 0;
    LensorStamp stamp;
    if (frame && length == 640 * 360 * 3 / 2 && ReadLensorStamp(frame, 640, 360, 640, false, &stamp)) {
      ++camera;
      ++stamped;
    } else {
      ++placeholders;
    }
  }
  void StoreLocalFrame(const uint8_t*, int, int, int) override {}
  void SendVideoSizeRequest(int, int) override {}
  void SetAudioWndVisible(bool) override {}
  int Camera() {
    std::lock_guard<std::mutex> lock(m);
    return camera;
  }
  int Placeholders() {
    std::lock_guard<std::mutex> lock(m);
    return placeholders;
  }
  int Stamped() {
    std::lock_guard<std::mutex> lock(m);
    return stamped;
  }
  int Dummies() {
    std::lock_guard<std::mutex> lock(m);
    return dummies;
  }
  std::mutex m;
  int camera = 0, placeholders = 0, stamped = 0, dummies = 0;
};

bool Pump(const std::function<bool()>& done, int ms = 8000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

TEST(VideoPresenterDevices, CameraLossAndReplug) {
  // The presenters tell the SDK what they send (size messages, hang-up): it must be up, as in the
  // program. Without a network it only notes them.
  static const bool sdk = TVP_SYS_Init(
                              2, [](int, void*, int, void*) {}, nullptr) == 0;
  ASSERT_TRUE(sdk);
  LensorSyntheticConfig cam;
  cam.fps = 60;
  cam.modes = {{1280, 720, false}};
  Lensor_SetTestCameras({cam});
  CountingVideo video;
  {
    VideoPresenter p(&video, nullptr, OneScreen(1920, 1080));
    VideoWnd wall(nullptr, QSize(1920, 1080), 1);
    p.SetVideoWindow(&wall);
    QStringList asked;
    bool answer = false;
    p.SetDevicePrompt([&](const QString& text, const QString&, const QString&) {
      asked << text;
      return answer;
    });
    ASSERT_TRUE(p.Pipeline().SetSendVideoSize(640, 360));
    p.SetAssignFlag(true);
    ASSERT_TRUE(p.LensorStart());
    ASSERT_TRUE(Pump([&] { return video.Stamped() >= 3; })) << video.Camera();
    EXPECT_TRUE(p.CameraOpenFlag());

    // Taken away: one prompt; ignored, the placeholder goes out instead of the camera.
    Lensor_UnplugTestCamera(0);
    ASSERT_TRUE(Pump([&] { return !asked.isEmpty(); }));
    EXPECT_EQ(asked, QStringList{QString::fromUtf8("当前采集设备已丢失，是否重新选择其它设备采集")});
    EXPECT_TRUE(p.NoCameraFlag());
    EXPECT_FALSE(p.CameraOpenFlag());
    const int before = video.Placeholders();
    ASSERT_TRUE(Pump([&] { return video.Placeholders() >= before + 2; }));
    EXPECT_EQ(video.Dummies(), 0);
    ASSERT_TRUE(Pump([&] { return !p.Pipeline().HasCamera(); }));

    // Plugged back in: opened again, its own pictures go out and the placeholder stops.
    const int stamped = video.Stamped();
    Lensor_PlugTestCamera(0);
    ASSERT_TRUE(Pump([&] { return video.Stamped() >= stamped + 3; }));
    EXPECT_FALSE(p.NoCameraFlag());
    EXPECT_FALSE(p.Pipeline().PlaceholderActive());
    EXPECT_EQ(asked.size(), 1);

    // Taken away once more, the user asks to choose again: no camera is left, so the second
    // prompt comes; it is ignored and the flag stays for the next plug.
    answer = true;
    p.SetDevicePrompt([&](const QString& text, const QString&, const QString&) {
      asked << text;
      const bool a = answer;
      answer = false;
      return a;
    });
    Lensor_UnplugTestCamera(0);
    ASSERT_TRUE(Pump([&] { return asked.size() >= 3; }));
    EXPECT_EQ(asked.last(), QString::fromUtf8("没有检测到可用的摄像头设备"));
    EXPECT_TRUE(p.NoCameraFlag());
    Lensor_PlugTestCamera(0);
    const int again = video.Stamped();
    ASSERT_TRUE(Pump([&] { return video.Stamped() >= again + 3; }));
    p.SetAssignFlag(false);
    p.LensorStop();
    ASSERT_TRUE(p.Pipeline().WaitOpeningsIdle(5000));
  }
  Lensor_ResetTestCameras();
}

// ---- the wall ---------------------------------------------------------------------------------

TEST(VideoWndRules, CornerResizeKeepsSixteenByNineAndItsLimits) {
  const double unit = 120;
  QRect r;
  ASSERT_TRUE(VideoWnd::ResizeStep(QRect(500, 300, 1280, 720), 160, 1080, unit, &r));
  EXPECT_EQ(r.size(), QSize(1120, 630));
  EXPECT_EQ(r.bottomRight(), QRect(500, 300, 1280, 720).bottomRight());
  EXPECT_FALSE(VideoWnd::ResizeStep(QRect(0, 0, 1280, 720), -700, 1080, unit, &r));  // 1980 wide
  EXPECT_FALSE(VideoWnd::ResizeStep(QRect(0, 0, 320, 180), 90, 1080, unit, &r));     // 129 high
}

// Dragging either left corner of a one-video wall resizes it by the same rule (the bottom-right
// corner stays); a drag away from the corners moves it. The wall reads the global positions.
TEST(VideoWndRules, BothLeftCornersResizeTheWallAlike) {
  const QRect start(500, 300, 640, 360);
  const double unit = 1080 / 9.0;
  struct Case {
    const char* what;
    bool corner;
    bool bottom;
  } cases[] = {{"top-left", true, false}, {"bottom-left", true, true}, {"middle", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VideoWnd wall(nullptr, QSize(1920, 1080), 1);
    wall.SetFullScreenFlag(0);
    wall.DynamicLayout(1, true, false, false);
    wall.show();
    wall.setGeometry(start);
    QElapsedTimer t;
    t.start();
    while ((wall.geometry() != start || wall.RenderWnd()->geometry() != QRect(QPoint(0, 0), start.size())) &&
           t.elapsed() < 5000)
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(wall.geometry(), start);
    ASSERT_EQ(wall.RenderWnd()->geometry(), QRect(QPoint(0, 0), start.size()));
    // Five pixels inside the corner (or the middle), then two steps to the left.
    auto grip = [&](const QRect& g) {
      if (!c.corner) return g.center();
      return c.bottom ? g.bottomLeft() + QPoint(5, -5) : g.topLeft() + QPoint(5, 5);
    };
    const QPoint pressed = grip(wall.frameGeometry());
    auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons) {
      QMouseEvent e(type, QPointF(wall.mapFromGlobal(global)), QPointF(global), button, buttons,
                    Qt::NoModifier);
      QApplication::sendEvent(&wall, &e);
    };
    send(QEvent::MouseButtonPress, pressed, Qt::LeftButton, Qt::LeftButton);
    for (const int d : {-40, -80}) {
      SCOPED_TRACE(d);
      // Each step starts five pixels inside the corner where the wall is now.
      const QPoint at(pressed.x() + d, c.corner ? grip(wall.frameGeometry()).y() : pressed.y());
      send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
      QRect want;
      if (c.corner) {
        ASSERT_TRUE(VideoWnd::ResizeStep(start, d, 1080, unit, &want));
        EXPECT_EQ(want.size(), QSize(640 - d, static_cast<int>((640 - d) * 0.5625f)));
      } else {
        want = start.translated(d, 0);
      }
      EXPECT_EQ(wall.geometry(), want);
    }
    // After the release the mouse moves on without dragging the wall.
    const QRect released = wall.geometry();
    send(QEvent::MouseButtonRelease, pressed, Qt::LeftButton, Qt::NoButton);
    send(QEvent::MouseMove, QPoint(pressed.x() - 120, grip(wall.frameGeometry()).y()), Qt::NoButton,
         Qt::NoButton);
    EXPECT_EQ(wall.geometry(), released);
    wall.hide();
  }
}

// The black background: Escape makes it half the screen in the middle, Tab the whole screen again.
TEST(VideoWndRules, BackgroundKeys) {
  ScreenBgWnd bg(nullptr, QRect(0, 0, 1600, 900), 1);
  EXPECT_EQ(bg.geometry(), QRect(0, 0, 1600, 900));
  EXPECT_NEAR(bg.windowOpacity(), 0.99, 0.01);
  QTest::keyClick(&bg, Qt::Key_Escape);
  EXPECT_EQ(bg.geometry(), QRect(400, 225, 800, 450));
  QTest::keyClick(&bg, Qt::Key_A);  // swallowed
  EXPECT_EQ(bg.geometry(), QRect(400, 225, 800, 450));
  QTest::keyClick(&bg, Qt::Key_Tab);
  EXPECT_EQ(bg.geometry(), QRect(0, 0, 1600, 900));
}

// The background counts the screens it is given: with one (or none) it says so in the log and
// waits to be shown; with two or more it hides itself at once. In every case it takes the primary
// screen's rectangle, above the windows it belongs to.
TEST(VideoWndRules, BackgroundHidesItselfWithTwoScreens) {
  struct Case {
    QRect screen;
    int count;
    bool selfHidden;
    const char* log;
  };
  const Case cases[] = {
      {QRect(0, 0, 1920, 1080), 1, false, "go into nScreenCount : 1\n"},
      {QRect(0, 0, 1366, 768), 0, false, "go into nScreenCount : 0\n"},
      {QRect(0, 0, 1920, 1080), 2, true, ""},
      {QRect(0, 0, 1366, 768), 3, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " screens, " << c.screen.width() << "x"
                                    << c.screen.height());
    testing::internal::CaptureStdout();
    QWidget owner;
    ScreenBgWnd bg(&owner, c.screen, c.count);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.log);
    // A hide of its own is an explicit one; a background never hidden waits for its first show.
    EXPECT_EQ(bg.testAttribute(Qt::WA_WState_ExplicitShowHide) && bg.isHidden(), c.selfHidden);
    EXPECT_EQ(bg.geometry(), c.screen);
    EXPECT_TRUE(bg.isWindow());
    EXPECT_TRUE(bg.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(bg.windowFlags().testFlag(Qt::Tool));
    // A window of its owner: shown with the owner hidden, it stays up.
    bg.show();
    EXPECT_TRUE(bg.isVisible());
    EXPECT_FALSE(owner.isVisible());
  }
}

TEST(VideoWndRules, FramesAreDroppedUntilShownAndLayoutPassesShowThePicture) {
  VideoWnd wall(nullptr, QSize(1366, 768), 1);
  auto pic = Picture(64, 36, 100);
  wall.ShowRemoteVideo(pic.data(), 64, 36, 0);
  EXPECT_EQ(wall.PresentedCount(), 0);
  wall.SetShowFlag(0, true);
  wall.ShowRemoteVideo(pic.data(), 64, 36, 0);  // on the GUI thread it draws at once
  EXPECT_EQ(wall.PresentedCount(), 1);
  wall.DynamicLayout(3, true, false, false);
  EXPECT_FALSE(wall.GetSizeChangWinFlag());
  EXPECT_EQ(wall.RenderWnd()->maximumSize(), QSize(1365, 768));
  wall.DynamicLayout(5, true, false, false);
  EXPECT_TRUE(wall.RenderWnd()->isHidden());
  EXPECT_FALSE(wall.GetLeftPressFlag());
}

// Counts 1 to 4 show the picture within the screen's 16:9 area once the pass ends; any other count
// keeps it out of the wall until the next pass.
TEST(VideoWndRules, LayoutPassesForEachCount) {
  VideoWnd wall(nullptr, QSize(1366, 768), 1);
  wall.show();
  for (int n : {1, 2, 3, 4, 0, 5, 4}) {
    SCOPED_TRACE(n);
    wall.DynamicLayout(n, true, false, false);
    EXPECT_EQ(wall.LayoutCount(), n);
    const bool shown = n >= 1 && n <= 4;
    EXPECT_EQ(wall.layout()->indexOf(wall.RenderWnd()) >= 0, shown);
    if (!shown) {
      EXPECT_TRUE(wall.RenderWnd()->isHidden());
      continue;
    }
    wall.onSetWindowOpacity();
    EXPECT_FALSE(wall.RenderWnd()->isHidden());
    EXPECT_EQ(wall.RenderWnd()->maximumSize(), QSize(1365, 768));
  }
}

TEST(VideoWndRules, AFrameFromAnotherThreadWaitsForTheGuiAndAbortEndsTheWait) {
  VideoWnd wall(nullptr, QSize(1920, 1080), 1);
  wall.SetShowFlag(0, true);
  auto pic = Picture(64, 36, 100);
  std::atomic<bool> done{false};
  std::thread t([&] {
    wall.ShowRemoteVideo(pic.data(), 64, 36, 0);
    done = true;
  });
  // Drawn once the GUI thread runs its events.
  QElapsedTimer clock;
  clock.start();
  while (!done && clock.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  if (!done) wall.AbortFrames();  // never hang the suite
  t.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(wall.PresentedCount(), 1);
  // After AbortFrames a frame thread never waits for the GUI thread.
  wall.AbortFrames();
  std::thread t2([&] { wall.ShowRemoteVideo(pic.data(), 64, 36, 0); });
  t2.join();
  EXPECT_EQ(wall.PresentedCount(), 1);
}

TEST(VideoWndRules, DoubleClickSendsThePointInAFrameNineteenTwentyWide) {
  NullVideo video;
  VideoWnd wall(nullptr, QSize(1920, 1080), 1);
  wall.SetPresenter(&video);
  wall.resize(960, 540);
  QMouseEvent e(QEvent::MouseButtonDblClick, QPointF(480, 270), Qt::LeftButton, Qt::LeftButton,
                Qt::NoModifier);
  QApplication::sendEvent(&wall, &e);
  ASSERT_EQ(video.clicks.size(), 1u);
  EXPECT_EQ(video.clicks[0], std::make_pair(960, 540));
  // A wall wider than 16:9 (three videos: 1920 x 960) stretches the picture over its render
  // window: the point is taken in the picture, not by the width factor alone.
  wall.setGeometry(0, 60, 1920, 960);
  wall.DynamicLayout(3, true, false, false);
  wall.show();
  QApplication::processEvents();
  QElapsedTimer t;
  t.start();
  while (wall.RenderWnd()->height() != 960 && t.elapsed() < 2000)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_EQ(wall.RenderWnd()->geometry(), QRect(0, 0, 1920, 960));
  QMouseEvent low(QEvent::MouseButtonDblClick, QPointF(960, 720), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
  QApplication::sendEvent(&wall, &low);
  ASSERT_EQ(video.clicks.size(), 2u);
  EXPECT_EQ(video.clicks[1], std::make_pair(960, 810));
  wall.hide();
}

TEST(VideoWndRules, TipTextAndScale) {
  QWidget parent;
  auto* on = new VideoTipWnd(&parent, true, QSize(1536, 864));
  EXPECT_EQ(on->Label()->text(), QString::fromUtf8("视频通话已开启"));
  EXPECT_EQ(on->size(), QSize(160, 40));
  EXPECT_EQ(on->pos(), QPoint(60, 366));
  EXPECT_TRUE(on->Label()->styleSheet().contains("font-size:12.8px"));
  auto* off = new VideoTipWnd(&parent, false, QSize(1920, 1080));
  EXPECT_EQ(off->Label()->text(), QString::fromUtf8("视频通话已关闭"));
}

// ---- the camera popup -------------------------------------------------------------------------

TEST(SelectCamera, SizesFollowTheScreen) {
  SelectCameraWnd one(nullptr, QSize(1920, 1080));
  EXPECT_EQ(one.size(), QSize(412, 346));
  SelectCameraWnd small(nullptr, QSize(1366, 768));
  EXPECT_EQ(small.size(), QSize(293, 246));
  small.AddCameraItem("cam", "k", 0, false, false);
  EXPECT_EQ(small.List()->item(0)->sizeHint(), QSize(281, 42));
}

TEST(SelectCamera, CheckMarksClicksAndClearing) {
  SelectCameraWnd wnd(nullptr, QSize(1920, 1080));
  wnd.AddCameraItem(QString::fromUtf8("内置摄像头"), "usb#vid_0001&pid_0002", 0, false, false);
  wnd.AddCameraItem(QString::fromUtf8("会议室摄像头"), "usb#vid_0003&pid_0004", 1, false, false);
  wnd.AddCameraItem(QString::fromUtf8("网络摄像头 1"), "0", 0, true, false);
  EXPECT_TRUE(wnd.GetCurrentName().isEmpty());
  wnd.SetItemChecked(0, true);
  EXPECT_TRUE(wnd.Row(0)->IsChecked());
  EXPECT_FALSE(wnd.Row(1)->IsChecked());
  EXPECT_EQ(wnd.GetCurrentName(), "usb#vid_0001&pid_0002");
  wnd.SetItemChecked(7, true);  // no such row: nothing changes
  EXPECT_EQ(wnd.GetCurrentName(), "usb#vid_0001&pid_0002");

  const QString dir = qEnvironmentVariable("CORVANE_SCREENS_DIR");
  if (!dir.isEmpty()) {
    wnd.show();
    QDir().mkpath(dir);
    wnd.grab().save(dir + "/camera-switch-popup.png");
  }

  wnd.show();
  QSignalSpy clicked(&wnd, &SelectCameraWnd::cameraClicked);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(wnd.Row(0), &press);  // the marked row: ignored
  EXPECT_EQ(clicked.count(), 0);
  EXPECT_TRUE(wnd.isVisible());
  QApplication::sendEvent(wnd.Row(2), &press);
  ASSERT_EQ(clicked.count(), 1);
  EXPECT_EQ(clicked[0][0].toInt(), 0);
  EXPECT_TRUE(clicked[0][1].toBool());
  EXPECT_FALSE(wnd.Row(0)->IsChecked());
  EXPECT_TRUE(wnd.Row(2)->IsChecked());
  EXPECT_FALSE(wnd.isVisible());

  wnd.ClearCameraItems();
  EXPECT_EQ(wnd.List()->count(), 0);
  EXPECT_TRUE(wnd.GetCurrentName().isEmpty());
}

}  // namespace
