// Build and parse of signalling messages (nanoseconds per message and bytes per second).
#include <benchmark/benchmark.h>

#include "ostrel/sig_codec.h"

namespace sig = ostrel::sig;

namespace {

const std::string kA = "00000000001";

// Member i gets node id i + 1, and only the first has role 1. The 1200-byte heads dominate the
// size: 26 members carry 31,200 bytes of them.
sig::MembersOnline FullRoom(size_t n) {
  sig::MembersOnline m;
  for (size_t i = 0; i < n; ++i) {
    sig::MemberEntry e;
    e.number = kA;
    e.text = {'A', 'n', 'n'};
    e.node_id = static_cast<uint16_t>(i + 1);
    e.role = i == 0 ? 1 : 0;
    e.head = std::string(1200, 'h');
    m.members.push_back(e);
  }
  return m;
}

// Times one build plus one parse per iteration. The message is made once by the caller, but the
// parse target is new each time, so its construction is timed too.
template <class M>
void BuildAndParse(benchmark::State& state, const M& msg) {
  size_t bytes = 0;
  for (auto _ : state) {
    sig::Bytes b = sig::Build(msg);
    M back;
    bool ok = sig::Parse(b.data(), b.size(), &back);
    // Makes the result count as used, so the optimiser cannot drop the parse.
    benchmark::DoNotOptimize(ok);
    // Adds the built size once per iteration, although those bytes are both written and read.
    bytes += b.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_Authorize(benchmark::State& s) {
  BuildAndParse(s, sig::AuthorizeReq{"R1", kA, {1, 0}, 1, 0});
}
void BM_VideoSizeOrder(benchmark::State& s) {
  BuildAndParse(s, sig::VideoSizeCmd{"00000004321", kA, 640, 360});
}
void BM_LoginWithHead(benchmark::State& s) {
  BuildAndParse(s, sig::LoginReq{"99000000000011", kA, "Ann", std::string(1500, 'h')});
}
void BM_LoginComplete(benchmark::State& s) {
  BuildAndParse(s, sig::LoginComplete{1, "10.1.2.3", 4000, "2024-01-01 10:00:00", 1, {{"1.1.1.1", 5}}});
}
void BM_RouteTable(benchmark::State& s) {
  sig::RouteTable t;
  t.ip1 = t.ip2 = t.peer_public_ip = t.peer_local_ip = "127.0.0.1";
  BuildAndParse(s, t);
}
void BM_MembersOnline26(benchmark::State& s) {
  BuildAndParse(s, FullRoom(26));
}

BENCHMARK(BM_Authorize);
BENCHMARK(BM_VideoSizeOrder);
BENCHMARK(BM_LoginWithHead);
BENCHMARK(BM_LoginComplete);
BENCHMARK(BM_RouteTable);
BENCHMARK(BM_MembersOnline26);

}  // namespace

BENCHMARK_MAIN();
