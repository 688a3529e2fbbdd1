// The updater: finds the package the version check names and fetches it into the data folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>

#include "corvane/datadir.h"
#include "test_http_server.h"

using corvane::testing::TestHttpServer;

namespace {

// Runs Renfal with `args` while this thread's event loop keeps serving `server`.
int RunRenfal(const QStringList& args, QByteArray* output = nullptr) {
  qRegisterMetaType<QProcess::ExitStatus>("QProcess::ExitStatus");
  QProcess renfal;
  renfal.setProcessChannelMode(QProcess::MergedChannels);
  QSignalSpy finished(&renfal, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
  renfal.start(CORVANE_RENFAL, args);
  if (!finished.wait(20000)) return -1;
  if (output) *output = renfal.readAll();
  return renfal.exitStatus() == QProcess::NormalExit ? renfal.exitCode() : -2;
}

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
  QFile stored(QString::fromStdString(corvane::DataPath("Data/Update/corvane_1.1.deb")));
  ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
  EXPECT_EQ(stored.readAll(), package);
}

TEST(Renfal, RefusesFailedDownloadsAndOtherSchemes) {
  TestHttpServer server;
  server.Set("/pkg/gone.deb", {404, "missing", {}, false});
  EXPECT_EQ(RunRenfal({"--address", server.Url("/pkg/gone.deb")}), 1);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(corvane::DataPath("Data/Update/gone.deb"))));
  EXPECT_EQ(RunRenfal({"--address", "file:///etc/passwd.deb"}), 1);
  EXPECT_EQ(RunRenfal({"--address", "ftp://127.0.0.1/x.deb"}), 1);
}

}  // namespace
