// account_gallery <folder>: the network camera dialog, the camera list popup, the camera choice
// dialog, the face sign-in window (with its live preview from the synthetic camera) and the user
// centre, and the account binding page (from a zovavir-server started here), at the 1920 x 1080
// design size, grabbed from the screen and written as PNG files into
// <folder>. Run under Xvfb (1920 x 1080) to refresh docs/screens.
#include <unistd.h>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "BindNumberWnd.h"
#include "CameraWnd.h"
#include "FaceCheckVideoWnd.h"
#include "NetCameraSetting.h"
#include "SettingsModel.h"
#include "UserCentor.h"
#include "test_support.h"

namespace {
QString g_folder;
int g_failures = 0;

void Wait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// What the screen shows around the window, on the grey desktop.
void Save(QWidget* w, const QString& name, QRect area = QRect()) {
  Wait(300);
  if (area.isNull()) area = w->frameGeometry().adjusted(-20, -20, 20, 20);
  QPixmap shot =
      QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  const QString path = g_folder + "/" + name + ".png";
  if (!shot.save(path)) {
    std::fprintf(stderr, "gallery: cannot write %s\n", qPrintable(path));
    ++g_failures;
  } else {
    std::printf("gallery: %s\n", qPrintable(path));
  }
}
}  // namespace

int main(int argc, char** argv) {
  setenv("ZOVAVIR_TEST_CAMERA", "2", 1);
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: account_gallery <folder>\n");
    return 2;
  }
  g_folder = QString::fromLocal8Bit(argv[1]);
  QWidget desk;
  desk.setStyleSheet("background-color:#8a96a3;");
  desk.setGeometry(0, 0, 1920, 1080);
  desk.setWindowFlags(Qt::FramelessWindowHint);
  desk.show();

  {
    SettingsModel m;
    m.SetCameraCount(3);
    m.SetCameraItem(0, QString::fromUtf8("rtsp://192.168.1.64:554/Streaming/Channels/101|大门"));
    m.SetCameraItem(1, QString::fromUtf8("rtsps://cam.example.org/live/2|会议室"));
    m.SetCameraItem(2, QString::fromUtf8("rtsp://127.0.0.1:8554/cam|走廊"));
  }
  {
    NetCameraSetting dlg;
    dlg.move(100, 100);
    dlg.show();
    Save(&dlg, "net_camera_dialog");
  }
  {
    CameraWnd wnd;
    wnd.SetSelectedIndexSource([] { return 0; });
    wnd.RefreshCameraList();
    wnd.move(100, 100);
    wnd.show();
    Save(&wnd, "camera_list_popup");
  }
  {
    CameraDeviceTipWnd tip(
        {QString::fromUtf8("Corvane 测试摄像头 1"), QString::fromUtf8("Corvane 测试摄像头 2")});
    tip.move(100, 100);
    tip.show();
    Save(&tip, "camera_choice_dialog");
  }
  {
    FaceCheckVideoWnd face;
    face.move(100, 100);
    face.show();
    QMetaObject::invokeMethod(&face, "onInitCamera");
    Wait(800);
    Save(&face, "face_sign_in");
    face.onCloseClicked();
  }
  {
    QWidget home;
    home.setGeometry(100, 100, 860, 720);
    home.setStyleSheet("background-color:#f5f6f7;");
    home.show();
    UserCentor centre(&home);
    centre.Form().label_name->setText(QString::fromUtf8("演示主持人"));
    centre.Form().label_userNumber->setText("host@demo");
    QPixmap avatar(40, 40);
    avatar.fill(QColor("#1E476A"));
    centre.Form().label_header->setPixmap(avatar);
    const QRect g = home.geometry();
    centre.move(g.right() - 289, g.bottom() - 439);
    centre.show();
    Save(&centre, "user_centre");
  }
  {
    // The binding page as the meeting server serves it.
    ServerProcess server({"--demo"});
    if (!server.ok()) {
      std::fprintf(stderr, "gallery: no zovavir-server\n");
      ++g_failures;
    } else {
      UseServer(QString("127.0.0.1:%1").arg(server.httpPort()), server.wsPort());
      BindNumberWnd bind;
      bind.move(100, 100);
      bind.show();
      Wait(4000);
      Save(&bind, "binding_page");
    }
  }
  return g_failures == 0 ? 0 : 1;
}
