// client_video: the real client in a video meeting with three members, all on 127.0.0.1.
//
// zovavir-server, the Corvane program (synthetic camera) and three ostrel-cli members (synthetic
// cameras and voices) run as processes; the client is logged in and led into its own meeting by X
// input events, as a person would. Then, for the length of the run, the benchmark reads the
// client's screen back a few times a second (XGetImage of the wall) and reads the capture time
// that every camera picture carries:
//
//   - members' pictures: the capture time (wall clock) drawn into each member's pattern, read from
//     its tile of the composite picture as the client shows it: camera to screen through the
//     member's encoder, the server (decode, compose, encode), the client's SDK (receive, decode,
//     playout buffer), the hand-off and the paint;
//   - the members' own view of the same tiles (their "TILE ... age=" lines): the same path up to
//     the SDK's decoded picture, without the client's hand-off and paint;
//   - the client's own tile: the stamp (tick of capture) of the client's own synthetic camera,
//     pasted into its tile locally: camera to screen through the client's camera pipeline, the
//     hand-off and the paint.
//
// Alongside it samples the client's CPU time and resident memory (/proc) every 10 s.
//
//   DISPLAY=:N build/bench-bin/client_video [--seconds 300] [--warmup 20] [--grabs 4]
//
// Needs a display of 1920 x 1080 (Xvfb), xdotool and pulseaudio, as the end-to-end tests do.
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "CameraPipeline.h"
#include "LensorTest.h"
#include "corvane/tick.h"
#include "e2e_support.h"
#include "synthetic_media.h"
#include "test_support.h"
#include "x_grab.h"

namespace {

struct Zone {
  int node = 0;
  int x = 0, y = 0, w = 0, h = 0;
};

bool LastZones(const QString& output, int* cw, int* ch, std::vector<Zone>* zones) {
  const int at = output.lastIndexOf("VIDEO ");
  if (at < 0) return false;
  const QString line = output.mid(at, output.indexOf('\n', at) - at);
  const auto m = QRegularExpression("^VIDEO (\\d+)x(\\d+) count=\\d+ zones=(.*)$").match(line.trimmed());
  if (!m.hasMatch()) return false;
  *cw = m.captured(1).toInt();
  *ch = m.captured(2).toInt();
  zones->clear();
  auto it = QRegularExpression("(\\d+)@(\\d+),(\\d+),(\\d+)x(\\d+);").globalMatch(m.captured(3));
  while (it.hasNext()) {
    const auto z = it.next();
    zones->push_back({z.captured(1).toInt(), z.captured(2).toInt(), z.captured(3).toInt(),
                      z.captured(4).toInt(), z.captured(5).toInt()});
  }
  return true;
}

// Delays in whole milliseconds, kept as a histogram.
struct Histogram {
  std::vector<uint64_t> bins = std::vector<uint64_t>(5001, 0);
  uint64_t n = 0;
  void Add(int ms) {
    if (ms < 0) return;
    ++bins[std::min(ms, 5000)];
    ++n;
  }
  int Percentile(double p) const {
    if (n == 0) return -1;
    const uint64_t want = static_cast<uint64_t>(p * (n - 1)) + 1;
    uint64_t seen = 0;
    for (size_t i = 0; i < bins.size(); ++i)
      if ((seen += bins[i]) >= want) return static_cast<int>(i);
    return 5000;
  }
};

struct ProcSample {
  double cpuSeconds = 0;
  double rssMiB = 0;
};

ProcSample ReadProc(qint64 pid) {
  ProcSample s;
  QFile stat(QString("/proc/%1/stat").arg(pid));
  if (stat.open(QIODevice::ReadOnly)) {
    const QString text = QString::fromLatin1(stat.readAll());
    const QStringList f = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (f.size() > 13) s.cpuSeconds = (f[11].toDouble() + f[12].toDouble()) / sysconf(_SC_CLK_TCK);
  }
  QFile status(QString("/proc/%1/status").arg(pid));
  if (status.open(QIODevice::ReadOnly)) {
    const auto m = QRegularExpression("VmRSS:\\s+(\\d+) kB").match(QString::fromLatin1(status.readAll()));
    if (m.hasMatch()) s.rssMiB = m.captured(1).toDouble() / 1024.0;
  }
  return s;
}

// CPU seconds of each of the process's threads, summed by thread name.
std::map<QString, double> ThreadCpu(qint64 pid) {
  std::map<QString, double> out;
  const QString dir = QString("/proc/%1/task").arg(pid);
  for (const QString& tid : QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile stat(dir + "/" + tid + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QString text = QString::fromLatin1(stat.readAll());
    const int open = text.indexOf('('), close = text.lastIndexOf(')');
    if (open < 0 || close < open) continue;
    const QStringList f = text.mid(close + 2).split(' ');
    if (f.size() > 13)
      out[text.mid(open + 1, close - open - 1)] +=
          (f[11].toDouble() + f[12].toDouble()) / sysconf(_SC_CLK_TCK);
  }
  return out;
}

// The share of the client's capture thread that is the synthetic camera's own (drawing the
// pattern and coding it as JPEG, which a real camera does in its hardware) and the share that is
// the client's camera pipeline (JPEG decoding, scaling, mirroring, the name), measured in this
// process for `seconds` each: the camera alone, then the camera feeding the pipeline.
struct NullSink : CameraFrameSink {
  void StoreLocalFrame(const unsigned char*, int, int, int) override {}
  void SendVideoFrame(const unsigned char*, int, int) override {}
  void UpdatePreviewFrame(const unsigned char*, int) override {}
  void ChangeYuvSize(const ChangYuvSizeRecord&) override {}
};

double CaptureThreadCpu(bool withPipeline, int seconds) {
  const auto cameras = CameraInfo::availableCameras();
  if (cameras.empty()) return -1;
  NullSink sink;
  CameraPipeline pipe(&sink);
  pipe.SetLocalName(QString::fromUtf8("主持人"));
  pipe.SetSendVideoSize(1280, 720);
  std::unique_ptr<Lensor> alone;
  if (withPipeline) {
    if (!pipe.OpenLocalCamera(cameras[0], CameraOpenOptions()).opened) return -1;
  } else {
    alone = std::make_unique<Lensor>(cameras[0]);
    if (alone->SetViewFinderResolution(1920, 1080, true) != kLensorMjpeg) return -1;
    alone->PresentFrameNotify([](unsigned char*, int, unsigned long) {});
    if (!alone->StartCapture()) return -1;
  }
  QThread::msleep(500);
  const double before = ThreadCpu(QCoreApplication::applicationPid())["lensor-synth"];
  QThread::sleep(seconds);
  const double after = ThreadCpu(QCoreApplication::applicationPid())["lensor-synth"];
  if (withPipeline) {
    pipe.StopLocalCamera(5000, 50);
  } else {
    alone->StartStop();
    while (!alone->Getstopflag()) {
      QThread::msleep(20);
      alone->StartStop();
    }
  }
  return 100.0 * (after - before) / seconds;
}

int Arg(int argc, char** argv, const char* name, int def) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  return def;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int seconds = Arg(argc, argv, "--seconds", 300);
  const int warmup = Arg(argc, argv, "--warmup", 20);
  const int grabsPerSecond = std::max(1, Arg(argc, argv, "--grabs", 4));
  if (Arg(argc, argv, "--camera-cost", 0) > 0) {
    // The capture thread's parts on their own (no display, no meeting needed).
    qputenv("ZOVAVIR_TEST_CAMERA", "1");
    const int s = Arg(argc, argv, "--camera-cost", 0);
    const double camera = CaptureThreadCpu(false, s), both = CaptureThreadCpu(true, s);
    std::printf("| capture thread, 1920x1080 MJPEG at 30/s sent at 1280x720 | %% of a core |\n|---|---|\n");
    std::printf("| synthetic camera alone (pattern + JPEG coding) | %.1f |\n", camera);
    std::printf("| camera and the client's pipeline (JPEG decoding, scaling, mirror, name) | %.1f |\n", both);
    std::printf("| the pipeline's share | %.1f |\n", both - camera);
    return 0;
  }
  ScreenGrab display;
  if (!display.ok()) {
    std::fprintf(stderr, "client_video: no X display (set DISPLAY to an Xvfb of 1920x1080)\n");
    return 2;
  }

  PulseDaemon pulse;
  if (!pulse.ok()) {
    std::fprintf(stderr, "client_video: pulseaudio did not start\n");
    return 2;
  }
  ServerProcess server({"--demo", "--signal-shared-password", "on"});
  if (!server.ok()) {
    std::fprintf(stderr, "client_video: the server did not start\n%s\n", server.log().toUtf8().constData());
    return 2;
  }
  ClientProcess client(server.httpPort(), server.wsPort(), pulse.server());
  {
    QSettings settings(client.dataDir() + "/Settings.ini", QSettings::IniFormat);
    settings.setValue("TeacherAutoConnect", true);
  }
  if (!client.Start({}, {{"ZOVAVIR_TEST_CAMERA", "1"}})) return 2;
  QString room;
  if (!LogInAndEnterOwnMeeting(client, "host@demo", "corvane-demo", &room, nullptr) ||
      !client.WaitLog("step6: tvp run successful")) {
    std::fprintf(stderr, "client_video: the client did not enter its meeting\n%s\n",
                 client.Log().right(3000).toUtf8().constData());
    return 1;
  }
  if (client.WaitWidget("MainWnd/pushButton_close", nullptr, 15000)) client.Click("MainWnd/pushButton_close");

  std::vector<std::unique_ptr<Member>> members;
  for (int i = 1; i <= 3; ++i)
    members.push_back(std::make_unique<Member>(server.signalPort(), QString("000000007%1").arg(30 + i),
                                               room.right(8), QStringList{"--camera", "1", "--voice", "1"}));
  int cw = 0, ch = 0;
  std::vector<Zone> zones;
  const bool all = WaitFor(
      [&] {
        server.log();
        return LastZones(members[0]->output(), &cw, &ch, &zones) && zones.size() == 4;
      },
      60000);
  WidgetInfo render;
  if (!all || !client.WaitWidget("VideoWnd/VideoWnd_render", &render, 30000)) {
    std::fprintf(stderr, "client_video: the meeting did not reach four pictures\n%s\n",
                 members[0]->output().right(2000).toUtf8().constData());
    return 1;
  }
  // Which tile is whose: members' tags from the members' own reports.
  std::map<int, int> tagOfNode;
  for (auto& m : members) {
    auto it = QRegularExpression("TILE node=(\\d+) tag=(\\d+) ").globalMatch(m->output());
    while (it.hasNext()) {
      const auto t = it.next();
      tagOfNode[t.captured(1).toInt()] = t.captured(2).toInt();
    }
  }
  std::fprintf(stderr, "client_video: four pictures (%dx%d composite) on a %dx%d wall; warming up %d s\n", cw,
               ch, render.rect.width(), render.rect.height(), warmup);

  ScreenGrab grab;
  if (!grab.ok()) return 2;
  // The wall shows the members' patterns before the clock starts.
  const bool readable = WaitFor(
      [&] {
        client.process().readAll();
        server.log();
        std::vector<uint8_t> luma;
        // The wall's picture as the last layout pass left it (the map may still hold an earlier size).
        if (!client.WaitWidget("VideoWnd/VideoWnd_render", &render, 1000) || render.rect.width() < 640)
          return false;
        if (!LastZones(members[0]->output(), &cw, &ch, &zones) ||
            !grab.Luma(render.rect.x(), render.rect.y(), render.rect.width(), render.rect.height(), &luma))
          return false;
        int read = 0;
        for (const Zone& z : zones) {
          ostrel_cli::PatternInfo info;
          const int W = render.rect.width(), H = render.rect.height();
          read += tagOfNode.count(z.node) &&
                  ostrel_cli::ReadPattern(luma.data(), W, H, z.x * W / cw, z.y * H / ch, z.w * W / cw,
                                          z.h * H / ch, &info);
        }
        return read == 3;
      },
      60000);
  if (!readable) {
    std::fprintf(stderr, "client_video: the members' pictures never showed on the client's screen\n");
    return 1;
  }
  Histogram screenRemote, memberSide, screenOwn, grabMs;
  uint64_t grabs = 0, unread = 0;
  std::vector<std::pair<double, double>> minutes;  // (cpu %, rss MiB) per minute
  const qint64 pid = client.process().processId();
  QElapsedTimer clock;
  clock.start();
  const qint64 measureStart = warmup * 1000LL, measureEnd = measureStart + seconds * 1000LL;
  ProcSample first{}, last{}, minuteStart{};
  std::map<QString, double> threadsAtStart;
  qint64 minuteAt = 0;
  size_t memberRead[3] = {0, 0, 0};
  double rssMin = 1e9, rssMax = 0;
  std::vector<uint8_t> luma;
  while (clock.elapsed() < measureEnd) {
    const qint64 now = clock.elapsed();
    const bool measuring = now >= measureStart;
    // Keep every pipe drained (a full pipe would stop its writer).
    client.process().readAll();
    server.log();
    if (measuring && first.cpuSeconds == 0) {
      threadsAtStart = ThreadCpu(pid);
      first = minuteStart = ReadProc(pid);
      minuteAt = now;
      rssMin = rssMax = first.rssMiB;
      for (int i = 0; i < 3; ++i)
        memberRead[i] = members[i]->output().size();
    }
    // Members: what they saw of each other's tiles since the last pass.
    for (int i = 0; i < 3; ++i) {
      const QString out = members[i]->output();
      if (measuring) {
        auto it = QRegularExpression("TILE node=\\d+ tag=\\d+ counter=\\d+ age=(-?\\d+)")
                      .globalMatch(out.mid(static_cast<int>(memberRead[i])));
        while (it.hasNext())
          memberSide.Add(it.next().captured(1).toInt());
        memberRead[i] = out.size();
      }
    }
    LastZones(members[0]->output(), &cw, &ch, &zones);
    // The screen.
    const uint32_t wall24 = ostrel_cli::WallMs24();
    const uint64_t tick = corvane::TickMs64();
    QElapsedTimer g;
    g.start();
    if (grab.Luma(render.rect.x(), render.rect.y(), render.rect.width(), render.rect.height(), &luma)) {
      const int gms = static_cast<int>(g.elapsed());
      if (!qEnvironmentVariableIsEmpty("CLIENT_VIDEO_DUMP") && grabs == 0) {  // the first grab, for a look
        QFile f(qEnvironmentVariable("CLIENT_VIDEO_DUMP"));
        if (f.open(QIODevice::WriteOnly)) {
          f.write(QString("P5\n%1 %2\n255\n").arg(render.rect.width()).arg(render.rect.height()).toLatin1());
          f.write(reinterpret_cast<const char*>(luma.data()), static_cast<qint64>(luma.size()));
        }
      }
      const int W = render.rect.width(), H = render.rect.height();
      for (const Zone& z : zones) {
        const int x = z.x * W / cw, y = z.y * H / ch, w = z.w * W / cw, h = z.h * H / ch;
        if (tagOfNode.count(z.node)) {
          ostrel_cli::PatternInfo info;
          if (ostrel_cli::ReadPattern(luma.data(), W, H, x, y, w, h, &info) &&
              info.tag == tagOfNode[z.node]) {
            if (measuring) screenRemote.Add(ostrel_cli::AgeMs(info.time24, wall24));
          } else if (measuring) {
            ++unread;
          }
        } else {
          // The own tile: the local picture, mirrored, with the camera's stamp.
          std::vector<uint8_t> tile(static_cast<size_t>(w) * h);
          for (int r = 0; r < h; ++r)
            std::memcpy(tile.data() + r * w, luma.data() + (y + r) * W + x, w);
          LensorStamp stamp;
          if (ReadLensorStamp(tile.data(), w, h, w, true, &stamp)) {
            if (measuring) screenOwn.Add(static_cast<int>(tick - stamp.tick_ms));
          } else if (measuring) {
            ++unread;
          }
        }
      }
      if (measuring) {
        grabMs.Add(gms);
        ++grabs;
      }
    }
    if (measuring && now - minuteAt >= 60000) {
      const ProcSample s = ReadProc(pid);
      minutes.push_back(
          {100.0 * (s.cpuSeconds - minuteStart.cpuSeconds) / ((now - minuteAt) / 1000.0), s.rssMiB});
      std::fprintf(stderr, "client_video: minute %zu: CPU %.1f %% of a core, RSS %.1f MiB\n", minutes.size(),
                   minutes.back().first, s.rssMiB);
      minuteStart = s;
      minuteAt = now;
    }
    if (measuring) {
      const ProcSample s = ReadProc(pid);
      rssMin = std::min(rssMin, s.rssMiB);
      rssMax = std::max(rssMax, s.rssMiB);
      last = s;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const qint64 next = now + 1000 / grabsPerSecond;
    while (clock.elapsed() < next)
      QThread::msleep(5);
  }
  const double cpu = 100.0 * (last.cpuSeconds - first.cpuSeconds) / seconds;
  std::map<QString, double> threads = ThreadCpu(pid);
  std::vector<std::pair<double, QString>> byThread;
  for (const auto& t : threads)
    byThread.push_back({100.0 * (t.second - threadsAtStart[t.first]) / seconds, t.first});
  std::sort(byThread.rbegin(), byThread.rend());
  std::printf(
      "| run | camera to screen, members p50 / p95 (ms) | members' own decode p50 / p95 (ms) | "
      "own tile p50 / p95 (ms) | client CPU %% of a core | client RSS MiB start -> end (min..max) |\n");
  std::printf("|---|---|---|---|---|---|\n");
  std::printf("| %d s, 3 members | %d / %d | %d / %d | %d / %d | %.1f | %.1f -> %.1f (%.1f..%.1f) |\n",
              seconds, screenRemote.Percentile(0.5), screenRemote.Percentile(0.95),
              memberSide.Percentile(0.5), memberSide.Percentile(0.95), screenOwn.Percentile(0.5),
              screenOwn.Percentile(0.95), cpu, first.rssMiB, last.rssMiB, rssMin, rssMax);
  std::printf(
      "\nsamples: %llu members' tiles read on screen, %llu own tile, %llu members' reports; %llu grabs "
      "(grab p50 %d ms, p95 %d ms), %llu tiles unreadable\n",
      (unsigned long long)screenRemote.n, (unsigned long long)screenOwn.n, (unsigned long long)memberSide.n,
      (unsigned long long)grabs, grabMs.Percentile(0.5), grabMs.Percentile(0.95), (unsigned long long)unread);
  std::printf("client CPU by thread name (%% of a core):");
  for (const auto& t : byThread)
    if (t.first >= 0.5) std::printf(" %s %.1f;", t.second.toUtf8().constData(), t.first);
  std::printf("\n");
  std::printf("per minute (CPU %%, RSS MiB):");
  for (const auto& m : minutes)
    std::printf(" %.1f/%.1f", m.first, m.second);
  std::printf("\n");
  members.clear();
  client.process().terminate();
  client.WaitExit(15000);
  return 0;
}
