/*
 * Drives the client as a person would and reads back what it shows. A ClientProcess starts the
 * program in a private data folder and polls the widget map and the logs found there; clicks and
 * typing take a widget's rectangle from that map and send X events through xdotool, so they work
 * in screen coordinates. Longer steps such as LogInAndEnterOwnMeeting chain these and stop at the
 * first failure. Sound daemons, second screens, room members and picture windows are further child
 * processes, which their owner objects end on destruction.
 */
#include "e2e_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QPainter>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "test_support.h"

QString FreshDir(const QString& prefix) {
  // The process id keeps test programs running side by side apart, the serial the folders within
  // one program. The third call in process 4242 with the prefix "corvane-client" gives a folder
  // ending in corvane-client-4242-3. The serial runs on across prefixes.
  static int serial = 0;
  const QString dir = QDir::tempPath() +
                      QString("/%1-%2-%3").arg(prefix).arg(QCoreApplication::applicationPid()).arg(++serial);
  // A process id can come round again, so a folder left under the same name is emptied first.
  QDir(dir).removeRecursively();
  QDir().mkpath(dir);
  return dir;
}

QString ScreensDir() {
  const QString dir = qEnvironmentVariable("CORVANE_SCREENS_DIR");
  if (!dir.isEmpty()) QDir().mkpath(dir);
  return dir;
}

bool StartPulseDaemon(QProcess& daemon, const QString& dir, const QStringList& modules, QString* server) {
  QDir().mkpath(dir + "/run");
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Runtime folder and home both point into `dir`, which keeps the daemon apart from the sound
  // server and the settings of the user who runs the tests.
  env.insert("PULSE_RUNTIME_PATH", dir + "/run");
  env.insert("XDG_RUNTIME_DIR", dir);
  env.insert("HOME", dir);
  daemon.setProcessEnvironment(env);
  daemon.setProcessChannelMode(QProcess::MergedChannels);
  // With -n the default start-up script is not loaded, so the daemon gets just the modules named
  // here. The protocol module comes last: its socket is the sign of readiness awaited below, and
  // it should appear after the caller's modules are loaded.
  QStringList args{"-n",
                   "--daemonize=no",
                   "--exit-idle-time=-1",
                   "--disallow-exit=no",
                   "--use-pid-file=no",
                   "--log-target=file:" + dir + "/pa.log"};
  for (const QString& module :
       modules + QStringList{"module-native-protocol-unix auth-anonymous=1 socket=" + dir + "/native"})
    args << "-L" << module;
  *server = "unix:" + dir + "/native";
  // A daemon that ends at once is said with its output and log, and started again (twice at the
  // most): on a busy machine it has been seen to give up within a quarter of a second.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    daemon.start("pulseaudio", args);
    // The wait ends on the socket or on the daemon's exit, so an early death does not cost the
    // full ten seconds; the state checked afterwards tells the two apart.
    const bool up =
        WaitFor([&] { return QFile::exists(dir + "/native") || daemon.state() == QProcess::NotRunning; },
                10000) &&
        daemon.state() == QProcess::Running;
    if (up) return true;
    QFile log(dir + "/pa.log");
    log.open(QIODevice::ReadOnly);
    fprintf(stderr, "pulseaudio did not come up (attempt %d, exit code %d): %s\n%s\n", attempt,
            daemon.exitCode(), daemon.readAll().constData(), log.readAll().right(2000).constData());
    // After a timeout the daemon may still run, and a QProcess cannot be started again until its
    // process has ended.
    daemon.kill();
    daemon.waitForFinished(2000);
    // A socket left behind would make the next attempt look ready at once.
    QFile::remove(dir + "/native");
  }
  return false;
}

PulseDaemon::PulseDaemon() {
  m_dir = FreshDir("corvane-pulse");
  m_ok =
      StartPulseDaemon(m_process, m_dir, {"module-null-sink sink_name=s rate=48000 channels=2"}, &m_server);
}

PulseDaemon::~PulseDaemon() {
  // The daemon is asked to end, then killed after three seconds; its folder goes last, since the
  // socket and the log lie in it.
  m_process.terminate();
  if (!m_process.waitForFinished(3000)) m_process.kill();
  m_process.waitForFinished(1000);
  QDir(m_dir).removeRecursively();
}

// Gives one xdotool run ten seconds. All of `args` go to that run, so a move and a click passed
// together happen in order. A run that hangs is reported and returns false, and the QProcess
// destructor then kills it.
bool Xdo(const QStringList& args) {
  QProcess p;
  p.start("xdotool", args);
  const bool ok = p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  if (!ok)  // a move with --sync to where the pointer already is never ends
    fprintf(stderr, "xdotool %s: %s (exit code %d) %s\n", qPrintable(args.join(' ')),
            p.state() == QProcess::Running ? "still running" : "ended", p.exitCode(),
            p.readAllStandardError().constData());
  return ok;
}

ClientProcess::ClientProcess(int httpPort, int wsPort, const QString& pulseServer) : m_pulse(pulseServer) {
  m_dir = FreshDir("corvane-client");
  QSettings s(m_dir + "/UserInfo.ini", QSettings::IniFormat);
  s.setValue("DataBase/ip", QString("127.0.0.1:%1").arg(httpPort));
  s.setValue("DataBase/wsPort", wsPort);
  // Puts the server address on disk before Start launches the client that reads it.
  s.sync();
}

ClientProcess::~ClientProcess() {
  if (m_process.state() != QProcess::NotRunning) {
    m_process.kill();
    m_process.waitForFinished(3000);
  }
  QDir(m_dir).removeRecursively();
}

bool ClientProcess::Start(const QStringList& args, const QMap<QString, QString>& extraEnv) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("ZOVAVIR_DATA_DIR", m_dir);
  env.insert("CORVANE_WIDGET_MAP", m_dir + "/widgets.txt");
  env.insert("PULSE_SERVER", m_pulse);
  env.remove("QT_QPA_PLATFORM");  // a real X window
  env.insert("QT_QPA_PLATFORM", "xcb");
  // The caller's variables go in last, so they win over those set above.
  for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it)
    env.insert(it.key(), it.value());
  m_process.setProcessEnvironment(env);
  m_process.setProcessChannelMode(QProcess::MergedChannels);
  m_process.start(CORVANE_BIN, args);
  // True means the process was launched; its windows come later, so callers follow with WaitWidget
  // or WaitLog.
  return m_process.waitForStarted(10000);
}

// Keeps one entry for each key: where rows of a list share a key, the last row replaces the
// earlier ones. Code that needs the rows uses WidgetList.
QMap<QString, WidgetInfo> ClientProcess::Widgets() {
  QMap<QString, WidgetInfo> map;
  for (const auto& entry : WidgetList())
    map.insert(entry.first, entry.second);
  return map;
}

// Reads the map anew on each call. A line holds key, class, rectangle as x,y,width,height, enabled
// flag and text, parted by tabs. A missing file gives an empty list and a malformed line is
// skipped, so a polling caller just looks again.
QList<QPair<QString, WidgetInfo>> ClientProcess::WidgetList() {
  QList<QPair<QString, WidgetInfo>> list;
  QFile f(m_dir + "/widgets.txt");
  if (!f.open(QIODevice::ReadOnly)) return list;
  for (const QString& line : QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)) {
    const QStringList parts = line.split('\t');
    if (parts.size() < 5) continue;
    const QStringList r = parts[2].split(',');
    if (r.size() != 4) continue;
    WidgetInfo w;
    w.cls = parts[1];
    w.rect = QRect(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt());
    w.enabled = parts[3] == "1";
    // The text is the last field and may hold tabs itself, so whatever was split off beyond the
    // fourth field is joined again.
    w.text = parts.mid(4).join('\t');
    list.append(qMakePair(parts[0], w));
  }
  return list;
}

// Takes the first entry in map order that fits. The poll also stops when the client ends, so a
// crash fails the wait at once instead of after `ms`; the check after it turns that case into
// false, even if a last map still shows the widget.
bool ClientProcess::WaitWidget(const QString& suffix, WidgetInfo* out, int ms, const QString& text) {
  return WaitFor(
             [&] {
               for (const auto& entry : WidgetList()) {
                 if (!entry.first.endsWith(suffix)) continue;
                 if (!text.isEmpty() && !entry.second.text.contains(text)) continue;
                 if (out) *out = entry.second;
                 return true;
               }
               return m_process.state() == QProcess::NotRunning;
             },
             ms) &&
         m_process.state() != QProcess::NotRunning;
}

// Waits for the widget, then presses the left button at its centre: the rectangle 100,200,80,30
// gives the point 139,214. True means the event was sent, not that the widget reacted, so callers
// wait for the effect.
bool ClientProcess::Click(const QString& suffix) {
  WidgetInfo w;
  if (!WaitWidget(suffix, &w)) return false;
  const QPoint c = w.rect.center();
  return Xdo({"mousemove", "--sync", QString::number(c.x()), QString::number(c.y()), "click", "1"});
}

bool ClientProcess::TypeInto(const QString& suffix, const QString& text) {
  return TypeIntoWith(*this, suffix, text, [](const QStringList& args) { return Xdo(args); });
}

bool TypeIntoWith(ClientProcess& client, const QString& suffix, const QString& text,
                  const std::function<bool(const QStringList&)>& xdo) {
  // A short look of 200 ms, as it is called again and again inside the longer waits below.
  auto shown = [&](WidgetInfo* w) { return client.WaitWidget(suffix, w, 200); };
  for (int attempt = 1; attempt <= 3; ++attempt) {
    WidgetInfo before;
    // This wait has already lasted up to a minute, so a missing field ends the whole call rather
    // than one attempt.
    if (!client.WaitWidget(suffix, &before)) {
      std::fprintf(stderr, "typing into %s: the field was not on the screen within a minute (the client %s)\n",
                   qPrintable(suffix), client.process().state() == QProcess::NotRunning ? "has ended" : "runs");
      return false;
    }
    const QPoint c = before.rect.center();
    // Beside the field first: a move with --sync onto the spot where the pointer stands never ends.
    if (!xdo({"mousemove", QString::number(c.x() + 1), QString::number(c.y() + 1), "mousemove", "--sync",
              QString::number(c.x()), QString::number(c.y()), "click", "1"}))
      continue;
    // A field that holds its hint clears it (or masks itself) on the press: the press is taken
    // before the keys follow, or the keys of a client still busy drawing the window go elsewhere.
    if (!before.text.isEmpty() && before.text != text)
      WaitFor([&] {
        // The outcome is not checked: where the press leaves the text as it was, the three seconds
        // run out and the typing goes on.
        WidgetInfo now;
        return shown(&now) && now.text != before.text;
      }, 3000);
    // Select what the field holds, so the typed text replaces it.
    xdo({"key", "ctrl+a"});
    if (!xdo({"type", "--delay", "8", text})) continue;
    // The field shows what was typed (a masked one shows nothing to compare).
    WidgetInfo after;
    // Polls because the map follows the keys with a delay. For "host@demo" a field showing
    // "host@dem" keeps the wait going; if it still shows that after 15 seconds, the next attempt
    // replaces it. An empty text passes, as that is how a masked field appears.
    if (WaitFor([&] { return shown(&after) && (after.text == text || after.text.isEmpty()); }, 15000))
      return true;
    std::fprintf(stderr, "typing into %s (attempt %d): the field shows \"%s\", not \"%s\"\n",
                 qPrintable(suffix), attempt, qPrintable(after.text), qPrintable(text));
  }
  return false;
}

QString ClientProcess::WidgetDump() {
  QFile f(m_dir + "/widgets.txt");
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString ClientProcess::Log() {
  // Reading takes the output out of the process, so it is gathered in m_out; Console.log is read
  // in full each time. Output read directly through process() would be lacking here.
  m_out += QString::fromUtf8(m_process.readAll());
  QFile f(m_dir + "/Console.log");
  QString console;
  if (f.open(QIODevice::ReadOnly)) console = QString::fromUtf8(f.readAll());
  return m_out + console;
}

// Searches the whole log since the start, so a line from an earlier step satisfies it at once; to
// wait for a repeated event, look for text that is new. Unlike WaitWidget it does not stop early
// when the client ends.
bool ClientProcess::WaitLog(const QString& needle, int ms) {
  return WaitFor([&] { return Log().contains(needle); }, ms);
}

// A crash is given as -1, whatever exit code the system reports. On a timeout `code` is left
// untouched.
bool ClientProcess::WaitExit(int ms, int* code) {
  const bool done = WaitFor([&] { return m_process.state() == QProcess::NotRunning; }, ms);
  if (done && code) *code = m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
  return done;
}

void ClientProcess::ShotIntoScreensDir(const QString& name) {
  const QString dir = ScreensDir();
  if (!dir.isEmpty()) Screenshot(dir + "/" + name + ".png");
}

bool AcceptAndWaitExit(ClientProcess& client, int* code, int ms) {
  // Makes up to four presses and gives the client five seconds after each. It stops early when the
  // client has ended or the click failed; the last WaitExit then decides the result and fills
  // `code`.
  for (int tries = 0; tries < 4 && client.process().state() != QProcess::NotRunning; ++tries) {
    Xdo({"mousemove", "0", "0"});
    if (!client.Click("MessageTipWnd/pushButton_ok") || client.WaitExit(5000)) break;
  }
  return client.WaitExit(ms, code);
}

// Reads the log through a reference, so this object has to go before the client: declare it after
// the client. The client's destructor removes the folder that holds Console.log.
KeepLog::~KeepLog() {
  const QString path = qEnvironmentVariable("CORVANE_E2E_LOG");
  QFile f(path);
  if (!path.isEmpty() && f.open(QIODevice::WriteOnly)) f.write(m_client.Log().toUtf8());
}

void ClientProcess::Screenshot(const QString& path) {
  QProcess p;
  // Captures the root window, that is the whole screen of the current DISPLAY, with other
  // programs' windows in it.
  p.start("import", {"-window", "root", path});
  p.waitForFinished(15000);
}

// Starts the member without reporting a failure; a test learns that it is in the room by waiting
// for one of its lines. The shown name takes the last two digits of the number: 10000000042
// becomes "cli42".
Member::Member(int signalPort, const QString& number, const QString& room, const QStringList& extra) {
  m_process.setProcessChannelMode(QProcess::SeparateChannels);
  m_process.start(OSTREL_CLI_BIN,
                  QStringList{"--server", "127.0.0.1", "--port", QString::number(signalPort), "--number",
                              number, "--name", "cli" + number.right(2), "--room", room} +
                      extra);
  m_process.waitForStarted(5000);
}

Member::~Member() {
  if (m_process.state() != QProcess::NotRunning) {
    // The member is told to close and gets three seconds to leave by itself before it is killed.
    m_process.write("close\n");
    if (!m_process.waitForFinished(3000)) m_process.kill();
    m_process.waitForFinished(2000);
  }
}

QString Member::output() {
  m_out += QString::fromUtf8(m_process.readAllStandardOutput());
  // Standard error is read and dropped, so it neither mixes with the lines tests look for nor
  // piles up in the buffer.
  m_process.readAllStandardError();
  return m_out;
}

bool Member::WaitLine(const QString& needle, int ms) {
  return WaitFor([&] { return output().contains(needle); }, ms);
}

void Member::Send(const QString& line) {
  // Commands go to the member's standard input one to a line, so the newline completes the
  // command.
  m_process.write((line + "\n").toUtf8());
}

bool CreateVideoMeeting(ClientProcess& client, const std::function<void(const QString&)>& shot) {
  if (!client.Click("ChooseWnd/pushButton_video")) return false;
  if (!client.WaitWidget("ZovavirTheme/pushButton_OK")) return false;
  if (shot) shot("home-title-dialog");
  if (!client.Click("ZovavirTheme/pushButton_OK")) return false;
  // The question is optional: if it does not come within eight seconds, the meeting counts as
  // started without it.
  if (client.WaitWidget("MessageChooseWnd/pushButton_comfirm", nullptr, 8000)) {
    if (shot) shot("home-live-question");
    if (!client.Click("MessageChooseWnd/pushButton_comfirm")) return false;
  }
  return true;
}

bool LogInAndEnterOwnMeeting(ClientProcess& client, const QString& user, const QString& password,
                             QString* room, QString* number) {
  if (!client.TypeInto("LoginWnd/lineEdit_login_username", user)) return false;
  if (!client.TypeInto("LoginWnd/lineEdit_login_password", password)) return false;
  if (!client.Click("LoginWnd/pushButton_login")) return false;
  if (!client.WaitWidget("ChooseWnd/pushButton_video")) return false;
  if (!CreateVideoMeeting(client)) return false;
  // The room and the number are parsed from this log line, so it has to be there before RoomOf is
  // called.
  if (!client.WaitLog("Join room")) return false;
  const QString joined = RoomOf(client);
  if (joined.isEmpty()) return false;
  if (room) *room = joined;
  if (number) *number = NumberOf(client);
  return true;
}

namespace {

// Finds the first join line of the log, so after a second join RoomOf and NumberOf still give the
// first. "Join room 00012345678 number 10000000042" yields the room as group 1 and the number as
// group 2.
QRegularExpressionMatch JoinLine(ClientProcess& client) {
  return QRegularExpression("Join room (\\d{11}) number (\\d{11})").match(client.Log());
}

}  // namespace

QString RoomOf(ClientProcess& client) {
  const auto m = JoinLine(client);
  return m.hasMatch() ? m.captured(1) : QString();
}

QString NumberOf(ClientProcess& client) {
  const auto m = JoinLine(client);
  return m.hasMatch() ? m.captured(2) : QString();
}

bool ShowToolBar(ClientProcess& client, int ms) {
  WidgetInfo button;
  if (!client.WaitWidget("ToolsWnd/pushBotton_Participant", &button, ms)) return false;
  // These heights assume a screen 1080 pixels high: row 1077 lies at its bottom edge. A button
  // whose bottom is at 1079 still counts as hidden, one at 1060 as out.
  Xdo({"mousemove", "--sync", QString::number(button.rect.center().x()), "1077"});
  QElapsedTimer since;
  since.start();
  while (since.elapsed() < 5000) {
    // The rectangle is read again each round, because the button moves while the bar slides in.
    if (client.WaitWidget("ToolsWnd/pushBotton_Participant", &button, 500) && button.rect.bottom() < 1070) {
      QThread::msleep(400);  // the slide ends
      return true;
    }
    QThread::msleep(100);
  }
  return false;
}

bool OpenParticipantPanel(ClientProcess& client, int ms) {
  // The name label of a row serves as the sign that the panel is open. Looking first matters,
  // since the button is pressed below only when the panel is not seen.
  if (client.WaitWidget("MainWnd/label_name", nullptr, 300)) return true;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!ShowToolBar(client, ms)) continue;
    WidgetInfo button;
    // Takes the position anew now that the bar has come to rest. `ms` applies to each of the three
    // attempts, so the whole call can last longer than `ms`.
    if (!client.WaitWidget("ToolsWnd/pushBotton_Participant", &button, 1000)) continue;
    const QPoint c = button.rect.center();
    Xdo({"mousemove", "--sync", QString::number(c.x()), QString::number(c.y()), "click", "1"});
    if (client.WaitWidget("MainWnd/label_name", nullptr, 5000)) return true;
  }
  return false;
}

SecondScreen::SecondScreen(int first, int last) {
  // `last` itself is not tried: 90 and 93 give the displays 90, 91 and 92. A number with a socket
  // or a lock file is taken as in use.
  for (int n = first; n < last; ++n) {
    if (QFile::exists(QString("/tmp/.X11-unix/X%1").arg(n)) ||
        QFile::exists(QString("/tmp/.X%1-lock").arg(n)))
      continue;
    m_xvfb.start("Xvfb",
                 {QString(":%1").arg(n), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"});
    // If Xvfb cannot be launched at all, other numbers would not help, so the search ends with an
    // empty name.
    if (!m_xvfb.waitForStarted(5000)) return;
    // Another test may have taken the number since it was free: the display is ours only when
    // the lock file names our server (a socket alone may belong to the one that won).
    auto ours = [&] {
      QFile lock(QString("/tmp/.X%1-lock").arg(n));
      return m_xvfb.state() == QProcess::Running && lock.open(QIODevice::ReadOnly) &&
             lock.readAll().trimmed().toLongLong() == m_xvfb.processId();
    };
    WaitFor(
        [&] {
          return (QFile::exists(QString("/tmp/.X11-unix/X%1").arg(n)) && ours()) ||
                 m_xvfb.state() == QProcess::NotRunning;
        },
        10000);
    // The wait also ends when Xvfb exits, so both conditions are checked again before the name is
    // given out.
    if (QFile::exists(QString("/tmp/.X11-unix/X%1").arg(n)) && ours()) {
      m_name = QString(":%1").arg(n);
      return;
    }
    // The one QProcess serves all numbers, so this server has to be gone before the next start.
    m_xvfb.kill();
    m_xvfb.waitForFinished(2000);
  }
}

SecondScreen::~SecondScreen() {
  m_xvfb.terminate();
  if (!m_xvfb.waitForFinished(3000)) m_xvfb.kill();
}

// The same arguments draw the same content, so a captured copy can be compared with it. The layout
// is fixed for 1920x1080: the last text line stands at 100 + 39 * 24 = 1036, the last block spans
// 1560 to 1780 across and 640 to 860 down. A smaller picture cuts these off.
QImage KnownPicture(const QColor& accent, const QString& title, bool dark, int width, int height) {
  QImage img(width, height, QImage::Format_RGB32);
  img.fill(dark ? QColor(40, 44, 52) : QColor(245, 245, 240));
  QPainter p(&img);
  p.fillRect(0, 0, width, 60, accent);
  QFont f("DejaVu Sans", 22);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(20, 42, title);
  p.setPen(dark ? QColor(220, 220, 200) : QColor(30, 30, 30));
  f.setPointSize(14);
  p.setFont(f);
  for (int i = 0; i < 40; ++i)
    p.drawText(40, 100 + i * 24,
               QString("%1  The quick brown fox jumps over the lazy dog 0123456789 %2").arg(i).arg(title));
  for (int i = 0; i < 6; ++i)
    p.fillRect(1300 + (i % 2) * 260, 120 + (i / 2) * 260, 220, 220, QColor::fromHsv(i * 60, 200, 220));
  return img;
}

// Compares grey values pixel by pixel; `region`, edges included, has to lie inside both pictures.
// If each pixel differs by 5, the mean square error is 25 and the result 10 * log10(65025 / 25),
// about 34.2 dB.
double PsnrY(const QImage& a, const QImage& b, const QRect& region) {
  double se = 0;
  long n = 0;
  for (int y = region.top(); y <= region.bottom(); ++y)
    for (int x = region.left(); x <= region.right(); ++x) {
      const double d = qGray(a.pixel(x, y)) - qGray(b.pixel(x, y));
      se += d * d;
      ++n;
    }
  // The divisor is at least 1, so an empty region gives an error of 0 and thus 99.
  const double mse = se / std::max(1L, n);
  return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

PictureWindow::PictureWindow(const QString& display, const QString& file) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Only the child gets this DISPLAY; the test's own stays as it is. The constructor waits for the
  // process, not for its window, so a test has to allow for the drawing.
  env.insert("DISPLAY", display);
  m_p.setProcessEnvironment(env);
  m_p.start("display", {"-geometry", "+0+0", "-borderwidth", "0", "-title", "known picture", file});
  m_p.waitForStarted(5000);
}

PictureWindow::~PictureWindow() {
  m_p.kill();
  m_p.waitForFinished(3000);
}

// Rows repeat the same keys, so a widget is matched to its member by height on the screen. Both
// lookups use one reading of the map, so the positions belong together.
bool RowWidget(ClientProcess& client, const QString& member, const QString& name, WidgetInfo* out) {
  const auto list = client.WidgetList();
  QRect row;
  for (const auto& e : list)
    if (e.first == "MainWnd/label_name" && e.second.text.startsWith(member)) row = e.second.rect;
  if (row.isNull()) return false;
  for (const auto& e : list) {
    if (e.first != "MainWnd/" + name) continue;
    const int y = e.second.rect.center().y();
    // The centre may lie up to 20 pixels outside the label: for a label from 300 to 319, heights
    // from 280 to 339 count as the same row.
    if (y >= row.top() - 20 && y <= row.bottom() + 20) {
      *out = e.second;
      return true;
    }
  }
  return false;
}

bool ClickRowWidget(ClientProcess& client, const QString& member, const QString& name, int ms) {
  WidgetInfo w;
  if (!WaitFor([&] { return RowWidget(client, member, name, &w); }, ms)) return false;
  const QPoint c = w.rect.center();
  // Step away first: a move with --sync onto the place the pointer stands already never ends.
  Xdo({"mousemove", "1", "1"});
  return Xdo({"mousemove", "--sync", QString::number(c.x()), QString::number(c.y()), "click", "1"});
}

// Relies on the order of the map: the first enter button listed after an entry whose text is
// exactly the title is taken as that meeting's.
bool EnterFromRow(ClientProcess& client, const QString& title) {
  WidgetInfo button;
  const bool found = WaitFor(
      [&] {
        bool inRow = false;
        for (const auto& entry : client.WidgetList()) {
          if (entry.second.text == title) inRow = true;
          if (inRow && entry.first.endsWith("pushButton_interZovavir")) {
            button = entry.second;
            // A disabled button gives false, so the poll goes on until it is enabled or 20 seconds
            // have passed.
            return button.enabled;
          }
        }
        return false;
      },
      20000);
  return found && Xdo({"mousemove", "--sync", QString::number(button.rect.center().x()),
                       QString::number(button.rect.center().y()), "click", "1"});
}
