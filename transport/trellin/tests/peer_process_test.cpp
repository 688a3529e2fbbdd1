// A transport core talking to trellin-peer running as its own process.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "peer_fixture.h"

// Tests a transport core against a trellin-peer process over loopback. PeerProcess starts the
// program and reads the ports it chose from its standard output; the tests then connect, wait for
// the session flag and send frames that MakeFrame can build again for comparison. Callbacks fill a
// Received while the test thread polls it, both under its mutex. One test has its frames echoed,
// the other passes them through a relay between two Endpoints.
extern char** environ;

namespace {

class PeerProcess {
 public:
  explicit PeerProcess(std::vector<std::string> args) {
    int out[2];
    // On failure pid_ stays -1 and out_ null, so ReadValue returns -1 and the destructor has
    // nothing to do.
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    // The program's path comes first, as argv[0]. It must go in before the pointers below are
    // taken, because inserting moves the strings.
    args.insert(args.begin(), TRELLIN_PEER_PATH);
    std::vector<char*> argv;
    for (std::string& a : args)
      argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // After a failed spawn the value of pid_ is unspecified, so it is set back to -1 for the tests
    // and the destructor to check.
    if (posix_spawn(&pid_, TRELLIN_PEER_PATH, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop its write end, or fgets would never see the end of output after the
    // child exits.
    close(out[1]);
    out_ = fdopen(out[0], "r");
  }
  ~PeerProcess() {
    // The check matters: kill with -1 would signal every process it may reach. Waiting afterwards
    // reaps the child.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (out_) fclose(out_);
  }
  // Reads lines until one starts with key; its number.
  int ReadValue(const char* key) {
    char line[256];
    while (out_ && fgets(line, sizeof(line), out_)) {
      // The whole first word must match, so "relay-port 5000" does not answer for "port". Lines
      // passed over are gone, so keys must be asked for in the order they are printed.
      unsigned v = 0;
      char k[64] = {};
      if (sscanf(line, "%63s %u", k, &v) == 2 && strcmp(k, key) == 0) return static_cast<int>(v);
    }
    return -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

TEST(TrellinPeerProcess, EchoesFramesOnEveryPipe) {
  // The standard pipes on both sides (the relay test below uses the small test pipe).
  PeerProcess peer({"--port", "0", "--node", "77", "--seconds", "60", "--bandwidth", "20000", "--impair",
                    "loss=3,delay=5,seed=3"});
  ASSERT_GT(peer.pid(), 0);
  const int port = peer.ReadValue("port");
  ASSERT_GT(port, 0);

  CKPRtc* rtc = CKPRtc::CreateKpRtcInstance(0);
  Received rx;
  PipeCtx c0{&rx, 0}, c1{&rx, 1};
  rtc->CreatePipe(&c0, &OnFrame, true, 0);
  rtc->CreatePipe(&c1, &OnFrame, true, 1);
  rtc->CreateUnReliablePipe(&rx, &OnUnreliable, 2);
  rtc->SetMyNodeID(5);
  rtc->SetInitBandWidth(20000);
  rtc->Start();
  rtc->AddPeerNodes("127.0.0.1", static_cast<uint16_t>(port));
  rtc->AddRecvFromNodes("127.0.0.1", static_cast<uint16_t>(port));
  ASSERT_TRUE(WaitUntil([&] { return rtc->getConsultFlag(); }));

  const int n = 20;
  for (int i = 0; i < n; ++i) {
    // Sizes run from 1000 to 14300 bytes (1000 + 19 * 700), so the later frames need several
    // packets.
    const std::string f0 = MakeFrame(0, i, 1000 + i * 700);
    const std::string f1 = MakeFrame(1, i, 300 + i * 50);
    const std::string u = MakeFrame(2, i, 200);
    rtc->SendData(0, f0.data(), static_cast<unsigned int>(f0.size()), E_BPG, 0);
    rtc->SendData(1, f1.data(), static_cast<unsigned int>(f1.size()), E_BPG, 0);
    rtc->SendData(2, u.data(), static_cast<unsigned int>(u.size()), E_BPG, 0);
  }
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(rx.m);
    // Pipe 2 is unreliable and may lose frames, so the wait covers pipes 0 and 1 alone; for pipe 2
    // one arrival is enough below.
    return rx.frames[0].size() == n && rx.frames[1].size() == n;
  }));
  std::lock_guard<std::mutex> lock(rx.m);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(rx.frames[0][i], MakeFrame(0, i, 1000 + i * 700));
    EXPECT_EQ(rx.frames[1][i], MakeFrame(1, i, 300 + i * 50));
    EXPECT_EQ(rx.nodes[0][i], 77);
  }
  EXPECT_GT(rx.frames[2].size(), 0u);
  rtc->Stop();
  CKPRtc::DeleteKpRtcInstance(rtc);
}

// c0 and c1 point at this object's own rx, so an Endpoint must stay where it was built. The
// destructor deletes rtc before the members go, while the callbacks' targets still exist.
struct Endpoint {
  CKPRtc* rtc = CKPRtc::CreateKpRtcInstance(0);
  Received rx;
  PipeCtx c0{&rx, 0}, c1{&rx, 1};
  Endpoint(uint16_t node, int peerPort) {
    // Comes before CreatePipe so that these pipes are the small ones, matching the relay's
    // --simple-pipes.
    KpRtc_SetPipeFactory(rtc, &TestPipeFactory, nullptr);
    rtc->CreatePipe(&c0, &OnFrame, true, 0);
    rtc->CreatePipe(&c1, &OnFrame, true, 1);
    rtc->CreateUnReliablePipe(&rx, &OnUnreliable, 2);
    rtc->SetMyNodeID(node);
    rtc->SetInitBandWidth(20000);
    rtc->Start();
    rtc->AddPeerNodes("127.0.0.1", static_cast<uint16_t>(peerPort));
    rtc->AddRecvFromNodes("127.0.0.1", static_cast<uint16_t>(peerPort));
  }
  ~Endpoint() {
    rtc->Stop();
    CKPRtc::DeleteKpRtcInstance(rtc);
  }
};

TEST(TrellinPeerProcess, RelaysBetweenTwoPeers) {
  PeerProcess relay({"--mode", "relay", "--port", "0", "--relay-port", "0", "--simple-pipes", "--node", "50",
                     "--seconds", "60", "--bandwidth", "20000"});
  ASSERT_GT(relay.pid(), 0);
  const int port = relay.ReadValue("port");
  const int relayPort = relay.ReadValue("relay-port");
  ASSERT_GT(port, 0);
  ASSERT_GT(relayPort, 0);
  // Each endpoint knows only its own port of the relay, so a frame can reach the other side only
  // through it.
  Endpoint a(1, port), b(2, relayPort);
  ASSERT_TRUE(WaitUntil([&] { return a.rtc->getConsultFlag() && b.rtc->getConsultFlag(); }));
  const int n = 10;
  for (int i = 0; i < n; ++i) {
    const std::string f = MakeFrame(0, i, 2000 + i * 300);
    a.rtc->SendData(0, f.data(), static_cast<unsigned int>(f.size()), E_BPG, 0);
    const std::string g = MakeFrame(1, i, 500);
    b.rtc->SendData(1, g.data(), static_cast<unsigned int>(g.size()), E_BPG, 0);
  }
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> la(a.rx.m);
    std::lock_guard<std::mutex> lb(b.rx.m);
    return b.rx.frames[0].size() == n && a.rx.frames[1].size() == n;
  }));
  std::lock_guard<std::mutex> la(a.rx.m);
  std::lock_guard<std::mutex> lb(b.rx.m);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(b.rx.frames[0][i], MakeFrame(0, i, 2000 + i * 300));
    EXPECT_EQ(a.rx.frames[1][i], MakeFrame(1, i, 500));
    EXPECT_EQ(b.rx.nodes[0][i], 50);  // the relay's own node id
  }
}

}  // namespace
