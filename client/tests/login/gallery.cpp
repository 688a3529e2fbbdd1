// login_gallery <folder>: the log-in window (empty, filled, with an error) and the about box at the
// 1920 x 1080 design size, grabbed and written as PNG files into <folder>. Run under Xvfb to
// refresh docs/screens.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <cstdio>

#include "AboutWnd.h"
#include "LoginWnd.h"
#include "ScreenScale.h"
#include "test_input.h"

namespace {

QString g_folder;
int g_failures = 0;

// The window on a grey desktop, so the translucent corners and the shadow show.
void Save(QWidget* w, const QString& name) {
  QApplication::processEvents();
  QPixmap shot = w->grab();
  QPixmap canvas(shot.size() + QSize(40, 40));
  canvas.fill(QColor("#8a96a3"));
  QPainter p(&canvas);
  p.drawPixmap(20, 20, shot);
  p.end();
  const QString path = g_folder + "/" + name + ".png";
  if (!canvas.save(path)) {
    std::fprintf(stderr, "gallery: cannot write %s\n", qPrintable(path));
    ++g_failures;
  } else {
    std::printf("gallery: %s\n", qPrintable(path));
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: login_gallery <folder>\n");
    return 2;
  }
  g_folder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(g_folder);
  corvane::ui::SetScreenSizeOverride(QSize(1920, 1080));
  corvane::ui::InstallFontSubstitutes();
  QFile qss(":/qss/UI/UIQss/Application.qss");
  if (qss.open(QIODevice::ReadOnly)) app.setStyleSheet(QString::fromUtf8(qss.readAll()));

  {
    LoginWnd wnd;
    // As the presenter presets it with no saved account.
    wnd.SetUserName(QString());
    wnd.SetPassword(QString());
    wnd.show();
    if (!QTest::qWaitForWindowExposed(&wnd)) std::fprintf(stderr, "gallery: window not exposed\n");
    wnd.timerUpdate();
    Save(&wnd, "login_empty");

    const Ui_LoginWnd ui = wnd.GetUi();
    QTest::mouseClick(ui.pZovavirCodeEdit, Qt::LeftButton);
    corvane::testing::TypeText(ui.pZovavirCodeEdit, "36925814");
    QTest::mouseClick(ui.pZovavirUserNameEdit, Qt::LeftButton);
    corvane::testing::TypeText(ui.pZovavirUserNameEdit, QString::fromUtf8("访客甲"));
    QTest::mouseClick(ui.pUserNameEdit, Qt::LeftButton);
    corvane::testing::TypeText(ui.pUserNameEdit, "13800000001");
    QTest::mouseClick(ui.pPassWordEdit, Qt::LeftButton);
    corvane::testing::TypeText(ui.pPassWordEdit, "password");
    Save(&wnd, "login_filled");

    wnd.ShowLoginResult(QString::fromUtf8("用户名或密码错误"));
    Save(&wnd, "login_error");
  }
  {
    AboutWnd about;
    about.setVisible(true);
    if (!QTest::qWaitForWindowExposed(&about)) std::fprintf(stderr, "gallery: window not exposed\n");
    Save(&about, "about");
  }
  return g_failures == 0 ? 0 : 1;
}
