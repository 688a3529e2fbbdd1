// Desktop sharing, as people see it: two real Corvane processes in one meeting, each on its own X
// screen showing its own known picture, and an ostrel-cli host that hands out the video link and
// the desktop-share right. The member with the right shares its screen; the other's viewer shows
// it (tile mode and H.264 mode), with the sharer's cursor where it is; stopping brings both back
// to the wall; the host then gives the right to the other member, who shares in turn.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QElapsedTimer>
#include <atomic>
#include <cmath>
#include <thread>
#include <memory>

#include "e2e_fixture.h"

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;

QImage Grab(const QString& display, const QString& path) {
  return OnDisplay(display, [&] {
    QProcess p;
    p.start("import", {"-window", "root", path});
    p.waitForFinished(15000);
    return QImage(path).convertToFormat(QImage::Format_RGB32);
  });
}

// Clicks a widget on a display; the pointer first leaves it (a move onto the spot where the
// pointer already is never completes). The panel is raised first.
bool ClickOn(ClientProcess& client, const QString& display, const QString& suffix) {
  return OnDisplay(display, [&] {
    Xdo({"mousemove", "3", "3"});
    Xdo({"search", "--pid", QString::number(client.process().processId()), "--name", "Brisa", "windowraise",
         "%@"});
    return client.Click(suffix);
  });
}

// The host grants a member its video link, then the desktop-share right, until the member's
// desktop button shows (a grant made while the member's connection settles can be missed).
bool Grant(Member& host, ClientProcess& member, const QString& number, const QString& display) {
  host.Send("grant " + number + " video");
  if (!member.WaitLog(number + "[status=1]; for video", 20000)) return false;
  // The panel, where the desktop button comes, is closed in a video meeting until opened.
  if (!OnDisplay(display, [&] { return OpenParticipantPanel(member); })) return false;
  for (int i = 0; i < 3; ++i) {
    host.Send("grant " + number + " desk");
    if (member.WaitWidget("MainWnd/pushButton_desktop", nullptr, 10000)) return true;
  }
  return false;
}

class DesktopShare : public LiveRoomTest {
 protected:
  void SetUp() override {
    LiveRoomTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(second_.name().isEmpty()) << "no second X screen";
    display_ = qEnvironmentVariable("DISPLAY");
  }
  SecondScreen second_{140, 200};
  QString display_;
};

// The part of the viewer's screen that the meeting's own windows (the small wall, the panel)
// leave uncovered: the left half of the text.
const QRect kCompared(40, 80, 880, 900);

TEST_F(DesktopShare, ShareViewCursorStopAndTakeOver) {
  const QString code = DemoCode(QString::fromUtf8("项目周会"));
  ASSERT_FALSE(code.isEmpty()) << server_->log().toStdString();
  Member host(server_->signalPort(), "00000000790", code, {"--host"});
  ASSERT_TRUE(host.WaitLine("emMsgType_")) << host.output().toStdString();

  const QImage picA = KnownPicture(QColor(30, 90, 160), "Anna's screen", false);
  const QImage picB = KnownPicture(QColor(160, 60, 30), "Berta's screen", true);
  const QString fileA = tmp_.filePath("a.png"), fileB = tmp_.filePath("b.png");
  ASSERT_TRUE(picA.save(fileA));
  ASSERT_TRUE(picB.save(fileB));
  PictureWindow windowA(display_, fileA);
  PictureWindow windowB(second_.name(), fileB);

  ClientProcess a = Client();
  ClientProcess b = Client();
  ASSERT_TRUE(a.Start({"-code-" + code + "-Anna"}, {{"DISPLAY", display_}}));
  ASSERT_TRUE(b.Start({"-code-" + code + "-Berta"}, {{"DISPLAY", second_.name()}}));
  ASSERT_TRUE(a.WaitLog("Join room", 60000)) << a.Log().toStdString();
  ASSERT_TRUE(b.WaitLog("Join room", 60000)) << b.Log().toStdString();
  const QString numA = NumberOf(a), numB = NumberOf(b);
  ASSERT_FALSE(numA.isEmpty()) << a.Log().toStdString();
  ASSERT_FALSE(numB.isEmpty()) << b.Log().toStdString();
  struct DumpLogs {
    ClientProcess &a, &b;
    ~DumpLogs() {
      // CORVANE_E2E_LOG_DIR=dir keeps both clients' logs of the run.
      const QString dir = qEnvironmentVariable("CORVANE_E2E_LOG_DIR");
      for (auto* c : {&a, &b}) {
        QFile f(dir + (c == &a ? "/client-a.log" : "/client-b.log"));
        if (!dir.isEmpty() && f.open(QIODevice::WriteOnly)) f.write(c->Log().toUtf8());
      }
      if (!::testing::Test::HasFailure()) return;
      std::printf("---- A ----\n%s\n---- B ----\n%s\n", a.Log().right(6000).toUtf8().constData(),
                  b.Log().right(6000).toUtf8().constData());
    }
  } dump{a, b};
  const QString shots = ScreensDir();

  // The host gives Anna her video link and the desktop-share right: her desktop button appears.
  ASSERT_TRUE(Grant(host, a, numA, display_)) << a.WidgetDump().toStdString();
  ASSERT_TRUE(WaitFor([&] { return a.Widgets().value("MainWnd/pushButton_desktop").enabled; }, 20000));

  int shares = 0;
  auto shareAndCheck = [&](ClientProcess& sharer, const QString& sharerDisplay, ClientProcess& viewer,
                           const QString& viewerDisplay, const QImage& picture, const QString& mode) {
    // H.264 mode sends the screen at 1536 x 864: the viewer shows it scaled back up.
    const bool h264 = mode == "h264";
    const QImage expect = h264 ? picture.scaled(1536, 864, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                     .scaled(kW, kH, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                               : picture;
    const double floor = h264 ? 20.0 : 30.0;
    ++shares;
    const QString key = QString("go into UpdateDeskActive = 1");
    const int before = viewer.Log().count(key);
    const int started = sharer.Log().count("DesktopActive() emit OriPosition");
    // A click that lands while the meeting's windows are being re-arranged is made again (after
    // the two seconds the button rests, so that a late first click is not undone).
    for (int i = 0; i < 3 && sharer.Log().count("DesktopActive() emit OriPosition") == started; ++i) {
      if (i > 0) QThread::msleep(2100);
      EXPECT_TRUE(ClickOn(sharer, sharerDisplay, "MainWnd/pushButton_desktop"));
      WaitFor([&] { return sharer.Log().count("DesktopActive() emit OriPosition") > started; }, 20000);
    }
    EXPECT_GT(sharer.Log().count("DesktopActive() emit OriPosition"), started)
        << mode.toStdString() << " did not start";
    EXPECT_TRUE(WaitFor([&] { return viewer.Log().count(key) > before; }, 60000)) << mode.toStdString();
    // The viewer shows the picture once the share has settled.
    double psnr = 0;
    const bool shown = WaitFor(
        [&] {
          const QImage got = Grab(viewerDisplay, tmp_.filePath("viewer.png"));
          if (got.size() != QSize(kW, kH)) return false;
          psnr = PsnrY(got, expect, kCompared);
          return psnr > floor;
        },
        30000);
    EXPECT_TRUE(shown) << mode.toStdString() << " psnr " << psnr;
    std::printf("share %s: viewer PSNR %.1f dB\n", mode.toUtf8().constData(), psnr);
    // The viewer's own wall (a member holds a video link) lies above the remote desktop: where its
    // picture is, the screen shows the meeting's video, not the shared screen.
    QRect wall;
    double wallPsnr = 99;
    const bool wallAbove = WaitFor(
        [&] {
          WidgetInfo render;
          if (!viewer.WaitWidget("VideoWnd/VideoWnd_render", &render, 1000)) return false;
          wall = render.rect.intersected(QRect(0, 0, kW, kH));
          if (wall.width() < 64 || wall.height() < 36) return false;
          const QImage got = Grab(viewerDisplay, tmp_.filePath("viewer-wall.png"));
          if (got.size() != QSize(kW, kH)) return false;
          wallPsnr = PsnrY(got, expect, wall);
          return wallPsnr < 15.0;
        },
        30000);
    EXPECT_TRUE(wallAbove) << mode.toStdString() << ": wall at " << wall.x() << "," << wall.y() << " "
                           << wall.width() << "x" << wall.height() << " shows the shared screen (psnr "
                           << wallPsnr << ")\n"
                           << viewer.WidgetDump().toStdString();
    if (!shots.isEmpty() && shares == 1) Grab(viewerDisplay, shots + "/desktop-share-viewer-wall-above.png");
    if (!shots.isEmpty()) {
      Grab(sharerDisplay, shots + "/desktop-share-" + mode + "-sharer.png");
      Grab(viewerDisplay, shots + "/desktop-share-" + mode + "-viewer.png");
    }
  };
  auto stopAndCheck = [&](ClientProcess& sharer, const QString& sharerDisplay, ClientProcess& viewer,
                          const QString& viewerDisplay, const QImage& shared) {
    const QString key = "go into UpdateDeskActive = 0";
    const int before = viewer.Log().count(key);
    QThread::msleep(2100);  // the desktop button rests for two seconds after a click
    ASSERT_TRUE(WaitFor([&] { return sharer.Widgets().value("MainWnd/pushButton_desktop").enabled; }, 10000));
    // A click that lands while the meeting's windows are being re-arranged is made again.
    const int stopped = sharer.Log().count("DesktopActive() emit MaxPosition");
    for (int i = 0; i < 3 && sharer.Log().count("DesktopActive() emit MaxPosition") == stopped; ++i) {
      EXPECT_TRUE(ClickOn(sharer, sharerDisplay, "MainWnd/pushButton_desktop"));
      WaitFor([&] { return sharer.Log().count("DesktopActive() emit MaxPosition") > stopped; }, 5000);
    }
    EXPECT_TRUE(WaitFor([&] { return viewer.Log().count(key) > before; }, 20000));
    // Back to the wall: the shared picture leaves the viewer's screen.
    double psnr = 99;
    EXPECT_TRUE(WaitFor(
        [&] {
          psnr = PsnrY(Grab(viewerDisplay, tmp_.filePath("after.png")), shared, kCompared);
          return psnr < 15.0;
        },
        20000))
        << "psnr after stop " << psnr;
  };

  // Tile mode (the stored capture mode is off): Anna shares, Berta sees it.
  shareAndCheck(a, display_, b, second_.name(), picA, "tile");

  // The cursor: moved on Anna's screen, drawn on Berta's viewer with its tip there.
  const QPoint at(500, 700);
  ASSERT_TRUE(Xdo({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())}));
  EXPECT_TRUE(WaitFor(
      [&] {
        const QImage got = Grab(second_.name(), tmp_.filePath("cursor.png"));
        if (got.size() != QSize(kW, kH)) return false;
        // The arrow's white tip, its dark body below and right of it.
        const int tip = qGray(got.pixel(at));
        int dark = 0;
        for (int i = 2; i < 6; ++i)
          dark += qGray(got.pixel(at.x() + 3, at.y() + i)) < 60;
        return tip > 200 && dark >= 3;
      },
      15000));
  if (!shots.isEmpty()) Grab(second_.name(), shots + "/desktop-share-cursor-viewer.png");
  stopAndCheck(a, display_, b, second_.name(), picA);

  // H.264 mode.
  {
    QSettings settings(a.dataDir() + "/Settings.ini", QSettings::IniFormat);
    settings.setValue("CaptureMode", true);
  }
  QThread::msleep(2100);
  ASSERT_TRUE(WaitFor([&] { return a.Widgets().value("MainWnd/pushButton_desktop").enabled; }, 10000));
  shareAndCheck(a, display_, b, second_.name(), picA, "h264");
  stopAndCheck(a, display_, b, second_.name(), picA);

  // The host hands the right to Berta: Anna's button goes, Berta's comes, and Berta shares.
  ASSERT_TRUE(Grant(host, b, numB, second_.name())) << b.WidgetDump().toStdString();
  EXPECT_TRUE(WaitFor([&] { return !a.Widgets().contains("MainWnd/pushButton_desktop"); }, 20000));
  ASSERT_TRUE(WaitFor([&] { return b.Widgets().value("MainWnd/pushButton_desktop").enabled; }, 20000));
  // Anna's participant panel stays above a remote desktop: she closes it to see Berta's screen.
  if (a.WaitWidget("MainWnd/pushButton_close", nullptr, 2000))
    EXPECT_TRUE(ClickOn(a, display_, "MainWnd/pushButton_close"));
  EXPECT_TRUE(WaitFor([&] { return !a.Widgets().contains("MainWnd/pushButton_close"); }, 10000));
  shareAndCheck(b, second_.name(), a, display_, picB, "takeover");
  stopAndCheck(b, second_.name(), a, display_, picB);
}

// A Corvane host shares its screen straight from the tool bar's share button (投屏共享), with the
// right it holds from the start (nobody was given it): a Corvane member's viewer shows the host's
// screen.
TEST_F(DesktopShare, HostSharesFromTheToolBar) {
  const QImage picHost = KnownPicture(QColor(40, 130, 70), "Host's screen", false);
  const QImage picMember = KnownPicture(QColor(160, 60, 30), "Member's screen", true);
  const QString fileHost = tmp_.filePath("host.png"), fileMember = tmp_.filePath("member.png");
  ASSERT_TRUE(picHost.save(fileHost));
  ASSERT_TRUE(picMember.save(fileMember));
  PictureWindow windowHost(display_, fileHost);
  PictureWindow windowMember(second_.name(), fileMember);

  ClientProcess host = Client();
  ClientProcess member = Client();
  struct DumpLogs {
    ClientProcess &host, &member;
    ~DumpLogs() {
      if (!::testing::Test::HasFailure()) return;
      std::printf("---- host ----\n%s\n---- member ----\n%s\n", host.Log().right(6000).toUtf8().constData(),
                  member.Log().right(6000).toUtf8().constData());
    }
  } dump{host, member};
  QString code;
  ASSERT_NO_FATAL_FAILURE(EnterOwnMeeting(host, &code, {{"DISPLAY", display_}}));
  ASSERT_NO_FATAL_FAILURE(WaitForToolBar(host));
  ASSERT_TRUE(member.Start({"-code-" + code + "-Berta"}, {{"DISPLAY", second_.name()}}));
  ASSERT_TRUE(member.WaitLog("VideoConnectionUp() video room", 60000)) << member.Log().toStdString();
  ASSERT_TRUE(host.WaitLog("AddMember", 60000));

  // The host presses the tool bar's share button (made again when a press lands while the bar
  // slides).
  const QString started = "DesktopActive() emit OriPosition";
  for (int i = 0; i < 3 && !host.Log().contains(started); ++i) {
    if (i > 0) QThread::msleep(2100);  // the button rests for two seconds after a press
    ASSERT_TRUE(ShowToolBar(host)) << host.WidgetDump().toStdString();
    ASSERT_TRUE(WaitFor([&] { return host.Widgets().value("ToolsWnd/pushButton_desktop").enabled; }, 20000))
        << host.WidgetDump().toStdString();
    EXPECT_TRUE(host.Click("ToolsWnd/pushButton_desktop"));
    WaitFor([&] { return host.Log().contains(started); }, 10000);
  }
  ASSERT_TRUE(host.Log().contains(started)) << "the host's share did not start";

  // The member's viewer opens and shows the host's screen.
  EXPECT_TRUE(member.WaitLog("go into UpdateDeskActive = 1", 60000));
  double psnr = 0;
  EXPECT_TRUE(WaitFor(
      [&] {
        const QImage got = Grab(second_.name(), tmp_.filePath("member-view.png"));
        if (got.size() != QSize(kW, kH)) return false;
        psnr = PsnrY(got, picHost, kCompared);
        return psnr > 30.0;
      },
      40000))
      << "viewer PSNR " << psnr;
  std::printf("host's share on the member's screen: PSNR %.1f dB\n", psnr);
  const QString shots = ScreensDir();
  if (!shots.isEmpty()) {
    Grab(display_, shots + "/desktop-share-host-toolbar-sharer.png");
    Grab(second_.name(), shots + "/desktop-share-host-toolbar-viewer.png");
  }
}

}  // namespace

namespace {

// The host gives a member the desktop-share right from the member's request; the member leaves,
// then the host leaves and enters again (another member keeps the meeting going). The right went
// back to everybody with the member: the host's tool bar offers 投屏共享, and the host shares with
// it.
TEST_F(DesktopShare, AHolderThatLeavesHandsTheRightBack) {
  const QString title = QString::fromUtf8("项目周会");
  ASSERT_FALSE(DemoCode(title).isEmpty()) << server_->log().toStdString();
  const QString code = DemoCode(title);
  Member keeper(server_->signalPort(), "00000000752", code);
  ASSERT_TRUE(keeper.WaitLine("emMsgType_")) << keeper.output().toStdString();
  auto enter = [&](ClientProcess& host) {
    ASSERT_TRUE(host.Start({}, {{"DISPLAY", display_}}));
    LogIn(host, kHost);
    ASSERT_TRUE(host.WaitWidget("ChooseWnd/pushButton_video")) << host.Log().toStdString();
    ASSERT_TRUE(EnterFromRow(host, title)) << host.WidgetDump().toStdString();
    ASSERT_TRUE(host.WaitLog("Callback Msg Type is 15", 60000)) << host.Log().right(6000).toStdString();
    ASSERT_NO_FATAL_FAILURE(WaitForToolBar(host));
  };

  {
    ClientProcess host = Client();
    ASSERT_NO_FATAL_FAILURE(enter(host));
    ASSERT_TRUE(OpenParticipantPanel(host)) << host.WidgetDump().toStdString();
    // A member asks for the desktop; the host allows it from the request's notice.
    const QString number = "00000000751";
    Member holder(server_->signalPort(), number, code);
    ASSERT_TRUE(host.WaitWidget("MainWnd/label_name", nullptr, 60000, "cli51")) << host.WidgetDump().toStdString();
    holder.Send("hand " + number + " 3");
    ASSERT_TRUE(host.WaitWidget("ApplyInfoWnd/pushButton_apply", nullptr, 20000,
                                QString::fromUtf8("允许共享屏幕")))
        << host.WidgetDump().toStdString() << holder.output().toStdString();
    Xdo({"mousemove", "5", "5"});
    ASSERT_TRUE(host.Click("ApplyInfoWnd/pushButton_apply"));
    ASSERT_TRUE(holder.WaitLine("MemberAuthorize " + number + " desk")) << holder.output().toStdString();
    // The holder leaves the meeting: the room hears that the right is back with everybody. Then
    // the host leaves.
    holder.Send("leave");
    ASSERT_TRUE(keeper.WaitLine("emMsgType_MemberOffline " + number)) << keeper.output().toStdString();
    EXPECT_TRUE(keeper.WaitLine("MemberAuthorize 00000000000 desk", 20000)) << keeper.output().toStdString();
    host.process().terminate();
    ASSERT_TRUE(host.WaitExit(30000)) << host.Log().right(3000).toStdString();
  }

  // The host enters again and shares from the tool bar.
  ClientProcess host = Client();
  struct DumpLog {
    ClientProcess& host;
    ~DumpLog() {
      if (::testing::Test::HasFailure())
        std::printf("---- host ----\n%s\n", host.Log().right(8000).toUtf8().constData());
    }
  } dump{host};
  ASSERT_NO_FATAL_FAILURE(enter(host));
  // Nobody tells it of the member that left as the holder.
  EXPECT_FALSE(host.WaitLog("The Desk Access has Change to 00000000751", 3000))
      << "the host that entered again was told that the member gone holds the desktop right";
  const QString started = "DesktopActive() emit OriPosition";
  for (int i = 0; i < 3 && !host.Log().contains(started); ++i) {
    if (i > 0) QThread::msleep(2100);  // the button rests for two seconds after a press
    ASSERT_TRUE(ShowToolBar(host)) << host.WidgetDump().toStdString();
    const bool enabled =
        WaitFor([&] { return host.Widgets().value("ToolsWnd/pushButton_desktop").enabled; }, 20000);
    ASSERT_TRUE(enabled) << "投屏共享 is disabled for the host that entered again\n"
                         << host.WidgetDump().toStdString();
    EXPECT_TRUE(host.Click("ToolsWnd/pushButton_desktop"));
    WaitFor([&] { return host.Log().contains(started); }, 10000);
  }
  ASSERT_TRUE(host.Log().contains(started)) << "the host's share did not start";
}

}  // namespace

namespace {

// The screen of `display`, taken from any thread (no change to this process's environment).
QImage GrabOn(const QString& display, const QString& path) {
  QProcess p;
  p.start("import", {"-display", display, "-window", "root", path});
  p.waitForFinished(15000);
  return QImage(path).convertToFormat(QImage::Format_RGB32);
}

// The share of `region` of `image` that is black (the empty viewer).
double BlackShare(const QImage& image, const QRect& region) {
  int black = 0, all = 0;
  for (int y = region.top(); y <= region.bottom(); y += 4)
    for (int x = region.left(); x <= region.right(); x += 4, ++all)
      black += qGray(image.pixel(x, y)) < 40;
  return all ? static_cast<double>(black) / all : 0;
}

// A member shares; the other member's viewer opens on black (or on the share), never on a frozen
// copy of the wall that lay over the screen. Mid-share the host takes the right back: the sharer's
// wall fills the screen again, and its tool bar asks for the desktop anew (申请投屏), which reaches
// the host.
TEST_F(DesktopShare, ANewShareOpensOnBlackAndARightTakenBackMayBeAskedForAgain) {
  const QString code = DemoCode(QString::fromUtf8("项目周会"));
  ASSERT_FALSE(code.isEmpty()) << server_->log().toStdString();
  const QString hostNumber = "00000000790";
  Member host(server_->signalPort(), hostNumber, code, {"--host"});
  ASSERT_TRUE(host.WaitLine("emMsgType_")) << host.output().toStdString();

  const QImage picA = KnownPicture(QColor(30, 90, 160), "Anna's screen", false);
  const QString fileA = tmp_.filePath("a.png");
  ASSERT_TRUE(picA.save(fileA));
  PictureWindow windowA(display_, fileA);

  ClientProcess a = Client();
  ClientProcess b = Client();
  ASSERT_TRUE(a.Start({"-code-" + code + "-Anna"}, {{"DISPLAY", display_}, {"ZOVAVIR_TEST_CAMERA", "1"}}));
  ASSERT_TRUE(b.Start({"-code-" + code + "-Berta"}, {{"DISPLAY", second_.name()}, {"ZOVAVIR_TEST_CAMERA", "1"}}));
  ASSERT_TRUE(a.WaitLog("Join room", 60000)) << a.Log().toStdString();
  ASSERT_TRUE(b.WaitLog("Join room", 60000)) << b.Log().toStdString();
  const QString numA = NumberOf(a), numB = NumberOf(b);
  ASSERT_FALSE(numA.isEmpty()) << a.Log().toStdString();
  struct DumpLogs {
    ClientProcess &a, &b;
    ~DumpLogs() {
      if (!::testing::Test::HasFailure()) return;
      std::printf("---- A ----\n%s\n---- B ----\n%s\n", a.Log().right(6000).toUtf8().constData(),
                  b.Log().right(6000).toUtf8().constData());
    }
  } dump{a, b};
  // Both hold a video link: Berta's wall shows the cameras over her whole screen.
  host.Send("grant " + numB + " video");
  ASSERT_TRUE(b.WaitLog(numB + "[status=1]; for video", 20000)) << b.Log().right(3000).toStdString();
  ASSERT_TRUE(Grant(host, a, numA, display_)) << a.WidgetDump().toStdString();
  ASSERT_TRUE(WaitFor([&] { return a.Widgets().value("MainWnd/pushButton_desktop").enabled; }, 20000));

  // Berta's screen is watched from the moment Anna shares: once the viewer is up and the wall
  // has gone small, the screen is taken at once.
  std::atomic<bool> stop{false}, taken{false};
  QImage first;
  std::thread watch([&] {
    QElapsedTimer since;
    since.start();
    while (!stop && since.elapsed() < 120000) {
      const auto widgets = b.WidgetList();
      bool viewer = false;
      QRect wall;
      for (const auto& w : widgets) {
        if (w.first.startsWith("DesktopWnd/")) viewer = true;
        if (w.first.endsWith("VideoWnd/VideoWnd_render")) wall = w.second.rect;
      }
      if (viewer && !wall.isEmpty() && wall.width() < kW * 3 / 4) {
        first = GrabOn(second_.name(), tmp_.filePath("first-frame.png"));
        taken = true;
        return;
      }
      QThread::msleep(20);
    }
  });
  struct Join {
    std::thread& t;
    std::atomic<bool>& stop;
    ~Join() {
      stop = true;
      if (t.joinable()) t.join();
    }
  } join{watch, stop};

  const QString started = "DesktopActive() emit OriPosition";
  for (int i = 0; i < 3 && !a.Log().contains(started); ++i) {
    if (i > 0) QThread::msleep(2100);
    EXPECT_TRUE(ClickOn(a, display_, "MainWnd/pushButton_desktop"));
    WaitFor([&] { return a.Log().contains(started); }, 20000);
  }
  ASSERT_TRUE(a.Log().contains(started)) << "Anna's share did not start";
  ASSERT_TRUE(b.WaitLog("go into UpdateDeskActive = 1", 60000)) << b.Log().right(3000).toStdString();
  ASSERT_TRUE(WaitFor([&] { return taken.load(); }, 60000)) << "Berta's viewer never came up under a small wall";
  watch.join();
  ASSERT_EQ(first.size(), QSize(kW, kH));
  const QString shots = ScreensDir();
  if (!shots.isEmpty()) first.save(shots + "/desktop-share-first-frame-viewer.png");
  // Where the full-size wall lay and the viewer now shows: black, or already Anna's screen.
  const double black = BlackShare(first, kCompared);
  const double psnr = PsnrY(first, picA, kCompared);
  EXPECT_TRUE(black > 0.95 || psnr > 20.0)
      << "the viewer's first frame shows neither black nor the share (black " << black << ", PSNR " << psnr
      << "): " << tmp_.filePath("first-frame.png").toStdString();

  // The share settles on Berta's screen.
  double settled = 0;
  EXPECT_TRUE(WaitFor(
      [&] {
        settled = PsnrY(Grab(second_.name(), tmp_.filePath("viewer.png")), picA, kCompared);
        return settled > 30.0;
      },
      30000))
      << "viewer PSNR " << settled;

  // The host takes the right back for itself, mid-share.
  ASSERT_TRUE(WaitFor([&] {
    WidgetInfo wall;
    return a.WaitWidget("VideoWnd/VideoWnd_render", &wall, 1000) && wall.rect.width() < kW * 3 / 4;
  }, 20000)) << "Anna's wall never went small for her share\n" << a.WidgetDump().toStdString();
  host.Send("grant " + hostNumber + " desk");
  // Anna's share ends: Berta's viewer goes, Anna's wall fills her screen again.
  EXPECT_TRUE(b.WaitLog("go into UpdateDeskActive = 0", 30000)) << b.Log().right(3000).toStdString();
  WidgetInfo wall;
  EXPECT_TRUE(WaitFor([&] {
    return a.WaitWidget("VideoWnd/VideoWnd_render", &wall, 1000) && wall.rect.width() >= kW * 3 / 4;
  }, 20000)) << "Anna's wall stays at " << wall.rect.width() << "x" << wall.rect.height() << "\n"
             << a.WidgetDump().toStdString();
  // Her tool bar asks for the desktop again, and the request reaches the host.
  ASSERT_TRUE(OnDisplay(display_, [&] { return ShowToolBar(a); })) << a.WidgetDump().toStdString();
  EXPECT_TRUE(a.WaitWidget("ToolsWnd/label_4", nullptr, 20000, QString::fromUtf8("申请投屏")))
      << a.WidgetDump().toStdString();
  ASSERT_TRUE(WaitFor([&] { return a.Widgets().value("ToolsWnd/pushButton_desktop").enabled; }, 20000))
      << "申请投屏 stays disabled after the right was taken back\n" << a.WidgetDump().toStdString();
  if (!shots.isEmpty()) Grab(display_, shots + "/desktop-share-right-taken-back-member.png");
  ASSERT_TRUE(OnDisplay(display_, [&] { return a.Click("ToolsWnd/pushButton_desktop"); }));
  EXPECT_TRUE(host.WaitLine(numA + ":3", 20000)) << host.output().toStdString();
  EXPECT_TRUE(a.WaitWidget("ToolsWnd/label_4", nullptr, 20000, QString::fromUtf8("取消投屏申请")))
      << a.WidgetDump().toStdString();
}

}  // namespace
