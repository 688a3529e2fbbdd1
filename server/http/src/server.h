// The sockets of the HTTP side: the API listener and the meeting websocket listener, on one
// pool of I/O threads (Boost.Beast over Boost.Asio).
//
// The websocket ("/duz/websocket?zovavirCode=<code>") keeps the clients that wait for a
// meeting; Notify pushes the opening of that meeting to all of them. Text from clients (their
// empty keep-alive messages) is read and dropped.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "api.h"

namespace zovavir::http {

class Listener;

class HttpServer {
 public:
  // `meetingState` tells a newly connected waiter about its meeting: 1 open already, 0 not yet
  // open, -1 no such meeting (the waiter is refused).
  HttpServer(Api& api, std::function<int(const std::string&)> meetingState);
  ~HttpServer();

  // Serves HTTPS and WSS with this certificate chain and key (PEM files); call before Listen.
  bool EnableTls(const std::string& certFile, const std::string& keyFile, std::string* error);
  // Binds both listeners (port 0: any free port); nothing is accepted before Run.
  bool Listen(const std::string& bind, int httpPort, int wsPort, std::string* error);
  // Starts accepting on `threads` I/O threads; requests that hash passwords run on
  // `slowThreads` threads of their own, avatar uploads on the picture threads and face checks on
  // the face threads.
  void Run(int threads, int slowThreads = 2);
  void Stop();

  int httpPort() const;
  int wsPort() const;

  // Bounds: websocket waiters in all and per address; slow requests (password hashing)
  // queued or running at once (more are answered "busy" at once). Call before Run.
  void SetLimits(size_t maxWaiters, size_t maxWaitersPerAddress, size_t maxSlowRequests);
  // Websocket waiters of one meeting. Call before Run.
  void SetMeetingWaiterLimit(size_t perMeeting);
  // Uploaded avatars are decoded on `threads` threads of their own; beyond the `threads` running,
  // at most `maxWaiting` wait, and one address has at most `perAddress` waiting or running (0: no
  // bound per address). More are answered "busy" at once. Call before Run. Defaults: 2, 8, 2.
  void SetPictureLimits(size_t threads, size_t maxWaiting, size_t perAddress);
  // The same for face checks (the face sign-in), on threads of their own. Defaults: 2, 8, 2.
  void SetFaceLimits(size_t threads, size_t maxWaiting, size_t perAddress);
  // Open connections (HTTP and websocket) one address may hold; further ones are closed as
  // they arrive. Call before Run.
  void SetConnectionLimit(size_t perAddress);
  size_t ConnectionsOf(const std::string& address) const;
  // Accepts that failed for want of a file descriptor or memory (each is followed by a pause).
  uint64_t AcceptFailures() const;

  // Pushes the opening of meeting `code` (11 digits) to every client waiting on it.
  void Notify(const std::string& code);
  // Closes the connections of the clients waiting on `code` (the meeting ended or is gone).
  void Drop(const std::string& code);
  // Number of websocket clients waiting on `code`.
  size_t Waiting(const std::string& code) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zovavir::http
