// The sound devices of the machine as the client sees them: the active capture endpoints
// (microphones; monitor sources are not counted), the active render endpoints (speakers), the
// default device of each direction, and a watcher that reports endpoints coming and going.
//
// Everything talks to the PulseAudio server the environment names (PULSE_SERVER or the user's
// default). Without a sound server every list is empty and every count 0.
//
// Threads: the functions may be called on any thread; each call opens a short connection of its
// own. The watcher's callback runs on the watcher's own thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane {

struct AudioEndpoint {
  std::string id;    // the server's device name (stable while the device exists)
  std::string name;  // the description shown to people
};

// The active endpoints of one direction in the server's order. False when no server answered (the
// list is then empty).
bool ListAudioEndpoints(bool capture, std::vector<AudioEndpoint>* out);
// Their number; 0 when no server answered.
int CountAudioEndpoints(bool capture);
// Makes `id` the default endpoint of its direction: streams that follow the default move to it.
bool SetDefaultAudioEndpoint(bool capture, const std::string& id);

// Reports every arrival and removal of a sink or source (and a restart of the server) by calling
// the callback on the watcher's thread. No callback runs after the destructor returned.
class AudioDeviceWatcher {
 public:
  explicit AudioDeviceWatcher(std::function<void()> onChange);
  ~AudioDeviceWatcher();
  AudioDeviceWatcher(const AudioDeviceWatcher&) = delete;
  AudioDeviceWatcher& operator=(const AudioDeviceWatcher&) = delete;
  // False when no sound server could be watched.
  bool Active() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane
