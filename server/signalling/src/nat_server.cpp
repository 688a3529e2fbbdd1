// The NAT keep-alive ports: where a client's media port is seen from, for its log-on.
#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "side_servers.h"

namespace zovavir {

namespace {
// Learns the public address and port behind a client's UDP socket during its log-on. Expect
// registers a probe for the number, the Serve thread fills it from keep-alives reaching either
// port, and Observe waits on the connection's thread, copies the outcome and removes the probe.
// Expect has to come before the client is told the ports, since keep-alives without a probe are
// dropped. One mutex guards the probes, the lasting per-number record and the stop flag; the
// condition variable links Serve and Stop to the waiting log-ons.
int BindUdp(const std::string& bind_ip, int port, int* bound, std::string* error) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || inet_pton(AF_INET, bind_ip.c_str(), &a.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    *error = "cannot bind the NAT port " + bind_ip + ":" + std::to_string(port) + ": " + strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  socklen_t al = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &al);
  *bound = ntohs(a.sin_port);
  return fd;
}
}  // namespace

bool NatServer::Start(const std::string& bind_ip, int port0, int port1, std::string* error) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    stopping_ = false;  // a server whose start failed may start again
  }
  for (int i = 0; i < 2; ++i) {
    fd_[i] = BindUdp(bind_ip, i == 0 ? port0 : port1, &bound_[i], error);
    if (fd_[i] < 0) {
      // A failure on the second port gives the first back, and both go to -1, so open() and Stop
      // see a server without sockets.
      if (i == 1) close(fd_[0]);
      fd_[0] = fd_[1] = -1;
      return false;
    }
  }
  thread_ = std::thread(&NatServer::Serve, this);
  return true;
}

// Setting the flag under the mutex keeps Observe from missing the wake-up between its check and
// its wait. The sockets are closed after the join because Serve reads them without the lock.
void NatServer::Stop() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> g(mutex_);
  for (int& fd : fd_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

bool NatServer::open() const {
  std::lock_guard<std::mutex> g(mutex_);
  return fd_[0] >= 0;
}

void NatServer::Expect(const std::string& number, const std::string& tcp_ip) {
  std::lock_guard<std::mutex> g(mutex_);
  // Replaces any earlier probe of the number, so a repeated log-on starts with nothing heard.
  pending_[number] = Probe{tcp_ip, {false, false}, {}};
}

void NatServer::Observe(const std::string& number, int wait_ms, int settle_ms, sig::LoginComplete* c) {
  // The member's own socket keeps sending its burst until the log-on completes; a second socket
  // claiming the number shows within the settling time, so the probe waits that long even once
  // both ports have been heard.
  std::unique_lock<std::mutex> g(mutex_);
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::milliseconds(wait_ms);
  const auto settled = start + std::chrono::milliseconds(std::min(settle_ms, wait_ms));
  for (;;) {
    // Looked up afresh on every pass, since the wait releases the mutex and the entry may have
    // gone meanwhile.
    auto it = pending_.find(number);
    if (stopping_ || it == pending_.end()) break;
    const bool both = it->second.seen[0] && it->second.seen[1];
    const auto now = std::chrono::steady_clock::now();
    // With a wait of 500 ms and a settling time of 100 ms, both ports heard at 30 ms end the wait
    // at 100; one port or none ends it at 500.
    if ((both && now >= settled) || now >= deadline) break;
    cv_.wait_until(g, both ? settled : deadline);
  }
  auto it = pending_.find(number);
  if (it == pending_.end()) return;
  Probe& p = it->second;
  for (int i = 0; i < 2; ++i)
    if (p.conflict[i]) {
      printf("signalling: keep-alives for %s came to NAT port %d from two sockets; neither is believed\n",
             number.c_str(), i);
      p.seen[i] = false;
    }
  // Port 0 is preferred; port 1 stands in when port 0 heard nothing or had a conflict.
  const int first = p.seen[0] ? 0 : p.seen[1] ? 1 : -1;
  if (first >= 0) {
    char ip[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &p.from[first].sin_addr, ip, sizeof ip);
    c->public_ip = ip;
    c->public_port = ntohs(p.from[first].sin_port);
    // Comparing ports is enough, as Serve admits one IP per probe. Sources 40000 and 40001 give 0;
    // the same source on both, or only one port heard, gives 1.
    c->nat_type = p.seen[0] && p.seen[1] && p.from[0].sin_port != p.from[1].sin_port ? 0 : 1;
  } else {
    printf("signalling: no NAT keep-alive from %s; its connection's address is used\n", number.c_str());
  }
  pending_.erase(it);
}

std::string NatServer::Address(const std::string& number) const {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = seen_.find(number);
  return it == seen_.end() ? std::string() : it->second.first;
}

uint64_t NatServer::Count(const std::string& number) const {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = seen_.find(number);
  return it == seen_.end() ? 0 : it->second.second;
}

void NatServer::Serve() {
  for (;;) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (stopping_) return;
    }
    pollfd pf[2] = {{fd_[0], POLLIN, 0}, {fd_[1], POLLIN, 0}};
    // The time-out bounds how long a stop goes unnoticed to about 100 ms.
    if (poll(pf, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (!(pf[i].revents & POLLIN)) continue;
      uint8_t buf[64];
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      // MSG_TRUNC returns the datagram's real length, so one of 80 bytes yields 80 and is dropped
      // rather than parsed from its first 64.
      const ssize_t r = recvfrom(fd_[i], buf, sizeof buf, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fl);
      sig::NumberMsg m;
      if (r <= 0 || static_cast<size_t>(r) > sizeof buf || !sig::Parse(buf, static_cast<size_t>(r), &m) ||
          m.cmd != sig::kReqNatKeepAlive)
        continue;  // not a keep-alive: dropped
      char ip[INET_ADDRSTRLEN] = {0};
      inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
      std::lock_guard<std::mutex> g(mutex_);
      auto it = pending_.find(m.number);
      // Only a log-on under way takes keep-alives, and only from its own connection's address.
      if (it == pending_.end() || it->second.tcp_ip != ip) continue;
      // The first source on each port is kept; repeats from it change nothing, and a different
      // source port marks a conflict.
      if (!it->second.seen[i]) {
        it->second.seen[i] = true;
        it->second.from[i] = from;
      } else if (it->second.from[i].sin_port != from.sin_port) {
        it->second.conflict[i] = true;
      }
      auto& seen = seen_[m.number];
      // Port 1 supplies the address only until port 0 is heard, while the count covers both. This
      // record outlives the probe.
      if (i == 0 || seen.first.empty())
        seen.first = std::string(ip) + ":" + std::to_string(ntohs(from.sin_port));
      seen.second++;
      // Log-ons of different numbers share the condition variable, so all wake and each checks its
      // own probe.
      cv_.notify_all();
    }
  }
}

}  // namespace zovavir
