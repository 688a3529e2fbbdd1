// Support for meetings of several real clients at once: each client gets an X server and a
// PulseAudio daemon of its own (so that input events reach the right window and every client's
// voice and playback stay apart), input events and screenshots on a given display, what a
// client's wall shows read back from the screen, and what its loudspeaker plays.
#pragma once

#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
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
