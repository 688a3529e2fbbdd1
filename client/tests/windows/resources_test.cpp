// Every picture and style sheet that the client's sources name by resource path loads.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QMovie>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>

#include <QApplication>
#include <QFontInfo>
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

// Checks the client's pictures and style sheets from two sides: the paths found by scanning the
// sources with a regular expression, and the rows of the manifest with their expected sizes. Style
// sheets are then tried on real windows: Collect stands in as Qt's message handler and gathers
// parse complaints in g_warnings while PolishAll makes every widget apply its sheet. The handler
// and the application style sheet are process-wide, so that test sets them up and resets them
// itself. The last test checks which font family the substituted names resolve to.
QSet<QString> NamedResources() {
  QSet<QString> paths;
  // One folder of letters may stand before UI, as in ":/main/UI/UIImages/main/desk_on.png", or
  // none. The space in the character class admits names such as "eraser _no.png", and the lazy *?
  // stops at the first extension.
  const QRegularExpression re(R"(:/(?:[A-Za-z]+/)?UI/UI(?:Images|Qss)/[A-Za-z0-9_ ./-]*?\.(?:png|gif|qss))");
  QDirIterator it(CORVANE_CLIENT_SOURCE_DIR, {"*.cpp", "*.h", "*.qss", "*.ui"}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QString text = QString::fromUtf8(f.readAll());
    for (auto m = re.globalMatch(text); m.hasNext();)
      paths.insert(m.next().captured(0));
  }
  return paths;
}

TEST(Resources, EveryPathTheSourcesNameLoads) {
  const QSet<QString> paths = NamedResources();
  // Guards the loop below, which would pass without checking anything if the scan found no paths.
  EXPECT_GT(paths.size(), 20);
  for (const QString& p : paths) {
    if (p.endsWith(".qss")) {
      QFile f(p);
      EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << p.toStdString();
      EXPECT_GT(f.size(), 0) << p.toStdString();
    } else if (p.endsWith(".gif")) {
      QMovie movie(p);
      EXPECT_TRUE(movie.isValid()) << p.toStdString();
      // A GIF must be an animation; a single still frame fails.
      EXPECT_GT(movie.frameCount(), 1) << p.toStdString();
    } else {
      EXPECT_FALSE(QImage(p).isNull()) << p.toStdString();
    }
  }
}

TEST(Resources, EveryPictureOfTheManifestIsCompiledIn) {
  QFile list(QString(CORVANE_CLIENT_SOURCE_DIR) + "/resources/images.txt");
  ASSERT_TRUE(list.open(QIODevice::ReadOnly | QIODevice::Text));
  QTextStream in(&list);
  in.setCodec("UTF-8");
  int count = 0;
  while (!in.atEnd()) {
    const QString line = in.readLine();
    if (line.isEmpty() || line.startsWith('#')) continue;
    // Each row has seven fields: the first picks the place, the second is the path, and the third
    // and fourth are width and height. The others are only counted here.
    const QStringList f = line.split('|');
    ASSERT_EQ(f.size(), 7) << line.toStdString();
    QString path;
    if (f[0] == "bin") {
      path = QString(CORVANE_BIN_DIR) + "/" + f[1];  // the relative paths forms use, beside the program
    } else {
      // "root" gives ":/" plus the path, while a prefix such as "main" gives ":/main/" plus the
      // path.
      path = (f[0] == "root" ? ":/" : ":/" + f[0] + "/") + f[1];
    }
    if (path.endsWith(".gif")) {
      // For a GIF only validity is checked; its size in the manifest is not compared.
      EXPECT_TRUE(QMovie(path).isValid()) << path.toStdString();
    } else {
      const QImage img(path);
      EXPECT_FALSE(img.isNull()) << path.toStdString();
      EXPECT_EQ(img.size(), QSize(f[2].toInt(), f[3].toInt())) << path.toStdString();
    }
    ++count;
  }
  // Keeps a manifest that is empty or cut short from passing.
  EXPECT_GT(count, 100);
  // Names with a space and names that differ only in case are distinct pictures.
  EXPECT_FALSE(QImage(":/Settings/UI/UIImages/VideoMenu/eraser _no.png").isNull());
  EXPECT_FALSE(QImage(":/main/UI/UIImages/VideoMenu/Desk_on.png").isNull());
  EXPECT_FALSE(QImage(":/main/UI/UIImages/main/desk_on.png").isNull());
  EXPECT_FALSE(QImage(":/UI/UIImages/main/head_portrait.png").isNull());
}

// Compares only the number of opening and closing braces; Qt's own parser is exercised in
// NoStyleSheetIsDropped.
TEST(Resources, StyleSheetsParse) {
  for (const char* p : {":/qss/UI/UIQss/Application.qss", ":/qss/UI/UIQss/SettingsWnd.qss"}) {
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << p;
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_EQ(text.count('{'), text.count('}')) << p;
  }
}

}  // namespace

namespace {

// The style sheets of the application and of every window parse: Qt drops a sheet it cannot
// parse whole and says so only as a warning.
QStringList g_warnings;

// Qt takes a plain function pointer here, so the results go to a global. Messages that do not
// match are swallowed while this handler is installed.
void Collect(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type != QtDebugMsg && text.contains("parse", Qt::CaseInsensitive)) g_warnings << text;
}

// A widget's style sheet is applied when it is polished, which normally happens on first show;
// ensurePolished forces it without showing anything. findChildren searches the whole tree, not
// just direct children.
void PolishAll(QWidget* w) {
  w->ensurePolished();
  for (QWidget* child : w->findChildren<QWidget*>())
    child->ensurePolished();
}

TEST(Resources, NoStyleSheetIsDropped) {
  g_warnings.clear();
  QtMessageHandler previous = qInstallMessageHandler(Collect);
  {
    QWidget broken;  // the detector itself: a sheet with a stray token is reported
    broken.setStyleSheet("color:red;}");
    broken.ensurePolished();
  }
  ASSERT_FALSE(g_warnings.isEmpty());
  // Drops the warning provoked on purpose above, so the final check counts only those from real
  // sheets.
  g_warnings.clear();
  QFile qss(":/qss/UI/UIQss/Application.qss");
  ASSERT_TRUE(qss.open(QIODevice::ReadOnly));
  // Set before the windows exist, so they are polished with the application's sheet as well as
  // their own.
  qApp->setStyleSheet(QString::fromUtf8(qss.readAll()));
  {
    MessageTipWnd a;
    MessageExitTipWnd b;
    MessageChooseWnd c;
    c.SetPushFlashEnabled(false);
    WaitWnd d;
    UpdateTipWnd e;
    NewSettingWnd2 f;
    SettingsWnd g;
    SoftSettingsWnd h;
    NetCameraSetting i;
    i.onAddCameraClicked();
    // The element type is spelled out because the pointers have different classes and no common
    // type could be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{&a, &b, &c, &d, &e, &f, &g, &h, &i})
      PolishAll(w);
  }
  // The windows are already destroyed here, so clearing the sheet does not restyle them.
  qApp->setStyleSheet(QString());
  qInstallMessageHandler(previous);
  EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join("\n").toStdString();
}

TEST(Resources, WindowsFontNamesUseTheInstalledCjkFont) {
  corvane::ui::InstallFontSubstitutes();
  // QFontInfo reports the font actually matched, not the one asked for, so another family here
  // means the font is absent and the comparison below would prove nothing.
  const QString cjk = QFontInfo(QFont("WenQuanYi Micro Hei")).family();
  if (cjk != "WenQuanYi Micro Hei") GTEST_SKIP() << "fonts-wqy-microhei is not installed";
  for (const char* name : {"Microsoft YaHei", "微软雅黑", "SimHei", "Noto Sans CJK SC Regular"}) {
    EXPECT_EQ(QFontInfo(QFont(QString::fromUtf8(name))).family(), cjk) << name;
  }
}

}  // namespace
