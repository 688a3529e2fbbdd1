// The host's camera through the meeting server to a member, with loss on the host's link.
//
//   meeting_loss [--rows 0,1,...|none] [--seconds 20] [--settle 10] [--warmup 6] [--episode 1]
//                [--episode-loss 20] [--episode-seconds 20] [--after 40] [--timeline 1] [--keep-logs 1]
//
// A bad option or value ends the program with a message and status 2.
//
// The signalling and media sides of zovavir-server run in this process. Two ostrel-cli
// processes enter one room: the host sends a busy synthetic camera (--camera 2, above 1 Mbit/s
// at the usual quality) and the member reads the host's tile of every mosaic picture it gets.
// The host's media socket talks to its media peer on the server through a relay here that adds
// 20 ms each way (40 ms round trip) and the row's loss on both directions; the member's path is
// clean.
//
// Rows: 0, 2, 5, 10, 20 % random loss and 5 % in bursts of about 10 datagrams. Each row starts
// clean for --warmup seconds (the room comes up), then the loss starts and lasts --settle +
// --seconds; the figures are those of the last --seconds, with the first --settle seconds (the
// quality ladder finding its step) given apart. The episode: clean, then --episode-seconds of
// --episode-loss % loss, then clean for --after seconds.
//
// Figures: picture delay at the member (capture time drawn into the picture to the member's
// video callback, every mosaic picture read), pictures shown per second (new host pictures),
// the camera encoder's quality-ladder step (from the host's log) and the host's uplink on the
// wire (what its transport sends, per second, read at the relay), and for the episode the
// seconds from the end of the loss to the first picture after which the delay stays under
// 400 ms (and under 1 s) for 3 s.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_process.h"
#include "relay.h"
#include "../meeting_common/local_server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kHostNumber = "13900000001";
constexpr const char* kMemberNumber = "13900000002";
constexpr int kHostTag = 1;

bool g_keep_logs = false;  // the members' logs stay in /tmp (else removed after each run)

// Hands the host's media peer out through the relay; everything else goes to the media server.
class RelayRoster : public zovavir::MediaRoster {
 public:
  RelayRoster(zovavir::MediaServer* media, LossyRelay* relay) : media_(media), relay_(relay) {}
  uint16_t Join(const std::string& room, const std::string& number, uint16_t node_id, const std::string& name,
                const std::string& peer_ip) override {
    const uint16_t port = media_->Join(room, number, node_id, name, peer_ip);
    if (number != kHostNumber || port == 0 || started_) return port;
    started_ = true;
    relay_->Start(port);
    return relay_->port();
  }
  void Leave(const std::string& room, const std::string& number) override { media_->Leave(room, number); }
  void SetShown(const std::string& room, const std::string& number, bool shown) override {
    media_->SetShown(room, number, shown);
  }
  void SetDeskSenders(const std::string& room, const std::set<std::string>& numbers) override {
    media_->SetDeskSenders(room, numbers);
  }
  void SwapPositions(const std::string& room, int a, int b) override { media_->SwapPositions(room, a, b); }
  FocusChange SetFocus(const std::string& room, const std::string& number) override {
    return media_->SetFocus(room, number);
  }

 private:
  zovavir::MediaServer* media_;
  LossyRelay* relay_;
  bool started_ = false;
};

struct Phase {
  double seconds;
  LossyRelay::Loss loss;
};

struct Scenario {
  std::string name;
  std::vector<Phase> phases;
};

struct Reading {
  double t;  // seconds since the first phase began
  int age;   // ms
  bool fresh;
};

struct Second {
  int pictures = 0;
  int max_age = -1;
  int ladder = -1;
  double up_kbps = 0, passed_kbps = 0;
  double loss = 0;
};

double Pct(std::vector<int> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

struct Result {
  std::vector<Reading> readings;
  std::vector<Second> seconds;
  int disabled = 0, enabled = 0;
  bool ok = false;
};

Result RunScenario(const Scenario& sc, double warmup) {
  Result res;
  LocalMeetingServer server;
  if (!server.Start("meeting-loss")) return res;
  const std::string& dir = server.dir;
  LossyRelay relay(20);
  RelayRoster roster(&server.media, &relay);
  zovavir::MediaRosterSlot().store(&roster);

  const std::string host_log = std::string(dir) + "/host.log";
  auto args = [&](const char* number, const char* name, const char* camera, int tag) {
    return std::vector<std::string>{"--port",   std::to_string(server.sig.port()),
                                    "--number", number,
                                    "--room",   "2468",
                                    "--name",   name,
                                    "--camera", camera,
                                    "--voice",  "1",
                                    "--tag",    std::to_string(tag)};
  };
  std::vector<std::string> ha = args(kHostNumber, "host", "2", kHostTag);
  ha.push_back("--host");
  CliProcess host(ha, {}, host_log);
  if (host.WaitFor("LogonSuccess", 20000) < 0) {
    fprintf(stderr, "%s: the host did not log on\n", sc.name.c_str());
    return res;
  }
  std::vector<std::string> ma = args(kMemberNumber, "member", "0", 2);
  ma.push_back("--report-all");
  CliProcess member(ma, {}, std::string(dir) + "/member.log");

  const std::regex tile("TILE node=\\d+ tag=(\\d+) counter=(\\d+) age=(\\d+)");
  const std::regex ladder("m_hwCodecVbvIndex=(\\d+)");
  const std::regex enable("set enable video-x264 encoder: (\\d)");
  int last_counter = -1;
  int ladder_now = 7;
  std::ifstream log;
  std::string log_partial;
  double phase_start_t = 0;
  size_t phase = 0;
  bool started = false;
  Clock::time_point t0;
  auto now_s = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
  uint64_t last_offered = 0, last_passed = 0;
  int last_second = -1;

  auto take = [&] {
    for (const std::string& line : member.TakeLines()) {
      std::smatch m;
      if (!std::regex_search(line, m, tile) || std::stoi(m[1]) != kHostTag) continue;
      const int counter = std::stoi(m[2]);
      const bool fresh = counter != last_counter;
      last_counter = counter;
      if (!started) continue;
      res.readings.push_back({now_s(), std::stoi(m[3]), fresh});
    }
    host.TakeLines();
    if (!log.is_open()) log.open(host_log);
    if (log.is_open()) {
      log.clear();
      std::string chunk;
      char buf[65536];
      while (log.read(buf, sizeof buf) || log.gcount() > 0)
        chunk.append(buf, static_cast<size_t>(log.gcount()));
      log.clear();
      log_partial += chunk;
      size_t nl;
      while ((nl = log_partial.find('\n')) != std::string::npos) {
        const std::string line = log_partial.substr(0, nl);
        log_partial.erase(0, nl + 1);
        std::smatch m;
        if (std::regex_search(line, m, ladder)) ladder_now = std::stoi(m[1]);
        if (std::regex_search(line, m, enable)) (m[1] == "0" ? res.disabled : res.enabled)++;
      }
    }
  };
  auto pump = [&](double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
      member.WaitFor("\x01never", 20);
      host.WaitFor("\x01never", 1);
      take();
      if (!started) continue;
      const double t = now_s();
      if (phase + 1 < sc.phases.size() && t >= phase_start_t + sc.phases[phase].seconds) {
        phase_start_t += sc.phases[phase].seconds;
        relay.SetLoss(sc.phases[++phase].loss);
      }
      const int s = static_cast<int>(t);
      if (s != last_second) {
        if (static_cast<int>(res.seconds.size()) <= s) res.seconds.resize(s + 1);
        if (last_second >= 0) {
          Second& done = res.seconds[last_second];
          done.up_kbps = (relay.up_offered() - last_offered) * 8 / 1000.0;
          done.passed_kbps = (relay.up_passed() - last_passed) * 8 / 1000.0;
          done.ladder = ladder_now;
        }
        last_offered = relay.up_offered();
        last_passed = relay.up_passed();
        res.seconds[s].loss = sc.phases[phase].loss.percent;
        last_second = s;
      }
    }
  };
  // The member must see the host's picture before anything is measured.
  const auto seen_deadline = Clock::now() + std::chrono::seconds(30);
  while (last_counter < 0 && Clock::now() < seen_deadline)
    pump(0.2);
  if (last_counter < 0) {
    fprintf(stderr, "%s: the member never saw the host's picture\n", sc.name.c_str());
  } else {
    pump(warmup);
    started = true;
    t0 = Clock::now();
    relay.SetLoss(sc.phases[0].loss);
    double total = 0;
    for (const Phase& p : sc.phases)
      total += p.seconds;
    pump(total + 0.05);
    for (const Reading& r : res.readings) {
      const int s = static_cast<int>(r.t);
      if (s >= static_cast<int>(res.seconds.size())) continue;
      res.seconds[s].pictures += r.fresh ? 1 : 0;
      res.seconds[s].max_age = std::max(res.seconds[s].max_age, r.age);
    }
    res.ok = true;
  }
  member.CloseInput();
  host.CloseInput();
  member.WaitExit(10000);
  host.WaitExit(10000);
  zovavir::MediaRosterSlot().store(nullptr);
  relay.Stop();
  server.Stop();
  server.KeepOrRemoveFolder(g_keep_logs, sc.name);
  return res;
}

struct Window {
  double p50 = NAN, p95 = NAN, fps = 0, ladder_min = NAN, ladder_end = NAN, up_kbps = 0, passed_kbps = 0;
};

Window Figures(const Result& r, double from, double to) {
  Window w;
  std::vector<int> ages;
  int fresh = 0;
  for (const Reading& x : r.readings)
    if (x.t >= from && x.t < to) {
      ages.push_back(x.age);
      fresh += x.fresh;
    }
  w.p50 = Pct(ages, 0.5);
  w.p95 = Pct(ages, 0.95);
  w.fps = fresh / (to - from);
  int n = 0;
  for (int s = static_cast<int>(from); s < static_cast<int>(to) && s < static_cast<int>(r.seconds.size());
       ++s) {
    const Second& x = r.seconds[s];
    if (x.ladder < 0) continue;
    w.ladder_min = std::isnan(w.ladder_min) ? x.ladder : std::min<double>(w.ladder_min, x.ladder);
    w.ladder_end = x.ladder;
    w.up_kbps += x.up_kbps;
    w.passed_kbps += x.passed_kbps;
    n++;
  }
  if (n) {
    w.up_kbps /= n;
    w.passed_kbps /= n;
  }
  return w;
}

void PrintTimeline(const Result& r, FILE* out) {
  fprintf(out,
          "| s | loss %% | pictures | oldest picture ms | ladder step | uplink kbit/s sent | passed |\n");
  fprintf(out, "|---|---|---|---|---|---|---|\n");
  for (size_t s = 0; s + 1 < r.seconds.size(); ++s) {
    const Second& x = r.seconds[s];
    fprintf(out, "| %zu | %.0f | %d | %d | %d | %.0f | %.0f |\n", s, x.loss, x.pictures, x.max_age, x.ladder,
            x.up_kbps, x.passed_kbps);
  }
}

// Reads a whole number or a decimal; false for anything else (an empty value, trailing text).
bool ParseNumber(const std::string& v, double* out) {
  if (v.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double d = strtod(v.c_str(), &end);
  if (*end != '\0' || errno == ERANGE || !std::isfinite(d)) return false;
  *out = d;
  return true;
}

int Usage(const std::string& why) {
  fprintf(
      stderr,
      "meeting_loss: %s\n"
      "usage: meeting_loss [--rows 0,1,...|none] [--seconds 20] [--settle 10] [--warmup 6] [--episode 0|1]\n"
      "                    [--episode-loss 20] [--episode-seconds 20] [--after 40] [--timeline 0|1]\n"
      "                    [--keep-logs 0|1]\n",
      why.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> rows;
  double seconds = 20, settle = 10, warmup = 6, episode_loss = 20, episode_seconds = 20, after = 40;
  bool episode = true, timeline = false, rows_given = false;
  constexpr int kRowCount = 6;
  for (int i = 1; i < argc; i += 2) {
    const std::string k = argv[i];
    if (i + 1 >= argc) return Usage("option " + k + " needs a value");
    const std::string v = argv[i + 1];
    auto bad = [&](const char* what) { return Usage("bad value \"" + v + "\" for " + k + ": " + what); };
    double d = 0;
    if (k == "--rows") {
      rows_given = true;
      rows.clear();
      if (v == "none") continue;
      std::stringstream ss(v);
      std::string item;
      while (std::getline(ss, item, ',')) {
        if (!ParseNumber(item, &d) || d != std::floor(d) || d < 0 || d >= kRowCount)
          return bad("rows are numbers 0 to 5 separated by commas, or none");
        rows.push_back(static_cast<int>(d));
      }
      if (rows.empty() || v.back() == ',') return bad("rows are numbers 0 to 5 separated by commas, or none");
    } else if (k == "--episode" || k == "--keep-logs" || k == "--timeline") {
      if (v != "0" && v != "1") return bad("0 or 1");
      (k == "--episode" ? episode : k == "--timeline" ? timeline : g_keep_logs) = v == "1";
    } else if (k == "--episode-loss") {
      if (!ParseNumber(v, &d) || d < 0 || d > 100) return bad("a loss from 0 to 100 %");
      episode_loss = d;
    } else if (k == "--seconds" || k == "--settle" || k == "--warmup" || k == "--episode-seconds" ||
               k == "--after") {
      if (!ParseNumber(v, &d) || d < 0 || d > 3600) return bad("seconds from 0 to 3600");
      if (k == "--seconds") seconds = std::max(2.0, d);
      if (k == "--settle") settle = d;
      if (k == "--warmup") warmup = std::max(1.0, d);
      if (k == "--episode-seconds") episode_seconds = std::max(1.0, d);
      if (k == "--after") after = std::max(5.0, d);
    } else {
      return Usage("unknown option " + k);
    }
  }
  const struct {
    const char* name;
    double loss, burst;
  } kRows[] = {{"0 %", 0, 0},   {"2 %", 2, 0},   {"5 %", 5, 0},
               {"10 %", 10, 0}, {"20 %", 20, 0}, {"5 % in bursts of 10", 5, 10}};
  const int nrows = static_cast<int>(sizeof kRows / sizeof kRows[0]);
  static_assert(sizeof kRows / sizeof kRows[0] == kRowCount, "the row numbers --rows takes");
  if (!rows_given)
    for (int i = 0; i < nrows; ++i)
      rows.push_back(i);
  // The SDK's own lines go to the members' logs; the libraries in this process print too.
  fflush(stdout);
  FILE* table = fdopen(dup(1), "w");
  if (!table || !freopen("/dev/null", "w", stdout)) return 1;
  if (!rows.empty()) {
    fprintf(table, "40 ms round trip on the host's link, %.0f s measured after %.0f s of loss\n", seconds,
            settle);
    fprintf(table,
            "| loss | delay p50 / p95 ms | pictures/s | first %.0f s: delay p95 ms, pictures/s | ladder step "
            "lowest / end | host uplink kbit/s sent / passed | camera flow closed / opened |\n",
            settle);
    fprintf(table, "|---|---|---|---|---|---|---|\n");
    fflush(table);
  }
  for (int i : rows) {
    if (i < 0 || i >= nrows) continue;
    Scenario sc{kRows[i].name, {{settle + seconds, {kRows[i].loss, kRows[i].burst}}}};
    const Result r = RunScenario(sc, warmup);
    if (!r.ok) {
      fprintf(table, "| %s | (no picture) | | | | | |\n", kRows[i].name);
      continue;
    }
    const Window first = Figures(r, 0, settle);
    const Window w = Figures(r, settle, settle + seconds);
    fprintf(table, "| %s | %.0f / %.0f | %.1f | %.0f, %.1f | %.0f / %.0f | %.0f / %.0f | %d / %d |\n",
            kRows[i].name, w.p50, w.p95, w.fps, first.p95, first.fps,
            std::min(first.ladder_min, w.ladder_min), w.ladder_end, w.up_kbps, w.passed_kbps, r.disabled,
            r.enabled);
    fflush(table);
    if (timeline) PrintTimeline(r, table);
  }
  if (episode) {
    const double clean = 10;
    Scenario sc{"episode", {{clean, {0, 0}}, {episode_seconds, {episode_loss, 0}}, {after, {0, 0}}}};
    const Result r = RunScenario(sc, warmup);
    if (!r.ok) {
      fprintf(table, "episode: no picture\n");
      return 0;
    }
    const double loss_end = clean + episode_seconds;
    // Live again: the first reading after the loss from which on every reading for 3 s is
    // younger than `bound` ms; NAN when none.
    auto liveAgain = [&](int bound) {
      for (size_t i = 0; i < r.readings.size(); ++i) {
        const Reading& a = r.readings[i];
        if (a.t < loss_end || a.age >= bound) continue;
        if (a.t + 3 > clean + episode_seconds + after) break;
        bool holds = true;
        for (size_t j = i; j < r.readings.size() && r.readings[j].t < a.t + 3; ++j)
          if (r.readings[j].age >= bound) {
            holds = false;
            break;
          }
        if (holds) return a.t - loss_end;
      }
      return static_cast<double>(NAN);
    };
    const double live_at = liveAgain(400), under_1s_at = liveAgain(1000);
    const Window before = Figures(r, 0, clean), during = Figures(r, clean, loss_end),
                 late = Figures(r, loss_end, loss_end + after);
    fprintf(table, "\nLoss episode: %.0f s clean, %.0f s of %.0f %% loss, %.0f s clean\n", clean,
            episode_seconds, episode_loss, after);
    fprintf(table,
            "| part | delay p50 / p95 ms | pictures/s | ladder step lowest / end | host uplink kbit/s sent / "
            "passed |\n|---|---|---|---|---|\n");
    for (const auto& part :
         {std::make_pair("before", before), std::make_pair("loss", during), std::make_pair("after", late)})
      fprintf(table, "| %s | %.0f / %.0f | %.1f | %.0f / %.0f | %.0f / %.0f |\n", part.first, part.second.p50,
              part.second.p95, part.second.fps, part.second.ladder_min, part.second.ladder_end,
              part.second.up_kbps, part.second.passed_kbps);
    auto seconds = [](double v) {
      return std::isnan(v) ? std::string("not within the run") : std::to_string(v).substr(0, 4) + " s";
    };
    fprintf(table,
            "live again after the loss (delay under 400 ms for 3 s): %s; under 1 s for 3 s: %s; camera flow "
            "closed %d, opened %d\n",
            seconds(live_at).c_str(), seconds(under_1s_at).c_str(), r.disabled, r.enabled);
    PrintTimeline(r, table);
  }
  return 0;
}
