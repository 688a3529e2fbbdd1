// The synthetic camera through the public Lensor interface: listing, negotiation, every output
// format, the stamp, stopping, hot-plug.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "Lensor.h"
#include "LensorTest.h"
#include "libyuv.h"

namespace {

// Collects the pictures of one camera.
struct Collector {
  // Guards frames and fourccs, which the camera's thread fills while the test thread waits or
  // counts.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<unsigned long> fourccs;

  // The callback holds a pointer to this Collector, so the Collector has to outlive the capture.
  // It copies each picture, because the data need not stay valid after the call.
  Lensor::FrameFn Fn() {
    return [this](unsigned char* data, int length, unsigned long fourcc) {
      std::lock_guard<std::mutex> lock(mutex);
      frames.emplace_back(data, data + length);
      fourccs.push_back(fourcc);
      cv.notify_all();
    };
  }
  // Returns as soon as n pictures are there, counting those that came before the call; false means
  // the time ran out.
  bool WaitFor(size_t n, int ms = 5000) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return frames.size() >= n; });
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames.size();
  }
};

// Asks for the stop again every 10 ms until the flag is up. The flag is looked at before the
// clock, so a stop that completes right at the limit still counts.
bool StopWithin(Lensor& cam, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  cam.StartStop();
  while (!cam.Getstopflag()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    cam.StartStop();
  }
  return true;
}

LensorSyntheticConfig Fast() {
  LensorSyntheticConfig c;
  // At 200 pictures a second one comes about every 5 ms, so the tests that wait for three stay
  // short.
  c.fps = 200;
  return c;
}

class LensorTest : public ::testing::Test {
 protected:
  // The camera list, the mode and the environment variable outlive a test, so without this reset
  // the next one would start with the cameras of the last.
  void TearDown() override {
    Lensor_ResetTestCameras();
    Lensor_SetTestCameraMode(-1);
    unsetenv("ZOVAVIR_TEST_CAMERA");
  }
};

}  // namespace

TEST_F(LensorTest, EnvironmentChoosesTheSyntheticCameras) {
  setenv("ZOVAVIR_TEST_CAMERA", "2", 1);
  std::vector<CameraInfo> cams = CameraInfo::availableCameras();
  ASSERT_EQ(cams.size(), 2u);
  EXPECT_EQ(cams[0].deviceName(), "Corvane Test Camera");
  EXPECT_EQ(cams[1].deviceName(), "Corvane Test Camera 2");
  EXPECT_EQ(cams[0].displayName(), "usb#vid_1d6b&pid_0102");
  EXPECT_EQ(cams[1].displayName(), "usb#vid_1d6b&pid_0103");
  // Paths count from zero while the names count from one, so the second camera is "synthetic:1".
  EXPECT_EQ(cams[1].devicePath(), "synthetic:1");
  EXPECT_TRUE(cams[0].isSynthetic());

  // "off": devices only, never the test camera.
  setenv("ZOVAVIR_TEST_CAMERA", "off", 1);
  // The list may hold real cameras or be empty, depending on the machine; the test passes either
  // way.
  for (const CameraInfo& c : CameraInfo::availableCameras())
    EXPECT_FALSE(c.isSynthetic());
  // The setting wins over the environment.
  Lensor_SetTestCameraMode(3);
  EXPECT_EQ(CameraInfo::availableCameras().size(), 3u);
  // Copies keep everything.
  CameraInfo copy;
  EXPECT_TRUE(copy.isNull());
  copy = cams[1];
  EXPECT_EQ(copy.devicePath(), "synthetic:1");
}

TEST_F(LensorTest, ResolutionResultsFollowTheOfferedModes) {
  LensorSyntheticConfig c = Fast();
  // The flag marks an MJPEG mode. 640x480 exists only as MJPEG, 1280x720 only uncompressed and
  // 800x600 as both, which together cover each fallback.
  c.modes = {{640, 480, true}, {1280, 720, false}, {800, 600, true}, {800, 600, false}};
  Lensor_SetTestCameras({c});
  std::vector<CameraInfo> cams = CameraInfo::availableCameras();
  ASSERT_EQ(cams.size(), 1u);
  Lensor cam(cams[0]);
  struct Case {
    int w, h;
    bool mjpeg;
    int result;
  } cases[] = {{1920, 1080, true, kLensorRefused},      {1280, 720, true, kLensorUncompressed},
               {1280, 720, false, kLensorUncompressed}, {800, 600, true, kLensorMjpeg},
               {800, 600, false, kLensorUncompressed},  {640, 480, true, kLensorMjpeg},
               {640, 480, false, kLensorMjpeg}};
  // One camera object negotiates all the cases in turn without starting, so the refusal in the
  // first case must not spoil the later ones.
  for (const Case& k : cases)
    EXPECT_EQ(cam.SetViewFinderResolution(k.w, k.h, k.mjpeg), k.result) << k.w;
}

TEST_F(LensorTest, EveryOutputFormatHasItsLengthAndCarriesTheStamp) {
  struct Case {
    LensorSyntheticOutput output;
    bool mjpeg;
    int w, h;
    unsigned long fourcc;
  } cases[] = {
      {LensorSyntheticOutput::kNegotiated, false, 640, 480, kLensorFourccYuyv},
      {LensorSyntheticOutput::kNegotiated, true, 1280, 720, kLensorFourccMjpeg},
      {LensorSyntheticOutput::kI420, false, 800, 600, kLensorFourccI420},
      {LensorSyntheticOutput::kBgr24BottomUp, false, 640, 480, kLensorFourccBgr24BottomUp},
      {LensorSyntheticOutput::kYuy2_960x576, false, 640, 480, kLensorFourccYuyv},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.output));
    LensorSyntheticConfig c = Fast();
    c.output = k.output;
    Lensor_SetTestCameras({c});
    Lensor cam(CameraInfo::availableCameras().at(0));
    // Accepts either format, since both results are at least 1 and only a refusal is 0.
    ASSERT_GE(cam.SetViewFinderResolution(k.w, k.h, k.mjpeg), 1);
    Collector got;
    cam.PresentFrameNotify(got.Fn());
    ASSERT_TRUE(cam.StartCapture());
    ASSERT_TRUE(got.WaitFor(3));
    ASSERT_TRUE(StopWithin(cam, 2000));
    // Taken after the stop has been confirmed; from here on the frames are read without the lock,
    // which relies on no more callbacks coming.
    const size_t after = got.Count();

    int w = k.w, h = k.h;
    // This output ignores the negotiated 640x480, so the expected lengths must follow the size
    // that is really delivered.
    if (k.output == LensorSyntheticOutput::kYuy2_960x576) w = 960, h = 576;
    // A full luma plane and two quarter-size chroma planes: 640 x 480 x 3 / 2 = 460800 bytes. Each
    // format is brought to this layout, so one stamp check serves them all.
    std::vector<uint8_t> i420(w * h * 3 / 2);
    uint8_t* y = i420.data();
    uint8_t* u = y + w * h;
    uint8_t* v = u + w * h / 4;
    uint32_t last = 0;
    for (size_t i = 0; i < 3; ++i) {
      const std::vector<uint8_t>& f = got.frames[i];
      EXPECT_EQ(got.fourccs[i], k.fourcc);
      switch (k.fourcc) {
        case kLensorFourccYuyv:
          ASSERT_EQ(f.size(), size_t(w * h * 2));
          libyuv::YUY2ToI420(f.data(), w * 2, y, w, u, w / 2, v, w / 2, w, h);
          break;
        case kLensorFourccI420:
          ASSERT_EQ(f.size(), i420.size());
          i420 = f;
          // The assignment may move the vector's storage, so y is fetched again before the stamp
          // is read through it.
          y = i420.data();
          break;
        case kLensorFourccBgr24BottomUp:
          ASSERT_EQ(f.size(), size_t(w * h * 3));
          // The first row in memory is the bottom of the picture. Starting at the last row, 479 x
          // 1920 = 919680 bytes in for 640x480, and stepping backwards turns it upright.
          libyuv::RGB24ToI420(f.data() + (h - 1) * w * 3, -w * 3, y, w, u, w / 2, v, w / 2, w, h);
          break;
        case kLensorFourccMjpeg: {
          tjhandle d = tjInitDecompress();
          int jw = 0, jh = 0, sub = -1, cs = -1;
          ASSERT_EQ(tjDecompressHeader3(d, f.data(), f.size(), &jw, &jh, &sub, &cs), 0);
          EXPECT_EQ(jw, w);
          EXPECT_EQ(jh, h);
          EXPECT_EQ(sub, TJSAMP_422);
          std::vector<uint8_t> gray(w * h);
          // Only the luma is decoded, because the stamp is read from the y plane alone. A pitch of
          // 0 means rows without padding.
          ASSERT_EQ(tjDecompress2(d, f.data(), f.size(), gray.data(), w, 0, h, TJPF_GRAY, 0), 0);
          std::copy(gray.begin(), gray.end(), y);
          tjDestroy(d);
          break;
        }
      }
      LensorStamp stamp;
      ASSERT_TRUE(ReadLensorStamp(y, w, h, w, false, &stamp)) << "frame " << i;
      // With last starting at 0 the counters must be exactly 1, 2 and 3, so a lost, repeated or
      // reordered picture fails here.
      EXPECT_EQ(stamp.counter, last + 1);
      EXPECT_GT(stamp.tick_ms, 0u);
      last = stamp.counter;
    }
    // Nothing arrives once the stop flag is up.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // 30 ms is about six picture intervals at this rate, enough for a capture that was still
    // running to show itself.
    EXPECT_EQ(got.Count(), after);
  }
}

TEST_F(LensorTest, StampSurvivesMirroringAndScaling) {
  const int w = 1280, h = 720;
  // A flat grey plane, so the stamp is the only detail in the picture.
  std::vector<uint8_t> y(w * h, 90);
  LensorStamp in;
  in.counter = 0xDEADBEEF;
  in.tick_ms = 0x0000012345678901ull;
  WriteLensorStamp(y.data(), w, h, w, in);
  LensorStamp out;
  ASSERT_TRUE(ReadLensorStamp(y.data(), w, h, w, false, &out));
  EXPECT_EQ(out.counter, in.counter);
  EXPECT_EQ(out.tick_ms, in.tick_ms);

  std::vector<uint8_t> mirrored(w * h);
  libyuv::MirrorPlane(y.data(), w, mirrored.data(), w, w, h);
  // A mirrored stamp must be rejected when mirroring is not announced, not read as wrong values;
  // with the flag set it reads correctly.
  EXPECT_FALSE(ReadLensorStamp(mirrored.data(), w, h, w, false, &out));
  ASSERT_TRUE(ReadLensorStamp(mirrored.data(), w, h, w, true, &out));
  EXPECT_EQ(out.counter, in.counter);

  std::vector<uint8_t> small(640 * 360);
  // Halves both sides, so the box filter averages each 2x2 block into one pixel and the stamp must
  // stay readable at half its size.
  libyuv::ScalePlane(y.data(), w, w, h, small.data(), 640, 640, 360, libyuv::kFilterBox);
  ASSERT_TRUE(ReadLensorStamp(small.data(), 640, 360, 640, false, &out));
  EXPECT_EQ(out.tick_ms, in.tick_ms);

  std::vector<uint8_t> plain(w * h, 90);
  // Without a stamp the reader must say so, even on an even surface.
  EXPECT_FALSE(ReadLensorStamp(plain.data(), w, h, w, false, &out));
}

TEST_F(LensorTest, DamagedJpegPicturesComeFirst) {
  LensorSyntheticConfig c = Fast();
  c.corrupt_jpeg_frames = 2;
  Lensor_SetTestCameras({c});
  Lensor cam(CameraInfo::availableCameras().at(0));
  ASSERT_EQ(cam.SetViewFinderResolution(640, 480, true), kLensorMjpeg);
  Collector got;
  cam.PresentFrameNotify(got.Fn());
  ASSERT_TRUE(cam.StartCapture());
  // Three pictures are the least that show both damaged ones and the first whole one.
  ASSERT_TRUE(got.WaitFor(3));
  ASSERT_TRUE(StopWithin(cam, 2000));
  tjhandle d = tjInitDecompress();
  std::vector<uint8_t> gray(640 * 480);
  for (size_t i = 0; i < 3; ++i) {
    const auto& f = got.frames[i];
    // The decoder's result is the whole check: the damaged pictures are delivered like others, and
    // it is up to the receiver to notice.
    int r = tjDecompress2(d, f.data(), f.size(), gray.data(), 640, 0, 480, TJPF_GRAY, 0);
    // The damaged ones come first and do not decode; the third is whole.
    if (i < 2) {
      EXPECT_NE(r, 0) << i;
    } else {
      EXPECT_EQ(r, 0);
    }
  }
  tjDestroy(d);
}

TEST_F(LensorTest, SlowStopAndFailedStart) {
  // Two cameras with one fault each: the first stops late, the second negotiates normally but
  // fails to start.
  LensorSyntheticConfig slow = Fast();
  slow.stop_latency_ms = 300;
  LensorSyntheticConfig broken = Fast();
  broken.start_fails = true;
  Lensor_SetTestCameras({slow, broken});
  std::vector<CameraInfo> cams = CameraInfo::availableCameras();
  ASSERT_EQ(cams.size(), 2u);

  Lensor cam(cams[0]);
  EXPECT_TRUE(cam.Getstopflag());  // never started
  ASSERT_EQ(cam.SetViewFinderResolution(640, 480, false), kLensorUncompressed);
  Collector got;
  cam.PresentFrameNotify(got.Fn());
  ASSERT_TRUE(cam.StartCapture());
  ASSERT_TRUE(got.WaitFor(1));
  const auto t0 = std::chrono::steady_clock::now();
  cam.StartStop();
  // Right after the request the flag must still be down, because the camera takes 300 ms to stop.
  EXPECT_FALSE(cam.Getstopflag());
  ASSERT_TRUE(StopWithin(cam, 3000));
  // t0 was taken before the first request, so the whole latency is measured; 250 instead of 300
  // leaves room for timing differences.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));

  Lensor bad(cams[1]);
  ASSERT_EQ(bad.SetViewFinderResolution(640, 480, false), kLensorUncompressed);
  EXPECT_FALSE(bad.StartCapture());
  // A failed start leaves nothing to stop, so the flag must be up at once.
  EXPECT_TRUE(bad.Getstopflag());
  // A camera without an accepted size does not start either.
  Lensor fresh(cams[0]);
  // The size that cam negotiated belongs to that object and does not carry over to another one on
  // the same camera.
  EXPECT_FALSE(fresh.StartCapture());
}

TEST_F(LensorTest, UnplugEndsTheCaptureAndReachesTheMonitor) {
  Lensor_SetTestCameras({Fast(), Fast()});
  std::mutex m;
  std::condition_variable cv;
  // Guarded by m, since the monitor may report from another thread. All three are declared before
  // the monitor, so they are still alive while it is being destroyed.
  std::vector<std::pair<bool, std::string>> events;
  LensorDeviceMonitor monitor([&](bool added, const std::string& path) {
    std::lock_guard<std::mutex> lock(m);
    events.emplace_back(added, path);
    cv.notify_all();
  });
  Lensor cam(CameraInfo::availableCameras().at(1));
  ASSERT_EQ(cam.SetViewFinderResolution(320, 240, false), kLensorUncompressed);
  Collector got;
  cam.PresentFrameNotify(got.Fn());
  cam.BindEventNotifyWindow(0x1234);
  EXPECT_EQ(cam.EventNotifyWindow(), 0x1234);
  ASSERT_TRUE(cam.StartCapture());
  ASSERT_TRUE(got.WaitFor(1));
  // Nothing has happened to the camera yet, so there is no loss to report; the same call must
  // return true after the unplug.
  EXPECT_FALSE(cam.ProcessEvent());

  Lensor_UnplugTestCamera(1);
  EXPECT_TRUE(cam.ProcessEvent());
  ASSERT_EQ(CameraInfo::availableCameras().size(), 1u);
  // Losing the device must not keep the stop from completing.
  ASSERT_TRUE(StopWithin(cam, 2000));
  Lensor_PlugTestCamera(1);
  EXPECT_EQ(CameraInfo::availableCameras().size(), 2u);
  {
    std::unique_lock<std::mutex> lock(m);
    // Events that came before the wait count too, because the condition is tested first.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(2), [&] { return events.size() >= 2; }));
    // Order matters as well as content: the removal comes first, then the return under the same
    // path.
    EXPECT_EQ(events[0], std::make_pair(false, std::string("synthetic:1")));
    EXPECT_EQ(events[1], std::make_pair(true, std::string("synthetic:1")));
  }
}

TEST_F(LensorTest, DestroyingARunningCameraStopsIt) {
  Lensor_SetTestCameras({Fast()});
  // Declared outside the block so that it outlives the camera, whose callback writes into it until
  // the destructor has stopped the capture.
  Collector got;
  {
    Lensor cam(CameraInfo::availableCameras().at(0));
    ASSERT_EQ(cam.SetViewFinderResolution(1920, 1080, true), kLensorMjpeg);
    cam.PresentFrameNotify(got.Fn());
    ASSERT_TRUE(cam.StartCapture());
    ASSERT_TRUE(got.WaitFor(1));
  }
  const size_t n = got.Count();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // No stop was requested, so an unchanged count shows that the destructor itself ended the
  // capture. 20 ms would be time for about four more pictures at the set rate.
  EXPECT_EQ(got.Count(), n);
}
