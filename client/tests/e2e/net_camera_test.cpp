// A network camera as a person adds and uses it: the real program under Xvfb against a real
// zovavir-server and a loopback RTSP camera (GStreamer's RTSP server). The camera is added in the
// network camera dialog (reached from the log-in window's settings), chosen in the camera list
// during a video meeting, and an ostrel-cli member then sees its picture in the composite; when
// the camera's server stops and comes back, the member sees the picture move again.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include "e2e_fixture.h"

namespace {

// The loopback camera: a black ball moving on a white ground, far brighter than the client's own
// test camera, so that a member can tell the two pictures apart by their brightness.
class RtspCamera {
 public:
  bool Start(int port, int width = 320, int height = 240) {
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start("/usr/bin/python3", {RTSP_TEST_SERVER, QString::number(port), QString::number(width),
                                         QString::number(height), "--bright"});
    if (!m_process.waitForStarted(5000)) return false;
    return WaitFor(
               [&] {
                 m_process.waitForReadyRead(200);
                 m_out += QString::fromUtf8(m_process.readAllStandardOutput());
                 const auto m = QRegularExpression("PORT (\\d+)").match(m_out);
                 if (m.hasMatch()) m_port = m.captured(1).toInt();
                 return m_port != 0 || m_process.state() == QProcess::NotRunning;
               },
               40000) &&
           m_port != 0;
  }
  void Stop() {
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.kill();
    m_process.waitForFinished(5000);
  }
  ~RtspCamera() { Stop(); }
  int port() const { return m_port; }
  QString Url() const { return QString("rtsp://127.0.0.1:%1/cam").arg(m_port); }

 private:
  QProcess m_process;
  QString m_out;
  int m_port = 0;
};

bool RtspServerPresent() {
  return QProcess::execute("/usr/bin/python3", {"-c",
                                                "import gi; gi.require_version('GstRtspServer', '1.0'); "
                                                "from gi.repository import GstRtspServer"}) == 0;
}

// The PICTURE reports of one tile printed after `from` in the member's output: mean and hash.
QList<QPair<int, QString>> Pictures(const QString& output, int node, int from = 0) {
  QList<QPair<int, QString>> out;
  auto it = QRegularExpression(QString("PICTURE node=%1 mean=(\\d+) hash=(\\w+)").arg(node))
                .globalMatch(output.mid(from));
  while (it.hasNext()) {
    const auto p = it.next();
    out.append({p.captured(1).toInt(), p.captured(2)});
  }
  return out;
}

// Distinct pictures of the tile with a brightness in [low, high] since `from`.
int MovingPictures(const QString& output, int node, int low, int high, int from = 0) {
  QSet<QString> hashes;
  for (const auto& p : Pictures(output, node, from))
    if (p.first >= low && p.first <= high) hashes.insert(p.second);
  return hashes.size();
}

// The node of the first tile that is not the member's own.
int OtherNode(const QString& output) {
  const auto m = QRegularExpression("PICTURE node=(\\d+) ").match(output);
  return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// Opens the camera list: the tool bar's camera arrow.
bool OpenCameraList(ClientProcess& client) {
  if (client.WaitWidget("SelectCameraWnd/listWidget", nullptr, 500)) return true;
  // The tool bar slides down out of sight after a while; the pointer on its edge brings it back.
  WidgetInfo bar;
  if (!client.WaitWidget("ToolsWnd/ToolsWnd", &bar, 5000)) return false;
  Xdo({"mousemove", "--sync", QString::number(bar.rect.center().x()), "1077"});
  if (!WaitFor(
          [&] {
            WidgetInfo arrow;
            return client.WaitWidget("ToolsWnd/pushButton_camera_switch", &arrow, 500) &&
                   arrow.rect.bottom() < 1070;
          },
          5000))
    return false;
  if (!client.Click("ToolsWnd/pushButton_camera_switch")) return false;
  const bool ok = client.WaitWidget("SelectCameraWnd/listWidget", nullptr, 5000);
  if (!ok) client.Screenshot("/tmp/nc17-after-arrow.png");
  return ok;
}

bool ClickRowWithText(ClientProcess& client, const QString& text) {
  WidgetInfo row;
  if (!client.WaitWidget("SelectCameraWnd/label_name", &row, 5000, text)) return false;
  const QPoint c = row.rect.center();
  return Xdo({"mousemove", "--sync", QString::number(c.x()), QString::number(c.y()), "click", "1"});
}

class NetCameraMeeting : public LiveRoomTest {
 protected:
  void SetUp() override {
    if (!RtspServerPresent()) GTEST_SKIP() << "GStreamer RTSP server not installed";
    LiveRoomTest::SetUp();
  }
  // The client's settings list one network camera, `item` ("address|name").
  static void UseCamera(ClientProcess& client, const QString& item) {
    QSettings settings(client.dataDir() + "/Settings.ini", QSettings::IniFormat);
    settings.setValue("Camera/count", 1);
    settings.setValue("Camera/CameraItem0", item);
  }
};

TEST_F(NetCameraMeeting, MembersSeeTheNetworkCameraAndItComesBackAfterItsServerRestarts) {
  RtspCamera camera;
  ASSERT_TRUE(camera.Start(0));
  const QString shots = qEnvironmentVariable("CORVANE_SCREENS_DIR");

  // The log-in window's settings: the network camera dialog, one row added and saved; then the
  // program is closed (the saved list is read by the meeting windows of the next run).
  QString savedItem;
  {
    ClientProcess setup = Client();
    ASSERT_TRUE(setup.Start({}, {{"ZOVAVIR_TEST_CAMERA", "1"}}));
    ASSERT_TRUE(setup.Click("LoginWnd/pushButton_setting")) << setup.WidgetDump().toStdString();
    ASSERT_TRUE(setup.Click("NewSettingWnd2/pushButton_otherright")) << setup.WidgetDump().toStdString();
    ASSERT_TRUE(setup.Click("NetCameraSetting/pushButton_add")) << setup.WidgetDump().toStdString();
    ASSERT_TRUE(setup.TypeInto("NetCameraSetting/lineEdit_url", camera.Url()));
    ASSERT_TRUE(setup.TypeInto("NetCameraSetting/lineEdit_mark", "Lobby"));
    ASSERT_TRUE(setup.WaitWidget("NetCameraSetting/lineEdit_mark", nullptr, 60000, "Lobby"));
    ASSERT_TRUE(setup.Click("NetCameraSetting/pushButton_save"));
    ASSERT_TRUE(WaitFor(
        [&] {
          QSettings saved(setup.dataDir() + "/Settings.ini", QSettings::IniFormat);
          savedItem = saved.value("Camera/CameraItem0").toString();
          return saved.value("Camera/count").toInt() == 1 && savedItem == camera.Url() + "|Lobby";
        },
        5000))
        << savedItem.toStdString();
    ASSERT_TRUE(setup.Click("NewSettingWnd2/pushButton_close"));
    setup.process().terminate();
    ASSERT_TRUE(setup.WaitExit(60000));
  }

  ClientProcess client = Client();
  UseCamera(client, savedItem);  // the camera list of the first run
  KeepLog keep(client);          // CORVANE_E2E_LOG=file keeps the client's log of the run

  QString room;
  ASSERT_NO_FATAL_FAILURE(EnterOwnMeetingConnectingEveryone(client, &room));
  Member member(server_->signalPort(), "00000000741", room, {"--camera", "1", "--voice", "1"});

  // First the client's own test camera reaches the member (mid brightness, moving).
  int node = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        node = OtherNode(member.output());
        return node && MovingPictures(member.output(), node, 60, 180) >= 2;
      },
      40000))
      << member.output().toStdString() << client.Log().right(3000).toStdString();

  // The participant panel stands above the wall and the tool bar; the person closes it.
  if (client.WaitWidget("MainWnd/pushButton_close", nullptr, 3000)) client.Click("MainWnd/pushButton_close");

  // The camera list: the local camera first, then the network camera under its remark.
  ASSERT_TRUE(OpenCameraList(client)) << client.WidgetDump().toStdString();
  ASSERT_TRUE(client.WaitWidget("SelectCameraWnd/label_name", nullptr, 60000, "Lobby"));
  if (!shots.isEmpty()) {  // the camera list above the tool bar, cut from the screen
    WidgetInfo popup, bar;
    const QString full = tmp_.path() + "/screen.png";
    client.Screenshot(full);
    if (client.WaitWidget("SelectCameraWnd/SelectCameraWnd", &popup, 2000) &&
        client.WaitWidget("ToolsWnd/ToolsWnd", &bar, 2000)) {
      QDir().mkpath(shots);
      QImage(full)
          .copy(popup.rect.united(bar.rect).adjusted(-20, -20, 20, 0))
          .save(shots + "/camera_list_meeting.png");
    }
  }
  ASSERT_TRUE(ClickRowWithText(client, "Lobby"));
  ASSERT_TRUE(client.WaitLog("network camera 0 opened=1", 60000)) << client.Log().right(3000).toStdString();

  // The member sees the network camera: bright and moving.
  ASSERT_TRUE(WaitFor([&] { return MovingPictures(member.output(), node, 200, 255) >= 3; }, 40000))
      << member.output().right(3000).toStdString() << client.Log().right(3000).toStdString();

  // The camera's server stops: no new picture of it comes for a while ...
  const int port = camera.port();
  camera.Stop();
  QThread::sleep(3);
  // ... and comes back on the same address: the member sees it move again.
  const int mark = member.output().size();
  RtspCamera again;
  ASSERT_TRUE(again.Start(port));
  EXPECT_TRUE(WaitFor([&] { return MovingPictures(member.output(), node, 200, 255, mark) >= 3; }, 40000))
      << member.output().right(3000).toStdString() << client.Log().right(3000).toStdString();

  client.process().terminate();
  int code = -1;
  ASSERT_TRUE(client.WaitExit(60000, &code));
  EXPECT_EQ(code, 0);
}

// A camera above 1920 x 1080 (2560 x 1440) chosen in a meeting: its pictures are brought down in
// proportion, reach the member, and show in the client's own tile of the wall.
TEST_F(NetCameraMeeting, ACameraAboveFullHdIsScaledDownAndSent) {
  RtspCamera camera;
  ASSERT_TRUE(camera.Start(0, 2560, 1440));
  ClientProcess client = Client();
  UseCamera(client, camera.Url() + "|Lobby");
  QString room;
  ASSERT_NO_FATAL_FAILURE(EnterOwnMeetingConnectingEveryone(client, &room));
  Member member(server_->signalPort(), "00000000742", room, {"--camera", "1", "--voice", "1"});
  int node = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        node = OtherNode(member.output());
        return node != 0;
      },
      40000))
      << member.output().toStdString() << client.Log().right(3000).toStdString();
  if (client.WaitWidget("MainWnd/pushButton_close", nullptr, 3000)) client.Click("MainWnd/pushButton_close");

  ASSERT_TRUE(OpenCameraList(client)) << client.WidgetDump().toStdString();
  ASSERT_TRUE(ClickRowWithText(client, "Lobby"));
  ASSERT_TRUE(client.WaitLog("network camera 0 opened=1 2560x1440", 60000)) << client.Log().right(3000).toStdString();
  ASSERT_TRUE(client.WaitLog("PresentNetFrame: 2560x1440 scaled to 1920x1080", 60000))
      << client.Log().right(3000).toStdString();
  // The member sees it: bright and moving.
  ASSERT_TRUE(WaitFor([&] { return MovingPictures(member.output(), node, 200, 255) >= 3; }, 40000))
      << member.output().right(3000).toStdString() << client.Log().right(3000).toStdString();

  // The client's wall: the network camera (bright) in the own tile.
  const QString shots = qEnvironmentVariable("CORVANE_SCREENS_DIR");
  WidgetInfo render;
  ASSERT_TRUE(client.WaitWidget("VideoWnd/VideoWnd_render", &render, 60000));
  const QString full = tmp_.path() + "/wall.png";
  ASSERT_TRUE(WaitFor(
      [&] {
        client.Screenshot(full);
        const QImage screen(full);
        if (screen.isNull()) return false;
        int bright = 0, n = 0;
        for (int y = render.rect.top(); y < render.rect.bottom(); y += 8)
          for (int x = render.rect.left(); x < render.rect.right(); x += 8, ++n)
            bright += qGray(screen.pixel(x, y)) > 200;
        return bright > n / 8;
      },
      20000));
  if (!shots.isEmpty()) {
    QDir().mkpath(shots);
    QImage(full).copy(render.rect).save(shots + "/meeting-network-camera-2560x1440.png");
  }

  client.process().terminate();
  int code = -1;
  ASSERT_TRUE(client.WaitExit(60000, &code));
  EXPECT_EQ(code, 0);
}

}  // namespace
