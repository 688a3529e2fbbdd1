// Tells the GUI thread that a camera or a sound endpoint came or went: a camera monitor (udev, or
// the synthetic test cameras) and a sound-server watcher report on their own threads; the reports
// are gathered on the GUI thread and, once quiet for `debounceMs`, become one deviceChanged().
#pragma once

#include <QObject>
#include <memory>

class LensorDeviceMonitor;
class QTimer;
namespace corvane {
class AudioDeviceWatcher;
}

class DeviceWatcher : public QObject {
  Q_OBJECT
 public:
  explicit DeviceWatcher(QObject* parent = nullptr, int debounceMs = 250);
  ~DeviceWatcher() override;
  bool AudioActive() const;

 signals:
  void deviceChanged();

 private:
  void Report();

  QTimer* m_pQuiet = nullptr;
  std::unique_ptr<LensorDeviceMonitor> m_pCameras;
  std::unique_ptr<corvane::AudioDeviceWatcher> m_pAudio;
};
