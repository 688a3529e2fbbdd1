#include "NetPixmapCache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>
#include <cstdio>

#include "corvane/datadir.h"

namespace {

int PortOf(const QUrl& url) {
  return url.port(url.scheme() == "https" ? 443 : 80);
}

QNetworkRequest AvatarRequest(const QString& url, int timeoutMs) {
  QNetworkRequest request(QUrl(url, QUrl::StrictMode));
  // Redirects are not followed: a picture address answers with the picture or with nothing.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setTransferTimeout(timeoutMs);
  return request;
}

}  // namespace

NetPixmapCache::NetPixmapCache(const QString& folder) : m_strFolder(folder) {}

NetPixmapCache::~NetPixmapCache() {
  // Downloads still under way end here without telling anyone: their handlers use this cache.
  if (m_pManager)
    for (QNetworkReply* reply : m_pManager->findChildren<QNetworkReply*>())
      QObject::disconnect(reply, nullptr, nullptr, nullptr);
}

QString NetPixmapCache::DefaultFolder() {
  return QString::fromStdString(corvane::DataPath("Data"));
}

QString NetPixmapCache::CacheFile(const QString& url) const {
  const QByteArray digest = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex();
  return m_strFolder + "/" + QString::fromLatin1(digest);
}

bool NetPixmapCache::Allowed(const QString& url) const {
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid() || (parsed.scheme() != "http" && parsed.scheme() != "https") ||
      parsed.host().isEmpty() || !parsed.userInfo().isEmpty() || !m_origin)
    return false;
  const QUrl origin = m_origin();
  return origin.isValid() && !origin.host().isEmpty() && parsed.scheme() == origin.scheme() &&
         parsed.host() == origin.host() && PortOf(parsed) == PortOf(origin);
}

QPixmap NetPixmapCache::FromFile(const QString& path) const {
  QPixmap pixmap;
  QFile file(path);
  if (file.open(QIODevice::ReadOnly)) pixmap.loadFromData(file.readAll());
  return pixmap;
}

void NetPixmapCache::Fetch(const QString& url, QObject* context, std::function<void(const QPixmap&)> done) {
  QPointer<QObject> guard(context);
  auto finish = [guard, done](const QPixmap& pixmap) {
    if (guard) done(pixmap);
  };
  if (!Allowed(url)) {
    if (!url.isEmpty())
      std::printf("NetPixmapCache.cpp Fetch: an address off the meeting server is not fetched\n");
    QTimer::singleShot(0, context, [finish] { finish(QPixmap()); });
    return;
  }
  const QString path = CacheFile(url);
  if (QFile::exists(path)) {
    QTimer::singleShot(0, context, [finish, picture = FromFile(path)] { finish(picture); });
    return;
  }
  if (!m_pManager) m_pManager = std::make_unique<QNetworkAccessManager>();
  QNetworkReply* reply = m_pManager->get(AvatarRequest(url, m_nTimeoutMs));
  const qint64 max = m_nMaxBytes;
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                   [reply, max](qint64 received, qint64 total) {
                     if (received > max || total > max) {
                       reply->setProperty("tooLarge", true);
                       reply->abort();
                     }
                   });
  QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, url, finish] {
    const bool ok = reply->error() == QNetworkReply::NoError && !reply->property("tooLarge").toBool();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    finish(Finish(url, ok ? reply->readAll() : QByteArray(), status, ok));
    reply->deleteLater();
  });
}

QPixmap NetPixmapCache::Finish(const QString& url, QByteArray body, int status, bool ok) {
  QPixmap pixmap;
  if (ok && status >= 200 && status < 300 && pixmap.loadFromData(body)) {
    corvane::EnsureDir(m_strFolder.toStdString());
    QSaveFile file(CacheFile(url));
    if (file.open(QIODevice::WriteOnly) && file.write(body) == body.size()) file.commit();
    return pixmap;
  }
  std::printf("NetPixmapCache.cpp Download: no picture (status %d, %s)\n", status,
              ok ? "finished" : "error, time-out or too large");
  return QPixmap();
}

QPixmap NetPixmapCache::Load(const QString& url) {
  if (!Allowed(url)) return QPixmap();
  const QString path = CacheFile(url);
  if (QFile::exists(path)) return FromFile(path);
  return Download(url);
}

QPixmap NetPixmapCache::Download(const QString& url) {
  QNetworkAccessManager manager;
  QNetworkReply* reply = manager.get(AvatarRequest(url, m_nTimeoutMs));
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  bool tooLarge = false;
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64 total) {
    if (received > m_nMaxBytes || total > m_nMaxBytes) {
      tooLarge = true;
      loop.quit();
    }
  });
  timer.start(m_nTimeoutMs);
  if (!reply->isFinished()) loop.exec();

  const bool finished = reply->isFinished() && !tooLarge;
  if (!finished) reply->abort();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const bool ok = finished && reply->error() == QNetworkReply::NoError;
  QPixmap pixmap = Finish(url, ok ? reply->readAll() : QByteArray(), status, ok);
  delete reply;
  return pixmap;
}
