#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "NetPixmapCache.h"
#include "many_scan_jpeg.h"
#include "test_http_server.h"

using corvane::testing::TestHttpServer;

namespace {

QByteArray Png(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(Qt::red);
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return bytes;
}

TEST(NetPixmapCache, DownloadsOnceThenServesFromDisk) {
  QTemporaryDir dir;
  TestHttpServer server;
  server.Set("/avatar/u1.png", {200, Png(24, 16), {}, false});
  const QString url = server.Url("/avatar/u1.png");
  NetPixmapCache cache(dir.path());
  cache.SetOrigin(QUrl(server.Url("/")));
  const QPixmap first = cache.Load(url);
  ASSERT_FALSE(first.isNull());
  EXPECT_EQ(first.size(), QSize(24, 16));
  EXPECT_EQ(server.Hits("/avatar/u1.png"), 1);
  const QString file =
      dir.path() + "/" + QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex();
  EXPECT_EQ(cache.CacheFile(url), file);
  EXPECT_TRUE(QFile::exists(file));
  EXPECT_FALSE(cache.Load(url).isNull());
  // A second cache on the same folder reads the same file.
  NetPixmapCache other(dir.path());
  other.SetOrigin(QUrl(server.Url("/")));
  EXPECT_FALSE(other.Load(url).isNull());
  EXPECT_EQ(server.Hits("/avatar/u1.png"), 1);
  // Letter case makes another address and another file.
  QString upper = url;
  upper.replace("u1", "U1");
  EXPECT_NE(cache.CacheFile(upper), file);
}

TEST(NetPixmapCache, OnlyHttpAndHttpsAddressesAreFetched) {
  QTemporaryDir dir;
  NetPixmapCache cache(dir.path());
  cache.SetOrigin(QUrl("http://127.0.0.1/"));
  for (const char* url : {"ftp://127.0.0.1/a.png", "file:///etc/passwd", "file:///etc/passwd#http://x",
                          "/avatar/x.png", "", "x http://127.0.0.1/a.png", "http://"}) {
    EXPECT_TRUE(cache.Load(url).isNull()) << url;
  }
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST(NetPixmapCache, FailedDownloadsStoreNothingAndAreRetried) {
  QTemporaryDir dir;
  TestHttpServer server;
  server.Set("/missing.png", {404, "<html>not here</html>", {}, false});
  server.Set("/page.png", {200, "<html>no picture</html>", {}, false});
  server.Set("/slow.png", {200, {}, {}, true});
  server.Set("/moved.png", {302, {}, "Location: /real.png\r\n", false});
  server.Set("/real.png", {200, Png(8, 8), {}, false});
  NetPixmapCache cache(dir.path());
  cache.SetOrigin(QUrl(server.Url("/")));
  cache.SetTimeoutMs(300);
  for (const char* path : {"/missing.png", "/page.png", "/slow.png"}) {
    EXPECT_TRUE(cache.Load(server.Url(path)).isNull()) << path;
    EXPECT_FALSE(QFile::exists(cache.CacheFile(server.Url(path)))) << path;
  }
  QElapsedTimer clock;
  clock.start();
  EXPECT_TRUE(cache.Load(server.Url("/slow.png")).isNull());
  EXPECT_LT(clock.elapsed(), 3000);  // bounded wait
  EXPECT_TRUE(cache.Load(server.Url("/missing.png")).isNull());
  EXPECT_EQ(server.Hits("/missing.png"), 2);  // tried again
  // Once the server has the picture, the address works.
  server.Set("/missing.png", {200, Png(4, 4), {}, false});
  EXPECT_FALSE(cache.Load(server.Url("/missing.png")).isNull());
  EXPECT_EQ(server.Hits("/missing.png"), 3);
  // Redirects are not followed: a moved picture gives no picture and stores nothing, and the
  // address it points at is never asked for.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    EXPECT_TRUE(cache.Load(server.Url("/moved.png")).isNull());
    EXPECT_FALSE(QFile::exists(cache.CacheFile(server.Url("/moved.png"))));
    EXPECT_EQ(server.Hits("/moved.png"), attempt);
  }
  EXPECT_EQ(server.Hits("/real.png"), 0);
}

TEST(NetPixmapCache, OversizedBodiesAreRefusedAndMissingFolderIsMade) {
  QTemporaryDir dir;
  TestHttpServer server;
  server.Set("/big.png", {200, Png(512, 512), {}, false});
  NetPixmapCache small(dir.path() + "/not/yet");
  small.SetOrigin(QUrl(server.Url("/")));
  small.SetMaxBytes(100);
  EXPECT_TRUE(small.Load(server.Url("/big.png")).isNull());
  NetPixmapCache cache(dir.path() + "/not/yet");
  cache.SetOrigin(QUrl(server.Url("/")));
  EXPECT_FALSE(cache.Load(server.Url("/big.png")).isNull());
  EXPECT_TRUE(QFile::exists(cache.CacheFile(server.Url("/big.png"))));
}

TEST(NetPixmapCache, UnreadableCacheFileGivesNullWithoutDownload) {
  QTemporaryDir dir;
  TestHttpServer server;
  server.Set("/a.png", {200, Png(4, 4), {}, false});
  NetPixmapCache cache(dir.path());
  cache.SetOrigin(QUrl(server.Url("/")));
  const QString url = server.Url("/a.png");
  QFile junk(cache.CacheFile(url));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("not a picture");
  junk.close();
  EXPECT_TRUE(cache.Load(url).isNull());
  EXPECT_EQ(server.Hits("/a.png"), 0);
}

// Avatar addresses come from other members: only the meeting server's own scheme, host and
// port are asked, whatever the address names; without an origin nothing is asked.
TEST(NetPixmapCache, OnlyTheMeetingServerIsAsked) {
  QTemporaryDir dir;
  TestHttpServer ours, foreign;
  ours.Set("/a.png", {200, Png(4, 4), {}, false});
  foreign.Set("/a.png", {200, Png(4, 4), {}, false});
  NetPixmapCache unset(dir.path());
  EXPECT_TRUE(unset.Load(ours.Url("/a.png")).isNull());
  NetPixmapCache cache(dir.path());
  cache.SetOrigin(QUrl(ours.Url("/")));
  QString other = ours.Url("/a.png");
  other.replace("127.0.0.1", "localhost");
  for (const QString& url : {foreign.Url("/a.png"), other, ours.Url("/a.png").replace("http:", "https:"),
                             ours.Url("/a.png").replace("http://", "http://user@")}) {
    EXPECT_FALSE(cache.Allowed(url)) << url.toStdString();
    EXPECT_TRUE(cache.Load(url).isNull()) << url.toStdString();
    bool done = false, got = true;
    QObject context;
    cache.Fetch(url, &context, [&](const QPixmap& p) {
      done = true;
      got = !p.isNull();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 30000)) << url.toStdString();
    EXPECT_FALSE(got) << url.toStdString();
  }
  EXPECT_EQ(foreign.Hits("/a.png"), 0);
  EXPECT_EQ(ours.Hits("/a.png"), 0);
  EXPECT_FALSE(cache.Load(ours.Url("/a.png")).isNull());
}

// Fetch never waits: a picture that never comes holds up neither this thread nor the pictures
// asked for after it, and a caller that is gone by the time a picture arrives is not called.
TEST(NetPixmapCache, FetchNeverWaitsForASlowPicture) {
  QTemporaryDir dir;
  TestHttpServer server;
  server.Set("/slow.png", {200, {}, {}, true});
  server.Set("/fast.png", {200, Png(6, 6), {}, false});
  NetPixmapCache cache(dir.path());
  cache.SetOrigin(QUrl(server.Url("/")));
  bool slow_done = false;
  QSize fast;
  QObject context;
  cache.Fetch(server.Url("/slow.png"), &context, [&](const QPixmap&) { slow_done = true; });
  auto gone = std::make_unique<QObject>();
  bool gone_called = false;
  cache.Fetch(server.Url("/fast.png"), gone.get(), [&](const QPixmap&) { gone_called = true; });
  gone.reset();
  cache.Fetch(server.Url("/fast.png"), &context, [&](const QPixmap& p) { fast = p.size(); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return fast.isValid(); }, 30000));
  EXPECT_EQ(fast, QSize(6, 6));
  EXPECT_FALSE(slow_done);
  EXPECT_FALSE(gone_called);
}

// Avatars come from other members. One that repeats a JPEG scan tens of thousands of times
// (minutes of decoding) gives no picture, whether it is downloaded or already in the cache, and
// is decoded off the GUI thread: the GUI thread's events keep flowing, and the pictures of other
// members still arrive.
TEST(NetPixmapCache, ManyScanAvatarsGiveNoPictureAndLeaveTheGuiThreadFree) {
  const QByteArray hostile = QByteArray::fromStdString(
      corvane_testing::ManyScanJpeg(2048, 2048, corvane_testing::ScansWithin(2048, 2048, 1000000)));
  QTemporaryDir dir;
  TestHttpServer server;
  server.Set("/hostile.jpg", {200, hostile, {}, false});
  server.Set("/fine.png", {200, Png(6, 6), {}, false});
  NetPixmapCache cache(dir.path());
  cache.SetOrigin(QUrl(server.Url("/")));
  const QString downloaded = server.Url("/hostile.jpg"), cached = server.Url("/cached.jpg"),
                fine = server.Url("/fine.png");
  QFile file(cache.CacheFile(cached));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(hostile);
  file.close();

  int ticks = 0;
  QTimer heartbeat;
  heartbeat.setInterval(5);
  QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++ticks; });
  heartbeat.start();
  QObject context;
  QMap<QString, QPixmap> got;
  for (const QString& url : {cached, downloaded, fine})
    cache.Fetch(url, &context, [&got, url](const QPixmap& picture) { got.insert(url, picture); });
  EXPECT_TRUE(got.isEmpty()) << "a picture was handled before Fetch returned";
  ASSERT_TRUE(QTest::qWaitFor([&] { return got.size() == 3; }, 60000)) << "answers: " << got.size();
  EXPECT_TRUE(got.value(cached).isNull());
  EXPECT_TRUE(got.value(downloaded).isNull());
  EXPECT_EQ(got.value(fine).size(), QSize(6, 6));
  EXPECT_GT(ticks, 0) << "the GUI thread ran no timer while the pictures were handled";
  EXPECT_FALSE(QFile::exists(cache.CacheFile(downloaded))) << "a refused picture was kept";
  // Load, which waits for its picture, gives none either.
  EXPECT_TRUE(cache.Load(cached).isNull());
  EXPECT_TRUE(cache.Load(downloaded).isNull());
  // Pictures past the size bound are refused from their header.
  QImage wide(NetPixmapCache::kMaxPictureSide + 1, 1, QImage::Format_RGB32);
  wide.fill(Qt::blue);
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  wide.save(&buf, "PNG");
  EXPECT_TRUE(NetPixmapCache::DecodePicture(bytes).isNull());
}

}  // namespace
