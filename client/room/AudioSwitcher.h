// Switches the meeting's sound to another endpoint on a worker thread of its own: walks the active
// endpoints of one direction, makes the one at the asked position the default device and brings
// the meeting's audio up again on it. Index -1 only lists the endpoints in the log.
//
// One worker serves both directions, so two switches never overlap; the destructor drops what is
// still queued and waits for the switch that runs.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "corvane/audio_devices.h"

class AudioSwitcher {
 public:
  struct Hooks {
    // The active endpoints of a direction; false when they cannot be read.
    std::function<bool(bool capture, std::vector<corvane::AudioEndpoint>* out)> list;
    std::function<bool(bool capture, const std::string& id)> setDefault;
    std::function<void()> deinit;  // the meeting's audio goes down
    std::function<bool()> reinit;  // and comes up again
  };
  // Empty hooks take the machine's sound server; deinit and reinit default to nothing.
  explicit AudioSwitcher(Hooks hooks = Hooks());
  ~AudioSwitcher();
  AudioSwitcher(const AudioSwitcher&) = delete;
  AudioSwitcher& operator=(const AudioSwitcher&) = delete;

  void Start(bool capture, int index);
  // Waits until nothing is queued or running; false after timeoutMs.
  bool WaitIdle(int timeoutMs);
  // Switches that reached their endpoint and re-initialised the audio.
  int Switched() const;

 private:
  void Loop();
  void Run(bool capture, int index);

  Hooks m_hooks;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::pair<bool, int>> m_queue;
  bool m_bBusy = false;
  bool m_bQuit = false;
  int m_nSwitched = 0;
  std::thread m_thread;
};
