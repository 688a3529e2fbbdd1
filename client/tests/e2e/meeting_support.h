// Support for meetings of several real clients at once: each client gets an X server and a
// PulseAudio daemon of its own (so that input events reach the right window and every client's
// voice and playback stay apart), input events and screenshots on a given display, what a
// client's wall shows read back from the screen, and what its loudspeaker plays.
#pragma once

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e_support.h"

// A private Xvfb on a display number it picks itself.
class XServer {
 public:
  explicit XServer(int width = 1920, int height = 1080);
  ~XServer();
  bool ok() const { return !m_display.isEmpty(); }
  QString display() const { return m_display; }  // ":N"

 private:
  QProcess m_process;
  QString m_display;
};

// A private PulseAudio daemon with the null sink "s" as the default output and, as the default
// input, a microphone that says a tone of `toneHz` for the first 200 ms of every second (the
// monitor of a second null sink that a player feeds, remapped into a source of its own: the
// client takes no monitor for a microphone).
class VoicedPulse {
 public:
  explicit VoicedPulse(int toneHz);
  ~VoicedPulse();
  bool ok() const { return m_ok; }
  QString server() const { return m_server; }
  // The loudest level (peak amplitude of a 20 ms block, 0..32767) of each of `hz` in what the
  // sink played during `ms` (read from its monitor).
  // (Key 0 holds the RMS of the whole recording, -1 when nothing was recorded.)
  std::map<int, double> Heard(const std::vector<int>& hz, int ms);
  // The daemon's playback and record streams (pactl's short lists), for failure messages.
  QString Streams();

 private:
  QProcess m_daemon;
  QProcess m_voice;
  QString m_dir;
  QString m_server;
  bool m_ok = false;
};

// xdotool on `display`; true when it exits 0.
bool XdoOn(const QString& display, const QStringList& args);
// Clicks the centre of the visible widget whose key ends with `suffix` (and whose text holds
// `text` when given) of a client shown on `display`.
bool ClickOn(ClientProcess& client, const QString& display, const QString& suffix,
             const QString& text = QString());
// Clicks the point `p` of `display`.
bool ClickAt(const QString& display, QPoint p);
// Replaces what the field holds with `text`, typed.
bool TypeIntoOn(ClientProcess& client, const QString& display, const QString& suffix, const QString& text);
// The whole screen of `display`, also written to `path` when given.
QImage GrabDisplay(const QString& display, const QString& path = QString());

// The camera pictures a wall shows: the stamp of every synthetic camera found in the picture
// `area` of the screen, trying the tile grids of up to nine members.
struct ShownCamera {
  QRect tile;  // on the screen
  uint32_t counter = 0;
  uint64_t tick_ms = 0;
};
std::vector<ShownCamera> CamerasShown(const QImage& screen, const QRect& area);

// One person at one computer: a screen, a microphone with a tone and a loudspeaker, the client.
struct Person {
  Person(const QString& who, int hz, int httpPort, int wsPort) : name(who), tone(hz), pulse(hz) {
    if (x.ok() && pulse.ok()) client = std::make_unique<ClientProcess>(httpPort, wsPort, pulse.server());
  }
  // Before Start: the "StudentAutoCamera" setting on, so that the floor opens this member's camera
  // (without it the floor sends the camera-off picture until the member turns the camera on).
  bool OpenCameraWithTheFloor();
  bool Start(const QStringList& args = {}) {
    return client && client->Start(args, {{"DISPLAY", x.display()}, {"ZOVAVIR_TEST_CAMERA", "1"}});
  }
  bool Click(const QString& suffix, const QString& text = QString()) {
    return ClickOn(*client, x.display(), suffix, text);
  }
  bool Type(const QString& suffix, const QString& text) {
    return TypeIntoOn(*client, x.display(), suffix, text);
  }
  void Shot(const QString& step) {
    const QString dir = ScreensDir();
    if (dir.isEmpty()) return;
    GrabDisplay(x.display(), dir + "/meeting-" + step + "-" + name + ".png");
  }
  QString Number() const { return NumberOf(*client); }
  QString Room() const { return RoomOf(*client); }
  // The end of the client's log; a client that is no longer running says so first, with its
  // crash report when it left one.
  std::string Tail() const {
    QString ended;
    if (client->process().state() == QProcess::NotRunning) {
      ended = QString("[%1 is not running: %2, exit code %3]\n")
                  .arg(name)
                  .arg(client->process().exitStatus() == QProcess::CrashExit ? "crashed" : "ended")
                  .arg(client->process().exitCode());
      QFile dump(client->dataDir() + "/DumpFile.dmp");
      if (dump.open(QIODevice::ReadOnly)) ended += QString::fromUtf8(dump.readAll().left(3000)) + "\n";
    }
    return (ended + client->Log().right(4000)).toStdString();
  }
  // CORVANE_E2E_LOG_DIR=dir keeps each client's log of the run (and its crash report).
  ~Person() {
    const QString dir = qEnvironmentVariable("CORVANE_E2E_LOG_DIR");
    QFile f(dir + "/meeting-" + name + ".log");
    if (client && !dir.isEmpty() && f.open(QIODevice::WriteOnly)) f.write(client->Log().toUtf8());
    if (client && !dir.isEmpty()) QFile::copy(client->dataDir() + "/DumpFile.dmp", dir + "/meeting-" + name + ".dmp");
  }

  QString name;
  int tone;
  XServer x;
  VoicedPulse pulse;
  std::unique_ptr<ClientProcess> client;
};

// The panel's widget `name` on the row whose name label starts with `member`, of a person's
// client; and a click on it once it shows.
bool RowWidget(Person& p, const QString& member, const QString& name, WidgetInfo* out);
bool ClickRow(Person& p, const QString& member, const QString& name);

// A tool-bar button of a person's room. The bar slides below the screen's edge when it is not
// pinned: the pointer rests on the bottom edge under the bar until the button stands whole on the
// screen, and then clicks it. BarButton brings the button up the same way without a click.
bool BarPress(Person& p, const QString& button);
bool BarButton(Person& p, const QString& button, WidgetInfo* out);

// A member raises a hand with the tool bar's speech-request button; the button then offers to
// take the request back.
bool RaiseHand(Person& member);

// Leaving with the tool bar's end button, which asks first (gtest assertions). A person whom the
// host removed has no meeting to leave: its client ended with the removal notice.
void Leave(Person& p);
