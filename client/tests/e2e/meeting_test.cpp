// The whole meeting as people hold it: three real clients against a real zovavir-server, each
// on an X server and a PulseAudio daemon of its own whose microphone says a tone of its own. The
// host logs in and starts a meeting; a member logs in and joins by the code; a guest joins by the
// code from the log-in window. The member raises a hand from the tool bar and the host allows it
// from the request notice; the guest gets the floor from its row. Each wall then shows the three
// cameras and each loudspeaker plays the other two tones, louder than the own. The host gives the
// member the desktop; the member shares its screen and draws on it with the pen, and the other
// two see the page and the line. The host removes the guest, the others leave with the tool bar's
// end button, no client crashes, and the server's memory comes back to what it was before the
// meeting (within 24 MiB).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <map>
#include <set>

#include "e2e_support.h"
#include "meeting_support.h"
#include "test_support.h"

namespace {

const char* kPassword = "corvane-demo";

// Resident memory of this process's child `name` in KiB; 0 when none.
long ChildRssKb(const QString& name) {
  const QString self = QString::number(QCoreApplication::applicationPid());
  for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
    QFile stat("/proc/" + pid + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QString line = QString::fromLatin1(stat.readAll());
    // pid (comm) state ppid ...
    const int close = line.lastIndexOf(')');
    if (close < 0 || line.mid(line.indexOf('(') + 1, close - line.indexOf('(') - 1) != name.left(15))
      continue;
    if (line.mid(close + 2).split(' ').value(1) != self) continue;
    QFile status("/proc/" + pid + "/status");
    if (!status.open(QIODevice::ReadOnly)) return 0;
    const auto m = QRegularExpression("VmRSS:\\s+(\\d+)").match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toLong() : 0;
  }
  return 0;
}

// The moving cameras a person's wall shows: tiles whose camera stamp counts on between two looks
// (each tile of the room's picture is one member's camera, so tiles count cameras). How far the
// pictures lag depends on the machine's load; that they move does not.
int MovingCameras(Person& p, QString* detail) {
  WidgetInfo render;
  if (!p.client->WaitWidget("VideoWnd/VideoWnd_render", &render, 2000)) {
    *detail = "no wall";
    return 0;
  }
  std::map<std::pair<int, int>, uint32_t> first;
  for (const auto& c : CamerasShown(GrabDisplay(p.x.display()), render.rect))
    first[{c.tile.x(), c.tile.y()}] = c.counter;
  int moving = 0;
  WaitFor(
      [&] {
        moving = 0;
        detail->clear();
        for (const auto& c : CamerasShown(GrabDisplay(p.x.display()), render.rect)) {
          const auto was = first.find({c.tile.x(), c.tile.y()});
          *detail += QString("tile %1,%2 counter %3 (was %4); ")
                         .arg(c.tile.x())
                         .arg(c.tile.y())
                         .arg(c.counter)
                         .arg(was == first.end() ? -1 : static_cast<long>(was->second));
          if (was != first.end() && c.counter > was->second) ++moving;
        }
        return moving >= 3;
      },
      8000);
  return moving;
}

// Presses the left button at `from`, moves in small steps to `to` and releases, paced like a hand
// so that the motion events are not merged into a few.
bool Drag(Person& p, QPoint from, QPoint to) {
  QStringList args{"mousemove", QString::number(from.x() + 3), QString::number(from.y() + 3), "mousemove",
                   "--sync",    QString::number(from.x()),     QString::number(from.y()),     "mousedown",
                   "1"};
  const int steps = 40;
  for (int i = 1; i <= steps; ++i) {
    const QPoint at = from + (to - from) * i / steps;
    args << "mousemove"
         << "--sync" << QString::number(at.x()) << QString::number(at.y()) << "sleep"
         << "0.015";
  }
  args << "mouseup"
       << "1";
  return XdoOn(p.x.display(), args);
}

// How many points of the horizontal line y, x in [x0, x1), show this colour (give or take a little).
int CountColour(const QImage& image, int y, int x0, int x1, QColor colour) {
  int n = 0;
  if (image.isNull() || y >= image.height()) return 0;
  for (int x = x0; x < std::min(x1, image.width()); ++x) {
    const QColor c = image.pixelColor(x, y);
    if (std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40 &&
        std::abs(c.blue() - colour.blue()) < 40)
      ++n;
  }
  return n;
}

// The part of a viewer's screen that the meeting's own windows (the small wall, the panel) leave
// uncovered while a share shows: the left half of the shared page's text.
const QRect kCompared(40, 80, 880, 900);

// The share steps: the host gives the member the desktop from its row, the member shares its
// screen (a known picture) from its panel and draws a red line on it with the pen; the host and
// the guest see the picture and then the line in their viewers. The member then puts the pen
// away and stops sharing, and both viewers go back to the wall.
void ShareAndDraw(Person& host, Person& member, Person& guest, const QImage& picture) {
  // The host's row for the member offers the desktop once the member has the floor.
  ASSERT_TRUE(ClickRow(host, "Alice", "pushButton_desktop_access"))
      << host.client->WidgetDump().toStdString();
  // The member's panel (put away for the wall) comes back from the tool bar with the desktop button.
  if (!member.client->WaitWidget("MainWnd/pushButton_desktop", nullptr, 3000))
    ASSERT_TRUE(BarPress(member, "pushBotton_Participant")) << member.client->WidgetDump().toStdString();
  ASSERT_TRUE(WaitFor(
      [&] {
        WidgetInfo w;
        return member.client->WaitWidget("MainWnd/pushButton_desktop", &w, 1000) && w.enabled;
      },
      30000))
      << member.Tail() << member.client->WidgetDump().toStdString();
  // The tool bar's desktop button now shares at once instead of asking.
  EXPECT_TRUE(member.client->WaitWidget("ToolsWnd/label_4", nullptr, 60000, QString::fromUtf8("投屏共享")))
      << member.client->WidgetDump().toStdString();

  // The viewers' participant panels stay above a remote desktop: they close them to see it.
  for (Person* viewer : {&host, &guest})
    if (viewer->client->WaitWidget("MainWnd/pushButton_close", nullptr, 2000)) {
      EXPECT_TRUE(viewer->Click("MainWnd/pushButton_close")) << viewer->name.toStdString();
      EXPECT_TRUE(WaitFor([&] { return !viewer->client->Widgets().contains("MainWnd/pushButton_close"); },
                          10000))
          << viewer->name.toStdString();
    }
  const QString key = "go into UpdateDeskActive = 1";
  const int hostBefore = host.client->Log().count(key), guestBefore = guest.client->Log().count(key);
  ASSERT_TRUE(member.Click("MainWnd/pushButton_desktop"));
  EXPECT_TRUE(member.client->WaitLog("DesktopActive() emit OriPosition", 60000)) << member.Tail();
  for (const auto& seen : {std::make_pair(&host, hostBefore), std::make_pair(&guest, guestBefore)}) {
    Person* viewer = seen.first;
    const int before = seen.second;
    EXPECT_TRUE(WaitFor([&] { return viewer->client->Log().count(key) > before; }, 30000))
        << viewer->name.toStdString() << viewer->Tail();
    double psnr = 0;
    EXPECT_TRUE(WaitFor(
        [&] {
          const QImage got = GrabDisplay(viewer->x.display());
          if (got.size() != picture.size()) return false;
          psnr = PsnrY(got.convertToFormat(QImage::Format_RGB32), picture, kCompared);
          return psnr > 30.0;
        },
        30000))
        << viewer->name.toStdString() << " sees the share at " << psnr << " dB";
    std::printf("%s sees the share: PSNR %.1f dB\n", viewer->name.toUtf8().constData(), psnr);
  }

  // The pen from the share panel, red, and a line across the page.
  ASSERT_TRUE(member.client->WaitWidget("SharesWnd/pushButton_draw", nullptr, 60000))
      << member.client->WidgetDump().toStdString();
  ASSERT_TRUE(WaitFor(
      [&] {
        return member.Click("SharesWnd/pushButton_draw") &&
               member.client->WaitWidget("PropertysWnd/horizontalSlider_pen_width", nullptr, 1500);
      },
      20000))
      << member.client->WidgetDump().toStdString();
  member.Shot("share-pen");
  const int x0 = 500, x1 = 1100, y = 560;
  bool drawn = false;
  for (int attempt = 0; attempt < 4 && !drawn; ++attempt) {
    ASSERT_TRUE(member.Click("PropertysWnd/pushButton_color_0"));
    ASSERT_TRUE(Drag(member, QPoint(x0, y), QPoint(x1, y)));
    drawn = WaitFor(
        [&] { return CountColour(GrabDisplay(member.x.display()), y, x0 + 50, x0 + 300, Qt::red) > 200; },
        5000);
  }
  ASSERT_TRUE(drawn) << member.Tail();
  for (Person* viewer : {&host, &guest}) {
    int red = 0;
    EXPECT_TRUE(WaitFor(
        [&] {
          red = CountColour(GrabDisplay(viewer->x.display()), y, x0 + 50, x0 + 300, Qt::red);
          return red > 200;
        },
        20000))
        << viewer->name.toStdString() << " sees " << red << " red points of the line";
    viewer->Shot("share-drawing");
  }

  // The pen goes back to the pointer; the member stops sharing and both viewers leave the share.
  ASSERT_TRUE(member.Click("SharesWnd/pushButton_mouse"));
  const QString off = "go into UpdateDeskActive = 0";
  const int hostOff = host.client->Log().count(off), guestOff = guest.client->Log().count(off);
  QThread::msleep(2100);  // the desktop button rests for two seconds after a click
  ASSERT_TRUE(WaitFor(
      [&] {
        WidgetInfo w;
        return member.client->WaitWidget("MainWnd/pushButton_desktop", &w, 1000) && w.enabled;
      },
      10000));
  ASSERT_TRUE(member.Click("MainWnd/pushButton_desktop"));
  EXPECT_TRUE(WaitFor([&] { return host.client->Log().count(off) > hostOff; }, 20000)) << host.Tail();
  EXPECT_TRUE(WaitFor([&] { return guest.client->Log().count(off) > guestOff; }, 20000)) << guest.Tail();
}

class Meeting : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ServerProcess>(QStringList{"--demo"});
    ASSERT_TRUE(server_->ok()) << server_->log().toStdString();
  }
  std::unique_ptr<Person> NewPerson(const QString& who, int hz) {
    auto p = std::make_unique<Person>(who, hz, server_->httpPort(), server_->wsPort());
    EXPECT_TRUE(p->x.ok() && p->pulse.ok() && p->client);
    return p;
  }
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(Meeting, ThreePeopleFromStartToEnd) {
  auto host = NewPerson("host", 500);
  auto member = NewPerson("member", 700);
  auto guest = NewPerson("guest", 900);
  ASSERT_TRUE(host->client && member->client && guest->client);
  // The members' cameras come on with the floor.
  ASSERT_TRUE(member->OpenCameraWithTheFloor() && guest->OpenCameraWithTheFloor());

  // The host logs in and starts a video meeting.
  ASSERT_TRUE(host->Start());
  ASSERT_TRUE(host->Type("LoginWnd/lineEdit_login_username", "host@demo")) << host->Tail();
  ASSERT_TRUE(host->Type("LoginWnd/lineEdit_login_password", kPassword));
  ASSERT_TRUE(host->Click("LoginWnd/pushButton_login"));
  ASSERT_TRUE(host->client->WaitWidget("ChooseWnd/pushButton_video")) << host->Tail();
  const long rssBefore = ChildRssKb("zovavir-server");
  ASSERT_GT(rssBefore, 0);
  ASSERT_TRUE(host->Click("ChooseWnd/pushButton_video"));
  ASSERT_TRUE(host->Click("ZovavirTheme/pushButton_OK")) << host->client->WidgetDump().toStdString();
  if (host->client->WaitWidget("MessageChooseWnd/pushButton_comfirm", nullptr, 8000)) {
    ASSERT_TRUE(host->Click("MessageChooseWnd/pushButton_comfirm"));
  }
  ASSERT_TRUE(host->client->WaitLog("Join room")) << host->Tail();
  const QString code = host->Room().right(8);
  ASSERT_FALSE(code.isEmpty());
  ASSERT_TRUE(host->client->WaitLog("step6: tvp run successful")) << host->Tail();

  // The member logs in and joins by the code from the home window. Its screen shows a known page
  // (another program's window) for the share later on.
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QImage picture = KnownPicture(QColor(30, 90, 160), "Alice's screen", false);
  ASSERT_TRUE(picture.save(tmp.filePath("alice.png")));
  PictureWindow page(member->x.display(), tmp.filePath("alice.png"));
  ASSERT_TRUE(member->Start());
  ASSERT_TRUE(member->Type("LoginWnd/lineEdit_login_username", "alice@demo")) << member->Tail();
  ASSERT_TRUE(member->Type("LoginWnd/lineEdit_login_password", kPassword));
  ASSERT_TRUE(member->Click("LoginWnd/pushButton_login"));
  ASSERT_TRUE(member->client->WaitWidget("ChooseWnd/pushButton_video")) << member->Tail();
  ASSERT_TRUE(member->Type("ChooseWnd/lineEdit_code", code));
  member->Shot("join-by-code");
  ASSERT_TRUE(member->Click("ChooseWnd/pushButton_login_zovavir"));
  ASSERT_TRUE(member->client->WaitLog("Join room"))
      << member->Tail() << member->client->WidgetDump().toStdString();
  EXPECT_TRUE(member->Room().endsWith(code));

  // The guest joins by the code and a nickname from the log-in window.
  ASSERT_TRUE(guest->Start());
  ASSERT_TRUE(guest->Type("LoginWnd/lineEdit_login_meetingcode", code)) << guest->Tail();
  ASSERT_TRUE(guest->Type("LoginWnd/lineEdit_zovavir_username", "Gast"));
  guest->Shot("guest-join");
  ASSERT_TRUE(guest->Click("LoginWnd/pushButton_login_zovavir"));
  ASSERT_TRUE(guest->client->WaitLog("Join room"))
      << guest->Tail() << guest->client->WidgetDump().toStdString();
  EXPECT_TRUE(guest->Room().endsWith(code));

  // The host's panel, opened from the tool bar, lists all three.
  if (!host->client->WaitWidget("MainWnd/label_name", nullptr, 3000))
    ASSERT_TRUE(BarPress(*host, "pushBotton_Participant")) << host->client->WidgetDump().toStdString();
  ASSERT_TRUE(host->client->WaitWidget("MainWnd/label_name", nullptr, 60000, QString::fromUtf8("参与人(3)")))
      << host->client->WidgetDump().toStdString();
  host->Shot("everyone-in");

  // The member raises a hand from the tool bar; the host sees the request on the member's row and
  // in the request notice, whose allow button gives the floor; the member's button becomes the
  // microphone.
  ASSERT_TRUE(RaiseHand(*member)) << member->Tail() << member->client->WidgetDump().toStdString();
  {
    WidgetInfo badge;
    EXPECT_TRUE(WaitFor(
        [&] {
          return RowWidget(*host, "Alice", "pushButton_tip", &badge) &&
                 badge.text.contains(QString::fromUtf8("申请发言"));
        },
        20000))
        << host->client->WidgetDump().toStdString();
  }
  ASSERT_TRUE(
      host->client->WaitWidget("ApplyInfoWnd/label_name", nullptr, 20000, QString::fromUtf8("申请发言")))
      << host->client->WidgetDump().toStdString();
  EXPECT_TRUE(host->client->WaitWidget("ApplyInfoWnd/label_name", nullptr, 60000, "Alice"))
      << host->client->WidgetDump().toStdString();
  host->Shot("hand-raised");
  ASSERT_TRUE(host->Click("ApplyInfoWnd/pushButton_apply", QString::fromUtf8("允许发言")));
  EXPECT_TRUE(member->client->WaitWidget("ToolsWnd/label_3", nullptr, 60000, QString::fromUtf8("麦克风")))
      << member->Tail() << member->client->WidgetDump().toStdString();
  member->Shot("hand-answered");
  WidgetInfo floor;
  EXPECT_TRUE(WaitFor(
      [&] {
        return RowWidget(*host, "Alice", "pushButton_video_access", &floor) &&
               floor.text == QString::fromUtf8("设为旁听");
      },
      20000))
      << host->client->WidgetDump().toStdString();
  // The guest gets the floor from its row.
  host->Shot("member-has-floor");
  ASSERT_TRUE(ClickRow(*host, "Gast", "pushButton_video_access")) << host->client->WidgetDump().toStdString();
  EXPECT_TRUE(WaitFor(
      [&] {
        return RowWidget(*host, "Gast", "pushButton_video_access", &floor) &&
               floor.text == QString::fromUtf8("设为旁听");
      },
      20000))
      << host->client->WidgetDump().toStdString();
  host->Shot("floor-given");

  // Each wall shows the three cameras (the members close their panels to see the whole wall).
  for (Person* p : {member.get(), guest.get()})
    if (p->client->WaitWidget("MainWnd/pushButton_close", nullptr, 3000))
      p->Click("MainWnd/pushButton_close");
  // The pinned tool bar keeps the on-off panel at the top of the screen, over the upper tiles'
  // time stamps: each person unpins the bar, and both slide out of the way.
  for (Person* p : {host.get(), member.get(), guest.get()}) {
    EXPECT_TRUE(p->Click("ToolsWnd/pushBotton_Hide")) << p->client->WidgetDump().toStdString();
    XdoOn(p->x.display(), {"mousemove", "--sync", "960", "300"});
  }
  for (Person* p : {host.get(), member.get(), guest.get()}) {
    EXPECT_TRUE(WaitFor(
        [&] {
          WidgetInfo bar;
          return p->client->WaitWidget("ToolsWnd/ToolsWnd", &bar, 500) && bar.rect.top() >= 1068;
        },
        15000))
        << p->name.toStdString() << p->client->WidgetDump().toStdString();
    EXPECT_TRUE(WaitFor(
        [&] {
          WidgetInfo panel;
          return !p->client->WaitWidget("MessageZovavirCodeWnd/MessageZovavirCodeWnd", &panel, 300) ||
                 panel.rect.bottom() <= 10;
        },
        5000))
        << p->name.toStdString() << " on-off panel still down: " << p->client->WidgetDump().toStdString();
    QString detail;
    EXPECT_TRUE(WaitFor([&] { return MovingCameras(*p, &detail) >= 3; }, 40000))
        << p->name.toStdString() << ": " << detail.toStdString() << p->Tail();
    p->Shot("wall");
  }

  // Each loudspeaker plays the other two tones, and not the own.
  for (Person* p : {host.get(), member.get(), guest.get()}) {
    std::map<int, double> heard;
    QString levels;
    const bool ok = WaitFor(
        [&] {
          heard = p->pulse.Heard({500, 700, 900}, 3000);
          levels.clear();
          for (const auto& kv : heard)
            levels += QString("%1 Hz: %2; ").arg(kv.first).arg(kv.second, 0, 'f', 0);
          for (const auto& kv : heard)
            if (kv.first > 0 && kv.first != p->tone && kv.second < 500) return false;
          return true;
        },
        30000);
    EXPECT_TRUE(ok) << p->name.toStdString() << " hears " << levels.toStdString() << "\n"
                    << p->pulse.Streams().toStdString() << p->Tail();
    // The own tone is not played back as such; it may come back faintly, as a member with the
    // floor also sends what its computer plays (the system sound), but below the others.
    double quietest = 1e9;
    for (const auto& kv : heard)
      if (kv.first > 0 && kv.first != p->tone) quietest = std::min(quietest, kv.second);
    EXPECT_LT(heard[p->tone], quietest) << p->name.toStdString() << " hears itself: " << levels.toStdString();
  }

  // The bars are pinned again for the steps that follow.
  for (Person* p : {host.get(), member.get(), guest.get()})
    EXPECT_TRUE(BarPress(*p, "pushBotton_Hide")) << p->name.toStdString();

  ShareAndDraw(*host, *member, *guest, picture);
  if (HasFatalFailure()) return;
  // The host closed its participant panel to watch the share: it opens it again.
  if (!host->client->WaitWidget("MainWnd/label_name", nullptr, 2000))
    ASSERT_TRUE(BarPress(*host, "pushBotton_Participant")) << host->client->WidgetDump().toStdString();

  // The host removes the guest through the member popup of its row. The more button opens and
  // closes the popup: it is pressed again only when no popup came of the press before.
  // The popup is clicked once it stands still where it was placed; a click that went nowhere
  // (the list unchanged, the popup still or no longer there) is tried once more.
  WidgetInfo remove;
  auto openPopup = [&] {
    bool popup = host->client->WaitWidget("MoreWnd/pushButton_remove", nullptr, 300);
    for (int attempt = 0; attempt < 3 && !popup; ++attempt) {
      ClickRow(*host, "Gast", "pushButton_more");
      popup = host->client->WaitWidget("MoreWnd/pushButton_remove", nullptr, 6000);
    }
    QRect was;
    return popup && WaitFor(
                        [&] {
                          if (!host->client->WaitWidget("MoreWnd/pushButton_remove", &remove, 1000))
                            return false;
                          const bool settled = remove.rect == was;
                          was = remove.rect;
                          QThread::msleep(200);
                          return settled;
                        },
                        10000);
  };
  ASSERT_TRUE(openPopup()) << host->client->WidgetDump().toStdString();
  host->Shot("remove-popup");
  const QString two = QString::fromUtf8("参与人(2)");
  bool removed = false;
  for (int attempt = 0; attempt < 2 && !removed; ++attempt) {
    if (attempt > 0) ASSERT_TRUE(openPopup()) << host->client->WidgetDump().toStdString();
    ASSERT_TRUE(ClickAt(host->x.display(), remove.rect.center()));
    removed = host->client->WaitWidget("MainWnd/label_name", nullptr, attempt == 0 ? 8000 : 20000, two);
  }
  EXPECT_TRUE(removed) << host->client->WidgetDump().toStdString();
  EXPECT_TRUE(guest->client->WaitWidget("", nullptr, 60000, QString::fromUtf8("你已被踢出房间")))
      << guest->Tail() << guest->client->WidgetDump().toStdString();
  guest->Shot("removed");
  // Its notice's button ends its client. A busy machine may show the notice before it takes
  // clicks: pressed again while it stays, as a user would.
  for (int press = 0; press < 3 && guest->client->process().state() != QProcess::NotRunning; ++press) {
    if (!guest->client->WaitWidget("MessageTipWnd/pushButton_ok", nullptr, 1000)) break;
    EXPECT_TRUE(guest->Click("MessageTipWnd/pushButton_ok")) << guest->client->WidgetDump().toStdString();
    guest->client->WaitExit(20000);
  }
  EXPECT_EQ(guest->client->process().state(), QProcess::NotRunning)
      << guest->Tail() << guest->client->WidgetDump().toStdString();

  // The others leave with the end button; no client crashed.
  Leave(*member);
  Leave(*host);
  Leave(*guest);
  for (Person* p : {host.get(), member.get(), guest.get()}) {
    int code = -1;
    EXPECT_TRUE(p->client->WaitExit(20000, &code)) << p->name.toStdString();
    EXPECT_EQ(p->client->process().exitStatus(), QProcess::NormalExit) << p->name.toStdString() << p->Tail();
    EXPECT_EQ(code, 0) << p->name.toStdString();
    EXPECT_FALSE(QFile::exists(p->client->dataDir() + "/DumpFile.dmp")) << p->name.toStdString();
  }

  // The meeting ends with its last member, and the server gives back what the meeting took, but
  // for what its threads' allocator arenas and the codecs' first use keep: 10 to 13 MiB after
  // one meeting of three on the machine this was written on. A meeting that kept its pictures
  // or its members' queues would stay far above that.
  const QRegularExpression ended("meeting \\d*" + code + " ended");
  ASSERT_TRUE(WaitFor([&] { return server_->log().contains(ended); }, 30000))
      << server_->log().right(3000).toStdString();
  long rssAfter = 0;
  const long toleranceKb = 24 * 1024;
  WaitFor(
      [&] {
        rssAfter = ChildRssKb("zovavir-server");
        return rssAfter <= rssBefore + toleranceKb;
      },
      15000);
  EXPECT_LE(rssAfter, rssBefore + toleranceKb)
      << "before " << rssBefore << " KiB, after " << rssAfter << " KiB";
  RecordProperty("server_rss_before_kib", static_cast<int>(rssBefore));
  RecordProperty("server_rss_after_kib", static_cast<int>(rssAfter));
  printf("server resident memory: before the meeting %ld KiB, after it %ld KiB\n", rssBefore, rssAfter);
}

}  // namespace
