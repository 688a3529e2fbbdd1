// Hot-plug: a udev monitor on "video4linux" read by a thread of its own, plus the synthetic
// cameras' plug events.
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "Lensor.h"
#include "backend.h"

struct LensorDeviceMonitor::Impl {
  // Shared with the synthetic listener, so that a callback never runs after the destructor.
  struct Gate {
    std::mutex mutex;
    bool open = true;
    EventFn fn;
    void Call(bool added, const std::string& path) {
      // Held while fn runs, so the destructor, which takes the same mutex to close the gate, waits
      // for a callback in progress. The callback must therefore not destroy the monitor.
      std::lock_guard<std::mutex> lock(mutex);
      if (open && fn) fn(added, path);
    }
  };
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  udev* u = nullptr;
  udev_monitor* mon = nullptr;
  int wake = -1;
  std::thread thread;

  void Run() {
    pollfd fds[2] = {{udev_monitor_get_fd(mon), POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
      int r = poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // Looked at before the device socket, so a stop wins over device events still queued.
      if (fds[1].revents) break;
      if (!(fds[0].revents & POLLIN)) continue;
      udev_device* dev = udev_monitor_receive_device(mon);
      if (!dev) continue;
      const char* action = udev_device_get_action(dev);
      const char* node = udev_device_get_devnode(dev);
      if (action && node) {
        if (std::strcmp(action, "add") == 0)
          gate->Call(true, node);
        else if (std::strcmp(action, "remove") == 0)
          gate->Call(false, node);
      }
      udev_device_unref(dev);
    }
  }
};

LensorDeviceMonitor::LensorDeviceMonitor(EventFn fn) : impl_(std::make_unique<Impl>()) {
  impl_->gate->fn = std::move(fn);
  // The listener holds the gate itself and not the monitor: Notify calls copies of the listeners,
  // and such a copy may still run after the monitor is gone. It then finds the gate closed.
  std::shared_ptr<Impl::Gate> gate = impl_->gate;
  lensor_internal::AddSyntheticListener(
      this, [gate](bool added, const std::string& path) { gate->Call(added, path); });
  impl_->u = udev_new();
  if (impl_->u) impl_->mon = udev_monitor_new_from_netlink(impl_->u, "udev");
  if (impl_->mon &&
      (udev_monitor_filter_add_match_subsystem_devtype(impl_->mon, "video4linux", nullptr) != 0 ||
       udev_monitor_enable_receiving(impl_->mon) != 0)) {
    udev_monitor_unref(impl_->mon);
    impl_->mon = nullptr;
  }
  if (impl_->mon) {
    // The thread starts only with both a udev monitor and a wake descriptor; without them the
    // synthetic plug events are still reported.
    impl_->wake = eventfd(0, EFD_CLOEXEC);
    if (impl_->wake >= 0) impl_->thread = std::thread([this] { impl_->Run(); });
  }
}

LensorDeviceMonitor::~LensorDeviceMonitor() {
  // The order matters: no new synthetic events, then the gate closed, then the thread woken and
  // joined, and only then the descriptors released, since Run polls them until it ends.
  lensor_internal::RemoveSyntheticListener(this);
  {
    std::lock_guard<std::mutex> lock(impl_->gate->mutex);
    impl_->gate->open = false;
  }
  if (impl_->thread.joinable()) {
    uint64_t one = 1;
    ssize_t ignored = write(impl_->wake, &one, sizeof(one));
    (void)ignored;
    impl_->thread.join();
  }
  if (impl_->wake >= 0) close(impl_->wake);
  if (impl_->mon) udev_monitor_unref(impl_->mon);
  if (impl_->u) udev_unref(impl_->u);
}
