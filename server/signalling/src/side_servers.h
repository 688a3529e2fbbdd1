// The signalling side's two smaller servers, beside its TCP server: the UDP ports of the NAT
// keep-alives and the private-room file server; and the TCP listener the file server shares with
// the signalling port.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "ostrel/sig_codec.h"

namespace zovavir {

namespace sig = ostrel::sig;

// Opens a TCP port for listening (0 = ephemeral); -1 with `error` when it cannot.
int Listen(const std::string& bind_ip, int port, int* bound, std::string* error);

// The two UDP ports of the NAT keep-alives. A client sends its keep-alives there between its
// log-on result and its log-on completion; the address they come from is the public address of
// its media port, and whether both ports saw the same address tells its NAT type. Its own
// thread receives them; log-ons wait for them on their connections' threads.
class NatServer {
 public:
  ~NatServer() { Stop(); }
  // Opens both ports (0 = ephemeral) and starts the thread; false with `error` when a port
  // cannot be opened.
  bool Start(const std::string& bind_ip, int port0, int port1, std::string* error);
  // Ends the waits of log-ons and the thread, and closes the ports.
  void Stop();
  bool open() const;
  int port(int i) const { return bound_[i]; }
  // A log-on of `number` on a connection from `tcp_ip` takes keep-alives from now on.
  void Expect(const std::string& number, const std::string& tcp_ip);
  // Waits for the keep-alives the log-on of `number` expects, then puts where they came from and
  // the NAT type into `c`; leaves `c` as it is when none are believed.
  void Observe(const std::string& number, int wait_ms, int settle_ms, sig::LoginComplete* c);
  // The address ("ip:port") of the number's keep-alives, and how many of them arrived.
  std::string Address(const std::string& number) const;
  uint64_t Count(const std::string& number) const;

 private:
  void Serve();

  int fd_[2] = {-1, -1};
  int bound_[2] = {0, 0};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  struct Probe {
    std::string tcp_ip;  // keep-alives count only from the address of the log-on's connection
    bool seen[2] = {false, false};
    sockaddr_in from[2]{};
    // Keep-alives naming the number came to one NAT port from two different sockets: another
    // process on the member's address claims it, and neither is believed.
    bool conflict[2] = {false, false};
  };
  std::map<std::string, Probe> pending_;                          // number -> log-on waiting
  std::map<std::string, std::pair<std::string, uint64_t>> seen_;  // number -> address, count
};

// Hands out the private-room downloads, "desktop.bpg" and "audio.data" of one folder, over
// HTTP on its own thread, one request at a time.
class FileServer {
 public:
  ~FileServer() { Stop(); }
  // Opens the port (0 = ephemeral) and starts the thread; false with `error` when the port
  // cannot be opened.
  bool Start(const std::string& bind_ip, int port, const std::string& dir, std::string* error);
  void Stop();
  int port() const { return bound_; }

 private:
  void Serve();

  std::string dir_;
  int fd_ = -1;
  int bound_ = 0;
  std::atomic<bool> stopping_{false};
  uint64_t accept_failures_ = 0;
  std::thread thread_;
};

}  // namespace zovavir
