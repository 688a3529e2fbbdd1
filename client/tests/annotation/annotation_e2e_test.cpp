// Annotating a shared desktop in the real program under Xvfb against a real server: the host starts
// sharing from the participant panel, draws with the pen in two colours, rubs part of a line out
// with the eraser, and clears everything after answering the confirmation, all by X input events
// on the real widgets; what the screen shows is read back from screenshots.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <functional>

#include "e2e_support.h"
#include "test_support.h"

namespace {

QString ScreensDir() {
  const QString dir = qEnvironmentVariable("CORVANE_SCREENS_DIR");
  if (!dir.isEmpty()) QDir().mkpath(dir);
  return dir;
}

// A synchronous move never ends when the pointer already stands at the target: step aside first.
QStringList MoveTo(QPoint p) {
  return {"mousemove", QString::number(p.x() + 3), QString::number(p.y() + 3), "mousemove",
          "--sync",    QString::number(p.x()),     QString::number(p.y())};
}

bool ClickAt(QPoint p) {
  QStringList args = MoveTo(p);
  args << "click"
       << "1";
  return Xdo(args);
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
  return Xdo(args);
}

class Annotation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pulse.ok());
    server = std::make_unique<ServerProcess>(QStringList{"--demo", "--signal-shared-password", "on"});
    ASSERT_TRUE(server->ok()) << server->log().toStdString();
  }
  QImage Screen(const QString& name) {
    const QString path = shots.path() + "/" + name + ".png";
    client->Screenshot(path);
    const QString keep = ScreensDir();
    if (!keep.isEmpty()) {
      QFile::remove(keep + "/" + name + ".png");
      QFile::copy(path, keep + "/" + name + ".png");
    }
    return QImage(path).convertToFormat(QImage::Format_RGB32);
  }
  // How many points of the horizontal line y, x in [x0, x1), show exactly this colour (give or take
  // a little).
  static int Count(const QImage& image, int y, int x0, int x1, QColor colour) {
    int n = 0;
    for (int x = x0; x < x1; ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40 &&
          std::abs(c.blue() - colour.blue()) < 40)
        ++n;
    }
    return n;
  }
  bool ClickWidget(const QString& key) {
    WidgetInfo w;
    return client->WaitWidget(key, &w, 15000) && w.enabled && ClickAt(w.rect.center());
  }
  // Clicks the widget until `shown` appears in the widget map (a window that has just been shown may
  // not be mapped on the X server yet).
  bool ClickUntil(const QString& key, const QString& shown) {
    return WaitFor([&] { return ClickWidget(key) && client->WaitWidget(shown, nullptr, 1500); }, 20000);
  }
  // Repeats an action until the screen shows what `done` looks for.
  bool UntilScreen(const std::function<bool()>& act, const QString& name,
                   const std::function<bool(const QImage&)>& done, QImage* shot) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (!act()) return false;
      if (WaitFor(
              [&] {
                *shot = Screen(name);
                return done(*shot);
              },
              4000))
        return true;
    }
    return false;
  }
  std::string Why() { return (client->Log() + client->WidgetDump()).toStdString(); }

  PulseDaemon pulse;
  std::unique_ptr<ServerProcess> server;
  std::unique_ptr<ClientProcess> client;
  QTemporaryDir shots;
};

TEST_F(Annotation, PenInTwoColoursEraserAndClearAllAfterConfirmation) {
  client = std::make_unique<ClientProcess>(server->httpPort(), server->wsPort(), pulse.server());
  {
    QSettings settings(client->dataDir() + "/Settings.ini", QSettings::IniFormat);
    settings.setValue("DrawClearConfirmActive", true);
    settings.setValue("DrawPenWidth", 8);
    settings.setValue("DrawEraserWidth", 12);
  }
  ASSERT_TRUE(client->Start({}, {{"CORVANE_TEST_SHARE_ON_ENTRY", "1"}}));
  ASSERT_TRUE(LogInAndEnterOwnMeeting(*client, "host@demo", "corvane-demo", nullptr, nullptr)) << Why();

  // The desktop share (started on entry) brings the share panel; the pen brings its properties
  // strip.
  ASSERT_TRUE(ClickUntil("SharesWnd/pushButton_draw", "PropertysWnd/horizontalSlider_pen_width")) << Why();
  Screen("annotation_share_and_pen_panels");

  // A red line and a blue line.
  const int x0 = 500, x1 = 1100, red = 260, blue = 340;
  QImage shot;
  ASSERT_TRUE(UntilScreen(
      [&] {
        return ClickWidget("PropertysWnd/pushButton_color_0") && Drag(QPoint(x0, red), QPoint(x1, red));
      },
      "annotation_red", [&](const QImage& i) { return Count(i, red, x0 + 50, x0 + 300, Qt::red) > 200; },
      &shot))
      << Why();
  ASSERT_TRUE(UntilScreen(
      [&] {
        return ClickWidget("PropertysWnd/pushButton_color_2") && Drag(QPoint(x0, blue), QPoint(x1, blue));
      },
      "annotation_two_colours",
      [&](const QImage& i) { return Count(i, blue, x0 + 50, x0 + 300, Qt::blue) > 200; }, &shot))
      << Why();
  EXPECT_GT(Count(shot, red, x0 + 50, x0 + 300, Qt::red), 200);

  // The eraser takes the middle of the red line away, nothing else.
  ASSERT_TRUE(ClickUntil("SharesWnd/pushButton_clear", "PropertysWnd/horizontalSlider_eraser_width"))
      << Why();
  ASSERT_TRUE(UntilScreen([&] { return Drag(QPoint(600, red), QPoint(800, red)); }, "annotation_erased",
                          [&](const QImage& i) { return Count(i, red, 630, 720, Qt::red) == 0; }, &shot))
      << Count(shot, red, 630, 720, Qt::red);
  EXPECT_GT(Count(shot, red, x0 + 20, 580, Qt::red), 40);
  EXPECT_GT(Count(shot, blue, x0 + 50, x0 + 300, Qt::blue), 200);

  // Clear all asks first: declining keeps the drawing, erasing clears it.
  ASSERT_TRUE(ClickUntil("SharesWnd/pushButton_eraserall", "DrawClearTipWnd/pushButton_cancel")) << Why();
  Screen("annotation_clear_all_confirmation");
  ASSERT_TRUE(ClickWidget("DrawClearTipWnd/pushButton_cancel"));
  ASSERT_TRUE(
      WaitFor([&] { return !client->Widgets().contains("DrawClearTipWnd/pushButton_cancel"); }, 5000));
  shot = Screen("annotation_after_cancel");
  EXPECT_GT(Count(shot, blue, x0 + 50, x0 + 300, Qt::blue), 200);

  ASSERT_TRUE(ClickUntil("SharesWnd/pushButton_eraserall", "DrawClearTipWnd/pushButton_ok")) << Why();
  ASSERT_TRUE(ClickWidget("DrawClearTipWnd/pushButton_ok")) << Why();
  ASSERT_TRUE(WaitFor(
      [&] {
        shot = Screen("annotation_cleared");
        return Count(shot, blue, x0 + 50, x1 - 100, Qt::blue) == 0 &&
               Count(shot, red, x0 + 50, x1 - 100, Qt::red) == 0;
      },
      10000));
}

}  // namespace
