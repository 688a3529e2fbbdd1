// trellin-peer: a transport peer for manual runs and cross-process tests.
//
// It opens one transport core on a UDP port, answers hand-shakes, and echoes every frame it
// receives back on the pipe it came from (echo), only counts them (sink), or forwards them to a
// second peer through a second core (relay).
//
//   trellin-peer [--port N] [--peer IP:PORT] [--mode echo|sink|relay]
//                [--relay-port N --relay-peer IP:PORT] [--node ID] [--seconds S]
//                [--impair loss=5,delay=20,...] [--bandwidth KBIT] [--simple-pipes]
//
// The first line on standard output is "port <n>" (and "relay-port <n>" in relay mode).
#include <arpa/inet.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "CP2PNetwork.h"
#include "pipes/Spillway.h"
#include "simple_reliable_pipe.h"
#include "trellin/KpRtc.h"

namespace {

// The handler does nothing but this atomic store, as little else is allowed in a signal handler;
// the loop in main polls the flag.
std::atomic<bool> g_quit{false};
void OnSignal(int) {
  g_quit.store(true);
}

// Zero or empty means not set: seconds 0 runs until a signal, bandwidth 0 leaves the core's own
// setting, and an empty peerIp adds no peer.
struct Options {
  unsigned short port = 0;
  std::string peerIp;
  unsigned short peerPort = 0;
  std::string mode = "echo";
  unsigned short relayPort = 0;
  std::string relayIp;
  unsigned short relayPeerPort = 0;
  uint16_t node = 1;
  double seconds = 0;
  std::string impair;
  unsigned int bandwidth = 0;
  bool simplePipes = false;
};

// Splits at the last colon and takes numeric IPv4 only, since inet_pton resolves no host names. On
// failure *ip may already be overwritten, while *port is untouched.
bool ParseAddress(const char* text, std::string* ip, unsigned short* port) {
  const char* colon = strrchr(text, ':');
  if (!colon) return false;
  *ip = std::string(text, colon - text);
  in_addr a{};
  if (inet_pton(AF_INET, ip->c_str(), &a) != 1) return false;
  char* end = nullptr;
  const long p = strtol(colon + 1, &end, 10);
  // An empty port parses as 0 and so fails the range test; "80x" fails because end stops at the x.
  if (*end != '\0' || p < 1 || p > 65535) return false;
  *port = static_cast<unsigned short>(p);
  return true;
}

bool ParseNumber(const char* text, long lo, long hi, long* out) {
  char* end = nullptr;
  const long v = strtol(text, &end, 10);
  // Empty text needs its own test, because strtol returns 0 for it and 0 can lie within the range.
  if (!*text || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

void Usage() {
  fprintf(stderr,
          "usage: trellin-peer [--port N] [--peer IP:PORT] [--mode echo|sink|relay]\n"
          "                    [--relay-port N --relay-peer IP:PORT] [--node ID] [--seconds S]\n"
          "                    [--impair SPEC] [--bandwidth KBIT] [--simple-pipes]\n");
}

// Replaces the reliable pipes only; unreliable ones are still CSpillway.
CPipe* SimplePipes(void*, bool reliable, uint8_t) {
  if (reliable) return new SimpleReliablePipe;
  return new CSpillway;
}

// Holds its own copy of the frame, so SendLoop can send it after the receive callback has
// returned.
struct Job {
  int side;  // which core received it
  uint16_t pipe;
  std::string frame;
};

// Joins one or two cores to a single sending thread: receive callbacks queue jobs and SendLoop
// sends them. Close must follow Open, even a failed one, to stop the thread and delete the cores.
class Peer {
 public:
  explicit Peer(const Options& o) : opt_(o) {}

  bool Open() {
    rtc_[0] = CKPRtc::CreateKpRtcInstance(opt_.port);
    if (opt_.mode == "relay") rtc_[1] = CKPRtc::CreateKpRtcInstance(opt_.relayPort);
    for (int s = 0; s < 2; ++s) {
      if (!rtc_[s]) continue;
      // The factory has to be in place before CreatePipe below asks for pipes.
      if (opt_.simplePipes) KpRtc_SetPipeFactory(rtc_[s], &SimplePipes, nullptr);
      if (!opt_.impair.empty()) {
        TessalImpairment imp;
        if (!Tessal_ParseImpairment(opt_.impair, &imp)) return false;
        KpRtc_SetImpairment(rtc_[s], imp);
      }
      // The callbacks get the address of these entries, so they are members and outlive the cores
      // deleted in Close.
      ctx_[s][0] = {this, s, 0};
      ctx_[s][1] = {this, s, 1};
      rtc_[s]->CreatePipe(&ctx_[s][0], &Peer::OnFrame, true, 0);
      rtc_[s]->CreatePipe(&ctx_[s][1], &Peer::OnFrame, true, 1);
      // One context serves all three pipes, as OnUnreliable takes the pipe number from its
      // argument and only the side from the context.
      for (uint8_t p : {2, 4, 5})
        rtc_[s]->CreateUnReliablePipe(&ctx_[s][0], &Peer::OnUnreliable, p);
      rtc_[s]->SetMyNodeID(opt_.node);
      if (opt_.bandwidth) rtc_[s]->SetInitBandWidth(opt_.bandwidth);
      rtc_[s]->Start();
    }
    if (!rtc_[0]) return false;
    printf("port %u\n", rtc_[0]->GetLocalPort());
    if (rtc_[1]) printf("relay-port %u\n", rtc_[1]->GetLocalPort());
    // Output to a pipe is buffered in full, so without the flush a process waiting for the port
    // would not see it yet.
    fflush(stdout);
    if (!opt_.peerIp.empty()) {
      rtc_[0]->AddPeerNodes(opt_.peerIp, opt_.peerPort);
      rtc_[0]->AddRecvFromNodes(opt_.peerIp, opt_.peerPort);
    }
    if (rtc_[1] && !opt_.relayIp.empty()) {
      rtc_[1]->AddPeerNodes(opt_.relayIp, opt_.relayPeerPort);
      rtc_[1]->AddRecvFromNodes(opt_.relayIp, opt_.relayPeerPort);
    }
    // Started last, when rtc_ no longer changes, because SendLoop reads it without the lock.
    // Frames that arrive earlier wait in jobs_.
    sender_ = std::thread([this] { SendLoop(); });
    return true;
  }

  // The sender is joined before any core is deleted, since it calls into them outside the mutex.
  // Frames still queued are dropped.
  void Close() {
    {
      std::lock_guard<std::mutex> lock(m_);
      quit_ = true;
    }
    cv_.notify_all();
    if (sender_.joinable()) sender_.join();
    for (CKPRtc*& r : rtc_) {
      if (r) r->Stop();
      CKPRtc::DeleteKpRtcInstance(r);
      r = nullptr;
    }
  }

  void PrintStats() {
    printf("frames in %llu, out %llu, bytes in %llu\n", static_cast<unsigned long long>(framesIn_.load()),
           static_cast<unsigned long long>(framesOut_.load()),
           static_cast<unsigned long long>(bytesIn_.load()));
    fflush(stdout);
  }

 private:
  struct Ctx {
    Peer* self;
    int side;
    uint16_t pipe;
  };

  static void OnFrame(void* ctx, const char* frame, const unsigned int& len, const unsigned short&) {
    auto* c = static_cast<Ctx*>(ctx);
    // A call without data is neither counted nor sent on.
    if (!frame || len == 0) return;
    c->self->Received(c->side, c->pipe, frame, len);
  }

  static void OnUnreliable(void* ctx, unsigned int, const char* data, unsigned int len, unsigned short,
                           unsigned char pipe) {
    auto* c = static_cast<Ctx*>(ctx);
    c->self->Received(c->side, pipe, data, len);
  }

  void Received(int side, uint16_t pipe, const char* data, unsigned int len) {
    framesIn_++;
    bytesIn_ += len;
    if (opt_.mode == "sink") return;
    {
      std::lock_guard<std::mutex> lock(m_);
      // The shift binds first, so the limit is 67108864 bytes. The test comes before the addition,
      // so the last frame accepted may go past it. A frame dropped here still counts as received.
      if (queued_ > 64u << 20) return;  // the way out is far slower than the way in
      queued_ += len;
      jobs_.push_back(Job{side, pipe, std::string(data, len)});
    }
    cv_.notify_one();
  }

  void SendLoop() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return quit_ || !jobs_.empty(); });
      if (quit_) return;
      Job j = std::move(jobs_.front());
      jobs_.pop_front();
      queued_ -= j.frame.size();
      // Unlocked while sending, so that receive callbacks can go on queuing.
      lock.unlock();
      // In relay mode 1 - side picks the other core: what core 0 received leaves through core 1,
      // and the reverse. The pipe number stays the same.
      CKPRtc* out = opt_.mode == "relay" ? rtc_[1 - j.side] : rtc_[j.side];
      if (out) {
        const unsigned int n = static_cast<unsigned int>(j.frame.size());
        out->SendData(j.pipe, j.frame.data(), n, E_BPG, 0);
        // Counts frames handed to the core, whatever becomes of them there.
        framesOut_++;
      }
      lock.lock();
    }
  }

  Options opt_;
  CKPRtc* rtc_[2] = {nullptr, nullptr};
  Ctx ctx_[2][2];
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  size_t queued_ = 0;
  bool quit_ = false;
  std::thread sender_;
  std::atomic<uint64_t> framesIn_{0}, framesOut_{0}, bytesIn_{0};
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    long n = 0;
    // The one option without a value, so it is handled before v is required.
    if (a == "--simple-pipes") {
      o.simplePipes = true;
      continue;
    }
    if (!v) {
      Usage();
      return 2;
    }
    ++i;
    // Name and value are tested together: a known name with a bad value, such as --port 70000,
    // matches no branch and ends in the usage text. The address branches are empty because
    // ParseAddress has already stored the result.
    if (a == "--port" && ParseNumber(v, 0, 65535, &n)) {
      o.port = static_cast<unsigned short>(n);
    } else if (a == "--relay-port" && ParseNumber(v, 0, 65535, &n)) {
      o.relayPort = static_cast<unsigned short>(n);
    } else if (a == "--peer" && ParseAddress(v, &o.peerIp, &o.peerPort)) {
    } else if (a == "--relay-peer" && ParseAddress(v, &o.relayIp, &o.relayPeerPort)) {
    } else if (a == "--mode" && (!strcmp(v, "echo") || !strcmp(v, "sink") || !strcmp(v, "relay"))) {
      o.mode = v;
    } else if (a == "--node" && ParseNumber(v, 0, 65535, &n)) {
      o.node = static_cast<uint16_t>(n);
    } else if (a == "--seconds" && ParseNumber(v, 0, 86400 * 7, &n)) {
      o.seconds = static_cast<double>(n);
    } else if (a == "--bandwidth" && ParseNumber(v, 640, 10000000, &n)) {
      o.bandwidth = static_cast<unsigned int>(n);
    } else if (a == "--impair") {
      // Parsed here only to reject a bad text early; Open parses the stored string again for each
      // core.
      TessalImpairment check;
      if (!Tessal_ParseImpairment(v, &check)) {
        fprintf(stderr, "trellin-peer: bad impairment \"%s\"\n", v);
        return 2;
      }
      o.impair = v;
    } else {
      Usage();
      return 2;
    }
  }
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  // With this, writing to a closed output returns an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  Peer peer(o);
  if (!peer.Open()) {
    fprintf(stderr, "trellin-peer: could not open the transport\n");
    peer.Close();
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  auto nextStats = start + std::chrono::seconds(1);
  while (!g_quit.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto now = std::chrono::steady_clock::now();
    if (o.seconds > 0 && now - start >= std::chrono::duration<double>(o.seconds)) break;
    if (now >= nextStats) {
      peer.PrintStats();
      // Counted from the previous due time, not from now, so the delays of the 50 ms sleep do not
      // add up.
      nextStats += std::chrono::seconds(1);
    }
  }
  peer.PrintStats();
  peer.Close();
  return 0;
}
