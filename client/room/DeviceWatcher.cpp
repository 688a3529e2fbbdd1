#include "DeviceWatcher.h"

#include <QTimer>

#include "GuiThread.h"
#include "Lensor.h"
#include "corvane/audio_devices.h"

DeviceWatcher::DeviceWatcher(QObject* parent, int debounceMs) : QObject(parent) {
  m_pQuiet = new QTimer(this);
  m_pQuiet->setSingleShot(true);
  m_pQuiet->setInterval(debounceMs);
  connect(m_pQuiet, &QTimer::timeout, this, &DeviceWatcher::deviceChanged);
  m_pCameras = std::make_unique<LensorDeviceMonitor>([this](bool, const std::string&) { Report(); });
  m_pAudio = std::make_unique<corvane::AudioDeviceWatcher>([this]() { Report(); });
}

DeviceWatcher::~DeviceWatcher() {
  // The monitors' threads end here; no report arrives after this.
  m_pAudio.reset();
  m_pCameras.reset();
}

bool DeviceWatcher::AudioActive() const {
  return m_pAudio && m_pAudio->Active();
}

void DeviceWatcher::Report() {
  // Any thread: the quiet timer restarts on the GUI thread.
  corvane::gui::RunOnGui(this, [this]() { m_pQuiet->start(); });
}
