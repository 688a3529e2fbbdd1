/*
 * Serves the HTTP API and a websocket port on which clients wait for a meeting to open. Each
 * listener counts an accepted socket against its address and starts a session on a strand of its
 * own. An HTTP session answers quick requests on the I/O thread and passes slow ones to a lane
 * with its own threads and bounds, then returns to its strand to reply. A websocket session
 * registers itself with the shared waiters, through which other threads reach it by meeting code.
 * Listen must succeed before Run, and Stop ends the lanes before the I/O context they post replies
 * to.
 */
#include "server.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace zovavir::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
namespace ssl = boost::asio::ssl;

namespace {

// Base64 spends 4 characters on 3 bytes, so 4 MiB of body carries just under 3 MiB of picture.
constexpr size_t kBodyLimit = 4u << 20;  // an avatar as Base64 fits
constexpr size_t kHeaderLimit = 16u << 10;
constexpr auto kHttpTimeout = std::chrono::seconds(30);

// Ordinary ways for a connection to end, such as a client leaving or a timeout; these are not
// logged.
bool Quiet(const beast::error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == net::error::operation_aborted ||
         ec == beast::error::timeout || ec == net::error::connection_reset || ec == net::error::eof ||
         ec == websocket::error::closed;
}

// A websocket client waiting for a meeting (plain or TLS).
class Waiter {
 public:
  virtual ~Waiter() = default;
  virtual void Send(std::string text) = 0;
  virtual void Shutdown() = 0;
};
using WsSession = Waiter;

// Clients waiting for a meeting, by code; bounded in all, per meeting and per address. At the
// bound in all, or at its meeting's bound, a newcomer takes the place of a waiter of the meeting
// that holds the most, and there of the address that holds the most in that meeting, when these
// hold at least two more than the newcomer's do: one meeting's waiters cannot keep another
// meeting's members out, nor a few addresses the others of the same meeting.
class Waiters {
 public:
  // Lowering a bound closes nobody: waiters already held stay, and the new value counts from the
  // next Add.
  void SetLimits(size_t total, size_t perAddress) {
    std::lock_guard<std::mutex> lock(mutex_);
    max_total_ = total;
    max_per_address_ = perAddress;
  }
  void SetMeetingLimit(size_t perMeeting) {
    std::lock_guard<std::mutex> lock(mutex_);
    max_per_meeting_ = perMeeting;
  }
  // False when a bound is reached and nobody makes room (the waiter is not added); a waiter
  // that makes room is closed.
  bool Add(const std::string& code, const std::string& peer, const std::shared_ptr<WsSession>& s) {
    // Kept outside the locked block so that the displaced session is shut down, and perhaps
    // released, after the mutex is free.
    std::shared_ptr<WsSession> displaced;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto known = map_.find(code);
      // A session already held counts as added. Counting it twice would leave the totals too high,
      // since Remove takes it off once.
      if (known != map_.end() && known->second.count(s)) return true;
      // The bound per address comes first and never displaces anyone: an address at its limit
      // cannot gain a place by pushing out another.
      if (CountOf(per_address_, peer) >= max_per_address_) return false;
      const size_t here = known == map_.end() ? 0 : known->second.size();
      if (here >= max_per_meeting_) {
        // With the meeting full, room comes only from an address holding at least two more here
        // than the newcomer's. If the newcomer's address holds 1, the top address needs 3, and
        // afterwards both hold 2. With a gap of one, two addresses could displace each other's
        // waiters endlessly.
        displaced = TakeFromLocked(code, CountOf(per_meeting_address_, std::make_pair(code, peer)) + 2);
        if (!displaced) return false;
      } else if (total_ >= max_total_) {
        std::string biggest;
        size_t most = 0;
        // Walks every meeting, but only when the bound in all is reached. On a tie the first code
        // in map order wins.
        for (const auto& kv : map_)
          if (kv.second.size() > most) {
            most = kv.second.size();
            biggest = kv.first;
          }
        // The same gap of two applies between meetings: with 4 waiters here and 6 in the biggest,
        // one moves over and both have 5. Any holder in the biggest meeting will do then, hence
        // the 1. With 5 against 4, or when this meeting is itself the biggest, room can only come
        // from within this meeting.
        displaced = biggest != code && most >= here + 2
                        ? TakeFromLocked(biggest, 1)
                        : TakeFromLocked(code, CountOf(per_meeting_address_, std::make_pair(code, peer)) + 2);
        if (!displaced) return false;
      }
      // The code is looked up anew because taking a waiter out may have erased this meeting's
      // entry and left the iterator from above dangling. The four updates belong together: the
      // session map, the total and both counters must agree whenever the mutex is free.
      map_[code][s] = Held{peer, ++seq_};
      ++total_;
      ++per_address_[peer];
      ++per_meeting_address_[{code, peer}];
    }
    if (displaced) displaced->Shutdown();
    return true;
  }
  void Remove(const std::string& code, const std::shared_ptr<WsSession>& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    RemoveLocked(code, s);
  }
  // Returns a copy that shares ownership, so callers can send to or close the sessions without
  // holding the mutex, even if one is removed meanwhile.
  std::vector<std::shared_ptr<WsSession>> Of(const std::string& code) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = map_.find(code);
    if (it == map_.end()) return {};
    std::vector<std::shared_ptr<WsSession>> out;
    for (const auto& kv : it->second)
      out.push_back(kv.first);
    return out;
  }
  std::vector<std::shared_ptr<WsSession>> All() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<WsSession>> out;
    for (const auto& meeting : map_)
      for (const auto& kv : meeting.second)
        out.push_back(kv.first);
    return out;
  }
  // A session that later calls Remove finds nothing and changes no counter, so clearing cannot
  // drive a count below zero.
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    map_.clear();
    per_address_.clear();
    per_meeting_address_.clear();
    total_ = 0;
  }

 private:
  struct Held {
    std::string peer;
    uint64_t seq = 0;  // order of arrival
  };
  // Looks a count up without inserting; operator[] would leave a zero entry behind for each
  // address that is merely asked about.
  template <typename Map, typename Key>
  static size_t CountOf(const Map& m, const Key& k) {
    auto it = m.find(k);
    return it == m.end() ? 0 : it->second;
  }
  // The caller holds the mutex. Removing an absent session does nothing, which matters because a
  // session can be displaced and then also report its failed read and its failed write. Do not
  // pass a reference to a key of map_ as code: it is still used after that entry may have been
  // erased.
  void RemoveLocked(const std::string& code, const std::shared_ptr<WsSession>& s) {
    auto it = map_.find(code);
    if (it == map_.end()) return;
    auto held = it->second.find(s);
    if (held == it->second.end()) return;
    // Copied because erasing the entry destroys the string, and both counters still need it.
    const std::string peer = held->second.peer;
    it->second.erase(held);
    if (it->second.empty()) map_.erase(it);
    --total_;
    // Counters that reach zero are erased, so the maps hold only addresses that have a waiter now.
    if (--per_address_[peer] == 0) per_address_.erase(peer);
    if (--per_meeting_address_[{code, peer}] == 0) per_meeting_address_.erase({code, peer});
  }
  // Removes and returns the longest-waiting waiter of the address that holds the most in
  // meeting `code`, when it holds at least `least` there; null otherwise.
  std::shared_ptr<WsSession> TakeFromLocked(const std::string& code, size_t least) {
    auto it = map_.find(code);
    if (it == map_.end()) return nullptr;
    std::string top;
    size_t most = 0;
    // Pairs sort by code first and the empty string sorts before every address, so this starts at
    // the meeting's first address and stops at the next code. The work grows with the addresses in
    // this meeting, not with all of them.
    for (auto a = per_meeting_address_.lower_bound({code, std::string()});
         a != per_meeting_address_.end() && a->first.first == code; ++a)
      if (a->second > most) {
        most = a->second;
        top = a->first.second;
      }
    // Nothing has been changed yet at this point, so a null result leaves every waiter in place.
    if (most == 0 || most < least) return nullptr;
    std::shared_ptr<WsSession> oldest;
    uint64_t first = 0;
    for (const auto& kv : it->second)
      if (kv.second.peer == top && (!oldest || kv.second.seq < first)) {
        oldest = kv.first;
        first = kv.second.seq;
      }
    if (oldest) RemoveLocked(code, oldest);
    return oldest;
  }

  mutable std::mutex mutex_;
  // Sessions are keyed by their pointer within each meeting. The two maps below are counts derived
  // from this one and change only together with it, under the mutex.
  std::map<std::string, std::map<std::shared_ptr<WsSession>, Held>> map_;
  std::map<std::string, size_t> per_address_;
  std::map<std::pair<std::string, std::string>, size_t> per_meeting_address_;
  size_t total_ = 0;
  uint64_t seq_ = 0;
  size_t max_total_ = 10000;
  size_t max_per_address_ = 50;
  size_t max_per_meeting_ = 1000;
};

// Open connections per address (HTTP and websocket together), so that one address cannot hold
// every file descriptor of the process with idle connections.
class Connections {
 public:
  // Takes no lock, which is why the limit is atomic. Connections already open above a lowered
  // limit stay open.
  void SetLimit(size_t perAddress) { per_address_ = perAddress; }
  // A true result must be matched by exactly one Leave, which ConnectionSlot takes care of.
  bool Enter(const std::string& peer) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t& n = map_[peer];
    if (n >= per_address_.load()) {
      // The lookup above created the entry. With a limit of 0 it would otherwise stay behind for
      // each refused address.
      if (n == 0) map_.erase(peer);
      // Logs the 1st, 101st, 201st refusal and so on, counted over all addresses together, so a
      // flood of connections does not flood the log.
      if (refused_++ % 100 == 0)
        std::printf("zovavir-http: %s holds %zu connections; further ones are closed\n", peer.c_str(),
                    per_address_.load());
      return false;
    }
    ++n;
    return true;
  }
  void Leave(const std::string& peer) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = map_.find(peer);
    if (it != map_.end() && --it->second == 0) map_.erase(it);
  }
  size_t Of(const std::string& peer) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = map_.find(peer);
    return it == map_.end() ? 0 : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, size_t> map_;
  std::atomic<size_t> per_address_{256};
  uint64_t refused_ = 0;
};

// Holds one counted connection for as long as its session lives.
class ConnectionSlot {
 public:
  // Does not call Enter itself: build one only after Enter returned true for the same address, or
  // the destructor gives back a place that was never taken. Not copyable, since two copies would
  // give it back twice.
  ConnectionSlot(Connections& c, std::string peer) : c_(c), peer_(std::move(peer)) {}
  ~ConnectionSlot() { c_.Leave(peer_); }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

 private:
  Connections& c_;
  std::string peer_;
};

// Returns an empty string when the socket has already lost its peer; such connections are then
// counted together under that one key.
std::string PeerOf(const tcp::socket& socket) {
  beast::error_code ec;
  const auto ep = socket.remote_endpoint(ec);
  return ec ? std::string() : ep.address().to_string();
}

// Requests that wait for or run on one lane's threads: at most `limit` in all (more are answered
// "busy" at once instead of queueing for minutes) and, when `perAddress` is not zero, at most
// that many from one address, so that one address cannot take the whole lane.
struct SlowGate {
  // Guards the counters and both limits below.
  std::mutex mutex;
  size_t inside = 0;
  size_t limit = 64;
  size_t perAddress = 0;
  std::map<std::string, size_t> byAddress;
  bool Enter(const std::string& peer) {
    std::lock_guard<std::mutex> lock(mutex);
    if (inside >= limit) return false;
    if (perAddress != 0) {
      size_t& mine = byAddress[peer];
      // Returning here leaves no empty entry behind: perAddress is at least 1, so the count that
      // was met is too.
      if (mine >= perAddress) return false;
      ++mine;
    }
    ++inside;
    return true;
  }
  // Call once for each successful Enter, with the same address, as inside is decremented without a
  // check.
  void Leave(const std::string& peer) {
    std::lock_guard<std::mutex> lock(mutex);
    --inside;
    if (perAddress == 0) return;
    auto it = byAddress.find(peer);
    if (it != byAddress.end() && --it->second == 0) byAddress.erase(it);
  }
};

// Threads of their own for one kind of slow request, with the bound of requests queued or
// running there.
struct Lane {
  SlowGate gate;
  size_t threads = 2;
  std::unique_ptr<net::thread_pool> pool;
  // `waiting` requests may wait beyond the `threads` running, `perAddress` of them from one
  // address (in all, waiting or running).
  // The thread count takes effect when the server runs.
  void SetBounds(size_t threadCount, size_t waiting, size_t perAddress) {
    // At least one thread, since a pool without any would never run its requests. The gate counts
    // running and waiting together: 2 threads and 8 waiting give a limit of 10, and the eleventh
    // request is answered "busy".
    threads = std::max<size_t>(1, threadCount);
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.limit = threads + waiting;
    gate.perAddress = perAddress;
  }
};

std::string OpenMessage(const std::string& code) {
  return "{\"zovavirCode\":\"" + code + "\",\"state\":\"open\"}";
}

template <bool kTls>
using StreamOf = std::conditional_t<kTls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

template <bool kTls>
StreamOf<kTls> MakeStream(tcp::socket&& socket, ssl::context* tls) {
  // Chosen at compile time because the plain stream has no constructor taking a TLS context. For a
  // TLS stream the pointer must not be null; for a plain one it is ignored.
  if constexpr (kTls)
    return StreamOf<kTls>(std::move(socket), *tls);
  else
    return StreamOf<kTls>(std::move(socket));
}

template <bool kTls>
class HttpSession : public std::enable_shared_from_this<HttpSession<kTls>> {
 public:
  HttpSession(tcp::socket&& socket, const std::string& peer, std::unique_ptr<ConnectionSlot> slot,
              ssl::context* tls, Api& api, Lane& slow, Lane& pictures, Lane& faces)
      : peer_(peer),
        slot_(std::move(slot)),
        stream_(MakeStream<kTls>(std::move(socket), tls)),
        api_(api),
        slow_(slow),
        pictures_(pictures),
        faces_(faces) {}

  // Called on the listener's strand, so the work is moved to the session's own strand, where its
  // members are used from then on. Each handler holds a shared pointer to the session; when no
  // handler is left, the session and its socket go.
  void Run() {
    net::dispatch(stream_.get_executor(), [self = this->shared_from_this()] {
      if constexpr (kTls) {
        beast::get_lowest_layer(self->stream_).expires_after(kHttpTimeout);
        self->stream_.async_handshake(ssl::stream_base::server, [self](beast::error_code ec) {
          if (!ec) self->Read();
        });
      } else {
        self->Read();
      }
    });
  }

 private:
  void Read() {
    // A parser handles a single message, so each request gets a fresh one. The buffer is kept,
    // because it may already hold the start of the next request.
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    parser_->header_limit(kHeaderLimit);
    // Also bounds how long a kept-alive connection may sit idle between requests.
    beast::get_lowest_layer(stream_).expires_after(kHttpTimeout);
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (ec) {
      if (!Quiet(ec) && ec != bhttp::error::partial_message)
        std::printf("zovavir-http: dropped a request: %s\n", ec.message().c_str());
      if (ec == bhttp::error::body_limit || ec == bhttp::error::header_limit) {
        // An oversized request still gets an answer, a 413, and its connection is closed after
        // that because the rest of the request was not read.
        Fail(bhttp::status::payload_too_large);
        return;
      }
      if (ec != net::error::operation_aborted) Close();
      return;
    }
    bhttp::request<bhttp::string_body> req = parser_->release();
    Request r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    r.body = std::move(req.body());
    r.adminKey = std::string(req["X-Zovavir-Admin"]);
    r.peer = peer_;
    const unsigned version = req.version();
    const bool keep_alive = req.keep_alive();
    // Quick requests are handled right here on the I/O thread, so whatever IsSlow does not name
    // must not block.
    if (!Api::IsSlow(r.target)) {
      Reply(api_.Handle(r), version, keep_alive);
      return;
    }
    // Runs before the gate, so a request refused here takes no place in a lane.
    if (auto refused = api_.Precheck(r)) {
      Reply(std::move(*refused), version, keep_alive);
      return;
    }
    // Password hashing, avatar decoding and face checks each run on threads of their own, never
    // on this I/O thread and never on each other's: pictures sent by strangers cannot hold up a
    // sign-in. Each lane takes a bounded number of requests and answers the rest "busy".
    Lane& lane = Api::ChecksFace(r.target) ? faces_ : Api::DecodesPicture(r.target) ? pictures_ : slow_;
    if (!lane.gate.Enter(peer_)) {
      Response busy;
      busy.status = 503;
      busy.body = R"({"ntspheader":{"code":503,"msg":"服务器忙,请稍后再试"}})";
      Reply(std::move(busy), version, keep_alive);
      return;
    }
    // The lane is captured by reference: it belongs to the server's Impl, and Stop joins the pools
    // before that goes. No new read starts until the reply is written, so a connection has at most
    // one request in work.
    net::post(*lane.pool, [self = this->shared_from_this(), &lane, r = std::move(r), version, keep_alive]() {
      Response out = self->api_.Handle(r);
      // The place is given back before the reply is sent, so a client that reads slowly does not
      // keep others out of the lane.
      lane.gate.Leave(self->peer_);
      // The stream may only be used on its strand, so the pool's thread hands the finished
      // response back instead of writing it.
      net::post(self->stream_.get_executor(), [self, out = std::move(out), version, keep_alive]() mutable {
        self->Reply(std::move(out), version, keep_alive);
      });
    });
  }

  void Reply(Response out, unsigned version, bool keep_alive) {
    auto res = std::make_shared<bhttp::response<bhttp::string_body>>(static_cast<bhttp::status>(out.status),
                                                                     version);
    res->set(bhttp::field::server, "zovavir-server");
    res->set(bhttp::field::content_type, out.contentType);
    res->set(bhttp::field::cache_control, "no-store");
    res->keep_alive(keep_alive);
    res->body() = std::move(out.body);
    // Sets the Content-Length from the body, so it has to come after the body is in place.
    res->prepare_payload();
    Write(res);
  }

  void Write(std::shared_ptr<bhttp::response<bhttp::string_body>> res) {
    // Starts a new deadline, so time spent waiting in a lane is not taken from the time to write.
    beast::get_lowest_layer(stream_).expires_after(kHttpTimeout);
    // The write refers to the response until it completes; the captured shared pointer keeps it
    // alive that long.
    bhttp::async_write(stream_, *res, [self = this->shared_from_this(), res](beast::error_code ec, size_t) {
      if (ec) {
        self->Close();
        return;
      }
      if (!res->keep_alive()) {
        self->Close();
        return;
      }
      self->Read();
    });
  }

  void Fail(bhttp::status status) {
    auto res = std::make_shared<bhttp::response<bhttp::string_body>>(status, 11);
    res->set(bhttp::field::content_type, "text/plain");
    res->keep_alive(false);
    res->body() = "request refused";
    res->prepare_payload();
    Write(res);
  }

  void Close() {
    beast::error_code ignored;
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_send, ignored);
    beast::get_lowest_layer(stream_).close();
  }

  std::string peer_;
  // Declared before the stream and therefore destroyed after it: the address gets its place back
  // only once the socket is closed.
  std::unique_ptr<ConnectionSlot> slot_;
  StreamOf<kTls> stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  Api& api_;
  Lane& slow_;
  Lane& pictures_;
  Lane& faces_;
};

template <bool kTls>
class WsSessionT : public Waiter, public std::enable_shared_from_this<WsSessionT<kTls>> {
 public:
  WsSessionT(tcp::socket&& socket, const std::string& peer, std::unique_ptr<ConnectionSlot> slot,
             ssl::context* tls, Waiters& waiters, Api& api,
             std::function<int(const std::string&)> meetingState)
      : peer_(peer),
        slot_(std::move(slot)),
        ws_(MakeStream<kTls>(std::move(socket), tls)),
        waiters_(waiters),
        api_(api),
        state_(std::move(meetingState)) {}

  void Run() {
    net::dispatch(ws_.get_executor(), [self = this->shared_from_this()] {
      if constexpr (kTls) {
        beast::get_lowest_layer(self->ws_).expires_after(std::chrono::seconds(10));
        self->ws_.next_layer().async_handshake(ssl::stream_base::server, [self](beast::error_code ec) {
          if (!ec) self->ReadUpgrade();
        });
      } else {
        self->ReadUpgrade();
      }
    });
  }

  // Queues one text message; safe from any thread.
  void Send(std::string text) override {
    net::post(ws_.get_executor(), [self = this->shared_from_this(), text = std::move(text)]() mutable {
      // Before the handshake is done the text only waits in the queue, and OnAccept starts the
      // writing. A size above 1 means that a write is already under way and will pick this text
      // up.
      self->queue_.push_back(std::move(text));
      if (self->queue_.size() == 1 && self->accepted_) self->WriteNext();
    });
  }

  // Closes the socket without a websocket close frame. The pending operation then fails, and its
  // handler takes the session off the waiters. Posted, because callers are on other threads.
  void Shutdown() override {
    net::post(ws_.get_executor(), [self = this->shared_from_this()] {
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
  }

 private:
  void ReadUpgrade() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // An upgrade request carries no body, so any body is refused.
    parser_->body_limit(0);
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(10));
    bhttp::async_read(
        ws_.next_layer(), buffer_, *parser_,
        [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnUpgrade(ec); });
  }

  void OnUpgrade(beast::error_code ec) {
    if (ec) return;
    req_ = parser_->release();
    const std::string target(req_.target());
    const auto q = target.find('?');
    const std::string path = target.substr(0, q);
    std::string code;
    if (q != std::string::npos) {
      ParseQuery(target.substr(q + 1), [&code](const std::string& k, const std::string& v) {
        if (k == "zovavirCode") code = v;
      });
    }
    code_ = NormalizeCode(code);
    bhttp::status refusal = bhttp::status::ok;
    const char* why = "";
    // The checks run in order and the first that fails decides the answer. Registration comes last
    // because it is the only one that takes a place, which would have to be given back if a later
    // check refused.
    if (path != "/duz/websocket" || !websocket::is_upgrade(req_) || code_.empty()) {
      refusal = bhttp::status::bad_request;
      why = "expected a websocket on /duz/websocket?zovavirCode=<code>";
    } else if (!api_.CodeLookUpAllowed(peer_)) {
      // 404 against 101 tells whether a code exists: limited as the entry's look-ups are.
      refusal = bhttp::status::too_many_requests;
      why = "too many unknown meeting codes; try again later";
    } else if (state_ && state_(code_) < 0) {
      api_.CountUnknownCode(peer_);
      refusal = bhttp::status::not_found;
      why = "no such meeting";
    } else if (!api_.MayWait(peer_, code_)) {
      // A client waits after its entry was told that the meeting has not opened yet; no entry
      // from this address was, so this is no member waiting.
      refusal = bhttp::status::forbidden;
      why = "no entry from this address waits for this meeting";
    } else if (!waiters_.Add(code_, peer_, this->shared_from_this())) {
      refusal = bhttp::status::service_unavailable;
      why = "too many clients are waiting";
    }
    if (refusal != bhttp::status::ok) {
      auto res = std::make_shared<bhttp::response<bhttp::string_body>>(refusal, 11);
      res->set(bhttp::field::content_type, "text/plain");
      res->keep_alive(false);
      res->body() = why;
      res->prepare_payload();
      bhttp::async_write(ws_.next_layer(), *res,
                         [self = this->shared_from_this(), res](beast::error_code, size_t) {
                           beast::error_code ignored;
                           beast::get_lowest_layer(self->ws_).socket().close(ignored);
                         });
      return;
    }
    // The websocket stream has timeouts of its own; the deadline left from the upgrade would
    // otherwise cut the connection after 10 seconds.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout t = websocket::stream_base::timeout::suggested(beast::role_type::server);
    // 180 seconds leave room for two of these texts, at 75 and 150 seconds, before the connection
    // counts as idle.
    t.idle_timeout = std::chrono::seconds(180);  // clients send an empty text every 75 s
    t.keep_alive_pings = true;
    ws_.set_option(t);
    // Clients have nothing long to say here; a larger message fails the read and ends the session.
    ws_.read_message_max(4096);
    ws_.async_accept(req_, [self = this->shared_from_this()](beast::error_code ec) { self->OnAccept(ec); });
  }

  // May be called more than once, as the read and the write can both fail; later calls find
  // nothing to remove.
  void Forget() { waiters_.Remove(code_, std::static_pointer_cast<Waiter>(this->shared_from_this())); }

  void OnAccept(beast::error_code ec) {
    if (ec) {
      Forget();
      return;
    }
    accepted_ = true;
    // The meeting may have opened between the client's "304" and its connection.
    if (state_ && state_(code_) > 0) queue_.push_back(OpenMessage(code_));
    if (!queue_.empty()) WriteNext();
    Read();
  }

  // A read stays pending all the time, even though the texts are ignored: it is what answers
  // pings, notices a closed connection and takes the waiter off the list.
  void Read() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        self->Forget();
        return;
      }
      self->buffer_.consume(self->buffer_.size());  // keep-alive texts carry nothing
      self->Read();
    });
  }

  void WriteNext() {
    ws_.text(true);
    // Only one write may run at a time, and it refers to the text inside the queue. The entry is
    // therefore popped only on completion, and the queue is a deque, whose push_back leaves
    // existing elements where they are.
    ws_.async_write(net::buffer(queue_.front()),
                    [self = this->shared_from_this()](beast::error_code ec, size_t) {
                      if (ec) {
                        self->Forget();
                        return;
                      }
                      self->queue_.pop_front();
                      if (!self->queue_.empty()) self->WriteNext();
                    });
  }

  std::string peer_;
  std::unique_ptr<ConnectionSlot> slot_;
  websocket::stream<StreamOf<kTls>> ws_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::empty_body>> parser_;
  bhttp::request<bhttp::empty_body> req_;
  Waiters& waiters_;
  Api& api_;
  std::function<int(const std::string&)> state_;
  std::string code_;
  std::deque<std::string> queue_;
  bool accepted_ = false;
};

}  // namespace

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  using OnSocket = std::function<void(tcp::socket&&)>;
  // The timer shares the acceptor's strand, so accepting, pausing and closing never run at the
  // same time. The failure counter is shared by both listeners.
  Listener(net::io_context& ioc, OnSocket on, std::atomic<uint64_t>& failures)
      : ioc_(ioc),
        acceptor_(net::make_strand(ioc)),
        timer_(acceptor_.get_executor()),
        on_(std::move(on)),
        failures_(failures) {}

  // Each step runs only if the one before it worked, so the message names the first failure. The
  // address must be reusable before bind, or a restart could fail while old connections linger.
  bool Open(const tcp::endpoint& ep, std::string* error) {
    beast::error_code ec;
    acceptor_.open(ep.protocol(), ec);
    if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      if (error) *error = ec.message();
      return false;
    }
    return true;
  }
  // Asks the socket for the port, so the real number is returned even when port 0 let the system
  // choose.
  int Port() const {
    beast::error_code ec;
    return acceptor_.local_endpoint(ec).port();
  }
  void Accept() {
    // One accept is pending at a time, and the handler starts the next. Every new socket gets a
    // strand of its own, so sessions run in parallel while the handlers of one session do not.
    acceptor_.async_accept(
        net::make_strand(ioc_), [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
          if (ec == net::error::operation_aborted || !self->acceptor_.is_open()) return;
          if (!ec) self->on_(std::move(socket));
          if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
              ec == net::error::no_memory || ec.value() == ENFILE) {
            // Out of file descriptors: the waiting connection stays in the
            // backlog, and retrying at once would only spin. Pause, then retry.
            if (self->failures_.fetch_add(1) % 100 == 0)
              std::printf("zovavir-http: cannot accept: %s; pausing\n", ec.message().c_str());
            self->timer_.expires_after(std::chrono::milliseconds(100));
            self->timer_.async_wait([self](beast::error_code wait_ec) {
              // The timer may have expired just before Close cancelled it, so the acceptor is
              // checked as well as the error.
              if (!wait_ec && self->acceptor_.is_open()) self->Accept();
            });
            return;
          }
          self->Accept();
        });
  }
  void Close() {
    net::post(acceptor_.get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      self->timer_.cancel();
      self->acceptor_.close(ignored);
    });
  }

 private:
  net::io_context& ioc_;
  tcp::acceptor acceptor_;
  net::steady_timer timer_;
  OnSocket on_;
  std::atomic<uint64_t>& failures_;
};

struct HttpServer::Impl {
  Api& api;
  std::function<int(const std::string&)> is_open;
  Lane slow;      // password hashing
  Lane pictures;  // avatar decoding
  Lane faces;     // face checks
  std::atomic<uint64_t> accept_failures{0};
  // Before the I/O context: sessions still queued there when it goes hand their places back.
  Connections connections;
  net::io_context ioc;
  std::unique_ptr<ssl::context> tls;
  std::shared_ptr<Listener> http_listener;
  std::shared_ptr<Listener> ws_listener;
  // Declared after the I/O context and so destroyed before it: sessions still held here need the
  // context while their streams are torn down.
  Waiters waiters;
  std::vector<std::thread> threads;
  int http_port = 0;
  int ws_port = 0;

  Impl(Api& a, std::function<int(const std::string&)> o) : api(a), is_open(std::move(o)) {
    // Two threads, eight waiting and two per address. The slow lane keeps the gate's defaults
    // instead, 64 requests in all and no bound per address.
    pictures.SetBounds(2, 8, 2);
    faces.SetBounds(2, 8, 2);
  }
};

HttpServer::HttpServer(Api& api, std::function<int(const std::string&)> meetingState)
    : impl_(std::make_unique<Impl>(api, std::move(meetingState))) {}

void HttpServer::SetMeetingWaiterLimit(size_t perMeeting) { impl_->waiters.SetMeetingLimit(perMeeting); }

void HttpServer::SetLimits(size_t maxWaiters, size_t maxWaitersPerAddress, size_t maxSlowRequests) {
  impl_->waiters.SetLimits(maxWaiters, maxWaitersPerAddress);
  // This bound covers running and waiting requests together; the picture and face lanes take the
  // waiting ones alone and add their threads.
  impl_->slow.gate.limit = maxSlowRequests;
}

void HttpServer::SetPictureLimits(size_t threads, size_t maxWaiting, size_t perAddress) {
  impl_->pictures.SetBounds(threads, maxWaiting, perAddress);
}

void HttpServer::SetFaceLimits(size_t threads, size_t maxWaiting, size_t perAddress) {
  impl_->faces.SetBounds(threads, maxWaiting, perAddress);
}

void HttpServer::SetConnectionLimit(size_t perAddress) {
  impl_->connections.SetLimit(perAddress);
}

size_t HttpServer::ConnectionsOf(const std::string& address) const {
  return impl_->connections.Of(address);
}

uint64_t HttpServer::AcceptFailures() const {
  return impl_->accept_failures.load();
}

HttpServer::~HttpServer() {
  Stop();
}

bool HttpServer::EnableTls(const std::string& certFile, const std::string& keyFile, std::string* error) {
  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_server);
  beast::error_code ec;
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                   ec);
  if (!ec) ctx->use_certificate_chain_file(certFile, ec);
  if (!ec) ctx->use_private_key_file(keyFile, ssl::context::pem, ec);
  if (ec) {
    if (error) *error = ec.message();
    return false;
  }
  // Installed only after the chain and the key have loaded, so a failure leaves the previous
  // setting as it was. Call this before Run: the listeners read the pointer on I/O threads without
  // a lock, and it decides for both ports whether a connection uses TLS.
  impl_->tls = std::move(ctx);
  return true;
}

bool HttpServer::Listen(const std::string& bind, int httpPort, int wsPort, std::string* error) {
  beast::error_code ec;
  const auto address = net::ip::make_address(bind, ec);
  if (ec) {
    if (error) *error = "bad bind address " + bind;
    return false;
  }
  Impl* impl = impl_.get();
  // The callback holds a plain pointer to Impl, not to the server object. It stays valid because
  // Stop joins the I/O threads before Impl is destroyed.
  impl->http_listener = std::make_shared<Listener>(
      impl->ioc,
      [impl](tcp::socket&& s) {
        const std::string peer = PeerOf(s);
        if (!impl->connections.Enter(peer)) return;  // the socket closes here
        // Created only after Enter succeeded, and handed to the session, so the place is returned
        // however the session ends.
        auto slot = std::make_unique<ConnectionSlot>(impl->connections, peer);
        if (impl->tls)
          std::make_shared<HttpSession<true>>(std::move(s), peer, std::move(slot), impl->tls.get(), impl->api,
                                              impl->slow, impl->pictures, impl->faces)
              ->Run();
        else
          std::make_shared<HttpSession<false>>(std::move(s), peer, std::move(slot), nullptr, impl->api,
                                               impl->slow, impl->pictures, impl->faces)
              ->Run();
      },
      impl->accept_failures);
  impl->ws_listener = std::make_shared<Listener>(
      impl->ioc,
      [impl](tcp::socket&& s) {
        const std::string peer = PeerOf(s);
        if (!impl->connections.Enter(peer)) return;
        auto slot = std::make_unique<ConnectionSlot>(impl->connections, peer);
        if (impl->tls)
          std::make_shared<WsSessionT<true>>(std::move(s), peer, std::move(slot), impl->tls.get(),
                                             impl->waiters, impl->api, impl->is_open)
              ->Run();
        else
          std::make_shared<WsSessionT<false>>(std::move(s), peer, std::move(slot), nullptr, impl->waiters,
                                              impl->api, impl->is_open)
              ->Run();
      },
      impl->accept_failures);
  std::string why;
  if (!impl->http_listener->Open(tcp::endpoint(address, static_cast<unsigned short>(httpPort)), &why)) {
    if (error) *error = "http port " + std::to_string(httpPort) + ": " + why;
    return false;
  }
  if (!impl->ws_listener->Open(tcp::endpoint(address, static_cast<unsigned short>(wsPort)), &why)) {
    if (error) *error = "websocket port " + std::to_string(wsPort) + ": " + why;
    return false;
  }
  // Read back after binding, so that the getters report the real ports when 0 was asked for.
  impl->http_port = impl->http_listener->Port();
  impl->ws_port = impl->ws_listener->Port();
  return true;
}

// Needs a successful Listen and returns at once; the work goes on in the threads started here. The
// slow lane's thread count comes from the argument, the other two from their bounds.
void HttpServer::Run(int threads, int slowThreads) {
  Impl* impl = impl_.get();
  // The pools must exist before the first accept, as a request may be posted to any of them as
  // soon as the I/O threads run.
  impl->slow.pool = std::make_unique<net::thread_pool>(static_cast<size_t>(std::max(1, slowThreads)));
  impl->pictures.pool = std::make_unique<net::thread_pool>(impl->pictures.threads);
  impl->faces.pool = std::make_unique<net::thread_pool>(impl->faces.threads);
  impl->http_listener->Accept();
  impl->ws_listener->Accept();
  for (int i = 0; i < std::max(1, threads); ++i)
    impl->threads.emplace_back([impl] { impl->ioc.run(); });
}

void HttpServer::Stop() {
  // Does nothing if the server never ran or has already stopped, so the destructor can call it
  // again. It must not be called from an I/O or lane thread, which would then wait for itself.
  if (!impl_ || impl_->threads.empty()) return;
  impl_->http_listener->Close();
  impl_->ws_listener->Close();
  for (auto& s : impl_->waiters.All())
    s->Shutdown();
  // Joined while the I/O threads still run: join waits for the requests queued in a lane, and
  // those post their replies to the I/O context.
  impl_->slow.pool->join();
  impl_->pictures.pool->join();
  impl_->faces.pool->join();
  // Idle connections would otherwise keep the I/O threads busy until their timeouts. Handlers that
  // have not run yet are dropped, and the context is not restarted, so this object cannot serve
  // again.
  impl_->ioc.stop();
  for (auto& t : impl_->threads)
    t.join();
  impl_->threads.clear();
  impl_->waiters.Clear();
}

int HttpServer::httpPort() const {
  return impl_->http_port;
}
int HttpServer::wsPort() const {
  return impl_->ws_port;
}

// Only queues the message on each session's strand, so it returns without waiting for any client.
// The waiters stay registered until they disconnect.
void HttpServer::Notify(const std::string& code) {
  for (auto& s : impl_->waiters.Of(code))
    s->Send(OpenMessage(code));
}

void HttpServer::Drop(const std::string& code) {
  for (auto& s : impl_->waiters.Of(code))
    s->Shutdown();
}

// Includes clients whose websocket handshake is still going on, since they are registered before
// it.
size_t HttpServer::Waiting(const std::string& code) const {
  return impl_->waiters.Of(code).size();
}

}  // namespace zovavir::http
