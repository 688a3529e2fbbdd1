// Annotating a shared desktop in the real program under Xvfb against a real server, by X input
// events on the real widgets: the pen in two colours, the eraser over part of a line, and clear-all
// after the confirmation (declined once, then accepted). What the screen shows is read back from
// screenshots: in one client the sharer's own screen; with two clients on two X screens, the
// viewer's screen, where each step of the sharer's annotation must show.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <functional>

#include "e2e_fixture.h"

namespace {

// A synchronous move never ends when the pointer already stands at the target: step aside first.
QStringList MoveTo(QPoint p) {
  return {"mousemove", QString::number(p.x() + 3), QString::number(p.y() + 3), "mousemove",
          "--sync",    QString::number(p.x()),     QString::number(p.y())};
}

class Annotation : public LiveRoomTest {
 protected:
  void SetUp() override {
    LiveRoomTest::SetUp();
    if (HasFatalFailure()) return;
    display = qEnvironmentVariable("DISPLAY");
  }
  // A client whose settings ask before clearing all strokes.
  std::unique_ptr<ClientProcess> NewClient() {
    auto c = LiveRoomTest::NewClient();
    QSettings settings(c->dataDir() + "/Settings.ini", QSettings::IniFormat);
    settings.setValue("DrawClearConfirmActive", true);
    settings.setValue("DrawPenWidth", 8);
    settings.setValue("DrawEraserWidth", 12);
    return c;
  }
  // The screen that the checks read: the drawer's own, or the viewer's.
  QImage Screen(const QString& name) {
    const QString path = tmp_.path() + "/" + name + ".png";
    OnDisplay(watchDisplay, [&] {
      QProcess p;
      p.start("import", {"-window", "root", path});
      return p.waitForFinished(15000);
    });
    const QString keep = ScreensDir();
    if (!keep.isEmpty()) {
      QFile::remove(keep + "/" + name + ".png");
      QFile::copy(path, keep + "/" + name + ".png");
    }
    return QImage(path).convertToFormat(QImage::Format_RGB32);
  }
  // How many points of the horizontal line y, x in [x0, x1), show this colour (give or take a
  // little).
  static int Count(const QImage& image, int y, int x0, int x1, QColor colour) {
    int n = 0;
    if (image.isNull()) return 0;
    for (int x = x0; x < x1; ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40 &&
          std::abs(c.blue() - colour.blue()) < 40)
        ++n;
    }
    return n;
  }
  bool Xdraw(const QStringList& args) {
    return OnDisplay(drawDisplay, [&] { return Xdo(args); });
  }
  bool ClickAt(QPoint p) {
    QStringList args = MoveTo(p);
    args << "click"
         << "1";
    return Xdraw(args);
  }
  // Presses the left button at `from`, moves in small steps to `to` and releases, paced like a hand
  // so that the motion events are not merged into a few.
  bool Drag(QPoint from, QPoint to) {
    QStringList args = MoveTo(from);
    args << "mousedown"
         << "1";
    const int steps = 40;
    for (int i = 1; i <= steps; ++i) {
      const QPoint p = from + (to - from) * i / steps;
      args << "mousemove"
           << "--sync" << QString::number(p.x()) << QString::number(p.y()) << "sleep"
           << "0.015";
    }
    args << "mouseup"
         << "1";
    return Xdraw(args);
  }
  bool ClickWidget(const QString& key) {
    WidgetInfo w;
    return drawer->WaitWidget(key, &w, 15000) && w.enabled && ClickAt(w.rect.center());
  }
  // Clicks the widget until `shown` appears in the widget map (a window that has just been shown may
  // not be mapped on the X server yet).
  bool ClickUntil(const QString& key, const QString& shown) {
    return WaitFor([&] { return ClickWidget(key) && drawer->WaitWidget(shown, nullptr, 1500); }, 20000);
  }
  // Repeats an action until the watched screen shows what `done` looks for.
  bool UntilScreen(const std::function<bool()>& act, const QString& name,
                   const std::function<bool(const QImage&)>& done, QImage* shot) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (!act()) return false;
      if (WaitFor(
              [&] {
                *shot = Screen(name);
                return done(*shot);
              },
              5000))
        return true;
    }
    return false;
  }
  std::string Why() { return (drawer->Log().right(8000) + drawer->WidgetDump()).toStdString(); }

  // The annotation, step by step, with the share panel up on the drawer's screen; `prefix` names
  // the screenshots.
  void PenEraserAndClearAll(const QString& prefix) {
    const int x0 = 500, x1 = 1100, red = 260, blue = 340;
    // Without a compositor the drawing surface shows the screen as it was when the pen was taken.
    // The share moves the wall aside: the pen is taken once the drawer's screen shows no red or
    // blue where the lines go, so that what the checks read is the drawing alone.
    const QString before = tmp_.path() + "/before_pen.png";
    ASSERT_TRUE(WaitFor(
        [&] {
          OnDisplay(drawDisplay, [&] {
            drawer->Screenshot(before);
            return true;
          });
          const QImage i = QImage(before).convertToFormat(QImage::Format_RGB32);
          return !i.isNull() && Count(i, red, x0, x1, Qt::red) + Count(i, red, x0, x1, Qt::blue) +
                                        Count(i, blue, x0, x1, Qt::red) + Count(i, blue, x0, x1, Qt::blue) ==
                                    0;
        },
        20000))
        << Why();
    ASSERT_TRUE(ClickUntil("SharesWnd/pushButton_draw", "PropertysWnd/horizontalSlider_pen_width")) << Why();
    OnDisplay(drawDisplay, [&] {
      drawer->Screenshot(tmp_.path() + "/panels.png");
      return true;
    });
    if (!ScreensDir().isEmpty() && drawDisplay == watchDisplay) Screen(prefix + "_share_and_pen_panels");

    // A red line and a blue line.
    QImage shot;
    ASSERT_TRUE(UntilScreen(
        [&] {
          return ClickWidget("PropertysWnd/pushButton_color_0") && Drag(QPoint(x0, red), QPoint(x1, red));
        },
        prefix + "_red", [&](const QImage& i) { return Count(i, red, x0 + 50, x0 + 300, Qt::red) > 200; },
        &shot))
        << Why();
    ASSERT_TRUE(UntilScreen(
        [&] {
          return ClickWidget("PropertysWnd/pushButton_color_2") && Drag(QPoint(x0, blue), QPoint(x1, blue));
        },
        prefix + "_two_colours",
        [&](const QImage& i) { return Count(i, blue, x0 + 50, x0 + 300, Qt::blue) > 200; }, &shot))
        << Why();
    EXPECT_GT(Count(shot, red, x0 + 50, x0 + 300, Qt::red), 200);

    // The eraser takes the middle of the red line away, nothing else.
    ASSERT_TRUE(ClickUntil("SharesWnd/pushButton_clear", "PropertysWnd/horizontalSlider_eraser_width"))
        << Why();
    ASSERT_TRUE(UntilScreen([&] { return Drag(QPoint(600, red), QPoint(800, red)); }, prefix + "_erased",
                            [&](const QImage& i) { return Count(i, red, 630, 720, Qt::red) == 0; }, &shot))
        << Count(shot, red, 630, 720, Qt::red);
    EXPECT_GT(Count(shot, red, x0 + 20, 580, Qt::red), 40);
    EXPECT_GT(Count(shot, blue, x0 + 50, x0 + 300, Qt::blue), 200);

    // Clear all asks first: declining keeps the drawing, erasing clears it.
    ASSERT_TRUE(ClickUntil("SharesWnd/pushButton_eraserall", "DrawClearTipWnd/pushButton_cancel")) << Why();
    if (!ScreensDir().isEmpty() && drawDisplay == watchDisplay) Screen(prefix + "_clear_all_confirmation");
    ASSERT_TRUE(ClickWidget("DrawClearTipWnd/pushButton_cancel"));
    ASSERT_TRUE(
        WaitFor([&] { return !drawer->Widgets().contains("DrawClearTipWnd/pushButton_cancel"); }, 5000));
    shot = Screen(prefix + "_after_cancel");
    EXPECT_GT(Count(shot, blue, x0 + 50, x0 + 300, Qt::blue), 200);

    ASSERT_TRUE(ClickUntil("SharesWnd/pushButton_eraserall", "DrawClearTipWnd/pushButton_ok")) << Why();
    ASSERT_TRUE(ClickWidget("DrawClearTipWnd/pushButton_ok")) << Why();
    EXPECT_TRUE(WaitFor(
        [&] {
          shot = Screen(prefix + "_cleared");
          return Count(shot, blue, x0 + 50, x1 - 100, Qt::blue) == 0 &&
                 Count(shot, red, x0 + 50, x1 - 100, Qt::red) == 0;
        },
        10000))
        << Why();
  }

  QString display;
  ClientProcess* drawer = nullptr;
  QString drawDisplay, watchDisplay;
};

TEST_F(Annotation, OneClientPenInTwoColoursEraserAndClearAll) {
  auto client = NewClient();
  ASSERT_NO_FATAL_FAILURE(EnterOwnMeeting(*client, nullptr));
  drawer = client.get();
  drawDisplay = watchDisplay = display;
  struct DumpLog {
    ClientProcess& c;
    ~DumpLog() {
      QFile f(qEnvironmentVariable("CORVANE_E2E_LOG_DIR") + "/annotation-one-client.log");
      if (!qEnvironmentVariableIsEmpty("CORVANE_E2E_LOG_DIR") && f.open(QIODevice::WriteOnly))
        f.write(c.Log().toUtf8());
    }
  } dump{*client};
  // The host shares with the tool bar's desktop button; the share panel comes with the share. (A
  // click that an X server takes before the bar has settled may be lost: pressed once more then.)
  bool shared = false;
  for (int attempt = 0; attempt < 3 && !shared; ++attempt) {
    WidgetInfo w;
    ASSERT_TRUE(ShowToolBar(*client)) << Why();
    ASSERT_TRUE(WaitFor(
        [&] { return client->WaitWidget("ToolsWnd/pushButton_desktop", &w, 1000) && w.enabled; }, 30000))
        << Why();
    ASSERT_TRUE(ClickAt(w.rect.center()));
    shared = client->WaitLog("DesktopActive() emit OriPosition", 5000);
  }
  ASSERT_TRUE(shared) << Why();
  ASSERT_TRUE(client->WaitWidget("SharesWnd/pushButton_draw", nullptr, 60000)) << Why();
  PenEraserAndClearAll("annotation");
}

// Two members on two X screens with an ostrel-cli host: the host gives Anna her video link and the
// desktop-share right, she shares from her panel and draws (`drawer`), Berta watches on the second
// screen (`watchDisplay`).
class AnnotationViewer : public Annotation {
 protected:
  void StartShare() {
    ASSERT_FALSE(second.name().isEmpty()) << "no second X screen";
    const QString code = DemoCode(QString::fromUtf8("项目周会"));
    ASSERT_FALSE(code.isEmpty()) << server_->log().toStdString();
    host = std::make_unique<Member>(server_->signalPort(), "00000000790", code, QStringList{"--host"});
    ASSERT_TRUE(host->WaitLine("emMsgType_")) << host->output().toStdString();
    a = NewClient();
    b = NewClient();
    ASSERT_TRUE(a->Start({"-code-" + code + "-Anna"}, {{"DISPLAY", display}}));
    ASSERT_TRUE(b->Start({"-code-" + code + "-Berta"}, {{"DISPLAY", second.name()}}));
    ASSERT_TRUE(a->WaitLog("Join room", 90000)) << a->Log().toStdString();
    ASSERT_TRUE(b->WaitLog("Join room", 90000)) << b->Log().toStdString();
    const QString numA = NumberOf(*a);
    ASSERT_FALSE(numA.isEmpty());
    host->Send("grant " + numA + " video");
    ASSERT_TRUE(a->WaitLog(numA + "[status=1]; for video", 60000)) << a->Log().toStdString();
    ASSERT_TRUE(OnDisplay(display, [&] { return OpenParticipantPanel(*a); })) << a->WidgetDump().toStdString();
    bool granted = false;
    for (int i = 0; i < 3 && !granted; ++i) {
      host->Send("grant " + numA + " desk");
      granted = a->WaitWidget("MainWnd/pushButton_desktop", nullptr, 10000);
    }
    ASSERT_TRUE(granted) << a->WidgetDump().toStdString();
    ASSERT_TRUE(WaitFor([&] { return a->Widgets().value("MainWnd/pushButton_desktop").enabled; }, 20000));
    drawer = a.get();
    drawDisplay = display;
    watchDisplay = second.name();
    ASSERT_TRUE(ClickWidget("MainWnd/pushButton_desktop"));
    ASSERT_TRUE(b->WaitLog("go into UpdateDeskActive = 1", 60000)) << b->Log().toStdString();
    ASSERT_TRUE(a->WaitWidget("SharesWnd/pushButton_draw")) << Why();
  }
  void TearDown() override {
    const QString dir = qEnvironmentVariable("CORVANE_E2E_LOG_DIR");
    for (ClientProcess* c : {a.get(), b.get()}) {
      if (!c) continue;
      QFile f(dir + (c == a.get() ? "/annotation-sharer.log" : "/annotation-viewer.log"));
      if (!dir.isEmpty() && f.open(QIODevice::WriteOnly)) f.write(c->Log().toUtf8());
    }
  }
  SecondScreen second{210, 250};
  std::unique_ptr<Member> host;
  std::unique_ptr<ClientProcess> a, b;
};

TEST_F(AnnotationViewer, ViewerSeesEveryStepOfTheSharersAnnotation) {
  StartShare();
  if (HasFatalFailure()) return;
  PenEraserAndClearAll("annotation_viewer");
}

// The viewer switches the shared desktop off and on with the on-off panel's desktop button: the
// sharer's strokes go with it and come back with it.
TEST_F(AnnotationViewer, ViewerSwitchesTheDesktopAndItsStrokesOffAndOn) {
  StartShare();
  if (HasFatalFailure()) return;
  const int x0 = 500, x1 = 1100, red = 260;
  ASSERT_TRUE(ClickUntil("SharesWnd/pushButton_draw", "PropertysWnd/horizontalSlider_pen_width")) << Why();
  QImage shot;
  ASSERT_TRUE(UntilScreen(
      [&] {
        return ClickWidget("PropertysWnd/pushButton_color_0") && Drag(QPoint(x0, red), QPoint(x1, red));
      },
      "desk_toggle_red", [&](const QImage& i) { return Count(i, red, x0 + 50, x0 + 300, Qt::red) > 200; },
      &shot))
      << Why();

  // The panel's desktop button is there during the share; the panel comes down with the tool bar.
  auto viewerWhy = [&] { return (b->Log().right(6000) + b->WidgetDump()).toStdString(); };
  WidgetInfo desk;
  ASSERT_TRUE(b->WaitWidget("MessageZovavirCodeWnd/button_Desk", &desk, 60000)) << viewerWhy();
  EXPECT_TRUE(desk.enabled);
  auto clickDesk = [&] {
    return OnDisplay(second.name(), [&] {
      if (!ShowToolBar(*b)) return false;
      WidgetInfo w;
      // The panel slides in with the bar: click once it stands at the top of the screen.
      return WaitFor(
                 [&] {
                   return b->WaitWidget("MessageZovavirCodeWnd/button_Desk", &w, 1000) && w.rect.top() >= 0;
                 },
                 10000) &&
             Xdo({"mousemove", "--sync", QString::number(w.rect.center().x()),
                  QString::number(w.rect.center().y()), "click", "1"});
    });
  };
  ASSERT_TRUE(OnDisplay(second.name(), [&] { return ShowToolBar(*b); })) << viewerWhy();
  ASSERT_TRUE(b->WaitWidget("MessageZovavirCodeWnd/button_Desk", &desk, 60000)) << viewerWhy();
  const QString keep = ScreensDir();
  if (!keep.isEmpty()) {
    const QImage screen = Screen("desk_toggle_viewer");
    // The on-off panel alone, with some room around it.
    WidgetInfo panel;
    if (b->WaitWidget("MessageZovavirCodeWnd/label_tip", &panel, 2000))
      screen.copy(QRect(panel.rect.left() - 20, 0, desk.rect.right() - panel.rect.left() + 60, 80))
          .save(keep + "/on_off_panel_desktop_enabled.png");
  }

  // Off: the strokes leave the viewer's screen, the drawing surface is gone.
  ASSERT_TRUE(clickDesk()) << viewerWhy();
  EXPECT_TRUE(WaitFor([&] { return !b->Widgets().contains("WhiteBoardWnd/WhiteBoardWnd"); }, 10000))
      << viewerWhy();
  EXPECT_TRUE(WaitFor(
      [&] {
        shot = Screen("desk_toggle_off");
        return Count(shot, red, x0 + 50, x0 + 300, Qt::red) == 0;
      },
      10000))
      << Count(shot, red, x0 + 50, x0 + 300, Qt::red);
  // On again: the strokes come back with the desktop.
  QThread::msleep(300);
  ASSERT_TRUE(clickDesk()) << viewerWhy();
  EXPECT_TRUE(WaitFor([&] { return b->Widgets().contains("WhiteBoardWnd/WhiteBoardWnd"); }, 10000))
      << viewerWhy();
  EXPECT_TRUE(WaitFor(
      [&] {
        shot = Screen("desk_toggle_on");
        return Count(shot, red, x0 + 50, x0 + 300, Qt::red) > 200;
      },
      10000))
      << Count(shot, red, x0 + 50, x0 + 300, Qt::red);
}

}  // namespace
