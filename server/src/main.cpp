// zovavir-server: the local meeting server the client runs against.
//
// Starts every registered service (HTTP API and websocket, signalling, media) with the
// command-line options, then runs until SIGINT or SIGTERM and stops them in reverse order.
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "zovavir/options.h"
#include "zovavir/service.h"

namespace {

void PrintUsage(const std::vector<zovavir::ServiceInfo>& services) {
  std::printf("usage: zovavir-server [--option value ...]\n\n");
  std::printf("  --help                 this text\n");
  for (const auto& s : services) {
    std::printf("\n%s:\n", s.name.c_str());
    for (const auto& o : s.options) {
      std::printf("  --%-20s %s (default: %s)\n", o.name.c_str(), o.help.c_str(), o.default_value.c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const auto services = zovavir::RegisteredServices();
  zovavir::Options options;
  std::string error;
  if (!options.Parse(argc, argv, &error)) {
    std::fprintf(stderr, "zovavir-server: %s\n", error.c_str());
    PrintUsage(services);
    return 2;
  }
  if (options.Has("help")) {
    PrintUsage(services);
    return 0;
  }
  if (services.empty()) {
    std::printf("zovavir-server: no service is built into this server yet\n");
    return 0;
  }

  // Block the stop signals in every thread; the main thread waits for them below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::unique_ptr<zovavir::Service>> running;
  for (const auto& info : services) {
    auto service = info.create();
    if (!service->Start(options)) {
      std::fprintf(stderr, "zovavir-server: %s could not start\n", info.name.c_str());
      for (auto it = running.rbegin(); it != running.rend(); ++it)
        (*it)->Stop();
      return 1;
    }
    running.push_back(std::move(service));
  }
  std::printf("zovavir-server: ready\n");

  int sig = 0;
  sigwait(&stop_signals, &sig);
  std::printf("zovavir-server: stopping on signal %d\n", sig);
  for (auto it = running.rbegin(); it != running.rend(); ++it)
    (*it)->Stop();
  return 0;
}
