// Stop ends every callback, also when it is called from inside one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "protocol/Protocol.h"

namespace {

// The counters and the flag are atomic because the callbacks change them while the test thread
// polls; self is set before Start, so no callback finds it null.
struct Host {
  CProtocol* self = nullptr;
  std::atomic<int> frames{0};
  std::atomic<int> afterStop{0};
  std::atomic<bool> stopped{false};
  int stopAt = 3;
  static void OnVideo(void* ctx, const char*, uint32_t, uint16_t) {
    auto* h = static_cast<Host*>(ctx);
    if (h->stopped.load()) h->afterStop++;
    // Equality rather than >= makes this call Stop once: frames 1 and 2 pass, frame 3 stops, and a
    // stray fourth would only be counted.
    if (++h->frames == h->stopAt) {
      h->self->Stop();  // from the transport's own thread
      // Set only once Stop has returned, so a callback that overlaps the stopping is not counted
      // as late.
      h->stopped.store(true);
    }
  }
  static void OnAudio(void* ctx, const char*, uint32_t, uint16_t, uint8_t) {
    auto* h = static_cast<Host*>(ctx);
    if (h->stopped.load()) h->afterStop++;
  }
};

template <typename Pred>
bool WaitFor(Pred p, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!p() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Asked once more after the deadline, so a condition that came true during the last sleep still
  // counts.
  return p();
}

TEST(ProtocolStop, StopInsideACallbackEndsAllCallbacks) {
  CProtocol a(0), b(0);
  Host host;
  host.self = &b;
  b.SetCallbackVideoFunc(&host, &Host::OnVideo);
  const uint8_t id = b.SetCallbackAudioFunc(&host, &Host::OnAudio);
  // The sender must register the stream too, under the same id; b sends no audio, so the null
  // context is never used.
  ASSERT_EQ(a.SetCallbackAudioFunc(nullptr, &Host::OnAudio), id);
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  a.AddPeerNodes("127.0.0.1", b.GetLocalPort());
  b.AddPeerNodes("127.0.0.1", a.GetLocalPort());
  a.AddRecvFromNodes("127.0.0.1", b.GetLocalPort());
  b.AddRecvFromNodes("127.0.0.1", a.GetLocalPort());
  ASSERT_TRUE(WaitFor([&] { return a.getConsultFlag() && b.getConsultFlag(); }));
  EXPECT_FALSE(a.SendAudio("x", 1, E_BPG, 9));  // not a registered stream
  const std::string frame(3000, 'v');
  for (int i = 0; i < 40 && !host.stopped.load(); ++i) {
    a.SendVideo(frame.data(), static_cast<uint32_t>(frame.size()), E_BPG);
    a.SendAudio("audio", 5, E_BPG, id);
    b.RecvData(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(WaitFor([&] { return host.stopped.load(); }));
  // Traffic goes on for at least 100 ms after the stop; without it, a count of zero late callbacks
  // would prove nothing.
  for (int i = 0; i < 20; ++i) {
    a.SendVideo(frame.data(), static_cast<uint32_t>(frame.size()), E_BPG);
    a.SendAudio("audio", 5, E_BPG, id);
    b.RecvData(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(host.afterStop.load(), 0);
  EXPECT_FALSE(b.SendVideo(frame.data(), 10, E_BPG));  // stopped: refused
  b.Stop();                                            // a second Stop is harmless
  a.Stop();
}

}  // namespace
