// The notices of CProtocol towards its host: "key frame wanted" for the desk once the peer has
// been reached and for the camera once late pictures were dropped on their way out, and camera
// video removed while the host's playout buffer is far behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/Protocol.h"

namespace {

template <typename Pred>
bool WaitFor(Pred p, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!p() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return p();
}

struct Host {
  std::mutex m;
  std::vector<std::pair<int, int>> notices;
  std::vector<std::string> frames;
  std::atomic<uint32_t> buffered{0};
  std::atomic<int> asked{0};
  static void OnNotify(void* ctx, uint8_t& kind, uint8_t& state) {
    auto* h = static_cast<Host*>(ctx);
    std::lock_guard<std::mutex> g(h->m);
    h->notices.emplace_back(kind, state);
  }
  static void OnVideo(void* ctx, const char* d, uint32_t n, uint16_t) {
    auto* h = static_cast<Host*>(ctx);
    std::lock_guard<std::mutex> g(h->m);
    h->frames.emplace_back(d, n);
  }
  static void OnTime(void* ctx, uint32_t& ms) {
    auto* h = static_cast<Host*>(ctx);
    ms = h->buffered.load();
    h->asked++;
  }
};

class Pair : public ::testing::Test {
 protected:
  void SetUp() override {
    a_.SetCallbackNofifyFunc(&ha_, &Host::OnNotify);
    b_.SetCallbackNofifyFunc(&hb_, &Host::OnNotify);
    b_.SetCallbackVideoFunc(&hb_, &Host::OnVideo);
    b_.SetCallbackTimeFunc(&Host::OnTime, &hb_);
    ASSERT_TRUE(a_.Start());
    ASSERT_TRUE(b_.Start());
    a_.AddPeerNodes("127.0.0.1", b_.GetLocalPort());
    b_.AddPeerNodes("127.0.0.1", a_.GetLocalPort());
    a_.AddRecvFromNodes("127.0.0.1", b_.GetLocalPort());
    b_.AddRecvFromNodes("127.0.0.1", a_.GetLocalPort());
    ASSERT_TRUE(WaitFor([&] { return a_.getConsultFlag() && b_.getConsultFlag(); }));
  }
  void TearDown() override {
    a_.Stop();
    b_.Stop();
  }
  CProtocol a_{0}, b_{0};
  Host ha_, hb_;
};

TEST_F(Pair, KeyFrameWantedForTheDeskOnceThePeerIsReached) {
  for (int i = 0; i < 5; ++i)
    a_.getConsultFlag();
  std::lock_guard<std::mutex> g(ha_.m);
  EXPECT_EQ(ha_.notices, (std::vector<std::pair<int, int>>{{1, 2}}));
}

TEST_F(Pair, VideoIsRemovedWhileThePlayoutIsBehindUpToTheNextKeyFrame) {
  // Frames as the SDK sends them: a 4-byte tick, then a descriptor (NAL 25) or a coded frame.
  const std::string key = std::string("tick\0\0\0\1\x19\1", 10) + "K";
  const std::string plain = std::string("tick\0\0\0\1\x41", 9) + "P";
  auto send = [&](const std::string& f, const std::string& tag) {
    const int asked = hb_.asked.load();
    const std::string frame = f + tag;
    a_.SendVideo(frame.data(), static_cast<uint32_t>(frame.size()), E_BPG);
    return WaitFor([&] { return hb_.asked.load() > asked; });
  };
  hb_.buffered = 5000;
  ASSERT_TRUE(send(plain, "1"));
  ASSERT_TRUE(send(key, "1"));  // still too far behind: removed as well
  hb_.buffered = 500;
  ASSERT_TRUE(send(plain, "2"));  // caught up, but no key frame yet
  ASSERT_TRUE(send(key, "2"));
  ASSERT_TRUE(send(plain, "3"));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(hb_.m);
    return hb_.frames.size() >= 2;
  }));
  std::lock_guard<std::mutex> g(hb_.m);
  ASSERT_EQ(hb_.frames.size(), 2u);
  EXPECT_EQ(hb_.frames[0], key + "2");
  EXPECT_EQ(hb_.frames[1], plain + "3");
}

TEST_F(Pair, CameraPicturesTooLateToSendAreDroppedAndTheEncoderIsAskedForAKeyFrame) {
  // The host sends pictures faster than the transport's speed lets them out (3 s of 24 KB every
  // 20 ms against 375 KB/s), and answers "key frame wanted" as the camera encoder does.
  uint32_t seq = 0, group = 0;
  size_t seen = 0;
  for (int k = 0; k < 150; ++k) {
    bool key = k == 0;
    {
      std::lock_guard<std::mutex> g(ha_.m);
      for (; seen < ha_.notices.size(); ++seen)
        if (ha_.notices[seen] == std::make_pair(0, 2)) key = true;
    }
    ++seq;
    if (key) group = seq;
    std::string f(24000, 'v');
    memcpy(&f[4], &seq, 4);
    memcpy(&f[8], &group, 4);
    ASSERT_TRUE(a_.SendVideo(f.data(), static_cast<uint32_t>(f.size()), key ? E_X264 : E_BPG));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  uint32_t asked = 0;
  {
    std::lock_guard<std::mutex> g(ha_.m);
    for (const auto& n : ha_.notices)
      if (n == std::make_pair(0, 2)) asked++;
  }
  EXPECT_GT(asked, 0u) << "the camera was never asked for a key frame";
  // Everything still on its way arrives; then every picture the peer got can be decoded: each
  // one follows the one it was made after, or starts a group.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::lock_guard<std::mutex> g(hb_.m);
  ASSERT_FALSE(hb_.frames.empty());
  EXPECT_LT(hb_.frames.size(), 150u) << "no picture was dropped";
  uint32_t last = 0, broken = 0;
  for (const std::string& f : hb_.frames) {
    uint32_t s, grp;
    memcpy(&s, &f[4], 4);
    memcpy(&grp, &f[8], 4);
    if (s != grp && s != last + 1) broken++;
    last = s;
  }
  EXPECT_EQ(broken, 0u) << "pictures whose predecessor was dropped reached the peer";
}

// The host stops offering camera pictures once it is told to (the encoder is disabled): the
// queue draining must bring the "enable" notice by itself.
TEST_F(Pair, CameraFlowReopensOnceTheQueueDrainsWithNothingMoreSent) {
  auto notices = [&] {
    std::lock_guard<std::mutex> g(ha_.m);
    return ha_.notices;
  };
  auto has = [&](std::pair<int, int> n) {
    const auto all = notices();
    return std::find(all.begin(), all.end(), n) != all.end();
  };
  // Far more than a second of sending at the transport's starting speed, at once.
  const std::string f(24000, 'v');
  for (int k = 0; k < 200 && !has({0, 0}); ++k)
    ASSERT_TRUE(a_.SendVideo(f.data(), static_cast<uint32_t>(f.size()), k == 0 ? E_X264 : E_BPG));
  ASSERT_TRUE(has({0, 0})) << "the flow never closed";
  ASSERT_FALSE(has({0, 1}));
  // Nothing more is offered.
  ASSERT_TRUE(WaitFor(
      [&] {
        return has({0, 1});
      },
      30000))
      << [&] {
           uint32_t v, d, s;
           a_.GetDataQueueAndSpeed(v, d, s);
           return "still closed with " + std::to_string(v) + " bytes queued at speed " + std::to_string(s);
         }();
  // Open again, the watcher goes back to sleep: it does not look at the queues while every flow
  // is open (a quiet half second, in which it would otherwise wake 25 times).
  const uint64_t woken = Protocol_FlowWatchWakeups(&a_);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Protocol_FlowWatchWakeups(&a_), woken) << "the watcher woke with every flow open";
}

TEST_F(Pair, TheFlowWatcherSleepsWhileEveryFlowIsOpen) {
  const uint64_t woken = Protocol_FlowWatchWakeups(&a_) + Protocol_FlowWatchWakeups(&b_);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Protocol_FlowWatchWakeups(&a_) + Protocol_FlowWatchWakeups(&b_), woken);
}

// The sending thread decides "disable" and the watcher decides "enable" a moment later: the hook
// holds the sending thread between its decision and its notice until the host has the "enable"
// (or a bounded while). The host gets the notices in the order they were decided, for the camera
// and for the desk.
struct FlowRace {
  Host* host = nullptr;
  std::atomic<int> disabled{-1};  // the kind whose "disable" was decided
  static void Hook(void* ctx, uint8_t kind, uint8_t state) {
    auto* r = static_cast<FlowRace*>(ctx);
    if (state != 0) return;
    r->disabled = kind;
    WaitFor(
        [&] {
          std::lock_guard<std::mutex> g(r->host->m);
          const auto& n = r->host->notices;
          return std::find(n.begin(), n.end(), std::make_pair(int(kind), 1)) != n.end();
        },
        5000);
  }
};

TEST_F(Pair, FlowNoticesReachTheHostInTheOrderDecided) {
  struct Case {
    int kind;
    std::vector<std::pair<int, int>> want;  // after the flow was decided closed
  } cases[] = {
      {0, {{0, 0}, {0, 1}}},
      {1, {{1, 0}, {1, 1}, {1, 2}}},  // a desk whose flow opens again is asked for a whole picture
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind == 0 ? "camera" : "desk");
    FlowRace race;
    race.host = &ha_;
    size_t from;
    {
      std::lock_guard<std::mutex> g(ha_.m);
      from = ha_.notices.size();
    }
    Protocol_SetFlowHook(&FlowRace::Hook, &race);
    // Far more than a second of sending at the transport's starting speed, at once.
    const std::string f(24000, 'v');
    for (int k = 0; k < 200 && race.disabled.load() != c.kind; ++k) {
      const enTVP_X264_TYPE type = k == 0 ? E_X264 : E_BPG;
      if (c.kind == 0)
        ASSERT_TRUE(a_.SendVideo(f.data(), static_cast<uint32_t>(f.size()), type));
      else
        ASSERT_TRUE(a_.SendDesk(f.data(), static_cast<uint32_t>(f.size()), type, 2));
    }
    Protocol_SetFlowHook(nullptr, nullptr);
    ASSERT_EQ(race.disabled.load(), c.kind) << "the flow never closed";
    auto flowNotices = [&] {
      std::lock_guard<std::mutex> g(ha_.m);
      std::vector<std::pair<int, int>> out;
      for (size_t i = from; i < ha_.notices.size(); ++i)
        if (ha_.notices[i].first == c.kind && ha_.notices[i] != std::make_pair(0, int(kNotifyKeyFrame)))
          out.push_back(ha_.notices[i]);
      return out;
    };
    EXPECT_TRUE(WaitFor([&] { return flowNotices().size() >= c.want.size(); }, 30000));
    EXPECT_EQ(flowNotices(), c.want);
  }
}

}  // namespace
