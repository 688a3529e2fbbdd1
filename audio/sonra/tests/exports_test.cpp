// The shipped libraries through their exports, over fake devices in real time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "aurio/device_backend.h"
#include "echona.h"
#include "sonra.h"

namespace {

// Atomic because the callbacks run on the library's threads while the test thread reads the
// counts.
std::atomic<int> g_uploads{0};
std::atomic<int> g_bad_uploads{0};
std::atomic<int> g_requests{0};

void OnUpload(const char*, int32_t len) {
  if (len == 3840)
    g_uploads++;
  else
    g_bad_uploads++;
}
void OnRequest() {
  g_requests++;
}

// Polls every millisecond and returns as soon as the condition holds; the 10 s limit is only spent
// when something fails.
bool WaitFor(const std::function<bool()>& pred) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(SonraExportsTest, VoiceRunsThroughTheSharedLibraries) {
  auto dev = std::make_shared<aurio::FakeDeviceBackend>(1, 1);
  // Set before Sonra_Init, so the engine finds the fake devices when it starts.
  aurio::SetDeviceBackend(dev);
  EXPECT_TRUE(Sonra_SetMicroCapture(true));  // before Init: forwarded, harmless
  ASSERT_TRUE(Sonra_Init(&OnUpload, &OnRequest));
  ASSERT_TRUE(WaitFor([] { return g_requests >= 1; }));
  EXPECT_TRUE(Sonra_Init(&OnUpload, &OnRequest));  // once only
  // The microphone is opened some time after Init returns, so the test waits for it before pushing
  // blocks. Only the return value matters here, not the format.
  ASSERT_TRUE(WaitFor([&] {
    aurio::StreamFormat f;
    return dev->OpenFormat(aurio::Source::kMicrophone, &f);
  }));
  EXPECT_TRUE(Sonra_SetMicroCapture(true));
  EXPECT_TRUE(Sonra_SetAecMode(false));
  EXPECT_TRUE(Sonra_SetOnlineCapSys(false));
  int16_t mic[160] = {};
  int16_t out[320];
  for (int i = 1; i <= 20; ++i) {
    ASSERT_TRUE(dev->Push(aurio::Source::kMicrophone, mic));
    dev->Pull(out);
    // Two microphone blocks make one upload: at least 1 is due at i = 2 and 10 at i = 20. Waiting
    // here keeps the loop from running ahead of the upload thread.
    if (i % 2 == 0) {
      ASSERT_TRUE(WaitFor([i] { return g_uploads >= i / 2; })) << i;
    }
  }
  EXPECT_EQ(g_bad_uploads.load(), 0);
  std::vector<char> pcm(1920, 0);
  EXPECT_TRUE(Sonra_Play(0, pcm.data(), 1920));
  // Channel 9 is outside 0 to 3: the block is dropped, yet the call succeeds.
  EXPECT_TRUE(Sonra_Play(9, pcm.data(), 1920));
  EXPECT_TRUE(Sonra_DeInit());

  // The device-module entries: the same engine behind both contexts, null contexts refused.
  UpComPutFunc put = nullptr;
  UpComGetFunc get = nullptr;
  void* put_ctx = nullptr;
  void* get_ctx = nullptr;
  ASSERT_EQ(Kp_Aec_GetUpComCallBackPtr(&put, &put_ctx, &get, &get_ctx), 0);
  EXPECT_NE(put_ctx, nullptr);
  EXPECT_EQ(put_ctx, get_ctx);
  int32_t n = 0;
  EXPECT_EQ(put(nullptr, pcm.data(), 480, 4, 2, 48000, 0, 0, 0, 0, nullptr), -1);
  EXPECT_EQ(get(nullptr, 480, 4, 2, 48000, out, &n), -1);
  EXPECT_EQ(Kp_Aec_Init(), 0);  // running already

  // Sonra_DeInit left the engine running, so it is stopped through its own export before the fake
  // devices are withdrawn.
  ASSERT_EQ(Kp_Aec_DeInit(), 0);
  aurio::SetDeviceBackend(nullptr);
}

}  // namespace
