// A UDP relay on 127.0.0.1 between one member's media socket and its media peer on the server,
// with delay and seeded loss (random, or in bursts) on both directions, changeable while it runs.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

class LossyRelay {
 public:
  struct Loss {
    double percent = 0;  // overall loss of each direction
    double burst = 0;    // above 1: mean length of a burst of losses (datagrams)
  };

  explicit LossyRelay(uint32_t one_way_ms) : delay_(one_way_ms) {
    near_ = Bind();
    far_ = Bind();
  }
  ~LossyRelay() { Stop(); }

  // The port the member sends to.
  uint16_t port() const { return LocalPort(near_); }
  // Starts forwarding to the server's media peer at 127.0.0.1:server_port.
  void Start(uint16_t server_port) {
    memset(&server_, 0, sizeof server_);
    server_.sin_family = AF_INET;
    server_.sin_port = htons(server_port);
    server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    running_ = true;
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    if (running_.exchange(false) && thread_.joinable()) thread_.join();
    if (near_ >= 0) close(near_);
    if (far_ >= 0) close(far_);
    near_ = far_ = -1;
  }
  void SetLoss(Loss l) {
    std::lock_guard<std::mutex> g(m_);
    loss_ = l;
  }
  // Bytes the member sent towards the server, and how many of them the relay passed on.
  uint64_t up_offered() const { return up_offered_.load(); }
  uint64_t up_passed() const { return up_passed_.load(); }

 private:
  struct Datagram {
    std::chrono::steady_clock::time_point due;
    bool up;
    std::vector<char> bytes;
  };
  // Per direction: the two-state loss model's state.
  struct Direction {
    bool in_burst = false;
  };

  static int Bind() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    const int big = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    return fd;
  }
  static uint16_t LocalPort(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
    return ntohs(a.sin_port);
  }

  bool Lost(Direction* d) {
    Loss l;
    {
      std::lock_guard<std::mutex> g(m_);
      l = loss_;
    }
    const double p = l.percent / 100.0;
    if (p <= 0) {
      d->in_burst = false;
      return false;
    }
    std::uniform_real_distribution<double> u(0, 1);
    if (l.burst <= 1) return u(rng_) < p;
    // Two states: every datagram of a burst is lost; a burst ends with 1 / burst, and starts with
    // the probability that keeps the overall loss at p.
    if (d->in_burst) {
      if (u(rng_) < 1.0 / l.burst) d->in_burst = false;
    } else if (u(rng_) < p / (l.burst * (1 - p))) {
      d->in_burst = true;
    }
    return d->in_burst;
  }

  void Run() {
    std::deque<Datagram> queue;  // the delay is the same for all, so due times stay in order
    Direction up_state, down_state;
    sockaddr_in member{};
    bool have_member = false;
    std::vector<char> buf(65536);
    while (running_) {
      int timeout = 5;
      if (!queue.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            queue.front().due - std::chrono::steady_clock::now());
        timeout = std::max<int>(0, std::min<int>(5, static_cast<int>(left.count())));
      }
      pollfd p[2] = {{near_, POLLIN, 0}, {far_, POLLIN, 0}};
      poll(p, 2, timeout);
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & POLLIN)) continue;
        for (;;) {
          sockaddr_in from{};
          socklen_t fl = sizeof from;
          const ssize_t n = recvfrom(p[i].fd, buf.data(), buf.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fl);
          if (n <= 0) break;
          const bool up = i == 0;
          if (up) {
            member = from;
            have_member = true;
            up_offered_ += static_cast<uint64_t>(n);
          }
          if (Lost(up ? &up_state : &down_state)) continue;
          if (up) up_passed_ += static_cast<uint64_t>(n);
          queue.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_), up,
                           std::vector<char>(buf.begin(), buf.begin() + n)});
        }
      }
      const auto now = std::chrono::steady_clock::now();
      while (!queue.empty() && queue.front().due <= now) {
        const Datagram& d = queue.front();
        if (d.up)
          sendto(far_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&server_),
                 sizeof server_);
        else if (have_member)
          sendto(near_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&member),
                 sizeof member);
        queue.pop_front();
      }
    }
  }

  const uint32_t delay_;
  int near_ = -1, far_ = -1;
  sockaddr_in server_{};
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::mutex m_;
  Loss loss_;
  std::mt19937_64 rng_{20261218};
  std::atomic<uint64_t> up_offered_{0}, up_passed_{0};
};
