// A process out of file descriptors, as a server under a connection flood sees it: the limit is
// lowered to just above the lowest free descriptor and every other one is taken. Release() (or
// the end of the object) gives them back and restores the limit.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace corvane::testing {

class DescriptorFlood {
 public:
  DescriptorFlood() {
    if (getrlimit(RLIMIT_NOFILE, &old_) != 0) return;
    const int probe = dup(0);
    if (probe < 0) return;
    fds_.push_back(probe);
    rlimit low = old_;
    low.rlim_cur = static_cast<rlim_t>(probe + 1);
    if (setrlimit(RLIMIT_NOFILE, &low) != 0) return;
    lowered_ = true;
    for (int fd; (fd = dup(0)) >= 0;)
      fds_.push_back(fd);
  }
  ~DescriptorFlood() { Release(); }
  DescriptorFlood(const DescriptorFlood&) = delete;
  DescriptorFlood& operator=(const DescriptorFlood&) = delete;

  // Whether every descriptor is taken.
  bool ok() const { return lowered_; }

  // Frees the descriptors and restores the limit; true when the limit is back.
  bool Release() {
    for (int fd : fds_)
      close(fd);
    fds_.clear();
    if (!lowered_) return true;
    lowered_ = false;
    return setrlimit(RLIMIT_NOFILE, &old_) == 0;
  }

 private:
  rlimit old_{};
  std::vector<int> fds_;
  bool lowered_ = false;
};

}  // namespace corvane::testing
