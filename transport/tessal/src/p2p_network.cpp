// UDP socket with a receive thread and the seeded impairment hook.
#include "CP2PNetwork.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <queue>
#include <random>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Guards the two variables below, since sockets may be created on several threads at once.
std::mutex g_default_mutex;
// Set by the first environment read and also by Tessal_SetDefaultImpairment, so an explicit
// default set before the first socket means the environment is never consulted.
bool g_default_read = false;
TessalImpairment g_default;

TessalImpairment DefaultImpairment() {
  std::lock_guard<std::mutex> lock(g_default_mutex);
  if (!g_default_read) {
    g_default_read = true;
    const char* env = getenv("TESSAL_IMPAIR");
    // Malformed text leaves g_default as it was, and because g_default_read is already true the
    // text is not parsed again for later sockets.
    if (env && *env && !Tessal_ParseImpairment(env, &g_default))
      printf("p2p_network.cpp DefaultImpairment: ignoring malformed TESSAL_IMPAIR \"%s\"\n", env);
  }
  return g_default;
}

struct Pending {
  Clock::time_point due;
  uint64_t order;
  sockaddr_in to;
  std::vector<char> bytes;
  // Used through std::greater, this turns the priority queue into a min-heap with the earliest due
  // time on top. Equal due times fall back to the queueing number, so such datagrams leave in the
  // order they were sent.
  bool operator>(const Pending& o) const { return due != o.due ? due > o.due : order > o.order; }
};

}  // namespace

// Works on a copy of *out and writes it back only at the end, so a bad item late in the text
// changes nothing. Keys that do not appear keep the values *out came with.
bool Tessal_ParseImpairment(const std::string& text, TessalImpairment* out) {
  TessalImpairment imp = *out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(',', pos);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(pos, end - pos);
    pos = end + 1;
    // Empty items are skipped, so "loss=5,,delay=20" and a trailing comma are accepted.
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = item.substr(0, eq);
    const std::string val = item.substr(eq + 1);
    char* stop = nullptr;
    errno = 0;
    const double v = strtod(val.c_str(), &stop);
    // The whole value must be a number: "20ms" fails because strtod stops at the "m". The empty
    // value needs its own test, since strtod then stops at the terminator and returns 0.
    if (val.empty() || *stop != '\0' || errno != 0 || v < 0 || v > 1e12) return false;
    if (key == "loss") {
      if (v > 100) return false;
      imp.loss_percent = v;
    } else if (key == "burst") {
      imp.burst_len = v;
    } else if (key == "delay") {
      imp.delay_ms = static_cast<uint32_t>(v);
    } else if (key == "jitter") {
      imp.jitter_ms = static_cast<uint32_t>(v);
    } else if (key == "reorder") {
      if (v > 100) return false;
      imp.reorder_percent = v;
    } else if (key == "rate") {
      imp.rate_kbps = static_cast<uint32_t>(v);
    } else if (key == "queue") {
      imp.queue_ms = static_cast<uint32_t>(v);
    } else if (key == "seed") {
      imp.seed = static_cast<uint64_t>(v);
    } else {
      return false;
    }
  }
  *out = imp;
  return true;
}

void Tessal_SetDefaultImpairment(const TessalImpairment& imp) {
  std::lock_guard<std::mutex> lock(g_default_mutex);
  g_default_read = true;
  g_default = imp;
}

namespace {
// Atomic because StartUdpSocket reads it without a lock. Sockets already bound keep their address.
std::atomic<uint32_t> g_bind_address{htonl(INADDR_ANY)};  // network byte order
}  // namespace

bool Tessal_SetDefaultBindAddress(const std::string& ip) {
  in_addr a{};
  if (inet_pton(AF_INET, ip.c_str(), &a) != 1) return false;
  g_bind_address.store(a.s_addr);
  return true;
}

struct CP2PNetwork::Impl {
  // -1 means closed; senders and the receive loop test for this.
  std::atomic<int> fd{-1};
  std::shared_mutex fdMutex;  // senders hold it shared; closing takes it alone
  // An eventfd that ReleaseUdpSocket writes to, to get the receive loop out of its endless poll.
  int wake_fd = -1;
  std::thread receiver;
  // Serialises StartUdpSocket and ReleaseUdpSocket, so two starts cannot both create a socket and
  // thread.
  std::mutex start_mutex;

  std::mutex cb_mutex;  // held while the callback runs, so ReleaseUdpSocket can wait for it
  TessalUpperLayerFunc fn = nullptr;
  void* ctx = nullptr;

  // Impairment state, under imp_mutex.
  std::mutex imp_mutex;
  std::condition_variable imp_cv;
  TessalImpairment imp;
  std::mt19937_64 rng{1};
  bool in_burst = false;  // the burst-loss model is in its losing state
  // When the rate-capped link will have finished sending everything accepted so far.
  Clock::time_point link_free_at{};
  std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> pending;
  uint64_t order = 0;
  std::thread delayer;
  bool delayer_stop = false;

  mutable std::mutex stats_mutex;
  TessalStats stats;

  // Sends at once, past the impairment hook; used by SendUData directly and by the delayer thread.
  // A closed socket returns false without counting as a send error.
  bool RawSend(const sockaddr_in& to, const char* data, size_t len) {
    std::shared_lock<std::shared_mutex> use(fdMutex);
    const int s = fd.load();
    if (s < 0) return false;
    const ssize_t n = sendto(s, data, len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    std::lock_guard<std::mutex> lock(stats_mutex);
    if (n < 0) {
      stats.send_errors++;
      return false;
    }
    stats.sent++;
    stats.bytes_sent += static_cast<uint64_t>(n);
    return true;
  }

  // Sends queued datagrams when they fall due. It goes back to the top of the loop after each
  // wait, because a datagram with an earlier due time may have arrived or a stop may have been
  // requested.
  void DelayerLoop() {
    std::unique_lock<std::mutex> lock(imp_mutex);
    while (!delayer_stop) {
      if (pending.empty()) {
        imp_cv.wait(lock);
        continue;
      }
      const Clock::time_point due = pending.top().due;
      if (Clock::now() < due) {
        imp_cv.wait_until(lock, due);
        continue;
      }
      Pending p = pending.top();
      pending.pop();
      // The lock is released during the system call so that senders can go on queueing.
      lock.unlock();
      RawSend(p.to, p.bytes.data(), p.bytes.size());
      lock.lock();
    }
  }

  void ReceiveLoop() {
    // Larger than any UDP payload over IPv4, so no datagram is cut short.
    std::vector<char> buf(65536);
    for (;;) {
      const int s = fd.load();
      if (s < 0) return;
      pollfd fds[2] = {{s, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      const int r = poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      // Empties the socket without blocking before polling again. A result of 0 is a valid empty
      // datagram and is delivered with length 0; only a negative one ends the loop.
      for (;;) {
        sockaddr_in from{};
        socklen_t flen = sizeof(from);
        const ssize_t n =
            recvfrom(s, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &flen);
        if (n < 0) break;
        {
          std::lock_guard<std::mutex> lock(stats_mutex);
          stats.received++;
          stats.bytes_received += static_cast<uint64_t>(n);
        }
        std::lock_guard<std::mutex> lock(cb_mutex);
        if (fn) fn(kTessalEventData, ctx, buf.data(), static_cast<int>(n), &from);
      }
    }
  }
};

CP2PNetwork::CP2PNetwork() : impl_(new Impl) {
  SetImpairment(DefaultImpairment());
}

// The stop flag is set under imp_mutex so the delayer cannot miss it between testing the flag and
// starting to wait.
CP2PNetwork::~CP2PNetwork() {
  ReleaseUdpSocket();
  {
    std::lock_guard<std::mutex> lock(impl_->imp_mutex);
    impl_->delayer_stop = true;
  }
  impl_->imp_cv.notify_all();
  if (impl_->delayer.joinable()) impl_->delayer.join();
}

void CP2PNetwork::SetCallbackForUpperLayer(TessalUpperLayerFunc fn, void* ctx) {
  std::lock_guard<std::mutex> lock(impl_->cb_mutex);
  impl_->fn = fn;
  impl_->ctx = ctx;
}

bool CP2PNetwork::StartUdpSocket(const unsigned short& port) {
  std::lock_guard<std::mutex> lock(impl_->start_mutex);
  // Starting an open socket succeeds and ignores the new port.
  if (impl_->fd.load() >= 0) return true;
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    printf("p2p_network.cpp StartUdpSocket: socket failed: %s\n", strerror(errno));
    return false;
  }
  const int buf = 4 << 20;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buf, sizeof(buf));
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, &buf, sizeof(buf));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = g_bind_address.load();
  addr.sin_port = htons(port);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    printf("p2p_network.cpp StartUdpSocket: bind to port %u failed: %s\n", port, strerror(errno));
    close(s);
    return false;
  }
  impl_->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl_->wake_fd < 0) {
    close(s);
    return false;
  }
  // Both descriptors must be in place before the thread starts, because ReceiveLoop reads them
  // straight away.
  impl_->fd.store(s);
  impl_->receiver = std::thread([this] { impl_->ReceiveLoop(); });
  return true;
}

unsigned short CP2PNetwork::FetchUdpLocalPort() {
  std::shared_lock<std::shared_mutex> use(impl_->fdMutex);
  const int s = impl_->fd.load();
  if (s < 0) return 0;
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  if (getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

bool CP2PNetwork::SendUData(sockaddr* to, char* buffer, const unsigned int& length) {
  if (!to || !buffer || to->sa_family != AF_INET || impl_->fd.load() < 0) return false;
  sockaddr_in dest;
  memcpy(&dest, to, sizeof(dest));
  Impl& d = *impl_;
  std::unique_lock<std::mutex> lock(d.imp_mutex);
  // Without impairment the caller gets the system's own result, and no delayer thread is needed.
  if (!d.imp.Active()) {
    lock.unlock();
    return d.RawSend(dest, buffer, length);
  }
  std::uniform_real_distribution<double> pct(0.0, 100.0);
  bool lost;
  if (d.imp.burst_len > 1 && d.imp.loss_percent < 100) {
    // Two states: losing every datagram, or none. Leaving the losing state at 1/burst per
    // datagram makes bursts of that mean length; entering it at q keeps the overall loss at p.
    const double p = d.imp.loss_percent / 100.0;
    const double r = 1.0 / d.imp.burst_len;
    // With loss=5,burst=10: p = 0.05, r = 0.1, so q = 0.005 / 0.95, about 0.00526. The long-run
    // share of time in the losing state is q / (q + r) = 0.05. A loss of 100 is kept out of this
    // branch because 1 - p would be zero.
    const double q = p * r / (1.0 - p);
    const double u = pct(d.rng) / 100.0;
    d.in_burst = d.in_burst ? u >= r : u < q;
    lost = d.in_burst;
  } else {
    lost = d.imp.loss_percent > 0 && pct(d.rng) < d.imp.loss_percent;
  }
  if (lost) {
    std::lock_guard<std::mutex> s(d.stats_mutex);
    d.stats.dropped_impair++;
    return true;  // lost on the way: the sender cannot tell
  }
  const Clock::time_point now = Clock::now();
  Clock::time_point leave = now;
  if (d.imp.rate_kbps > 0) {
    // Bytes times 8000 over kbit/s gives microseconds: 1000 bytes at 4000 kbit/s take 2000.
    const auto ser = std::chrono::microseconds(static_cast<int64_t>(length) * 8000 / d.imp.rate_kbps);
    // An idle link saves up no credit; sending time counts from now at the earliest.
    if (d.link_free_at < now) d.link_free_at = now;
    // With the default 300 ms and 4000 kbit/s, this allows a backlog of about 150,000 bytes.
    if (d.link_free_at - now > std::chrono::milliseconds(d.imp.queue_ms)) {
      std::lock_guard<std::mutex> s(d.stats_mutex);
      d.stats.dropped_impair++;
      return true;
    }
    d.link_free_at += ser;
    leave = d.link_free_at;
  }
  int64_t extra_us = static_cast<int64_t>(d.imp.delay_ms) * 1000;
  if (d.imp.jitter_ms > 0)
    extra_us +=
        static_cast<int64_t>(std::uniform_int_distribution<uint32_t>(0, d.imp.jitter_ms * 1000)(d.rng));
  // With delay=20 the extra hold is 5000 + 10000 microseconds, so 15 ms on top of the delay and
  // jitter.
  if (d.imp.reorder_percent > 0 && pct(d.rng) < d.imp.reorder_percent)
    extra_us += 5000 + static_cast<int64_t>(d.imp.delay_ms) * 500;  // held back: later datagrams overtake it
  Pending p;
  p.due = leave + std::chrono::microseconds(extra_us);
  p.order = d.order++;
  p.to = dest;
  // The bytes are copied because the datagram leaves after this call has returned.
  p.bytes.assign(buffer, buffer + length);
  d.pending.push(std::move(p));
  // The thread starts with the first datagram queued; imp_mutex is still held, so only one is
  // created.
  if (!d.delayer.joinable()) {
    d.delayer_stop = false;
    d.delayer = std::thread([&d] { d.DelayerLoop(); });
  }
  lock.unlock();
  d.imp_cv.notify_all();
  return true;
}

void CP2PNetwork::ReleaseUdpSocket() {
  std::lock_guard<std::mutex> lock(impl_->start_mutex);
  if (impl_->fd.load() < 0) return;
  if (impl_->wake_fd >= 0) {
    const uint64_t one = 1;
    if (write(impl_->wake_fd, &one, sizeof(one)) < 0) {
    }
  }
  if (impl_->receiver.joinable()) {
    if (impl_->receiver.get_id() == std::this_thread::get_id())
      impl_->receiver.detach();
    else
      impl_->receiver.join();
  }
  {
    // Waits for senders inside RawSend to finish. Otherwise the system could reuse the descriptor
    // number and a sendto would reach an unrelated socket.
    std::unique_lock<std::shared_mutex> alone(impl_->fdMutex);
    close(impl_->fd.exchange(-1));
  }
  close(impl_->wake_fd);
  impl_->wake_fd = -1;
  std::lock_guard<std::mutex> il(impl_->imp_mutex);
  // Datagrams still waiting are discarded, so they do not go out through a socket this object
  // opens later.
  while (!impl_->pending.empty())
    impl_->pending.pop();
}

// Reseeding restarts the random sequence, so the same seed and the same sends draw the same
// numbers. Datagrams already queued keep their due times.
void CP2PNetwork::SetImpairment(const TessalImpairment& imp) {
  std::lock_guard<std::mutex> lock(impl_->imp_mutex);
  impl_->imp = imp;
  impl_->rng.seed(imp.seed);
  impl_->in_burst = false;
}

TessalStats CP2PNetwork::GetStats() const {
  std::lock_guard<std::mutex> lock(impl_->stats_mutex);
  return impl_->stats;
}
