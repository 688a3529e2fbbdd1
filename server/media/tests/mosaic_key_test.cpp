// Key frames of a room's mosaic asked for by a member's video pipe (it dropped late pictures):
// one encoder serves the whole room, so such a request is answered, but spaced.
#include <gtest/gtest.h>
#include <stdint.h>
extern "C" {
#include <x264.h>
}

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pipes/Sluice.h"
#include "pipes/Spillway.h"
#include "protocol/Protocol.h"
#include "zovavir/media.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Pred>
bool WaitFor(Pred p, int ms = 20000) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!p() && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return p();
}

// The server's video pipe towards a member, whose "key frame wanted" the test can raise as the
// pipe does when it drops late mosaic pictures.
class KeyProbe : public CSluice {
 public:
  void SetLiveLimit(uint32_t ms, void* ctx, KeyFrameWantedFunc fn) override {
    CSluice::SetLiveLimit(ms, ctx, fn);
    std::lock_guard<std::mutex> l(m_);
    ctx_ = ctx;
    fn_ = fn;
  }
  void Ask() {
    std::lock_guard<std::mutex> l(m_);
    if (fn_) fn_(ctx_, 0);
  }

 private:
  std::mutex m_;
  void* ctx_ = nullptr;
  KeyFrameWantedFunc fn_ = nullptr;
};

std::mutex g_probesMutex;
std::vector<KeyProbe*> g_probes;  // video pipes in the order the members joined

CPipe* ProbePipes(void*, bool reliable, uint8_t pipe) {
  if (!reliable) return new CSpillway;
  auto* p = new KeyProbe;
  if (pipe == 0) {
    std::lock_guard<std::mutex> l(g_probesMutex);
    g_probes.push_back(p);
  }
  return p;
}

// One coded picture of 64 x 64 (a key frame with its parameter sets), as a camera sends it.
std::string OneKeyPicture() {
  x264_param_t p;
  x264_param_default_preset(&p, "superfast", "zerolatency");
  p.i_width = p.i_height = 64;
  p.i_csp = X264_CSP_I420;
  p.i_log_level = X264_LOG_NONE;
  x264_param_apply_profile(&p, "baseline");
  x264_t* enc = x264_encoder_open(&p);
  if (!enc) return "";
  x264_picture_t pic, out;
  x264_picture_alloc(&pic, X264_CSP_I420, 64, 64);
  memset(pic.img.plane[0], 120, 64 * 64);
  memset(pic.img.plane[1], 90, 32 * 32);
  memset(pic.img.plane[2], 160, 32 * 32);
  x264_nal_t* nals = nullptr;
  int nn = 0;
  const int size = x264_encoder_encode(enc, &nals, &nn, &pic, &out);
  std::string f =
      size > 0 ? std::string("tick") + std::string(reinterpret_cast<char*>(nals[0].p_payload), size) : "";
  x264_picture_clean(&pic);
  x264_encoder_close(enc);
  return f;
}

// What a watching member receives: the mosaic's pictures, each key frame announced by a
// descriptor (start code and NAL type 25 after the 4-byte tick).
struct Watcher {
  std::mutex m;
  std::vector<bool> key;       // one entry per picture: announced by a descriptor
  std::vector<uint32_t> tick;  // the server's clock when it coded the picture, in ms
  bool announced = false;
  static void OnVideo(void* ctx, const char* d, uint32_t n, uint16_t) {
    auto* w = static_cast<Watcher*>(ctx);
    if (n < 9) return;
    std::lock_guard<std::mutex> l(w->m);
    if ((static_cast<uint8_t>(d[8]) & 0x1F) == 25) {
      w->announced = true;
      return;
    }
    const auto* u = reinterpret_cast<const uint8_t*>(d);
    w->key.push_back(w->announced);
    w->tick.push_back(uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | u[3]);
    w->announced = false;
  }
  size_t Pictures() {
    std::lock_guard<std::mutex> l(m);
    return key.size();
  }
  size_t Keys(size_t from = 0) {
    std::lock_guard<std::mutex> l(m);
    size_t k = 0;
    for (size_t i = from; i < key.size(); ++i)
      k += key[i];
    return k;
  }
  // Pictures since the last key frame (the key frame counted), or -1 without one.
  int SinceKey() {
    std::lock_guard<std::mutex> l(m);
    for (size_t i = key.size(); i-- > 0;)
      if (key[i]) return static_cast<int>(key.size() - i);
    return -1;
  }
};

class MosaicKey : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> l(g_probesMutex);
      g_probes.clear();
    }
    zovavir::MediaConfig cfg;
    cfg.mosaic_width = 160;
    cfg.mosaic_height = 96;
    cfg.fps = kFps;
    std::string error;
    Protocol_SetPipeFactory(&ProbePipes, nullptr);
    ASSERT_TRUE(media_.Start(cfg, &error)) << error;
    const uint16_t camPort = media_.Join(kRoom, "100", 1, "camera", "127.0.0.1");
    const uint16_t watchPort = media_.Join(kRoom, "101", 2, "watcher", "127.0.0.1");
    Protocol_SetPipeFactory(nullptr, nullptr);
    ASSERT_NE(camPort, 0);
    ASSERT_NE(watchPort, 0);
    {
      std::lock_guard<std::mutex> l(g_probesMutex);
      ASSERT_EQ(g_probes.size(), 2u);
      probe_ = g_probes[1];
    }
    media_.SetShown(kRoom, "100", true);
    camera_.SetMyNodeID(1);
    watcher_.SetMyNodeID(2);
    watcher_.SetCallbackVideoFunc(&seen_, &Watcher::OnVideo);
    ASSERT_TRUE(camera_.Start());
    ASSERT_TRUE(watcher_.Start());
    camera_.AddPeerNodes("127.0.0.1", camPort);
    camera_.AddRecvFromNodes("127.0.0.1", camPort);
    watcher_.AddPeerNodes("127.0.0.1", watchPort);
    watcher_.AddRecvFromNodes("127.0.0.1", watchPort);
    ASSERT_TRUE(WaitFor([&] { return camera_.getConsultFlag() && watcher_.getConsultFlag(); }));
    const std::string pic = OneKeyPicture();
    ASSERT_FALSE(pic.empty());
    // The server shows the last picture it decoded for as long as the member is shown.
    ASSERT_TRUE(WaitFor([&] {
      camera_.SendVideo(pic.data(), static_cast<uint32_t>(pic.size()), E_X264);
      return WaitFor([&] { return seen_.Keys() > 0; }, 200);
    })) << "no mosaic reached the watcher";
    // Settled: the mosaic's own key frames only.
    ASSERT_TRUE(WaitFor(
        [&] {
          const int since = seen_.SinceKey();
          return seen_.Keys() >= 2 && since >= 5 && since <= 15;
        },
        30000));
  }
  void TearDown() override {
    camera_.Stop();
    watcher_.Stop();
    media_.Stop();
  }

  static constexpr int kFps = 25;  // the mosaic's own key frames come every 2 s: 50 pictures
  const std::string kRoom = "00000000555";
  zovavir::MediaServer media_;
  KeyProbe* probe_ = nullptr;
  CProtocol camera_{0}, watcher_{0};
  Watcher seen_;
};

TEST_F(MosaicKey, AMembersRequestIsAnsweredBeforeTheMosaicsOwnKeyFrame) {
  probe_->Ask();
  const size_t from = seen_.Pictures();
  ASSERT_TRUE(WaitFor([&] { return seen_.Keys(from) > 0; }));
  // The key frame that answered: fewer pictures after the last one than the mosaic's interval.
  std::lock_guard<std::mutex> l(seen_.m);
  size_t prev = 0, next = from;
  for (size_t i = 0; i < from; ++i)
    if (seen_.key[i]) prev = i;
  while (!seen_.key[next])
    ++next;
  EXPECT_LT(next - prev, static_cast<size_t>(2 * kFps - 5))
      << "the request waited for the mosaic's own key frame";
}

TEST_F(MosaicKey, RequestsWithoutEndDoNotMakeKeyFramesMoreOftenThanTheMosaicsOwn) {
  const size_t from = seen_.Pictures();
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(10)) {
    probe_->Ask();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const size_t keys = seen_.Keys(from);
  printf("%zu key frames in %.1f s of %zu pictures while asked for every 20 ms\n", keys, seconds,
         seen_.Pictures() - from);
  EXPECT_LE(static_cast<double>(keys), seconds / 2 + 1.5)
      << keys << " key frames in " << seconds << " s of " << seen_.Pictures() - from << " pictures";
  EXPECT_GE(keys, 2u) << "requests were not answered";

  // The first answer may follow the mosaic's own key frame by a second. From then on every key
  // frame, the mosaic's own ones too, answers the request standing at that moment, so the next one
  // is either the mosaic's own (a full interval of pictures later) or an answer at least 2 s
  // later by the server's clock: never the second-later answer to a request a key frame already
  // answered. (Both measures are needed: a busy server codes late pictures in a burst, and the
  // member's pipe may drop some.)
  std::lock_guard<std::mutex> l(seen_.m);
  std::vector<size_t> at;
  for (size_t i = from; i < seen_.key.size(); ++i)
    if (seen_.key[i]) at.push_back(i);
  for (size_t k = 2; k < at.size(); ++k) {
    const size_t pictures = at[k] - at[k - 1];
    const uint32_t ms = seen_.tick[at[k]] - seen_.tick[at[k - 1]];
    EXPECT_TRUE(pictures >= 2 * kFps - 2 || ms >= 1500)
        << "key frame " << k << " came " << ms << " ms and " << pictures
        << " pictures after the one before, which had answered the standing request already";
  }
}

}  // namespace
