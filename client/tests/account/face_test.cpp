// Face sign-in against a real zovavir-server: its face check finds a face with OpenCV or refuses.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <thread>
#include <vector>

#include "FaceCheckVideoWnd.h"
#include "FrameHelpers.h"
#include "JpegCodec.h"
#include "server_fixture.h"
#include "test_support.h"

namespace {

// A public-domain photograph that Debian's scikit-image package ships as sample data.
const char* kFacePhoto = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

std::vector<uint8_t> ToI420(const QImage& source, int side) {
  QImage img = source.convertToFormat(QImage::Format_RGB888)
                   .scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                   .rgbSwapped();  // bytes blue, green, red
  std::vector<uint8_t> out(side * side * 3 / 2);
  BitmapToI420(img.constBits(), side, side, img.bytesPerLine(), out.data());
  return out;
}

class FaceServerTest : public DemoServerTest {
 protected:
  // Runs one check on a thread of its own while the event loop here keeps going.
  void Check(FaceCheckVideoWnd& wnd, const std::vector<uint8_t>& picture) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      wnd.SendFaceImage(picture.data(), 480, 480);
      done = true;
    });
    WaitFor([&] { return done.load(); }, 20000);
    t.join();
    QCoreApplication::processEvents();
  }
};

TEST_F(FaceServerTest, PictureWithoutAFaceIsRefused) {
  FaceCheckVideoWnd wnd;
  EXPECT_EQ(wnd.ServiceUrl().toString(),
            QString("http://127.0.0.1:%1/user/faceSignInAuthorize").arg(server_->httpPort()));
  QSignalSpy result(&wnd, &FaceCheckVideoWnd::FaceCheckResult);
  QImage plain(480, 480, QImage::Format_RGB888);
  plain.fill(QColor(180, 160, 140));
  Check(wnd, ToI420(plain, 480));
  EXPECT_EQ(wnd.RequestsSent(), 1);
  EXPECT_FALSE(wnd.IsFaceOk());
  EXPECT_EQ(result.count(), 0);

  // The picture sent is a 240 x 240 JPEG.
  const QByteArray jpeg = wnd.LastJpeg();
  JpegCodec codec;
  int w = 0, h = 0, samp = -1;
  ASSERT_EQ(codec.ReadHeader(reinterpret_cast<const uint8_t*>(jpeg.constData()), jpeg.size(), &w, &h, &samp),
            0);
  EXPECT_EQ(w, 240);
  EXPECT_EQ(h, 240);
  EXPECT_EQ(samp, 2);  // 4:2:0
}

TEST_F(FaceServerTest, PhotographOfAFaceSignsIn) {
  QImage photo(kFacePhoto);
  if (photo.isNull()) GTEST_SKIP() << "no face photograph installed";
  FaceCheckVideoWnd wnd;
  QSignalSpy result(&wnd, &FaceCheckVideoWnd::FaceCheckResult);
  wnd.show();
  Check(wnd, ToI420(photo, 480));
  ASSERT_TRUE(WaitFor([&] { return result.count() == 1; }, 5000));
  EXPECT_TRUE(result.at(0).at(0).toBool());
  EXPECT_FALSE(result.at(0).at(1).toString().isEmpty());  // the user id
  EXPECT_FALSE(result.at(0).at(2).toString().isEmpty());  // the token
  EXPECT_EQ(result.at(0).at(3).toInt(), 2);
  EXPECT_FALSE(wnd.isVisible());
  // After a success nothing more is sent until the window starts again.
  Check(wnd, ToI420(photo, 480));
  EXPECT_EQ(wnd.RequestsSent(), 1);
}

TEST(FaceCheckVideoWnd, ImageFieldHasNoReservedCharacters) {
  QByteArray bytes;
  for (int i = 0; i < 256; ++i)
    bytes.append(static_cast<char>(i));
  const QByteArray field = FaceCheckVideoWnd::EncodeImageField(bytes);
  EXPECT_FALSE(field.contains('+'));
  EXPECT_FALSE(field.contains('/'));
  EXPECT_FALSE(field.contains('='));
  EXPECT_TRUE(field.contains("%2B"));
  EXPECT_TRUE(field.contains("%2F"));
  EXPECT_TRUE(field.endsWith("%3D") || bytes.toBase64().right(1) != "=");
  EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromPercentEncoding(field)), bytes);
}

TEST_F(FaceServerTest, CameraPicturesAreCheckedUntilTheUserCloses) {
  FaceCheckVideoWnd wnd;
  wnd.SetCheckPauseMs(100);
  QSignalSpy closed(&wnd, &FaceCheckVideoWnd::CloseWnd);
  QSignalSpy result(&wnd, &FaceCheckVideoWnd::FaceCheckResult);
  wnd.show();
  QMetaObject::invokeMethod(&wnd, "onInitCamera");
  EXPECT_TRUE(wnd.IsCameraRunning());  // the first synthetic camera at 640 x 480
  EXPECT_TRUE(wnd.FaceVideo()->isVisible());
  // The preview runs and pictures go to the service, which finds no face in the test pattern.
  EXPECT_TRUE(WaitFor([&] { return wnd.FaceVideo()->FramesShown() >= 5 && wnd.RequestsSent() >= 2; }, 20000));
  QTest::mouseClick(wnd.Form().pushButton_close, Qt::LeftButton);
  EXPECT_EQ(closed.count(), 1);
  EXPECT_EQ(result.count(), 0);
  EXPECT_FALSE(wnd.isVisible());
  EXPECT_FALSE(wnd.IsCameraRunning());
  // A new sign-in starts the camera again.
  wnd.show();
  QMetaObject::invokeMethod(&wnd, "onInitCamera");
  EXPECT_TRUE(wnd.IsCameraRunning());
  const int shown = wnd.FaceVideo()->FramesShown();
  EXPECT_TRUE(WaitFor([&] { return wnd.FaceVideo()->FramesShown() > shown; }, 10000));
}

TEST(FaceCheckVideoWnd, ClosingTheProgramDuringARequestEnds) {
  FakeHttpServer silent;
  silent.Silent();  // accepts and never answers
  UseServer(QString("127.0.0.1:%1").arg(silent.port()));
  auto* wnd = new FaceCheckVideoWnd;
  wnd->show();
  QMetaObject::invokeMethod(wnd, "onInitCamera");
  ASSERT_TRUE(WaitFor([&] { return wnd->RequestsSent() >= 1 && silent.requests() >= 1; }, 10000));
  delete wnd;  // must not wait for the answer that never comes
}

}  // namespace
