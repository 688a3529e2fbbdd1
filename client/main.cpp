// Corvane: the meeting client.
//
// Start-up common to every mode: the data folder and its "Data" subfolder, the program's folder
// as the working folder (the ini templates and pictures the forms name by relative path lie
// there), the substitutes for the Windows font names, and the application style sheet.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <cstdio>

#include "ScreenScale.h"
#include "corvane/datadir.h"

int main(int argc, char** argv) {
  const std::string data = corvane::DataDir();
  if (!data.empty()) corvane::EnsureDir(data + "/Data");

  QApplication app(argc, argv);
  const QString programDir = QString::fromStdString(corvane::ProgramDir());
  if (!programDir.isEmpty()) QDir::setCurrent(programDir);
  corvane::ui::InstallFontSubstitutes();

  QFile qss(":/qss/UI/UIQss/Application.qss");
  if (qss.open(QIODevice::ReadOnly)) {
    app.setStyleSheet(QString::fromUtf8(qss.readAll()));
  } else {
    std::printf("main.cpp main: the application style sheet is missing\n");
  }

  std::printf("Corvane: the client's presenters are not built yet\n");
  return 0;
}
