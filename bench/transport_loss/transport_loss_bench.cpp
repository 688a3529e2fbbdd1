// Loss matrix of the peer transport over UDP on loopback: one sender and one receiver process,
// seeded loss and a 40 ms round trip from the socket layer's impairment hook on both directions.
//
// Each row streams 25 fps camera-like video at 1.5 Mbit/s on reliable pipe 0 (a 30 000-byte key
// frame every 50 frames, 7 040-byte frames otherwise) and a 160-byte audio packet every 20 ms on
// unreliable pipe 2, for --seconds. The sender acts as an encoder would: when the pipe asks for a
// key frame, its next frame is one. Rows: 0, 2, 5, 10 and 20 % random loss, and 5 % in bursts of
// about 10 datagrams. Per row: frames delivered (within 5 s after the stream ends) out of frames
// made, p50/p95/p99 delay of the delivered frames (send call to delivery), the peak of the
// sender's video send queue (bytes waiting to be sent, sampled at every frame), key frames asked
// for, and the UDP bytes both sides sent.
//
//   transport_loss_bench [--seconds S] [--live-ms MS] [--no-live] [--rows a,b,...] [--lead S]
//                        [--verbose]
//
// --lead S: for the first S seconds the link loses 1 % (the little loss a call under way sees
// now and then) and the row's loss starts then, as when loss comes to a call already under
// way; the figures count only the frames made once the loss has started.
// --live-ms sets the age bound of waiting live frames (default 1000); --no-live runs without it
// (every frame is sent, however late), as the transport was before the bound.
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CP2PNetwork.h"
#include "pipes/Pipe.h"
#include "trellin/KpRtc.h"
#include "two_process.h"

namespace {

using transport_bench::Connect;
using transport_bench::NowNs;
using transport_bench::Pct;
using transport_bench::ReadAll;
using transport_bench::WriteAll;

struct Options {
  double seconds = 20;
  uint32_t liveMs = 1000;
  double leadSeconds = 0;
  bool verbose = false;
  std::vector<int> rows;  // indexes into kRows; empty: all
};

struct Row {
  const char* name;
  double loss;
  double burst;
};
const Row kRows[] = {{"0 %", 0, 0},   {"2 %", 2, 0},   {"5 %", 5, 0},
                     {"10 %", 10, 0}, {"20 %", 20, 0}, {"5 % in bursts of 10", 5, 10}};
constexpr uint32_t kOneWayMs = 20;
constexpr double kDrainSeconds = 5;

constexpr size_t kHead = transport_bench::kStampBytes;

struct Sink {
  std::mutex m;
  std::vector<float> videoMs;
  std::vector<uint32_t> videoSeq;
  uint32_t audio = 0;
  uint64_t videoBytes = 0;
  uint32_t lastSeq = 0;
  bool inOrder = true;
};

void OnVideo(void* ctx, const char* f, const unsigned int& len, const unsigned short&) {
  if (!f || len < kHead) return;
  auto* s = static_cast<Sink*>(ctx);
  uint32_t seq;
  const float ms = transport_bench::StampAgeMs(f, &seq);
  std::lock_guard<std::mutex> lock(s->m);
  if (seq <= s->lastSeq) s->inOrder = false;
  s->lastSeq = seq;
  s->videoMs.push_back(ms);
  s->videoSeq.push_back(seq);
  s->videoBytes += len;
}

void OnAudio(void* ctx, unsigned int, const char*, unsigned int, unsigned short, unsigned char) {
  auto* s = static_cast<Sink*>(ctx);
  std::lock_guard<std::mutex> lock(s->m);
  s->audio++;
}

std::atomic<bool> g_keyWanted{false};
std::atomic<uint32_t> g_keyRequests{0};
void OnKeyWanted(void*, uint8_t) {
  g_keyRequests++;
  g_keyWanted = true;
}

TessalImpairment Impairment(const Row& row, uint64_t seed, bool lossy) {
  TessalImpairment imp;
  imp.loss_percent = lossy ? row.loss : 1;
  imp.burst_len = lossy ? row.burst : 0;
  imp.delay_ms = kOneWayMs;
  imp.seed = seed;
  return imp;
}

// With a lead-in, the row's loss starts `leadSeconds` after the call (both sides count from
// their own connection, a few milliseconds apart).
std::thread StartLossAfterLead(const Options& o, const Row& row, uint64_t seed, CKPRtc* rtc) {
  if (o.leadSeconds <= 0) return std::thread();
  return std::thread([=] {
    std::this_thread::sleep_for(std::chrono::duration<double>(o.leadSeconds));
    KpRtc_SetImpairment(rtc, Impairment(row, seed, true));
  });
}

CKPRtc* MakeCore(const Options& o, const Row& row, uint16_t node, uint64_t seed, Sink* sink) {
  CKPRtc* rtc = CKPRtc::CreateKpRtcInstance(0);
  KpRtc_SetImpairment(rtc, Impairment(row, seed, o.leadSeconds <= 0));
  rtc->CreatePipe(sink, &OnVideo, true, 0);
  rtc->CreatePipe(sink, &OnVideo, true, 1);
  rtc->CreateUnReliablePipe(sink, &OnAudio, 2);
  KpRtc_SetLiveLimit(rtc, 0, o.liveMs, nullptr, &OnKeyWanted);
  rtc->SetMyNodeID(node);
  rtc->SetInitBandWidth(3000);  // what the call SDK's transport starts with
  rtc->Start();
  return rtc;
}

struct Result {
  uint32_t video = 0, audio = 0;
  uint8_t inOrder = 1;
  uint64_t videoBytes = 0, wireSent = 0;
};

int Receiver(const Options& o, const Row& row, uint64_t seed, int rd, int wr) {
  Sink sink;
  CKPRtc* rtc = MakeCore(o, row, 2, seed + 1, &sink);
  const uint16_t port = rtc->GetLocalPort();
  uint16_t peer = 0;
  if (!WriteAll(wr, &port, 2) || !ReadAll(rd, &peer, 2)) return 1;
  Connect(rtc, peer);
  std::thread lossStart = StartLossAfterLead(o, row, seed + 1, rtc);
  uint32_t sent = 0;
  if (!ReadAll(rd, &sent, 4)) return 1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kDrainSeconds);
  while (std::chrono::steady_clock::now() < end) {
    {
      std::lock_guard<std::mutex> lock(sink.m);
      if (sink.lastSeq >= sent) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (lossStart.joinable()) lossStart.join();
  Result r;
  std::vector<float> v;
  const uint32_t firstLossy = static_cast<uint32_t>(o.leadSeconds * 25) + 1;
  {
    std::lock_guard<std::mutex> lock(sink.m);
    for (size_t i = 0; i < sink.videoMs.size(); ++i)
      if (sink.videoSeq[i] >= firstLossy) v.push_back(sink.videoMs[i]);
    r.audio = sink.audio;
    r.videoBytes = sink.videoBytes;
    r.inOrder = sink.inOrder ? 1 : 0;
  }
  r.video = static_cast<uint32_t>(v.size());
  r.wireSent = KpRtc_GetStats(rtc).wire_bytes_sent;
  rtc->Stop();
  CKPRtc::DeleteKpRtcInstance(rtc);
  WriteAll(wr, &r, sizeof(r));
  WriteAll(wr, v.data(), v.size() * sizeof(float));
  return 0;
}

void RunRow(const Options& o, const Row& row, FILE* table) {
  int toChild[2], toParent[2];
  if (pipe(toChild) || pipe(toParent)) return;
  const uint64_t seed = 7001;
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) _exit(Receiver(o, row, seed, toChild[0], toParent[1]));
  g_keyWanted = false;
  g_keyRequests = 0;
  Sink unused;
  CKPRtc* rtc = MakeCore(o, row, 1, seed, &unused);
  const uint16_t port = rtc->GetLocalPort();
  uint16_t peer = 0;
  ReadAll(toParent[0], &peer, 2);
  WriteAll(toChild[1], &port, 2);
  Connect(rtc, peer);
  std::thread lossStart = StartLossAfterLead(o, row, seed, rtc);

  const uint32_t firstLossy = static_cast<uint32_t>(o.leadSeconds * 25) + 1;
  const int frames = static_cast<int>((o.leadSeconds + o.seconds) * 25);
  const size_t keySize = 30000, otherSize = (50 * 7500 - keySize) / 49;
  std::string buf(keySize, 'x');
  uint32_t seq = 0, aseq = 0, sinceKey = 0;
  unsigned int queuePeak = 0;
  const unsigned char flag = o.liveMs ? kPipeFlagLive : 0;
  transport_bench::RunMediaClock(
      static_cast<uint32_t>(frames), [&] { transport_bench::SendAudioPacket(rtc, ++aseq); },
      [&] {
        ++seq;
        const bool key = seq == 1 || ++sinceKey >= 50 || g_keyWanted.exchange(false);
        if (key) sinceKey = 0;
        const size_t n = key ? keySize : otherSize;
        transport_bench::WriteStamp(&buf[0], seq);
        rtc->SendData(0, buf.data(), static_cast<unsigned int>(n), key ? E_X264 : E_BPG, flag);
        if (seq >= firstLossy) queuePeak = std::max(queuePeak, rtc->GetBytesInVideoSendQue(0));
      });
  const uint32_t sent = seq;
  WriteAll(toChild[1], &sent, 4);
  if (lossStart.joinable()) lossStart.join();
  const uint32_t made = sent - firstLossy + 1;
  Result r;
  ReadAll(toParent[0], &r, sizeof(r));
  std::vector<float> v(r.video);
  ReadAll(toParent[0], v.data(), v.size() * sizeof(float));
  const KpRtcStats st = KpRtc_GetStats(rtc);
  const unsigned int speed = rtc->GetCurrSpeed();
  rtc->Stop();
  CKPRtc::DeleteKpRtcInstance(rtc);
  int status = 0;
  waitpid(pid, &status, 0);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
    close(fd);

  const double wireMB = (st.wire_bytes_sent + r.wireSent) / 1e6;
  fprintf(table, "| %s | %u/%u (%.0f %%)%s | %.0f | %.0f | %.0f | %.0f | %u | %u/%u | %.1f | %.2f | %u |\n",
          row.name, r.video, made, 100.0 * r.video / made, r.inOrder ? "" : " out of order", Pct(v, 50),
          Pct(v, 95), Pct(v, 99), queuePeak / 1000.0, g_keyRequests.load(), r.audio, aseq, wireMB,
          r.videoBytes ? (st.wire_bytes_sent + r.wireSent) / static_cast<double>(r.videoBytes) : NAN, speed);
  fflush(table);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--verbose") {
      o.verbose = true;
    } else if (a == "--no-live") {
      o.liveMs = 0;
    } else if (a == "--live-ms" && i + 1 < argc) {
      o.liveMs = static_cast<uint32_t>(atoi(argv[++i]));
    } else if (a == "--lead" && i + 1 < argc) {
      o.leadSeconds = atof(argv[++i]);
    } else if (a == "--seconds" && i + 1 < argc) {
      o.seconds = atof(argv[++i]);
    } else if (a == "--rows" && i + 1 < argc) {
      std::stringstream ss(argv[++i]);
      std::string item;
      while (std::getline(ss, item, ','))
        if (!item.empty()) o.rows.push_back(atoi(item.c_str()));
    } else {
      fprintf(stderr,
              "usage: transport_loss_bench [--seconds S] [--live-ms MS] [--no-live] [--rows a,b,...] "
              "[--lead S] [--verbose]\n");
      return 2;
    }
  }
  if (o.seconds < 2) o.seconds = 2;
  // The libraries' own lines go to standard output; the table goes to the original one.
  fflush(stdout);
  FILE* table = fdopen(dup(1), "w");
  if (!table || (!o.verbose && !freopen("/dev/null", "w", stdout))) return 1;
  fprintf(table, "live bound: %s, %.0f s per row, 40 ms round trip, loss from %.0f s on\n",
          o.liveMs ? (std::to_string(o.liveMs) + " ms").c_str() : "off", o.seconds, o.leadSeconds);
  fprintf(
      table,
      "| loss | frames delivered | p50 ms | p95 ms | p99 ms | send queue peak KB | key frames asked | audio "
      "packets | wire MB | wire/delivered | speed at end KB/s |\n");
  fprintf(table, "|---|---|---|---|---|---|---|---|---|---|---|\n");
  fflush(table);
  const int n = static_cast<int>(sizeof(kRows) / sizeof(kRows[0]));
  if (o.rows.empty())
    for (int i = 0; i < n; ++i)
      o.rows.push_back(i);
  for (int i : o.rows)
    if (i >= 0 && i < n) RunRow(o, kRows[i], table);
  return 0;
}
