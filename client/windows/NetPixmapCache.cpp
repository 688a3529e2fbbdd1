#include "NetPixmapCache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>
#include <cstdio>

#include "corvane/datadir.h"

NetPixmapCache::NetPixmapCache(const QString& folder) : m_strFolder(folder) {}

NetPixmapCache::~NetPixmapCache() = default;

QString NetPixmapCache::DefaultFolder() {
  return QString::fromStdString(corvane::DataPath("Data"));
}

QString NetPixmapCache::CacheFile(const QString& url) const {
  const QByteArray digest = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex();
  return m_strFolder + "/" + QString::fromLatin1(digest);
}

QPixmap NetPixmapCache::Load(const QString& url) {
  QPixmap pixmap;
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid() || (parsed.scheme() != "http" && parsed.scheme() != "https") ||
      parsed.host().isEmpty()) {
    return pixmap;
  }
  const QString path = CacheFile(url);
  if (QFile::exists(path)) {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) pixmap.loadFromData(file.readAll());
    return pixmap;
  }
  return Download(url);
}

QPixmap NetPixmapCache::Download(const QString& url) {
  QNetworkAccessManager manager;
  QNetworkRequest request(QUrl(url, QUrl::StrictMode));
  // Redirects are not followed: a picture address answers with the picture or with nothing.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  QNetworkReply* reply = manager.get(request);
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

  QPixmap pixmap;
  const bool finished = reply->isFinished() && !tooLarge;
  if (!finished) reply->abort();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (finished && reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
    const QByteArray body = reply->readAll();
    if (pixmap.loadFromData(body)) {
      corvane::EnsureDir(m_strFolder.toStdString());
      QSaveFile file(CacheFile(url));
      if (file.open(QIODevice::WriteOnly) && file.write(body) == body.size()) file.commit();
    }
  } else {
    std::printf("NetPixmapCache.cpp Download: no picture (status %d, %s)\n", status,
                finished ? "finished" : "time-out or too large");
  }
  delete reply;
  return pixmap;
}
