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
#include <mutex>

#include "CameraWnd.h"
#include "NetCamera.h"
#include "NetCameraSetting.h"
#include "SettingsModel.h"
#include "Streamlet.h"
#include "corvane/datadir.h"
#include "test_support.h"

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
  EXPECT_EQ(row->NameLabel()->toolTip(), wnd.Names().at(1));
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
