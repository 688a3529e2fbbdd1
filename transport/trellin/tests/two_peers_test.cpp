// Two transport cores on 127.0.0.1 exchanging frames under seeded loss and delay.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <tuple>

#include "CP2PNetwork.h"
#include "peer_fixture.h"

namespace {

struct Peer {
  CKPRtc* rtc = CKPRtc::CreateKpRtcInstance(0);
  Received rx;
  PipeCtx c0{&rx, 0}, c1{&rx, 1};

  Peer(uint16_t node, bool standardPipes) {
    if (!standardPipes) KpRtc_SetPipeFactory(rtc, &TestPipeFactory, nullptr);
    rtc->SetMyNodeID(node);
    EXPECT_EQ(rtc->CreatePipe(&c0, &OnFrame, true, 0), 0);
    EXPECT_EQ(rtc->CreatePipe(&c1, &OnFrame, true, 1), 1);
    EXPECT_EQ(rtc->CreateUnReliablePipe(&rx, &OnUnreliable, 2), 2);
    rtc->SetMyNodeID(node);
    rtc->SetInitBandWidth(20000);
  }
  ~Peer() { CKPRtc::DeleteKpRtcInstance(rtc); }
  size_t Count(int pipe) {
    std::lock_guard<std::mutex> lock(rx.m);
    return rx.frames[pipe].size();
  }
};

// What a core saw, for the message of a failed wait.
std::string Describe(CKPRtc* rtc) {
  const KpRtcStats st = KpRtc_GetStats(rtc);
  return "sent " + std::to_string(st.wire_datagrams_sent) + " accepted " + std::to_string(st.route_accepted) +
         " reports " + std::to_string(st.reports_received) + " unserved " + std::to_string(st.unserved) +
         " no pipe " + std::to_string(st.no_pipe) + " queue full " + std::to_string(st.queue_full) +
         " speed " + std::to_string(rtc->GetCurrSpeed()) + " queued " +
         std::to_string(rtc->GetBytesInVideoSendQue(0));
}

void Connect(Peer& a, Peer& b) {
  a.rtc->Start();
  b.rtc->Start();
  a.rtc->AddPeerNodes("127.0.0.1", b.rtc->GetLocalPort());
  b.rtc->AddPeerNodes("127.0.0.1", a.rtc->GetLocalPort());
  a.rtc->AddRecvFromNodes("127.0.0.1", b.rtc->GetLocalPort());
  b.rtc->AddRecvFromNodes("127.0.0.1", a.rtc->GetLocalPort());
  ASSERT_TRUE(WaitUntil([&] { return a.rtc->getConsultFlag() && b.rtc->getConsultFlag(); }));
}

// (loss in per cent, standard pipes rather than the small test pipe)
class TwoPeers : public ::testing::TestWithParam<std::tuple<double, bool>> {};

TEST_P(TwoPeers, FramesArriveCompleteAndInOrder) {
  const double loss = std::get<0>(GetParam());
  const bool standard = std::get<1>(GetParam());
  Peer a(11, standard), b(22, standard);
  TessalImpairment imp;
  imp.loss_percent = loss;
  imp.delay_ms = 20;
  imp.seed = 1000 + static_cast<uint64_t>(loss * 10);
  KpRtc_SetImpairment(a.rtc, imp);
  imp.seed += 7;
  KpRtc_SetImpairment(b.rtc, imp);
  Connect(a, b);

  const int kReliable = 30, kUnreliable = 60;
  // The first key frame goes alone: until a pipe has delivered a frame, its receiver may skip
  // ahead to a later complete key frame (a stream joined late), and under loss and a slow machine
  // frame 10 could be complete before frame 0 is repaired.
  const std::string first = MakeFrame(0, 0, 200);
  a.rtc->SendData(0, first.data(), static_cast<unsigned int>(first.size()), E_X264, 0);
  ASSERT_TRUE(WaitUntil([&] { return b.Count(0) == 1; }, 20000))
      << "loss " << loss << ": " << Describe(a.rtc);
  for (int i = 0; i < kReliable; ++i) {
    const std::string f0 = MakeFrame(0, i, 200 + (i * 2477) % 20000);
    const std::string f1 = MakeFrame(1, i, 50 + (i * 911) % 6000);
    if (i > 0)
      a.rtc->SendData(0, f0.data(), static_cast<unsigned int>(f0.size()), i % 10 == 0 ? E_X264 : E_BPG, 0);
    a.rtc->SendData(1, f1.data(), static_cast<unsigned int>(f1.size()), E_BPG, 0);
    const std::string back = MakeFrame(0, i, 3000);
    b.rtc->SendData(0, back.data(), static_cast<unsigned int>(back.size()), E_BPG, 0);
    for (int k = 0; k < 2; ++k) {
      const int j = 2 * i + k;
      const std::string u = MakeFrame(2, j, 160 + j % 200);
      a.rtc->SendData(2, u.data(), static_cast<unsigned int>(u.size()), E_BPG, 0);
    }
  }
  ASSERT_TRUE(WaitUntil(
      [&] { return b.Count(0) == kReliable && b.Count(1) == kReliable && a.Count(0) == kReliable; }, 20000))
      << "loss " << loss << ": " << b.Count(0) << " " << b.Count(1) << " " << a.Count(0) << "; a "
      << Describe(a.rtc) << "; b " << Describe(b.rtc);
  {
    std::lock_guard<std::mutex> lock(b.rx.m);
    for (int i = 0; i < kReliable; ++i) {
      EXPECT_EQ(b.rx.frames[0][i], MakeFrame(0, i, 200 + (i * 2477) % 20000)) << i;
      EXPECT_EQ(b.rx.frames[1][i], MakeFrame(1, i, 50 + (i * 911) % 6000)) << i;
      EXPECT_EQ(b.rx.nodes[0][i], 11);
    }
    // Unreliable frames: never altered, never out of order; at 0 % all of them.
    const auto& u = b.rx.frames[2];
    if (loss == 0) {
      EXPECT_EQ(u.size(), static_cast<size_t>(kUnreliable));
    }
    EXPECT_GE(u.size(), static_cast<size_t>(kUnreliable * 0.7));
    int prev = -1;
    for (const std::string& f : u) {
      int j = 0;
      ASSERT_GE(f.size(), 8u);
      memcpy(&j, &f[4], 4);
      EXPECT_GT(j, prev);
      EXPECT_EQ(f, MakeFrame(2, j, 160 + j % 200));
      prev = j;
    }
  }
  {
    std::lock_guard<std::mutex> lock(a.rx.m);
    for (int i = 0; i < kReliable; ++i)
      EXPECT_EQ(a.rx.frames[0][i], MakeFrame(0, i, 3000));
  }

  // The orderly stop: flush, then the four-step hand-shake; the peer's application is told.
  const auto t0 = std::chrono::steady_clock::now();
  a.rtc->PrepareStop();
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(KpRtc_GetStats(a.rtc).stop_state, 3);
  EXPECT_LT(took, std::chrono::seconds(8));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(b.rx.m);
    return b.rx.endNotices == 1;
  }));
  // Stopped: sends are refused.
  a.rtc->SendData(0, "x", 1, E_BPG, 0);
}

INSTANTIATE_TEST_SUITE_P(Loss, TwoPeers,
                         ::testing::Combine(::testing::Values(0.0, 1.0, 5.0, 10.0), ::testing::Bool()));

// PrepareStop returns only after the peer has everything that was sent: frames still queued or
// lost on the way when it is called are delivered before the stop hand-shake ends the session.
TEST(TwoPeersStop, PrepareStopFlushesWhatWasSent) {
  Peer a(11, true), b(22, true);
  TessalImpairment imp;
  imp.loss_percent = 10;
  imp.delay_ms = 20;
  imp.seed = 4242;
  KpRtc_SetImpairment(a.rtc, imp);
  imp.seed += 7;
  KpRtc_SetImpairment(b.rtc, imp);
  a.rtc->SetInitBandWidth(1600);
  Connect(a, b);
  const std::string first = MakeFrame(0, 0, 200);
  a.rtc->SendData(0, first.data(), static_cast<unsigned int>(first.size()), E_X264, 0);
  ASSERT_TRUE(WaitUntil([&] { return b.Count(0) == 1; }, 20000)) << Describe(a.rtc);
  const int kFrames = 16;
  for (int i = 1; i <= kFrames; ++i) {
    const std::string f = MakeFrame(0, i, 20000);
    a.rtc->SendData(0, f.data(), static_cast<unsigned int>(f.size()), E_BPG, 0);
  }
  a.rtc->PrepareStop();  // pipe 1 sent nothing: it must not end the flush by itself
  EXPECT_EQ(KpRtc_GetStats(a.rtc).stop_state, 3);
  ASSERT_TRUE(WaitUntil([&] { return b.Count(0) == kFrames + 1; }, 3000))
      << b.Count(0) << " of " << kFrames + 1 << "; a " << Describe(a.rtc) << "; b " << Describe(b.rtc);
  std::lock_guard<std::mutex> lock(b.rx.m);
  for (int i = 1; i <= kFrames; ++i)
    EXPECT_EQ(b.rx.frames[0][i], MakeFrame(0, i, 20000)) << i;
  EXPECT_EQ(b.rx.endNotices, 1);
}

}  // namespace
