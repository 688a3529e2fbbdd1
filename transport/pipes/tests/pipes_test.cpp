// The reliable and unreliable pipes as the transport core drives them: through CPipe only,
// with the pipe owning every slice it is given.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mem_link.h"
#include "pipe_test_util.h"
#include "pipes/Sluice.h"
#include "pipes/Spillway.h"

namespace {

// A lossy one-way queue from a pipe's send-to-net to the peer pipe's OnRecvData.
class Wire {
 public:
  // The thread starts in the constructor body, once every member that Run uses has been
  // initialised.
  Wire(CPipe* to, double loss, uint32_t seed) : m_to(to), m_loss(loss), m_rng(seed) {
    m_thread = std::thread([this] { Run(); });
  }
  // Slices still queued at exit are not delivered. They are freed here after the join, when the
  // thread can no longer touch the queue.
  ~Wire() {
    {
      std::lock_guard<std::mutex> lock(m_m);
      m_exit = true;
    }
    m_cv.notify_one();
    m_thread.join();
    for (AVDSlice* s : m_q)
      AVDSlice_Free(s);
  }
  static void ToNet(void* ctx, AVDSlice* s, uint16_t, bool) { static_cast<Wire*>(ctx)->Push(*s); }
  // Queues a copy, so the sender may reuse or free its slice as soon as this returns. The lock
  // also covers m_rng, which concurrent pushes would otherwise share unguarded.
  void Push(const AVDSlice& s) {
    std::lock_guard<std::mutex> lock(m_m);
    if (m_loss > 0 && std::uniform_real_distribution<double>(0, 1)(m_rng) < m_loss) return;
    m_q.push_back(AVDSlice_Clone(s));
    m_cv.notify_one();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(m_m);
    for (;;) {
      m_cv.wait(lock, [this] { return m_exit || !m_q.empty(); });
      if (m_exit) return;
      AVDSlice* s = m_q.front();
      m_q.pop_front();
      // Delivery runs unlocked so that pushes can go on meanwhile. Holding the lock could deadlock
      // two wires whose pipes each send from within OnRecvData.
      lock.unlock();
      m_to->OnRecvData(s);  // the pipe owns it now
      lock.lock();
    }
  }
  CPipe* m_to;
  double m_loss;
  std::mt19937 m_rng;
  std::mutex m_m;
  std::condition_variable m_cv;
  std::deque<AVDSlice*> m_q;
  bool m_exit = false;
  std::thread m_thread;
};

using Frames = memlink::FrameLog;

// Data slices cross the lossy wires while a helper thread carries the loss reports directly
// between the pipes, so reports are never lost. All 60 frames must still arrive complete and in
// order.
TEST(Sluice, FramesCrossALossyLinkThroughThePipeInterface) {
  CSluice a, b;
  CPipe* pa = &a;
  CPipe* pb = &b;
  Frames atB;
  pa->SetMyNodeID(1);
  pb->SetMyNodeID(2);
  pa->SetPipeId(1);
  pb->SetPipeId(1);
  pb->SetCallbackForAppLayer(&atB, &Frames::OnFrame);
  // Declared after the pipes and so destroyed before them: each wire joins its thread while the
  // pipe it delivers to still exists.
  Wire ab(pb, 0.05, 11), ba(pa, 0.05, 12);
  pa->SetCallBackForSendToNet(&ab, &Wire::ToNet);
  pb->SetCallBackForSendToNet(&ba, &Wire::ToNet);
  pa->SetInitWindowLenth(1u << 30);
  pa->Start();
  pb->Start();
  // The core hands the handshake (request to one side, answer to the other) to the pipes,
  // which own it; a report slice handed over is freed as well.
  pa->OnRecvData(Handshake(1));
  pb->OnRecvData(Handshake(0));
  AVDSlice* report = AVDSlice_Alloc();
  report->type = kSliceReport;
  pb->OnRecvData(report);

  std::atomic<bool> stop{false};
  std::thread reporter([&] {
    // Stands in for the rate controller: each side's lists go to the other side.
    while (!stop.load()) {
      // Each side's lists describe what it has received, so they go to the opposite pipe, once in
      // each direction per round.
      for (auto [from, to] : {std::make_pair(pb, pa), std::make_pair(pa, pb)}) {
        DataNoMap drop, retx;
        from->GetDataDropList(drop);
        from->GetDataRetransmitList(retx);
        to->OnRecvDetMsg(drop, retx, from->GetRecvMaxDataNo());
      }
      // Passes on the highest number sent, since a slice lost at the very end has no later one to
      // reveal the gap. Zero means there is no number to report yet.
      if (uint32_t maxNo = pa->GetSendMaxDataNo()) {
        AVDSlice* s = AVDSlice_Alloc();
        s->type = kSliceMaxDataNo;
        // The high four bits carry pipe id 1, matching SetPipeId above.
        s->pipeFlags = 0x10;
        std::memcpy(s->payload + 2, &maxNo, 4);
        s->payloadLen = 6;
        pb->OnRecvData(s);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::vector<std::string> sent;
  for (int k = 0; k < 60; ++k) {
    // Lengths vary from 1 byte (k = 0) through 978 (k = 1) to 8794 (k = 9), so some frames fit in
    // one slice and others need several.
    sent.push_back(std::string(1 + (k * 977) % 9000, static_cast<char>('a' + k % 26)));
    ASSERT_TRUE(pa->SendData(sent.back().data(), sent.back().size(), k == 0 ? E_X264 : E_BPG, 0));
  }
  const bool ok = atB.WaitFor(sent.size());
  stop = true;
  reporter.join();
  pa->Stop();
  pb->Stop();
  // Checked only after the reporter is joined, because a failed ASSERT returns from the test and
  // destroying a joinable std::thread ends the process.
  ASSERT_TRUE(ok);
  for (size_t k = 0; k < sent.size(); ++k) {
    EXPECT_EQ(atB.got[k].first, sent[k]);
    // The id is the sender's, 1, and not the receiving pipe's own, 2.
    EXPECT_EQ(atB.got[k].second, 1);
  }
  EXPECT_EQ(pa->GetPipeId(), 1);
  EXPECT_EQ(pa->GetMyNodeID(), 1);
}

// The pipe is never started, yet it must take ownership of slices of differing types. No
// expectation observes the freeing itself, so a leak shows only under a memory checker.
TEST(Sluice, StoppedPipeFreesWhatItIsGiven) {
  CSluice p;
  CPipe* pipe = &p;
  for (int type : {0, 2, 9, 4, 200}) {
    AVDSlice* s = AVDSlice_Alloc();
    s->type = type;
    s->dataNo = 1;
    pipe->OnRecvData(s);
  }
  EXPECT_FALSE(pipe->SendData("x", 1, E_BPG, 0));  // not started
  EXPECT_EQ(pipe->GetBytesInVideoSendQue(), 0u);
}

// Copies number and payload, because CSpillway frees the slice once its callbacks return.
struct Slices {
  std::vector<std::pair<uint32_t, std::string>> got;
  static void OnSlice(void* ctx, const AVDSlice* s) {
    static_cast<Slices*>(ctx)->got.emplace_back(
        s->dataNo, std::string(reinterpret_cast<const char*>(s->payload), s->payloadLen));
  }
};

// Stores whole slices by value, because CSpillway refills the same slice for every send and a kept
// pointer would show only the latest frame.
struct Capture {
  std::vector<AVDSlice> slices;
  std::vector<uint16_t> lengths;
  std::vector<bool> paced;
  static void ToNet(void* ctx, AVDSlice* s, uint16_t len, bool paced) {
    auto* c = static_cast<Capture*>(ctx);
    c->slices.push_back(*s);
    c->lengths.push_back(len);
    c->paced.push_back(paced);
  }
};

TEST(Spillway, OneSlicePerFrame) {
  CSpillway tx, rx;
  CPipe* ptx = &tx;
  CPipe* prx = &rx;
  Capture cap;
  ptx->SetMyNodeID(5);
  ptx->SetPipeId(2);
  ptx->SetCallBackForSendToNet(&cap, &Capture::ToNet);
  ptx->Start();
  ASSERT_TRUE(ptx->SendData("hello", 5, E_BPG, 0));
  ASSERT_TRUE(ptx->SendData("key", 3, E_X264, 0));
  // One byte over the payload limit. This frame and the empty one are refused before reaching the
  // network, so only two slices are captured.
  std::string big(1401, 'x');
  EXPECT_FALSE(ptx->SendData(big.data(), 1401, E_BPG, 0));
  EXPECT_FALSE(ptx->SendData("", 0, E_BPG, 0));
  ASSERT_EQ(cap.slices.size(), 2u);
  EXPECT_EQ(cap.slices[0].dataNo, 1u);
  EXPECT_EQ(cap.slices[1].dataNo, 2u);
  // The 5 payload bytes plus a 14-byte header.
  EXPECT_EQ(cap.lengths[0], 19);
  EXPECT_FALSE(cap.paced[0]);
  EXPECT_EQ(cap.slices[0].pipeFlags, 0x20 | kSliceFlagFirst);
  EXPECT_EQ(cap.slices[1].pipeFlags, 0x20 | kSliceFlagFirst | kSliceFlagKeyFrame);
  EXPECT_EQ(cap.slices[0].nodeId, 5);

  Slices got;
  Frames frames;
  prx->SetCallbackForAppLayer1(&got, &Slices::OnSlice);
  prx->SetCallbackForAppLayer(&frames, &Frames::OnFrame);
  prx->Start();
  for (const AVDSlice& s : cap.slices)
    prx->OnRecvData(AVDSlice_Clone(s));
  // Reuses number 1 with an impossible length. The pipe must drop it before recording its number,
  // so the highest number read below stays 2 and neither callback sees a third frame.
  AVDSlice* bad = AVDSlice_Clone(cap.slices[0]);
  bad->payloadLen = 5000;  // never trusted
  prx->OnRecvData(bad);
  ASSERT_EQ(got.got.size(), 2u);
  EXPECT_EQ(got.got[0].second, "hello");
  EXPECT_EQ(got.got[1].second, "key");
  ASSERT_EQ(frames.got.size(), 2u);
  EXPECT_EQ(frames.got[0].second, 5);
  EXPECT_EQ(prx->GetRecvMaxDataNo(), 2u);
  // Starts with an entry so that an empty result proves the call cleared the map.
  DataNoMap m{{1, 1}};
  prx->GetDataDropList(m);
  EXPECT_TRUE(m.empty());
  // This pipe reports 0 here even after two sends.
  EXPECT_EQ(ptx->GetSendMaxDataNo(), 0u);

  ptx->Stop();
  EXPECT_FALSE(ptx->SendData("x", 1, E_BPG, 0));
  ptx->Start();
  ASSERT_TRUE(ptx->SendData("again", 5, E_BPG, 0));
  EXPECT_EQ(cap.slices.back().dataNo, 1u);  // numbering restarts
}

}  // namespace
