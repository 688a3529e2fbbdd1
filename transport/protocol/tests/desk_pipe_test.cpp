// The shared screen's messages on a link slower than the share: the pointer and the annotations
// are not held behind the pictures that wait to be sent, late H.264 pictures give way to newer
// ones up to a key frame (the host is asked for one), and no picture reaches the viewer without
// the picture it refers to.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CP2PNetwork.h"
#include "protocol/Protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Pred>
bool WaitFor(Pred p, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!p() && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return p();
}

// A desk message as the sharing client sends it: [type][number, 4 bytes][padding].
std::string Message(uint8_t type, uint32_t number, size_t size) {
  std::string m(std::max<size_t>(size, 5), 'd');
  m[0] = static_cast<char>(type);
  std::memcpy(&m[1], &number, 4);
  return m;
}

struct Got {
  uint8_t type;
  uint32_t number;
};

struct Viewer {
  std::mutex m;
  std::vector<Got> got;
  static void OnDesk(void* ctx, const char* d, uint32_t n, uint16_t) {
    if (n < 5) return;
    Got g{static_cast<uint8_t>(d[0]), 0};
    std::memcpy(&g.number, d + 1, 4);
    auto* v = static_cast<Viewer*>(ctx);
    std::lock_guard<std::mutex> l(v->m);
    v->got.push_back(g);
  }
  std::vector<Got> Take() {
    std::lock_guard<std::mutex> l(m);
    return got;
  }
};

struct Sharer {
  std::atomic<int> keyWanted{0};
  static void OnNotify(void* ctx, uint8_t& kind, uint8_t& state) {
    if (kind == 1 && state == kNotifyKeyFrame) static_cast<Sharer*>(ctx)->keyWanted++;
  }
};

TEST(DeskPipe, OnASlowLinkStrokesGoAheadAndLatePicturesGiveWayUpToAKeyFrame) {
  TessalImpairment slow;
  slow.rate_kbps = 400;
  Tessal_SetDefaultImpairment(slow);
  CProtocol a(0);
  Tessal_SetDefaultImpairment(TessalImpairment{});
  CProtocol b(0);
  Sharer sharer;
  Viewer viewer;
  a.SetCallbackNofifyFunc(&sharer, &Sharer::OnNotify);
  b.SetCallbackDeskFunc(&viewer, &Viewer::OnDesk);
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  a.AddPeerNodes("127.0.0.1", b.GetLocalPort());
  b.AddPeerNodes("127.0.0.1", a.GetLocalPort());
  a.AddRecvFromNodes("127.0.0.1", b.GetLocalPort());
  b.AddRecvFromNodes("127.0.0.1", a.GetLocalPort());
  ASSERT_TRUE(WaitFor([&] { return a.getConsultFlag() && b.getConsultFlag(); }, 10000));
  const int asked = sharer.keyWanted.load();  // the peer was reached

  // About three times what the link carries: a picture of 8 KB and a stroke every 50 ms for
  // six seconds, a key frame every 40 pictures and whenever one is asked for.
  uint32_t pictures = 0, strokes = 0;
  int answered = asked;
  const auto end = Clock::now() + std::chrono::seconds(6);
  for (uint32_t n = 0; Clock::now() < end; ++n) {
    const bool key = n % 40 == 0 || sharer.keyWanted.load() > answered;
    answered = sharer.keyWanted.load();
    const std::string p = Message(key ? 31 : 30, n, 8000);
    a.SendDesk(p.data(), static_cast<uint32_t>(p.size()), key ? E_X264 : E_BPG, 0);
    const std::string s = Message(10, n, 13);
    a.SendDesk(s.data(), static_cast<uint32_t>(s.size()), E_BPG, 2);
    pictures = strokes = n + 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const Got& g : viewer.Take())
          if (g.type == 10 && g.number + 1 == strokes) return true;
        return false;
      },
      60000))
      << "the last stroke never arrived";
  const std::vector<Got> got = viewer.Take();
  a.Stop();
  b.Stop();

  // Strokes come in their order, every one of them, and ahead of pictures given before them.
  uint32_t strokesGot = 0, picturesGot = 0, overtaken = 0, broken = 0;
  bool havePrev = false;
  uint32_t prev = 0;
  for (const Got& g : got) {
    if (g.type == 10) {
      EXPECT_EQ(g.number, strokesGot) << "strokes out of order or lost";
      strokesGot++;
      continue;
    }
    picturesGot++;
    // Picture n was given just before stroke n.
    if (strokesGot > g.number) overtaken++;
    // A picture that is not a key frame needs the one before it.
    if (g.type == 30 && (!havePrev || g.number != prev + 1)) broken++;
    havePrev = true;
    prev = g.number;
  }
  EXPECT_EQ(strokesGot, strokes);
  EXPECT_GT(overtaken, 0u) << "every stroke waited behind the pictures given before it";
  EXPECT_LT(picturesGot, pictures) << "no late picture gave way on a link a third of the share's rate";
  EXPECT_EQ(broken, 0u) << "pictures reached the viewer without the picture they refer to";
  EXPECT_GT(sharer.keyWanted.load(), asked) << "no key frame was asked for after pictures were dropped";
}

}  // namespace
