// Support for driving the real client from outside: a private PulseAudio daemon, the client
// process with its own data folder, its widget map, X input events through xdotool, and
// ostrel-cli members.
#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QMap>
#include <QPair>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// A fresh, empty folder in the temporary folder, named after `prefix`, this process and a serial.
QString FreshDir(const QString& prefix);

// The folder $CORVANE_SCREENS_DIR names for screenshots (made when missing); empty when unset.
QString ScreensDir();

// Runs `fn` with DISPLAY pointing at `display` (xdotool and import follow it).
template <typename Fn>
auto OnDisplay(const QString& display, Fn fn) {
  const QByteArray old = qgetenv("DISPLAY");
  qputenv("DISPLAY", display.toUtf8());
  auto r = fn();
  qputenv("DISPLAY", old);
  return r;
}

class ClientProcess;

// The room (11 digits) and the client's own number from its "Join room" line; empty before it.
QString RoomOf(ClientProcess& client);
QString NumberOf(ClientProcess& client);

// Starts a private PulseAudio daemon in `dir` with `modules` ("name args", each loaded at start)
// and its native socket there; true once the socket is there and the daemon runs. `server` gets
// the address for PULSE_SERVER.
bool StartPulseDaemon(QProcess& daemon, const QString& dir, const QStringList& modules, QString* server);

// A private PulseAudio daemon with one null sink "s"; PULSE_SERVER points at it while it lives.
class PulseDaemon {
 public:
  PulseDaemon();
  ~PulseDaemon();
  bool ok() const { return m_ok; }
  QString server() const { return m_server; }

 private:
  QProcess m_process;
  QString m_dir;
  QString m_server;
  bool m_ok = false;
};

struct WidgetInfo {
  QString cls;
  QRect rect;
  bool enabled = false;
  QString text;
};

// One Corvane process with a fresh data folder whose "UserInfo.ini" names the server.
class ClientProcess {
 public:
  ClientProcess(int httpPort, int wsPort, const QString& pulseServer);
  ~ClientProcess();
  bool Start(const QStringList& args = {}, const QMap<QString, QString>& env = {});
  QString dataDir() const { return m_dir; }
  QProcess& process() { return m_process; }
  // The widget map as last written ("Window/widget" -> info).
  QMap<QString, WidgetInfo> Widgets();
  // Every line of the widget map in order, keys repeated (rows of a list share their names).
  QList<QPair<QString, WidgetInfo>> WidgetList();
  // The waits below default to a minute: a busy machine starts a client slowly, and a check that
  // holds returns at once.
  // Waits for a visible widget whose key ends with `suffix` (and, when given, whose text holds
  // `text`); fills `out`.
  bool WaitWidget(const QString& suffix, WidgetInfo* out = nullptr, int ms = 60000,
                  const QString& text = QString());
  bool Click(const QString& suffix);
  bool TypeInto(const QString& suffix, const QString& text);
  // Everything the client wrote to its log (standard output, then "Console.log").
  QString Log();
  // The widget map file as it stands (for failure messages).
  QString WidgetDump();
  bool WaitLog(const QString& needle, int ms = 60000);
  bool WaitExit(int ms, int* code = nullptr);
  void Screenshot(const QString& path);
  // A screenshot into $CORVANE_SCREENS_DIR as `name`.png; nothing when that is not set.
  void ShotIntoScreensDir(const QString& name);

 private:
  QProcess m_process;
  QString m_dir;
  QString m_out;
  QString m_pulse;
};

// Replaces what the field whose key ends with `suffix` holds with `text`, typed through `xdo`
// (xdotool on the client's display): the click, Ctrl+A and the keys; made again (three times at
// most) when the field does not show the text afterwards. A masked field is not compared.
bool TypeIntoWith(ClientProcess& client, const QString& suffix, const QString& text,
                  const std::function<bool(const QStringList&)>& xdo);

// Presses the accept button of the client's message box and waits up to `ms` for the client to
// end. On a busy machine the box can be drawn before its window takes input, and the click then
// goes nowhere: it is made again (the pointer first moved away) while the client runs.
bool AcceptAndWaitExit(ClientProcess& client, int* code = nullptr, int ms = 60000);

// Writes the client's log into the file $CORVANE_E2E_LOG names when it goes, so that the log of a
// run (a failed one too) can be kept.
class KeepLog {
 public:
  explicit KeepLog(ClientProcess& client) : m_client(client) {}
  ~KeepLog();

 private:
  ClientProcess& m_client;
};

// From the home window: starts an own video meeting as a person does (the video button, the
// proposed title confirmed, the live and recording question answered when it comes).
bool CreateVideoMeeting(ClientProcess& client, const std::function<void(const QString&)>& shot = nullptr);

// Logs in from the log-in window as `user` and, from the home window, starts and enters an own
// video meeting; fills the room id (11 digits) and the client's number. False at the first step
// that did not happen.
bool LogInAndEnterOwnMeeting(ClientProcess& client, const QString& user, const QString& password,
                             QString* room, QString* number);

// Runs xdotool on the test display; true when it exits 0.
bool Xdo(const QStringList& args);

// Opens the participant panel, which a video meeting starts without: the pointer on the screen's
// bottom edge brings the auto-hidden tool bar back, then its participants button is pressed. True
// at once when the panel is already up. xdotool acts on the DISPLAY of this process.
bool OpenParticipantPanel(ClientProcess& client, int ms = 30000);
// In the home window: presses 进入会议 on the row of the meeting titled `title` (once enabled).
bool EnterFromRow(ClientProcess& client, const QString& title);

// The participant panel's widget `name` on the row whose name label starts with `member`.
bool RowWidget(ClientProcess& client, const QString& member, const QString& name, WidgetInfo* out);
// Waits up to `ms` for that widget and clicks it.
bool ClickRowWidget(ClientProcess& client, const QString& member, const QString& name, int ms = 20000);

// Brings the auto-hidden tool bar (and the on-off panel, which slides with it) back: the pointer on
// the screen's bottom edge. True once the bar's participants button stands clear of that edge.
bool ShowToolBar(ClientProcess& client, int ms = 30000);

// A second X screen of its own, on the first free display number in [first, last), for a second
// client that must not see or capture the first one's windows. name() is empty when none started.
class SecondScreen {
 public:
  SecondScreen(int first, int last);
  ~SecondScreen();
  QString name() const { return m_name; }

 private:
  QProcess m_xvfb;
  QString m_name;
};

// An ostrel-cli member in a room.
class Member {
 public:
  Member(int signalPort, const QString& number, const QString& room, const QStringList& extra = {});
  ~Member();
  bool WaitLine(const QString& needle, int ms = 60000);
  QString output();
  void Send(const QString& line);

 private:
  QProcess m_process;
  QString m_out;
};

// A text-like screen of `width` x `height`: a light (or dark) page with lines of text, coloured
// blocks and a title bar in `accent` that names it.
QImage KnownPicture(const QColor& accent, const QString& title, bool dark, int width = 1920,
                    int height = 1080);

// The luma PSNR of two pictures over `region`, in dB (99 when they agree).
double PsnrY(const QImage& a, const QImage& b, const QRect& region);

// A picture window of its own process at the top-left corner of a display (a client leaves its
// own windows out of a share, so a known picture must belong to another program).
class PictureWindow {
 public:
  PictureWindow(const QString& display, const QString& file);
  ~PictureWindow();

 private:
  QProcess m_p;
};
