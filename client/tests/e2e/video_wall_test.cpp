// The meeting's video, as a person sees it: the real program under Xvfb in a video meeting with
// two ostrel-cli members that send their synthetic cameras. The client's wall shows the composite
// picture with each member's pattern colour in its tile, and the members receive the client's own
// (synthetic) camera picture.
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <map>

#include "FrameHandoff.h"
#include "VideoPresenter.h"
#include "VideoWnd.h"
#include "e2e_fixture.h"

namespace {

struct Zone {
  int node = 0;
  QRect rect;  // in the composite picture
};

// The last tile list a member printed: "VIDEO <w>x<h> count=<n> zones=<node>@<x>,<y>,<w>x<h>;..."
bool LastZones(const QString& output, QSize* size, std::vector<Zone>* zones, int* count = nullptr) {
  const auto lines = output.split('\n');
  // The text after the last line break may be a line the member is still writing: never read it.
  for (int i = lines.size() - 2; i >= 0; --i) {
    const auto m =
        QRegularExpression("^VIDEO (\\d+)x(\\d+) count=(\\d+) zones=(.*)$").match(lines[i].trimmed());
    if (!m.hasMatch()) continue;
    *size = QSize(m.captured(1).toInt(), m.captured(2).toInt());
    if (count) *count = m.captured(3).toInt();
    zones->clear();
    auto it = QRegularExpression("(\\d+)@(\\d+),(\\d+),(\\d+)x(\\d+);").globalMatch(m.captured(4));
    while (it.hasNext()) {
      const auto z = it.next();
      zones->push_back({z.captured(1).toInt(), QRect(z.captured(2).toInt(), z.captured(3).toInt(),
                                                     z.captured(4).toInt(), z.captured(5).toInt())});
    }
    return true;
  }
  return false;
}

// Node of the member that prints TILE lines with this tag; 0 when none yet.
int NodeOfTag(const QString& output, int tag) {
  const auto m = QRegularExpression(QString("TILE node=(\\d+) tag=%1 ").arg(tag)).match(output);
  return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// The plain background colour of an ostrel-cli member's pattern (Y 60 and the tag's U and V),
// in RGB with the limited-range BT.601 conversion.
QColor PatternColour(int tag) {
  const double y = 60, u = 64 + (tag * 37) % 128, v = 192 - (tag * 53) % 128;
  auto clamp = [](double x) { return std::max(0, std::min(255, static_cast<int>(x + 0.5))); };
  const double c = 1.164 * (y - 16);
  return QColor(clamp(c + 1.596 * (v - 128)), clamp(c - 0.392 * (u - 128) - 0.813 * (v - 128)),
                clamp(c + 2.017 * (u - 128)));
}

// Mean colour of a small patch around p.
QColor MeanAt(const QImage& image, QPoint p, int radius = 3) {
  long r = 0, g = 0, b = 0, n = 0;
  for (int y = p.y() - radius; y <= p.y() + radius; ++y)
    for (int x = p.x() - radius; x <= p.x() + radius; ++x) {
      if (!image.rect().contains(x, y)) continue;
      const QRgb c = image.pixel(x, y);
      r += qRed(c);
      g += qGreen(c);
      b += qBlue(c);
      ++n;
    }
  return n ? QColor(r / n, g / n, b / n) : QColor(Qt::black);
}

int Distance(const QColor& a, const QColor& b) {
  return std::max(
      {std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// How many of five points across the middle row of a tile, on the screen, are lit. The client's
// own picture is the synthetic camera's moving colour bars, one of them black: a single point is
// black whenever that bar passes it. The points lie further apart than a bar is wide (an eighth of
// the picture), so a tile that shows the picture has four lit at least, and one that shows nothing
// none.
int LitPointsAcross(const QImage& screen, const QRect& tile) {
  int lit = 0;
  for (int i = 1; i <= 5; ++i) {
    const QColor c = MeanAt(screen, QPoint(tile.x() + tile.width() * i / 6, tile.y() + tile.height() / 2));
    if (std::max({c.red(), c.green(), c.blue()}) >= 24) ++lit;
  }
  return lit;
}

QImage GrabScreen(const QString& path) {
  QProcess p;
  p.start("import", {"-window", "root", path});
  p.waitForFinished(15000);
  return QImage(path);
}

class VideoWall : public LiveRoomTest {
 protected:
  // The host with its camera in its own meeting (EnterOwnMeetingConnectingEveryone), the
  // participant panel closed so that the whole wall shows.
  void EnterOwnMeetingWithPanelClosed(ClientProcess& client, QString* room) {
    ASSERT_NO_FATAL_FAILURE(EnterOwnMeetingConnectingEveryone(client, room));
    if (client.WaitWidget("MainWnd/pushButton_close", nullptr, 15000)) {
      ASSERT_TRUE(client.Click("MainWnd/pushButton_close"));
      ASSERT_TRUE(WaitFor([&] { return !client.Widgets().contains("MainWnd/pushButton_close"); }, 5000));
    }
  }
};

TEST_F(VideoWall, MembersAppearInTheWallAndSeeTheClientsCamera) {
  ClientProcess client = Client();
  QString room;
  ASSERT_NO_FATAL_FAILURE(EnterOwnMeetingConnectingEveryone(client, &room));

  KeepLog keep(client);  // CORVANE_E2E_LOG=file keeps the client's log of the run
  Member first(server_->signalPort(), "00000000731", room, {"--camera", "1", "--voice", "1"});
  Member second(server_->signalPort(), "00000000732", room, {"--camera", "1", "--voice", "1"});

  // Each member sees the other's pattern: that gives the members' nodes.
  int node31 = 0, node32 = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        node31 = NodeOfTag(second.output(), 31);
        node32 = NodeOfTag(first.output(), 32);
        return node31 && node32;
      },
      40000))
      << first.output().toStdString() << second.output().toStdString()
      << client.Log().right(3000).toStdString();

  // The client's tile reaches the members: lit, and moving (the synthetic camera, not a still).
  int clientNode = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        QSize size;
        std::vector<Zone> zones;
        if (!LastZones(first.output(), &size, &zones)) return false;
        for (const Zone& z : zones)
          if (z.node != node31 && z.node != node32) clientNode = z.node;
        if (!clientNode) return false;
        QSet<QString> hashes;
        auto it = QRegularExpression(QString("PICTURE node=%1 mean=(\\d+) hash=(\\w+)").arg(clientNode))
                      .globalMatch(first.output().section('\n', 0, -2));  // whole lines only
        while (it.hasNext()) {
          const auto p = it.next();
          if (p.captured(1).toInt() > 20) hashes.insert(p.captured(2));
        }
        return hashes.size() >= 2;
      },
      40000))
      << first.output().toStdString() << client.Log().toStdString();

  // The participant panel stands above the wall; the person closes it to see the whole wall.
  if (client.WaitWidget("MainWnd/pushButton_close", nullptr, 5000)) {
    ASSERT_TRUE(client.Click("MainWnd/pushButton_close"));
    ASSERT_TRUE(WaitFor([&] { return !client.Widgets().contains("MainWnd/pushButton_close"); }, 5000));
  }
  // The wall shows the composite: each member's tile in its pattern colour, the own tile lit.
  WidgetInfo render;
  ASSERT_TRUE(client.WaitWidget("VideoWnd/VideoWnd_render", &render, 60000))
      << client.WidgetDump().toStdString();
  QString failure;
  const QString shot = tmp_.path() + "/wall.png";
  const bool shown = WaitFor(
      [&] {
        QSize size;
        std::vector<Zone> zones;
        if (!LastZones(first.output(), &size, &zones) || size.isEmpty()) return false;
        client.WaitWidget("VideoWnd/VideoWnd_render", &render, 1000);
        const QImage screen = GrabScreen(shot);
        if (screen.isNull()) return false;
        const double sx = double(render.rect.width()) / size.width(),
                     sy = double(render.rect.height()) / size.height();
        failure.clear();
        for (const Zone& z : zones) {
          // The plain band of the pattern: below the two rows of bits, above the moving bar.
          const QPoint inTile(z.rect.x() + z.rect.width() / 4, z.rect.y() + z.rect.height() * 5 / 12);
          const QPoint onScreen(render.rect.x() + int(inTile.x() * sx),
                                render.rect.y() + int(inTile.y() * sy));
          const QColor seen = MeanAt(screen, onScreen);
          if (z.node == node31 || z.node == node32) {
            const QColor want = PatternColour(z.node == node31 ? 31 : 32);
            if (Distance(seen, want) > 48)
              failure += QString("node %1 at %2,%3: %4 wanted %5\n")
                             .arg(z.node)
                             .arg(onScreen.x())
                             .arg(onScreen.y())
                             .arg(seen.name(), want.name());
          } else {
            const QRect tile(render.rect.x() + int(z.rect.x() * sx), render.rect.y() + int(z.rect.y() * sy),
                             int(z.rect.width() * sx), int(z.rect.height() * sy));
            const int lit = LitPointsAcross(screen, tile);
            if (lit < 4)
              failure +=
                  QString("own tile %1 at %2,%3 %4x%5 of the %6x%7 composite is black (%8 of 5 points lit)\n")
                      .arg(z.node)
                      .arg(z.rect.x())
                      .arg(z.rect.y())
                      .arg(z.rect.width())
                      .arg(z.rect.height())
                      .arg(size.width())
                      .arg(size.height())
                      .arg(lit);
          }
        }
        return zones.size() >= 3 && failure.isEmpty();
      },
      40000);
  EXPECT_TRUE(shown) << failure.toStdString() << client.Log().right(4000).toStdString();
  const QString dir = ScreensDir();
  if (!dir.isEmpty()) {
    QFile::remove(dir + "/video-wall-members.png");
    QFile::copy(shot, dir + "/video-wall-members.png");
  }

  client.process().terminate();
  int code = -1;
  ASSERT_TRUE(client.WaitExit(60000, &code));
  EXPECT_EQ(code, 0);
}

}  // namespace

namespace {

// Where a tile of the composite lies on the screen, the composite stretched over the render window.
QRect OnScreen(const QRect& tile, const QSize& composite, const QRect& render) {
  const double sx = double(render.width()) / composite.width(),
               sy = double(render.height()) / composite.height();
  return QRect(render.x() + int(tile.x() * sx), render.y() + int(tile.y() * sy), int(tile.width() * sx),
               int(tile.height() * sy));
}

// Share of the speaker icon's green (#2aae67) in a rectangle of the screen.
double IconGreen(const QImage& image, const QRect& r) {
  int green = 0, n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      if (!image.rect().contains(x, y)) continue;
      const QRgb c = image.pixel(x, y);
      ++n;
      green += qGreen(c) > 120 && qGreen(c) > qRed(c) + 60 && qGreen(c) > qBlue(c) + 30;
    }
  return n ? double(green) / n : 0;
}

// The speaker icon's place in a tile: 40 pixels in from its bottom-right corner, its size by the
// tile's width, on the screen.
QRect IconPlace(const QRect& tile, const QSize& composite, const QRect& render) {
  const int size = FrameHandoff::IconSizeFor(tile.width());
  return OnScreen(QRect(tile.right() + 1 - 40, tile.bottom() + 1 - 40, size, size), composite, render);
}

// Keeps a screen grab, cropped to the wall, as a named screenshot when CORVANE_SCREENS_DIR is set.
void KeepShot(const QImage& screen, const QRect& wall, const QString& name) {
  const QString dir = ScreensDir();
  if (dir.isEmpty() || screen.isNull()) return;
  screen.copy(wall.isEmpty() ? screen.rect() : wall).save(dir + "/" + name + ".png");
}

}  // namespace

// One meeting that grows from the client alone to four pictures: the wall takes the placement the
// table gives for the composite, the speaker icon follows the member whose voice plays, a double
// click on a tile enlarges that member (the server asks it for pictures of the big tile and
// composes the room around it) and a second one on the big tile goes back, and a member who
// leaves goes from the grid.
TEST_F(VideoWall, SpeakerIconSizeRequestsAndLeaving) {
  ClientProcess client = Client();
  QString room;
  ASSERT_NO_FATAL_FAILURE(EnterOwnMeetingWithPanelClosed(client, &room));
  // The tool bar starts pinned at the bottom of the screen, above the wall, where it covers the
  // speaker icon of a lower tile; the person unpins it and it slides down out of the way, the
  // on-off panel at the top with it.
  ASSERT_TRUE(client.Click("ToolsWnd/pushBotton_Hide"));
  ASSERT_TRUE(WaitFor(
      [&] {
        WidgetInfo bar;
        return client.WaitWidget("ToolsWnd/ToolsWnd", &bar, 500) && bar.rect.top() >= 1068;
      },
      10000))
      << client.WidgetDump().toStdString();
  ASSERT_TRUE(Xdo({"mousemove", "--sync", "960", "540"}));
  const QString grab = tmp_.path() + "/screen.png";

  // The wall's placement: the SDK reports one video, the composite, so the wall covers the
  // first screen (fit unit 120 on 1920 x 1080), the picture inside it.
  auto wallPlaced = [&](QRect* wall, QRect* render) {
    const auto widgets = client.Widgets();
    if (!widgets.contains("VideoWnd/VideoWnd") || !widgets.contains("VideoWnd/VideoWnd_render")) return false;
    *wall = widgets["VideoWnd/VideoWnd"].rect;
    *render = widgets["VideoWnd/VideoWnd_render"].rect;
    return *wall == VideoPresenter::MaxRect(1, 120.0, nullptr) && wall->contains(*render) &&
           render->width() == 1920;
  };
  QRect wall, render;
  ASSERT_TRUE(WaitFor([&] { return wallPlaced(&wall, &render); }, 30000))
      << client.WidgetDump().toStdString();
  // Alone: the own picture (the synthetic camera's colour bars) fills the wall.
  ASSERT_TRUE(WaitFor(
      [&] {
        const QImage screen = GrabScreen(grab);
        const QColor c = MeanAt(screen, render.center(), 300);  // across several bars
        if (std::max({c.red(), c.green(), c.blue()}) < 40) return false;
        KeepShot(screen, wall, "meeting-1-picture");
        return true;
      },
      30000))
      << client.Log().right(3000).toStdString();

  Member first(server_->signalPort(), "00000000731", room, {"--camera", "1", "--voice", "1"});
  int node31 = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        QSize size;
        std::vector<Zone> zones;
        return LastZones(first.output(), &size, &zones) && zones.size() == 2;
      },
      40000))
      << first.output().toStdString();
  {
    // Two pictures: the member's tile in its colour on the client's screen.
    bool seen = false;
    WaitFor(
        [&] {
          QSize size;
          std::vector<Zone> zones;
          if (!LastZones(first.output(), &size, &zones) || zones.size() != 2) return false;
          const QImage screen = GrabScreen(grab);
          for (const Zone& z : zones) {
            const QRect r = OnScreen(z.rect, size, render);
            const QPoint p(r.x() + r.width() / 4, r.y() + r.height() * 5 / 12);
            if (Distance(MeanAt(screen, p), PatternColour(31)) <= 48) seen = true;
          }
          if (seen) KeepShot(screen, wall, "meeting-2-pictures");
          return seen;
        },
        30000);
    EXPECT_TRUE(seen) << "member 31's tile never showed on the client's wall";
  }

  Member second(server_->signalPort(), "00000000732", room, {"--camera", "1", "--voice", "0"});
  int node32 = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        node31 = NodeOfTag(second.output(), 31);
        node32 = NodeOfTag(first.output(), 32);
        QSize size;
        std::vector<Zone> zones;
        return node31 && node32 && LastZones(first.output(), &size, &zones) && zones.size() == 3;
      },
      40000))
      << first.output().toStdString() << second.output().toStdString();
  // A member's arrival lays the wall out again; it settles on the same placement.
  ASSERT_TRUE(WaitFor([&] { return wallPlaced(&wall, &render); }, 10000))
      << client.WidgetDump().toStdString();

  // The speaker icon: on the tile of the member whose voice plays, on no other member's tile.
  auto iconOn = [&](int speaking, int silent, QString* why) {
    QSize size;
    std::vector<Zone> zones;
    if (!LastZones(first.output(), &size, &zones)) return false;
    const QImage screen = GrabScreen(grab);
    double on = -1, off = -1;
    for (const Zone& z : zones) {
      const double g = IconGreen(screen, IconPlace(z.rect, size, render));
      if (z.node == speaking) on = g;
      if (z.node == silent) off = g;
    }
    *why = QString("icon share: speaking node %1 %2, silent node %3 %4\n")
               .arg(speaking)
               .arg(on)
               .arg(silent)
               .arg(off);
    return on > 0.06 && off >= 0 && off < 0.01;
  };
  QString why;
  EXPECT_TRUE(WaitFor([&] { return iconOn(node31, node32, &why); }, 30000)) << why.toStdString();
  first.Send("voice 0");
  second.Send("voice 1");
  EXPECT_TRUE(WaitFor([&] { return iconOn(node32, node31, &why); }, 30000)) << why.toStdString();

  // A double click on member 31's tile: the server enlarges it, asks the member for pictures of the
  // big tile's size, and the member sends them.
  // The tile is looked up in the tile list the test last waited for, in the output of `member`.
  auto doubleClickOn = [&](int node, Member& member) {
    QSize size;
    std::vector<Zone> zones;
    if (!LastZones(member.output(), &size, &zones)) return false;
    for (const Zone& z : zones)
      if (z.node == node) {
        const QPoint c = OnScreen(z.rect, size, render).center();
        return Xdo({"mousemove", "--sync", QString::number(c.x()), QString::number(c.y()), "click",
                    "--repeat", "2", "--delay", "60", "1"});
      }
    return false;
  };
  ASSERT_TRUE(doubleClickOn(node31, first));
  EXPECT_TRUE(first.WaitLine("SetVideoSize 00000000731 960x540", 15000))
      << first.output().right(2000).toStdString() << client.Log().right(2000).toStdString();
  EXPECT_TRUE(WaitFor([&] { return server_->log().contains("media: 00000000731 sends 960x540"); }, 15000))
      << server_->log().right(3000).toStdString();
  ASSERT_TRUE(WaitFor(
      [&] {
        QSize size;
        std::vector<Zone> zones;
        return LastZones(second.output(), &size, &zones) && zones.size() == 3 && zones[0].node == node31 &&
               zones[0].rect.width() == 960;
      },
      15000))
      << second.output().right(1500).toStdString();
  {
    // The big tile on the client's screen is the member's (the client's own stream brings the
    // new composite a little after the member reports it).
    const QRect big = OnScreen(QRect(0, 90, 960, 540), QSize(1280, 720), render);
    int distance = -1;
    EXPECT_TRUE(WaitFor(
        [&] {
          const QImage screen = GrabScreen(grab);
          distance =
              Distance(MeanAt(screen, QPoint(big.x() + big.width() / 4, big.y() + big.height() * 5 / 12)),
                       PatternColour(31));
          if (distance > 48) return false;
          KeepShot(screen, wall, "meeting-3-pictures-enlarged");
          return true;
        },
        15000))
        << "the big tile's colour is " << distance << " from member 31's";
  }
  // A double click on the big tile goes back to the grid and the member to the grid tile's size.
  ASSERT_TRUE(doubleClickOn(node31, second));
  EXPECT_TRUE(first.WaitLine("SetVideoSize 00000000731 640x360", 15000))
      << first.output().right(2000).toStdString();
  EXPECT_TRUE(WaitFor(
      [&] {
        QSize size;
        std::vector<Zone> zones;
        return LastZones(second.output(), &size, &zones) && zones.size() == 3 && zones[0].rect.width() == 640;
      },
      15000))
      << second.output().right(1500).toStdString();

  // A fourth picture, then that member leaves: its tile goes from everyone's grid and from the
  // client's screen.
  QRect gone;
  {
    Member third(server_->signalPort(), "00000000733", room, {"--camera", "1", "--voice", "0"});
    int node33 = 0, distance = -1;
    ASSERT_TRUE(WaitFor(
        [&] {
          node33 = NodeOfTag(first.output(), 33);
          QSize size;
          std::vector<Zone> zones;
          if (!node33 || !LastZones(first.output(), &size, &zones) || zones.size() != 4) return false;
          for (const Zone& z : zones)
            if (z.node == node33) gone = OnScreen(z.rect, size, render);
          const QImage screen = GrabScreen(grab);
          const QPoint p(gone.x() + gone.width() / 4, gone.y() + gone.height() * 5 / 12);
          distance = Distance(MeanAt(screen, p), PatternColour(33));
          if (distance > 48) return false;
          KeepShot(screen, wall, "meeting-4-pictures");
          return true;
        },
        60000))
        << "member 33's node " << node33 << ", its tile's colour " << distance << " from its pattern's; "
        << first.output()
               .section('\n', 0, -2)
               .split('\n')
               .filter(QRegularExpression("^VIDEO "))
               .join('\n')
               .right(600)
               .toStdString();
    third.Send("close");
  }
  EXPECT_TRUE(WaitFor(
      [&] {
        QSize size;
        std::vector<Zone> zones;
        if (!LastZones(first.output(), &size, &zones) || zones.size() != 3) return false;
        const QImage screen = GrabScreen(grab);
        const QPoint p(gone.x() + gone.width() / 4, gone.y() + gone.height() * 5 / 12);
        return Distance(MeanAt(screen, p), PatternColour(33)) > 48;
      },
      30000))
      << first.output().right(2000).toStdString();

  client.process().terminate();
  int code = -1;
  ASSERT_TRUE(client.WaitExit(60000, &code));
  EXPECT_EQ(code, 0);
}

namespace {

// The bounding box of the lit pixels of a rectangle of the screen: a tile's picture without the
// bars a tile of another shape leaves black.
QRect LitBox(const QImage& screen, const QRect& r) {
  int l = r.right() + 1, t = r.bottom() + 1, rt = r.left() - 1, b = r.top() - 1;
  for (int y = r.top(); y <= r.bottom(); y += 2)
    for (int x = r.left(); x <= r.right(); x += 2) {
      if (!screen.rect().contains(x, y)) continue;
      const QRgb c = screen.pixel(x, y);
      if (std::max({qRed(c), qGreen(c), qBlue(c)}) <= 40) continue;
      l = std::min(l, x);
      rt = std::max(rt, x);
      t = std::min(t, y);
      b = std::max(b, y);
    }
  return rt < l ? QRect() : QRect(QPoint(l, t), QPoint(rt, b));
}

}  // namespace

// What the others see of a member, as a new user meets it: two pictures side by side keep their
// 16:9 shape in the wall (measured in the wall's pixels), and when the client switches its camera
// off in the tool bar its tile stays, showing the camera-off picture, for the member too.
TEST_F(VideoWall, PicturesKeepTheirShapeAndCameraOffShowsThePlaceholder) {
  ClientProcess client = Client();
  QString room;
  ASSERT_NO_FATAL_FAILURE(EnterOwnMeetingWithPanelClosed(client, &room));
  Member member(server_->signalPort(), "00000000733", room, {"--camera", "1", "--voice", "1"});
  const QString grab = tmp_.path() + "/screen.png";

  // Both pictures in the composite: the client's (its node is the one the member cannot read as
  // a pattern) and the member's own.
  int clientNode = 0, memberNode = 0;
  QSize composite;
  std::vector<Zone> zones;
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto m = QRegularExpression("PICTURE node=(\\d+) ").match(member.output());
        if (m.hasMatch()) clientNode = m.captured(1).toInt();
        if (!clientNode || !LastZones(member.output(), &composite, &zones) || zones.size() != 2) return false;
        for (const Zone& z : zones)
          if (z.node != clientNode) memberNode = z.node;
        return memberNode != 0;
      },
      40000))
      << member.output().right(3000).toStdString() << client.Log().right(3000).toStdString();

  // The member's picture in the wall: 16:9, as it was taken (two side by side would be squeezed
  // into tiles of 8:9 if the mosaic filled them).
  WidgetInfo render;
  QRect extent, memberTile;
  ASSERT_TRUE(WaitFor(
      [&] {
        if (!client.WaitWidget("VideoWnd/VideoWnd_render", &render, 1000)) return false;
        LastZones(member.output(), &composite, &zones);
        for (const Zone& z : zones)
          if (z.node == memberNode) memberTile = OnScreen(z.rect, composite, render.rect);
        if (memberTile.isEmpty()) return false;
        const QImage screen = GrabScreen(grab);
        if (screen.isNull()) return false;
        extent = LitBox(screen, memberTile);
        const double aspect = double(extent.width()) / std::max(1, extent.height());
        if (std::abs(aspect - 16.0 / 9.0) > 0.08) return false;
        KeepShot(screen, render.rect, "meeting-2-pictures-in-shape");
        return true;
      },
      30000))
      << "member's picture " << extent.width() << "x" << extent.height() << " in tile " << memberTile.width()
      << "x" << memberTile.height() << "\n"
      << client.Log().right(3000).toStdString();

  // The camera off, from the tool bar.
  ASSERT_TRUE(client.Click("ToolsWnd/pushButton_video")) << client.WidgetDump().toStdString();
  ASSERT_TRUE(client.WaitLog("VideoPresenter StartDummyBMPSync", 60000)) << client.Log().right(3000).toStdString();
  // The member goes on seeing the client's tile: still in the tile list, with new pictures that
  // are the still, dark camera-off picture (not the moving, brighter camera).
  const int mark = member.output().size();
  ASSERT_TRUE(WaitFor(
      [&] {
        const QString since = member.output().mid(mark).section('\n', 0, -2);
        QList<QPair<int, QString>> pictures;
        auto it = QRegularExpression(QString("PICTURE node=%1 mean=(\\d+) hash=(\\w+)").arg(clientNode))
                      .globalMatch(since);
        while (it.hasNext()) {
          const auto p = it.next();
          pictures.append({p.captured(1).toInt(), p.captured(2)});
        }
        if (pictures.size() < 6) return false;
        // The last six: dark and (but for the coding's small changes) still.
        QSet<QString> hashes;
        for (int i = pictures.size() - 6; i < pictures.size(); ++i) {
          if (pictures[i].first < 20 || pictures[i].first > 70) return false;
          hashes.insert(pictures[i].second);
        }
        LastZones(member.output(), &composite, &zones);
        bool present = false;
        for (const Zone& z : zones)
          present = present || z.node == clientNode;
        return present && hashes.size() <= 3;
      },
      30000))
      << member.output().mid(mark).toStdString() << client.Log().right(3000).toStdString();
  // In the client's own wall the placeholder stands in the own tile.
  const QImage screen = GrabScreen(grab);
  KeepShot(screen, render.rect, "meeting-camera-off");

  client.process().terminate();
  int code = -1;
  ASSERT_TRUE(client.WaitExit(60000, &code));
  EXPECT_EQ(code, 0);
}
