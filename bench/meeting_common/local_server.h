// The meeting server's signalling and media sides in the benchmark's own process, with their data
// in a fresh folder under /tmp, for the benchmarks that meet through them.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "zovavir/media.h"
#include "zovavir/signalling.h"

struct LocalMeetingServer {
  std::string dir;  // the server's data and the members' logs
  zovavir::SignallingServer sig;
  zovavir::MediaServer media;

  // Makes the folder "/tmp/<name>-XXXXXX" and starts both sides; false, with the reason on
  // standard error, when one does not start. The caller puts a roster into MediaRosterSlot.
  bool Start(const char* name, const zovavir::MediaConfig& mc = {}) {
    std::string tmpl = std::string("/tmp/") + name + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) return false;
    dir = tmpl;
    setenv("ZOVAVIR_DATA_DIR", dir.c_str(), 1);
    std::string error;
    if (!sig.Start(zovavir::SignallingConfig(), &error)) {
      fprintf(stderr, "signalling: %s\n", error.c_str());
      return false;
    }
    if (!media.Start(mc, &error)) {
      fprintf(stderr, "media: %s\n", error.c_str());
      return false;
    }
    return true;
  }

  // Empties the roster slot and stops both sides.
  void Stop() {
    zovavir::MediaRosterSlot().store(nullptr);
    media.Stop();
    sig.Stop();
  }

  // The folder stays, and its place is told (after `label`), or it goes.
  void KeepOrRemoveFolder(bool keep, const std::string& label = std::string()) {
    if (keep)
      fprintf(stderr, "%s%slogs in %s\n", label.c_str(), label.empty() ? "" : ": ", dir.c_str());
    else
      std::filesystem::remove_all(dir);
  }
};
