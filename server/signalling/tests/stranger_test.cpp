// A stranger against the real zovavir-server process, speaking HTTP and the signalling protocol
// as a hostile client would: a guest who enters a running meeting before its host and claims the
// host role, a member who calls the room without its leading zeros and hangs up, a guest who
// leaves the room before its host came, a replayed entry pass and relogin, connections that
// crowd a member's own address, a guest's desk pictures, guests who log on from many addresses
// and stay out of every room to fill the server, and waiters that fill the meeting websocket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cli_process.h"
#include "ostrel/sig_codec.h"
#include "server_process.h"

namespace sig = ostrel::sig;
using nlohmann::json;

namespace {

const char kDemoPassword[] = "stranger-test";

// A connection to the server from `source` (any 127.x address reaches the loopback listener).
int Connect(int port, const std::string& source = "127.0.0.1") {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    close(fd);
    return -1;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One HTTP POST on its own connection; the JSON body of the answer (null when none came).
json Post(int port, const std::string& path, const json& body, const std::string& source = "127.0.0.1") {
  const int fd = Connect(port, source);
  if (fd < 0) return json();
  const std::string text = body.dump();
  const std::string request =
      "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
      "Content-Length: " + std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  ssize_t r;
  pollfd pf{fd, POLLIN, 0};
  while (poll(&pf, 1, 20000) > 0 && (r = recv(fd, buf, sizeof buf, 0)) > 0)
    answer.append(buf, static_cast<size_t>(r));
  close(fd);
  const auto start = answer.find("\r\n\r\n");
  return start == std::string::npos ? json() : json::parse(answer.substr(start + 4), nullptr, false);
}

json Envelope(const std::string& token) {
  return {{"ntspheader", {{"version", "2.0.1"}, {"device", "pc"}, {"token", token}}}};
}

struct Entry {
  int code = -1;
  std::string number, key;
};

// "duz/zovavir/into" as a guest (`token` empty) or as a signed-in account.
Entry Into(int port, const std::string& meeting, const std::string& token,
           const std::string& guest = "Guest", const std::string& source = "127.0.0.1") {
  json b = Envelope(token);
  if (token.empty()) b["ntspheader"]["name"] = guest;
  b["zovavir"] = {{"zovavirCode", meeting}};
  const json r = Post(port, "/duz/zovavir/into", b, source);
  Entry e;
  if (!r.is_object()) return e;
  e.code = r["ntspheader"].value("code", -1);
  if (e.code == 200) {
    const std::string id = std::to_string(r["data"]["user"].value("id", 0));
    e.number = std::string(11 - id.size(), '0') + id;
    e.key = r["data"]["server"].value("logonKey", "");
  }
  return e;
}

std::string SignIn(int port, const std::string& account) {
  json b = Envelope("");
  b["user"] = {{"username", account}, {"password", kDemoPassword}};
  b["type"] = 0;
  const json r = Post(port, "/duz/tvmuser/login", b);
  return r.is_object() && r.contains("data") ? r["data"].value("token", "") : std::string();
}

// A signalling connection that speaks the protocol directly.
class Member {
 public:
  explicit Member(int port, const std::string& source = "127.0.0.1") : fd_(Connect(port, source)) {}
  ~Member() {
    if (fd_ >= 0) close(fd_);
  }
  void Send(const sig::Bytes& payload) {
    const sig::Bytes f = sig::EncodeFrame(payload);
    send(fd_, f.data(), f.size(), MSG_NOSIGNAL);
  }
  // Skips payloads until one starts with `head` (the skipped ones are kept, see Skipped); empty
  // on time-out or close.
  sig::Bytes NextStarting(std::initializer_list<uint8_t> head, int timeout_ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    sig::Bytes p;
    for (;;) {
      while (reader_.Next(&p)) {
        if (p.size() >= head.size() && std::equal(head.begin(), head.end(), p.begin())) return p;
        skipped_.push_back(p);
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
              .count();
      pollfd pf{fd_, POLLIN, 0};
      if (left <= 0 || poll(&pf, 1, static_cast<int>(left)) <= 0) return {};
      uint8_t buf[8192];
      const ssize_t r = recv(fd_, buf, sizeof buf, 0);
      if (r <= 0) return {};
      reader_.Feed(buf, static_cast<size_t>(r));
    }
  }
  // Logs on with the entry's key; the log-on result (0 = accepted), 0xFF when none came. An
  // accepted log-on has completed on return.
  uint8_t LogOn(const Entry& e, const std::string& name = "x") {
    number_ = e.number;
    Send(sig::Build(sig::LoginReq{"99" + e.number + e.key, e.number, name, ""}));
    const sig::Bytes r = NextStarting({5, 0x03});
    sig::LoginResult res;
    if (!sig::Parse(r.data(), r.size(), &res)) return 0xFF;
    if (res.result == 0 && NextStarting({5, sig::kSrvLoginComplete}).empty()) return 0xFF;
    return res.result;
  }
  // Logs on with the entry's key, calls `room` claiming `role` and enters; the member list the
  // room sends it (empty when something failed).
  std::vector<sig::MemberEntry> Enter(const Entry& e, const std::string& room, uint8_t role,
                                      const std::string& name = "x") {
    if (LogOn(e, name) != 0) return {};
    return EnterRoom(e, room, role);
  }
  // Enter after the log-on.
  std::vector<sig::MemberEntry> EnterRoom(const Entry& e, const std::string& room, uint8_t role) {
    Send(sig::Build(sig::CallReq{e.number, room, 0, role}));
    if (NextStarting({5, 0x13}).empty()) return {};
    sig::CreateNodeReq n;
    n.own = e.number;
    Send(sig::Build(n));
    sig::Bytes list = NextStarting({sig::kRoomMembersOnline});
    sig::MembersOnline m;
    if (!sig::Parse(list.data(), list.size(), &m)) return {};
    // The room's answer carries what the member's requests and its relogin give back.
    sig::Bytes answer = NextStarting({sig::kRoomCreateAnswer});
    sig::NodeAnswer a;
    if (!sig::Parse(answer.data(), answer.size(), &a)) return {};
    rtr_ = a.rtr;
    return m.members;
  }
  // Asks to come back into `room` as `number` with the credential `rtr`; the answer (1 =
  // accepted), 0xFF when none came.
  uint8_t Relogin(const std::string& number, const std::string& room, const sig::Raw2& rtr) {
    Send(sig::Build(sig::ReloginReq{number, room, rtr}));
    const sig::Bytes r = NextStarting({5, sig::kSrvReloginRsp});
    uint8_t result = 0xFF;
    sig::ParseResultByte(r.data(), r.size(), sig::kSrvReloginRsp, &result);
    return result;
  }
  void Leave(const std::string& room) { Send(sig::BuildLeaveNode(room)); }
  const sig::Raw2& rtr() const { return rtr_; }
  // The grants (number, desk, video) among the payloads skipped so far.
  std::vector<sig::AuthorizeCmd> SkippedGrants() const {
    std::vector<sig::AuthorizeCmd> out;
    for (const auto& p : skipped_) {
      sig::AuthorizeCmd a;
      if (!p.empty() && p[0] == sig::kRoomAuthorize && sig::Parse(p.data(), p.size(), &a)) out.push_back(a);
    }
    return out;
  }
  bool SkippedStarting(std::initializer_list<uint8_t> head) const {
    for (const auto& p : skipped_)
      if (p.size() >= head.size() && std::equal(head.begin(), head.end(), p.begin())) return true;
    return false;
  }
  // Sends the log-on of the entry without waiting for its answer.
  void SendLogOn(const Entry& e) {
    number_ = e.number;
    Send(sig::Build(sig::LoginReq{"99" + e.number + e.key, e.number, "x", ""}));
  }
  bool connected() const { return fd_ >= 0; }
  // Every request sent before has been handled once this returns true.
  bool Settled() {
    Send(sig::Bytes(sig::kAlive, sig::kAlive + 5));
    return !NextStarting({'a'}).empty();
  }

 private:
  int fd_;
  std::string number_;
  sig::Raw2 rtr_{};
  sig::FrameReader reader_;
  std::vector<sig::Bytes> skipped_;
};

// A credential that differs from `rtr`.
sig::Raw2 Other(const sig::Raw2& rtr) {
  return {static_cast<uint8_t>(rtr[0] ^ 1), rtr[1]};
}

// The meeting host's entry into the demo meeting (its pass makes it the room's host).
Entry HostEntry(corvane_testing::ServerProcess& server) {
  const std::string token = SignIn(server.http_port(), "host@demo");
  EXPECT_FALSE(token.empty());
  return Into(server.http_port(), server.meeting(), token);
}

std::string NameOf(const std::vector<sig::MemberEntry>& list, const std::string& number) {
  for (const auto& e : list)
    if (e.number == number) return std::string(reinterpret_cast<const char*>(e.text.data()));
  return std::string();
}

uint8_t RoleOf(const std::vector<sig::MemberEntry>& list, const std::string& number) {
  for (const auto& e : list)
    if (e.number == number) return e.role;
  return 0;
}

// The demo host signs in, enters `code` over HTTP and then its room alone; null when a step
// failed.
std::unique_ptr<Member> HostInRoom(corvane_testing::ServerProcess& server, const std::string& code) {
  const std::string token = SignIn(server.http_port(), "host@demo");
  const Entry host = token.empty() ? Entry() : Into(server.http_port(), code, token);
  if (host.code != 200) return nullptr;
  auto h = std::make_unique<Member>(server.signal_port());
  return h->Enter(host, code, 1).size() == 1 ? std::move(h) : nullptr;
}

class Stranger : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.ready()) << server_.Log(); }
  // Polls the meeting's entry until it answers `code` (bounded); the last answer.
  int IntoUntil(int code, int timeout_ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int got = -1;
    while ((got = Into(server_.http_port(), server_.meeting(), "", "Late").code) != code &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return got;
  }
  corvane_testing::ServerProcess server_{
      ZOVAVIR_SERVER_BIN,
      kDemoPassword,
      {"--pwhash-ops", "1", "--pwhash-mem-kib", "8", "--face-detect", "0"}};
};

TEST_F(Stranger, AGuestWhoEntersBeforeTheHostDoesNotTakeTheHostRole) {
  const std::string code = server_.meeting();
  const Entry guest = Into(server_.http_port(), code, "");
  ASSERT_EQ(guest.code, 200);
  Member g(server_.signal_port());
  const auto first = g.Enter(guest, code, 1);  // claims the host role in the empty room
  ASSERT_EQ(first.size(), 1u) << server_.Log();
  EXPECT_EQ(RoleOf(first, guest.number), 2) << "the guest became the host";

  const Entry host = HostEntry(server_);
  ASSERT_EQ(host.code, 200);
  Member h(server_.signal_port());
  const auto room = h.Enter(host, code, 1);
  ASSERT_EQ(room.size(), 2u) << server_.Log();
  EXPECT_EQ(RoleOf(room, host.number), 1) << "the meeting's host is not the room's host";
  EXPECT_EQ(RoleOf(room, guest.number), 2);

  // The guest's host commands go nowhere: the host stays and the meeting runs.
  g.Send(sig::Build(sig::KickOffReq{host.number, code, {1, 0}}));
  sig::NodeNumberReq leave;
  leave.cmd = sig::kReqTeacherLeave;
  leave.node_id = code;
  leave.number = guest.number;
  g.Send(sig::Build(leave));
  ASSERT_TRUE(g.Settled());
  ASSERT_TRUE(h.Settled());
  EXPECT_EQ(Into(server_.http_port(), code, "", "Late").code, 200) << "the guest ended the meeting";
  // The host's removal of the guest works.
  h.Send(sig::Build(sig::KickOffReq{guest.number, code, {1, 0}}));
  EXPECT_FALSE(g.NextStarting({5, sig::kSrvKickOff}).empty());
}

// Names that read as the host's title ("主持人") but are spelt otherwise, and names that show
// nothing: the HTTP side refuses a blank guest name, the room shows a look-alike's number instead.
TEST_F(Stranger, LookAlikesOfTheHostsTitleAndBlankNames) {
  const std::string code = server_.meeting();
  for (const std::string& blank : {std::string("\u3164\u3164\u3164"), std::string("\u200B\uFEFF"),
                                   std::string("\u3000")})
    EXPECT_EQ(Into(server_.http_port(), code, "", blank).code, 400) << "a blank guest name was taken";

  const auto h = HostInRoom(server_, code);
  ASSERT_TRUE(h) << server_.Log();
  std::vector<std::unique_ptr<Member>> guests;
  for (const std::string& alike : {std::string("主\u200B持人"), std::string("主持\u2F08"),
                                   std::string("主持\u2E85"), std::string("主\uFE0F持\u200E人")}) {
    const Entry guest = Into(server_.http_port(), code, "", "Guest");
    ASSERT_EQ(guest.code, 200);
    guests.push_back(std::make_unique<Member>(server_.signal_port()));
    const auto room = guests.back()->Enter(guest, code, 2, alike);
    ASSERT_FALSE(room.empty()) << server_.Log();
    EXPECT_EQ(NameOf(room, guest.number), guest.number) << "a look-alike of the host's title was shown";
  }
}

TEST_F(Stranger, CallingTheRoomWithoutItsLeadingZerosDoesNotEndTheMeeting) {
  const std::string code = server_.meeting();
  const auto h = HostInRoom(server_, code);
  ASSERT_TRUE(h) << server_.Log();

  const Entry guest = Into(server_.http_port(), code, "");
  ASSERT_EQ(guest.code, 200);
  Member g(server_.signal_port());
  const std::string short_code = code.substr(code.find_first_not_of('0'));
  ASSERT_LT(short_code.size(), code.size());
  const auto room = g.Enter(guest, short_code, 2);
  EXPECT_EQ(room.size(), 2u) << "the short number is a room of its own";
  // Hangs up: it leaves a room that still holds the host.
  sig::CallHandleMsg hang;
  hang.way = 4;
  hang.first = guest.number;
  hang.second = short_code;
  g.Send(sig::BuildRequest(hang));
  ASSERT_TRUE(g.Settled());
  EXPECT_EQ(Into(server_.http_port(), code, "", "Late").code, 200) << "the meeting ended for everyone";
  EXPECT_TRUE(h->Settled()) << "the host lost its connection";
}

}  // namespace

namespace {

// Guests that log on and stay out of every room, from several addresses, over the server's
// connection limit: members of the running meeting still get in every time, and the host who
// is in the room keeps its place. Once with the bound of such connections in all, once with the
// bound per address of those outside for a while (here: at once).
struct FloodBound {
  const char* what;
  std::vector<std::string> options;
  int most_per_address, most_in_all;  // guests' connections left open at most
};
void PrintTo(const FloodBound& b, std::ostream* os) { *os << b.what; }

class GuestFlood : public ::testing::TestWithParam<FloodBound> {
 protected:
  static std::vector<std::string> Options() {
    std::vector<std::string> o = {"--pwhash-ops", "1", "--pwhash-mem-kib", "8", "--face-detect", "0",
                                  "--signal-max-connections", "96"};
    o.insert(o.end(), GetParam().options.begin(), GetParam().options.end());
    return o;
  }
  corvane_testing::ServerProcess server_{ZOVAVIR_SERVER_BIN, kDemoPassword, Options()};
  void SetUp() override { ASSERT_TRUE(server_.ready()) << server_.Log(); }
};

INSTANTIATE_TEST_SUITE_P(Bounds, GuestFlood,
                         ::testing::Values(FloodBound{"InAll", {"--signal-max-roomless", "48"}, 12, 48},
                                           FloodBound{"PerAddress", {"--signal-roomless-grace", "0"}, 8, 64}),
                         [](const ::testing::TestParamInfo<FloodBound>& i) { return std::string(i.param.what); });

TEST_P(GuestFlood, GuestsOutsideEveryRoomDoNotKeepMembersOut) {
  const std::string code = server_.meeting();
  const auto h = HostInRoom(server_, code);
  ASSERT_TRUE(h) << server_.Log();

  // 8 addresses, 12 guests each (within the guest entries one address may make): together more
  // than the server's connections. Each address logs on 8 at a time, what it may hold not yet
  // logged on; every guest waits for its log-on to complete and then stays outside the room.
  constexpr int kAddresses = 8, kGuestsPerAddress = 12, kBatch = 8;
  std::vector<std::vector<std::unique_ptr<Member>>> guests(kAddresses);  // by address
  int logged_on = 0;
  for (int first = 0; first < kGuestsPerAddress; first += kBatch) {
    std::vector<Member*> batch;
    for (int a = 0; a < kAddresses; ++a) {
      const std::string source = "127.0.0." + std::to_string(2 + a);
      for (int i = first; i < std::min(first + kBatch, kGuestsPerAddress); ++i) {
        const Entry e = Into(server_.http_port(), code, "", "Guest", source);
        ASSERT_EQ(e.code, 200) << "guest entry " << i << " from " << source;
        guests[a].push_back(std::make_unique<Member>(server_.signal_port(), source));
        Member* g = guests[a].back().get();
        if (!g->connected()) continue;
        g->SendLogOn(e);
        batch.push_back(g);
      }
    }
    for (Member* g : batch)
      if (!g->NextStarting({5, sig::kSrvLoginComplete}).empty()) ++logged_on;
  }
  EXPECT_GE(logged_on, kAddresses * kBatch) << "the flood did not reach the server";
  // What the server kept of the flood: connections that still answer a heartbeat.
  int open_in_all = 0;
  for (int a = 0; a < kAddresses; ++a) {
    int open = 0;
    for (const auto& g : guests[a])
      if (g->Settled()) ++open;
    EXPECT_LE(open, GetParam().most_per_address) << "guests of address " << a;
    open_in_all += open;
  }
  EXPECT_LE(open_in_all, GetParam().most_in_all);

  // Members of the running meeting enter one after another while the guests stay connected.
  constexpr int kMembers = 10;
  std::vector<std::unique_ptr<Member>> members;
  int entered = 0;
  for (int i = 0; i < kMembers; ++i) {
    const Entry e = Into(server_.http_port(), code, "", "Member" + std::to_string(i));
    ASSERT_EQ(e.code, 200);
    members.push_back(std::make_unique<Member>(server_.signal_port()));
    if (!members.back()->Enter(e, code, 2).empty()) ++entered;
  }
  EXPECT_EQ(entered, kMembers) << "members let in during the guest flood\n" << server_.Log();
  EXPECT_TRUE(h->Settled()) << "the host lost its place";
}

}  // namespace

namespace {

// A client of the meeting websocket from `source`: the upgrade's status, and once upgraded the
// texts the server pushes.
class Waiter {
 public:
  Waiter(int ws_port, const std::string& code, const std::string& source) : fd_(Connect(ws_port, source)) {
    if (fd_ < 0) return;
    const std::string request = "GET /duz/websocket?zovavirCode=" + code +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    if (!ReadUntil("\r\n\r\n", 10000)) return;
    if (received_.compare(0, 9, "HTTP/1.1 ") == 0) status_ = std::atoi(received_.c_str() + 9);
    received_.erase(0, received_.find("\r\n\r\n") + 4);
  }
  ~Waiter() {
    if (fd_ >= 0) close(fd_);
  }
  int status() const { return status_; }
  // Whether a pushed text holding `text` arrived within the time.
  bool Told(const std::string& text, int timeout_ms = 10000) { return ReadUntil(text, timeout_ms); }
  // Whether the server closed the connection within the time.
  bool Closed(int timeout_ms = 10000) {
    pollfd pf{fd_, POLLIN, 0};
    char buf[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
              .count();
      if (left <= 0 || poll(&pf, 1, static_cast<int>(left)) <= 0) return false;
      if (recv(fd_, buf, sizeof buf, 0) <= 0) return true;
    }
  }

 private:
  bool ReadUntil(const std::string& text, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (received_.find(text) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
              .count();
      pollfd pf{fd_, POLLIN, 0};
      if (left <= 0 || poll(&pf, 1, static_cast<int>(left)) <= 0) return false;
      char buf[4096];
      const ssize_t r = recv(fd_, buf, sizeof buf, 0);
      if (r <= 0) return false;
      received_.append(buf, static_cast<size_t>(r));
    }
    return true;
  }
  int fd_;
  int status_ = 0;
  std::string received_;
};

// A request naming a meeting (delete, say) as the signed-in account; the answer's code.
int PostCode(int port, const std::string& path, const std::string& token, const std::string& code) {
  json b = Envelope(token);
  b["zovavir"] = {{"zovavirCode", code}};
  const json r = Post(port, path, b);
  return r.is_object() ? r["ntspheader"].value("code", -1) : -1;
}

std::string CreateMeeting(int port, const std::string& token, const std::string& title) {
  json b = Envelope(token);
  b["zovavir"] = {{"title", title}};
  const json r = Post(port, "/duz/zovavir/add", b);
  return r.is_object() && r.contains("data") ? r["data"].value("zovavirCode", "") : std::string();
}

// Waiters from many addresses, more than the websocket takes, on the members' meeting and on
// another: every member told to wait still gets a place and hears the opening; a waiter whose
// address was never told to wait for the meeting gets none, and the waiters of a meeting that
// is deleted are let go.
class WaiterFlood : public ::testing::Test {
 protected:
  corvane_testing::ServerProcess server_{ZOVAVIR_SERVER_BIN,
                                         kDemoPassword,
                                         {"--pwhash-ops", "1", "--pwhash-mem-kib", "8", "--face-detect", "0",
                                          "--max-waiters", "100", "--max-waiters-per-address", "10"}};
  void SetUp() override { ASSERT_TRUE(server_.ready()) << server_.Log(); }
};

TEST_F(WaiterFlood, MembersToldToWaitAlwaysGetAPlace) {
  const std::string token = SignIn(server_.http_port(), "host@demo");
  ASSERT_FALSE(token.empty());
  const std::string ours = CreateMeeting(server_.http_port(), token, "Ours");
  const std::string other = CreateMeeting(server_.http_port(), token, "Other");
  ASSERT_EQ(ours.size(), 11u);
  ASSERT_EQ(other.size(), 11u);

  // No entry from this address was told to wait: no place, even with the websocket empty.
  EXPECT_EQ(Waiter(server_.ws_port(), ours, "127.0.0.60").status(), 403);

  // 12 addresses, 10 waiters each (what one address may hold), half on each meeting.
  std::vector<std::unique_ptr<Waiter>> flood;
  int placed = 0;
  for (int a = 0; a < 12; ++a) {
    const std::string source = "127.0.0." + std::to_string(2 + a);
    const std::string& code = a % 2 ? ours : other;
    ASSERT_EQ(Into(server_.http_port(), code, "", "Guest", source).code, 304);
    for (int i = 0; i < 10; ++i) {
      flood.push_back(std::make_unique<Waiter>(server_.ws_port(), code, source));
      if (flood.back()->status() == 101) ++placed;
    }
  }
  EXPECT_GE(placed, 100) << "the flood did not fill the websocket";

  // Members from addresses of their own, as people at home are.
  constexpr int kMembers = 10;
  std::vector<std::unique_ptr<Waiter>> members;
  int let_in = 0;
  for (int i = 0; i < kMembers; ++i) {
    const std::string source = "127.0.1." + std::to_string(1 + i);
    ASSERT_EQ(Into(server_.http_port(), ours, "", "Member" + std::to_string(i), source).code, 304);
    members.push_back(std::make_unique<Waiter>(server_.ws_port(), ours, source));
    if (members.back()->status() == 101) ++let_in;
  }
  EXPECT_EQ(let_in, kMembers) << "members let in during the waiter flood";

  // The host opens the meeting: every member waiting hears it.
  ASSERT_EQ(Into(server_.http_port(), ours, token).code, 200);
  int told = 0;
  for (auto& m : members)
    if (m->status() == 101 && m->Told(ours)) ++told;
  EXPECT_EQ(told, let_in);

  ASSERT_EQ(PostCode(server_.http_port(), "/duz/zovavir/delete", token, other), 200);
  // The first waiter gets the time the server may take; the others are let go with it.
  int still_open = 0, checked = 0;
  for (size_t i = 0; i < flood.size(); ++i)
    if ((i / 10) % 2 == 0 && flood[i]->status() == 101 && !flood[i]->Closed(checked++ ? 1000 : 10000))
      ++still_open;
  EXPECT_EQ(still_open, 0) << "waiters of the deleted meeting";
}

}  // namespace

namespace {

// Several accounts planting one person into their meetings: each inviter has its own count, and
// all of them together are bounded per day and by the meetings that have not ended.
class PlantedLists : public ::testing::Test {
 protected:
  corvane_testing::ServerProcess server_{ZOVAVIR_SERVER_BIN,
                                         kDemoPassword,
                                         {"--pwhash-ops", "1", "--pwhash-mem-kib", "8", "--face-detect", "0",
                                          "--planned-into-per-inviter", "3", "--planned-into-per-person", "5",
                                          "--planned-into-in-all", "4"}};
  void SetUp() override { ASSERT_TRUE(server_.ready()) << server_.Log(); }

  // Plans `person` into a new meeting of the signed-in account: the answer's code and the
  // meeting's code.
  std::pair<int, std::string> Plant(const std::string& token, int64_t person) {
    json b = Envelope(token);
    b["zovavir"] = {{"title", "Planted"}, {"uids", json::array({person})}};
    const json r = Post(server_.http_port(), "/duz/zovavir/add", b);
    if (!r.is_object()) return {-1, ""};
    return {r["ntspheader"].value("code", -1), r.contains("data") ? r["data"].value("zovavirCode", "") : ""};
  }
  int Delete(const std::string& token, const std::string& code) {
    return PostCode(server_.http_port(), "/duz/zovavir/delete", token, code);
  }
};

TEST_F(PlantedLists, OnePersonIsPlantedIntoBoundedlyManyMeetings) {
  // Carol, a new account, is planned into nothing yet.
  const json added = Post(server_.http_port(), "/login.do?operate=register",
                          {{"name", "carol@test"}, {"password", kDemoPassword}, {"nickname", "Carol"}});
  ASSERT_TRUE(added.is_object() && added.value("code", -1) == 0) << added.dump();
  const std::string host = SignIn(server_.http_port(), "host@demo");
  const std::string alice = SignIn(server_.http_port(), "alice@demo");
  const std::string carol = SignIn(server_.http_port(), "carol@test");
  ASSERT_FALSE(host.empty() || alice.empty() || carol.empty());
  const Entry carol_in = Into(server_.http_port(), server_.meeting(), carol);
  const Entry host_in = Into(server_.http_port(), server_.meeting(), host);
  ASSERT_EQ(carol_in.code, 200);
  ASSERT_EQ(host_in.code, 200);
  const int64_t person = std::stoll(carol_in.number);

  std::vector<std::string> hosts_meetings;
  for (int i = 0; i < 3; ++i) {
    const auto [code, meeting] = Plant(host, person);
    ASSERT_EQ(code, 200) << i;
    hosts_meetings.push_back(meeting);
  }
  EXPECT_EQ(Plant(host, person).first, 429) << "one inviter's own count";
  EXPECT_EQ(Plant(alice, person).first, 200);
  EXPECT_EQ(Plant(alice, person).first, 429) << "four meetings of others that have not ended";
  // Another person is not touched by Carol's bounds.
  EXPECT_EQ(Plant(alice, std::stoll(host_in.number)).first, 200);

  // A meeting gone makes room in all, but the day's bound for Carol stays.
  ASSERT_EQ(Delete(host, hosts_meetings[0]), 200);
  EXPECT_EQ(Plant(alice, person).first, 200);
  ASSERT_EQ(Delete(host, hosts_meetings[1]), 200);
  EXPECT_EQ(Plant(alice, person).first, 429) << "five a day from all inviters together";
}

// A guest who enters the running meeting's room before its host and leaves again leaves an
// empty room: that ends nothing, the host's pass still logs on and later guests get in. Once the
// host has been in, the room emptying ends the meeting.
TEST_F(Stranger, TheRoomEmptyingEndsTheMeetingOnlyAfterItsHostWasIn) {
  const std::string code = server_.meeting();
  const Entry host = HostEntry(server_);  // the host is on its way: its pass is issued
  ASSERT_EQ(host.code, 200);
  const Entry guest = Into(server_.http_port(), code, "");
  ASSERT_EQ(guest.code, 200);
  {
    Member g(server_.signal_port());
    ASSERT_EQ(g.Enter(guest, code, 2).size(), 1u) << server_.Log();
    g.Leave(code);
    ASSERT_TRUE(g.Settled());
  }
  Member h(server_.signal_port());
  const auto room = h.Enter(host, code, 1);
  ASSERT_EQ(room.size(), 1u) << "the host's own log-on was refused\n" << server_.Log();
  EXPECT_EQ(RoleOf(room, host.number), 1);
  EXPECT_EQ(Into(server_.http_port(), code, "", "Late").code, 200) << "the guest ended the meeting";

  h.Leave(code);
  ASSERT_TRUE(h.Settled());
  EXPECT_EQ(IntoUntil(410), 410) << "the meeting goes on after its host left the empty room\n"
                                 << server_.Log();
}

// The host's pass replayed from another address while the host is in the room takes neither its
// connection nor its seat, and neither does a relogin with the host's credential; once the
// host's connection has fallen silent for a few heartbeats (its network changed), the host gets
// in from the new address.
TEST_F(Stranger, AReplayedPassDoesNotTakeALiveMembersSeat) {
  const std::string code = server_.meeting();
  const Entry host = HostEntry(server_);
  ASSERT_EQ(host.code, 200);
  Member h(server_.signal_port(), "127.0.0.1");
  ASSERT_EQ(h.Enter(host, code, 1).size(), 1u) << server_.Log();
  ASSERT_TRUE(h.Settled());
  {
    Member replay(server_.signal_port(), "127.0.0.2");
    EXPECT_EQ(replay.LogOn(host), 2) << "a replayed pass logged on";
  }
  {
    Member replay(server_.signal_port(), "127.0.0.2");
    EXPECT_EQ(replay.Relogin(host.number, code, h.rtr()), 0) << "a relogin took the live host's seat";
  }
  ASSERT_TRUE(h.Settled()) << "the host lost its connection";
  EXPECT_FALSE(h.SkippedStarting({5, sig::kSrvForceOff}));

  // From here the host's old connection stays silent.
  std::unique_ptr<Member> moved;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  uint8_t result = 0xFF;
  while (result != 0 && std::chrono::steady_clock::now() < deadline) {
    moved = std::make_unique<Member>(server_.signal_port(), "127.0.0.2");
    result = moved->LogOn(host);
    if (result != 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_EQ(result, 0) << "the host never got in after its network changed\n" << server_.Log();
  EXPECT_FALSE(h.NextStarting({5, sig::kSrvForceOff}).empty()) << "the silent connection was not forced off";
  const auto room = moved->EnterRoom(host, code, 1);
  ASSERT_EQ(room.size(), 1u) << server_.Log();
  EXPECT_EQ(RoleOf(room, host.number), 1);
}

// A lost member comes back with a relogin only with the credential its entry got (from its own
// address too), and may come from a new address with it. After three wrong ones even the right
// credential no longer brings the member back.
TEST_F(Stranger, ARelogInNeedsItsCredential) {
  const std::string code = server_.meeting();
  const Entry host = HostEntry(server_);
  ASSERT_EQ(host.code, 200);
  Member h(server_.signal_port());
  ASSERT_EQ(h.Enter(host, code, 1).size(), 1u) << server_.Log();
  const Entry guest = Into(server_.http_port(), code, "");
  ASSERT_EQ(guest.code, 200);
  sig::Raw2 rtr;
  {
    Member g(server_.signal_port(), "127.0.0.1");
    ASSERT_EQ(g.Enter(guest, code, 2).size(), 2u) << server_.Log();
    rtr = g.rtr();
  }  // the connection drops: the guest is lost
  ASSERT_FALSE(h.NextStarting({sig::kRoomMemberOffline}).empty());
  {
    Member same(server_.signal_port(), "127.0.0.1");
    EXPECT_EQ(same.Relogin(guest.number, code, Other(rtr)), 0) << "a relogin without the credential came in";
  }
  auto back = std::make_unique<Member>(server_.signal_port(), "127.0.0.2");
  ASSERT_EQ(back->Relogin(guest.number, code, rtr), 1) << server_.Log();
  ASSERT_FALSE(h.NextStarting({sig::kRoomMembersOnline}).empty())
      << "the room did not hear the guest come back";

  back.reset();  // lost again
  ASSERT_FALSE(h.NextStarting({sig::kRoomMemberOffline}).empty());
  for (int i = 0; i < 3; ++i) {
    Member guess(server_.signal_port(), "127.0.0.3");
    EXPECT_EQ(guess.Relogin(guest.number, code, Other(rtr)), 0) << i;
  }
  Member late(server_.signal_port(), "127.0.0.2");
  EXPECT_EQ(late.Relogin(guest.number, code, rtr), 0) << "guessing went on past three wrong credentials";
}

// Connections that wait without logging on from a member's own address, as many as the address
// may hold, do not keep the member out: its log-on with a valid pass gets in.
TEST_F(Stranger, PendingConnectionsFromAMembersAddressDoNotBlockItsLogOn) {
  const Entry host = HostEntry(server_);
  ASSERT_EQ(host.code, 200);
  std::vector<std::unique_ptr<Member>> crowd;
  for (int i = 0; i < 8; ++i) {
    crowd.push_back(std::make_unique<Member>(server_.signal_port(), "127.0.0.1"));
    ASSERT_TRUE(crowd.back()->Settled()) << i;  // accepted and counted
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    Member h(server_.signal_port(), "127.0.0.1");
    EXPECT_EQ(h.LogOn(host), 0) << "attempt " << attempt << "\n" << server_.Log();
  }
}

// While nobody holds the desktop-share right, only the host's desk pictures reach the room, even
// where every member has video (ostrel-cli rooms connect everyone's video); once the right went
// back to everybody, a member with video shares too. Strokes pass from everyone: each check's
// stroke arrives after the picture that must not, and one sender's messages keep their order.
TEST_F(Stranger, DeskPicturesComeFromWhoMayShare) {
  const std::string code = server_.meeting();
  const Entry host = HostEntry(server_);
  ASSERT_EQ(host.code, 200);
  const Entry guest = Into(server_.http_port(), code, "");
  ASSERT_EQ(guest.code, 200);
  const std::string port = std::to_string(server_.signal_port());
  CliProcess h({"--port", port, "--number", host.number, "--room", code, "--name", "Host", "--password",
                host.key, "--host"},
               {}, ::testing::TempDir() + "cli-desk-host.log");
  ASSERT_GE(h.WaitFor("MSG 15 emMsgType_CalledAnswer"), 0) << h.Dump() << server_.Log();
  CliProcess g(
      {"--port", port, "--number", guest.number, "--room", code, "--name", "Guest", "--password", guest.key},
      {}, ::testing::TempDir() + "cli-desk-guest.log");
  ASSERT_GE(g.WaitFor("MSG 15 emMsgType_CalledAnswer"), 0) << g.Dump() << server_.Log();
  for (CliProcess* c : {&h, &g})
    ASSERT_GE(c->WaitFor("emMsgType_OnLineUserCnt 2"), 0) << c->Dump();
  ASSERT_GE(g.WaitFor("MSG 40 emMsgType_MemberAuthorize " + guest.number + " video 1"), 0) << g.Dump();

  g.Send("desk 31 guest-key");
  g.Send("desk 10 guest-stroke");
  ASSERT_GE(h.WaitFor("DESK 10 guest-stroke"), 0) << h.Dump();
  EXPECT_LT(h.Find("DESK 31 guest-key"), 0) << "a guest's desk picture reached the host";
  h.Send("desk 31 host-key");
  EXPECT_GE(g.WaitFor("DESK 31 host-key"), 0) << g.Dump();

  h.Send("grant 00000000000 desk");
  ASSERT_GE(g.WaitFor("MSG 40 emMsgType_MemberAuthorize 00000000000 desk 1"), 0) << g.Dump();
  g.Send("desk 31 guest-key-2");
  EXPECT_GE(h.WaitFor("DESK 31 guest-key-2"), 0) << h.Dump();
  for (CliProcess* c : {&h, &g}) {
    c->CloseInput();
    EXPECT_EQ(c->WaitExit(), 0) << c->Dump();
  }
}

// A server that also takes the shared password: a claimant who took the empty room's host role
// and gave itself the desktop right and a video link loses them with the role when the meeting's
// host enters; a later member hears the host hold the desktop right and no link of the claimant.
class StrangerSharedPassword : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(shared_.ready()) << shared_.Log(); }
  corvane_testing::ServerProcess shared_{
      ZOVAVIR_SERVER_BIN,
      kDemoPassword,
      {"--pwhash-ops", "1", "--pwhash-mem-kib", "8", "--face-detect", "0", "--signal-shared-password", "on"}};
};

TEST_F(StrangerSharedPassword, AClaimantDemotedByTheHostLosesTheRightsItGaveItself) {
  const std::string code = shared_.meeting();
  const Entry claim{200, "09999999999", "000000"};
  Member c(shared_.signal_port());
  const auto first = c.Enter(claim, code, 1);
  ASSERT_EQ(first.size(), 1u) << shared_.Log();
  ASSERT_EQ(RoleOf(first, claim.number), 1);
  c.Send(sig::Build(sig::AuthorizeReq{code, claim.number, c.rtr(), 1, 0}));
  c.Send(sig::Build(sig::AuthorizeReq{code, claim.number, c.rtr(), 0, 1}));
  ASSERT_TRUE(c.Settled());

  const Entry host = HostEntry(shared_);
  ASSERT_EQ(host.code, 200);
  Member h(shared_.signal_port());
  const auto room = h.Enter(host, code, 1);
  ASSERT_EQ(room.size(), 2u) << shared_.Log();
  EXPECT_EQ(RoleOf(room, host.number), 1);
  const sig::Bytes taken = c.NextStarting({sig::kRoomDeauthorize});
  EXPECT_EQ(taken, sig::BuildNumberCmd(sig::kRoomDeauthorize, claim.number))
      << "the claimant kept its video link";
  sig::Bytes desk;
  for (int i = 0; i < 5 && desk.empty(); ++i) {
    sig::Bytes p = c.NextStarting({sig::kRoomAuthorize});
    sig::AuthorizeCmd a;
    if (sig::Parse(p.data(), p.size(), &a) && a.desk) desk = p;
  }
  sig::AuthorizeCmd moved;
  ASSERT_TRUE(sig::Parse(desk.data(), desk.size(), &moved)) << "the claimant kept the desktop right";
  EXPECT_EQ(moved.number, host.number);

  const Entry late = Into(shared_.http_port(), code, "", "Late");
  ASSERT_EQ(late.code, 200);
  Member l(shared_.signal_port());
  ASSERT_EQ(l.Enter(late, code, 2).size(), 3u) << shared_.Log();
  ASSERT_TRUE(l.Settled());
  for (const auto& a : l.SkippedGrants()) {
    EXPECT_NE(a.number, claim.number) << "the late member heard of a right the claimant kept: desk "
                                      << int(a.desk) << " video " << int(a.video);
    if (a.desk) {
      EXPECT_EQ(a.number, host.number);
    }
  }
}

}  // namespace
