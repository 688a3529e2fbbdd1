/*
 * Runs private X servers and PulseAudio daemons and acts on clients through command-line tools,
 * each started with an environment that names the one display or sound server it should reach.
 * Clicks take their point from a widget's rectangle in the client's dump and end in ClickAt, which
 * moves the real pointer. Results are read from outside the client: pixels through GrabDisplay and
 * CamerasShown, sound by recording the sink's monitor and measuring tones in it. The functions on
 * Person combine these for rows, the sliding tool bar, raising a hand and leaving. Failures come
 * back as false or empty values, except in Leave, which asserts.
 */
#include "meeting_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <cmath>
#include <set>

#include "LensorTest.h"
#include "corvane/tick.h"
#include "test_support.h"

namespace {

// False when the program does not finish within `ms`, crashes or exits non-zero. `out` is filled
// whenever the program finished, so it can hold text even when the result is false.
bool RunTool(const QString& program, const QStringList& args, const QProcessEnvironment& env,
             QByteArray* out = nullptr, int ms = 10000) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(program, args);
  if (!p.waitForFinished(ms)) {
    // The second wait lets the killed process end before QProcess is destroyed.
    p.kill();
    p.waitForFinished(1000);
    return false;
  }
  if (out) *out = p.readAllStandardOutput();
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Starts from the system environment because setProcessEnvironment replaces the whole set: with
// DISPLAY alone the tool would lose PATH, HOME and the rest.
QProcessEnvironment DisplayEnv(const QString& display) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display);
  return env;
}

// Peak amplitude of a sine of `hz` in a block (Goertzel, 48 kHz).
double ToneLevel(const int16_t* s, int n, int hz) {
  // `w` is the phase step per sample: 700 Hz gives about 0.092 rad, so a block of 960 samples
  // holds 14 whole cycles.
  const double w = 2 * M_PI * hz / 48000.0, coeff = 2 * std::cos(w);
  // A Hann window keeps a neighbouring tone 200 Hz away from leaking into the reading.
  double q1 = 0, q2 = 0, weight = 0;
  for (int i = 0; i < n; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * i / (n - 1));
    // The window's sum turns the result back into an amplitude: a sine of peak A yields a
    // magnitude of about A * weight / 2. For 960 samples the weight is 479.5. `n` must be above 1,
    // or the window divides by zero.
    weight += hann;
    const double q0 = coeff * q1 - q2 + hann * s[i];
    q2 = q1;
    q1 = q0;
  }
  // Rounding can push the squared magnitude of a silent block just below zero, and the square root
  // would then be NaN.
  return 2 * std::sqrt(std::max(0.0, q1 * q1 + q2 * q2 - coeff * q1 * q2)) / weight;
}

}  // namespace

XServer::XServer(int width, int height) {
  // Separate channels keep the server's messages on stderr out of the number read from stdout.
  // With -noreset the server does not reset itself when its last client disconnects, which
  // short-lived tools such as xdotool would otherwise cause.
  m_process.setProcessChannelMode(QProcess::SeparateChannels);
  // -displayfd: the server picks a free display number and writes it once it accepts clients.
  m_process.start("Xvfb", {"-displayfd", "1", "-screen", "0", QString("%1x%2x24").arg(width).arg(height),
                           "-nolisten", "tcp", "-noreset"});
  if (!m_process.waitForStarted(5000)) return;
  QByteArray line;
  WaitFor(
      [&] {
        line += m_process.readAllStandardOutput();
        return line.contains('\n') || m_process.state() == QProcess::NotRunning;
      },
      15000);
  // An early exit or a timeout leaves no number to parse, so m_display stays empty and ok() is
  // false.
  bool ok = false;
  const int n = line.trimmed().toInt(&ok);
  if (ok && m_process.state() == QProcess::Running) m_display = QString(":%1").arg(n);
}

XServer::~XServer() {
  m_process.terminate();
  if (!m_process.waitForFinished(3000)) m_process.kill();
  m_process.waitForFinished(1000);
}

// Each early return leaves m_ok false, and Person then creates no client.
VoicedPulse::VoicedPulse(int toneHz) {
  m_dir = FreshDir("corvane-voiced");
  if (!StartPulseDaemon(m_daemon, m_dir,
                        {"module-null-sink sink_name=s rate=48000 channels=2",
                         "module-null-sink sink_name=mic rate=48000 channels=1",
                         "module-remap-source source_name=voice master=mic.monitor"},
                        &m_server))
    return;
  QProcessEnvironment client = QProcessEnvironment::systemEnvironment();
  client.insert("PULSE_SERVER", m_server);
  if (!RunTool("pactl", {"set-default-sink", "s"}, client) ||
      !RunTool("pactl", {"set-default-source", "voice"}, client))
    return;

  // One second of the voice: the tone for 200 ms, then silence; played again and again into the
  // microphone's sink (the loop ends when the player can no longer take it).
  QByteArray second(48000 * 2, '\0');
  // One second is 48000 samples of 2 bytes, 96000 bytes; the first 9600 samples carry the tone. A
  // frequency that is a multiple of 5 ends on a whole cycle (700 Hz: 140 cycles), so the burst
  // stops without a click.
  auto* pcm = reinterpret_cast<int16_t*>(second.data());
  for (int i = 0; i < 48000 / 5; ++i)
    pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * toneHz * i / 48000.0));
  QFile f(m_dir + "/tone.raw");
  if (!f.open(QIODevice::WriteOnly) || f.write(second) != second.size()) return;
  f.close();
  m_voice.setProcessEnvironment(client);
  m_voice.start("sh", {"-c",
                       "while cat \"$0\"; do :; done | exec pacat --raw --device=mic --rate=48000 "
                       "--channels=1 --format=s16le --latency-msec=50",
                       m_dir + "/tone.raw"});
  m_ok = m_voice.waitForStarted(5000);
}

VoicedPulse::~VoicedPulse() {
  // The daemon first: the player then ends, and with it the loop that feeds it.
  m_daemon.terminate();
  if (!m_daemon.waitForFinished(3000)) m_daemon.kill();
  m_daemon.waitForFinished(1000);
  if (!m_voice.waitForFinished(3000)) m_voice.kill();
  m_voice.waitForFinished(1000);
  // Last, since the daemon and the player's loop both use files in this directory.
  QDir(m_dir).removeRecursively();
}

std::map<int, double> VoicedPulse::Heard(const std::vector<int>& hz, int ms) {
  std::map<int, double> levels;
  for (int h : hz)
    levels[h] = 0;
  QProcess rec;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PULSE_SERVER", m_server);
  rec.setProcessEnvironment(env);
  rec.start("parec", {"--raw", "--device=s.monitor", "--rate=48000", "--channels=1", "--format=s16le"});
  if (!rec.waitForStarted(5000)) return levels;
  QByteArray pcm;
  WaitFor(
      [&] {
        pcm += rec.readAllStandardOutput();
        // 48 samples of 2 bytes per millisecond: 2000 ms need 192000 bytes. If the deadline passes
        // first, whatever came is still measured.
        return pcm.size() >= ms * 96;
      },
      ms + 5000);
  rec.kill();
  rec.waitForFinished(2000);
  const auto* s = reinterpret_cast<const int16_t*>(pcm.constData());
  const int n = pcm.size() / 2;
  double sum = 0;
  for (int i = 0; i < n; ++i)
    sum += double(s[i]) * s[i];
  levels[0] = n ? std::sqrt(sum / n) : -1;  // the whole recording's RMS, -1 when nothing came
  // Takes the loudest 20 ms block, as an average would be diluted by the 800 ms of silence in each
  // second. A 200 ms burst covers at least nine whole blocks wherever it starts; a last partial
  // block is dropped.
  for (int at = 0; at + 960 <= n; at += 960)
    for (int h : hz)
      levels[h] = std::max(levels[h], ToneLevel(s + at, 960, h));
  return levels;
}

bool XdoOn(const QString& display, const QStringList& args) {
  return RunTool("xdotool", args, DisplayEnv(display));
}

bool ClickOn(ClientProcess& client, const QString& display, const QString& suffix, const QString& text) {
  WidgetInfo w;
  // A minute, as for every wait on a window: a busy machine starts a client slowly.
  if (!client.WaitWidget(suffix, &w, 60000, text)) return false;
  // The click goes where the widget stood when it was found, so a widget still sliding can be
  // missed; BarButton waits for such buttons to stand still.
  return ClickAt(display, w.rect.center());
}

bool ClickAt(const QString& display, QPoint p) {
  // A move with --sync waits for the pointer to move, which it never does when it stands there
  // already (a list that re-sorted can bring another button under it): step beside it first.
  return XdoOn(display, {"mousemove", QString::number(p.x() + 1), QString::number(p.y() + 1), "mousemove",
                         "--sync", QString::number(p.x()), QString::number(p.y()), "click", "1"});
}

bool TypeIntoOn(ClientProcess& client, const QString& display, const QString& suffix, const QString& text) {
  return TypeIntoWith(client, suffix, text, [&display](const QStringList& args) { return XdoOn(display, args); });
}

QImage GrabDisplay(const QString& display, const QString& path) {
  const QString file = path.isEmpty() ? FreshDir("corvane-grab") + "/screen.png" : path;
  RunTool("import", {"-window", "root", file}, DisplayEnv(display), nullptr, 15000);
  QImage image(file);
  // The picture is already in memory, so the temporary folder can go. When no file could be read
  // the image is null, which callers test for.
  if (path.isEmpty()) QDir(QFileInfo(file).path()).removeRecursively();
  return image;
}

std::vector<ShownCamera> CamerasShown(const QImage& screen, const QRect& area) {
  std::vector<ShownCamera> shown;
  // Clipped to the screen, because the search below reads the raw pixel buffer at these
  // coordinates.
  const QRect within = area & screen.rect();
  if (screen.isNull() || within.isEmpty()) return shown;
  const QImage gray = screen.convertToFormat(QImage::Format_Grayscale8);
  for (const ShownLensorCamera& c :
       FindShownLensorCameras(gray.constBits(), gray.bytesPerLine(), within.x(), within.y(), within.width(),
                              within.height(), corvane::TickMs64()))
    shown.push_back({QRect(c.x, c.y, c.width, c.height), c.stamp.counter, c.stamp.tick_ms});
  return shown;
}

QString VoicedPulse::Streams() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PULSE_SERVER", m_server);
  QByteArray out, more;
  RunTool("pactl", {"list", "short", "sink-inputs"}, env, &out);
  RunTool("pactl", {"list", "short", "source-outputs"}, env, &more);
  return QString::fromUtf8("sink inputs:\n" + out + "source outputs:\n" + more);
}

// ---- A person in a meeting -------------------------------------------------------------

bool Person::OpenCameraWithTheFloor() {
  if (!client) return false;
  const QString settings = client->dataDir() + "/Settings.ini";
  const QString templ = QFileInfo(CORVANE_BIN).absolutePath() + "/Settings.ini";
  // Settings already in the data directory are kept; the template only fills in when there are
  // none.
  if (!QFile::exists(settings) && !QFile::copy(templ, settings)) return false;
  // QFile::copy carries the template's permissions over, and a read-only copy could not take the
  // new value.
  QFile::setPermissions(settings, QFile::ReadOwner | QFile::WriteOwner);
  QSettings s(settings, QSettings::IniFormat);
  s.setValue("StudentAutoCamera", true);
  // Writes the value out now, so that status() reports a failed write.
  s.sync();
  return s.status() == QSettings::NoError;
}

bool RowWidget(Person& p, const QString& member, const QString& name, WidgetInfo* out) {
  return RowWidget(*p.client, member, name, out);
}

bool ClickRow(Person& p, const QString& member, const QString& name) {
  WidgetInfo w;
  // Looks the row up anew on each try, so the click uses the position from the look that
  // succeeded.
  if (!WaitFor([&] { return RowWidget(p, member, name, &w); }, 20000)) return false;
  return ClickAt(p.x.display(), w.rect.center());
}

bool BarPress(Person& p, const QString& button) {
  WidgetInfo w;
  return BarButton(p, button, &w) && ClickAt(p.x.display(), w.rect.center());
}

bool BarButton(Person& p, const QString& button, WidgetInfo* out) {
  WidgetInfo frame, w;
  if (!p.client->WaitWidget("ToolsWnd/frame", &frame, 20000)) return false;
  const QImage screen = GrabDisplay(p.x.display());
  // When the grab fails, 1079 is the last pixel row of XServer's default height of 1080.
  const int bottom = screen.isNull() ? 1079 : screen.height() - 1;
  XdoOn(p.x.display(),
        {"mousemove", "--sync", QString::number(frame.rect.center().x()), QString::number(bottom)});
  // Starts empty, so the first sighting never counts as settled: two looks in a row must give the
  // same rectangle.
  QRect was;
  const bool shown = WaitFor(
      [&] {
        if (!p.client->WaitWidget("ToolsWnd/" + button, &w, 1000)) return false;
        // Standing still, whole on the screen, usable.
        const bool settled = w.rect == was && w.rect.bottom() <= bottom && w.enabled;
        was = w.rect;
        return settled;
      },
      15000);
  *out = w;
  // `out` also receives the last sighting on a timeout, so its position counts only when the
  // result is true.
  return shown;
}

bool RaiseHand(Person& member) {
  // The button must offer a request before it is pressed, since during a pending request the same
  // button takes it back. Neither caption contains the other, so each wait matches one state only.
  if (!member.client->WaitWidget("ToolsWnd/label_3", nullptr, 60000, QString::fromUtf8("申请发言")))
    return false;
  return BarPress(member, "pushButton_Mic") &&
         member.client->WaitWidget("ToolsWnd/label_3", nullptr, 60000, QString::fromUtf8("取消发言申请"));
}

void Leave(Person& p) {
  if (p.client->process().state() == QProcess::NotRunning) return;
  ASSERT_TRUE(BarPress(p, "pushButton_close"))
      << p.name.toStdString() << p.client->WidgetDump().toStdString();
  ASSERT_TRUE(
      p.client->WaitWidget("MessageTipWnd/label_tip", nullptr, 60000, QString::fromUtf8("确认要退出吗")))
      << p.name.toStdString() << p.client->WidgetDump().toStdString();
  // Taken before the click on OK, while the question is still up. Leave does not wait for the
  // client to end; the caller does that with WaitExit.
  p.Shot("leave-question");
  ASSERT_TRUE(p.Click("MessageTipWnd/pushButton_ok")) << p.name.toStdString();
}
