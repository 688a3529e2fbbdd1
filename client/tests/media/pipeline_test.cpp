// The camera pipeline with the synthetic camera: sizes, formats, canvases, mirroring, the name,
// MJPEG failures, stopping, network pictures and the placeholder.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTextCodec>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CameraPipeline.h"
#include "FrameHelpers.h"
#include "LensorTest.h"
#include "WaitingPicture.h"

namespace {

struct Call {
  std::string kind;  // "store", "send", "preview", "size"
  int length = 0, width = 0, height = 0, flag = 0;
  std::vector<uint8_t> data;
};

class RecordingSink : public CameraFrameSink {
 public:
  void StoreLocalFrame(const unsigned char* d, int length, int w, int h) override {
    Add("store", d, length, w, h);
  }
  void SendVideoFrame(const unsigned char* d, int length, int flag) override {
    Add("send", d, length, 0, 0, flag);
  }
  void UpdatePreviewFrame(const unsigned char* d, int length) override { Add("preview", d, length, 0, 0); }
  void ChangeYuvSize(const ChangYuvSizeRecord& r) override {
    Call c;
    c.kind = "size";
    c.width = r.width;
    c.height = r.height;
    c.flag = r.zero;
    Push(c);
  }
  void MjpegDecodeGaveUp(int index) override {
    std::lock_guard<std::mutex> lock(mutex);
    gaveUp.push_back(index);
    cv.notify_all();
  }

  bool WaitGaveUp(int ms = 5000) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !gaveUp.empty(); });
  }
  // Until the pipeline gives up or `sends` pictures have gone out.
  bool WaitEither(size_t sends, int ms = 5000) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::milliseconds(ms),
                       [&] { return !gaveUp.empty() || CountLocked("send") >= sends; });
  }
  bool WaitCount(const std::string& kind, size_t n, int ms = 5000) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return CountLocked(kind) >= n; });
  }
  size_t Count(const std::string& kind) {
    std::lock_guard<std::mutex> lock(mutex);
    return CountLocked(kind);
  }
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    calls.clear();
  }

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Call> calls;
  std::vector<int> gaveUp;

 private:
  size_t CountLocked(const std::string& kind) {
    size_t n = 0;
    for (const Call& c : calls)
      n += c.kind == kind;
    return n;
  }
  void Add(const char* kind, const unsigned char* d, int length, int w, int h, int flag = 0) {
    Call c;
    c.kind = kind;
    c.length = length;
    c.width = w;
    c.height = h;
    c.flag = flag;
    c.data.assign(d, d + length);
    Push(c);
  }
  void Push(const Call& c) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(c);
    if (calls.size() > 60) calls.erase(calls.begin() + 1, calls.begin() + 31);  // keep memory small
    cv.notify_all();
  }
};

LensorSyntheticConfig Camera(std::vector<LensorSyntheticMode> modes,
                             LensorSyntheticOutput output = LensorSyntheticOutput::kNegotiated) {
  LensorSyntheticConfig c;
  c.fps = 100;
  c.modes = std::move(modes);
  c.output = output;
  return c;
}

// The last call of a kind.
Call Last(RecordingSink& sink, const std::string& kind) {
  std::vector<Call> calls = sink.Calls();
  for (auto it = calls.rbegin(); it != calls.rend(); ++it)
    if (it->kind == kind) return *it;
  return Call();
}

class PipelineTest : public ::testing::Test {
 protected:
  void TearDown() override { Lensor_ResetTestCameras(); }
  CameraInfo First() { return CameraInfo::availableCameras().at(0); }
};

}  // namespace

TEST_F(PipelineTest, SizeRequestsAreConfirmedAndPicturesWaitForThem) {
  Lensor_SetTestCameras({Camera({{1280, 720, false}})});
  RecordingSink sink;
  CameraPipeline pipe(&sink);
  CameraOpenResult r = pipe.OpenLocalCamera(First(), CameraOpenOptions());
  ASSERT_TRUE(r.opened);
  EXPECT_EQ(r.width, 1280);
  EXPECT_FALSE(r.secondPass);  // the first pass takes an uncompressed answer too
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sink.Count("send"), 0u);  // no size asked for yet

  for (auto bad : {std::make_pair(2560, 1440), {641, 360}, {0, 360}, {-640, 360}})
    EXPECT_FALSE(pipe.SetSendVideoSize(bad.first, bad.second));
  EXPECT_EQ(sink.Count("size"), 0u);
  // The SDK's record: width at byte 12, height at byte 16.
  uint8_t record[24] = {};
  int32_t w = 640, h = 360;
  std::memcpy(record + 12, &w, 4);
  std::memcpy(record + 16, &h, 4);
  EXPECT_FALSE(pipe.SetSendVideoSizeRecord(record, 16));
  ASSERT_TRUE(pipe.SetSendVideoSizeRecord(record, 24));
  Call size = Last(sink, "size");
  EXPECT_EQ(size.width, 640);
  EXPECT_EQ(size.height, 360);
  EXPECT_EQ(size.flag, 0);
  ASSERT_TRUE(sink.WaitCount("preview", 3));
  ASSERT_TRUE(pipe.StopLocalCamera(2000, 10));
  EXPECT_FALSE(pipe.HasCamera());

  // Every picture goes out three ways, in this order, at the send size.
  std::vector<Call> calls = sink.Calls();
  std::vector<std::string> order;
  for (const Call& c : calls)
    if (c.kind != "size") order.push_back(c.kind);
  ASSERT_GE(order.size(), 3u);
  for (size_t i = 0; i + 2 < order.size(); i += 3) {
    EXPECT_EQ(order[i], "store");
    EXPECT_EQ(order[i + 1], "send");
    EXPECT_EQ(order[i + 2], "preview");
  }
  const Call store = Last(sink, "store"), send = Last(sink, "send"), preview = Last(sink, "preview");
  EXPECT_EQ(store.width, 640);
  EXPECT_EQ(store.length, 640 * 360 * 3 / 2);
  EXPECT_EQ(send.length, 640 * 360 * 3 / 2);
  EXPECT_EQ(send.flag, 0);
  // Sent unmirrored, kept and previewed mirrored: the stamp reads the right way in each.
  LensorStamp a, b, c;
  ASSERT_TRUE(ReadLensorStamp(send.data.data(), 640, 360, 640, false, &a));
  ASSERT_TRUE(ReadLensorStamp(store.data.data(), 640, 360, 640, true, &b));
  ASSERT_TRUE(ReadLensorStamp(preview.data.data(), 640, 360, 640, true, &c));
  EXPECT_EQ(a.counter, b.counter);
  EXPECT_EQ(a.counter, c.counter);
  EXPECT_FALSE(ReadLensorStamp(send.data.data(), 640, 360, 640, true, &b));
}

TEST_F(PipelineTest, EveryCameraFormatArrivesRightWayUp) {
  struct Case {
    LensorSyntheticMode mode;
    LensorSyntheticOutput output;
  } cases[] = {{{1280, 720, false}, LensorSyntheticOutput::kNegotiated},  // YUY2
               {{1280, 720, true}, LensorSyntheticOutput::kNegotiated},   // MJPEG 4:2:2
               {{1920, 1080, false}, LensorSyntheticOutput::kI420},
               {{1280, 720, false}, LensorSyntheticOutput::kBgr24BottomUp}};
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.output) * 10 + k.mode.mjpeg);
    Lensor_SetTestCameras({Camera({k.mode}, k.output)});
    RecordingSink sink;
    CameraPipeline pipe(&sink);
    ASSERT_TRUE(pipe.SetSendVideoSize(1280, 720));
    ASSERT_TRUE(pipe.OpenLocalCamera(First(), CameraOpenOptions()).opened);
    ASSERT_TRUE(sink.WaitCount("send", 2));
    ASSERT_TRUE(pipe.StopLocalCamera(2000, 10));
    LensorStamp s;
    EXPECT_TRUE(ReadLensorStamp(Last(sink, "send").data.data(), 1280, 720, 1280, false, &s));
  }
}

// Every format the camera library delivers (MJPEG, YUY2, and the synthetic camera's I420 and
// bottom-up 24-bit pictures) over the ladder's sizes, each sent at a size of its own: 16:9
// pictures keep the stamp the right way round (sent) and mirrored (kept for the own tile); 4:3
// pictures arrive centred on the 16:9 canvases with black bars of the canvas's proportions.
TEST_F(PipelineTest, EveryFormatOverTheLadderSizes) {
  const auto mjpeg = LensorSyntheticOutput::kNegotiated;  // with an MJPEG mode: JPEG; else YUY2
  const auto i420 = LensorSyntheticOutput::kI420, bgr = LensorSyntheticOutput::kBgr24BottomUp;
  const struct Row {
    const char* format;
    LensorSyntheticOutput output;
    bool jpeg;
    int w, h;    // capture
    int sw, sh;  // asked for by the SDK
    int bar;     // black columns on each side of the sent picture (0: none)
  } rows[] = {
      // 16:9 send sizes keep the stamp's 32 blocks whole (a multiple of 32 wide)
      {"MJPEG", mjpeg, true, 1920, 1080, 1280, 720, 0},
      {"MJPEG", mjpeg, true, 800, 600, 1068, 600, 134},
      {"MJPEG", mjpeg, true, 640, 480, 640, 360, 80},
      {"YUY2", mjpeg, false, 1280, 720, 640, 360, 0},
      {"YUY2", mjpeg, false, 800, 600, 640, 360, 80},
      {"YUY2", mjpeg, false, 640, 480, 854, 480, 107},
      {"I420", i420, false, 1280, 720, 1920, 1080, 0},
      {"I420", i420, false, 640, 480, 1280, 720, 160},
      {"BGR24", bgr, false, 1280, 720, 1920, 1080, 0},
      {"BGR24", bgr, false, 800, 600, 1068, 600, 134},
      // odd sizes the SDK may ask for: chroma planes of an odd width or height, widths that are
      // no multiple of 16
      {"I420", i420, false, 1920, 1080, 1056, 594, 0},
      {"YUY2", mjpeg, false, 1280, 720, 1056, 594, 0},
      {"MJPEG", mjpeg, true, 800, 600, 426, 240, 53},
      {"BGR24", bgr, false, 640, 480, 1366, 768, 171},
  };
  for (const Row& z : rows) {
    SCOPED_TRACE(std::string(z.format) + " " + std::to_string(z.w) + "x" + std::to_string(z.h) + " to " +
                 std::to_string(z.sw) + "x" + std::to_string(z.sh));
    Lensor_SetTestCameras({Camera({{z.w, z.h, z.jpeg}}, z.output)});
    RecordingSink sink;
    CameraPipeline pipe(&sink);
    ASSERT_TRUE(pipe.SetSendVideoSize(z.sw, z.sh));
    const CameraOpenResult r = pipe.OpenLocalCamera(First(), CameraOpenOptions());
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.width, z.w);
    EXPECT_EQ(r.lensorResult, z.jpeg ? kLensorMjpeg : kLensorUncompressed);
    ASSERT_TRUE(sink.WaitCount("store", 2));
    ASSERT_TRUE(pipe.StopLocalCamera(2000, 10));
    const Call send = Last(sink, "send"), store = Last(sink, "store");
    ASSERT_EQ(send.length, z.sw * z.sh * 3 / 2);
    EXPECT_EQ(store.width, z.sw);
    EXPECT_EQ(store.height, z.sh);
    if (z.bar == 0) {
      LensorStamp a, b;
      ASSERT_TRUE(ReadLensorStamp(send.data.data(), z.sw, z.sh, z.sw, false, &a));
      ASSERT_TRUE(ReadLensorStamp(store.data.data(), z.sw, z.sh, z.sw, true, &b));
      EXPECT_EQ(a.counter, b.counter);
      continue;
    }
    // The bars (one column of slack for the scaler's edge) and a lit middle, in both pictures.
    for (const Call* c : {&send, &store}) {
      for (int y = 0; y < z.sh; y += 9)
        for (int x : {0, z.bar - 2, z.sw - z.bar + 1, z.sw - 1})
          ASSERT_EQ(c->data[y * z.sw + x], 0) << x << "," << y;
      int lit = 0;
      for (int x = z.bar + 2; x < z.sw - z.bar - 2; ++x)
        lit += c->data[(z.sh / 2) * z.sw + x] != 0;
      EXPECT_GT(lit, (z.sw - 2 * z.bar) * 9 / 10);
    }
  }
}

TEST_F(PipelineTest, FourByThreePicturesGetBlackSideBars) {
  Lensor_SetTestCameras({Camera({{800, 600, false}}, LensorSyntheticOutput::kI420)});
  RecordingSink sink;
  CameraPipeline pipe(&sink);
  ASSERT_TRUE(pipe.SetSendVideoSize(1068, 600));
  CameraOpenResult r = pipe.OpenLocalCamera(First(), CameraOpenOptions());
  ASSERT_TRUE(r.opened);
  EXPECT_FALSE(r.secondPass);  // the MJPEG pass takes the uncompressed answer
  EXPECT_EQ(r.width, 800);
  ASSERT_TRUE(sink.WaitCount("send", 2));
  ASSERT_TRUE(pipe.StopLocalCamera(2000, 10));
  const Call send = Last(sink, "send");
  for (int y = 0; y < 600; y += 7) {
    for (int x : {0, 60, 133, 934, 1000, 1067})
      ASSERT_EQ(send.data[y * 1068 + x], 0) << x << "," << y;
  }
  int lit = 0;
  for (int x = 134; x < 934; ++x)
    lit += send.data[300 * 1068 + x] != 0;
  EXPECT_GT(lit, 700);
}

TEST_F(PipelineTest, OddCameraFormatIsCroppedOrKeepsThePreviousPicture) {
  // 640 x 480 accepted: the centre of the 960 x 576 picture.
  Lensor_SetTestCameras({Camera({{640, 480, false}}, LensorSyntheticOutput::kYuy2_960x576)});
  {
    RecordingSink sink;
    CameraPipeline pipe(&sink);
    ASSERT_TRUE(pipe.SetSendVideoSize(854, 480));
    ASSERT_TRUE(pipe.OpenLocalCamera(First(), CameraOpenOptions()).opened);
    ASSERT_TRUE(sink.WaitCount("send", 2));
    ASSERT_TRUE(pipe.StopLocalCamera(2000, 10));
    const Call send = Last(sink, "send");
    EXPECT_EQ(send.data[240 * 854 + 50], 0);  // side bar
    int lit = 0;
    for (int x = 107; x < 747; ++x)
      lit += send.data[240 * 854 + x] != 0;
    EXPECT_GT(lit, 600);
  }
  // 800 x 600 does not fit into 960 x 576: the frame buffer keeps what it had (emptied at opening).
  Lensor_SetTestCameras({Camera({{800, 600, false}}, LensorSyntheticOutput::kYuy2_960x576)});
  RecordingSink sink;
  CameraPipeline pipe(&sink);
  ASSERT_TRUE(pipe.SetSendVideoSize(1068, 600));
  ASSERT_TRUE(pipe.OpenLocalCamera(First(), CameraOpenOptions()).opened);
  ASSERT_TRUE(sink.WaitCount("send", 2));
  ASSERT_TRUE(pipe.StopLocalCamera(2000, 10));
  const Call send = Last(sink, "send");
  for (int i = 0; i < 1068 * 600; i += 97)
    ASSERT_EQ(send.data[i], 0) << i;
}

TEST_F(PipelineTest, SixJpegFailuresBeforeAnySuccessGiveUpOnce) {
  LensorSyntheticConfig bad = Camera({{1280, 720, true}, {1280, 720, false}});
  bad.corrupt_jpeg_frames = -1;
  Lensor_SetTestCameras({bad});
  RecordingSink sink;
  CameraPipeline pipe(&sink);
  pipe.SetSelectIndex(0);
  ASSERT_TRUE(pipe.SetSendVideoSize(640, 360));
  CameraOpenResult r = pipe.OpenLocalCamera(First(), CameraOpenOptions());
  ASSERT_TRUE(r.opened);
  EXPECT_EQ(r.lensorResult, kLensorMjpeg);
  ASSERT_TRUE(sink.WaitGaveUp());
  EXPECT_TRUE(pipe.MjpegGaveUp());
  std::this_thread::sleep_for(std::chrono::milliseconds(60));  // more pictures: dropped at the gate
  EXPECT_EQ(sink.gaveUp, std::vector<int>{0});
  EXPECT_EQ(sink.Count("send"), 0u);

  // The reopen goes without MJPEG and pictures flow again.
  CameraOpenResult again = pipe.ReopenUncompressed(First());
  ASSERT_TRUE(again.opened);
  EXPECT_EQ(again.lensorResult, kLensorUncompressed);
  EXPECT_TRUE(again.secondPass);
  EXPECT_FALSE(pipe.MjpegGaveUp());
  ASSERT_TRUE(sink.WaitCount("send", 2));
  ASSERT_TRUE(pipe.StopLocalCamera(2000, 10));
  EXPECT_EQ(sink.gaveUp.size(), 1u);
}

TEST_F(PipelineTest, TheNameReadsLeftToRightInEveryPicture) {
  Lensor_SetTestCameras({Camera({{640, 480, false}})});
  for (const char* name : {"Li Lei 李雷", "@hidden", ""}) {
    SCOPED_TRACE(name);
    RecordingSink sink;
    CameraPipeline pipe(&sink);
    pipe.SetLocalName(QString::fromUtf8(name));
    ASSERT_TRUE(pipe.SetSendVideoSize(854, 480));
    ASSERT_TRUE(pipe.OpenLocalCamera(First(), CameraOpenOptions()).opened);
    ASSERT_TRUE(sink.WaitCount("preview", 2));
    ASSERT_TRUE(pipe.StopLocalCamera(2000, 10));
    const Call send = Last(sink, "send"), store = Last(sink, "store");
    // The camera never makes luma 255; only the name does, near the top-left corner of both
    // pictures (a tenth of the height down, where no panel of the meeting window covers it), on
    // a dark, colourless band.
    const CameraPipeline::NamePlace at = CameraPipeline::NamePlaceFor(
        QTextCodec::codecForName("GB18030")->fromUnicode(QString::fromUtf8(name)), 854, 480);
    int inSend = 0, same = 0, outside = 0;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 854; ++x) {
        const bool s = send.data[y * 854 + x] == 255;
        if (!s) continue;
        if (x >= at.x && x < at.x + at.width && y >= at.y && y < at.y + 24)
          ++inSend;
        else
          ++outside;
        same += store.data[y * 854 + x] == 255;
      }
    EXPECT_EQ(outside, 0);
    if (name[0] == 'L') {
      EXPECT_EQ(at.x, 8);
      EXPECT_EQ(at.y, 48);
      EXPECT_EQ(at.width, 12 * 7 + 24 * 2);
      EXPECT_GT(inSend, 100);
      EXPECT_EQ(same, inSend);
      // The band: dark luma and no colour between the letters (the space after "Li").
      const int bx = at.x + 2 * 12 + 6, by = at.y + 12;
      EXPECT_LT(send.data[by * 854 + bx], 64);
      EXPECT_EQ(send.data[854 * 480 + (by / 2) * 427 + bx / 2], 128);
    } else {
      EXPECT_EQ(inSend, 0);
    }
  }
}

TEST_F(PipelineTest, NetworkPicturesAreCheckedAndNotMirrored) {
  RecordingSink sink;
  CameraPipeline pipe(&sink);
  ASSERT_TRUE(pipe.SetSendVideoSize(1068, 600));
  std::vector<uint8_t> pic(800 * 600 * 3 / 2, 128);
  std::fill(pic.begin(), pic.begin() + 800 * 600, 200);
  for (int y = 0; y < 600; ++y)
    pic[y * 800] = 30;  // a dark left column
  pipe.PresentNetFrame(pic.data(), pic.size(), 800, 600);
  EXPECT_EQ(sink.Count("send"), 0u);  // no network source yet
  pipe.SetNetSourceOpen(true);
  pipe.SetNetOpening(true);
  pipe.PresentNetFrame(pic.data(), pic.size(), 800, 600);
  EXPECT_EQ(sink.Count("send"), 0u);
  pipe.SetNetOpening(false);
  pipe.PresentNetFrame(pic.data(), pic.size() - 1, 800, 600);  // wrong length
  std::vector<uint8_t> odd(801 * 600 * 3 / 2, 0);
  pipe.PresentNetFrame(odd.data(), odd.size(), 801, 600);  // odd width
  std::vector<uint8_t> huge(8194 * 2 * 3 / 2, 0);
  pipe.PresentNetFrame(huge.data(), huge.size(), 8194, 2);  // beyond any camera
  EXPECT_EQ(sink.Count("send"), 0u);
  pipe.PresentNetFrame(pic.data(), pic.size(), 800, 600);
  ASSERT_EQ(sink.Count("send"), 1u);
  const Call store = Last(sink, "store"), send = Last(sink, "send"), preview = Last(sink, "preview");
  EXPECT_EQ(store.data, send.data);
  EXPECT_EQ(preview.data, send.data);
  EXPECT_EQ(send.data[300 * 1068 + 100], 0);    // side bar
  EXPECT_LT(send.data[300 * 1068 + 134], 100);  // the dark column stays on the left
  EXPECT_GT(send.data[300 * 1068 + 932], 150);
  // A 800-wide picture of another height is scaled, not pasted as 800 x 600.
  std::vector<uint8_t> flat(800 * 450 * 3 / 2, 128);
  std::fill(flat.begin(), flat.begin() + 800 * 450, 200);
  pipe.PresentNetFrame(flat.data(), flat.size(), 800, 450);
  EXPECT_GT(Last(sink, "send").data[300 * 1068 + 10], 150);
}

TEST_F(PipelineTest, StoppingWaitsForTheCameraAndFailedStartsReport) {
  LensorSyntheticConfig slow = Camera({{640, 480, false}});
  slow.stop_latency_ms = 400;
  LensorSyntheticConfig broken = Camera({{640, 480, false}});
  broken.start_fails = true;
  Lensor_SetTestCameras({slow, broken});
  RecordingSink sink;
  CameraPipeline pipe(&sink);
  EXPECT_TRUE(pipe.StopLocalCamera(100, 10));  // nothing to stop
  ASSERT_TRUE(pipe.OpenLocalCamera(First(), CameraOpenOptions()).opened);
  EXPECT_FALSE(pipe.OpenLocalCamera(First(), CameraOpenOptions()).opened);  // one camera at a time
  EXPECT_FALSE(pipe.StopLocalCamera(100, 10));
  EXPECT_TRUE(pipe.HasCamera());  // kept until it has stopped
  EXPECT_TRUE(pipe.StopLocalCamera(3000, 10));
  EXPECT_FALSE(pipe.HasCamera());

  CameraOpenResult r = pipe.OpenLocalCamera(CameraInfo::availableCameras().at(1), CameraOpenOptions());
  EXPECT_FALSE(r.opened);
  EXPECT_EQ(r.width, 640);
  EXPECT_FALSE(pipe.HasCamera());
  // A camera that offers no ladder size.
  Lensor_SetTestCameras({Camera({{320, 240, false}})});
  r = pipe.OpenLocalCamera(First(), CameraOpenOptions());
  EXPECT_FALSE(r.opened);
  EXPECT_EQ(r.width, 0);
}

TEST_F(PipelineTest, OpeningsRunOneAfterAnother) {
  Lensor_SetTestCameras({Camera({{640, 480, false}}), Camera({{1280, 720, false}})});
  RecordingSink sink;
  CameraPipeline pipe(&sink);
  std::vector<int> widths;
  for (int i : {0, 1, 0}) {
    pipe.PostOpening([&, i] {
      ASSERT_TRUE(pipe.StopLocalCamera(2000, 10));
      CameraOpenResult r = pipe.OpenLocalCamera(CameraInfo::availableCameras().at(i), CameraOpenOptions());
      widths.push_back(r.opened ? r.width : -1);
    });
  }
  ASSERT_TRUE(pipe.WaitOpeningsIdle(10000));
  EXPECT_EQ(widths, (std::vector<int>{640, 1280, 640}));
  int w, h;
  pipe.CaptureSize(&w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(CameraPipeline::CameraNames(),
            (QStringList{"Corvane Test Camera", "Corvane Test Camera", QString::fromUtf8("暂不采集")}));
}

// A network camera above 1920 x 1080 is brought down to it with its proportions: every picture of
// a 2560 x 1440 stream reaches the three outputs, its picture where it was.
TEST_F(PipelineTest, NetworkPicturesAboveFullHdAreScaledDown) {
  RecordingSink sink;
  CameraPipeline pipe(&sink);
  ASSERT_TRUE(pipe.SetSendVideoSize(1280, 720));
  pipe.SetNetSourceOpen(true);
  struct Case {
    int w, h;
  } cases[] = {{2560, 1440}, {3840, 2160}, {2048, 1536}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    // Bright, with a dark square in the top-left quarter's middle.
    std::vector<uint8_t> pic(c.w * c.h * 3 / 2, 128);
    std::fill(pic.begin(), pic.begin() + c.w * c.h, 200);
    for (int y = c.h / 8; y < c.h * 3 / 8; ++y)
      std::fill(pic.begin() + y * c.w + c.w / 8, pic.begin() + y * c.w + c.w * 3 / 8, 20);
    sink.Clear();
    pipe.PresentNetFrame(pic.data(), pic.size(), c.w, c.h);
    ASSERT_EQ(sink.Count("send"), 1u);
    ASSERT_EQ(sink.Count("store"), 1u);
    ASSERT_EQ(sink.Count("preview"), 1u);
    const Call send = Last(sink, "send");
    ASSERT_EQ(send.length, 1280 * 720 * 3 / 2);
    EXPECT_LT(send.data[(720 / 4) * 1280 + 1280 / 4], 60);  // the square, in the same place
    EXPECT_GT(send.data[(720 * 3 / 4) * 1280 + 1280 * 3 / 4], 150);
  }
}

// Up to five damaged JPEG pictures before any good one are only dropped; the sixth gives up (once).
// Pictures that arrive while the open is still under way are dropped before the decoder sees them
// (a busy machine can hold the opener that long): such a run does not show the boundary and is
// made again.
TEST_F(PipelineTest, MjpegGivesUpAtTheSixthFailureNotTheFifth) {
  struct Case {
    int bad;
    bool gaveUp;
  } cases[] = {{4, false}, {5, false}, {6, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bad);
    for (int attempt = 1;; ++attempt) {
      LensorSyntheticConfig cam = Camera({{1280, 720, true}});
      cam.corrupt_jpeg_frames = c.bad;
      Lensor_SetTestCameras({cam});
      RecordingSink sink;
      CameraPipeline pipe(&sink);
      pipe.SetSelectIndex(0);
      ASSERT_TRUE(pipe.SetSendVideoSize(640, 360));
      ASSERT_TRUE(pipe.OpenLocalCamera(First(), CameraOpenOptions()).opened);
      // Either way the run ends: it gives up, or good pictures follow the damaged ones.
      sink.WaitEither(2);
      ASSERT_TRUE(pipe.StopLocalCamera(2000, 10));
      Lensor_ResetTestCameras();
      if (pipe.DroppedWhileOpening() > 0) {
        ASSERT_LT(attempt, 10) << "every run had pictures arrive while the camera was opening";
        continue;
      }
      EXPECT_EQ(pipe.MjpegGaveUp(), c.gaveUp);
      EXPECT_EQ(sink.gaveUp.size(), c.gaveUp ? 1u : 0u);
      if (!c.gaveUp) {
        ASSERT_GE(sink.Count("send"), 2u);
        LensorStamp s;
        ASSERT_TRUE(ReadLensorStamp(sink.Calls()[1].data.data(), 640, 360, 640, true, &s));
        EXPECT_EQ(s.counter, static_cast<uint32_t>(c.bad + 1));  // the first good picture goes first
      } else {
        EXPECT_EQ(sink.Count("send"), 0u);
      }
      break;
    }
  }
}

// Once a JPEG picture has decoded, damaged ones send the last good picture again and never lead
// to a reopen.
TEST_F(PipelineTest, DamagedJpegAfterAGoodOneResendsTheLastGoodPicture) {
  LensorSyntheticConfig cam = Camera({{1280, 720, true}});
  cam.corrupt_jpeg_from = 4;
  Lensor_SetTestCameras({cam});
  RecordingSink sink;
  CameraPipeline pipe(&sink);
  ASSERT_TRUE(pipe.SetSendVideoSize(640, 360));
  ASSERT_TRUE(pipe.OpenLocalCamera(First(), CameraOpenOptions()).opened);
  ASSERT_TRUE(sink.WaitCount("send", 12));
  ASSERT_TRUE(pipe.StopLocalCamera(2000, 10));
  EXPECT_TRUE(sink.gaveUp.empty());
  EXPECT_FALSE(pipe.MjpegGaveUp());
  std::vector<uint32_t> counters;
  for (const Call& call : sink.Calls()) {
    if (call.kind != "send") continue;
    LensorStamp s;
    ASSERT_TRUE(ReadLensorStamp(call.data.data(), 640, 360, 640, false, &s));
    counters.push_back(s.counter);
  }
  ASSERT_GE(counters.size(), 12u);
  EXPECT_EQ(std::vector<uint32_t>(counters.begin(), counters.begin() + 3), (std::vector<uint32_t>{1, 2, 3}));
  for (size_t i = 3; i < counters.size(); ++i)
    EXPECT_EQ(counters[i], 3u) << i;
}

// A reopen that cannot stop the camera in time gives up, and local pictures are taken again.
TEST_F(PipelineTest, AReopenThatGivesUpLetsPicturesThroughAgain) {
  LensorSyntheticConfig cam = Camera({{1280, 720, true}});
  cam.corrupt_jpeg_frames = 6;
  cam.stop_latency_ms = 60000;
  Lensor_SetTestCameras({cam});
  RecordingSink sink;
  CameraPipeline pipe(&sink);
  pipe.SetSelectIndex(0);
  ASSERT_TRUE(pipe.SetSendVideoSize(640, 360));
  ASSERT_TRUE(pipe.OpenLocalCamera(First(), CameraOpenOptions()).opened);
  ASSERT_TRUE(sink.WaitGaveUp());
  EXPECT_EQ(sink.Count("send"), 0u);
  const CameraOpenResult r = pipe.ReopenUncompressed(First(), 0, 200);
  EXPECT_FALSE(r.opened);
  EXPECT_FALSE(pipe.MjpegGaveUp());
  EXPECT_TRUE(pipe.HasCamera());  // not stopped: the old camera object stays
  // A picture the camera still delivers passes the gate.
  std::vector<uint8_t> i420(1280 * 720 * 3 / 2, 100);
  pipe.PresentFrame(i420.data(), static_cast<int>(i420.size()), 0);
  EXPECT_EQ(sink.Count("send"), 1u) << "pictures stay blocked after the reopen gave up";
}

namespace {
// A grey 1280 x 720 "Waiting.bmp" in a temporary folder.
QString WriteWaitingPicture(const QTemporaryDir& dir, int w = 1280, int h = 720) {
  QImage img(w, h, QImage::Format_RGB888);
  img.fill(QColor(90, 90, 90));
  const QString path = dir.filePath("Waiting.bmp");
  EXPECT_TRUE(img.save(path, "BMP"));
  return path;
}
int WhiteIn(const std::vector<uint8_t>& y, int w, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int r = y0; r < y1; ++r)
    for (int c = x0; c < x1; ++c)
      n += y[r * w + c] > 200;
  return n;
}
}  // namespace

TEST_F(PipelineTest, DrawWaitingPictureScalesTheTextWithThePicture) {
  QTemporaryDir dir;
  const QString path = WriteWaitingPicture(dir);
  std::vector<uint8_t> out(640 * 360 * 3 / 2, 7);
  EXPECT_FALSE(DrawWaitingPicture(dir.filePath("missing.bmp"), "A", 24, 255, 255, 255, 6, 4, 640, 360,
                                  out.data(), out.size()));
  EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 7));
  EXPECT_FALSE(DrawWaitingPicture(path, "A", 24, 255, 255, 255, 6, 4, 640, 360, out.data(), 1000));
  // Half the width: a font of 12 at (3, 2).
  ASSERT_TRUE(DrawWaitingPicture(path, "MMMM", 24, 255, 255, 255, 6, 4, 640, 360, out.data(), out.size()));
  EXPECT_GT(WhiteIn(out, 640, 0, 0, 60, 16), 10);
  EXPECT_EQ(WhiteIn(out, 640, 0, 16, 640, 360), 0);
  EXPECT_EQ(WhiteIn(out, 640, 0, 0, 2, 360), 0);
  // Its own width: the text at (6, 4) in 24 pixels.
  std::vector<uint8_t> full(1280 * 720 * 3 / 2);
  ASSERT_TRUE(DrawWaitingPicture(path, "MMMM", 24, 255, 255, 255, 6, 4, 1280, 720, full.data(), full.size()));
  EXPECT_GT(WhiteIn(full, 1280, 6, 4, 120, 30), 40);
  EXPECT_EQ(WhiteIn(full, 1280, 0, 32, 1280, 720), 0);
  EXPECT_EQ(full[700 * 1280 + 640], (77 * 90 + 150 * 90 + 29 * 90) >> 8);
}

TEST_F(PipelineTest, PlaceholderSendsTheNamedPictureFiveTimesASecond) {
  QTemporaryDir dir;
  RecordingSink sink;
  CameraPipeline pipe(&sink);
  pipe.SetWaitingPicturePath(WriteWaitingPicture(dir));
  pipe.SetLocalName(QString::fromUtf8("王芳"));
  pipe.SendPlaceholderOnce();
  EXPECT_TRUE(sink.Calls().empty());  // no size yet: nothing at all

  ASSERT_TRUE(pipe.SetSendVideoSize(640, 360));
  sink.Clear();
  pipe.SendPlaceholderOnce();
  std::vector<Call> calls = sink.Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].kind, "size");
  EXPECT_EQ(calls[0].width, 640);
  EXPECT_EQ(calls[1].kind, "send");
  EXPECT_EQ(calls[2].kind, "preview");
  EXPECT_EQ(calls[3].kind, "store");
  EXPECT_EQ(calls[3].width, 640);
  EXPECT_EQ(calls[1].length, 640 * 360 * 3 / 2);
  // The name near the top-left corner (a tenth of the height down), not mirrored; nothing else.
  EXPECT_GT(WhiteIn(calls[1].data, 640, 0, 30, 80, 66), 10);
  EXPECT_EQ(WhiteIn(calls[1].data, 640, 0, 66, 640, 360), 0);
  EXPECT_EQ(WhiteIn(calls[1].data, 640, 100, 0, 640, 66), 0);
  QImage shot(640, 360, QImage::Format_Grayscale8);
  for (int y = 0; y < 360; ++y)
    std::memcpy(shot.scanLine(y), calls[1].data.data() + y * 640, 640);
  shot.save(QDir::tempPath() + "/corvane-screens/placeholder_luma.png");

  // "@" names are not drawn: a new pipeline starts from the bare picture.
  RecordingSink quiet;
  CameraPipeline hidden(&quiet);
  hidden.SetWaitingPicturePath(dir.filePath("Waiting.bmp"));
  hidden.SetLocalName("@guest");
  ASSERT_TRUE(hidden.SetSendVideoSize(640, 360));
  hidden.SendPlaceholderOnce();
  EXPECT_EQ(WhiteIn(Last(quiet, "send").data, 640, 0, 0, 640, 360), 0);

  // The sender: camera pictures are dropped while it runs; a stop and an at-once restart keep it going.
  Lensor_SetTestCameras({Camera({{640, 480, false}})});
  pipe.SetPlaceholderPeriodMs(20);
  pipe.StartPlaceholderSender();
  ASSERT_TRUE(pipe.OpenLocalCamera(First(), CameraOpenOptions()).opened);
  sink.Clear();
  ASSERT_TRUE(sink.WaitCount("size", 3));
  pipe.StopPlaceholder();
  pipe.StartPlaceholderSender();
  ASSERT_TRUE(sink.WaitCount("size", sink.Count("size") + 1));
  sink.Clear();  // a camera picture let through between the stop and the start is gone by now
  ASSERT_TRUE(sink.WaitCount("size", 2));
  for (const Call& c : sink.Calls()) {
    if (c.kind == "send") {
      EXPECT_GT(WhiteIn(c.data, 640, 0, 30, 80, 66), 10);  // placeholder pictures only
    }
  }
  pipe.StopPlaceholder();
  ASSERT_TRUE(sink.WaitCount("send", sink.Count("send") + 3));  // the camera again
  ASSERT_TRUE(pipe.StopLocalCamera(2000, 10));
  // Camera pictures only now: a 4:3 picture with its black side bar at the left edge.
  EXPECT_EQ(Last(sink, "send").data[200 * 640 + 5], 0);
}
