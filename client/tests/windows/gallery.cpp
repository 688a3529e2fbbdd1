// windows_gallery <folder>: shows every box and settings window at the 1920 x 1080 design size,
// grabs each one and writes it as a PNG into <folder>. Run under Xvfb to refresh docs/screens.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "MessageChooseWnd.h"
#include "MessageExitTipWnd.h"
#include "MessageTipWnd.h"
#include "NetCameraSetting.h"
#include "NewSettingWnd2.h"
#include "ScreenScale.h"
#include "SettingsWnd.h"
#include "SoftSettingsWnd.h"
#include "UpdateTipWnd.h"
#include "WaitWnd.h"

namespace {

// Builds each box and settings window in its own scope of main, fills it with sample data and
// saves a picture of it. Modal windows go through ShootModal, which queues the grab before the
// caller's callback blocks; SettingsWnd is shown without blocking and handed straight to Save.
// Both routes end in Save, which writes into g_folder and counts failed writes in g_failures, and
// main turns that count into the exit code. Screen size, fonts and the application style sheet are
// set before the first window is constructed.
QString g_folder;
int g_failures = 0;

void Save(QWidget* w, const QString& name) {
  // Events already queued, such as layout requests, run first, so the grab shows the window after
  // they have taken effect.
  QApplication::processEvents();
  const QString path = g_folder + "/" + name + ".png";
  if (!w->grab().save(path)) {
    std::fprintf(stderr, "gallery: cannot write %s\n", qPrintable(path));
    // A failed write is counted rather than ending the run, so the remaining windows are still
    // saved and main returns 1 at the end.
    ++g_failures;
  } else {
    std::printf("gallery: %s\n", qPrintable(path));
  }
}

// Runs `show` (which runs the dialog modally) and grabs the dialog once it is up, then closes it.
void ShootModal(QDialog* dlg, const QString& name, const std::function<void()>& show) {
  // The timer has to be armed before show(), which returns only after the dialog closes; the
  // dialog's own event loop then fires it after 300 ms. Passing dlg as context drops the shot if
  // the dialog is destroyed first.
  QTimer::singleShot(300, dlg, [dlg, name] {
    Save(dlg, name);
    // Hiding a QDialog ends its exec() loop, so show() returns and main can go on to the next
    // window.
    dlg->hide();
  });
  show();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: windows_gallery <folder>\n");
    return 2;
  }
  // argv arrives in the locale's encoding, so a folder name with non-ASCII letters is decoded with
  // it.
  g_folder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(g_folder);
  corvane::ui::SetScreenSizeOverride(QSize(1920, 1080));
  corvane::ui::InstallFontSubstitutes();
  QFile qss(":/qss/UI/UIQss/Application.qss");
  if (qss.open(QIODevice::ReadOnly)) app.setStyleSheet(QString::fromUtf8(qss.readAll()));

  {
    MessageTipWnd box;
    box.StopTimer();
    ShootModal(&box, "message_box", [&] {
      box.ShowMessage(QString::fromUtf8("会议正在进行中，确认要退出吗?"), QString::fromUtf8("提示"),
                      QString::fromUtf8("确定"), QString::fromUtf8("取消"), false, 0, true);
    });
  }
  {
    MessageTipWnd box;
    box.StopTimer();
    ShootModal(&box, "message_box_single", [&] {
      box.ShowMessage(QString::fromUtf8("摄像头地址和名字不能为空"), QString::fromUtf8("保存失败"),
                      QString::fromUtf8("确定"), QString::fromUtf8("确定"), true);
    });
  }
  {
    // The live-meeting question of the sign-in: no title, 是 and 否.
    MessageTipWnd box;
    box.StopTimer();
    ShootModal(&box, "message_box_live_meeting", [&] {
      box.ShowMessage(QString::fromUtf8("该用户正在直播，是否重新进入房间?"), QString(),
                      QString::fromUtf8("是"), QString::fromUtf8("否"));
    });
  }
  {
    MessageExitTipWnd box;
    box.StopTimer();
    ShootModal(&box, "exit_box", [&] {
      box.ShowMessage(QString::fromUtf8("确认要退出吗?"), QString::fromUtf8("确定"),
                      QString::fromUtf8("取消"));
    });
  }
  {
    MessageChooseWnd box;
    box.StopTimer();
    box.SetPushFlashEnabled(true);
    box.SetPushFlashChecked(true);
    box.SetPushFlashFlag(true);
    box.SetPrivacyPermTip(QString::fromUtf8("无云端录像权限"));
    box.SetPrivacyPermChecked(false);
    box.SetPrivacyPermEnabled(false);
    ShootModal(&box, "choice_box", [&] {
      box.ShowMessage(QString::fromUtf8("账户有直播推流权限，开启直播推流?"), QString::fromUtf8("是"),
                      QString::fromUtf8("否"));
    });
  }
  {
    // The longest time of the first hour, at the design size and on a small screen.
    WaitWnd wnd;
    wnd.SetZovavirCode("00012345678");
    // 3599 ticks make 59 * 60 + 59, that is 59 minutes 59 seconds; one more would complete the
    // hour. Calling timerUpdate directly gets there without waiting.
    for (int i = 0; i < 3599; ++i)
      wnd.timerUpdate();
    ShootModal(&wnd, "wait_window", [&] { wnd.exec(); });
    // The override changes before the second WaitWnd is constructed, so that one is built for the
    // small screen while the first was built at the design size.
    corvane::ui::SetScreenSizeOverride(QSize(1366, 768));
    WaitWnd small;
    small.SetZovavirCode("00012345678");
    for (int i = 0; i < 3599; ++i)
      small.timerUpdate();
    ShootModal(&small, "wait_window_1366x768", [&] { small.exec(); });
    // Puts the design size back, since the override is shared by the windows built further down.
    corvane::ui::SetScreenSizeOverride(QSize(1920, 1080));
  }
  {
    UpdateTipWnd prompt;
    ShootModal(&prompt, "update_prompt",
               [&] { prompt.ShowMessage(QString::fromUtf8("发现新版本，要更新吗?")); });
  }
  {
    NewSettingWnd2 wnd;
    wnd.SetTeacherAutoConnect(true);
    wnd.SetStudentAutoCamera(true);
    ShootModal(&wnd, "meeting_settings", [&] { wnd.exec(); });
    NetCameraSetting* cameras = wnd.netCameraSetting();
    // The row count is read afresh for each call, so the number passed follows on from the rows
    // present: with none it is 1.
    cameras->AddCameraItem(cameras->RowCount() + 1, "rtsp://127.0.0.1:8554/door", QString::fromUtf8("门口"));
    cameras->AddCameraItem(cameras->RowCount() + 1, "rtsp://127.0.0.1:8554/hall", QString::fromUtf8("大厅"));
    ShootModal(cameras, "network_cameras", [&] { cameras->exec(); });
  }
  {
    SettingsWnd panel;
    panel.SetDesktopAudioCapture(true);
    // show() returns at once, so no timer is needed here; Save runs the pending events before it
    // grabs.
    panel.show();
    Save(&panel, "sharing_settings");
  }
  {
    SoftSettingsWnd dlg;
    dlg.SetAutoLogin(true);
    ShootModal(&dlg, "software_settings", [&] { dlg.exec(); });
  }
  return g_failures == 0 ? 0 : 1;
}
