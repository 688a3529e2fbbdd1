// The SDK's media rules: encoder ladder and key-frame rules, quality control, desk queues,
// tile descriptors, playout pacing and the audio decoder's packet-loss handling.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "ostrel/zone_list.h"
#include "sdk_media.h"

namespace {

struct Sent {
  int kind;
  std::vector<uint8_t> data;
  int frame_type, codec;
};
std::mutex g_sent_m;
std::vector<Sent> g_sent;

void Capture(int kind, const uint8_t* d, int len, int ft, int codec) {
  std::lock_guard<std::mutex> l(g_sent_m);
  g_sent.push_back({kind, std::vector<uint8_t>(d, d + len), ft, codec});
}

std::vector<Sent> TakeSent() {
  std::lock_guard<std::mutex> l(g_sent_m);
  std::vector<Sent> out;
  out.swap(g_sent);
  return out;
}

// A device record whose media path runs, with every send captured.
class MediaPath : public ::testing::Test {
 protected:
  void SetUp() override {
    dev_ = new stTVPhoneDev;
    dev_->media_running = 1;
    dev_->node_id = 0x0105;
    std::strcpy(dev_->name, "camera-one");
    g_pTVPhoneDev = dev_;
    SDK_P2PInf_SetSendHook(Capture);
    TakeSent();
  }
  void TearDown() override {
    SDK_P2PInf_SetSendHook(nullptr);
    g_pTVPhoneDev = nullptr;
    delete dev_;
  }
  stTVPhoneDev* dev_ = nullptr;
};

TEST(EncoderLadder, RateControlByIndexWidthAndRoom) {
  struct Case {
    int index, width;
    bool vip;
    int qp, vbv;
  } cases[] = {
      {8, 800, false, 34, 3000},   // one step up from the start: above the floor 27, VBV of a fine qp
      {0, 800, false, 42, 150},    // the bottom of the ladder keeps its own VBV
      {4, 800, false, 40, 800},    // qp 40: the ladder's VBV still holds
      {14, 1280, true, 28, 5000},  // VIP floor above 960 pixels
      {14, 1280, false, 30, 3000}, {14, 800, true, 25, 5000}, {14, 320, false, 25, 3000},
      {12, 639, true, 26, 5000},   {-3, 800, false, 42, 150},  // clamped to the ladder
      {99, 800, false, 27, 3000},
  };
  for (const auto& c : cases) {
    int qp, vbv;
    KPX264_LadderValues(c.index, c.width, c.vip, &qp, &vbv);
    EXPECT_EQ(qp, c.qp) << c.index << " " << c.width;
    EXPECT_EQ(vbv, c.vbv) << c.index << " " << c.width;
  }
}

TEST(EncoderLadder, EveryStepOfTheLadder) {
  // A VIP room below 640 pixels has the lowest floor (23), so every step's own qp shows; the
  // ladder's VBV counts only where the qp is 40 or more.
  const int qp[15] = {42, 41, 41, 40, 40, 39, 38, 36, 34, 32, 30, 28, 26, 24, 22};
  const int vbv[15] = {150, 300, 500, 600, 800, 1000, 1100, 1200, 1300, 1500, 1700, 1800, 2000, 2200, 2400};
  for (int i = 0; i < 15; ++i) {
    int q, v;
    KPX264_LadderValues(i, 320, true, &q, &v);
    EXPECT_EQ(q, std::max(qp[i], 23)) << "step " << i;
    EXPECT_EQ(v, qp[i] >= 40 ? vbv[i] : 5000) << "step " << i;
    KPX264_LadderValues(i, 320, false, &q, &v);
    EXPECT_EQ(q, std::max(qp[i], 25)) << "step " << i;
    EXPECT_EQ(v, qp[i] >= 40 ? vbv[i] : 3000) << "step " << i;
  }
}

TEST_F(MediaPath, CameraOffSendsTheEmptyDescriptorInsteadOfThePicture) {
  std::vector<uint8_t> picture(320 * 240 * 3 / 2, 7);
  const int len = static_cast<int>(picture.size());
  // Before the transport is ready nothing goes out.
  EXPECT_EQ(TVP_SEND_AvData(0, picture.data(), len, 0, 1), 0);
  EXPECT_TRUE(TakeSent().empty());
  dev_->transport_ready = 1;
  EXPECT_EQ(TVP_SEND_AvData(0, picture.data(), len, 0, 1), len);
  auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, 0);
  EXPECT_EQ(sent[0].frame_type, 2);
  ASSERT_EQ(sent[0].data.size(), 4u + 6);  // the tick, then the descriptor without tiles
  EXPECT_EQ(std::vector<uint8_t>(sent[0].data.begin() + 4, sent[0].data.end()),
            (std::vector<uint8_t>{0, 0, 0, 1, 0x19, 0}));
  dev_->transport_ready = 0;
}

TEST(RouteTable, OwnNodeIdIsReadFromBytesThirteenAndFourteen) {
  std::vector<uint8_t> table(117, 0);
  table[0] = 0x44;
  for (int i = 1; i <= 12; ++i)
    table[i] = static_cast<uint8_t>('A' + i);  // the node id text
  table[13] = 0x02;
  table[14] = 0x01;
  table[15] = 0x09;  // send type
  uint16_t want;
  std::memcpy(&want, table.data() + 13, 2);  // copied as received
  EXPECT_EQ(SDK_P2PInf_TableNodeId(table.data()), want);
  table[13] = 1;
  table[14] = 0;
  EXPECT_EQ(SDK_P2PInf_TableNodeId(table.data()), 1);
}

TEST(VideoBacklog, FortyFiveQueuedStartDroppingUntilADescriptorAfterAnEmptyQueue) {
  bool dropping = false;
  int mode = 0;
  struct Step {
    size_t queued;
    bool descriptor;
    int count;
    bool empty_before;  // the queue ran empty before this frame (drop mode cleared)
    bool decoded, dropping_after;
  } steps[] = {
      {44, false, 0, false, true, false},  // below the threshold
      {45, false, 0, false, false, true},  // from 45 on: dropped
      {30, false, 0, false, false, true},  // still dropping while the queue never ran empty
      {29, true, 2, false, true, true},    // descriptors are decoded even now, but do not end it
      {1, false, 0, true, false, true},    // the queue ran empty: still waiting for a descriptor
      {1, true, 0, false, true, true},     // a descriptor without tiles does not end it
      {1, true, 3, false, true, false},    // one with tiles does
      {2, false, 0, false, true, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(testing::Message() << "queued " << s.queued << " descriptor " << s.descriptor);
    if (s.empty_before) mode = 0;
    EXPECT_EQ(SDK_Video_BacklogStep(&dropping, &mode, s.queued, s.descriptor, s.count), s.decoded);
    EXPECT_EQ(dropping, s.dropping_after);
  }
}

TEST_F(MediaPath, EncoderStepsWalkTheLadder) {
  KPX264Encoder enc(320, 240, 1);
  EXPECT_EQ(enc.ladder(), 7);
  enc.StepQuality(true);
  EXPECT_EQ(enc.ladder(), 8);
  EXPECT_EQ(enc.qp(), 34);
  EXPECT_EQ(enc.vbv(), 3000);
  for (int i = 0; i < 20; ++i)
    enc.StepQuality(false);
  EXPECT_EQ(enc.ladder(), 0);
  EXPECT_EQ(enc.qp(), 42);
  EXPECT_EQ(enc.vbv(), 150);
}

TEST_F(MediaPath, DescriptorGoesBeforeEveryKeyFrameAndEachRequestGivesOneKeyFrameSpaced) {
  corvane::ManualClock clock{5000};
  KPX264Encoder enc(320, 240, 1);
  enc.ResetEncSize(320, 240);
  enc.SetSynchronous(true);
  ASSERT_EQ(enc.start(), 0);
  std::vector<uint8_t> frame(320 * 240 * 3 / 2, 90);
  auto encode = [&](int n) -> std::vector<int> {
    std::vector<int> types;
    for (int i = 0; i < n; ++i) {
      clock.Advance(40);                         // 25 pictures a second
      frame[(i * 7919) % frame.size()] ^= 0xFF;  // a little motion
      enc.putYuvFrame(frame.data(), static_cast<int>(frame.size()), 0);
      enc.EncodeQueued();
      auto sent = TakeSent();
      int type = -1;
      for (size_t k = 0; k < sent.size(); ++k) {
        EXPECT_EQ(sent[k].kind, 0);  // video
        const auto& d = sent[k].data;
        if (d.size() < 9) return {};
        if (sent[k].frame_type == 2) {
          // tick, then 00 00 00 01 19 01 and one 44-byte entry: node 0x0105, 320x240, the name
          if (d.size() != 4u + 50) return {};
          EXPECT_EQ(0, memcmp(d.data() + 4, "\0\0\0\1\x19\1", 6));
          EXPECT_EQ(d[10], 2);
          EXPECT_EQ(d[11] << 8 | d[12], 0x0105);
          EXPECT_EQ(d[14] << 8 | d[15], 320);
          EXPECT_EQ(d[16] << 8 | d[17], 240);
          EXPECT_STREQ(reinterpret_cast<const char*>(d.data() + 22), "camera-one");
          EXPECT_TRUE(k + 1 < sent.size() && sent[k + 1].frame_type == 0)
              << "a descriptor announces a key frame";
        } else {
          type = sent[k].frame_type;
          if (type == 0) EXPECT_TRUE(k > 0 && sent[k - 1].frame_type == 2) << "key frame without descriptor";
        }
      }
      types.push_back(type);
    }
    return types;
  };
  auto first = encode(10);
  EXPECT_EQ(first[0], 0);  // the stream starts with a key frame
  for (int i = 1; i < 10; ++i)
    EXPECT_EQ(first[i], 1) << i;
  // 400 ms after the first key frame: the request waits for the spacing, then one key frame.
  enc.RequestIdr();
  auto keys = [](const std::vector<int>& types) {
    std::vector<int> at;
    for (size_t i = 0; i < types.size(); ++i)
      if (types[i] == 0) at.push_back(static_cast<int>(i));
    return at;
  };
  EXPECT_EQ(keys(encode(30)), (std::vector<int>{15})) << "1,000 ms after the first key frame";
  // A burst of requests (several receivers, or one loss asked for again) makes one key frame,
  // a second after the previous one.
  for (int i = 0; i < 3; ++i)
    enc.RequestIdr();
  EXPECT_EQ(keys(encode(40)), (std::vector<int>{10}));
  // Once the spacing has passed, a request is answered by the very next picture.
  clock.Advance(2000);
  enc.RequestIdr();
  EXPECT_EQ(keys(encode(5)), (std::vector<int>{0}));
  // Frames of another size are refused; after a size change they are taken.
  enc.putYuvFrame(frame.data(), 100, 0);
  enc.EncodeQueued();
  EXPECT_TRUE(TakeSent().empty());
  enc.stop();
}

// The ordered size is narrowed to the picture's proportions: a 16:9 camera ordered to the default
// 800 x 600 is coded at 800 x 450, a 4:3 one ordered to 640 x 360 at 480 x 360; the descriptor
// tells the receivers.
TEST_F(MediaPath, CodedSizeKeepsThePicturesProportions) {
  struct Case {
    int in_w, in_h, order_w, order_h, want_w, want_h;
  } cases[] = {{640, 360, 0, 0, 800, 450}, {320, 240, 640, 360, 480, 360}, {320, 240, 320, 240, 320, 240}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in_w << "x" << c.in_h);
    KPX264Encoder enc(c.in_w, c.in_h, 1);
    if (c.order_w) enc.ResetEncSize(c.order_w, c.order_h);
    enc.SetSynchronous(true);
    ASSERT_EQ(enc.start(), 0);
    std::vector<uint8_t> frame(c.in_w * c.in_h * 3 / 2, 90);
    enc.putYuvFrame(frame.data(), static_cast<int>(frame.size()), 0);
    enc.EncodeQueued();
    bool seen = false;
    for (const auto& sent : TakeSent()) {
      if (sent.frame_type != 2 || sent.data.size() != 4u + 50) continue;
      const auto& d = sent.data;
      EXPECT_EQ(d[14] << 8 | d[15], c.want_w);
      EXPECT_EQ(d[16] << 8 | d[17], c.want_h);
      seen = true;
    }
    EXPECT_TRUE(seen);
    enc.stop();
  }
}

// Video checks every 500 ms of the simulated clock, speed 50 KB/s: a queue of 5,000 bytes is
// 100 ms of sending, 15,000 is 300 ms.
class Qos : public ::testing::Test {
 protected:
  void SetUp() override {
    q_.SetCallback([this](int a, int b, int c) { calls_.push_back({a, b, c}); });
    q_.Reset();
    q_.SetSpeed(50);
    q_.ReportSend(1, 100, true, 0);  // the first report only starts the clock
  }
  // One check 500 ms after the previous one; `coded` bytes of camera frames were sent in
  // between (in 12 frames, 25 a second).
  void Check(uint32_t queue, uint32_t coded = 1200) {
    for (int i = 0; i < 12; ++i) {
      clock_.Advance(40);
      q_.ReportSend(1, static_cast<int>(coded / 12), true, queue);
    }
    clock_.Advance(20);
    q_.ReportSend(1, 0, true, queue);
  }
  // The decisions as a string of d (down) and u (up).
  std::string Decisions() const {
    std::string out;
    for (const auto& c : calls_)
      out += c[2] ? 'u' : 'd';
    return out;
  }
  corvane::ManualClock clock_{1000};
  CTvpVideoQos q_;
  std::vector<std::array<int, 3>> calls_;
};

TEST_F(Qos, FirstReportOnlyStartsTheClock) {
  EXPECT_TRUE(calls_.empty());
  clock_.Advance(499);
  q_.ReportSend(1, 100, true, 0);
  for (int i = 0; i < 5; ++i)
    Check(0);
  EXPECT_TRUE(calls_.empty());  // five checks so far: one short of an up decision
  Check(0);
  ASSERT_EQ(calls_.size(), 1u);
}

// Each case runs 24 checks (12 s) of one link state from the start (qp 26 at size level 2) and
// gives the decisions it must make. At speed 50 KB/s, 25,000 coded bytes a check are 50 KB/s.
TEST_F(Qos, TheLadderFollowsWhatTheTransportGets) {
  struct Case {
    const char* name;
    uint32_t queue;       // bytes waiting at every check
    uint32_t coded;       // camera bytes sent between two checks
    uint64_t dropsEvery;  // live drops reported before every nth check (0: none)
    const char* want;
  };
  const Case cases[] = {
      // A healthy link: short queue, the camera well below the speed: up every 3 s at most.
      {"clean", 0, 10000, 0, "uuuu"},
      // A queue between 100 and 300 ms: neither up nor down.
      {"middle queue", 10000, 10000, 0, ""},
      // 300 ms of queue: down at once and then every second, never up.
      {"queue of 300 ms", 15000, 10000, 0, "dddddddddddd"},
      // The pipe drops stale pictures while the queue stays short (its live bound keeps it so).
      {"stale drops, short queue", 2000, 10000, 1, "dddddddddddd"},
      // Drops now and then (the first at 4 s): each one steps down once; the clear checks
      // between never climb again (no up within 10 s of a down).
      {"a drop every 4 s", 2000, 10000, 8, "uddd"},
      // The camera codes above what the transport sends, the queue not yet long: down as soon
      // as 1.5 s of sending shows it, and again after as long at each new step.
      {"coded above the speed", 4000, 23000, 0, "dddddddd"},
      // Coded just under the speed (between four fifths and nine tenths): hold.
      {"coded near the speed", 0, 21000, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    q_.Reset();
    q_.SetSpeed(50);
    q_.ReportSend(1, 0, true, 0);
    uint64_t drops = 0;
    for (int i = 1; i <= 24; ++i) {
      if (c.dropsEvery && i % c.dropsEvery == 0) q_.SetLiveDrops(drops += 3);
      Check(c.queue, c.coded);
    }
    EXPECT_EQ(Decisions(), c.want);
  }
}

// Down decisions walk the qp and size levels as before: 26 -> 30 -> next lower level at 26.
TEST_F(Qos, DownDecisionsWalkTheQpAndSizeLevels) {
  for (int i = 0; i < 6; ++i)
    Check(60000);
  ASSERT_EQ(calls_.size(), 3u) << Decisions();
  EXPECT_EQ(calls_[0], (std::array<int, 3>{30, 2, 0}));
  EXPECT_EQ(calls_[1], (std::array<int, 3>{26, 1, 0}));
  EXPECT_EQ(calls_[2], (std::array<int, 3>{30, 1, 0}));
}

// Loss comes and goes: the ladder goes down while the stream is not getting through, holds
// while the link is clear for less than 10 s after the last down, then climbs one step at a time
// (six clear checks each) and goes down again at once when a climb brings the queue back; a
// step that failed is tried again only after twice the hold.
TEST_F(Qos, AfterLossTheLadderClimbsBackWithoutFlapping) {
  uint64_t drops = 0;
  for (int i = 0; i < 6; ++i) {  // 3 s of stale drops
    q_.SetLiveDrops(drops += 2);
    Check(3000);
  }
  EXPECT_EQ(Decisions(), "ddd");
  for (int i = 0; i < 18; ++i)  // clear, 9.5 s after the last down
    Check(1000, 5000);
  EXPECT_EQ(Decisions(), "ddd");
  Check(1000, 5000);  // 10 s: the hold is over
  EXPECT_EQ(Decisions(), "dddu");
  for (int i = 0; i < 5; ++i)
    Check(1000, 5000);
  EXPECT_EQ(Decisions(), "dddu");
  Check(1000, 5000);  // six more clear checks
  EXPECT_EQ(Decisions(), "ddduu");
  Check(16000, 5000);  // the step was too high: the queue grows
  EXPECT_EQ(Decisions(), "ddduud");
  Check(16000, 5000);  // and stays long for another second: one more down
  Check(16000, 5000);
  EXPECT_EQ(Decisions(), "ddduudd");
  // The step failed half a second after it was taken: the next try waits twice as long, also
  // when the congestion it caused lasted a little.
  for (int i = 0; i < 20; ++i)  // clear for 10 s
    Check(1000, 5000);
  EXPECT_EQ(Decisions(), "ddduudd");
  for (int i = 0; i < 19; ++i)
    Check(1000, 5000);
  EXPECT_EQ(Decisions(), "ddduudd");
  Check(1000, 5000);  // 20 s
  EXPECT_EQ(Decisions(), "ddduuddu");
}

// The transport closes the camera's flow on the frame that takes its queue past a second of
// sending, so the check before each frame sees less than that; while the flow is closed nothing
// is sent, and it reopens at half. Each closing counts as congestion.
TEST_F(Qos, ClosedCameraFlowStepsTheQualityDown) {
  for (int cycle = 0; cycle < 3; ++cycle) {
    Check(4000);  // what the checks see: a short queue
    q_.ReportFlowClosed(50001);
    clock_.Advance(1000);  // closed: no frame
  }
  ASSERT_EQ(calls_.size(), 3u) << Decisions();
  EXPECT_EQ(calls_[0], (std::array<int, 3>{30, 2, 0}));
}

// Without a speed from the transport the queue and the coded rate say nothing: no decision on
// them either way; drops still count.
TEST_F(Qos, NoSpeedNoQueueDecisions) {
  q_.SetSpeed(0);
  for (int i = 0; i < 12; ++i)
    Check(i % 2 ? 0 : 100000, 50000);
  EXPECT_EQ(Decisions(), "");
  q_.SetLiveDrops(1);
  Check(0);
  EXPECT_EQ(Decisions(), "d");
}

TEST_F(Qos, SixShortQueuesInARowGoUp) {
  for (int i = 0; i < 5; ++i)
    Check(5000);
  Check(5001);  // one longer queue restarts the count
  for (int i = 0; i < 5; ++i)
    Check(100);
  EXPECT_TRUE(calls_.empty());
  Check(100);
  for (int i = 0; i < 12; ++i)
    Check(0);
  ASSERT_EQ(calls_.size(), 3u);
  EXPECT_EQ(calls_[0], (std::array<int, 3>{24, 2, 1}));
  EXPECT_EQ(calls_[1], (std::array<int, 3>{22, 2, 1}));
  EXPECT_EQ(calls_[2], (std::array<int, 3>{22, 2, 1}));  // already at the top size level
}

TEST_F(Qos, MaxLevelAndDeskDecisions) {
  q_.SetMaxLevel(1);
  q_.SetMaxLevel(1);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0], (std::array<int, 3>{26, 1, 0}));
  calls_.clear();
  q_.SetSpeed(1);  // desk thresholds 244 and 979
  auto desk = [&](uint32_t queue) {
    for (int i = 0; i < 6; ++i)
      q_.ReportSend(0, 100, false, queue);
  };
  for (int i = 0; i < 25; ++i)
    desk(244);
  EXPECT_TRUE(calls_.empty());
  desk(0);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0], (std::array<int, 3>{0, 1, 1}));
  desk(979);
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[1], (std::array<int, 3>{0, 0, 0}));
}

TEST_F(MediaPath, DeskMessagesQueuedBeforeReadinessAreSentInOrderWithTheirCodec) {
  struct Case {
    int type, frame_type, codec;
  } cases[] = {{22, 1, 1}, {31, 0, 0}, {30, 1, 0}, {20, 0, 2}, {32, 2, 2}, {0, 1, 2}, {11, 1, 2}};
  for (const auto& c : cases) {
    int ft, codec;
    SDK_Desk_Classify(c.type, &ft, &codec);
    EXPECT_EQ(ft, c.frame_type) << c.type;
    EXPECT_EQ(codec, c.codec) << c.type;
  }
  for (const auto& c : cases) {
    const std::string text = "msg" + std::to_string(c.type);
    EXPECT_EQ(SDK_DeskQueue_PushSend(c.type, text.data(), static_cast<int>(text.size())),
              static_cast<int>(text.size()));
  }
  EXPECT_TRUE(TakeSent().empty());
  SDK_DeskQueue_SetRun(1);
  std::vector<Sent> sent;
  for (int i = 0; i < 2000 && sent.size() < 7; ++i) {
    auto more = TakeSent();
    sent.insert(sent.end(), more.begin(), more.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(sent.size(), 7u);
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].kind, 1);
    EXPECT_EQ(sent[i].data[0], cases[i].type);
    EXPECT_EQ(std::string(sent[i].data.begin() + 1, sent[i].data.end()),
              "msg" + std::to_string(cases[i].type));
    EXPECT_EQ(sent[i].frame_type, cases[i].frame_type);
    EXPECT_EQ(sent[i].codec, cases[i].codec);
  }
  SDK_DeskQueue_SetRun(0);
  SDK_DeskQueue_PushRecv(nullptr, 0);  // an empty message from the transport is dropped
}

// Waits (generously) until `n` desk messages were sent and returns them.
std::vector<Sent> WaitSent(size_t n) {
  std::vector<Sent> sent;
  for (int i = 0; i < 10000 && sent.size() < n; ++i) {
    auto more = TakeSent();
    sent.insert(sent.end(), more.begin(), more.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return sent;
}

std::string Bodies(const std::vector<Sent>& sent) {
  std::string s;
  for (const auto& m : sent)
    s += std::string(m.data.begin() + 1, m.data.end()) + " ";
  return s;
}

// Room entry: the workers may start before the room's media run, and a route-table update
// stops them again. Messages accepted meanwhile wait and go out in order once the path is ready;
// only the end of the call discards them.
TEST_F(MediaPath, AcceptedDeskMessagesWaitForTheMediaPath) {
  dev_->media_running = 0;
  SDK_DeskQueue_SetRun(1);  // transport consulted, "ready to send" not yet come
  for (const char* m : {"a", "b", "c"})
    ASSERT_EQ(SDK_DeskQueue_PushSend(11, m, 1), 1);
  // Nothing may leave the queue while the path is down (a worker that took them would lose them).
  for (int i = 0; i < 200 && SDK_DeskQueue_Pending() == 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(SDK_DeskQueue_Pending(), 3u);
  SDK_DeskQueue_SetRun(0);  // a route-table update rebuilds the transport
  EXPECT_EQ(SDK_DeskQueue_Pending(), 3u) << "stopping the workers dropped accepted messages";
  for (const char* m : {"d", "e"})
    ASSERT_EQ(SDK_DeskQueue_PushSend(11, m, 1), 1);
  SDK_DeskQueue_SetRun(1);
  dev_->media_running = 1;  // "ready to send"
  SDK_DeskQueue_Wake();
  auto sent = WaitSent(5);
  EXPECT_EQ(Bodies(sent), "a b c d e ");
  EXPECT_TRUE(TakeSent().empty());

  // The backlog is bounded by refusing new messages, never by dropping accepted ones.
  SDK_DeskQueue_SetRun(0);
  int accepted = 0;
  while (SDK_DeskQueue_PushSend(11, "x", 1) == 1 && accepted < 100000)
    ++accepted;
  EXPECT_GT(accepted, 100);
  EXPECT_EQ(SDK_DeskQueue_Pending(), static_cast<size_t>(accepted));
  // The end of the call discards what waits and sends none of it.
  SDK_DeskQueue_Discard();
  EXPECT_EQ(SDK_DeskQueue_Pending(), 0u);
  EXPECT_TRUE(TakeSent().empty());
}

// After an outage the waiting desk pictures are bounded in bytes: a picture beyond the bound is
// refused (the sender sees -1), while every stroke, cursor and share switch given afterwards is
// taken and goes out in its order; an H.264 key frame leaves out the H.264 frames waiting
// before it, nothing else.
TEST_F(MediaPath, DeskBacklogIsBoundedInBytesAndKeepsEverySmallMessageInOrder) {
  dev_->media_running = 0;  // the outage: nothing leaves the queue
  SDK_DeskQueue_SetRun(1);
  const std::string tile(200 * 1000, 't');  // a whole tile picture's worth
  int accepted = 0, refused = 0;
  std::string want;
  for (int i = 0; i < 10; ++i) {
    const int r = SDK_DeskQueue_PushSend(22, tile.data(), static_cast<int>(tile.size()));
    if (r == static_cast<int>(tile.size())) {
      accepted++;
      want += "T ";
    } else {
      EXPECT_EQ(r, -1);
      refused++;
    }
    const std::string stroke = "s" + std::to_string(i);
    ASSERT_EQ(SDK_DeskQueue_PushSend(10, stroke.data(), static_cast<int>(stroke.size())),
              static_cast<int>(stroke.size()))
        << "stroke " << i << " refused";
    want += stroke + " ";
  }
  EXPECT_GE(accepted, 2) << "the bound must hold whole pictures";
  EXPECT_LE(accepted * tile.size(), 600u * 1000) << "pictures waiting in bytes";
  EXPECT_GT(refused, 0);
  // H.264: the key frame leaves out the frames waiting before it; the stroke between stays.
  for (const char* m : {"h1", "h2"})
    ASSERT_EQ(SDK_DeskQueue_PushSend(30, m, 2), 2);
  ASSERT_EQ(SDK_DeskQueue_PushSend(10, "s-h", 3), 3);
  ASSERT_EQ(SDK_DeskQueue_PushSend(31, "k1", 2), 2);
  want += "s-h k1 ";
  const size_t n = SDK_DeskQueue_Pending();
  dev_->media_running = 1;
  SDK_DeskQueue_Wake();
  auto sent = WaitSent(n);
  ASSERT_EQ(sent.size(), n);
  std::string got;
  for (const auto& m : sent)
    got += (m.data[0] == 22 ? std::string("T") : std::string(m.data.begin() + 1, m.data.end())) + " ";
  EXPECT_EQ(got, want);
  SDK_DeskQueue_SetRun(0);
  SDK_DeskQueue_Discard();
}

// A refused H.264 frame leaves a hole in its chain: the frames after it refer to a picture the
// viewers never get, so each is refused as well until a key frame is taken, also when the queue
// has room for them again. Tiles stand alone and are taken again as soon as they fit.
TEST_F(MediaPath, AfterARefusedH264FrameItsChainIsRefusedUntilAKeyFrame) {
  const std::string big(400 * 1000, 'p');  // a waiting tile picture of this size fills the bound
  const struct Case {
    const char* name;
    int refused;          // the type refused for the bound
    const char* after;    // then, after the queue has drained: types given and the results wanted
  } cases[] = {
      {"frame refused", 30, "30- 30- 32+ 10+ 31+ 30+"},
      {"key frame refused", 31, "30- 31+ 30+"},
      {"tile refused", 22, "21+ 22+ 30+"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dev_->media_running = 0;
    SDK_DeskQueue_SetRun(1);
    ASSERT_EQ(SDK_DeskQueue_PushSend(22, big.data(), static_cast<int>(big.size())), static_cast<int>(big.size()));
    ASSERT_EQ(SDK_DeskQueue_PushSend(c.refused, big.data(), static_cast<int>(big.size())), -1);
    dev_->media_running = 1;
    SDK_DeskQueue_Wake();
    ASSERT_EQ(WaitSent(1).size(), 1u);
    for (int i = 0; i < 5000 && SDK_DeskQueue_Pending() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(SDK_DeskQueue_Pending(), 0u);
    std::string got, want;
    std::istringstream in(c.after);
    for (std::string step; in >> step;) {
      const int type = std::stoi(step.substr(0, 2));
      const int r = SDK_DeskQueue_PushSend(type, "f", 1);
      got += step.substr(0, 2) + (r == 1 ? "+ " : r == -1 ? "- " : "? ");
      want += step + " ";
    }
    EXPECT_EQ(got, want);
    SDK_DeskQueue_SetRun(0);
    SDK_DeskQueue_Discard();
    TakeSent();
  }
}

TEST_F(MediaPath, AudioAndVideoFraming) {
  uint8_t h[8];
  SDK_Udp_AudioHeader(h, 0x0105, 200, 1, 0x01020304);
  const uint8_t want[8] = {0x05, 0x01, 200, 1, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(0, memcmp(h, want, 8));
  const uint8_t frame[5] = {0, 0, 0, 1, 0x65};
  ASSERT_EQ(SDK_Udp_SendMedia(frame, 5, kMediaKindVideo, 0, 0xA1B2C3D4, 2), 1);
  auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].data, (std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4, 0, 0, 0, 1, 0x65}));
  // Frames that do not fit the video buffer are dropped, not copied.
  std::vector<uint8_t> big(kVideoSendBuffer - 4, 0);
  EXPECT_EQ(SDK_Udp_SendMedia(big.data(), static_cast<int>(big.size()), kMediaKindVideo, 1, 0, 2), 0);
  // Nothing is sent before the media path runs.
  dev_->media_running = 0;
  EXPECT_EQ(SDK_Udp_SendMedia(frame, 5, kMediaKindVideo, 0, 0, 2), 0);
  EXPECT_TRUE(TakeSent().empty());
}

std::string Descriptor(const std::vector<std::array<int, 5>>& zones, uint8_t nal = 0x19) {
  std::string d("\0\0\0\1", 4);
  d += static_cast<char>(nal);
  d += static_cast<char>(zones.size());
  for (const auto& z : zones) {
    std::string e(44, '\0');
    e[0] = 2;
    const int v[5] = {z[0], z[1], z[2], z[3], z[4]};
    const int off[5] = {1, 4, 6, 8, 10};
    for (int i = 0; i < 5; ++i) {
      e[off[i]] = static_cast<char>(v[i] >> 8);
      e[off[i] + 1] = static_cast<char>(v[i]);
    }
    std::memcpy(&e[12], "tile", 4);
    d += e;
  }
  return d;
}

TEST(TileDescriptor, ZonesAreReadCheckedAndMustFitThePicture) {
  const std::string d = Descriptor({{7, 640, 360, 0, 0}, {9, 640, 360, 640, 360}}, 0x99);
  auto z = SDK_Video_ZonesFromDummy(reinterpret_cast<const uint8_t*>(d.data()), d.size(), 3);
  ASSERT_EQ(z.size(), 4u + 2 * 28);
  EXPECT_EQ(z[0] | z[1] << 8, 3);
  EXPECT_EQ(z[2], 2);
  EXPECT_EQ(z[3], 1);  // the b-mode bit
  VideoZone v;
  std::memcpy(&v, z.data() + 4 + 28, 28);
  EXPECT_EQ(v.node, 9);
  EXPECT_EQ(v.width, 640);
  EXPECT_EQ(v.x, 640);
  EXPECT_EQ(v.y, 360);
  EXPECT_STREQ(v.name, "tile");
  EXPECT_TRUE(SDK_Video_ZonesFit(z, 1280, 720));
  EXPECT_FALSE(SDK_Video_ZonesFit(z, 1280, 718));
  EXPECT_FALSE(SDK_Video_ZonesFit(z, 1278, 720));
  // An empty descriptor is valid (nobody shown).
  const std::string empty = Descriptor({});
  EXPECT_EQ(SDK_Video_ZonesFromDummy(reinterpret_cast<const uint8_t*>(empty.data()), 6, 3).size(), 4u);
  // Malformed: length not 6 + 44 x count, more than 25 tiles, not a descriptor.
  std::vector<std::string> bad = {d.substr(0, d.size() - 1), d + "x", Descriptor({{1, 2, 2, 0, 0}}, 0x18)};
  std::vector<std::array<int, 5>> many(26, {1, 2, 2, 0, 0});
  bad.push_back(Descriptor(many));
  std::string lying = d;
  lying[5] = 3;
  bad.push_back(lying);
  for (const auto& b : bad)
    EXPECT_TRUE(SDK_Video_ZonesFromDummy(reinterpret_cast<const uint8_t*>(b.data()), b.size(), 3).empty());
}

TEST(Playout, PauseFollowsTheBufferedSpan) {
  struct Case {
    uint32_t prev, entry, newest, gap, pause;
  } cases[] = {
      {1000, 1040, 1140, 40, 40},         // 140 ms buffered: the sender's pace
      {1000, 1040, 1200, 40, 28},         // more than 160 ms: 0.3 x gap shorter
      {1000, 1040, 1060, 40, 56},         // less than 80 ms: 0.4 x gap longer
      {1000, 1010, 1200, 40, 10},         // a pause shorter than 0.3 x gap stays
      {0xFFFFFFF0u, 0x18, 0x80, 40, 40},  // across the tick wrap
  };
  for (const auto& c : cases)
    EXPECT_EQ(VideoBuffer_Pause(c.prev, c.entry, c.newest, c.gap), c.pause) << c.entry;
}

TEST(Playout, BufferedTimeAndPacingUnderASimulatedClock) {
  corvane::ManualClock clock(5000);
  VideoBuffer b(false);  // played below, so that every picture is queued before the first plays
  std::vector<uint32_t> pauses;
  b.SetSink([&](VideoEntry&) { pauses.push_back(b.LastPause()); });
  EXPECT_EQ(b.GetBufferedTime(), 0u);
  const uint8_t pic[6] = {0};
  // Eight pictures 40 ms apart arrive at once: the first plays at once, then the pauses shrink
  // by 0.3 x gap while more than 160 ms wait beyond the last played, keep the sender's pace
  // between 80 and 160 ms, and grow by 0.4 x gap below 80 ms.
  for (int i = 0; i < 8; ++i)
    b.Put(10000 + 40 * i, 2, 2, nullptr, 0, pic, 6);
  EXPECT_EQ(b.GetBufferedTime(), 7u * 40 + 50);
  std::atomic<int> played{0};
  std::thread player([&] {
    for (int i = 0; i < 8; ++i) {
      b.PlayOnce();  // waits its pause on the simulated clock
      ++played;
    }
  });
  for (int i = 0; i < 100000 && played.load() < 8; ++i) {
    clock.Advance(10);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  player.join();
  ASSERT_EQ(pauses.size(), 8u);
  const std::vector<uint32_t> want = {28, 28, 28, 40, 40, 40, 56};
  EXPECT_EQ(std::vector<uint32_t>(pauses.begin() + 1, pauses.end()), want);
  // Buffered time: oldest to newest + 50 with two or more pictures, else 0.
  b.Put(20000, 2, 2, nullptr, 0, pic, 6);
  EXPECT_EQ(b.GetBufferedTime(), 0u);
  b.Put(20040, 2, 2, nullptr, 0, pic, 6);
  EXPECT_EQ(b.GetBufferedTime(), 90u);
}

TEST(OpusDecoder, OnePacketOfLagAndForwardErrorCorrection) {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
  ASSERT_EQ(err, OPUS_OK);
  opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
  opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(20));
  auto packet = [&](int k) {
    std::vector<int16_t> pcm(1920);
    for (int i = 0; i < 960; ++i)
      pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(8000 * std::sin((k * 960 + i) * 0.05));
    std::vector<uint8_t> f(8 + 2048);
    const int n = opus_encode(enc, pcm.data(), 960, f.data() + 8, 2048);
    f[2] = static_cast<uint8_t>(n >> 8);
    f[3] = static_cast<uint8_t>(n);
    f.resize(8 + n);
    return f;
  };
  COpusDecoder d;
  ASSERT_EQ(d.Open(48000, 1, 2, 4), 0);
  std::vector<uint8_t> out(96000 * 4);
  auto p0 = packet(0);
  EXPECT_EQ(
      d.Decode(p0.data(), static_cast<int>(p0.size()), out.data(), static_cast<int>(out.size()), false, 4),
      0);
  auto p1 = packet(1);
  EXPECT_EQ(
      d.Decode(p1.data(), static_cast<int>(p1.size()), out.data(), static_cast<int>(out.size()), false, 4),
      3840);
  auto p2 = packet(2);  // lost
  EXPECT_EQ(
      d.Decode(p2.data(), static_cast<int>(p2.size()), out.data(), static_cast<int>(out.size()), true, 4),
      3840);
  auto p3 = packet(3);  // present after a loss: the lost frame comes back from its FEC data
  EXPECT_EQ(
      d.Decode(p3.data(), static_cast<int>(p3.size()), out.data(), static_cast<int>(out.size()), false, 4),
      3840);
  // A payload length beyond 2,048 is refused.
  std::vector<uint8_t> bad(16, 0);
  bad[2] = 0x10;
  EXPECT_EQ(d.Decode(bad.data(), 16, out.data(), static_cast<int>(out.size()), false, 4), -1);
  opus_encoder_destroy(enc);
}

// Records as the transport hands them over: presence byte, then the AudioFrame. A packet lost
// on the way (presence 0, nothing else) still takes its 20 ms turn in what is played: concealed,
// or recovered from the next packet's redundancy.
struct Played {
  std::mutex m;
  std::condition_variable cv;
  std::vector<double> rms;  // per delivered block
  static void OnBlock(unsigned char* pcm, int len, int, void* user) {
    auto* p = static_cast<Played*>(user);
    const int16_t* s = reinterpret_cast<const int16_t*>(pcm);
    double sum = 0;
    for (int i = 0; i < len / 2; ++i)
      sum += double(s[i]) * s[i];
    std::lock_guard<std::mutex> l(p->m);
    p->rms.push_back(std::sqrt(sum / (len / 2)));
    p->cv.notify_all();
  }
};

TEST_F(MediaPath, ALostPacketKeepsItsTurnInWhatIsPlayed) {
  Played played;
  dev_->audio.audio_cb = &Played::OnBlock;
  dev_->audio.audio_user = &played;
  dev_->audio.channels = 2;
  dev_->audio_pipes = 1;
  ASSERT_EQ(SDK_Audio_Init(), 0);
  // The audio threads end with the test, also when a check fails.
  struct StopAudio {
    ~StopAudio() { SDK_Audio_StopThreads(); }
  } stopAudio;
  SDK_Audio_ResetDecoders();
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
  ASSERT_EQ(err, OPUS_OK);
  opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
  opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(20));
  auto record = [&](int k) {
    std::vector<int16_t> pcm(1920);
    for (int i = 0; i < 960; ++i)
      pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(8000 * std::sin((k * 960 + i) * 0.05));
    std::vector<uint8_t> r(1 + 8 + 2048);
    const int n = opus_encode(enc, pcm.data(), 960, r.data() + 9, 2048);
    r[0] = 1;
    r[3] = static_cast<uint8_t>(n >> 8);
    r[4] = static_cast<uint8_t>(n);
    r.resize(9 + n);
    return r;
  };
  // Ten packets, the sixth and the eighth lost; the decoder plays one packet behind.
  const uint8_t lost[1] = {0};
  for (int k = 0; k < 10; ++k) {
    const auto r = record(k);
    if (k == 5 || k == 7)
      SDK_Audio_OnNetPacket(lost, 1, 0, 9);
    else
      SDK_Audio_OnNetPacket(r.data(), static_cast<int>(r.size()), 0, 9);
  }
  opus_encoder_destroy(enc);
  std::unique_lock<std::mutex> l(played.m);
  ASSERT_TRUE(played.cv.wait_for(l, std::chrono::seconds(20), [&] { return played.rms.size() >= 9; }))
      << played.rms.size() << " blocks played for 10 packets";
  // The lost frames sound like the tone around them rather than falling silent.
  EXPECT_GT(played.rms[5], 1000.0);
  EXPECT_GT(played.rms[7], 1000.0);
  dev_->audio.audio_cb = nullptr;
}

TEST(Speaking, SixLoudPacketsTurnItOnAndAHundredAndOneQuietOff) {
  for (int i = 0; i < 200; ++i)
    SDK_Audio_UpdateSpeaking(0);
  EXPECT_EQ(SDK_Audio_SpeakingStatus(), 0);
  for (int i = 0; i < 5; ++i)
    SDK_Audio_UpdateSpeaking(150);
  EXPECT_EQ(SDK_Audio_SpeakingStatus(), 0);
  SDK_Audio_UpdateSpeaking(135);  // between the thresholds: nothing changes
  SDK_Audio_UpdateSpeaking(200);
  EXPECT_EQ(SDK_Audio_SpeakingStatus(), 1);
  for (int i = 0; i < 100; ++i)
    SDK_Audio_UpdateSpeaking(120);
  EXPECT_EQ(SDK_Audio_SpeakingStatus(), 1);
  SDK_Audio_UpdateSpeaking(120);
  EXPECT_EQ(SDK_Audio_SpeakingStatus(), 0);
}

}  // namespace

namespace {

struct Delivery {
  int w, h, count;
  bool zones;
  uint16_t first_node;
};
std::mutex g_ol_m;
std::vector<Delivery> g_ol;

void OnPicture(void*, int, int w, int h, int count, unsigned char, void*, void* zones) {
  std::lock_guard<std::mutex> l(g_ol_m);
  ostrel::ZoneTile first;
  const uint16_t node = ostrel::ZoneAt(zones, 0, &first) ? first.node : 0;
  g_ol.push_back({w, h, count, zones != nullptr, node});
}

// What the host got; `composites_only` leaves out the pump's preview pictures (its thread may
// still be inside a call when the line status changes).
std::vector<Delivery> TakePictures(bool composites_only = false) {
  std::lock_guard<std::mutex> l(g_ol_m);
  std::vector<Delivery> out;
  for (const auto& d : g_ol)
    if (!composites_only || d.w != 1920) out.push_back(d);
  g_ol.clear();
  return out;
}

VideoEntry Composite(int count) {
  VideoEntry e;
  e.width = 64;
  e.height = 32;
  e.picture.assign(64 * 32 * 3 / 2, 0);
  e.zones.assign(4 + 28 * count, 0);
  e.zones[2] = static_cast<uint8_t>(count);
  for (int i = 0; i < count; ++i)
    e.zones[4 + 28 * i] = static_cast<uint8_t>(i + 1);
  return e;
}

// The zone list carries no length: its count byte bounds every read. A list of 0 tiles is 4
// bytes long (kept in a vector of exactly that size, so a read past it is caught under ASan).
TEST(ZoneList, TilesAreReadOnlyWithinTheCount) {
  for (int count : {0, 1, 3}) {
    VideoEntry e = Composite(count);
    const uint16_t own = 0x0207;
    std::memcpy(e.zones.data(), &own, 2);
    std::memcpy(e.zones.data() + 4 + 28 * 0 + 11, "Ada", count > 0 ? 3 : 0);
    std::vector<uint8_t> list(e.zones);  // exactly 4 + 28 * count bytes
    EXPECT_EQ(ostrel::ZoneCount(list.data()), count);
    EXPECT_EQ(ostrel::ZoneOwnNode(list.data()), own);
    const auto tiles = ostrel::ZoneTiles(list.data());
    ASSERT_EQ(tiles.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
      EXPECT_EQ(tiles[i].node, i + 1) << count;
    if (count > 0) EXPECT_EQ(tiles[0].name, "Ada");
    ostrel::ZoneTile t;
    t.node = 99;
    EXPECT_FALSE(ostrel::ZoneAt(list.data(), count, &t));
    EXPECT_FALSE(ostrel::ZoneAt(list.data(), -1, &t));
    EXPECT_EQ(t.node, 99);
  }
  EXPECT_EQ(ostrel::ZoneCount(nullptr), 0);
  EXPECT_TRUE(ostrel::ZoneTiles(nullptr).empty());
}

TEST_F(MediaPath, CompositorDeliversCompositesOrPumpsThePreview) {
  ASSERT_EQ(SDK_OL_Init(OnPicture, nullptr, 1280, 720), 0);
  // Before any member event received pictures are delivered (others on line unknown).
  VideoEntry e = Composite(2);
  SDK_OL_UpdateRecvVideo(e);
  auto got = TakePictures();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].zones);
  // Only the local member on line: composites are dropped and the preview is pumped at
  // 1920x1080 with one zone for the own node id.
  SDK_OL_OnLineInfo("13800000001", "me", dev_->node_id, true);
  SDK_OL_UpdateLineInfo(nullptr, dev_->node_id, 1);
  SDK_OL_SetIsLine(1);
  EXPECT_EQ(SDK_OL_OthersOnLine(), 0);
  std::vector<uint8_t> preview(1280 * 720 * 3 / 2, 100);
  EXPECT_EQ(SDK_OL_UpdatePreView(preview.data(), 1000), -1);  // wrong length: dropped
  EXPECT_EQ(SDK_OL_UpdatePreView(preview.data(), static_cast<int>(preview.size())), 0);
  TakePictures();
  SDK_OL_PumpOnce();
  SDK_OL_UpdateRecvVideo(e);
  got = TakePictures();
  ASSERT_GE(got.size(), 1u);
  for (const auto& d : got) {
    EXPECT_EQ(d.w, 1920);
    EXPECT_EQ(d.h, 1080);
    EXPECT_EQ(d.count, 1);
    EXPECT_EQ(d.first_node, dev_->node_id);
  }
  // Another member on line: composites go to the host, their zone list only when it changed,
  // and the pump stays quiet.
  SDK_OL_OnLineInfo("13800000002", "other", 9, true);
  const std::string other = "13800000002";
  SDK_OL_UpdateLineInfo(&other, -1, 1);
  EXPECT_EQ(SDK_OL_OthersOnLine(), 1);
  TakePictures();
  SDK_OL_PumpOnce();
  VideoEntry a = Composite(3), b = Composite(3), c = Composite(2);
  SDK_OL_UpdateRecvVideo(a);
  SDK_OL_UpdateRecvVideo(b);
  SDK_OL_UpdateRecvVideo(c);
  got = TakePictures(true);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0].zones);
  EXPECT_FALSE(got[1].zones);  // the same list as before
  EXPECT_TRUE(got[2].zones);
  EXPECT_EQ(got[0].w, 64);
  // A picture without tiles is delivered only as the 2x2 placeholder.
  VideoEntry none = Composite(0);
  SDK_OL_UpdateRecvVideo(none);
  EXPECT_TRUE(TakePictures(true).empty());
  none.width = none.height = 2;
  none.picture.assign(6, 0);
  SDK_OL_UpdateRecvVideo(none);
  EXPECT_EQ(TakePictures(true).size(), 1u);
  SDK_OL_UnInit();
}

std::atomic<int> g_video_starts{0};
int CountVideoStart(int* state, void*) {
  if (state[1] == 64) ++g_video_starts;
  return 0;
}

// The video receive starts once for "ready to send" (a repeat is ignored) and, once stopped,
// starts again for the next call.
TEST_F(MediaPath, VideoReceiveStartsOnceAndAgainAfterItsStop) {
  dev_->video.video_state_cb = CountVideoStart;
  g_video_starts = 0;
  SDK_Video_PrepareToTrans(0);
  EXPECT_EQ(g_video_starts.load(), 1);
  SDK_Video_PrepareToTrans(0);
  EXPECT_EQ(g_video_starts.load(), 1) << "a second start while started was not ignored";
  SDK_Video_StopTrans();
  SDK_Video_PrepareToTrans(0);
  EXPECT_EQ(g_video_starts.load(), 2) << "the start after a stop was ignored";
  SDK_Video_StopTrans();
  // With the media path down the start does nothing, and a later start still works.
  dev_->media_running = 0;
  SDK_Video_PrepareToTrans(0);
  EXPECT_EQ(g_video_starts.load(), 2);
  dev_->media_running = 1;
  SDK_Video_PrepareToTrans(0);
  EXPECT_EQ(g_video_starts.load(), 3);
  SDK_Video_StopTrans();
}

// Starts (the protocol thread) and stops (the host's hang-up) of the video receive race from two
// threads; each start and stop runs whole, so the receive thread is never replaced while it runs
// nor joined twice.
TEST_F(MediaPath, VideoReceiveStartsAndStopsFromTwoThreads) {
  dev_->video.video_state_cb = CountVideoStart;
  std::atomic<bool> go{false};
  std::thread starter([&] {
    while (!go)
      std::this_thread::yield();
    for (int i = 0; i < 20000; ++i)
      SDK_Video_PrepareToTrans(0);
  });
  std::thread stopper([&] {
    while (!go)
      std::this_thread::yield();
    for (int i = 0; i < 20000; ++i)
      SDK_Video_StopTrans();
  });
  go = true;
  starter.join();
  stopper.join();
  SDK_Video_StopTrans();
  g_video_starts = 0;
  SDK_Video_PrepareToTrans(0);
  EXPECT_EQ(g_video_starts.load(), 1);
  SDK_Video_StopTrans();
}

}  // namespace
