// A private PulseAudio daemon for one test: its own folder, a null sink "s" (the speakers)
// and a sine source "mic" (the microphone), started by the test and stopped after it.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "aurio/device_backend.h"

namespace echona::testing {

class PulseDaemon {
 public:
  // A daemon in a new folder, or again in `dir` (same socket) after an earlier one stopped.
  explicit PulseDaemon(const std::string& dir = "") {
    if (dir.empty()) {
      char tmpl[] = "/tmp/corvane-pulse-XXXXXX";
      if (!mkdtemp(tmpl)) return;
      dir_ = tmpl;
      owns_dir_ = true;
    } else {
      dir_ = dir;
    }
    server_ = "unix:" + dir_ + "/native";
    pid_ = fork();
    if (pid_ == 0) {
      std::string run = dir_ + "/run";
      mkdir(run.c_str(), 0700);
      setenv("PULSE_RUNTIME_PATH", run.c_str(), 1);
      setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
      setenv("HOME", dir_.c_str(), 1);
      std::string log = "--log-target=file:" + dir_ + "/pa.log";
      std::string proto = "module-native-protocol-unix auth-anonymous=1 socket=" + dir_ + "/native";
      execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit=no",
             "--use-pid-file=no", log.c_str(), "-L", "module-null-sink sink_name=s rate=48000 channels=2",
             "-L", "module-sine-source source_name=mic rate=16000 frequency=700", "-L", proto.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ < 0) return;
    // Ready when a client can connect (about 30 ms); give up after 10 s.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      backend_ = aurio::MakePulseBackend(server_.c_str());
      if (backend_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  ~PulseDaemon() {
    Stop();
    if (owns_dir_) {
      std::string cmd = "rm -rf '" + dir_ + "'";
      (void)!system(cmd.c_str());
    }
  }

  void Stop() {
    backend_.reset();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

  const std::string& dir() const { return dir_; }
  // Null when the daemon could not be started (no pulseaudio installed).
  std::shared_ptr<aurio::DeviceBackend> backend() const { return backend_; }
  const std::string& server() const { return server_; }

 private:
  std::string dir_;
  bool owns_dir_ = false;
  std::string server_;
  pid_t pid_ = -1;
  std::shared_ptr<aurio::DeviceBackend> backend_;
};

}  // namespace echona::testing
