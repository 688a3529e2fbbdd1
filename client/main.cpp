// Corvane: the meeting client.
//
// Start-up: one instance per user (a lock held in the data folder), the data folder and its
// "Data" subfolder, the crash report, the application and its style sheet, the command line, the
// one Presenter and the start mode the command line asks for, then the event loop. A termination
// signal leaves the meeting in order (the others are told) before the process ends.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CommandLine.h"
#include "LogRedact.h"
#include "Presenter.h"
#include "ScreenScale.h"
#include "WidgetMap.h"
#include "corvane/datadir.h"
#include "corvane/system.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void OnTerminate(int) {
  const char c = 1;
  ssize_t r = write(g_signalPipe[1], &c, 1);
  (void)r;
}

}  // namespace

int main(int argc, char** argv) {
  // The first argument is kept and its password wiped from the process list before anything else.
  std::string firstArg = argc > 1 ? argv[1] : "";
  if (argc > 1) WipePasswordArgument(argv[1]);

  if (!corvane::AcquireSingleInstance("fortest_brenlow")) return 0;
  // Qt's messages (the web pages' among them, which carry their addresses) never show a secret.
  corvane::InstallRedactingMessageHandler();

  const std::string data = corvane::DataDir();
  if (!data.empty()) {
    corvane::EnsureDir(data + "/Data");
    corvane::InstallCrashReport(data + "/DumpFile.dmp");
  }

  // The arrangement window's web view: contexts shared before the application exists; the
  // engine's sandbox cannot start for the root user, so only then does it run without one.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  if (geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX"))
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  const QString programDir = QString::fromStdString(corvane::ProgramDir());
  if (!programDir.isEmpty()) QDir::setCurrent(programDir);
  corvane::ui::InstallFontSubstitutes();
  corvane::StartWidgetMap();

  QFile qss(":/qss/UI/UIQss/Application.qss");
  if (qss.open(QIODevice::ReadOnly)) {
    app.setStyleSheet(QString::fromUtf8(qss.readAll()));
  } else {
    std::printf("main.cpp main: the application style sheet is missing\n");
  }

  QStringList args;
  if (argc > 1) args << QString::fromLocal8Bit(firstArg.c_str());
  for (int i = 2; i < argc; ++i)
    args << QString::fromLocal8Bit(argv[i]);
  CommandLine cl = ParseCommandLine(args);
  std::fill(firstArg.begin(), firstArg.end(), '\0');

  Presenter presenter(nullptr);

  // SIGTERM / SIGINT / SIGHUP: leave the meeting as the leave button does.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) == 0) {
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&presenter]() {
      char c;
      ssize_t r = read(g_signalPipe[0], &c, 1);
      (void)r;
      std::printf("main.cpp: termination signal, leaving\n");
      presenter.ExitZovavir();
    });
    struct sigaction sa = {};
    sa.sa_handler = OnTerminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
      sigaction(sig, &sa, nullptr);
  }

  switch (cl.mode) {
    case CommandLine::Normal:
      presenter.QueryUpdate();
      presenter.StartNormal();
      break;
    case CommandLine::Login: {
      QString password = cl.second;
      if (password.isEmpty()) {
        const char* env = std::getenv("CORVANE_PASSWORD");
        if (env != nullptr) password = QString::fromUtf8(env);
        unsetenv("CORVANE_PASSWORD");
      }
      cl.second.fill(QChar('\0'));
      presenter.StartWithLogin(cl.first, password);
      password.fill(QChar('\0'));
      break;
    }
    case CommandLine::Code:
      presenter.StartWithZovavirCode(cl.first, cl.second);
      break;
    case CommandLine::Exit:
      return 0;
  }
  return app.exec();
}
