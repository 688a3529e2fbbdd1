// A client stand-in for the update test: shows the update prompt, presses "升级" and returns
// whatever the prompt leaves the event loop with. Argument: the updater to start.
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "UpdateTipWnd.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc != 2) return 2;
  UpdateTipWnd prompt;
  prompt.SetUpdaterPath(QString::fromLocal8Bit(argv[1]));
  QTimer::singleShot(0, [&prompt] {
    QTimer::singleShot(50, [&prompt] { prompt.findChild<QPushButton*>("pushButton_update")->click(); });
    prompt.ShowMessage("update?");
    std::printf("prompt finished\n");
  });
  const int code = app.exec();
  std::fflush(stdout);
  return code;
}
