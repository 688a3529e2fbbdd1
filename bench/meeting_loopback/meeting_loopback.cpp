// A whole meeting on loopback: the signalling and media sides of zovavir-server in this
// process, N ostrel-cli clients with synthetic cameras and voices as processes.
//
//   meeting_loopback [--clients 2,4,8] [--seconds 20] [--warmup 5] [--mosaic 1280x720] [--sparse 1]
//
// Per client count it prints: picture delay p50/p95 (capture time drawn into the camera
// pattern to the host's video callback, read from every tile of every other member), audio
// delay p50/p95 (tone onset on the wall-clock second to the playback callback), bitrate per
// client up (what the server receives) and down (what it sends), the server's CPU per client
// for decoding, composing and encoding the mosaic (thread CPU time), and the server's resident
// memory at the start and the end of the measured period.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_process.h"
#include "../meeting_common/local_server.h"

namespace {

// Only one picture reading per tile and second (without it every picture is read).
bool g_sparse = false;

// Resident memory after returning freed heap pages to the system, so that what is counted is
// memory in use rather than the allocator's cache.
long RssKb() {
  malloc_trim(0);
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Delays in whole milliseconds, counted per value: the harness shares the server's process,
// so its own memory must not grow with the length of the run. Every page is touched up front.
class DelayHistogram {
 public:
  static constexpr int kMaxMs = 100000;  // longer readings are not counted
  DelayHistogram() : counts_(kMaxMs, 0) {}
  void Add(int ms) {
    if (ms < 0 || ms >= kMaxMs) return;
    counts_[ms]++;
    total_++;
  }
  uint64_t total() const { return total_; }
  // The reading at rank p * (total - 1), rounded; -1 when empty.
  double Pct(double p) const {
    if (total_ == 0) return -1;
    const uint64_t rank = static_cast<uint64_t>(p * (total_ - 1) + 0.5);
    uint64_t seen = 0;
    for (int ms = 0; ms < kMaxMs; ++ms) {
      seen += counts_[ms];
      if (seen > rank) return ms;
    }
    return kMaxMs;
  }

 private:
  std::vector<uint32_t> counts_;
  uint64_t total_ = 0;
};

void Run(int n, int seconds, int warmup, int mw, int mh) {
  zovavir::MediaConfig mc;
  mc.mosaic_width = mw;
  mc.mosaic_height = mh;
  LocalMeetingServer server;
  if (!server.Start("meeting-bench", mc)) return;
  zovavir::MediaServer& media = server.media;
  zovavir::MediaRosterSlot().store(&media);
  std::vector<std::unique_ptr<CliProcess>> clients;
  for (int i = 0; i < n; ++i) {
    char number[16];
    snprintf(number, sizeof number, "139%08d", i + 1);
    std::vector<std::string> args = {"--port",   std::to_string(server.sig.port()),
                                     "--number", number,
                                     "--room",   "2468",
                                     "--name",   "bench" + std::to_string(i + 1),
                                     "--camera", "1",
                                     "--voice",  "1",
                                     "--tag",    std::to_string(i + 1)};
    if (!g_sparse) args.push_back("--report-all");
    if (i == 0) args.push_back("--host");
    clients.push_back(std::make_unique<CliProcess>(args, std::vector<std::string>{},
                                                   server.dir + "/cli-" + number + ".log"));
  }
  DelayHistogram vdelay, adelay;
  size_t tiles_total = 0;
  bool measuring = false;
  const std::regex tile("TILE node=\\d+ tag=(\\d+) counter=\\d+ age=(\\d+)");
  const std::regex tone("TONE pipe=\\d hz=\\d+ delay=(\\d+)");
  // Reads what the clients printed and forgets it: only the counts stay.
  auto take = [&] {
    for (size_t i = 0; i < clients.size(); ++i) {
      for (const std::string& line : clients[i]->TakeLines()) {
        if (!measuring) continue;
        std::smatch m;
        if (std::regex_search(line, m, tile)) {
          if (std::stoi(m[1]) == static_cast<int>(i + 1)) continue;  // the client's own tile
          vdelay.Add(std::stoi(m[2]));
          tiles_total++;
        } else if (std::regex_search(line, m, tone)) {
          adelay.Add(std::stoi(m[1]));
        }
      }
    }
  };
  // Runs the meeting for `ms`; while measuring, prints the resident size once a minute.
  auto pump = [&](int ms) {
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::milliseconds(ms);
    auto next_rss = start + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      for (auto& c : clients)
        c->WaitFor("\x01never", 2);
      take();
      if (measuring && std::chrono::steady_clock::now() >= next_rss) {
        fprintf(stderr, "clients=%d: %lds measured, server RSS %.1f MiB\n", n,
                static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(next_rss - start).count()),
                RssKb() / 1024.0);
        next_rss += std::chrono::seconds(60);
      }
    }
  };
  pump(warmup * 1000);
  const auto s0 = media.Stats();
  const long rss0 = RssKb();
  fprintf(stderr, "clients=%d: 0s measured, server RSS %.1f MiB\n", n, rss0 / 1024.0);
  measuring = true;
  pump(seconds * 1000);
  for (auto& c : clients)
    c->WaitFor("\x01never", 2);
  take();
  const auto s1 = media.Stats();
  const long rss1 = RssKb();
  const double secs = seconds;
  const double up_kbps = (s1.bytes_recv - s0.bytes_recv) * 8.0 / 1000.0 / secs / n;
  const double down_kbps =
      ((s1.bytes_sent_video - s0.bytes_sent_video) + (s1.bytes_sent_audio - s0.bytes_sent_audio)) * 8.0 /
      1000.0 / secs / n;
  const double cpu_pct = (s1.mosaic_cpu_ms - s0.mosaic_cpu_ms) / (secs * 1000.0) * 100.0 / n;
  const double fps = (s1.frames_encoded - s0.frames_encoded) / secs;
  printf("| %d | %.0f / %.0f | %.0f / %.0f | %.0f | %.0f | %.1f | %.1f | %ld -> %ld |\n", n, vdelay.Pct(0.5),
         vdelay.Pct(0.95), adelay.Pct(0.5), adelay.Pct(0.95), up_kbps, down_kbps, cpu_pct, fps, rss0 / 1024,
         rss1 / 1024);
  fprintf(stderr, "clients=%d: %zu tile readings, %llu tone onsets\n", n, tiles_total,
          static_cast<unsigned long long>(adelay.total()));
  fflush(stdout);
  for (auto& c : clients)
    c->CloseInput();
  for (auto& c : clients)
    c->WaitExit(10000);
  clients.clear();
  server.Stop();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts = {2, 4, 8};
  int seconds = 20, warmup = 5, mw = 1280, mh = 720;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--clients") {
      counts.clear();
      std::stringstream ss(v);
      std::string item;
      while (std::getline(ss, item, ','))
        counts.push_back(std::max(1, std::min(25, std::stoi(item))));
    } else if (k == "--seconds") {
      seconds = std::max(1, std::stoi(v));
    } else if (k == "--warmup") {
      warmup = std::max(1, std::stoi(v));
    } else if (k == "--sparse") {
      g_sparse = v == "1";
    } else if (k == "--mosaic") {
      sscanf(v.c_str(), "%dx%d", &mw, &mh);
    }
  }
  printf(
      "| clients | picture delay p50 / p95 (ms) | audio delay p50 / p95 (ms) | up kbit/s per client | down "
      "kbit/s per client | server mosaic CPU %% of a core per client | mosaics/s | server RSS MiB |\n");
  printf("|---|---|---|---|---|---|---|---|\n");
  for (int n : counts)
    Run(n, seconds, warmup, mw, mh);
  return 0;
}
