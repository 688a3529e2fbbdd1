// Transport over UDP on loopback: one sender and one receiver process, seeded loss and delay
// from the socket layer's impairment hook.
//
// For each scenario (loss 0/1/5/10 %, round trip 0/40 ms) the sender streams 25 fps video at
// 1.5 Mbit/s on reliable pipe 0 and 20 ms audio packets on unreliable pipe 2 for --seconds; the
// receiver reports goodput, frame delay percentiles (send call to delivery callback), frames
// delivered, and both sides' CPU time. A last scenario measures how long the rate controller
// takes to reach 4 Mbit/s on a clean link with a sender that always has data.
//
//   transport_udp_bench [--seconds S] [--simple-pipes] [--init-kbps K] [--ramp-limit S] [--no-ramp]
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CP2PNetwork.h"
#include "pipes/Spillway.h"
#include "simple_reliable_pipe.h"
#include "trellin/KpRtc.h"
#include "two_process.h"

namespace {

using transport_bench::Connect;
using transport_bench::NowNs;
using transport_bench::Pct;
using transport_bench::ReadAll;
using transport_bench::WriteAll;

// Main points this at a duplicate of descriptor 1 before the first run, so rows still reach the
// original output after stdout has been reopened on /dev/null.
FILE* g_table = stdout;  // the results; the libraries' own lines go elsewhere

// Durations are in seconds and initKbps is in kbit/s. Main raises seconds to at least 1, so
// RunStream can divide by it.
struct Options {
  double seconds = 10;
  bool simplePipes = false;
  unsigned int initKbps = 3000;
  double rampLimit = 120;
  bool ramp = true;
  bool verbose = false;  // keep the libraries' own lines
  bool onlyRamp = false;
};

// User plus system time of the calling process, summed over its threads. A forked child counts
// from zero, so sender and receiver measure themselves separately; callers use the difference of
// two readings.
double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

CPipe* SimplePipes(void*, bool reliable, uint8_t) {
  if (reliable) return new SimpleReliablePipe;
  return new CSpillway;
}

// Both processes pass the same scenario to MakeCore, so each side delays what it sends by
// oneWayMs. A value of 20 therefore gives the 40 ms round trip printed in the table. The loss is
// in per cent.
struct Scenario {
  double loss;
  uint32_t oneWayMs;
};

// Shortest payload the callbacks accept; anything shorter could not hold the stamp they read.
constexpr size_t kHead = transport_bench::kStampBytes;

// What the receiving callbacks record, guarded by m because Receiver reads it while they may still
// run. The sending side also needs a sink for its pipes but never reads it.
struct Sink {
  std::mutex m;
  std::vector<float> videoMs, audioMs;
  uint64_t bytes = 0;
  uint32_t lastVideoSeq = 0;
  bool inOrder = true;
};

// The age is taken before the lock, so waiting for the mutex does not count as frame delay. Frames
// must arrive as 1, 2, 3 and so on: a 9 straight after a 7 clears inOrder for good, even if 10
// follows properly.
void OnVideo(void* ctx, const char* f, const unsigned int& len, const unsigned short&) {
  if (!f || len < kHead) return;
  auto* s = static_cast<Sink*>(ctx);
  uint32_t seq;
  const float ms = transport_bench::StampAgeMs(f, &seq);
  std::lock_guard<std::mutex> lock(s->m);
  if (seq != s->lastVideoSeq + 1) s->inOrder = false;
  s->lastVideoSeq = seq;
  s->videoMs.push_back(ms);
  s->bytes += len;
}

// Sequence numbers are not checked here, since the pipe is unreliable and gaps are expected; the
// table shows received against sent packets instead.
void OnAudio(void* ctx, unsigned int, const char* d, unsigned int len, unsigned short, unsigned char) {
  if (len < kHead) return;
  auto* s = static_cast<Sink*>(ctx);
  const float ms = transport_bench::StampAgeMs(d);
  std::lock_guard<std::mutex> lock(s->m);
  s->audioMs.push_back(ms);
  s->bytes += len;
}

// Sets up one endpoint and starts it; the pipe factory and the impairment go in before the pipes
// are created. The sink is handed to all three pipes, so it must outlive the instance, which the
// caller stops and deletes.
CKPRtc* MakeCore(const Options& o, const Scenario& sc, uint16_t node, uint64_t seed, Sink* sink, void* pctx) {
  CKPRtc* rtc = CKPRtc::CreateKpRtcInstance(0);
  if (o.simplePipes) KpRtc_SetPipeFactory(rtc, &SimplePipes, nullptr);
  TessalImpairment imp;
  imp.loss_percent = sc.loss;
  imp.delay_ms = sc.oneWayMs;
  imp.seed = seed;
  KpRtc_SetImpairment(rtc, imp);
  rtc->CreatePipe(sink, &OnVideo, true, 0);
  rtc->CreatePipe(sink, &OnVideo, true, 1);
  rtc->CreateUnReliablePipe(sink, &OnAudio, 2);
  rtc->SetMyNodeID(node);
  rtc->SetInitBandWidth(o.initKbps);
  rtc->Start();
  return rtc;
}

// Crosses the pipe between the processes as raw bytes. That works because both ends are the same
// program after a fork, and only while the members stay plain values without pointers.
struct Result {
  uint32_t video = 0, audio = 0;
  uint8_t inOrder = 1;
  uint64_t bytes = 0, wireSent = 0;
  double cpu = 0, seconds = 0;
};

// Receiver process body.
int Receiver(const Options& o, const Scenario& sc, int rd, int wr) {
  const double cpu0 = CpuSeconds();
  Sink sink;
  CKPRtc* rtc = MakeCore(o, sc, 2, 2002, &sink, nullptr);
  const uint16_t port = rtc->GetLocalPort();
  uint16_t peer = 0;
  // This side writes its port and then waits, while RunStream reads first and then answers.
  // Changes to the exchange must be made on both sides.
  if (!WriteAll(wr, &port, 2) || !ReadAll(rd, &peer, 2)) return 1;
  Connect(rtc, peer);
  const auto t0 = std::chrono::steady_clock::now();
  uint32_t sentVideo = 0;  // the sender tells how many frames it sent when it is done
  // Blocks for the whole stream, because the sender writes the count only after its last frame.
  if (!ReadAll(rd, &sentVideo, 4)) return 1;
  for (int i = 0; i < 1000; ++i) {  // drain: up to 10 s for the last frames
    {
      std::lock_guard<std::mutex> lock(sink.m);
      if (sink.videoMs.size() >= sentVideo) break;
    }
    // The lock is released before the sleep, so the callbacks can go on adding frames.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Result r;
  std::vector<float> v, a;
  {
    // Copied under the lock because the transport still runs and late audio may arrive at this
    // moment.
    std::lock_guard<std::mutex> lock(sink.m);
    v = sink.videoMs;
    a = sink.audioMs;
    r.bytes = sink.bytes;
    r.inOrder = sink.inOrder ? 1 : 0;
  }
  r.video = static_cast<uint32_t>(v.size());
  r.audio = static_cast<uint32_t>(a.size());
  r.wireSent = KpRtc_GetStats(rtc).wire_bytes_sent;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  rtc->Stop();
  CKPRtc::DeleteKpRtcInstance(rtc);
  r.cpu = CpuSeconds() - cpu0;
  // The fixed-size result goes first: the parent sizes its two arrays from the counts in it, then
  // reads video and audio delays in this order.
  WriteAll(wr, &r, sizeof(r));
  WriteAll(wr, v.data(), v.size() * sizeof(float));
  WriteAll(wr, a.data(), a.size() * sizeof(float));
  return 0;
}

// Produces one table row. The child becomes the receiver and the parent the sender; the fork comes
// before this run's transport instance is created, so each process builds its own.
void RunStream(const Options& o, const Scenario& sc) {
  int toChild[2], toParent[2];
  if (pipe(toChild) || pipe(toParent)) return;
  // Empties the buffer before the fork, so the child does not inherit text that could then be
  // written twice.
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) _exit(Receiver(o, sc, toChild[0], toParent[1]));
  Sink unused;
  CKPRtc* rtc = MakeCore(o, sc, 1, 1001, &unused, nullptr);
  const uint16_t port = rtc->GetLocalPort();
  uint16_t peer = 0;
  ReadAll(toParent[0], &peer, 2);
  WriteAll(toChild[1], &port, 2);
  Connect(rtc, peer);
  const double cpu0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  const int frames = static_cast<int>(o.seconds * 25);
  // 1.5 Mbit/s at 25 fps is 7500 bytes a frame on average, or 375000 bytes per 50 frames. After
  // one key frame of 30000 bytes, 345000 / 49 leaves 7040 bytes for each other frame.
  const size_t keySize = 30000, otherSize = (50 * 7500 - keySize) / 49;
  std::string buf(keySize, 'x');
  uint32_t seq = 0, aseq = 0;
  uint64_t payloadSent = 0;
  transport_bench::RunMediaClock(
      static_cast<uint32_t>(frames), [&] { payloadSent += transport_bench::SendAudioPacket(rtc, ++aseq); },
      [&] {
        // Numbering starts at 1 to fit lastVideoSeq, which starts at 0. Frames 1, 51, 101 and so
        // on are key frames, so the stream opens with one.
        ++seq;
        const bool key = seq % 50 == 1;
        const size_t n = key ? keySize : otherSize;
        transport_bench::WriteStamp(&buf[0], seq);
        rtc->SendData(0, buf.data(), static_cast<unsigned int>(n), key ? E_X264 : E_BPG, 0);
        payloadSent += n;
      });
  const uint32_t sent = seq;
  WriteAll(toChild[1], &sent, 4);
  Result r;
  ReadAll(toParent[0], &r, sizeof(r));
  std::vector<float> v(r.video), a(r.audio);
  ReadAll(toParent[0], v.data(), v.size() * sizeof(float));
  ReadAll(toParent[0], a.data(), a.size() * sizeof(float));
  // Time and CPU cover the same span, up to the receiver's report, so its drain is included in
  // both.
  const double sendSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const KpRtcStats st = KpRtc_GetStats(rtc);
  const double cpu = CpuSeconds() - cpu0;
  rtc->Stop();
  CKPRtc::DeleteKpRtcInstance(rtc);
  int status = 0;
  // Comes after the results are read, because a child blocked on a full pipe could not exit.
  waitpid(pid, &status, 0);
  close(toChild[0]);
  close(toChild[1]);
  close(toParent[0]);
  close(toParent[1]);

  const double goodMbit = r.bytes * 8 / 1e6 / o.seconds;
  // Adds what both sides sent, so the receiver's return traffic counts too. With nothing delivered
  // the ratio is NAN.
  const double wirePerByte = r.bytes ? static_cast<double>(st.wire_bytes_sent + r.wireSent) / r.bytes : NAN;
  // Share of one core per Mbit/s of goodput: 0.5 s of CPU in 10 s at 2 Mbit/s gives 0.05 / 2 * 100
  // = 2.5 %.
  const double sendCpuPerMbit = goodMbit > 0 ? cpu / sendSeconds / goodMbit * 100 : NAN;
  const double recvCpuPerMbit = goodMbit > 0 ? r.cpu / r.seconds / goodMbit * 100 : NAN;
  fprintf(g_table,
          "| %4.0f %% | %3u ms | %5.2f | %u/%u%s | %6.1f | %6.1f | %6.1f | %u/%u | %6.1f | %5.3f | %5.2f %% "
          "| %5.2f %% |\n",
          sc.loss, 2 * sc.oneWayMs, goodMbit, r.video, sent, r.inOrder ? "" : " (out of order)", Pct(v, 50),
          Pct(v, 95), Pct(v, 99), r.audio, aseq, Pct(a, 50), wirePerByte, sendCpuPerMbit, recvCpuPerMbit);
  fflush(g_table);
}

// Saturating sender on a clean link: seconds until the controller allows 4 Mbit/s (500 KB/s).
void RunRamp(const Options& o) {
  int toChild[2], toParent[2];
  if (pipe(toChild) || pipe(toParent)) return;
  fflush(stdout);
  const Scenario clean{0, 0};
  Options ro = o;
  ro.initKbps = 1200;  // the controller's own starting speed (150 KB/s)
  const pid_t pid = fork();
  if (pid == 0) {
    Sink sink;
    CKPRtc* rtc = MakeCore(ro, clean, 2, 2, &sink, nullptr);
    const uint16_t port = rtc->GetLocalPort();
    uint16_t peer = 0;
    WriteAll(toParent[1], &port, 2);
    ReadAll(toChild[0], &peer, 2);
    Connect(rtc, peer);
    char done;
    // Keeps the receiver running until the parent has finished measuring and writes its single
    // byte.
    ReadAll(toChild[0], &done, 1);
    rtc->Stop();
    CKPRtc::DeleteKpRtcInstance(rtc);
    _exit(0);
  }
  Sink unused;
  CKPRtc* rtc = MakeCore(ro, clean, 1, 1, &unused, nullptr);
  uint16_t peer = 0;
  ReadAll(toParent[0], &peer, 2);
  const uint16_t port = rtc->GetLocalPort();
  WriteAll(toChild[1], &port, 2);
  Connect(rtc, peer);
  std::string frame(10000, 'r');
  const auto t0 = std::chrono::steady_clock::now();
  // Negative means the target was not reached, since 0 is a possible time.
  double reached = -1;
  std::vector<std::pair<double, unsigned>> trace;
  unsigned lastSpeed = 0;
  while (true) {
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (t > o.rampLimit) break;
    const unsigned speed = rtc->GetCurrSpeed();
    if (speed != lastSpeed) {
      trace.emplace_back(t, speed);
      lastSpeed = speed;
    }
    if (speed >= 500) {
      reached = t;
      break;
    }
    // Tops the queue up whenever it is below 300000 bytes, about 0.6 s of data at 500 KB/s, so the
    // controller is not held back by a lack of data. Above that the loop sleeps briefly to let it
    // drain.
    if (rtc->GetBytesInVideoSendQue(0) < 300000) {
      const uint64_t ts = NowNs();
      memcpy(&frame[4], &ts, 8);
      rtc->SendData(0, frame.data(), static_cast<unsigned int>(frame.size()), E_BPG, 0);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  const char done = 1;
  WriteAll(toChild[1], &done, 1);
  rtc->Stop();
  CKPRtc::DeleteKpRtcInstance(rtc);
  waitpid(pid, nullptr, 0);
  if (reached >= 0)
    fprintf(g_table, "rate controller: 150 KB/s -> 4 Mbit/s (500 KB/s) in %.1f s\n", reached);
  else
    fprintf(g_table, "rate controller: did not reach 4 Mbit/s within %.0f s (last %u KB/s)\n", o.rampLimit,
            lastSpeed);
  fprintf(g_table, "speed trace (s: KB/s):");
  for (const auto& p : trace)
    fprintf(g_table, " %.1f:%u", p.first, p.second);
  fprintf(g_table, "\n");
  fflush(g_table);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--simple-pipes") {
      o.simplePipes = true;
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (a == "--only-ramp") {
      o.onlyRamp = true;
    } else if (a == "--no-ramp") {
      o.ramp = false;
    } else if (a == "--seconds" && i + 1 < argc) {
      o.seconds = atof(argv[++i]);
    } else if (a == "--init-kbps" && i + 1 < argc) {
      o.initKbps = static_cast<unsigned int>(atoi(argv[++i]));
    } else if (a == "--ramp-limit" && i + 1 < argc) {
      o.rampLimit = atof(argv[++i]);
    } else {
      fprintf(stderr,
              "usage: transport_udp_bench [--seconds S] [--simple-pipes] [--init-kbps K] [--ramp-limit S] "
              "[--no-ramp]\n");
      return 2;
    }
  }
  // Also catches text that is not a number, for which atof returns 0.
  if (o.seconds < 1) o.seconds = 1;
  // The libraries' own progress lines go to standard output; keep the table readable.
  fflush(stdout);
  // Must come before stdout is reopened: the duplicate keeps the original output, while the
  // libraries' lines go to /dev/null.
  const int tableFd = dup(1);
  FILE* table = fdopen(tableFd, "w");
  if (!o.verbose && !freopen("/dev/null", "w", stdout)) return 1;
  // Flushing each line leaves no buffered table text for a later fork to copy into the child.
  auto emit = [&](const std::string& s) {
    fputs(s.c_str(), table);
    fflush(table);
  };
  emit("pipes: " + std::string(o.simplePipes ? "test reliable pipe" : "Sluice/Spillway") +
       ", initial speed " + std::to_string(o.initKbps) + " kbit/s, " + std::to_string(o.seconds) +
       " s per row\n");
  emit(
      "| loss | RTT | goodput Mbit/s | video frames | p50 ms | p95 ms | p99 ms | audio pkts | audio p50 ms | "
      "wire/delivered | send CPU/Mbit | recv CPU/Mbit |\n");
  emit("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  g_table = table;
  const Scenario scenarios[] = {{0, 0}, {1, 0}, {5, 0}, {10, 0}, {0, 20}, {1, 20}, {5, 20}, {10, 20}};
  if (!o.onlyRamp)
    for (const Scenario& sc : scenarios)
      RunStream(o, sc);
  if (o.ramp) RunRamp(o);
  return 0;
}
