// Four real clients in one meeting on loopback: each Corvane process with a data folder, an X
// server (Xvfb) and a PulseAudio daemon of its own, the synthetic camera, and a microphone fed
// by this program with a tone of its own; a real zovavir-server in the middle.
//
//   meeting_clients [--seconds 600] [--warmup 20] [--clients 4] [--only clean|impaired]
//                   [--size 1280x720]
//
// Runs the meeting twice: on a clean loopback, then with 5 per cent loss and 20 ms of delay on
// every datagram each side sends (40 ms round trip) through the transport's impairment setting
// (TESSAL_IMPAIR for the server and every client). Per run it prints one table row:
//   - CPU of each client (user + system time over the measured period, per cent of one core),
//   - resident memory of each client at the start and the end of the measured period (and once
//     a minute on standard error, to see it stay flat),
//   - camera-to-screen delay p50/p95: the stamp the synthetic camera writes into each picture
//     (its capture tick) read back from the screens (grabbed 4 times a second per client) against
//     the tick of the grab; every tile counts, the own one too (it also goes through the server),
//   - audio delay p50/p95: the time from a tone onset played into one client's microphone to
//     the onset's arrival in another client's loudspeaker (the sink's monitor).
// The first client logs in as the demo host and enters the standing demo meeting (whose room
// connects every member's video and voice: its host's setting); the others join it as guests by
// the code, as an invitation starts them.
#include <pulse/error.h>
#include <pulse/simple.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "LensorTest.h"
#include "corvane/tick.h"

// Xlib last: its macros (Bool, Status, None) would break the Qt headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 960;  // 20 ms
constexpr int kToneMs = 200;
// One onset every three seconds: a delay up to that long is read unambiguously.
constexpr int kPeriod = 3 * kRate;

bool WaitUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(20);
  }
  return true;
}

bool Run(const QString& program, const QStringList& args, const QProcessEnvironment& env, int ms = 10000) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(program, args);
  if (!p.waitForFinished(ms)) {
    p.kill();
    p.waitForFinished(1000);
    return false;
  }
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Delays in whole milliseconds, counted per value.
class Histogram {
 public:
  void Add(long ms) {
    std::lock_guard<std::mutex> g(m_);
    if (ms < 0 || ms >= static_cast<long>(counts_.size())) return;
    counts_[static_cast<size_t>(ms)]++;
    total_++;
  }
  double Pct(double p) {
    std::lock_guard<std::mutex> g(m_);
    if (total_ == 0) return -1;
    const uint64_t rank = static_cast<uint64_t>(p * (total_ - 1) + 0.5);
    uint64_t seen = 0;
    for (size_t ms = 0; ms < counts_.size(); ++ms) {
      seen += counts_[ms];
      if (seen > rank) return static_cast<double>(ms);
    }
    return static_cast<double>(counts_.size());
  }
  uint64_t total() {
    std::lock_guard<std::mutex> g(m_);
    return total_;
  }

 private:
  std::mutex m_;
  std::vector<uint64_t> counts_ = std::vector<uint64_t>(20000, 0);
  uint64_t total_ = 0;
};

double ToneLevel(const int16_t* s, int n, int hz) {
  const double w = 2 * M_PI * hz / kRate, coeff = 2 * std::cos(w);
  // A Hann window keeps a neighbouring tone 200 Hz away from leaking into the reading.
  double q1 = 0, q2 = 0, weight = 0;
  for (int i = 0; i < n; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * i / (n - 1));
    weight += hann;
    const double q0 = coeff * q1 - q2 + hann * s[i];
    q2 = q1;
    q1 = q0;
  }
  return 2 * std::sqrt(std::max(0.0, q1 * q1 + q2 * q2 - coeff * q1 * q2)) / weight;
}

long ProcField(qint64 pid, const char* key) {
  QFile f(QString("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const auto m = QRegularExpression(QString(key) + ":\\s+(\\d+)").match(QString::fromLatin1(f.readAll()));
  return m.hasMatch() ? m.captured(1).toLong() : 0;
}

// User plus system time of a process and its threads, in clock ticks.
long CpuTicks(qint64 pid) {
  QFile f(QString("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QString line = QString::fromLatin1(f.readAll());
  const QStringList rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
  return rest.value(11).toLong() + rest.value(12).toLong();
}

struct Client {
  int index = 0;
  int hz = 0;
  QString dir;
  QProcess xvfb, pulse, corvane;
  QString display, pulseServer;
  std::atomic<bool> stop{false};
  std::thread voice, ear, eye;
  // Onset times (TickMs64) of the tone this client's microphone played, the latest first.
  std::mutex onsetMutex;
  std::vector<uint64_t> onsets;
  long rss0 = 0, rss1 = 0, cpu0 = 0, cpu1 = 0;
  std::vector<long> rssPerMinute;

  QProcessEnvironment PulseEnv() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PULSE_SERVER", pulseServer);
    return env;
  }
  uint64_t OnsetBefore(uint64_t t) {
    std::lock_guard<std::mutex> g(onsetMutex);
    for (auto it = onsets.rbegin(); it != onsets.rend(); ++it)
      if (*it <= t) return *it;
    return 0;
  }
};

bool StartDisplayAndSound(Client& c, const QString& size) {
  c.xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", size + "x24", "-nolisten", "tcp", "-noreset"});
  QByteArray line;
  if (!WaitUntil(
          [&] {
            line += c.xvfb.readAllStandardOutput();
            return line.contains('\n') || c.xvfb.state() == QProcess::NotRunning;
          },
          15000))
    return false;
  c.display = ":" + QString::fromLatin1(line.trimmed());
  QDir().mkpath(c.dir + "/pulse/run");
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PULSE_RUNTIME_PATH", c.dir + "/pulse/run");
  env.insert("XDG_RUNTIME_DIR", c.dir + "/pulse");
  env.insert("HOME", c.dir + "/pulse");
  c.pulse.setProcessEnvironment(env);
  c.pulse.setProcessChannelMode(QProcess::MergedChannels);
  c.pulse.start("pulseaudio",
                {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                 "--log-target=file:" + c.dir + "/pulse/pa.log", "-L",
                 "module-null-sink sink_name=s rate=48000 channels=2", "-L",
                 "module-null-sink sink_name=mic rate=48000 channels=1", "-L",
                 "module-remap-source source_name=voice master=mic.monitor", "-L",
                 "module-native-protocol-unix auth-anonymous=1 socket=" + c.dir + "/pulse/native"});
  c.pulseServer = "unix:" + c.dir + "/pulse/native";
  if (!WaitUntil([&] { return QFile::exists(c.dir + "/pulse/native"); }, 10000)) return false;
  return Run("pactl", {"set-default-sink", "s"}, c.PulseEnv()) &&
         Run("pactl", {"set-default-source", "voice"}, c.PulseEnv());
}

// The microphone: the tone for 200 ms every three seconds of this client's own schedule (the
// clients' schedules are spread apart so that onsets do not coincide).
void VoiceLoop(Client* c) {
  pa_sample_spec format{PA_SAMPLE_S16LE, kRate, 1};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = kBlock * 2 * 3;  // 60 ms buffered ahead
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  int err = 0;
  pa_simple* s = pa_simple_new(c->pulseServer.toUtf8().constData(), "bench", PA_STREAM_PLAYBACK, "mic",
                               "voice", &format, nullptr, &attr, &err);
  if (!s) {
    fprintf(stderr, "client %d: voice: %s\n", c->index, pa_strerror(err));
    return;
  }
  std::vector<int16_t> block(kBlock);
  uint64_t sample = 0;
  const uint64_t offset = static_cast<uint64_t>(c->index) * kPeriod / 4;  // the clients' onsets apart
  while (!c->stop) {
    bool onset = false;
    for (int i = 0; i < kBlock; ++i) {
      const uint64_t k = (sample + i + offset) % kPeriod;
      if (k == 0) onset = true;
      block[i] = k < static_cast<uint64_t>(kRate * kToneMs / 1000)
                     ? static_cast<int16_t>(8000 * std::sin(2 * M_PI * c->hz * double(k) / kRate))
                     : 0;
    }
    if (pa_simple_write(s, block.data(), block.size() * 2, &err) < 0) break;
    if (onset) {
      // The onset is in the block just written: it plays after what is still buffered ahead of it.
      const pa_usec_t latency = pa_simple_get_latency(s, &err);
      const uint64_t now = corvane::TickMs64();
      const uint64_t at = now + latency / 1000 - 20;
      std::lock_guard<std::mutex> g(c->onsetMutex);
      c->onsets.push_back(at);
      if (c->onsets.size() > 16) c->onsets.erase(c->onsets.begin());
    }
    sample += kBlock;
  }
  pa_simple_free(s);
}

// The loudspeaker: every other client's onsets as they arrive.
void EarLoop(Client* c, std::vector<Client*> others, Histogram* delays, const std::atomic<bool>* measuring) {
  pa_sample_spec format{PA_SAMPLE_S16LE, kRate, 1};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.fragsize = kBlock * 2;
  int err = 0;
  pa_simple* s = pa_simple_new(c->pulseServer.toUtf8().constData(), "bench", PA_STREAM_RECORD, "s.monitor",
                               "ear", &format, nullptr, &attr, &err);
  if (!s) {
    fprintf(stderr, "client %d: ear: %s\n", c->index, pa_strerror(err));
    return;
  }
  std::vector<int16_t> block(kBlock);
  std::vector<int> quietBlocks(others.size(), 100);
  while (!c->stop) {
    if (pa_simple_read(s, block.data(), block.size() * 2, &err) < 0) break;
    const pa_usec_t latency = pa_simple_get_latency(s, &err);
    const uint64_t blockStart = corvane::TickMs64() - latency / 1000 - 20;
    for (size_t o = 0; o < others.size(); ++o) {
      const double level = ToneLevel(block.data(), kBlock, others[o]->hz);
      if (level > 300) {
        if (quietBlocks[o] >= 20 && *measuring) {
          const uint64_t sent = others[o]->OnsetBefore(blockStart + 10);
          if (sent) delays->Add(static_cast<long>(blockStart - sent));
        }
        quietBlocks[o] = 0;
      } else {
        quietBlocks[o]++;
      }
    }
  }
  pa_simple_free(s);
}

// The screen: the camera stamps in the picture, four times a second.
void EyeLoop(Client* c, Histogram* delays, Histogram* own, const std::atomic<bool>* measuring,
             std::atomic<uint64_t>* tiles) {
  Display* x = XOpenDisplay(c->display.toUtf8().constData());
  if (!x) return;
  const Window root = DefaultRootWindow(x);
  XWindowAttributes wa;
  XGetWindowAttributes(x, root, &wa);
  const int w = wa.width, h = wa.height;
  std::vector<uint8_t> luma(static_cast<size_t>(w) * h);
  while (!c->stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    XImage* img = XGetImage(x, root, 0, 0, w, h, AllPlanes, ZPixmap);
    const uint64_t now = corvane::TickMs64();
    if (!img) continue;
    if (img->bits_per_pixel == 32) {
      for (int y = 0; y < h; ++y) {
        const auto* row =
            reinterpret_cast<const uint8_t*>(img->data) + static_cast<size_t>(y) * img->bytes_per_line;
        uint8_t* out = luma.data() + static_cast<size_t>(y) * w;
        for (int xx = 0; xx < w; ++xx)  // B, G, R, X
          out[xx] =
              static_cast<uint8_t>((row[4 * xx + 2] * 77 + row[4 * xx + 1] * 150 + row[4 * xx] * 29) >> 8);
      }
    } else {
      for (int y = 0; y < h; ++y)
        for (int xx = 0; xx < w; ++xx) {
          const unsigned long p = XGetPixel(img, xx, y);
          luma[static_cast<size_t>(y) * w + xx] = static_cast<uint8_t>(
              (((p >> 16) & 0xFF) * 77 + ((p >> 8) & 0xFF) * 150 + (p & 0xFF) * 29) >> 8);
        }
    }
    XDestroyImage(img);
    if (!*measuring) continue;
    // The wall fills the screen; the cameras stand in its tiles as the room's picture lays them out.
    std::vector<long> bestFound;
    for (const ShownLensorCamera& c : FindShownLensorCameras(luma.data(), w, 0, 0, w, h, now))
      if (c.stamp.tick_ms <= now && now - c.stamp.tick_ms < 20000)
        bestFound.push_back(static_cast<long>(now - c.stamp.tick_ms));
    for (long d : bestFound) {
      delays->Add(d);
      own->Add(d);
    }
    *tiles += bestFound.size();
  }
  XCloseDisplay(x);
}

bool Click(Client& c, const QString& suffix) {
  QRect rect;
  const bool seen = WaitUntil(
      [&] {
        QFile f(c.dir + "/data/widgets.txt");
        if (!f.open(QIODevice::ReadOnly)) return false;
        for (const QString& line : QString::fromUtf8(f.readAll()).split('\n')) {
          const QStringList parts = line.split('\t');
          if (parts.size() < 5 || !parts[0].endsWith(suffix)) continue;
          const QStringList r = parts[2].split(',');
          if (r.size() != 4) continue;
          rect = QRect(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt());
          return true;
        }
        return false;
      },
      30000);
  if (!seen) return false;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", c.display);
  return Run("xdotool",
             {"mousemove", "--sync", QString::number(rect.center().x()), QString::number(rect.center().y()),
              "click", "1"},
             env);
}

QString ClientLog(Client& c) {
  QFile f(c.dir + "/data/Console.log");
  QString text = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  QFile out(c.dir + "/client.log");
  if (out.open(QIODevice::ReadOnly)) text += QString::fromUtf8(out.readAll());
  return text;
}

void RunMeeting(const char* label, const QString& impair, int n, int seconds, int warmup,
                const QString& size) {
  QTemporaryDir tmp(QDir::tempPath() + "/meeting-clients-XXXXXX");
  const QString base = tmp.path();
  QProcessEnvironment senv = QProcessEnvironment::systemEnvironment();
  senv.insert("ZOVAVIR_DATA_DIR", base + "/server");
  if (!impair.isEmpty()) senv.insert("TESSAL_IMPAIR", impair + ",seed=11");
  QDir().mkpath(base + "/server");
  QProcess server;
  server.setProcessEnvironment(senv);
  server.setProcessChannelMode(QProcess::MergedChannels);
  server.setStandardOutputFile(base + "/server.log");
  server.start(ZOVAVIR_SERVER_BIN, {"--demo", "--http-port", "0", "--ws-port", "0", "--signal-port", "0",
                                    "--pwhash-ops", "1", "--pwhash-mem-kib", "8"});
  int httpPort = 0, wsPort = 0;
  QString code;
  WaitUntil(
      [&] {
        QFile f(base + "/server.log");
        if (!f.open(QIODevice::ReadOnly)) return false;
        const QString log = QString::fromUtf8(f.readAll());
        const auto m =
            QRegularExpression("listening on https?://[^:]+:(\\d+), websocket on port (\\d+)").match(log);
        const auto d = QRegularExpression("demo meeting (\\d{8}) ").match(log);
        if (m.hasMatch()) {
          httpPort = m.captured(1).toInt();
          wsPort = m.captured(2).toInt();
        }
        if (d.hasMatch()) code = d.captured(1);
        return (httpPort && !code.isEmpty()) || server.state() == QProcess::NotRunning;
      },
      20000);
  if (!httpPort || code.isEmpty()) {
    fprintf(stderr, "%s: the server did not start (log in %s)\n", label, qPrintable(base));
    tmp.setAutoRemove(false);
    return;
  }

  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < n; ++i) {
    auto c = std::make_unique<Client>();
    c->index = i;
    c->hz = 500 + 200 * i;
    c->dir = base + QString("/client%1").arg(i + 1);
    QDir().mkpath(c->dir + "/data");
    if (!StartDisplayAndSound(*c, size)) {
      fprintf(stderr, "%s: client %d: no X server or sound daemon\n", label, i + 1);
      return;
    }
    {
      QSettings u(c->dir + "/data/UserInfo.ini", QSettings::IniFormat);
      u.setValue("DataBase/ip", QString("127.0.0.1:%1").arg(httpPort));
      u.setValue("DataBase/wsPort", wsPort);
      QSettings s(c->dir + "/data/Settings.ini", QSettings::IniFormat);
      s.setValue("TeacherAutoConnect", true);
    }
    QProcessEnvironment env = c->PulseEnv();
    env.insert("DISPLAY", c->display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("ZOVAVIR_DATA_DIR", c->dir + "/data");
    env.insert("CORVANE_WIDGET_MAP", c->dir + "/data/widgets.txt");
    env.insert("ZOVAVIR_TEST_CAMERA", "1");
    if (!impair.isEmpty()) env.insert("TESSAL_IMPAIR", impair + QString(",seed=%1").arg(21 + i));
    if (i == 0) env.insert("CORVANE_PASSWORD", "corvane-demo");
    c->corvane.setProcessEnvironment(env);
    c->corvane.setProcessChannelMode(QProcess::MergedChannels);
    c->corvane.setStandardOutputFile(c->dir + "/client.log");
    c->corvane.start(CORVANE_BIN, {i == 0 ? QString("-login-host@demo")
                                          : QString("-code-%1-bench%2").arg(code).arg(i + 1)});
    if (i == 0) {
      // The host enters the standing meeting from its row in the home window.
      if (!Click(*c, "/pushButton_interZovavir") ||
          !WaitUntil([&] { return ClientLog(*c).contains("Join room"); }, 30000)) {
        fprintf(stderr, "%s: the host did not enter the meeting (files in %s)\n", label, qPrintable(base));
        tmp.setAutoRemove(false);
        return;
      }
    } else if (!WaitUntil([&] { return ClientLog(*c).contains("Join room"); }, 30000)) {
      fprintf(stderr, "%s: client %d did not enter the meeting (files in %s)\n", label, i + 1,
              qPrintable(base));
      tmp.setAutoRemove(false);
      return;
    }
    clients.push_back(std::move(c));
  }

  Histogram video, audio;
  std::vector<std::unique_ptr<Histogram>> videoOf;
  for (size_t i = 0; i < clients.size(); ++i)
    videoOf.push_back(std::make_unique<Histogram>());
  std::atomic<bool> measuring{false};
  std::atomic<uint64_t> tiles{0};
  for (auto& c : clients) {
    std::vector<Client*> others;
    for (auto& o : clients)
      if (o != c) others.push_back(o.get());
    c->voice = std::thread(VoiceLoop, c.get());
    c->ear = std::thread(EarLoop, c.get(), others, &audio, &measuring);
    c->eye = std::thread(EyeLoop, c.get(), &video, videoOf[static_cast<size_t>(c->index)].get(), &measuring,
                         &tiles);
  }
  WaitUntil([] { return false; }, warmup * 1000);
  const long hz = sysconf(_SC_CLK_TCK);
  for (auto& c : clients) {
    c->rss0 = ProcField(c->corvane.processId(), "VmRSS");
    c->cpu0 = CpuTicks(c->corvane.processId());
  }
  measuring = true;
  QElapsedTimer measured;
  measured.start();
  int minute = 0;
  while (measured.elapsed() < seconds * 1000LL) {
    WaitUntil([] { return false; }, 1000);
    if (measured.elapsed() >= (minute + 1) * 60000LL) {
      ++minute;
      QString line;
      for (auto& c : clients)
        line += QString(" %1").arg(ProcField(c->corvane.processId(), "VmRSS") / 1024);
      fprintf(stderr, "%s: %d min, client RSS MiB:%s\n", label, minute, qPrintable(line));
    }
    bool alive = true;
    for (auto& c : clients)
      alive &= c->corvane.state() == QProcess::Running;
    if (!alive) {
      fprintf(stderr, "%s: a client ended during the run (files in %s)\n", label, qPrintable(base));
      tmp.setAutoRemove(false);
      break;
    }
  }
  const double secs = measured.elapsed() / 1000.0;
  for (auto& c : clients) {
    c->rss1 = ProcField(c->corvane.processId(), "VmRSS");
    c->cpu1 = CpuTicks(c->corvane.processId());
  }
  measuring = false;
  QString cpu, rss;
  for (auto& c : clients) {
    cpu += QString("%1%2")
               .arg(cpu.isEmpty() ? "" : " / ")
               .arg(100.0 * (c->cpu1 - c->cpu0) / hz / secs, 0, 'f', 0);
    rss += QString("%1%2 -> %3").arg(rss.isEmpty() ? "" : ", ").arg(c->rss0 / 1024).arg(c->rss1 / 1024);
  }
  printf("| %s | %d | %.0f | %s | %s | %.0f / %.0f | %.0f / %.0f |\n", label, n, secs, qPrintable(cpu),
         qPrintable(rss), video.Pct(0.5), video.Pct(0.95), audio.Pct(0.5), audio.Pct(0.95));
  fprintf(stderr, "%s: %llu tile readings, %llu tone onsets\n", label,
          static_cast<unsigned long long>(tiles.load()), static_cast<unsigned long long>(audio.total()));
  for (size_t i = 0; i < videoOf.size(); ++i)
    fprintf(stderr, "%s: client %zu: camera-to-screen p50 / p95 %.0f / %.0f ms over %llu readings\n", label,
            i + 1, videoOf[i]->Pct(0.5), videoOf[i]->Pct(0.95),
            static_cast<unsigned long long>(videoOf[i]->total()));
  fflush(stdout);

  for (auto& c : clients) {
    c->stop = true;
    c->corvane.terminate();
  }
  for (auto& c : clients) {
    if (!c->corvane.waitForFinished(15000)) c->corvane.kill();
    c->corvane.waitForFinished(2000);
  }
  for (auto& c : clients) {
    c->pulse.terminate();
    c->pulse.waitForFinished(3000);
    c->voice.join();
    c->ear.join();
    c->eye.join();
    c->xvfb.terminate();
    c->xvfb.waitForFinished(3000);
  }
  server.terminate();
  if (!server.waitForFinished(10000)) server.kill();
  server.waitForFinished(2000);
}

}  // namespace

int main(int argc, char** argv) {
  XInitThreads();
  QCoreApplication app(argc, argv);
  int seconds = 600, warmup = 20, n = 4;
  QString only, size = "1280x720";
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); i += 2) {
    const QString k = args[i], v = args[i + 1];
    if (k == "--seconds")
      seconds = std::max(5, v.toInt());
    else if (k == "--warmup")
      warmup = std::max(0, v.toInt());
    else if (k == "--clients")
      n = std::max(2, std::min(9, v.toInt()));
    else if (k == "--only")
      only = v;
    else if (k == "--size")
      size = v;
    else {
      fprintf(stderr,
              "usage: meeting_clients [--seconds 600] [--warmup 20] [--clients 4] [--only clean|impaired] "
              "[--size 1280x720]\n");
      return 2;
    }
  }
  printf(
      "| network | clients | seconds | CPU %% of a core per client | RSS MiB per client (start -> end) | "
      "camera-to-screen p50 / p95 ms | audio p50 / p95 ms |\n|---|---|---|---|---|---|---|\n");
  fflush(stdout);
  if (only.isEmpty() || only == "clean") RunMeeting("clean", QString(), n, seconds, warmup, size);
  if (only.isEmpty() || only == "impaired")
    RunMeeting("5 % loss, 40 ms RTT", "loss=5,delay=20", n, seconds, warmup, size);
  return 0;
}
