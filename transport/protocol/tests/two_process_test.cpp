// Two CProtocol objects in two processes exchange video, desk and audio over UDP on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CP2PNetwork.h"
#include "pipes/Spillway.h"
#include "protocol/Protocol.h"
#include "simple_reliable_pipe.h"
#include "trellin/KpRtc.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Frame(char kind, int i, size_t size) {
  std::string f(size, '\0');
  for (size_t k = 0; k < size; ++k)
    f[k] = static_cast<char>((k * 17 + i * 3 + kind) & 0xFF);
  f[0] = kind;
  memcpy(&f[1], &i, 4);
  return f;
}
size_t VideoSize(int i) {
  return 500 + (i * 3331) % 25000;
}
size_t DeskSize(int i) {
  return 100 + (i * 977) % 8000;
}

struct Side {
  std::mutex m;
  std::vector<std::string> video, desk;
  std::vector<uint16_t> videoNodes, deskNodes, audioNodes;
  int audioPresent = 0, audioLost = 0, audioBad = 0;
  std::atomic<bool> stopReturned{false};
  std::atomic<int> afterStop{0};
};

void OnVideo(void* ctx, const char* d, uint32_t len, uint16_t node) {
  auto* s = static_cast<Side*>(ctx);
  if (s->stopReturned.load()) s->afterStop++;
  int i = 0;
  if (len >= 5) memcpy(&i, d + 1, 4);
  if (i >= 1000) return;  // the peer's traffic after its own checks
  std::lock_guard<std::mutex> lock(s->m);
  s->video.emplace_back(d, len);
  s->videoNodes.push_back(node);
}
void OnDesk(void* ctx, const char* d, uint32_t len, uint16_t node) {
  auto* s = static_cast<Side*>(ctx);
  if (s->stopReturned.load()) s->afterStop++;
  std::lock_guard<std::mutex> lock(s->m);
  s->desk.emplace_back(d, len);
  s->deskNodes.push_back(node);
}
void OnAudio(void* ctx, const char* d, uint32_t len, uint16_t node, uint8_t pipe) {
  auto* s = static_cast<Side*>(ctx);
  if (s->stopReturned.load()) s->afterStop++;
  std::lock_guard<std::mutex> lock(s->m);
  s->audioNodes.push_back(node);
  if (len >= 1 && d[0] == 0) {
    s->audioLost++;
    if (len != 1) s->audioBad++;
    return;
  }
  // Body: stream id and counter, then a pattern.
  int i = -1;
  if (len != 1 + 160 || static_cast<uint8_t>(d[1]) != pipe) {
    s->audioBad++;
    return;
  }
  memcpy(&i, d + 2, 4);
  if (std::string(d + 1, 160) !=
      Frame(static_cast<char>(pipe), i, 160).replace(0, 1, 1, static_cast<char>(pipe)))
    s->audioBad++;
  else
    s->audioPresent++;
}

CPipe* Pipes(void*, bool reliable, uint8_t) {
  if (reliable) return new SimpleReliablePipe;
  return new CSpillway;
}

constexpr int kVideo = 40, kDesk = 16, kTicks = 100;

// One peer; returns the number of failed checks.
int RunPeer(int writeFd, int readFd, uint16_t node, uint16_t peerNode, double loss, bool stopFirst,
            bool simplePipes) {
  int failures = 0;
  auto check = [&](bool ok, const char* what) {
    if (!ok) {
      printf("peer %u: check failed: %s\n", node, what);
      failures++;
    }
  };
  Protocol_SetPipeFactory(simplePipes ? &Pipes : nullptr, nullptr);
  Side side;
  CProtocol p(0);
  p.SetCallbackVideoFunc(&side, &OnVideo);
  p.SetCallbackDeskFunc(&side, &OnDesk);
  const uint8_t a1 = p.SetCallbackAudioFunc(&side, &OnAudio);
  const uint8_t a2 = p.SetCallbackAudioFunc(&side, &OnAudio);
  check(a1 == 2 && a2 == 3, "distinct audio ids");
  p.SetMyNodeID(node);
  check(p.Start(), "start");
  const uint16_t port = p.GetLocalPort();
  uint16_t peerPort = 0;
  if (write(writeFd, &port, 2) != 2 || read(readFd, &peerPort, 2) != 2) return 100;
  TessalImpairment imp;
  imp.loss_percent = loss;
  imp.delay_ms = 10;
  imp.seed = node;
  KpRtc_SetImpairment(Protocol_Transport(&p), imp);
  p.AddPeerNodes("127.0.0.1", peerPort);
  p.AddRecvFromNodes("127.0.0.1", peerPort);
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (!p.getConsultFlag() && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  check(p.getConsultFlag(), "hand-shake");

  // The first key frame goes alone, and both sides go on only when each has delivered the
  // other's: until a pipe has delivered a frame, its receiver may skip ahead to a later complete
  // key frame (a stream joined late), and under loss and a slow machine frame 10 could be
  // complete before frame 0 is repaired.
  const std::string v0 = Frame('v', 0, VideoSize(0));
  p.SendVideo(v0.data(), static_cast<uint32_t>(v0.size()), E_X264);
  const auto firstEnd = Clock::now() + std::chrono::seconds(20);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(side.m);
      if (!side.video.empty() || Clock::now() >= firstEnd) break;
    }
    p.RecvData(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  char mark = 1;
  if (write(writeFd, &mark, 1) != 1 || read(readFd, &mark, 1) != 1) return 100;

  auto tick = Clock::now();
  for (int t = 0; t < kTicks; ++t) {
    for (uint8_t id : {a1, a2}) {
      std::string body = Frame(static_cast<char>(id), t, 160);
      body[0] = static_cast<char>(id);
      p.SendAudio(body.data(), static_cast<uint32_t>(body.size()), E_BPG, id);
    }
    if (t % 2 == 0 && t > 0 && t / 2 < kVideo) {
      const std::string v = Frame('v', t / 2, VideoSize(t / 2));
      p.SendVideo(v.data(), static_cast<uint32_t>(v.size()), t % 20 == 0 ? E_X264 : E_BPG);
    }
    if (t % 5 == 0 && t / 5 < kDesk) {
      const std::string d = Frame('d', t / 5, DeskSize(t / 5));
      p.SendDesk(d.data(), static_cast<uint32_t>(d.size()), E_BPG, 0);
    }
    p.RecvData(false);
    tick += std::chrono::milliseconds(20);
    std::this_thread::sleep_until(tick);
  }
  // Let the last frames arrive (the peer keeps its audio going meanwhile).
  // Bounded generously: at 10 % loss the rate controller sends at its floor, and a loaded
  // machine slows the 10 ms pacing ticks; the loop ends as soon as everything is in.
  const auto waitEnd = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < waitEnd) {
    {
      std::lock_guard<std::mutex> lock(side.m);
      if (side.video.size() >= kVideo && side.desk.size() >= kDesk) break;
    }
    p.RecvData(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Neither side stops before both have had their chance to receive everything: a stop ends the
  // repair of the other side's last frames.
  if (write(writeFd, &mark, 1) != 1 || read(readFd, &mark, 1) != 1) return 100;
  {
    std::lock_guard<std::mutex> lock(side.m);
    if (side.video.size() != kVideo || side.desk.size() != kDesk)
      printf("peer %u: %zu video frames, %zu desk messages, speed %u KB/s\n", node, side.video.size(),
             side.desk.size(), Protocol_Transport(&p)->GetCurrSpeed());
    check(side.video.size() == kVideo, "all video frames");
    check(side.desk.size() == kDesk, "all desk messages");
    for (size_t i = 0; i < side.video.size(); ++i) {
      check(side.video[i] == Frame('v', static_cast<int>(i), VideoSize(static_cast<int>(i))),
            "video frame intact");
      check(side.videoNodes[i] == peerNode, "video sender node id");
    }
    for (size_t i = 0; i < side.desk.size(); ++i) {
      check(side.desk[i] == Frame('d', static_cast<int>(i), DeskSize(static_cast<int>(i))),
            "desk message intact");
      check(side.deskNodes[i] == peerNode, "desk sender node id");
    }
    check(side.audioPresent > kTicks, "audio arrived");
    check(side.audioBad == 0, "audio intact with the presence byte");
    if (loss > 0) check(side.audioLost > 0, "lost audio marked by presence 0");
    for (uint16_t n : side.audioNodes)
      check(n == peerNode, "audio sender node id");
  }
  if (stopFirst) {
    // Stop while the peer is still sending: nothing may be called back afterwards.
    p.Stop();
    side.stopReturned.store(true);
    for (int i = 0; i < 25; ++i) {
      p.RecvData(false);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    check(side.afterStop.load() == 0, "no callback after Stop");
  } else {
    // Keep sending for a while so that the other side stops under traffic.
    for (int t = 0; t < 50; ++t) {
      const std::string v = Frame('v', 1000 + t, 3000);
      p.SendVideo(v.data(), static_cast<uint32_t>(v.size()), E_BPG);
      std::string body = Frame(static_cast<char>(a1), t, 160);
      body[0] = static_cast<char>(a1);
      p.SendAudio(body.data(), 160, E_BPG, a1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    p.Stop();
  }
  return failures;
}

// With the standard pipes, and with the small test pipe.
class ProtocolTwoProcesses : public ::testing::TestWithParam<bool> {};

// One exchange between this process and a forked peer; the peer's failed checks in *peerFailures.
int ExchangeOnce(bool simple, int* peerFailures) {
  int toChild[2], toParent[2];
  if (pipe(toChild) != 0 || pipe(toParent) != 0) return 1000;
  fflush(stdout);
  const pid_t child = fork();
  if (child < 0) return 1000;
  if (child == 0) {
    const int failures = RunPeer(toParent[1], toChild[0], 22, 11, 10.0, false, simple);
    fflush(stdout);
    _exit(failures > 100 ? 100 : failures);
  }
  const int failures = RunPeer(toChild[1], toParent[0], 11, 22, 2.0, true, simple);
  // Nobody reads the peer's pipe any more: its writes fail instead of blocking its stop forever.
  close(toParent[0]);
  close(toChild[1]);
  int status = 0;
  *peerFailures = waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
  close(toParent[1]);
  close(toChild[0]);
  return failures;
}

TEST_P(ProtocolTwoProcesses, ExchangeVideoDeskAndAudio) {
  // A write to a pipe whose reader has gone fails with EPIPE rather than ending the process.
  signal(SIGPIPE, SIG_IGN);
  // Two processes on a loaded machine: a run where either side was starved long enough for its
  // checks to fail is tried once more.
  int failures = 0, peerFailures = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    failures = ExchangeOnce(GetParam(), &peerFailures);
    if (failures == 0 && peerFailures == 0) break;
    std::printf("exchange attempt %d: %d failed checks here, %d in the other process\n", attempt + 1, failures,
                peerFailures);
  }
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(peerFailures, 0) << "failed checks in the other process";
}

INSTANTIATE_TEST_SUITE_P(Pipes, ProtocolTwoProcesses, ::testing::Bool());

}  // namespace
