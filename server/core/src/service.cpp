/*
 * Collects service descriptions in one process-wide list and hands out copies sorted by order and
 * then by name. The list and its mutex are function-local statics, built on first use, so
 * registering works even during static initialisation.
 */
#include "zovavir/service.h"

#include <algorithm>
#include <mutex>

namespace zovavir {

namespace {
std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}
std::vector<ServiceInfo>& Registry() {
  static std::vector<ServiceInfo> services;
  return services;
}
}  // namespace

bool RegisterService(ServiceInfo info) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Registry().push_back(std::move(info));
  return true;
}

std::vector<ServiceInfo> RegisteredServices() {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  std::vector<ServiceInfo> out = Registry();
  std::sort(out.begin(), out.end(), [](const ServiceInfo& a, const ServiceInfo& b) {
    return a.order != b.order ? a.order < b.order : a.name < b.name;
  });
  return out;
}

}  // namespace zovavir
