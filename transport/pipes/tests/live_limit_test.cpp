// The reliable pipe's live bound: a camera-like stream over the in-memory link, first through
// burst loss at a rate below the stream's (as when the rate controller sits at its floor), then
// over a clean link.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mem_link.h"
#include "pipe_test_util.h"
#include "pipes/Sluice.h"

namespace {

using Clock = std::chrono::steady_clock;

uint64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// A picture as the test's encoder makes it: its number, its kind, the number of the key frame
// its group started with, and when it was handed to the pipe.
struct Head {
  uint32_t seq;
  uint8_t key;
  uint32_t groupKey;
  uint64_t sentUs;
};
constexpr size_t kHeadSize = 4 + 1 + 4 + 8;

std::string MakeFrame(const Head& h, size_t size) {
  std::string f(std::max(size, kHeadSize), 'p');
  memcpy(&f[0], &h.seq, 4);
  f[4] = static_cast<char>(h.key);
  memcpy(&f[5], &h.groupKey, 4);
  memcpy(&f[9], &h.sentUs, 8);
  return f;
}

// What a decoder at the receiving end would make of the pictures.
struct Viewer {
  std::mutex m;
  std::vector<Head> got;
  std::vector<uint64_t> delayUs;
  uint32_t broken = 0;  // pictures that reference one the viewer never had
  uint32_t lastSeq = 0, groupKey = 0;

  static void OnFrame(void* ctx, const char* f, const unsigned int& len, const unsigned short&) {
    auto* v = static_cast<Viewer*>(ctx);
    if (len < kHeadSize) return;
    Head h;
    memcpy(&h.seq, f, 4);
    h.key = static_cast<uint8_t>(f[4]);
    memcpy(&h.groupKey, f + 5, 4);
    memcpy(&h.sentUs, f + 9, 8);
    std::lock_guard<std::mutex> lock(v->m);
    if (h.key) {
      v->groupKey = h.seq;
    } else if (h.seq != v->lastSeq + 1 || h.groupKey != v->groupKey) {
      v->broken++;
    }
    v->lastSeq = h.seq;
    v->got.push_back(h);
    v->delayUs.push_back(NowUs() - h.sentUs);
  }
};

// Paces one direction at a byte rate, blocking the sender as the transport core's pacing does.
struct PacedLink {
  memlink::Direction* dir = nullptr;
  std::atomic<uint32_t> bytesPerSecond{0};  // 0: no limit
  std::mutex m;
  Clock::time_point nextFree{};

  static void ToNet(void* ctx, AVDSlice* s, uint16_t len, bool) {
    auto* l = static_cast<PacedLink*>(ctx);
    const uint32_t rate = l->bytesPerSecond.load();
    if (rate > 0) {
      Clock::time_point at;
      {
        std::lock_guard<std::mutex> lock(l->m);
        const auto now = Clock::now();
        if (l->nextFree < now) l->nextFree = now;
        l->nextFree += std::chrono::microseconds(uint64_t(len) * 1000000 / rate);
        at = l->nextFree;
      }
      std::this_thread::sleep_until(at);
    }
    l->dir->PushSlice(s, len);
  }
};

void Deliver(CPipe* to, memlink::Item& it) {
  if (it.report)
    to->OnRecvDetMsg(it.drop, it.retx, it.maxNo);
  else
    to->OnRecvData(it.slice);  // the pipe owns it now
}

std::atomic<int> g_keyRequests{0};
void OnKeyWanted(void* ctx, uint8_t pipe) {
  EXPECT_EQ(pipe, 0);
  static_cast<std::atomic<bool>*>(ctx)->store(true);
  g_keyRequests++;
}

TEST(SluiceLive, BurstLossBelowTheStreamRateKeepsTheBacklogBoundedAndThePictureLive) {
  constexpr uint32_t kLiveMs = 500;
  constexpr size_t kKeyBytes = 12000, kOtherBytes = 3000;  // about 80 KB/s at 25 pictures/s
  constexpr int kLossyFrames = 125, kCleanFrames = 75;      // 5 s, then 3 s

  CSluice a, b;
  Viewer viewer;
  std::atomic<bool> keyWanted{false};
  memlink::LinkParams lp;
  lp.seed = 5;
  memlink::Direction ab(lp, 11, [&](memlink::Item& it) { Deliver(&b, it); });
  memlink::Direction ba(lp, 12, [&](memlink::Item& it) { Deliver(&a, it); });
  PacedLink toB, toA;
  toB.dir = &ab;
  toA.dir = &ba;
  a.SetMyNodeID(1);
  b.SetMyNodeID(2);
  b.SetCallbackForAppLayer(&viewer, &Viewer::OnFrame);
  a.SetCallBackForSendToNet(&toB, &PacedLink::ToNet);
  b.SetCallBackForSendToNet(&toA, &PacedLink::ToNet);
  a.SetLiveLimit(kLiveMs, &keyWanted, &OnKeyWanted);
  a.Start();
  b.Start();
  a.OnRecvData(Handshake(1));
  b.OnRecvData(Handshake(0));

  // Stands in for the rate controller's reports, over the same lossy link.
  std::atomic<bool> stop{false};
  std::thread reporter([&] {
    uint32_t lastMax = 0;
    while (!stop.load()) {
      memlink::Item fromB;
      fromB.report = true;
      b.GetDataDropList(fromB.drop);
      b.GetDataRetransmitList(fromB.retx);
      fromB.maxNo = b.GetRecvMaxDataNo();
      ba.PushReport(std::move(fromB));
      const uint32_t maxSent = a.GetSendMaxDataNo();
      if (maxSent != 0 && maxSent == lastMax) {  // an idle sender names its last number
        AVDSlice s{};
        s.type = kSliceMaxDataNo;
        s.pipeFlags = 0;
        DetList_PutU16(s.payload, 0);
        DetList_PutU32(s.payload + 2, maxSent);
        s.payloadLen = 6;
        ab.PushSlice(&s, 20);
      }
      lastMax = maxSent;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  // 5 % loss in bursts of about 10 slices, at 30 KB/s: well below what the stream needs.
  ab.SetLoss(0.05, 10);
  ba.SetLoss(0.05, 10);
  toB.bytesPerSecond = 30000;
  uint32_t seq = 0, groupKey = 0, sinceKey = 0;
  uint32_t peakLossy = 0, cleanFrom = 0;
  for (int k = 0; k < kLossyFrames + kCleanFrames; ++k) {
    if (k == kLossyFrames) {  // the loss ends and the link carries the stream again
      ab.SetLoss(0, 0);
      ba.SetLoss(0, 0);
      toB.bytesPerSecond = 0;
      cleanFrom = seq + 1;
    }
    ++seq;
    const bool key = seq == 1 || ++sinceKey >= 50 || keyWanted.exchange(false);
    if (key) {
      groupKey = seq;
      sinceKey = 0;
    }
    const std::string f = MakeFrame(Head{seq, key ? uint8_t(1) : uint8_t(0), groupKey, NowUs()},
                                    key ? kKeyBytes : kOtherBytes);
    ASSERT_TRUE(a.SendData(f.data(), static_cast<unsigned int>(f.size()), key ? E_X264 : E_BPG, kPipeFlagLive));
    if (k < kLossyFrames) peakLossy = std::max(peakLossy, a.GetBytesInVideoSendQue());
    std::this_thread::sleep_for(std::chrono::milliseconds(40));  // never catches up on a late wake
  }
  const uint32_t last = seq;
  // Everything sent once the loss has ended arrives: wait for the last picture.
  bool gotLast = false;
  for (int i = 0; i < 3000 && !gotLast; ++i) {
    {
      std::lock_guard<std::mutex> lock(viewer.m);
      gotLast = viewer.lastSeq == last;
    }
    if (!gotLast) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop = true;
  reporter.join();
  a.Stop();
  b.Stop();
  const CSluice::LiveStats st = a.GetLiveStats();

  std::lock_guard<std::mutex> lock(viewer.m);
  ASSERT_TRUE(gotLast) << "last picture " << last << " never arrived; the viewer has up to " << viewer.lastSeq;
  // Without the bound the backlog grows by some 50 KB each second of the lossy phase (over
  // 250 KB by its end); with it, only what is younger than the bound waits, with a key frame.
  EXPECT_LT(peakLossy, 120000u) << "send backlog peak in bytes; dropped " << st.framesDropped;
  EXPECT_GT(st.framesDropped, 0u);
  EXPECT_GT(g_keyRequests.load(), 0);
  EXPECT_EQ(viewer.broken, 0u) << "pictures whose reference was dropped reached the viewer";
  // Pictures are live while the loss lasts: none is shown seconds late.
  uint64_t worstLossyUs = 0;
  size_t lossyShown = 0, cleanShown = 0;
  for (size_t i = 0; i < viewer.got.size(); ++i) {
    if (viewer.got[i].seq < cleanFrom) {
      lossyShown++;
      worstLossyUs = std::max(worstLossyUs, viewer.delayUs[i]);
    } else {
      cleanShown++;
    }
  }
  EXPECT_GT(lossyShown, 10u);
  EXPECT_LT(worstLossyUs, 4000000u) << "worst delay of a picture made during the loss, us";
  // Once the loss ends the picture is live again within a couple of seconds: from then on every
  // picture is shown, without delay.
  const uint32_t liveFrom = cleanFrom + 40;
  size_t shownLate = 0;
  uint64_t worstCleanUs = 0;
  for (size_t i = 0; i < viewer.got.size(); ++i)
    if (viewer.got[i].seq >= liveFrom) {
      shownLate++;
      worstCleanUs = std::max(worstCleanUs, viewer.delayUs[i]);
    }
  EXPECT_EQ(shownLate, static_cast<size_t>(last - liveFrom + 1)) << "pictures shown from " << liveFrom;
  EXPECT_LT(worstCleanUs, 2000000u) << "worst delay after the loss, us";
  EXPECT_GT(cleanShown, 0u);
}

// Holds the transport's send thread at its first slice until opened; records the first slice of
// every frame handed to the network.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::string firstSlices;  // the first payload byte of each frame, in sending order

  static void ToNet(void* ctx, AVDSlice* s, uint16_t, bool) {
    auto* g = static_cast<Gate*>(ctx);
    std::unique_lock<std::mutex> lock(g->m);
    if (s->type == kSliceData && s->index == 0) g->firstSlices += static_cast<char>(s->payload[0]);
    g->cv.notify_all();
    g->cv.wait(lock, [g] { return g->open; });
  }
};

void CountKeyRequest(void* ctx, uint8_t) {
  (*static_cast<int*>(ctx))++;
}

TEST(SluiceLive, LateFramesAreDroppedUpToAFreshKeyFrameAndOnlyLiveMediaIsDropped) {
  CSluice a;
  Gate gate;
  int keyRequests = 0;
  std::atomic<int64_t> ms{0};
  const auto base = Clock::now();
  a.SetClockForTests([&] { return base + std::chrono::milliseconds(ms.load()); });
  a.SetCallBackForSendToNet(&gate, &Gate::ToNet);
  a.SetLiveLimit(500, &keyRequests, &CountKeyRequest);
  a.Start();
  auto send = [&](char tag, enTVP_X264_TYPE type, bool live, size_t size = 100) {
    const std::string f(size, tag);
    ASSERT_TRUE(a.SendData(f.data(), static_cast<unsigned int>(f.size()), type, live ? kPipeFlagLive : 0));
  };
  // A first key frame long enough to keep the transport's queue full while the link is held:
  // everything after it waits in the pipe.
  send('A', E_X264, true, 12000);
  send('B', E_BPG, true);
  send('C', E_BPG, true);
  send('D', E_UNKOWN, true);  // a descriptor: never dropped
  send('E', E_BPG, false);    // not live media: never dropped
  EXPECT_GE(a.GetBytesInVideoSendQue(), 400u) << "bytes waiting in the pipe count as queued";
  ms = 600;
  send('F', E_X264, true);  // B and C are too old: dropped, F goes next
  send('G', E_BPG, true);
  EXPECT_EQ(keyRequests, 0);
  EXPECT_EQ(a.GetLiveStats().framesDropped, 2u) << "only B and C: the fresh key frame after them stays";
  ms = 1200;
  send('H', E_BPG, true);  // F and G too old, no newer key frame: all three go, one is asked for
  EXPECT_EQ(keyRequests, 1);
  send('I', E_BPG, true);  // depends on what was dropped; not asked again so soon
  EXPECT_EQ(keyRequests, 1);
  ms = 2300;
  send('J', E_BPG, true);  // still no key frame after a second: asked again
  EXPECT_EQ(keyRequests, 2);
  send('K', E_UNKOWN, true);
  send('L', E_X264, true);
  send('M', E_BPG, true);
  {
    std::unique_lock<std::mutex> lock(gate.m);
    gate.open = true;
    gate.cv.notify_all();
    ASSERT_TRUE(gate.cv.wait_for(lock, std::chrono::seconds(30), [&] { return gate.firstSlices.size() >= 6; }))
        << "frames sent: " << gate.firstSlices;
  }
  a.Stop();
  EXPECT_EQ(gate.firstSlices, "ADEKLM");
  const CSluice::LiveStats st = a.GetLiveStats();
  EXPECT_EQ(st.framesDropped, 7u);  // B C, F G H, I, J
  EXPECT_EQ(st.keyRequests, 2u);
  CPipe& pipe = a;  // what the transport core reports to the camera's quality control
  EXPECT_EQ(pipe.GetLiveFramesDropped(), 7u);
}

// Small messages flagged to go ahead (a pointer, annotations) are not held behind the pictures
// waiting in the pipe: each goes before the waiting frames without the flag and after the flagged
// ones already waiting, so both kinds keep their own order. Without a live limit nothing waits.
TEST(SluiceLive, FlaggedMessagesGoAheadOfWaitingPicturesInTheirOrder) {
  for (const bool limited : {true, false}) {
    SCOPED_TRACE(limited ? "live limit" : "no live limit");
    CSluice a;
    Gate gate;
    int keyRequests = 0;
    a.SetCallBackForSendToNet(&gate, &Gate::ToNet);
    if (limited) a.SetLiveLimit(60000, &keyRequests, &CountKeyRequest);
    a.Start();
    auto send = [&](char tag, enTVP_X264_TYPE type, unsigned char flag, size_t size = 100) {
      const std::string f(size, tag);
      ASSERT_TRUE(a.SendData(f.data(), static_cast<unsigned int>(f.size()), type, flag));
    };
    send('A', E_X264, kPipeFlagLive, 12000);  // fills the transport's queue while the link is held
    send('B', E_BPG, kPipeFlagLive);
    send('C', E_BPG, 0);
    send('x', E_BPG, kPipeFlagAhead);
    send('D', E_UNKOWN, 0);
    send('y', E_BPG, kPipeFlagAhead);
    send('z', E_X264, kPipeFlagAhead);
    {
      std::unique_lock<std::mutex> lock(gate.m);
      gate.open = true;
      gate.cv.notify_all();
      ASSERT_TRUE(
          gate.cv.wait_for(lock, std::chrono::seconds(30), [&] { return gate.firstSlices.size() >= 7; }))
          << "frames sent: " << gate.firstSlices;
    }
    a.Stop();
    EXPECT_EQ(gate.firstSlices, limited ? "AxyzBCD" : "ABCxDyz");
    EXPECT_EQ(a.GetLiveStats().framesDropped, 0u);
  }
}

}  // namespace
