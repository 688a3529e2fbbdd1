// Avatar pictures by web address, downloaded once and kept in a folder of files named by the MD5
// of the address. Only http and https addresses are fetched, and redirects are not followed; a
// download that fails (error, non-2xx status such as a redirect, time-out, a body that is no
// picture) stores nothing, so the next Load tries again. Runs on the GUI thread; a download waits in a nested event loop.
#pragma once

#include <QPixmap>
#include <QString>

class NetPixmapCache {
 public:
  explicit NetPixmapCache(const QString& folder);
  ~NetPixmapCache();

  // The picture for `url`, or a null pixmap.
  QPixmap Load(const QString& url);

  // The cache file of `url`: folder + "/" + 32 lower-case hex digits of MD5(UTF-8 of url).
  QString CacheFile(const QString& url) const;

  // The shared avatar folder: "Data" in the data folder.
  static QString DefaultFolder();

  // Longest wait for one download (default 10 s) and largest body accepted (default 5 MiB).
  void SetTimeoutMs(int ms) { m_nTimeoutMs = ms; }
  void SetMaxBytes(qint64 bytes) { m_nMaxBytes = bytes; }

 private:
  QPixmap Download(const QString& url);

  QString m_strFolder;
  int m_nTimeoutMs = 10000;
  qint64 m_nMaxBytes = 5 * 1024 * 1024;
};
