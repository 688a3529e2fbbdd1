// Every picture and style sheet that the client's sources name by resource path loads.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QMovie>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>

namespace {

QSet<QString> NamedResources() {
  QSet<QString> paths;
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
  EXPECT_GT(paths.size(), 20);
  for (const QString& p : paths) {
    if (p.endsWith(".qss")) {
      QFile f(p);
      EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << p.toStdString();
      EXPECT_GT(f.size(), 0) << p.toStdString();
    } else if (p.endsWith(".gif")) {
      QMovie movie(p);
      EXPECT_TRUE(movie.isValid()) << p.toStdString();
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
    const QStringList f = line.split('|');
    ASSERT_EQ(f.size(), 7) << line.toStdString();
    QString path;
    if (f[0] == "bin") {
      path = QString(CORVANE_BIN_DIR) + "/" + f[1];  // the relative paths forms use, beside the program
    } else {
      path = (f[0] == "root" ? ":/" : ":/" + f[0] + "/") + f[1];
    }
    if (path.endsWith(".gif")) {
      EXPECT_TRUE(QMovie(path).isValid()) << path.toStdString();
    } else {
      const QImage img(path);
      EXPECT_FALSE(img.isNull()) << path.toStdString();
      EXPECT_EQ(img.size(), QSize(f[2].toInt(), f[3].toInt())) << path.toStdString();
    }
    ++count;
  }
  EXPECT_GT(count, 100);
  // Names with a space and names that differ only in case are distinct pictures.
  EXPECT_FALSE(QImage(":/Settings/UI/UIImages/VideoMenu/eraser _no.png").isNull());
  EXPECT_FALSE(QImage(":/main/UI/UIImages/VideoMenu/Desk_on.png").isNull());
  EXPECT_FALSE(QImage(":/main/UI/UIImages/main/desk_on.png").isNull());
  EXPECT_FALSE(QImage(":/UI/UIImages/main/head_portrait.png").isNull());
}

TEST(Resources, StyleSheetsParse) {
  for (const char* p : {":/qss/UI/UIQss/Application.qss", ":/qss/UI/UIQss/SettingsWnd.qss"}) {
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << p;
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_EQ(text.count('{'), text.count('}')) << p;
  }
}

}  // namespace
