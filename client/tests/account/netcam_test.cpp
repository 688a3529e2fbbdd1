// Network cameras: the saved list as NetCamera reads it, a connection to a loopback RTSP camera,
// the network camera dialog driven by clicks, and the local-camera popups.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "CameraWnd.h"
#include "NetCamera.h"
#include "NetCameraSetting.h"
#include "PlainText.h"
#include "PresenterInterfaces.h"
#include "SelectCameraWnd.h"
#include "SettingsModel.h"
#include "Streamlet.h"
#include "ToolsWnd.h"
#include "VideoPresenter.h"
#include "VideoWnd.h"
#include "corvane/datadir.h"
#include "ostrel/tvp_api.h"
#include "test_support.h"
#include "test_util.h"

namespace {

void FreshSettings() {
  corvane::DataDir();
  QFile::remove(QString::fromStdString(corvane::DataPath("Settings.ini")));
}

TEST(NetCamera, ReadsTheSavedList) {
  FreshSettings();
  NetCamera before;
  EXPECT_EQ(before.GetCameraCount(), 0);  // no "Camera/count" key
  {
    SettingsModel m;
    m.SetCameraCount(3);
    m.SetCameraItem(0, "rtsp://127.0.0.1/a|门口");
    m.SetCameraItem(1, "rtsp://x|name|rest|more");
    // item 2 missing
  }
  // The count was read when the reader was made; names are read each time.
  EXPECT_EQ(before.GetCameraCount(), 0);
  EXPECT_EQ(before.GetName(0), QString::fromUtf8("门口"));
  NetCamera after;
  EXPECT_EQ(after.GetCameraCount(), 3);
  EXPECT_EQ(after.GetName(1), "name");
  EXPECT_EQ(after.GetName(2), "");

  const struct {
    const char* item;
    const char* address;
    const char* name;
  } cases[] = {{"|", "", ""},
               {"rtsp://h/s|cam", "rtsp://h/s", "cam"},
               {"a|b|c", "a", "b"},
               {"rtsp://no-bar", "rtsp://no-bar", ""},
               {"|only-name", "", "only-name"}};
  for (const auto& c : cases) {
    QStringList parts = NetCamera::SplitItem(c.item);
    ASSERT_EQ(parts.size(), 2) << c.item;
    EXPECT_EQ(parts[0], c.address) << c.item;
    EXPECT_EQ(parts[1], c.name) << c.item;
  }
}

TEST(NetCamera, FramesReachOnlyAnOwner) {
  int seen = 0;
  NetCamera withSink([&](const unsigned char*, int len, int w, int h) {
    EXPECT_EQ(len, w * h * 3 / 2);
    ++seen;
  });
  NetCamera listReader;
  char picture[4 * 2 * 3 / 2] = {};
  NetCamera::OnRtspFrame(0, picture, sizeof picture, 4, 2, reinterpret_cast<long>(&withSink));
  NetCamera::OnRtspFrame(0, picture, sizeof picture, 4, 2, 0);  // user 0: ignored
  NetCamera::OnRtspFrame(0, picture, sizeof picture, 4, 2, reinterpret_cast<long>(&listReader));
  EXPECT_EQ(seen, 1);
  EXPECT_TRUE(listReader.Disconnect(-1));
  EXPECT_TRUE(listReader.Disconnect(42));
}

// The loopback RTSP camera (GStreamer's RTSP server), killed when the object goes.
class LoopbackCamera {
 public:
  static bool Available() {
    return system(
               "/usr/bin/python3 -c 'import gi; gi.require_version(\"GstRtspServer\", \"1.0\")' "
               "2>/dev/null") == 0;
  }
  bool Start(int port, int w, int h, bool bright) {
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return false;
    m_pid = fork();
    if (m_pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      const std::string p = std::to_string(port), ws = std::to_string(w), hs = std::to_string(h);
      execl("/usr/bin/python3", "python3", RTSP_TEST_SERVER, p.c_str(), ws.c_str(), hs.c_str(),
            bright ? "--bright" : nullptr, nullptr);
      _exit(127);
    }
    close(out[1]);
    close(in[0]);
    m_stdin = in[1];
    FILE* f = fdopen(out[0], "r");
    char line[64] = {};
    const bool ok = f && fgets(line, sizeof line, f) && sscanf(line, "PORT %d", &m_port) == 1;
    if (f) fclose(f);
    return ok;
  }
  void Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    close(m_stdin);
    m_pid = -1;
  }
  ~LoopbackCamera() { Stop(); }
  QString Url() const { return QString("rtsp://127.0.0.1:%1/cam").arg(m_port); }

 private:
  pid_t m_pid = -1;
  int m_stdin = -1;
  int m_port = 0;
};

TEST(NetCamera, ConnectsToASavedRtspCameraAndDisconnects) {
  if (system("/usr/bin/python3 -c 'import gi; gi.require_version(\"GstRtspServer\", \"1.0\")' 2>/dev/null") !=
      0)
    GTEST_SKIP() << "GStreamer RTSP server not installed";
  // The loopback camera.
  int out[2];
  int in[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(in), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    execl("/usr/bin/python3", "python3", RTSP_TEST_SERVER, "0", "352", "288", nullptr);
    _exit(127);
  }
  close(out[1]);
  close(in[0]);
  FILE* f = fdopen(out[0], "r");
  int port = 0;
  char line[64] = {};
  ASSERT_TRUE(fgets(line, sizeof line, f) && sscanf(line, "PORT %d", &port) == 1);
  fclose(f);

  FreshSettings();
  {
    SettingsModel m;
    m.SetCameraCount(2);
    m.SetCameraItem(0, "http://127.0.0.1/not-rtsp|bad");
    m.SetCameraItem(1, QString("rtsp://127.0.0.1:%1/cam|Lobby").arg(port));
  }
  std::mutex mu;
  int frames = 0, badFrames = 0;
  NetCamera cam([&](const unsigned char*, int len, int w, int h) {
    std::lock_guard<std::mutex> lock(mu);
    if (len != w * h * 3 / 2 || w != 352 || h != 288) ++badFrames;
    ++frames;
  });
  int w = 0, h = 0;
  EXPECT_FALSE(cam.Connect(0, w, h));
  EXPECT_EQ(cam.GetAddress(), "http://127.0.0.1/not-rtsp");
  ASSERT_TRUE(cam.Connect(1, w, h));
  EXPECT_EQ(cam.GetConnectedName(), "Lobby");
  EXPECT_EQ(w, 352);
  EXPECT_EQ(h, 288);
  EXPECT_TRUE(WaitFor(
      [&] {
        std::lock_guard<std::mutex> lock(mu);
        return frames >= 5;
      },
      20000));
  EXPECT_TRUE(cam.Disconnect(1));
  int afterClose = 0;
  {
    std::lock_guard<std::mutex> lock(mu);
    afterClose = frames;
    EXPECT_EQ(badFrames, 0);
  }
  QTest::qWait(200);  // looking for the absence of further pictures
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(frames, afterClose);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(in[1]);
}

// ---- The network camera dialog, driven by clicks and typing ----

QPushButton* Button(QWidget* w, const char* name) {
  auto* b = w->findChild<QPushButton*>(name);
  EXPECT_NE(b, nullptr) << name;
  return b;
}

TEST(NetCameraDialog, AddTypeDeleteAndSaveByMouseAndKeyboard) {
  FreshSettings();
  NetCameraSetting dlg;
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  QPushButton* add = Button(&dlg, "pushButton_add");
  for (int i = 0; i < 10; ++i)
    QTest::mouseClick(add, Qt::LeftButton);
  ASSERT_EQ(dlg.RowCount(), 8);  // a ninth row is ignored

  for (int p = 0; p < 8; ++p) {
    QTest::mouseClick(dlg.Row(p)->urlEdit(), Qt::LeftButton);
    QTest::keyClicks(dlg.Row(p)->urlEdit(), QString("rtsp://127.0.0.1/%1").arg(p + 1));
    QTest::mouseClick(dlg.Row(p)->markEdit(), Qt::LeftButton);
    QTest::keyClicks(dlg.Row(p)->markEdit(), QString("cam%1-long-remark").arg(p + 1));
  }
  EXPECT_EQ(dlg.Row(0)->GetMark(), "cam1-long-");  // 10 characters at most

  // Delete row 2 with its own button: rows renumber 1..7.
  QTest::mouseClick(Button(dlg.Row(1), "pushButton_delete"), Qt::LeftButton);
  ASSERT_EQ(dlg.RowCount(), 7);
  for (int p = 0; p < 7; ++p)
    EXPECT_EQ(dlg.Row(p)->Index(), p + 1);
  EXPECT_EQ(dlg.Row(1)->GetUrl(), "rtsp://127.0.0.1/3");

  QTest::mouseClick(Button(&dlg, "pushButton_save"), Qt::LeftButton);
  EXPECT_FALSE(dlg.isVisible());
  SettingsModel saved;
  EXPECT_EQ(saved.GetCameraCount(), 7);
  EXPECT_EQ(saved.GetCameraItem(1), "rtsp://127.0.0.1/3|cam3-long-");
  NetCamera reader;
  EXPECT_EQ(reader.GetCameraCount(), 7);
  EXPECT_EQ(reader.GetName(6), "cam8-long-");
}

// What a save does, by the rows the dialog holds: written in full, or refused with the message and
// nothing written. Each case starts from a file holding the list in `before`.
TEST(NetCameraDialog, SaveTable) {
  const QString longUrl = "rtsp://127.0.0.1/" + QString(1024 - 17, 'a');  // 1024 characters
  const struct {
    const char* name;
    QStringList before;                   // saved items (count = size)
    QList<QPair<QString, QString>> rows;  // rows as edited: address, remark
    bool saved;
    QStringList after;  // items 0 .. count - 1 after the save
  } cases[] = {
      {"empty list", {"rtsp://x/1|a"}, {}, true, {}},
      {"two complete rows",
       {},
       {{"rtsp://x/1", "a"}, {"rtsps://x/2", "b"}},
       true,
       {"rtsp://x/1|a", "rtsps://x/2|b"}},
      {"address of 1024 characters", {}, {{longUrl, "long"}}, true, {longUrl + "|long"}},
      {"empty remark in the last row",
       {"rtsp://x/1|a"},
       {{"rtsp://x/9", "z"}, {"rtsp://x/2", ""}},
       false,
       {"rtsp://x/1|a"}},
      {"empty address in the first row",
       {"rtsp://x/1|a"},
       {{"", "name"}, {"rtsp://x/2", "b"}},
       false,
       {"rtsp://x/1|a"}},
      {"spaces count as text", {}, {{" ", " "}}, true, {" | "}},
  };
  for (const auto& c : cases) {
    FreshSettings();
    {
      SettingsModel m;
      m.SetCameraCount(c.before.size());
      for (int i = 0; i < c.before.size(); ++i)
        m.SetCameraItem(i, c.before[i]);
    }
    NetCameraSetting dlg;
    while (dlg.RowCount() > 0)
      dlg.onDeleteCamera(1);
    for (const auto& r : c.rows) {
      dlg.onAddCameraClicked();
      dlg.Row(dlg.RowCount() - 1)->urlEdit()->setText(r.first);
      dlg.Row(dlg.RowCount() - 1)->markEdit()->setText(r.second);
    }
    QString message;
    if (!c.saved)
      corvane::testing::WhenModal([&](QWidget* box) {
        message = box->findChild<QLabel*>("label_tip")->text();
        box->findChild<QPushButton*>("pushButton_ok")->click();
      });
    dlg.show();
    dlg.onSaveClicked();
    EXPECT_EQ(dlg.isVisible(), !c.saved) << c.name;
    EXPECT_EQ(message, c.saved ? QString() : QString::fromUtf8("摄像头地址和名字不能为空")) << c.name;
    SettingsModel file;
    ASSERT_EQ(file.GetCameraCount(), c.after.size()) << c.name;
    for (int i = 0; i < c.after.size(); ++i)
      EXPECT_EQ(file.GetCameraItem(i), c.after[i]) << c.name << " item " << i;
  }
}

TEST(NetCameraDialog, ElevenSavedShowEightAndCancelKeepsTheFile) {
  FreshSettings();
  {
    SettingsModel m;
    m.SetCameraCount(11);
    for (int i = 0; i < 11; ++i)
      m.SetCameraItem(i, QString("rtsp://x/%1|c%1").arg(i));
  }
  NetCameraSetting dlg;
  ASSERT_EQ(dlg.RowCount(), 8);
  EXPECT_EQ(dlg.Row(7)->GetUrl(), "rtsp://x/7");
  // Typing beyond the limits has no effect.
  dlg.Row(0)->urlEdit()->setText(QString(1100, 'u'));
  EXPECT_EQ(dlg.Row(0)->GetUrl().size(), 1024);
  dlg.Row(0)->urlEdit()->setText("rtsp://x/0");
  // Cancel after a delete: the row stays gone in the dialog, the file keeps it.
  dlg.show();
  dlg.onDeleteCamera(2);
  QTest::mouseClick(dlg.findChild<QPushButton*>("pushButton_cancel"), Qt::LeftButton);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(dlg.RowCount(), 7);
  EXPECT_EQ(SettingsModel().GetCameraItem(1), "rtsp://x/1|c1");
  // A save writes the eight (now seven) rows; the items beyond stay in the file, unread.
  dlg.onSaveClicked();
  SettingsModel file;
  EXPECT_EQ(file.GetCameraCount(), 7);
  EXPECT_EQ(file.GetCameraItem(1), "rtsp://x/2|c2");
  EXPECT_EQ(file.GetCameraItem(10), "rtsp://x/10|c10");
  EXPECT_EQ(NetCamera().GetCameraCount(), 7);
}

// ---- The tool bar's camera list and the source its rows switch to ----

struct PopupRow {
  QString label;
  QString key;
  bool net;
};

std::vector<PopupRow> RowsOf(SelectCameraWnd& popup) {
  std::vector<PopupRow> rows;
  for (int i = 0; i < popup.List()->count(); ++i) {
    SelectCameraItemWnd* r = popup.Row(i);
    rows.push_back({r->findChild<QLabel*>("label_name")->text(), r->GetName(), r->IsNet()});
  }
  return rows;
}

int MarkedRow(SelectCameraWnd& popup) {
  for (int i = 0; i < popup.List()->count(); ++i)
    if (popup.Row(i)->IsChecked()) return i;
  return -1;
}

std::unique_ptr<ToolsWnd> MakeBar() {
  auto bar = std::make_unique<ToolsWnd>(nullptr, QSize(1920, 1080));
  bar->SetAudioCounter([](bool) { return 1; });
  return bar;
}

TEST(CameraList, LocalCamerasFirstThenTheDialogsCamerasInTheirSavedOrder) {
  FreshSettings();
  {
    SettingsModel m;
    m.SetCameraCount(3);
    m.SetCameraItem(0, QString::fromUtf8("rtsp://127.0.0.1:1/a|大门"));
    m.SetCameraItem(1, "rtsp://127.0.0.1:1/b|hall");
    m.SetCameraItem(2, "rtsp://127.0.0.1:1/c|");  // a hand-edited item without a remark
  }
  const auto local = CameraInfo::availableCameras();  // two synthetic cameras
  ASSERT_EQ(local.size(), 2u);
  VideoPresenter presenter(nullptr);
  auto bar = MakeBar();
  bar->SetVideoPresenter(&presenter);
  bar->SetMediaType(1);
  SelectCameraWnd popup(nullptr, QSize(1920, 1080));
  bar->SetSelectCameraWnd(&popup);

  const struct {
    QString label;
    QString key;
    bool net;
    int number;  // the camera the row opens: local index or saved network number
  } want[] = {{QString::fromStdString(local[0].deviceName()), QString::fromStdString(local[0].displayName()),
               false, 0},
              {QString::fromStdString(local[1].deviceName()), QString::fromStdString(local[1].displayName()),
               false, 1},
              {QString::fromUtf8("大门"), "0", true, 0},
              {"hall", "1", true, 1},
              {"", "2", true, 2}};
  const auto rows = RowsOf(popup);
  ASSERT_EQ(rows.size(), std::size(want));
  EXPECT_EQ(MarkedRow(popup), 0);
  // Choosing each row while the camera is off records the choice for the next switch-on: the
  // kind, and for a network row its number in the saved list (not its place in the popup).
  bar->SetVideoChecked(false);
  for (size_t i : {1, 2, 3, 4, 0}) {  // row 0 is marked at first, and a marked row ignores clicks
    EXPECT_EQ(rows[i].label, want[i].label) << i;
    EXPECT_EQ(rows[i].key, want[i].key) << i;
    EXPECT_EQ(rows[i].net, want[i].net) << i;
    popup.show();
    QTest::mouseClick(popup.Row(static_cast<int>(i)), Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_FALSE(popup.isVisible()) << i;
    EXPECT_EQ(MarkedRow(popup), static_cast<int>(i));
    EXPECT_EQ(bar->GetCameraKind(), want[i].net ? 1 : 0) << i;
    if (want[i].net) EXPECT_EQ(presenter.GetSelectNetIndex(), want[i].number) << i;
  }
  EXPECT_FALSE(presenter.IsCameraOpen());  // nothing was opened

  // Which row stays marked over a refresh: the current key while it is there, else row 0.
  const struct {
    int markBefore;
    bool keep;
    int cameras;  // saved network cameras at the refresh
    int marked;
  } cases[] = {{4, true, 3, 4}, {4, false, 3, 0}, {1, true, 3, 1},
               {3, true, 3, 3}, {4, true, 2, 0},  {3, true, 2, 3}};
  for (const auto& c : cases) {
    {
      SettingsModel m;
      m.SetCameraCount(3);
    }
    bar->RefreshCameraList(false);
    popup.Row(0)->SetChecked(false);
    popup.SetItemChecked(c.markBefore, true);
    {
      SettingsModel m;
      m.SetCameraCount(c.cameras);
    }
    bar->RefreshCameraList(c.keep);
    EXPECT_EQ(popup.List()->count(), 2 + c.cameras);
    EXPECT_EQ(MarkedRow(popup), c.marked) << c.markBefore << " keep=" << c.keep << " cameras=" << c.cameras;
  }
}

// What the camera presenter sends: the mean brightness of the last picture and whether it was
// the placeholder.
class SentPictures : public VideoInterface {
 public:
  void SendVideoFrame(const uint8_t* frame, int length, bool dummy) override {
    long sum = 0;
    const int luma = length * 2 / 3;
    for (int i = 0; i < luma; i += 7)
      sum += frame[i];
    std::lock_guard<std::mutex> lock(mu);
    mean = luma > 0 ? static_cast<int>(sum / ((luma + 6) / 7)) : 0;
    placeholder = dummy;
    ++count;
  }
  void StoreLocalFrame(const uint8_t*, int, int, int) override {}
  void SendVideoSizeRequest(int, int) override {}
  void SetAudioWndVisible(bool) override {}
  // Waits until `n` further pictures matched.
  bool WaitPictures(const std::function<bool(int mean, bool placeholder)>& match, int n = 5, int ms = 20000) {
    int seen = 0, last = -1;
    return WaitFor(
        [&] {
          std::lock_guard<std::mutex> lock(mu);
          if (count != last && match(mean, placeholder)) ++seen;
          last = count;
          return seen >= n;
        },
        ms);
  }
  std::mutex mu;
  int mean = 0;
  bool placeholder = false;
  int count = 0;
};

void ClickRow(SelectCameraWnd& popup, int row) {
  ASSERT_FALSE(popup.Row(row)->IsChecked()) << row;  // a marked row ignores clicks
  popup.show();
  QTest::mouseClick(popup.Row(row), Qt::LeftButton, {}, QPoint(20, 10));
}

// The call SDK only as far as the camera presenter needs it (its messages and preview).
void StartSdkOnce() {
  static bool started = [] {
    TVP_SYS_Init(
        1, [](int, void*, int, void*) {}, nullptr);
    return true;
  }();
  (void)started;
}

TEST(NetCameraSource, ChoosingANetworkCameraInTheCameraListSwitchesWhatIsSent) {
  if (!LoopbackCamera::Available()) GTEST_SKIP() << "GStreamer RTSP server not installed";
  StartSdkOnce();
  LoopbackCamera camera;
  ASSERT_TRUE(camera.Start(0, 320, 240, true));  // white ground: far brighter than the test camera
  FreshSettings();
  {
    SettingsModel m;
    m.SetCameraCount(2);
    m.SetCameraItem(0, QString::fromUtf8("rtsp://127.0.0.1:1/nobody|坏"));  // nothing listens there
    m.SetCameraItem(1, camera.Url() + "|Lobby");
  }
  rtsp_api_setTimeouts(3000, 2000, 100, 400);
  SentPictures sent;
  auto presenter = std::make_unique<VideoPresenter>(&sent);
  EXPECT_EQ(presenter->CameraTotal(), 4);  // two local and two network cameras
  presenter->Pipeline().SetSendVideoSize(320, 180);
  presenter->SetAssignFlag(true);
  ASSERT_TRUE(presenter->LensorStart());  // the first local camera
  const auto local = [](int mean, bool placeholder) { return !placeholder && mean > 60 && mean < 170; };
  const auto network = [](int mean, bool placeholder) { return !placeholder && mean > 200; };
  // The camera-off picture goes out as an ordinary picture: a dark one with the name on it.
  const auto waiting = [](int mean, bool placeholder) { return !placeholder && mean < 60; };
  ASSERT_TRUE(sent.WaitPictures(local)) << sent.mean;
  EXPECT_EQ(presenter->IsNetCameraActive(), 0);

  // The tool bar's camera list, as in the meeting.
  auto bar = MakeBar();
  bar->SetVideoPresenter(presenter.get());
  bar->SetMediaType(1);
  SelectCameraWnd popup(nullptr, QSize(1920, 1080));
  bar->SetSelectCameraWnd(&popup);
  bar->SetVideoChecked(true);
  ASSERT_EQ(popup.List()->count(), 4);

  ClickRow(popup, 3);  // "Lobby"
  ASSERT_TRUE(sent.WaitPictures(network)) << sent.mean;
  EXPECT_EQ(presenter->IsNetCameraActive(), 1);
  EXPECT_EQ(presenter->GetNetOpenIndex(), 1);
  EXPECT_TRUE(presenter->IsCameraOpen());
  EXPECT_TRUE(presenter->IsNetCameraOpen());
  // Choosing it again changes nothing.
  EXPECT_TRUE(presenter->InitCameraSelect({}, 1));
  ASSERT_TRUE(sent.WaitPictures(network, 3));

  // A network camera that does not answer: the placeholder goes out instead.
  ClickRow(popup, 2);
  ASSERT_TRUE(sent.WaitPictures(waiting, 2)) << sent.mean;
  EXPECT_FALSE(presenter->IsCameraOpen());
  EXPECT_EQ(presenter->GetNetOpenIndex(), -1);

  // Back to the network camera, then to the second local camera: the stream is closed.
  ClickRow(popup, 3);
  ASSERT_TRUE(sent.WaitPictures(network)) << sent.mean;
  ClickRow(popup, 1);
  ASSERT_TRUE(sent.WaitPictures(local)) << sent.mean;
  EXPECT_EQ(presenter->IsNetCameraActive(), 0);
  EXPECT_EQ(presenter->GetNetOpenIndex(), -1);
  EXPECT_FALSE(presenter->IsNetCameraOpen());
  EXPECT_EQ(presenter->GetSelectIndex(), 1);

  // The camera button switches the network camera off (placeholder while seated) and on again.
  ClickRow(popup, 3);
  ASSERT_TRUE(sent.WaitPictures(network)) << sent.mean;
  bar->onVideoLeftClicked();
  ASSERT_TRUE(sent.WaitPictures(waiting, 2));
  EXPECT_TRUE(WaitFor([&] { return presenter->GetNetOpenIndex() == -1; }, 5000));
  bar->onVideoLeftClicked();
  ASSERT_TRUE(sent.WaitPictures(network)) << sent.mean;
  EXPECT_EQ(presenter->GetNetOpenIndex(), 1);
  // Going while a stream is open is clean.
  bar.reset();
  presenter.reset();
  rtsp_api_setTimeouts(8000, 5000, 500, 4000);
}

TEST(NetCameraSource, OnlyNetworkCamerasOpenTheFirstOneWhenSeated) {
  if (!LoopbackCamera::Available()) GTEST_SKIP() << "GStreamer RTSP server not installed";
  LoopbackCamera camera;
  ASSERT_TRUE(camera.Start(0, 320, 240, true));
  FreshSettings();
  {
    SettingsModel m;
    m.SetCameraCount(1);
    m.SetCameraItem(0, camera.Url() + "|only");
  }
  Lensor_SetTestCameraMode(0);  // no local camera
  StartSdkOnce();
  SentPictures sent;
  {
    VideoPresenter presenter(&sent);
    EXPECT_EQ(presenter.CameraTotal(), 1);
    presenter.Pipeline().SetSendVideoSize(320, 180);
    presenter.SetAssignFlag(true);
    EXPECT_TRUE(presenter.LensorStart());
    EXPECT_TRUE(sent.WaitPictures([](int mean, bool placeholder) { return !placeholder && mean > 200; }))
        << sent.mean;
    EXPECT_EQ(presenter.IsNetCameraActive(), 1);
    EXPECT_EQ(presenter.GetNetOpenIndex(), 0);
  }
  Lensor_SetTestCameraMode(-1);
}

// ---- Local-camera popups ----

TEST(CameraWnd, ListsTheSelectedCameraOnEachRefresh) {
  CameraWnd wnd;
  EXPECT_EQ(wnd.size(), QSize(146, 182));
  int selected = -1;
  wnd.SetSelectedIndexSource([&] { return selected; });
  wnd.RefreshCameraList();
  EXPECT_EQ(wnd.Names().size(), 2);  // two synthetic cameras
  EXPECT_EQ(wnd.List()->count(), 0);
  selected = 1;
  wnd.RefreshCameraList();
  wnd.RefreshCameraList();
  EXPECT_EQ(wnd.List()->count(), 2);  // earlier rows are not removed
  auto* row = qobject_cast<ListCameraItemWnd*>(wnd.List()->itemWidget(wnd.List()->item(0)));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->NameLabel()->toolTip(), corvane::PlainToolTip(wnd.Names().at(1)));  // the name as typed
  EXPECT_TRUE(row->Radio()->isChecked());
}

TEST(SortCameraListWidgetItem, OrdersByRoleWeightThenText) {
  auto make = [](std::initializer_list<int> roles, const char* text) {
    auto* item = new SortCameraListWidgetItem(nullptr);
    item->setText(text);
    for (int r : roles)
      item->setData(r, true);
    return item;
  };
  std::unique_ptr<QListWidgetItem> a(make({256, 257}, "a")), b(make({258, 259}, "b")), c(make({}, "c")),
      d(make({}, "d")), e(make({259}, "a"));
  EXPECT_EQ(SortCameraListWidgetItem::Weight(*a), 12);
  EXPECT_EQ(SortCameraListWidgetItem::Weight(*b), 3);
  EXPECT_TRUE(*b < *a);
  EXPECT_FALSE(*a < *b);
  EXPECT_TRUE(*c < *d);  // equal weights: by text
  EXPECT_TRUE(*d < *e);  // weight 1 beats any text
}

TEST(CameraDeviceTipWnd, DoubleClickPicksARow) {
  CameraDeviceTipWnd dlg({"Camera A", "Camera B", "Camera C"});
  EXPECT_EQ(dlg.size(), QSize(280, 220));
  EXPECT_EQ(dlg.GetCurrentRow(), -1);
  QTimer::singleShot(0, [&] {
    QListWidget* list = dlg.List();
    QRect r = list->visualItemRect(list->item(1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, r.center());
  });
  EXPECT_EQ(dlg.exec(), QDialog::Accepted);
  EXPECT_EQ(dlg.GetCurrentRow(), 1);
}

}  // namespace
