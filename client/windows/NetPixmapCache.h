// Avatar pictures by web address, downloaded once and kept in a folder of files named by the MD5
// of the address. Only addresses on the meeting server itself are fetched (the same scheme, host
// and port as the origin the caller sets; without an origin nothing is fetched), and redirects
// are not followed: an avatar address comes from other members and must not make this client
// call out to anywhere they name. A download that fails (error, non-2xx status such as a
// redirect, time-out, a body that is no picture) stores nothing, so the next request tries again.
//
// Fetch downloads asynchronously on the owning (GUI) thread's event loop and never waits; Load
// waits for the picture in a nested event loop (only for windows that need the picture at once).
//
// Pictures come from other members, so they are decoded on a decoding thread, never on the GUI
// thread, whether they were downloaded or read from the cache: a picture larger than
// kMaxPictureSide or kMaxPicturePixels (read from its header), a JPEG of more scans than a sane
// encoder writes (read from its markers), or a decode that takes longer than the decode bound
// gives a null pixmap.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QObject;

class NetPixmapCache {
 public:
  explicit NetPixmapCache(const QString& folder);
  ~NetPixmapCache();

  // The meeting server's own address: only addresses of its scheme, host and port are fetched.
  // The function is asked at each fetch, so that a changed server setting takes effect.
  void SetOrigin(std::function<QUrl()> origin) { m_origin = std::move(origin); }
  void SetOrigin(const QUrl& origin) {
    m_origin = [origin] { return origin; };
  }
  // True when `url` may be fetched: http or https on the origin, without user information.
  bool Allowed(const QString& url) const;

  // Starts getting the picture for `url` and returns at once; `done` runs later on this thread
  // with the picture (a null pixmap when there is none or the address is refused), unless
  // `context` is gone by then.
  void Fetch(const QString& url, QObject* context, std::function<void(const QPixmap&)> done);

  // The picture for `url`, or a null pixmap; waits for a download in a nested event loop.
  QPixmap Load(const QString& url);

  // The cache file of `url`: folder + "/" + 32 lower-case hex digits of MD5(UTF-8 of url).
  QString CacheFile(const QString& url) const;

  // The shared avatar folder: "Data" in the data folder.
  static QString DefaultFolder();

  // Longest wait for one download (default 10 s) and largest body accepted (default 5 MiB).
  void SetTimeoutMs(int ms) { m_nTimeoutMs = ms; }
  void SetMaxBytes(qint64 bytes) { m_nMaxBytes = bytes; }
  // Longest wait for one picture's decoding (default 5 s); the picture is null after it.
  void SetDecodeTimeoutMs(int ms) { m_nDecodeMs = ms; }

  static constexpr int kMaxPictureSide = 4096;
  static constexpr qint64 kMaxPicturePixels = 8LL * 1024 * 1024;
  // The picture in `bytes` within the bounds above, or a null image; safe on any thread, with no
  // bound on its time (the decoding thread's callers bound that).
  static QImage DecodePicture(const QByteArray& bytes);

 private:
  QPixmap Download(const QString& url);
  // Decodes `bytes` on a decoding thread; `done` runs on the GUI thread with the picture (null
  // when there is none or the decode bound passed first), unless `context` is gone by then.
  void Decode(QByteArray bytes, QObject* context, std::function<void(const QImage&)> done) const;
  // Decodes on a decoding thread while a nested event loop runs.
  QPixmap DecodeWaiting(const QByteArray& bytes) const;
  static QByteArray ReadFile(const QString& path, bool* opened);

  QString m_strFolder;
  std::function<QUrl()> m_origin;
  std::unique_ptr<QNetworkAccessManager> m_pManager;
  int m_nTimeoutMs = 10000;
  qint64 m_nMaxBytes = 5 * 1024 * 1024;
  int m_nDecodeMs = 5000;
};
