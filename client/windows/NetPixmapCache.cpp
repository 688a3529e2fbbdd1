/*
 * Gets pictures by web address, from a folder of cached files or from the network. Fetch and Load
 * share one order of steps: test the address against the origin, look for its cache file, download
 * only when there is none, decode on a shared thread pool, and store a downloaded body once it has
 * decoded. Fetch hands the picture to a callback, while Load holds its caller in nested event
 * loops. The decoding threads post their answers back to the GUI thread, so the state of a decode
 * needs no lock.
 */
#include "NetPixmapCache.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSaveFile>
#include <QThreadPool>
#include <QTimer>
#include <cstdio>

#include "corvane/datadir.h"
#include "corvane/jpeg_shape.h"

namespace {

// Fills in the default port, so that an https address without a port and one with :443 compare as
// equal.
int PortOf(const QUrl& url) {
  return url.port(url.scheme() == "https" ? 443 : 80);
}

QNetworkRequest AvatarRequest(const QString& url, int timeoutMs) {
  QNetworkRequest request(QUrl(url, QUrl::StrictMode));
  // Redirects are not followed: a picture address answers with the picture or with nothing.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  // Ends a transfer on which no bytes arrive for this long.
  request.setTransferTimeout(timeoutMs);
  return request;
}

// The decoding threads of every cache. Never destroyed: a decode past its bound may still run
// when the program ends, and nothing waits for it.
QThreadPool* Decoders() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    // With both threads busy, a further decode waits in the pool's queue.
    p->setMaxThreadCount(2);
    return p;
  }();
  return pool;
}

void Store(const QString& folder, const QString& path, const QByteArray& body) {
  corvane::EnsureDir(folder.toStdString());
  // QSaveFile writes to a temporary file and puts it in place on commit. A short write is not
  // committed, so no half picture is left under the cache name.
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly) && file.write(body) == body.size()) file.commit();
}

}  // namespace

NetPixmapCache::NetPixmapCache(const QString& folder) : m_strFolder(folder) {}

// The manager goes after this body and deletes the replies as its children, so the handlers must
// be cut off first.
NetPixmapCache::~NetPixmapCache() {
  // Downloads still under way end here without telling anyone: their handlers use this cache.
  if (m_pManager)
    for (QNetworkReply* reply : m_pManager->findChildren<QNetworkReply*>())
      QObject::disconnect(reply, nullptr, nullptr, nullptr);
}

QString NetPixmapCache::DefaultFolder() {
  return QString::fromStdString(corvane::DataPath("Data"));
}

// The digest keeps slashes and question marks of the address out of the file name and gives it a
// fixed length.
QString NetPixmapCache::CacheFile(const QString& url) const {
  const QByteArray digest = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex();
  return m_strFolder + "/" + QString::fromLatin1(digest);
}

bool NetPixmapCache::Allowed(const QString& url) const {
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid() || (parsed.scheme() != "http" && parsed.scheme() != "https") ||
      parsed.host().isEmpty() || !parsed.userInfo().isEmpty() || !m_origin)
    return false;
  // The test of m_origin above must come first: calling an empty std::function throws. QUrl has
  // already put scheme and host in lower case, so plain comparison is enough. An https address on
  // port 8443 fails against an https origin without a port, as 8443 is not 443.
  const QUrl origin = m_origin();
  return origin.isValid() && !origin.host().isEmpty() && parsed.scheme() == origin.scheme() &&
         parsed.host() == origin.host() && PortOf(parsed) == PortOf(origin);
}

// `opened` tells a file that could not be opened from one that is empty.
QByteArray NetPixmapCache::ReadFile(const QString& path, bool* opened) {
  QFile file(path);
  *opened = file.open(QIODevice::ReadOnly);
  return *opened ? file.readAll() : QByteArray();
}

QImage NetPixmapCache::DecodePicture(const QByteArray& bytes) {
  // FF D8 are the two bytes that start every JPEG; other formats go straight to the size check.
  if (bytes.size() >= 2 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xD8) {
    // A progressive JPEG may repeat its scans by the ten thousand, each one a pass over the
    // whole picture: count them before decoding.
    const corvane::JpegShape shape =
        corvane::ReadJpegShape(bytes.constData(), size_t(bytes.size()), corvane::kMaxJpegScans);
    // A JPEG that is not progressive needs at most one scan for each component: with three
    // components, three scans pass and a fourth is refused.
    if (!shape.valid || shape.scans > corvane::kMaxJpegScans ||
        (!shape.progressive && shape.scans > shape.components)) {
      std::printf(
          "NetPixmapCache.cpp DecodePicture: a JPEG of more than %d scans, or not well-formed, is not "
          "decoded\n",
          corvane::kMaxJpegScans);
      return QImage();
    }
  }
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // The size comes from the header, before memory for the pixels is taken. 4096x2048 is exactly
  // kMaxPicturePixels and passes; 4096x2049 does not. A picture whose size cannot be told is
  // refused too.
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > kMaxPictureSide || size.height() > kMaxPictureSide ||
      qint64(size.width()) * size.height() > kMaxPicturePixels) {
    if (size.isValid())
      std::printf("NetPixmapCache.cpp DecodePicture: a picture of %dx%d is not decoded\n", size.width(),
                  size.height());
    return QImage();
  }
  return reader.read();
}

void NetPixmapCache::Decode(QByteArray bytes, QObject* context,
                            std::function<void(const QImage&)> done) const {
  // Both the decoding thread and the decode bound answer on the GUI thread; the first one counts.
  struct Job {
    // Becomes null when the context is destroyed, which drops a late answer.
    QPointer<QObject> guard;
    std::function<void(const QImage&)> done;
    bool answered = false;
    void Answer(const QImage& image) {
      if (answered || !guard) return;
      answered = true;
      done(image);
    }
  };
  auto job = std::make_shared<Job>();
  job->guard = context;
  job->done = std::move(done);
  // The time runs from this call, so waiting in the queue counts: with 5000 ms, a picture queued
  // for 3 s has 2 s left to decode.
  QTimer::singleShot(m_nDecodeMs, context, [job] {
    // The timer is not stopped by a finished decode, so it may find the job already answered.
    if (!job->answered) std::printf("NetPixmapCache.cpp Decode: the picture took too long; none is shown\n");
    job->Answer(QImage());
  });
  QObject* gui = QCoreApplication::instance();
  Decoders()->start([bytes = std::move(bytes), job = std::move(job), gui]() mutable {
    QImage image = DecodePicture(bytes);
    // The job goes back whole with the answer, so that it ends on the GUI thread.
    QMetaObject::invokeMethod(
        gui, [job = std::move(job), image = std::move(image)] { job->Answer(image); }, Qt::QueuedConnection);
  });
}

QPixmap NetPixmapCache::DecodeWaiting(const QByteArray& bytes) const {
  // Destroyed on return, so an answer that comes later never reaches the captured locals.
  QObject context;
  QEventLoop loop;
  QImage image;
  bool answered = false;
  Decode(bytes, &context, [&](const QImage& decoded) {
    image = decoded;
    answered = true;
    loop.quit();
  });
  if (!answered) loop.exec();
  return QPixmap::fromImage(image);
}

void NetPixmapCache::Fetch(const QString& url, QObject* context, std::function<void(const QPixmap&)> done) {
  QPointer<QObject> guard(context);
  auto finish = [guard, done](const QPixmap& pixmap) {
    if (guard) done(pixmap);
  };
  if (!Allowed(url)) {
    if (!url.isEmpty())
      std::printf("NetPixmapCache.cpp Fetch: an address off the meeting server is not fetched\n");
    // Answers through the event loop, so that `done` does not run before Fetch has returned.
    QTimer::singleShot(0, context, [finish] { finish(QPixmap()); });
    return;
  }
  const QString path = CacheFile(url);
  auto finish_image = [finish](const QImage& image) { finish(QPixmap::fromImage(image)); };
  if (QFile::exists(path)) {
    bool opened = false;
    const QByteArray bytes = ReadFile(path, &opened);
    if (opened)
      Decode(bytes, context, finish_image);
    else
      QTimer::singleShot(0, context, [finish] { finish(QPixmap()); });
    return;
  }
  if (!m_pManager) m_pManager = std::make_unique<QNetworkAccessManager>();
  QNetworkReply* reply = m_pManager->get(AvatarRequest(url, m_nTimeoutMs));
  const qint64 max = m_nMaxBytes;
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                   [reply, max](qint64 received, qint64 total) {
                     // `total` is -1 while the length is unknown; then only the bytes received so
                     // far can pass the limit.
                     if (received > max || total > max) {
                       // Set before abort(), because abort() emits finished and the handler below
                       // reads this property.
                       reply->setProperty("tooLarge", true);
                       reply->abort();
                     }
                   });
  QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, guard, path, finish, finish_image] {
    const bool ok = reply->error() == QNetworkReply::NoError && !reply->property("tooLarge").toBool();
    // Without an HTTP answer the attribute is empty and the status 0, which fails the range test
    // below.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    if (!ok || status < 200 || status >= 300 || !guard) {
      std::printf("NetPixmapCache.cpp Download: no picture (status %d, %s)\n", status,
                  ok ? "finished" : "error, time-out or too large");
      finish(QPixmap());
      return;
    }
    // Only a body that decodes is kept, so that a failed address is tried again.
    const QByteArray body = reply->readAll();
    // Takes copies of folder, path and body instead of `this`, so that a decode may end after the
    // cache is gone.
    Decode(body, guard, [folder = m_strFolder, path, body, finish_image](const QImage& image) {
      if (!image.isNull()) Store(folder, path, body);
      finish_image(image);
    });
  });
}

QPixmap NetPixmapCache::Load(const QString& url) {
  if (!Allowed(url)) return QPixmap();
  const QString path = CacheFile(url);
  if (QFile::exists(path)) {
    bool opened = false;
    const QByteArray bytes = ReadFile(path, &opened);
    return opened ? DecodeWaiting(bytes) : QPixmap();
  }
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
  // Bounds the whole download, however steadily the bytes arrive.
  timer.start(m_nTimeoutMs);
  // A reply that has already finished will not emit finished again, and the loop would wait for
  // the timer.
  if (!reply->isFinished()) loop.exec();

  // False after a time-out or a body over the limit; the reply is then aborted and its body left
  // unread.
  const bool finished = reply->isFinished() && !tooLarge;
  if (!finished) reply->abort();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const bool ok = finished && reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
  const QByteArray body = ok ? reply->readAll() : QByteArray();
  delete reply;
  if (!ok) {
    std::printf("NetPixmapCache.cpp Download: no picture (status %d, %s)\n", status,
                finished ? "finished" : "error, time-out or too large");
    return QPixmap();
  }
  QPixmap pixmap = DecodeWaiting(body);
  // Only a body that decodes is kept, so that a failed address is tried again.
  if (!pixmap.isNull()) Store(m_strFolder, CacheFile(url), body);
  return pixmap;
}
