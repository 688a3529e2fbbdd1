// The updater: finds the package the version check names and fetches it into the data folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "corvane/datadir.h"
#include "test_http_server.h"

using corvane::testing::TestHttpServer;

namespace {

// Runs Renfal with `args` while this thread's event loop keeps serving `server`.
int RunRenfal(const QStringList& args, QByteArray* output = nullptr,
              const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
  // QSignalSpy can record only argument types known to the meta-type system, so this comes before
  // the spy is made.
  qRegisterMetaType<QProcess::ExitStatus>("QProcess::ExitStatus");
  QProcess renfal;
  renfal.setProcessEnvironment(env);
  renfal.setProcessChannelMode(QProcess::MergedChannels);
  // The spy is connected before start(), so even a process that ends at once is noticed.
  QSignalSpy finished(&renfal, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
  renfal.start(CORVANE_RENFAL, args);
  // wait() spins the event loop, which lets a TestHttpServer in this thread answer. A result of -1
  // means no finish within 20 seconds, which includes a program that could not start; -2 means it
  // crashed. On -1 the output stays untouched.
  if (!finished.wait(20000)) return -1;
  if (output) *output = renfal.readAll();
  return renfal.exitStatus() == QProcess::NormalExit ? renfal.exitCode() : -2;
}

// Only the package address varies; the status code 200 and the other version fields are fixed.
QByteArray VersionReply(const QString& address) {
  QJsonObject version{{"address", address}, {"appVersion", 221}, {"coerceUpdate", false}};
  return QJsonDocument(QJsonObject{{"ntspheader", QJsonObject{{"code", 200}}}, {"version", version}})
      .toJson();
}

TEST(Renfal, FetchesThePackageTheVersionCheckNames) {
  TestHttpServer server;
  const QByteArray package(200000, 'p');
  server.Set("/pkg/corvane_1.1.deb", {200, package, {}, false});
  server.Set("/duz/version/new", {200, VersionReply(server.Url("/pkg/corvane_1.1.deb")), {}, false});
  {
    QSettings user(QString::fromStdString(corvane::DataPath("UserInfo.ini")), QSettings::IniFormat);
    user.setValue("DataBase/ip", server.Url("").mid(7));  // host:port, without a scheme
  }
  QByteArray out;
  EXPECT_EQ(RunRenfal({}, &out), 0) << out.toStdString();
  EXPECT_EQ(server.Hits("/duz/version/new"), 1);
  // The stored name is the last part of the address, and the body must match byte for byte.
  QFile stored(QString::fromStdString(corvane::DataPath("Data/Update/corvane_1.1.deb")));
  ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
  EXPECT_EQ(stored.readAll(), package);
}

// Exit code 1 shows that Renfal itself refused; a hang or a crash would come back from RunRenfal
// as -1 or -2. The 404 case also checks that the error body is not stored as a package.
TEST(Renfal, RefusesFailedDownloadsAndOtherSchemes) {
  TestHttpServer server;
  server.Set("/pkg/gone.deb", {404, "missing", {}, false});
  EXPECT_EQ(RunRenfal({"--address", server.Url("/pkg/gone.deb")}), 1);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(corvane::DataPath("Data/Update/gone.deb"))));
  EXPECT_EQ(RunRenfal({"--address", "file:///etc/passwd.deb"}), 1);
  EXPECT_EQ(RunRenfal({"--address", "ftp://127.0.0.1/x.deb"}), 1);
}

TEST(Renfal, OpensAnUpdatePageWithTheDesktopsOpener) {
  QTemporaryDir dir;
  const QString opener = dir.filePath("xdg-open");
  {
    // The scope closes the script before it is run, as Linux refuses to execute a file that is
    // still open for writing.
    QFile f(opener);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The script writes its arguments to a temporary name and then renames it, so once "opened"
    // exists its content is complete.
    f.write(
        "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/opened.tmp\" && mv \"$(dirname \"$0\")/opened.tmp\" "
        "\"$(dirname \"$0\")/opened\"\n");
  }
  QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The folder goes in front so that this xdg-open is found first; the rest of PATH stays because
  // the script needs dirname and mv.
  env.insert("PATH", dir.path() + ":" + env.value("PATH"));
  env.remove("DISPLAY");
  QByteArray out;
  EXPECT_EQ(RunRenfal({"--address", "https://127.0.0.1:9/download/page.html?v=2"}, &out, env), 0)
      << out.toStdString();
  // The file is polled for because the opener may still be running after Renfal has exited.
  QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath("opened")), 5000);
  QFile opened(dir.filePath("opened"));
  ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
  // trimmed() removes the newline that echo adds; the query string has to arrive intact.
  EXPECT_EQ(opened.readAll().trimmed(), "https://127.0.0.1:9/download/page.html?v=2");
}

}  // namespace
