// Frames of 1 KB, 20 KB and 200 KB through Mosaik + Ferrit over the in-memory link at 0, 5 and
// 10 per cent loss (seeded). Reports per run: frames per second, throughput, CPU time per
// megabyte delivered (all threads of the process, the link's included), throughput per core
// (bytes delivered per CPU second), bytes on the wire per byte delivered (both directions: data,
// retransmissions, notices, requests and highest-number slices, with their 14-byte headers;
// the rate controller's reports are not counted), and the most slices held for retransmission.
//
// The sender honours the window notices: it waits after a code 0 until the code 1, as the
// transport core's pacing does. The whole process (sender, transport threads, link, receiver)
// runs on one core unless --all-cores is given.
// Usage: bench_transport_mem [megabytes per run, default 100] [--all-cores]
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "mem_link.h"

namespace {

std::mutex g_m;
std::condition_variable g_cv;
bool g_blocked = false;

void OnNotify(uint8_t&, uint8_t& code) {
  std::lock_guard<std::mutex> lock(g_m);
  if (code == 0) g_blocked = true;
  if (code == 1) g_blocked = false;
  g_cv.notify_all();
}

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct Result {
  double fps, mbps, cpuMsPerMB, gbpsPerCore, wirePerByte;
  uint32_t maxHeld;
  bool complete;
};

Result Run(uint32_t frameSize, double loss, uint64_t totalBytes, uint32_t windowBytes) {
  memlink::LinkParams p;
  p.loss = loss;
  p.seed = 1234 + frameSize + static_cast<uint32_t>(loss * 1000);
  p.reportMs = 5;
  memlink::Pair pair(p);
  pair.a.transport.SetInitWindowLenth(windowBytes);
  pair.a.transport.SetCallbackNofifyFunc(nullptr, &OnNotify);
  g_blocked = false;

  const uint32_t frames = static_cast<uint32_t>(std::max<uint64_t>(20, totalBytes / frameSize));
  std::mutex dm;
  std::condition_variable dcv;
  uint32_t delivered = 0;
  bool corrupt = false;
  pair.b.onFrame = [&](const char* f, unsigned int len, unsigned short) {
    std::lock_guard<std::mutex> lock(dm);
    uint32_t k = 0;
    std::memcpy(&k, f, 4);
    if (len != frameSize || k != delivered) corrupt = true;
    ++delivered;
    if (delivered == frames) dcv.notify_all();
  };
  std::string frame(frameSize, '\x5A');
  pair.Start();
  const double cpu0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  uint32_t maxHeld = 0;
  for (uint32_t k = 0; k < frames; ++k) {
    {
      std::unique_lock<std::mutex> lock(g_m);
      g_cv.wait(lock, [] { return !g_blocked; });
    }
    std::memcpy(&frame[0], &k, 4);
    if (!pair.a.compose.SendRawAVD(frame.data(), frameSize, k == 0 ? E_X264 : E_BPG, 0)) {
      fprintf(stderr, "frame %u refused\n", k);
      break;
    }
    if ((k & 7) == 0) maxHeld = std::max(maxHeld, pair.a.transport.GetHeldSliceCount());
  }
  bool complete;
  {
    std::unique_lock<std::mutex> lock(dm);
    complete = dcv.wait_for(lock, std::chrono::seconds(120), [&] { return delivered >= frames; });
  }
  const auto t1 = std::chrono::steady_clock::now();
  const double cpu = CpuSeconds() - cpu0;
  const double wall = std::chrono::duration<double>(t1 - t0).count();
  const double bytes = static_cast<double>(frames) * frameSize;
  const double wire = static_cast<double>(pair.ab->wireBytes.load() + pair.ba->wireBytes.load());
  pair.Stop();
  Result r;
  r.fps = frames / wall;
  r.mbps = bytes * 8 / wall / 1e6;
  r.cpuMsPerMB = cpu * 1000 / (bytes / 1e6);
  r.gbpsPerCore = bytes * 8 / cpu / 1e9;
  r.wirePerByte = wire / bytes;
  r.maxHeld = maxHeld;
  r.complete = complete && !corrupt;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t mb = 100;
  bool allCores = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--all-cores")
      allCores = true;
    else
      mb = std::strtoull(argv[i], nullptr, 10);
  }
  if (!allCores) {
    // Threads inherit the mask: everything shares the core the program started on.
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cpu = sched_getcpu();
    CPU_SET(cpu < 0 ? 0 : cpu, &set);
    if (sched_setaffinity(0, sizeof(set), &set) != 0) perror("sched_setaffinity");
  }
  const uint32_t window = 4u << 20;  // 4 MB send window
  if (!freopen("/dev/null", "w", stdout)) return 1;
  FILE* out = stderr;
  fprintf(out, "window %u bytes (%u slices), %llu MB per run, %s\n", window, window / 1414,
          static_cast<unsigned long long>(mb), allCores ? "all cores" : "one core");
  fprintf(out, "%-8s %-5s %10s %9s %10s %11s %10s %9s %s\n", "frame", "loss", "frames/s", "Mbit/s",
          "CPU ms/MB", "Gbit/s/core", "wire/byte", "max held", "result");
  for (uint32_t size : {1024u, 20u * 1024, 200u * 1024}) {
    for (double loss : {0.0, 0.05, 0.10}) {
      Result r = Run(size, loss, mb << 20, window);
      fprintf(out, "%-8u %-5.0f %10.0f %9.0f %10.2f %11.2f %10.3f %9u %s\n", size, loss * 100, r.fps, r.mbps,
              r.cpuMsPerMB, r.gbpsPerCore, r.wirePerByte, r.maxHeld, r.complete ? "ok" : "INCOMPLETE");
    }
  }
  return 0;
}
