// A shared screen over a slow uplink: the sharer's desk messages through the meeting server to a
// viewer, with the sharer's datagrams capped to a rate.
//
//   desk_slow_link [--rates 800,2000] [--modes h264,tile] [--seconds 60] [--warmup 5]
//                  [--timeline 1] [--keep-logs 1]
//
// The signalling and media sides of zovavir-server run in this process. Two ostrel-cli
// processes enter one room: the sharer (the room's host, no camera, no voice) and the viewer.
// The sharer's every datagram goes through the Tessal impairment hook's rate cap (TESSAL_IMPAIR
// "rate=<kbit/s>", its queue of 300 ms dropping what would wait longer, as a router does). This
// program plays the sharing client: it hands the sharer's SDK the desk messages the desktop
// sender would make, at about 960 kbit/s, and answers the SDK as the client does:
//
// - H.264 mode: a picture every 55 ms (6.4 KB, a key frame of 20 KB every 60 pictures); the
//   next picture is a key frame after a refused one and after desk control 2 (key frame wanted).
//   Desk control 0 (the share stops for a poor network in the client) is counted and the share
//   goes on, so that what follows it is measured too.
// - Tile mode: a grab every 200 ms period, one period of rest after a grab that sent tiles, every
//   grab a changed screen of 48 KB in six tiles (five of type 21, the last 22); no grab while the
//   desk flow is closed (control 0, until 1 or 2, at most 3 s); a refused tile makes the next
//   picture a full one (here every picture is). The pointer (type 0) and a stroke being drawn
//   (type 10) every 50 ms.
//
// Every message carries its number and the time it was handed over; the viewer prints what it
// gets. Figures over the measured --seconds (after --warmup):
// - picture delay p50 / p95: every 100 ms, the age of the newest picture the viewer could show
//   (an H.264 frame only when the picture before it was shown too, a tile picture once its last
//   tile came); a picture left on the screen ages in every reading.
// - pointer and stroke delay p50 / p95: from hand-over to the viewer, per message.
// - pictures: given to the SDK / refused by it / shown by the viewer; not shown (given, not
//   refused, not shown: dropped on the way, or still on its way when the run ended), and
//   pictures that came without the one before them (holes).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli_process.h"
#include "../meeting_common/local_server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kHostNumber = "13900000001";
constexpr const char* kViewerNumber = "13900000002";

bool g_keep_logs = false;
Clock::time_point g_t0;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_t0).count();
}

double Pct(std::vector<int64_t> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return static_cast<double>(v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))]);
}

// "desk <type> <tag> <number> <ms>" padded with NUL bytes to `size` bytes of desk data: the
// viewer's line ends at the first NUL, the wire carries them all.
std::string DeskCommand(int type, char tag, uint64_t number, int64_t ms, size_t size) {
  std::string text = std::string(1, tag) + " " + std::to_string(number) + " " + std::to_string(ms);
  if (text.size() < size) text.resize(size, '\0');
  return "desk " + std::to_string(type) + " " + text;
}

struct Run {
  bool ok = false;
  std::vector<int64_t> picture_ages, small_delays;
  uint64_t given = 0, refused = 0, shown = 0, holes = 0, key_asked = 0, flow_closed = 0, held = 0;
  uint64_t offered_bytes = 0;
  std::vector<std::pair<int, int64_t>> timeline;  // second, oldest picture age in it
};

Run RunOne(bool h264, int rate_kbps, double warmup, double seconds) {
  Run res;
  LocalMeetingServer server;
  if (!server.Start("desk-slow-link")) return res;
  zovavir::MediaRosterSlot().store(&server.media);
  const std::string& dir = server.dir;
  auto args = [&](const char* number, const char* name) {
    return std::vector<std::string>{"--port", std::to_string(server.sig.port()), "--number", number, "--room", "2468",
                                    "--name", name, "--camera", "0", "--voice", "0"};
  };
  std::vector<std::string> ha = args(kHostNumber, "sharer");
  ha.push_back("--host");
  const std::string impair = "TESSAL_IMPAIR=rate=" + std::to_string(rate_kbps) + ",seed=7";
  CliProcess host(ha, {impair}, std::string(dir) + "/sharer.log");
  CliProcess viewer(args(kViewerNumber, "viewer"), {}, std::string(dir) + "/viewer.log");
  if (host.WaitFor("LogonSuccess", 20000) < 0) {
    fprintf(stderr, "the sharer did not log on\n");
    return res;
  }

  // The sharing client's state.
  uint64_t number = 0, since_key = 1000, smalls = 0;
  bool key_wanted = true, rest = false;
  int64_t hold_until = -1, next_picture = 0, next_small = 0;
  // The commands' results come back in order: the kind of each command sent.
  std::vector<char> pending_kinds;
  size_t results_seen = 0;
  // The viewer's state.
  int64_t shown_sent_ms = -1;
  bool last_shown = false;
  uint64_t last_number = 0;
  bool measuring = false;
  int64_t measure_from = 0, measure_to = 0, next_reading = 0;

  auto send = [&](int type, char tag, size_t size) {
    host.Send(DeskCommand(type, tag, number, NowMs(), size));
    pending_kinds.push_back(tag);
    if (measuring) res.offered_bytes += size;
  };
  auto take = [&] {
    for (const std::string& line : host.TakeLines()) {
      if (line.rfind("CMD desk ret=", 0) == 0) {
        const bool refused = line == "CMD desk ret=-1";
        const char kind = results_seen < pending_kinds.size() ? pending_kinds[results_seen] : '?';
        results_seen++;
        if (refused && (kind == 'P' || kind == 'T' || kind == 'E')) {
          key_wanted = true;  // a key frame, or a full tile update, with the next picture
          if (measuring) res.refused++;
        }
      } else if (line.rfind("MSG 51 ", 0) == 0) {
        const int state = atoi(line.c_str() + line.rfind(' ') + 1);
        if (state == 0) {
          if (measuring) res.flow_closed++;
          if (!h264) hold_until = NowMs() + 3000;
        } else {
          if (!h264) hold_until = -1;
          if (state == 2) {
            if (h264) key_wanted = true;
            rest = false;
            if (measuring) res.key_asked++;
          }
        }
      }
    }
    for (const std::string& line : viewer.TakeLines()) {
      if (line.rfind("DESK ", 0) != 0) continue;
      std::istringstream in(line.substr(5));
      int type = -1;
      char tag = 0;
      uint64_t n = 0;
      int64_t sent = 0;
      if (!(in >> type >> tag >> n >> sent)) continue;
      const int64_t now = NowMs();
      if (tag == 'C' || tag == 'S') {
        if (measuring && sent >= measure_from) res.small_delays.push_back(now - sent);
        continue;
      }
      if (h264) {
        // A frame needs the picture just before it; a key frame stands alone.
        const bool ok = type == 31 || (last_shown && n == last_number + 1);
        if (!ok && measuring) res.holes++;
        last_shown = ok;
        last_number = n;
        if (ok) {
          shown_sent_ms = sent;
          if (measuring && sent >= measure_from) res.shown++;
        }
      } else if (tag == 'E') {
        shown_sent_ms = sent;
        if (measuring && sent >= measure_from) res.shown++;
      }
    }
  };
  auto pump = [&](int64_t until_ms, bool sharing) {
    while (NowMs() < until_ms) {
      // Each call reads at most 4 KB, waiting up to 2 ms for it (a wait of 1 ms reads nothing).
      for (int i = 0; i < 4; ++i)
        viewer.WaitFor("\x01never", 2);
      host.WaitFor("\x01never", 2);
      take();
      const int64_t now = NowMs();
      if (measuring && now >= next_reading && now < measure_to) {
        if (shown_sent_ms >= 0) {
          res.picture_ages.push_back(now - shown_sent_ms);
          const int s = static_cast<int>((now - measure_from) / 1000);
          if (res.timeline.empty() || res.timeline.back().first != s) res.timeline.push_back({s, 0});
          res.timeline.back().second = std::max(res.timeline.back().second, now - shown_sent_ms);
        }
        next_reading += 100;
      }
      if (!sharing) continue;
      if (h264 && now >= next_picture) {
        next_picture += 55;
        const bool key = key_wanted || since_key >= 60;
        key_wanted = false;
        since_key = key ? 1 : since_key + 1;
        number++;
        if (measuring) res.given++;
        send(key ? 31 : 30, 'P', key ? 20000 : 6400);
      } else if (!h264 && now >= next_picture) {
        next_picture += 200;
        if (hold_until >= 0 && now < hold_until) {
          if (measuring) res.held++;
        } else if (rest) {
          rest = false;
        } else {
          number++;
          key_wanted = false;
          if (measuring) res.given++;
          for (int t = 0; t < 5; ++t)
            send(21, 'T', 8000);
          send(22, 'E', 8000);
          rest = true;
        }
      }
      if (!h264 && now >= next_small) {
        next_small += 50;
        const uint64_t keep = number;
        number = ++smalls;
        send(0, 'C', 4);
        send(10, 'S', 13);
        number = keep;
      }
    }
  };

  // The share starts once the viewer gets desk messages from the sharer.
  const int64_t deadline = NowMs() + 30000;
  bool through = false;
  while (!through && NowMs() < deadline) {
    host.Send("desk 10 probe");
    pending_kinds.push_back('?');
    const int64_t until = NowMs() + 200;
    while (NowMs() < until && !through) {
      viewer.WaitFor("\x01never", 10);
      for (const std::string& l : viewer.TakeLines())
        through |= l.rfind("DESK 10 probe", 0) == 0;
      host.TakeLines();
    }
  }
  if (!through) {
    fprintf(stderr, "the viewer never got the sharer's desk messages\n");
  } else {
    host.Send(h264 ? std::string("desk 32 ") + '\x01' : std::string("desk 20 ") + '\x01');
    pending_kinds.push_back('?');
    next_picture = next_small = NowMs();
    pump(NowMs() + static_cast<int64_t>(warmup * 1000), true);
    measuring = true;
    measure_from = next_reading = NowMs();
    measure_to = measure_from + static_cast<int64_t>(seconds * 1000);
    pump(measure_to, true);
    // What was given in the window may still arrive: wait a little for it, sending nothing.
    pump(NowMs() + 3000, false);
    res.ok = true;
  }
  viewer.CloseInput();
  host.CloseInput();
  viewer.WaitExit(10000);
  host.WaitExit(10000);
  server.Stop();
  server.KeepOrRemoveFolder(g_keep_logs);
  return res;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> rates{800, 2000};
  std::vector<bool> modes{true, false};
  double seconds = 60, warmup = 5;
  bool timeline = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--rates") {
      rates.clear();
      std::stringstream ss(v);
      for (std::string item; std::getline(ss, item, ',');)
        if (!item.empty()) rates.push_back(atoi(item.c_str()));
    } else if (k == "--modes") {
      modes.clear();
      std::stringstream ss(v);
      for (std::string item; std::getline(ss, item, ',');)
        if (item == "h264" || item == "tile") modes.push_back(item == "h264");
    } else if (k == "--seconds") {
      seconds = std::max(5.0, atof(v.c_str()));
    } else if (k == "--warmup") {
      warmup = std::max(1.0, atof(v.c_str()));
    } else if (k == "--timeline") {
      timeline = v == "1";
    } else if (k == "--keep-logs") {
      g_keep_logs = v == "1";
    } else {
      fprintf(stderr, "desk_slow_link: unknown option %s\n", k.c_str());
      return 2;
    }
  }
  g_t0 = Clock::now();
  fflush(stdout);
  FILE* table = fdopen(dup(1), "w");
  if (!table || !freopen("/dev/null", "w", stdout)) return 1;
  fprintf(table, "%.0f s measured after %.0f s of sharing\n", seconds, warmup);
  fprintf(table,
          "| mode | uplink kbit/s | offered kbit/s | picture delay p50 / p95 ms | pointer and stroke delay "
          "p50 / p95 ms | pictures given / refused / shown | not shown | holes | key frames asked | "
          "flow closed | grabs held |\n|---|---|---|---|---|---|---|---|---|---|---|\n");
  fflush(table);
  for (const bool h264 : modes)
    for (const int rate : rates) {
      const Run r = RunOne(h264, rate, warmup, seconds);
      if (!r.ok) {
        fprintf(table, "| %s | %d | (no share) | | | | | | | | |\n", h264 ? "H.264" : "tile", rate);
        continue;
      }
      const uint64_t dropped = r.given > r.refused + r.shown ? r.given - r.refused - r.shown : 0;
      const std::string smalls =
          h264 ? std::string("-")
               : std::to_string(static_cast<int>(Pct(r.small_delays, 0.5))) + " / " +
                     std::to_string(static_cast<int>(Pct(r.small_delays, 0.95)));
      fprintf(table, "| %s | %d | %.0f | %.0f / %.0f | %s | %llu / %llu / %llu | %llu | %llu | %llu | %llu | %llu |\n",
              h264 ? "H.264" : "tile", rate, r.offered_bytes * 8 / 1000.0 / seconds, Pct(r.picture_ages, 0.5),
              Pct(r.picture_ages, 0.95), smalls.c_str(), static_cast<unsigned long long>(r.given),
              static_cast<unsigned long long>(r.refused), static_cast<unsigned long long>(r.shown),
              static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(r.holes),
              static_cast<unsigned long long>(r.key_asked), static_cast<unsigned long long>(r.flow_closed),
              static_cast<unsigned long long>(r.held));
      if (timeline) {
        fprintf(table, "  oldest picture each second (ms):");
        for (const auto& s : r.timeline)
          fprintf(table, " %lld", static_cast<long long>(s.second));
        fprintf(table, "\n");
      }
      fflush(table);
    }
  return 0;
}
