/*
 * Tests VoiceContext against a scripted engine whose entry points count calls, return preset
 * results and keep the callbacks that Init registers. Each test then plays the engine's part: it
 * calls the captured and play callbacks itself, with the VoiceContext as context, and checks the
 * uploads, the channel data or the requests that follow. Requests arrive from another thread, so
 * they are counted under a mutex and awaited through a condition variable. The fake engine and the
 * counters are global, and SetUp resets them before each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "voice_context.h"

namespace sonra {
namespace {

// A scripted engine: results of the three start calls and what was registered.
struct FakeEngine {
  static inline int32_t init_result = 0, get_result = 0, set_result = 0;
  static inline int init_calls = 0, get_calls = 0, set_calls = 0;
  // Starts at 9, which no bool converts to, so a flag that was never forwarded cannot pass for 0
  // or 1. Reset leaves these values alone.
  static inline uint8_t last_flag[4] = {9, 9, 9, 9};
  static inline DownComCapturedFunc captured = nullptr;
  static inline DownComRequestPlayFunc play = nullptr;
  static inline void* ctx = nullptr;

  static void Reset() {
    init_result = get_result = set_result = 0;
    init_calls = get_calls = set_calls = 0;
    captured = nullptr;
    play = nullptr;
    // The pointer refers to a VoiceContext local to the previous test, which no longer exists.
    ctx = nullptr;
  }
  static EngineApi Api() {
    // The comma operator counts the call first and then yields the scripted result, so failed
    // calls are counted too.
    return EngineApi{[] { return ++init_calls, init_result; },
                     [](UpComPutFunc*, void**, UpComGetFunc*, void**) { return ++get_calls, get_result; },
                     [](DownComCapturedFunc c, void* cc, DownComRequestPlayFunc p, void*) {
                       // The callbacks are stored even when set_result reports failure. Only the
                       // context of the captured callback is kept.
                       ++set_calls;
                       captured = c;
                       play = p;
                       ctx = cc;
                       return set_result;
                     },
                     [](uint8_t v) { return last_flag[0] = v, 0; },
                     [](uint8_t v) { return last_flag[1] = v, 0; },
                     [](uint8_t v) { return last_flag[2] = v, 0; },
                     [](uint8_t v) { return last_flag[3] = v, 0; }};
  }
};

// Guards g_uploads and g_requests.
std::mutex g_mutex;
std::condition_variable g_cv;
std::vector<std::vector<char>> g_uploads;
int g_requests = 0;

void OnCaptured(const char* pcm, int32_t len) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_uploads.emplace_back(pcm, pcm + len);
}
void OnRequest() {
  {
    // The inner scope releases the mutex before notifying, so the woken waiter can take it at
    // once.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_requests++;
  }
  g_cv.notify_all();
}
// Waits for a total since SetUp, not for n further requests. Requests made before the call count
// as well, and false means 5 seconds passed without reaching n.
bool WaitRequests(int n) {
  std::unique_lock<std::mutex> lock(g_mutex);
  return g_cv.wait_for(lock, std::chrono::seconds(5), [n] { return g_requests >= n; });
}

class VoiceContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeEngine::Reset();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_uploads.clear();
    g_requests = 0;
  }
};

std::vector<char> Block(int len, char fill) {
  return std::vector<char>(len, fill);
}

TEST_F(VoiceContextTest, StartSequenceRegistersBothCallbacksAndRunsOnce) {
  VoiceContext v(FakeEngine::Api());
  EXPECT_TRUE(v.Init(&OnCaptured, &OnRequest));
  EXPECT_EQ(FakeEngine::init_calls, 1);
  EXPECT_EQ(FakeEngine::get_calls, 1);
  EXPECT_EQ(FakeEngine::set_calls, 1);
  EXPECT_EQ(FakeEngine::ctx, &v);
  EXPECT_TRUE(WaitRequests(1));  // one request at start
  // A repeated Init after success returns true without starting the engine again.
  EXPECT_TRUE(v.Init(&OnCaptured, &OnRequest));
  EXPECT_EQ(FakeEngine::init_calls, 1);
}

TEST_F(VoiceContextTest, FailedStartIsReportedAndRetried) {
  FakeEngine::init_result = -1;
  VoiceContext v(FakeEngine::Api());
  EXPECT_FALSE(v.Init(&OnCaptured, &OnRequest));
  EXPECT_EQ(FakeEngine::get_calls, 0);  // the first failure ends the sequence
  FakeEngine::init_result = 0;
  FakeEngine::set_result = -1;
  // This attempt gets through the first two calls and fails at the third.
  EXPECT_FALSE(v.Init(&OnCaptured, &OnRequest));
  EXPECT_EQ(FakeEngine::init_calls, 2);
  FakeEngine::set_result = 0;
  // A retry starts over from the first call, giving init_calls = 3. The Init after it finds the
  // engine started and adds none.
  EXPECT_TRUE(v.Init(&OnCaptured, &OnRequest));
  EXPECT_TRUE(v.Init(&OnCaptured, &OnRequest));
  EXPECT_EQ(FakeEngine::init_calls, 3);
}

TEST_F(VoiceContextTest, PairsTenMillisecondBlocksIntoUploads) {
  VoiceContext v(FakeEngine::Api());
  ASSERT_TRUE(v.Init(&OnCaptured, &OnRequest));
  auto a = Block(1920, 'a'), b = Block(1920, 'b'), c = Block(1919, 'c'), d = Block(1920, 'd');
  FakeEngine::captured(&v, a.data(), 1920);
  EXPECT_TRUE(g_uploads.empty());            // a single block gives nothing
  FakeEngine::captured(&v, c.data(), 1919);  // ignored, does not shift the pairing
  FakeEngine::captured(&v, b.data(), 1920);
  ASSERT_EQ(g_uploads.size(), 1u);
  std::vector<char> ab(a);
  ab.insert(ab.end(), b.begin(), b.end());
  EXPECT_EQ(g_uploads[0], ab);
  FakeEngine::captured(&v, d.data(), 1920);
  // The d block before this is half a pair. If the null-context call were counted, it would
  // complete a second upload of 3840 bytes.
  FakeEngine::captured(nullptr, d.data(), 1920);
  EXPECT_EQ(g_uploads.size(), 1u);
}

TEST_F(VoiceContextTest, ChannelRingsServeWholeBlocksOrSilence) {
  VoiceContext v(FakeEngine::Api());
  // Filled with 'x' so that the silence checked below must have been written by the callback.
  std::vector<char> out(1920, 'x');
  auto thousand = Block(1000, 7);
  EXPECT_TRUE(v.Play(1, thousand.data(), 1000));  // before Init: not stored
  EXPECT_EQ(v.ChannelUsed(1), 0);
  ASSERT_TRUE(v.Init(&OnCaptured, &OnRequest));
  EXPECT_TRUE(v.Play(1, thousand.data(), 1000));
  // 1000 stored bytes cannot fill a 1920-byte pull, so the callback returns a full block of zeros
  // and leaves the 1000 bytes in the ring.
  EXPECT_EQ(FakeEngine::play(&v, out.data(), 1920, 1), 1920);
  EXPECT_EQ(out, std::vector<char>(1920, 0));
  EXPECT_EQ(v.ChannelUsed(1), 1000);
  auto big = Block(16000, 1);
  EXPECT_TRUE(v.Play(2, big.data(), 16000));  // larger than the 15360-byte ring
  EXPECT_EQ(v.ChannelUsed(2), 0);
  auto one = Block(1920, 3);
  // 8 x 1920 = 15360, so the ring can be filled to its last byte.
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(v.Play(3, one.data(), 1920));
  EXPECT_EQ(v.ChannelUsed(3), 15360);
  EXPECT_TRUE(v.Play(3, one.data(), 1920));  // full: dropped
  EXPECT_EQ(FakeEngine::play(&v, out.data(), 1920, 3), 1920);
  EXPECT_EQ(out, one);
  EXPECT_TRUE(v.Play(7, one.data(), 1920));  // no such channel: ignored
  EXPECT_TRUE(v.Play(0, nullptr, 1920));
  EXPECT_EQ(FakeEngine::play(nullptr, out.data(), 1920, 0), -1);
  EXPECT_EQ(FakeEngine::play(&v, out.data(), 1919, 0), -1);
  EXPECT_EQ(FakeEngine::play(&v, out.data(), 1920, 4), -1);
}

TEST_F(VoiceContextTest, EverySecondChannelZeroPullRequestsMore) {
  VoiceContext v(FakeEngine::Api());
  ASSERT_TRUE(v.Init(&OnCaptured, &OnRequest));
  ASSERT_TRUE(WaitRequests(1));
  std::vector<char> out(1920);
  // These 12 pulls must not count towards requests, which depend on channel 0 alone.
  for (int ch = 1; ch < 4; ++ch)
    for (int i = 0; i < 4; ++i)
      FakeEngine::play(&v, out.data(), 1920, ch);
  FakeEngine::play(&v, out.data(), 1920, 0);  // 1st
  FakeEngine::play(&v, out.data(), 1920, 0);  // 2nd: wakes
  // Waiting here lets the thread answer this wake-up before the next one, since two pending
  // wake-ups could merge into one request.
  ASSERT_TRUE(WaitRequests(2));
  FakeEngine::play(&v, out.data(), 1920, 0);  // 3rd
  FakeEngine::play(&v, out.data(), 1920, 0);  // 4th: wakes
  ASSERT_TRUE(WaitRequests(3));
  FakeEngine::play(&v, out.data(), 1920, 0);  // 5th: none
  // The thread has no pending wake-up: exactly three requests so far.
  while (v.requests_made() < 3)
    std::this_thread::yield();
  std::lock_guard<std::mutex> lock(g_mutex);
  EXPECT_EQ(g_requests, 3);
}

// Runs without Init, so the setters must reach the engine before the start sequence. Alternating
// values expose a mix-up between neighbouring entry points.
TEST_F(VoiceContextTest, SettersForwardTheirFlag) {
  VoiceContext v(FakeEngine::Api());
  EXPECT_TRUE(v.SetAecMode(true));
  EXPECT_TRUE(v.SetMicroCapture(false));
  EXPECT_TRUE(v.SetSysCapture(true));
  EXPECT_TRUE(v.SetOnlineCapSys(false));
  EXPECT_EQ(FakeEngine::last_flag[0], 1);
  EXPECT_EQ(FakeEngine::last_flag[1], 0);
  EXPECT_EQ(FakeEngine::last_flag[2], 1);
  EXPECT_EQ(FakeEngine::last_flag[3], 0);
}

}  // namespace
}  // namespace sonra
