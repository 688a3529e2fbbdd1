// The private-room file server: the two fixed downloads over HTTP.
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "side_servers.h"

namespace zovavir {

// Serves two fixed files over plain HTTP on one thread of its own. Start opens the listener before
// it launches Serve, which takes one connection at a time through reading the request, matching
// its path, loading the file into memory and sending it, then closes the connection. Stop sets the
// flag, shuts the listener down and joins, so it may wait for the request in hand.
bool FileServer::Start(const std::string& bind_ip, int port, const std::string& dir, std::string* error) {
  dir_ = dir;
  stopping_ = false;
  fd_ = Listen(bind_ip, port, &bound_, error);
  if (fd_ < 0) return false;
  thread_ = std::thread(&FileServer::Serve, this);
  return true;
}

void FileServer::Stop() {
  if (fd_ < 0) return;
  stopping_ = true;
  // On Linux this wakes the blocked accept4; the flag is already set, so Serve takes the failure
  // as the end. The descriptor is closed only after the join, while nobody uses it.
  shutdown(fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  close(fd_);
  fd_ = -1;
}

void FileServer::Serve() {
  for (;;) {
    int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (stopping_) return;
      if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
      // With a pause of 100 ms per failure, a lasting one is logged about every 10 s.
      if (accept_failures_++ % 100 == 0)
        printf("signalling: file server cannot accept: %s; pausing\n", strerror(err));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // One request at a time: a client that sends or reads slowly may hold the server for a
    // bounded time only.
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string req;
    char c;
    while (req.size() < 4096 && std::chrono::steady_clock::now() < deadline && recv(fd, &c, 1, 0) == 1) {
      req.push_back(c);
      if (req.size() >= 4 && req.compare(req.size() - 4, 4, "\r\n\r\n") == 0) break;
    }
    std::string path;
    // For "GET /cobble/config/pc/audio.data HTTP/1.1" the second space is at 32, so 28 characters
    // are taken.
    if (req.compare(0, 4, "GET ") == 0) path = req.substr(4, req.find(' ', 4) - 4);
    // Only the two fixed downloads are served; no path from the request reaches the disk.
    std::string name;
    if (path == "/cobble/config/pc/desktop.bpg")
      name = "desktop.bpg";
    else if (path == "/cobble/config/pc/audio.data")
      name = "audio.data";
    std::string body;
    bool found = false;
    if (!name.empty()) {
      FILE* f = fopen((dir_ + "/" + name).c_str(), "rb");
      if (f) {
        char b[65536];
        size_t r;
        while ((r = fread(b, 1, sizeof b, f)) > 0 && body.size() < 10485760)
          body.append(b, r);
        fclose(f);
        found = true;
      }
    }
    std::string head = found ? "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                             : "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n";
    if (!found) body = "not found";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    std::string all = head + body;
    size_t off = 0;
    while (off < all.size()) {
      if (std::chrono::steady_clock::now() >= deadline + std::chrono::seconds(10)) break;
      // May take only part of the data, hence the offset; MSG_NOSIGNAL turns a closed peer into an
      // error instead of SIGPIPE.
      ssize_t w = send(fd, all.data() + off, all.size() - off, MSG_NOSIGNAL);
      if (w <= 0) break;
      off += static_cast<size_t>(w);
    }
    close(fd);
  }
}

}  // namespace zovavir
