// Thread CPU time of (1) a receiver fed small datagrams one receive step at a time while its
// stream's first slice is missing, every slice starting a key frame that never completes, and
// (2) decoding one peer report whose drop list names as many numbers as a list may.
//
// Usage: bench_transport_skip [slices ...]   (default 2000 4000 16000)
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ferrit/AVDSlice.h"
#include "ferrit/DetList.h"
#include "gavel/report.h"
#include "transport_video.h"

namespace {

double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void Free(void*, const AVDSlice* s) {
  AVDSlice_Free(s);
}

double SkipScenario(uint32_t slices) {
  ferrit::CTransportVideo e;
  e.SetCallbackForComposeLayer(nullptr, &Free);
  e.Start(false);
  AVDSlice h{};
  h.type = kSliceHandshake;
  DetList_PutU32(h.payload, 1);
  DetList_PutU32(h.payload + 4, 1);
  h.payloadLen = 8;
  e.OnStartCommand(h);
  const double t0 = ThreadCpuMs();
  for (uint32_t no = 2; no <= slices + 1; ++no) {
    AVDSlice* s = AVDSlice_Alloc();
    s->type = kSliceData;
    s->dataNo = no;
    s->pipeFlags = kSliceFlagKeyFrame | kSliceFlagFirst;
    s->remaining = 40000;
    s->payloadLen = 10;
    e.Dispatch(*s);
    e.SubmitRecvSlices();
  }
  const double ms = ThreadCpuMs() - t0;
  e.Stop();
  return ms;
}

double ReportScenario(int rounds) {
  // One pipe entry whose drop list is one range naming the most numbers a list may.
  std::vector<uint8_t> p(kReportHeadSize + 6 + 9, 0);
  uint8_t* e = p.data() + kReportHeadSize;
  e[4] = 1;
  const uint32_t first = 1000, last = first + kReportMaxListNumbers - 1;
  e[6] = 0x81;
  for (int b = 0; b < 4; ++b) {
    e[7 + b] = static_cast<uint8_t>(first >> (8 * b));
    e[11 + b] = static_cast<uint8_t>(last >> (8 * b));
  }
  const double t0 = ThreadCpuMs();
  size_t named = 0;
  for (int i = 0; i < rounds; ++i) {
    ReportHead head;
    std::vector<ReportPipeEntry> list;
    Report_Parse(p.data(), p.size(), &head, &list, 2);
    named += list.empty() ? 0 : list[0].drop.size();
  }
  const double ms = (ThreadCpuMs() - t0) / rounds;
  if (named != static_cast<size_t>(rounds) * kReportMaxListNumbers)
    printf("report not decoded as expected\n");
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> sizes;
  for (int i = 1; i < argc; ++i)
    sizes.push_back(static_cast<uint32_t>(strtoul(argv[i], nullptr, 10)));
  if (sizes.empty()) sizes = {2000, 4000, 16000};
  printf("| datagrams before the first frame | CPU ms | CPU us per datagram |\n|---|---|---|\n");
  for (uint32_t n : sizes) {
    const double ms = SkipScenario(n);
    printf("| %u | %.1f | %.2f |\n", n, ms, ms * 1000.0 / n);
  }
  printf("\none report naming %u numbers, decoded once: %.3f ms CPU\n", kReportMaxListNumbers,
         ReportScenario(200));
  return 0;
}
