// The services that make up zovavir-server, and the options they share.
//
// Each side of the server (HTTP API, websocket, signalling, media) is one Service. It registers
// itself at static initialisation with ZOVAVIR_REGISTER_SERVICE and is started by main in the
// order of its `order` number (storage before HTTP, signalling before media).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zovavir/options.h"

namespace zovavir {

class Service {
 public:
  virtual ~Service() = default;
  // Starts listening; returns false (after logging why) when the service cannot run.
  virtual bool Start(Options& options) = 0;
  // Stops and joins every thread of the service. Called once, in reverse start order.
  virtual void Stop() = 0;
};

struct OptionHelp {
  std::string name;  // without the leading "--"
  std::string default_value;
  std::string help;
};

struct ServiceInfo {
  std::string name;
  int order = 0;
  std::vector<OptionHelp> options;
  std::function<std::unique_ptr<Service>()> create;
};

// Every registered service, sorted by order then name.
std::vector<ServiceInfo> RegisteredServices();

// Used by ZOVAVIR_REGISTER_SERVICE.
bool RegisterService(ServiceInfo info);

}  // namespace zovavir

#define ZOVAVIR_REGISTER_SERVICE(ident, ...) \
  static const bool ident##_registered = ::zovavir::RegisterService(__VA_ARGS__)
