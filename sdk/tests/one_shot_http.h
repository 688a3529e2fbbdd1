// A one-shot HTTP server on 127.0.0.1 for the tests of the SDK's HTTP client.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "loopback_listener.h"

// A one-shot HTTP server: answers each connection with `reply` (or nothing).
class OneShotHttp {
 public:
  explicit OneShotHttp(std::function<std::string()> reply) : reply_(std::move(reply)) {
    // The port is known before the thread starts, so Address is valid once the constructor
    // returns.
    fd_ = ListenLoopback(&port_);
    thread_ = std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        std::string req;
        // Reads up to the blank line that ends the header; if the peer closes earlier, the part
        // received is still recorded.
        while (req.find("\r\n\r\n") == std::string::npos) {
          ssize_t r = recv(c, buf, sizeof buf, 0);
          if (r <= 0) break;
          req.append(buf, r);
        }
        // Stored before the reply is sent, so a client holding its answer finds the request
        // listed.
        requests_.push_back(req);
        std::string out = reply_();
        if (send(c, out.data(), out.size(), MSG_NOSIGNAL) < 0) {
        }
        // Keeping the socket open makes a short reply look like a stall instead of an end of
        // stream.
        if (hold_open_) {
          held_.push_back(c);
        } else {
          close(c);
        }
      }
    });
  }
  ~OneShotHttp() {
    // Wakes the blocked accept, whose error ends the thread.
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
    for (int c : held_)
      close(c);
  }
  std::string Address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void HoldOpen() { hold_open_ = true; }
  std::vector<std::string> requests_;

 private:
  std::function<std::string()> reply_;
  int fd_ = -1;
  int port_ = 0;
  bool hold_open_ = false;
  std::vector<int> held_;
  std::thread thread_;
};
