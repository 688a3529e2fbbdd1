// Renfal: the client's updater.
//
// Started without arguments from the program folder when the user accepts an update. It asks the
// meeting host named in "UserInfo.ini" ([DataBase] ip) for the newest version ("duz/version/new")
// and takes the address the reply offers: a package (.deb, .tar.gz, .tgz, .tar.xz, .zip,
// .AppImage) is downloaded into the data folder's "Data/Update"; any other page is opened with the
// desktop's opener. Only http and https addresses are followed.
//
//   Renfal [--address <url>]     --address skips the version check (for tests and by hand)
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSaveFile>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <cstdio>

#include "corvane/datadir.h"

namespace {

constexpr qint64 kMaxPackageBytes = 1024LL * 1024 * 1024;
constexpr int kRequestTimeoutMs = 15000;
// Limits the whole transfer, not the silence between two chunks: Wait starts its timer once and
// progress does not restart it.
constexpr int kDownloadTimeoutMs = 10 * 60 * 1000;

bool IsWebAddress(const QUrl& url) {
  return url.isValid() && (url.scheme() == "http" || url.scheme() == "https") && !url.host().isEmpty();
}

// Waits for `reply` with a time-out; false when it did not finish in time.
bool Wait(QNetworkReply* reply, int timeoutMs) {
  // The local loop keeps events flowing, so the readyRead handler of Download runs while this
  // function blocks its caller.
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  timer.start(timeoutMs);
  // A reply that finished before the connection was made will not signal again; entering the loop
  // then would last until the time-out.
  if (!reply->isFinished()) loop.exec();
  if (!reply->isFinished()) {
    reply->abort();
    return false;
  }
  return true;
}

// Returns an empty QUrl on each failure, after printing the reason where a request could not be
// made or did not succeed.
QUrl QueryUpdateAddress(QNetworkAccessManager& net) {
  QSettings user(QString::fromStdString(corvane::DataPath("UserInfo.ini")), QSettings::IniFormat);
  QString host = user.value("DataBase/ip").toString().trimmed();
  if (host.isEmpty()) {
    std::printf("renfal.cpp QueryUpdateAddress: no meeting host in UserInfo.ini\n");
    return QUrl();
  }
  if (!host.contains("://")) host = "http://" + host;
  QUrl api(host);
  if (!IsWebAddress(api)) {
    std::printf("renfal.cpp QueryUpdateAddress: unusable meeting host\n");
    return QUrl();
  }
  // Keeps a path given with the host and joins with exactly one slash: an empty path gives
  // "/duz/version/new", "/a" gives "/a/duz/version/new".
  api.setPath(api.path().endsWith('/') ? api.path() + "duz/version/new" : api.path() + "/duz/version/new");
  QJsonObject header{{"version", "2.0.1"}, {"device", "pc"}, {"token", ""}};
  QJsonObject version{{"appVersion", "220"}, {"type", "pc"}, {"versionIdentifier", "1"}};
  const QByteArray body =
      QJsonDocument(QJsonObject{{"ntspheader", header}, {"version", version}}).toJson(QJsonDocument::Compact);
  QNetworkRequest request(api);
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json;charset=UTF-8");
  QNetworkReply* reply = net.post(request, body);
  const bool done = Wait(reply, kRequestTimeoutMs);
  // At most 1 MiB is taken. A longer answer is cut, fails to parse as JSON and so ends as an empty
  // address.
  const QByteArray answer = done ? reply->read(1024 * 1024) : QByteArray();
  // deleteLater only queues the deletion, so the error can still be read below.
  reply->deleteLater();
  if (!done || reply->error() != QNetworkReply::NoError) {
    std::printf("renfal.cpp QueryUpdateAddress: the version check failed\n");
    return QUrl();
  }
  // Broken JSON or a missing key yields empty objects and strings down the chain, not an
  // exception, and main then refuses the resulting address.
  const QJsonObject root = QJsonDocument::fromJson(answer).object();
  const QString address = root.value("version").toObject().value("address").toString();
  return QUrl(address.trimmed());
}

bool IsPackage(const QString& name) {
  for (const char* suffix : {".deb", ".tar.gz", ".tgz", ".tar.xz", ".zip", ".AppImage"}) {
    if (name.endsWith(QLatin1String(suffix), Qt::CaseInsensitive)) return true;
  }
  return false;
}

// Returns the exit code of the process: 0 when the package is stored, 1 otherwise.
int Download(QNetworkAccessManager& net, const QUrl& url) {
  const QString folder = QString::fromStdString(corvane::DataPath("Data/Update"));
  if (!corvane::EnsureDir(folder.toStdString())) {
    std::printf("renfal.cpp Download: cannot create the update folder\n");
    return 1;
  }
  // Only the last path segment is used, so the file lands directly in the update folder. It is not
  // empty here, since main calls this only when IsPackage found a suffix at the end of the path.
  const QString name = QFileInfo(url.path()).fileName();
  // The data goes to a temporary file that replaces the target on commit, so an earlier package of
  // the same name survives a failed download.
  QSaveFile file(folder + "/" + name);
  if (!file.open(QIODevice::WriteOnly)) {
    std::printf("renfal.cpp Download: cannot write the package\n");
    return 1;
  }
  QNetworkRequest request(url);
  // Redirects are followed, except from https to http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply* reply = net.get(request);
  bool tooLarge = false;
  QObject::connect(reply, &QNetworkReply::readyRead, [&] {
    const QByteArray chunk = reply->readAll();
    // Checked before the write, so an oversized chunk is not stored. The abort finishes the reply
    // and Wait returns true, which is why tooLarge is needed as a separate flag.
    if (file.size() + chunk.size() > kMaxPackageBytes) {
      tooLarge = true;
      reply->abort();
      return;
    }
    file.write(chunk);
  });
  const bool done = Wait(reply, kDownloadTimeoutMs);
  if (done && !tooLarge) file.write(reply->readAll());
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const bool ok =
      done && !tooLarge && reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
  reply->deleteLater();
  if (!ok) {
    file.cancelWriting();
    std::printf("renfal.cpp Download: the package could not be fetched (status %d)\n", status);
    return 1;
  }
  // Fails as well when an earlier write failed, for example on a full disk, so the results of the
  // single writes need no check of their own.
  if (!file.commit()) {
    std::printf("renfal.cpp Download: the package could not be stored\n");
    return 1;
  }
  std::printf("renfal.cpp Download: package stored as %s\n", qPrintable(file.fileName()));
  return 0;
}

int OpenPage(const QUrl& url) {
  if (QDesktopServices::openUrl(url)) return 0;
  // Success here means that the opener was started, not that it showed the page.
  if (QProcess::startDetached("xdg-open", {url.toString(QUrl::FullyEncoded)})) return 0;
  std::printf("renfal.cpp OpenPage: no opener for the update page\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Must run before QGuiApplication is built, which would end the program if it found no display.
  // A package can then still be downloaded from a plain terminal.
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QGuiApplication app(argc, argv);
  QNetworkAccessManager net;
  QUrl address;
  const QStringList args = app.arguments();
  // indexOf gives -1 when the option is absent. An option at the very end has no value and falls
  // back to the version check.
  const int at = args.indexOf("--address");
  if (at > 0 && at + 1 < args.size()) {
    address = QUrl(args.at(at + 1));
  } else {
    address = QueryUpdateAddress(net);
  }
  if (!IsWebAddress(address)) {
    std::printf("renfal.cpp main: no http or https update address\n");
    return 1;
  }
  // User info and query are left out of the printed address because they may carry credentials.
  std::printf("renfal.cpp main: update from %s\n",
              qPrintable(address.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
  // Only the path is examined, so "/a.zip?x=1" still counts as a package.
  const int result = IsPackage(address.path()) ? Download(net, address) : OpenPage(address);
  std::fflush(stdout);
  return result;
}
