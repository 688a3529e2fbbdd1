// The signalling server against raw connections: what it answers, what it refuses, and that
// bad input is dropped without ending the server or other connections.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "descriptor_flood.h"
#include "ostrel/sig_codec.h"
#include "zovavir/entry_pass.h"
#include "zovavir/media_roster.h"
#include "zovavir/signalling.h"

namespace sig = ostrel::sig;

namespace {

class Conn {
 public:
  // `source`: the local address to connect from (another address of the loopback range).
  explicit Conn(int port, const char* source = nullptr) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (source) {
      sockaddr_in b{};
      b.sin_family = AF_INET;
      inet_pton(AF_INET, source, &b.sin_addr);
      bind(fd_, reinterpret_cast<sockaddr*>(&b), sizeof b);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Conn() { close(fd_); }
  bool ok() const { return ok_; }
  void SendRaw(const sig::Bytes& b) {
    ASSERT_EQ(send(fd_, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size()));
  }
  void Send(const sig::Bytes& payload) { SendRaw(sig::EncodeFrame(payload)); }
  // Next payload, or empty on time-out or close.
  sig::Bytes Next(int timeout_ms = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    sig::Bytes p;
    while (!reader_.Next(&p)) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
              .count());
      pollfd pf{fd_, POLLIN, 0};
      if (left <= 0 || poll(&pf, 1, left) <= 0) return {};
      uint8_t buf[8192];
      ssize_t r = recv(fd_, buf, sizeof buf, 0);
      if (r <= 0) {
        closed_ = true;
        return {};
      }
      reader_.Feed(buf, r);
    }
    return p;
  }
  // Skips payloads until one starts with the given bytes.
  sig::Bytes NextStarting(std::initializer_list<uint8_t> head) {
    for (int i = 0; i < 50; ++i) {
      sig::Bytes p = Next();
      if (p.empty()) return p;
      if (p.size() >= head.size() && std::equal(head.begin(), head.end(), p.begin())) return p;
    }
    return {};
  }
  bool closed() const { return closed_; }
  uint16_t LocalPort() const {
    sockaddr_in a{};
    socklen_t l = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    return ntohs(a.sin_port);
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  bool closed_ = false;
  sig::FrameReader reader_;
};

const std::string kA = "00000000001";
const std::string kRoom = "00000004321";

sig::Bytes Login(const std::string& number, const std::string& password = "000000") {
  return sig::Build(sig::LoginReq{"99" + number + password, number, "n", ""});
}

class ServerProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.Start(Config(), &error)) << error;
  }
  virtual zovavir::SignallingConfig Config() { return {}; }
  // Logs on and enters the room; returns after the route table. `rtr`: where to put what the
  // room's answer gives the member to carry back (its relogin's credential).
  void Enter(Conn& c, const std::string& number, uint8_t role, const std::string& room = kRoom,
             sig::Raw2* rtr = nullptr) {
    c.Send(Login(number));
    ASSERT_FALSE(c.NextStarting({5, sig::kSrvLoginComplete}).empty());
    c.Send(sig::Build(sig::CallReq{number, room, 0, role}));
    ASSERT_FALSE(c.NextStarting({5, 0x13}).empty());
    sig::CreateNodeReq n;
    n.own = number;
    c.Send(sig::Build(n));
    if (rtr) {
      const sig::Bytes answer = c.NextStarting({sig::kRoomCreateAnswer});
      sig::NodeAnswer a;
      ASSERT_TRUE(sig::Parse(answer.data(), answer.size(), &a));
      *rtr = a.rtr;
    }
    ASSERT_FALSE(c.NextStarting({sig::kRoomRouteTable}).empty());
  }
  zovavir::SignallingServer server_;
};

TEST_F(ServerProtocol, AnswersTheHeartbeatAndTheLogOnScript) {
  Conn c(server_.port());
  ASSERT_TRUE(c.ok());
  c.Send(sig::Bytes(sig::kAlive, sig::kAlive + 5));
  sig::Bytes alive = c.Next();
  EXPECT_TRUE(sig::IsAlive(alive.data(), alive.size()));

  c.Send(Login(kA));
  sig::Bytes r = c.Next();
  sig::LoginResult res;
  ASSERT_TRUE(sig::Parse(r.data(), r.size(), &res));
  EXPECT_EQ(res.result, 0);
  sig::Bytes done = c.Next();
  sig::LoginComplete lc;
  ASSERT_TRUE(sig::Parse(done.data(), done.size(), &lc));
  EXPECT_EQ(lc.public_ip, "127.0.0.1");

  c.Send(sig::Build(sig::CallReq{kA, kRoom, 0, 1}));
  sig::Bytes oc = c.Next();
  EXPECT_EQ(oc[1], sig::kSrvOnCalling);
  sig::Bytes ans = c.Next();
  sig::CallHandleMsg h;
  ASSERT_TRUE(sig::ParseServer(ans.data(), ans.size(), &h));
  EXPECT_EQ(h.way, 3);
  EXPECT_EQ(h.second, kRoom);

  sig::CreateNodeReq n;
  n.own = kA;
  c.Send(sig::Build(n));
  // Own member list, count, create answer, route table; then the route handshake.
  sig::MembersOnline m;
  sig::Bytes ml = c.NextStarting({sig::kRoomMembersOnline});
  ASSERT_TRUE(sig::Parse(ml.data(), ml.size(), &m));
  ASSERT_EQ(m.members.size(), 1u);
  EXPECT_EQ(m.members[0].role, 1);
  EXPECT_NE(m.members[0].node_id, 0);
  sig::Bytes rt = c.NextStarting({sig::kRoomRouteTable});
  sig::RouteTable t;
  ASSERT_TRUE(sig::Parse(rt.data(), rt.size(), &t));
  EXPECT_EQ(t.send_type1, 1u);
  sig::WayFeedbackReq f;
  f.own = kA;
  f.way = 3;
  c.Send(sig::Build(f));
  EXPECT_EQ(c.Next(), sig::BuildTransWay(3));
  f.cmd = sig::kRoomRouteUpdateEnd;
  c.Send(sig::Build(f));
  EXPECT_EQ(c.Next(), sig::BuildReadyToSend(13));
  EXPECT_EQ(server_.RoomMembers(kRoom), std::vector<std::string>{kA});
}

TEST_F(ServerProtocol, RefusesWrongCredentialsAndCommandsBeforeLogOn) {
  Conn c(server_.port());
  c.Send(sig::Build(sig::CallReq{kA, kRoom, 0, 1}));  // not logged on: dropped
  c.Send(Login(kA, "123456"));
  sig::Bytes r = c.Next();
  sig::LoginResult res;
  ASSERT_TRUE(sig::Parse(r.data(), r.size(), &res));
  EXPECT_EQ(res.result, 2);
  EXPECT_TRUE(server_.RoomMembers(kRoom).empty());

  // A relogin for a member that was never lost is refused.
  Conn d(server_.port());
  d.Send(sig::Build(sig::ReloginReq{kA, kRoom, {1, 0}}));
  EXPECT_EQ(d.Next(), sig::BuildResultByte(sig::kSrvReloginRsp, 0));
}

TEST_F(ServerProtocol, MalformedInputIsDroppedAndOthersCarryOn) {
  Conn host(server_.port());
  Enter(host, kA, 1);
  Conn bad(server_.port());
  Enter(bad, "00000000002", 2);
  ASSERT_FALSE(host.NextStarting({sig::kRoomMembersOnline}).empty());

  // Wrong lengths, counts beyond the payload, unknown commands: logged and dropped.
  bad.Send(sig::Bytes{3, sig::kReqAuthorize, 1, 2});
  bad.Send(sig::Bytes{3, sig::kReqPrivateMsg, 'x'});
  bad.Send(sig::Bytes{3, 0x77});
  bad.Send(sig::Bytes{0x40});
  bad.Send(sig::Bytes(70000 / 2, 0x44));
  // A participant's grant is not the host's: not mirrored.
  bad.Send(sig::Build(sig::AuthorizeReq{kRoom, "00000000002", {1, 0}, 0, 1}));
  // The host's status reaches the room: nothing before it came from the bad connection.
  host.Send(sig::Build(sig::RoomStatusReq{kRoom, {1, 0}, {'o', 'k'}}));
  sig::Bytes st = host.NextStarting({sig::kRoomStatus});
  EXPECT_EQ(st, (sig::Bytes{sig::kRoomStatus, 'o', 'k'}));

  // A frame of length 0 ends only that connection; the room hears it leave.
  bad.SendRaw(sig::Bytes{0, 0});
  sig::Bytes off = host.NextStarting({sig::kRoomMemberOffline});
  sig::MemberOffline mo;
  ASSERT_TRUE(sig::Parse(off.data(), off.size(), &mo));
  EXPECT_EQ(mo.number, "00000000002");
  host.Send(sig::Bytes(sig::kAlive, sig::kAlive + 5));
  sig::Bytes a = host.NextStarting({'a'});
  EXPECT_TRUE(sig::IsAlive(a.data(), a.size()));
}

TEST_F(ServerProtocol, ASecondLogOnForcesTheFirstConnectionOff) {
  Conn first(server_.port());
  Enter(first, kA, 1);
  Conn second(server_.port());
  second.Send(Login(kA));
  EXPECT_EQ(first.NextStarting({5, sig::kSrvForceOff}), sig::BuildBare(sig::kSrvForceOff));
  EXPECT_FALSE(second.NextStarting({5, sig::kSrvLoginComplete}).empty());
  EXPECT_TRUE(server_.RoomMembers(kRoom).empty());
}

TEST_F(ServerProtocol, AMemberActsOnlyOnItsOwnRoomAndTheRoomKeepsOneHost) {
  Conn host(server_.port());
  Enter(host, kA, 1);
  const std::string kB = "00000000002", kC = "00000000003";
  Conn other(server_.port());
  Enter(other, kB, 1);  // claims the host role the room already has
  sig::MembersOnline m;
  sig::Bytes ml = host.NextStarting({sig::kRoomMembersOnline});
  ASSERT_TRUE(sig::Parse(ml.data(), ml.size(), &m));
  ASSERT_EQ(m.members.size(), 1u);
  EXPECT_EQ(m.members[0].role, 2);
  // Host commands from the second claimant are refused.
  other.Send(sig::Build(sig::KickOffReq{kA, kRoom, {1, 0}}));
  // A call to another room while in this one is dropped: the member cannot reach that room's
  // members (nor leave a ghost behind here).
  Conn victim(server_.port());
  const std::string kOther = "00000009999";
  victim.Send(Login(kC));
  ASSERT_FALSE(victim.NextStarting({5, sig::kSrvLoginComplete}).empty());
  victim.Send(sig::Build(sig::CallReq{kC, kOther, 0, 2}));
  ASSERT_FALSE(victim.NextStarting({5, 0x13}).empty());
  sig::CreateNodeReq n;
  n.own = kC;
  victim.Send(sig::Build(n));
  ASSERT_FALSE(victim.NextStarting({sig::kRoomRouteTable}).empty());
  other.Send(sig::Build(sig::CallReq{kB, kOther, 0, 1}));
  other.Send(sig::Build(sig::KickOffReq{kC, kOther, {1, 0}}));
  other.Send(Login(kC));  // nor may it take another identity while in the room
  // Every request above was handled before this heartbeat's answer.
  other.Send(sig::Bytes(sig::kAlive, sig::kAlive + 5));
  ASSERT_FALSE(other.NextStarting({'a'}).empty());
  EXPECT_EQ(server_.RoomMembers(kRoom), (std::vector<std::string>{kA, kB}));
  EXPECT_EQ(server_.RoomMembers(kOther), std::vector<std::string>{kC});
  // The real host's removal works.
  host.Send(sig::Build(sig::KickOffReq{kB, kRoom, {1, 0}}));
  EXPECT_EQ(other.NextStarting({5, sig::kSrvKickOff}), sig::BuildBare(sig::kSrvKickOff));
  ASSERT_FALSE(host.NextStarting({sig::kRoomMemberOffline}).empty());  // sent once it has left
  EXPECT_EQ(server_.RoomMembers(kRoom), std::vector<std::string>{kA});
}

// A member who logs on, calls the room and enters it after the others; returns the first grant
// it hears.
sig::Bytes EnterLateAndHearAGrant(Conn& late, const std::string& number, const std::string& room) {
  late.Send(Login(number));
  if (late.NextStarting({5, sig::kSrvLoginComplete}).empty()) return {};
  late.Send(sig::Build(sig::CallReq{number, room, 0, 2}));
  sig::CreateNodeReq n;
  n.own = number;
  late.Send(sig::Build(n));
  return late.NextStarting({sig::kRoomAuthorize});
}

// A member who enters during a share is told who holds the desktop right (the room's others
// heard it when it was given).
TEST_F(ServerProtocol, ALateMemberLearnsTheDesktopHolder) {
  Conn host(server_.port());
  Enter(host, kA, 1);
  host.Send(sig::Build(sig::AuthorizeReq{kRoom, kA, {1, 0}, 1, 0}));
  sig::Bytes heard = host.NextStarting({sig::kRoomAuthorize});
  ASSERT_FALSE(heard.empty());
  Conn late(server_.port());
  sig::Bytes told = EnterLateAndHearAGrant(late, "00000000002", kRoom);
  sig::AuthorizeCmd a;
  ASSERT_TRUE(sig::Parse(told.data(), told.size(), &a));
  EXPECT_EQ(a.number, kA);
  EXPECT_EQ(a.desk, 1);
  EXPECT_EQ(a.video, 0);
}

// A member who comes in after the host took its own video link hears of that link, as those
// present did: its SDK shows received video only while another member's link is known to it.
TEST_F(ServerProtocol, ALateMemberLearnsTheStandingVideoLinks) {
  Conn host(server_.port());
  Enter(host, kA, 1);
  host.Send(sig::Build(sig::AuthorizeReq{kRoom, kA, {1, 0}, 0, 1}));
  ASSERT_FALSE(host.NextStarting({sig::kRoomAuthorize}).empty());
  Conn late(server_.port());
  sig::Bytes told = EnterLateAndHearAGrant(late, "00000000002", kRoom);
  sig::AuthorizeCmd a;
  ASSERT_TRUE(sig::Parse(told.data(), told.size(), &a)) << "no grant reached the late member";
  EXPECT_EQ(a.number, kA);
  EXPECT_EQ(a.desk, 0);
  EXPECT_EQ(a.video, 1);
}

// A video link given and taken back: the room hears of the link first, then the host that asked
// and the member concerned get the request result naming the member's node (low byte first);
// a bystander does not. The host's own link and a link for a number outside the room are
// answered by no result.
TEST_F(ServerProtocol, AVideoLinkIsAnsweredWithTheRequestResult) {
  Conn host(server_.port());
  Enter(host, kA, 1);
  const std::string kB = "00000000002", kC = "00000000003";
  Conn member(server_.port()), bystander(server_.port());
  Enter(member, kB, 2);
  Enter(bystander, kC, 2);
  uint16_t node = 0;
  for (int i = 0; i < 5 && node == 0; ++i) {
    sig::Bytes list = host.NextStarting({sig::kRoomMembersOnline});
    sig::MembersOnline m;
    ASSERT_TRUE(sig::Parse(list.data(), list.size(), &m)) << "no member list reached the host";
    for (const auto& e : m.members)
      if (e.number == kB) node = e.node_id;
  }
  ASSERT_NE(node, 0) << "the host never learnt the member's node";
  const sig::Raw2 wire{static_cast<uint8_t>(node & 0xFF), static_cast<uint8_t>(node >> 8)};

  struct Case {
    const char* what;
    sig::Bytes request;
    uint8_t announcement, operation;
  } cases[] = {
      {"grant", sig::Build(sig::AuthorizeReq{kRoom, kB, {1, 0}, 0, 1}), sig::kRoomAuthorize, 1},
      {"withdrawal", sig::Build(sig::NodeNumberReq{sig::kReqDeauthorize, kRoom, kB, {1, 0}}), sig::kRoomDeauthorize, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.Send(c.request);
    for (Conn* to : {&host, &member}) {
      // The announcement comes first, the result after it.
      ASSERT_FALSE(to->NextStarting({c.announcement}).empty());
      sig::Bytes got = to->NextStarting({sig::kRoomResult});
      sig::ResultCmd r;
      ASSERT_TRUE(sig::Parse(got.data(), got.size(), &r)) << "no request result after the announcement";
      EXPECT_EQ(r.op, c.operation);
      EXPECT_EQ(r.node, wire);
      EXPECT_EQ(r.ack, 0);
    }
  }
  // The room hears of these grants, nobody gets a result. The heartbeat's answer shows that
  // everything sent before it has arrived.
  host.Send(sig::Build(sig::AuthorizeReq{kRoom, "00000000099", {1, 0}, 0, 1}));
  host.Send(sig::Build(sig::AuthorizeReq{kRoom, kA, {1, 0}, 0, 1}));
  for (Conn* to : {&host, &bystander}) {
    to->Send(sig::Bytes(sig::kAlive, sig::kAlive + 5));
    int announced = 0;
    sig::Bytes p = to->Next();
    for (; !p.empty() && p[0] != 'a'; p = to->Next()) {
      announced += p[0] == sig::kRoomAuthorize || p[0] == sig::kRoomDeauthorize;
      EXPECT_NE(p[0], sig::kRoomResult) << (to == &host ? "host" : "bystander") << " got a result";
    }
    EXPECT_FALSE(p.empty()) << "no answer to the heartbeat";
    // The bystander heard all four announcements, the host the last two.
    EXPECT_EQ(announced, to == &host ? 2 : 4);
  }
}

// Counts what reaches the media side only: the host's swaps of mosaic places.
class SwapCounter : public zovavir::MediaRoster {
 public:
  uint16_t Join(const std::string&, const std::string&, uint16_t, const std::string&,
                const std::string&) override {
    return 0;
  }
  void Leave(const std::string&, const std::string&) override {}
  void SetShown(const std::string&, const std::string&, bool) override {}
  void SwapPositions(const std::string&, int, int) override { ++swaps; }
  std::atomic<int> swaps{0};
};

class ServerRoomRequests : public ServerProtocol {
 protected:
  void SetUp() override {
    zovavir::MediaRosterSlot().store(&roster_);
    ServerProtocol::SetUp();
  }
  // The server's threads call the roster: they end before it goes.
  void TearDown() override {
    server_.Stop();
    zovavir::MediaRosterSlot().store(nullptr);
  }
  SwapCounter roster_;
};

// Sends a heartbeat and waits for its answer: everything `c` sent before it has been handled.
void Settle(Conn& c) {
  c.Send(sig::Bytes(sig::kAlive, sig::kAlive + 5));
  ASSERT_FALSE(c.NextStarting({'a'}).empty()) << "no answer to the heartbeat";
}

// Whether a message starting with `head` reached `c` before the answer to a heartbeat sent now.
bool HeardBeforeHeartbeat(Conn& c, const sig::Bytes& head) {
  c.Send(sig::Bytes(sig::kAlive, sig::kAlive + 5));
  bool heard = false;
  for (sig::Bytes p = c.Next();; p = c.Next()) {
    if (p.empty()) {
      ADD_FAILURE() << "no answer to the heartbeat";
      return heard;
    }
    if (sig::IsAlive(p.data(), p.size())) return heard;
    heard |= p.size() >= head.size() && std::equal(head.begin(), head.end(), p.begin());
  }
}

// Each room request does its own work, inside the room only, and what only the host may ask is
// refused to a participant: the room hears nothing of it.
TEST_F(ServerRoomRequests, EachRequestDoesItsWorkAndHostOnlyOnesNeedTheHost) {
  const std::string kB = "00000000002", kC = "00000000003", kD = "00000000004";
  Conn host(server_.port()), b(server_.port()), c(server_.port()), outside(server_.port());
  Enter(host, kA, 1);
  Enter(b, kB, 2);
  Enter(c, kC, 2);
  // Logged on and called the room, never entered it.
  outside.Send(Login(kD));
  ASSERT_FALSE(outside.NextStarting({5, sig::kSrvLoginComplete}).empty());
  outside.Send(sig::Build(sig::CallReq{kD, kRoom, 0, 2}));
  ASSERT_FALSE(outside.NextStarting({5, 0x13}).empty());

  const sig::Bytes grant = sig::Build(sig::AuthorizeReq{kRoom, kC, {1, 0}, 0, 1});
  const sig::Bytes withdraw = sig::Build(sig::NodeNumberReq{sig::kReqDeauthorize, kRoom, kC, {1, 0}});
  const sig::Bytes others_hand = sig::Build(sig::RaiseHandsReq{kRoom, kC, {1, 0}, 1});
  const sig::Bytes own_hand = sig::Build(sig::RaiseHandsReq{kRoom, kB, {1, 0}, 1});
  const sig::Bytes status = sig::Build(sig::RoomStatusReq{kRoom, {1, 0}, {'s'}});
  const sig::Bytes message = sig::Build(sig::PrivateMsgReq{kRoom, kC, {1, 0}, "hi"});
  const sig::Bytes size = sig::Build(sig::VideoSizeReq{kC, kRoom, {1, 0}, 0, 640, 360});
  const sig::Bytes end_by_b = sig::Build(sig::NodeNumberReq{sig::kReqTeacherLeave, kRoom, kB, {1, 0}});
  const sig::Bytes end_by_host = sig::Build(sig::NodeNumberReq{sig::kReqTeacherLeave, kRoom, kA, {1, 0}});
  const sig::Bytes kick = sig::Build(sig::KickOffReq{kC, kRoom, {1, 0}});
  struct Case {
    const char* what;
    Conn* from;
    const sig::Bytes& request;
    sig::Bytes heard;  // what the member kC hears when the request takes effect
    bool takes_effect;
  } cases[] = {
      {"a participant's grant", &b, grant, {sig::kRoomAuthorize}, false},
      {"the host's grant", &host, grant, {sig::kRoomAuthorize}, true},
      {"a participant's withdrawal", &b, withdraw, {sig::kRoomDeauthorize}, false},
      {"the host's withdrawal", &host, withdraw, {sig::kRoomDeauthorize}, true},
      {"a participant raising another's hand", &b, others_hand, {sig::kRoomRaiseHands}, false},
      {"a participant raising its own hand", &b, own_hand, {sig::kRoomRaiseHands}, true},
      {"the host raising another's hand", &host, others_hand, {sig::kRoomRaiseHands}, true},
      {"a status from outside the room", &outside, status, {sig::kRoomStatus}, false},
      {"a participant's status", &b, status, {sig::kRoomStatus}, true},
      {"a private message", &b, message, {sig::kRoomPrivateMsg}, true},
      {"a participant asking for a picture size", &b, size, {sig::kRoomVideoSize}, false},
      {"the host asking for a picture size", &host, size, {sig::kRoomVideoSize}, true},
      {"a participant ending the meeting", &b, end_by_b, {sig::kRoomTeacherLeave}, false},
      {"the host ending the meeting", &host, end_by_host, {sig::kRoomTeacherLeave}, true},
      {"a participant's removal", &b, kick, {5, sig::kSrvKickOff}, false},
      {"the host's removal", &host, kick, {5, sig::kSrvKickOff}, true},  // last: kC leaves the room
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    k.from->Send(k.request);
    Settle(*k.from);
    EXPECT_EQ(HeardBeforeHeartbeat(c, k.heard), k.takes_effect);
  }
  EXPECT_EQ(server_.RoomMembers(kRoom), (std::vector<std::string>{kA, kB}));

  // Places of the mosaic: the host's swap reaches the media side, a participant's does not.
  b.Send(sig::Build(sig::SwapPositionsReq{kRoom, kB, {1, 0}, 0, 1}));
  Settle(b);
  EXPECT_EQ(roster_.swaps, 0) << "a participant swapped places";
  host.Send(sig::Build(sig::SwapPositionsReq{kRoom, kA, {1, 0}, 0, 1}));
  Settle(host);
  EXPECT_EQ(roster_.swaps, 1) << "the host's swap did not reach the media side";
}

// A port that cannot be opened fails the start with its number named, and the server goes away
// cleanly: nothing it had started by then is left running. Started again on free ports, it
// serves, NAT keep-alives included.
TEST(ServerStart, APortInUseFailsTheStartCleanly) {
  const int busy = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t al = sizeof a;
  ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(busy, 1), 0);
  getsockname(busy, reinterpret_cast<sockaddr*>(&a), &al);
  const int port = ntohs(a.sin_port);
  for (const bool files : {false, true}) {
    SCOPED_TRACE(files ? "the file port" : "the signalling port");
    zovavir::SignallingConfig c;
    (files ? c.files_port : c.port) = port;
    std::string error;
    zovavir::SignallingServer server;
    EXPECT_FALSE(server.Start(c, &error));
    EXPECT_NE(error.find(std::to_string(port)), std::string::npos) << error;

    c.port = 0;
    c.files_port = -1;
    c.nat_wait_ms = 10000;  // the keep-alives to both ports end the wait
    ASSERT_TRUE(server.Start(c, &error)) << error;
    Conn member(server.port());
    member.Send(Login(kA));
    ASSERT_FALSE(member.NextStarting({5, sig::kSrvLoginResult}).empty());
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const sig::Bytes keep = sig::Build(sig::NumberMsg{sig::kReqNatKeepAlive, kA});
    for (int nat_port : {server.nat_port0(), server.nat_port1()}) {
      to.sin_port = htons(static_cast<uint16_t>(nat_port));
      sendto(udp, keep.data(), keep.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    sockaddr_in own{};
    socklen_t ol = sizeof own;
    getsockname(udp, reinterpret_cast<sockaddr*>(&own), &ol);
    const sig::Bytes done = member.NextStarting({5, sig::kSrvLoginComplete});
    sig::LoginComplete lc;
    ASSERT_TRUE(sig::Parse(done.data(), done.size(), &lc)) << "no log-on completion";
    EXPECT_EQ(lc.public_port, ntohs(own.sin_port)) << "the keep-alives were not heard";
    close(udp);
  }
  close(busy);
}

class ServerLimits : public ServerProtocol {
 protected:
  zovavir::SignallingConfig Config() override {
    zovavir::SignallingConfig c;
    c.max_connections = 2;
    c.idle_timeout_s = 3;
    return c;
  }
};

TEST_F(ServerLimits, ConnectionsBeyondTheLimitAndSilentOnesAreClosed) {
  const sig::Bytes alive(sig::kAlive, sig::kAlive + 5);
  Conn a(server_.port()), b(server_.port());
  // Both are served (each answers a heartbeat), so both count before the third arrives.
  for (Conn* c : {&a, &b}) {
    c->Send(alive);
    ASSERT_FALSE(c->Next().empty());
  }
  // At the limit a newcomer takes the place of the connection that waited longest to log on.
  Conn c(server_.port());
  c.Send(alive);
  EXPECT_FALSE(c.Next().empty());
  EXPECT_TRUE(a.Next().empty());
  EXPECT_TRUE(a.closed());
  // When every place is held by a member who logged on, the newcomer is refused.
  b.Send(Login(kA));
  c.Send(Login("00000000002"));
  ASSERT_FALSE(b.NextStarting({5, sig::kSrvLoginComplete}).empty());
  ASSERT_FALSE(c.NextStarting({5, sig::kSrvLoginComplete}).empty());
  Conn d(server_.port());
  EXPECT_TRUE(d.Next().empty());
  EXPECT_TRUE(d.closed());
  // A logged-on connection that stays silent past the idle limit is closed.
  EXPECT_TRUE(b.Next(10000).empty());
  EXPECT_TRUE(b.closed());
}

class ServerPending : public ServerProtocol {
 protected:
  static constexpr int kLogonTimeoutS = 2;
  zovavir::SignallingConfig Config() override {
    zovavir::SignallingConfig c;
    c.logon_timeout_s = kLogonTimeoutS;
    c.max_pending_per_address = 2;
    return c;
  }
};

TEST_F(ServerPending, ConnectionsThatDoNotLogOnAreCappedAndClosedSoon) {
  Conn a(server_.port()), b(server_.port());
  for (Conn* c : {&a, &b}) {
    c->Send(sig::Bytes(sig::kAlive, sig::kAlive + 5));
    ASSERT_FALSE(c->Next().empty());
  }
  // A third connection from the same address takes the place of the one that has waited
  // longest: the address never holds more than two. It logs on at once (within its log-on
  // time however busy the machine), and once logged on it no longer counts: a newcomer
  // displaces nobody.
  Conn c(server_.port());
  c.Send(sig::Bytes(sig::kAlive, sig::kAlive + 5));
  EXPECT_FALSE(c.Next().empty());
  c.Send(Login(kA));
  ASSERT_FALSE(c.NextStarting({5, sig::kSrvLoginComplete}).empty());
  EXPECT_TRUE(a.Next().empty());
  EXPECT_TRUE(a.closed());
  Conn d(server_.port());
  d.Send(sig::Bytes(sig::kAlive, sig::kAlive + 5));
  EXPECT_FALSE(d.Next().empty());
  // Heartbeats do not keep a connection that never logs on: it goes after the log-on time.
  const auto t0 = std::chrono::steady_clock::now();
  const auto bound = std::chrono::seconds(kLogonTimeoutS + 8);
  while (!b.closed() && std::chrono::steady_clock::now() - t0 < bound) {
    b.Send(sig::Bytes(sig::kAlive, sig::kAlive + 5));
    if (!b.Next().empty()) b.Next(300);  // the answer, then quiet until the next heartbeat
  }
  EXPECT_TRUE(b.closed()) << "still open after " << kLogonTimeoutS + 8 << " s of heartbeats";
  // The logged-on one stays.
  c.Send(sig::Bytes(sig::kAlive, sig::kAlive + 5));
  EXPECT_FALSE(c.Next().empty());
}

class ServerPasses : public ServerProtocol {
 protected:
  zovavir::SignallingConfig Config() override {
    zovavir::SignallingConfig c;
    c.allow_shared_password = false;
    c.passes = &passes_;
    c.relogin_grace_s = 0;
    c.on_meeting_ended = [this](const std::string& room) {
      std::lock_guard<std::mutex> g(m_);
      ended_.push_back(room);
      cv_.notify_all();
    };
    return c;
  }
  // The server's threads use the members below: they end first.
  void TearDown() override { server_.Stop(); }
  uint8_t LoginResultOf(Conn& c, const std::string& number, const std::string& password) {
    c.Send(Login(number, password));
    sig::Bytes r = c.NextStarting({5, 0x03});
    sig::LoginResult res;
    if (!sig::Parse(r.data(), r.size(), &res)) return 0xFF;
    return res.result;
  }
  bool WaitEnded(const std::string& room) {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, std::chrono::seconds(10),
                        [&] { return std::find(ended_.begin(), ended_.end(), room) != ended_.end(); });
  }
  zovavir::EntryPasses passes_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> ended_;
};

TEST_F(ServerPasses, ALogOnNeedsTheNumbersEntryPass) {
  const std::string kB = "00000000002";
  const std::string pass = passes_.Issue(kA, kRoom, 600);
  Conn member(server_.port());
  ASSERT_EQ(LoginResultOf(member, kA, pass), 0);
  ASSERT_FALSE(member.NextStarting({5, sig::kSrvLoginComplete}).empty());

  // Whoever knows the shared password cannot take the member's number, nor force it off.
  Conn intruder(server_.port());
  EXPECT_EQ(LoginResultOf(intruder, kA, "000000"), 2);
  EXPECT_EQ(LoginResultOf(intruder, kA, pass == "zzzzzz" ? "yyyyyy" : "zzzzzz"), 2);
  // A number that entered no meeting over HTTP has no way in unless the server allows it.
  EXPECT_EQ(LoginResultOf(intruder, kB, "000000"), 2);
  member.Send(sig::Bytes(sig::kAlive, sig::kAlive + 5));
  sig::Bytes alive = member.Next();
  EXPECT_TRUE(sig::IsAlive(alive.data(), alive.size()));

  // The pass is for one meeting: a call to another room is not answered.
  member.Send(sig::Build(sig::CallReq{kA, "00000009999", 0, 2}));
  EXPECT_TRUE(member.Next(500).empty());
  member.Send(sig::Build(sig::CallReq{kA, kRoom, 0, 2}));
  ASSERT_FALSE(member.NextStarting({5, 0x13}).empty());
  sig::CreateNodeReq n;
  n.own = kA;
  member.Send(sig::Build(n));
  ASSERT_FALSE(member.NextStarting({sig::kRoomRouteTable}).empty());
  EXPECT_EQ(server_.RoomMembers(kRoom), std::vector<std::string>{kA});
}

TEST_F(ServerPasses, TheMeetingEndsWhenItsLastMemberLeavesOrItsHostEndsIt) {
  {
    Conn member(server_.port());
    const std::string pass = passes_.Issue(kA, kRoom, 600, true);
    ASSERT_EQ(LoginResultOf(member, kA, pass), 0);
    member.Send(sig::Build(sig::CallReq{kA, kRoom, 0, 1}));
    ASSERT_FALSE(member.NextStarting({5, 0x13}).empty());
    sig::CreateNodeReq n;
    n.own = kA;
    member.Send(sig::Build(n));
    ASSERT_FALSE(member.NextStarting({sig::kRoomRouteTable}).empty());
  }
  EXPECT_TRUE(WaitEnded(kRoom));

  const std::string kOther = "00000004444";
  const std::string kB = "00000000002";
  Conn host(server_.port()), guest(server_.port());
  for (auto [c, number, role] : {std::tuple<Conn*, std::string, uint8_t>{&host, kA, 1}, {&guest, kB, 2}}) {
    ASSERT_EQ(LoginResultOf(*c, number, passes_.Issue(number, kOther, 600, role == 1)), 0);
    c->Send(sig::Build(sig::CallReq{number, kOther, 0, role}));
    ASSERT_FALSE(c->NextStarting({5, 0x13}).empty());
    sig::CreateNodeReq n;
    n.own = number;
    c->Send(sig::Build(n));
    ASSERT_FALSE(c->NextStarting({sig::kRoomRouteTable}).empty());
  }
  sig::NodeNumberReq leave;
  leave.cmd = sig::kReqTeacherLeave;
  leave.node_id = kOther;
  leave.number = kA;
  host.Send(sig::Build(leave));
  EXPECT_TRUE(WaitEnded(kOther));
}

// The role is the entry pass's: a guest's claim to host makes it no host, even before the host
// came, and the meeting's host is the host whenever it enters. A room number called without its
// leading zeros is the same room.
TEST_F(ServerPasses, TheHostRoleComesFromThePassAndARoomHasOneNumber) {
  const std::string kB = "00000000002";
  Conn guest(server_.port());
  ASSERT_EQ(LoginResultOf(guest, kB, passes_.Issue(kB, kRoom, 600)), 0);
  guest.Send(sig::Build(sig::CallReq{kB, "4321", 0, 1}));
  ASSERT_FALSE(guest.NextStarting({5, 0x13}).empty());
  sig::CreateNodeReq n;
  n.own = kB;
  guest.Send(sig::Build(n));
  sig::MembersOnline m;
  sig::Bytes own = guest.NextStarting({sig::kRoomMembersOnline});
  ASSERT_TRUE(sig::Parse(own.data(), own.size(), &m));
  ASSERT_EQ(m.members.size(), 1u);
  EXPECT_EQ(m.members[0].role, 2) << "a guest's host claim made it the host";

  Conn host(server_.port());
  ASSERT_EQ(LoginResultOf(host, kA, passes_.Issue(kA, kRoom, 600, true)), 0);
  host.Send(sig::Build(sig::CallReq{kA, kRoom, 0, 2}));  // the pass decides, not the claim
  ASSERT_FALSE(host.NextStarting({5, 0x13}).empty());
  n.own = kA;
  host.Send(sig::Build(n));
  own = host.NextStarting({sig::kRoomMembersOnline});
  ASSERT_TRUE(sig::Parse(own.data(), own.size(), &m));
  ASSERT_EQ(m.members.size(), 2u) << "the short number made a room of its own";
  EXPECT_EQ(m.members[1].number, kA);
  EXPECT_EQ(m.members[1].role, 1);
  EXPECT_EQ(server_.RoomMembers(kRoom), (std::vector<std::string>{kB, kA}));
}

// Names on the signalling side follow the rules of the names the HTTP side keeps, and only the
// host may carry the host's title.
TEST_F(ServerProtocol, LogOnNamesAndRenamesFollowTheNameRules) {
  struct Case {
    const char* what;
    std::string name;
    uint8_t result;
  };
  const Case cases[] = {{"plain", "Alice", 0},
                        {"Chinese", "张三", 0},
                        {"empty", "", 2},
                        {"control character",
                         std::string("a\x07"
                                     "b"),
                         2},
                        {"invalid UTF-8", "a\xC3", 2},
                        {"markup", "<b>x</b>", 2},
                        {"bidi override",
                         "a\xE2\x80\xAE"
                         "b",
                         2}};
  int i = 0;
  for (const auto& c : cases) {
    const std::string number = "0000000070" + std::to_string(i++);
    Conn conn(server_.port());
    conn.Send(sig::Build(sig::LoginReq{"99" + number + "000000", number, c.name, ""}));
    sig::Bytes r = conn.NextStarting({5, 0x03});
    sig::LoginResult res;
    ASSERT_TRUE(sig::Parse(r.data(), r.size(), &res)) << c.what;
    EXPECT_EQ(res.result, c.result) << c.what;
  }

  // In a room: a member named like the host is shown under its number; renames that break the
  // rules or take the host's title are dropped, a plain one holds.
  const std::string kB = "00000000002", kC = "00000000003";
  Conn host(server_.port());
  Enter(host, kA, 1);
  Conn b(server_.port());
  b.Send(sig::Build(sig::LoginReq{"99" + kB + "000000", kB, "主持人", ""}));
  ASSERT_FALSE(b.NextStarting({5, sig::kSrvLoginComplete}).empty());
  b.Send(sig::Build(sig::CallReq{kB, kRoom, 0, 2}));
  sig::CreateNodeReq n;
  n.own = kB;
  b.Send(sig::Build(n));
  ASSERT_FALSE(b.NextStarting({sig::kRoomRouteTable}).empty());
  auto name_of = [](const sig::MemberEntry& e) {
    return std::string(reinterpret_cast<const char*>(e.text.data()),
                       strnlen(reinterpret_cast<const char*>(e.text.data()), e.text.size()));
  };
  sig::MembersOnline m;
  sig::Bytes heard = host.NextStarting({sig::kRoomMembersOnline});
  ASSERT_TRUE(sig::Parse(heard.data(), heard.size(), &m));
  ASSERT_EQ(m.members.size(), 1u);
  EXPECT_EQ(name_of(m.members[0]), kB);
  for (const std::string& rename : {std::string("Bob"), std::string("主持人"), std::string("Bo\x01"),
                                    std::string("<i>Bo"), std::string("\xFF")})
    b.Send(sig::Build(sig::RenameReq{{1, 0}, kRoom, kB, rename}));
  b.Send(sig::Bytes(sig::kAlive, sig::kAlive + 5));
  ASSERT_FALSE(b.NextStarting({'a'}).empty());  // every rename was handled before the answer
  Conn c(server_.port());
  c.Send(Login(kC));
  ASSERT_FALSE(c.NextStarting({5, sig::kSrvLoginComplete}).empty());
  c.Send(sig::Build(sig::CallReq{kC, kRoom, 0, 2}));
  n.own = kC;
  c.Send(sig::Build(n));
  sig::Bytes all = c.NextStarting({sig::kRoomMembersOnline});
  ASSERT_TRUE(sig::Parse(all.data(), all.size(), &m));
  ASSERT_EQ(m.members.size(), 3u);
  EXPECT_EQ(m.members[1].number, kB);
  EXPECT_EQ(name_of(m.members[1]), "Bob");
}

class ServerCrowded : public ServerPasses {
 protected:
  zovavir::SignallingConfig Config() override {
    zovavir::SignallingConfig c = ServerPasses::Config();
    c.max_connections = 16;
    c.max_pending_per_address = 8;
    c.logon_timeout_s = 60;  // the crowd stays for the whole test
    return c;
  }
};

// Silent connections from many addresses, each within its own limit, fill the server: a member
// with an entry pass still logs on.
TEST_F(ServerCrowded, SilentConnectionsFromManyAddressesDoNotKeepAMemberOut) {
  std::vector<std::unique_ptr<Conn>> crowd;
  for (int a = 2; a <= 5; ++a) {
    const std::string source = "127.0.0." + std::to_string(a);
    for (int i = 0; i < 8; ++i) {
      crowd.push_back(std::make_unique<Conn>(server_.port(), source.c_str()));
      ASSERT_TRUE(crowd.back()->ok());
    }
  }
  const std::string pass = passes_.Issue(kA, kRoom, 600);
  for (int attempt = 0; attempt < 3; ++attempt) {
    Conn member(server_.port());
    ASSERT_TRUE(member.ok());
    ASSERT_EQ(LoginResultOf(member, kA, pass), 0)
        << "attempt " << attempt << (member.closed() ? ": closed" : "");
    ASSERT_FALSE(member.NextStarting({5, sig::kSrvLoginComplete}).empty());
  }
}

class ServerNoGrace : public ServerProtocol {
 protected:
  zovavir::SignallingConfig Config() override {
    zovavir::SignallingConfig c;
    c.relogin_grace_s = 0;
    return c;
  }
};

TEST_F(ServerNoGrace, RoomsOfMembersWhoCannotComeBackAreForgotten) {
  // Each connection enters a room of its own and drops: with no grace period nothing is kept.
  for (int i = 0; i < 3; ++i) {
    Conn c(server_.port());
    Enter(c, "0000000000" + std::to_string(i), 2, "0000000990" + std::to_string(i));
  }
  Conn last(server_.port());
  Enter(last, kA, 2);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server_.RoomCount() != 1 && std::chrono::steady_clock::now() < deadline)
    last.Next(10);  // the dropped connections are handled on their own threads
  EXPECT_EQ(server_.RoomCount(), 1u);
}

// The log-on result names the two NAT ports; the keep-alives sent there give the public address
// of the client's media port and its NAT type (one mapping for both ports: cone).
TEST_F(ServerProtocol, NatKeepAlivesGiveThePublicAddressAndTheNatType) {
  auto udp = [] {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
  };
  auto port_of = [](int fd) {
    sockaddr_in a{};
    socklen_t l = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    return ntohs(a.sin_port);
  };
  auto send_to = [](int fd, int port, const sig::Bytes& b) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  };
  const sig::Bytes keep = sig::Build(sig::NumberMsg{sig::kReqNatKeepAlive, kA});
  for (bool symmetric : {false, true}) {
    Conn c(server_.port());
    c.Send(Login(kA));
    sig::Bytes r = c.Next();
    sig::LoginResult res;
    ASSERT_TRUE(sig::Parse(r.data(), r.size(), &res));
    EXPECT_EQ(res.nat_ip, "127.0.0.1");
    EXPECT_EQ(res.port0, server_.nat_port0());
    EXPECT_EQ(res.port1, server_.nat_port1());
    int u0 = udp(), u1 = symmetric ? udp() : u0;
    send_to(u0, res.port0, sig::Bytes{3, 4, 0});  // not a keep-alive: dropped
    send_to(u0, res.port0, keep);
    send_to(u1, res.port1, keep);
    sig::Bytes done = c.Next();
    sig::LoginComplete lc;
    ASSERT_TRUE(sig::Parse(done.data(), done.size(), &lc));
    EXPECT_EQ(lc.public_ip, "127.0.0.1");
    EXPECT_EQ(lc.public_port, port_of(u0));
    EXPECT_EQ(lc.nat_type, symmetric ? 0 : 1);
    EXPECT_EQ(server_.KeepAliveAddress(kA), "127.0.0.1:" + std::to_string(port_of(u0)));
    close(u0);
    if (symmetric) close(u1);
  }
  EXPECT_EQ(server_.KeepAliveCount(kA), 4u);
}

// Running out of file descriptors for a moment must not leave the port deaf: the accept loop
// pauses and goes on, and the connection that waited in the backlog is served.
TEST_F(ServerProtocol, AcceptGoesOnAfterFileDescriptorsRanOut) {
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  corvane::testing::DescriptorFlood flood;
  ASSERT_TRUE(flood.ok());
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(server_.port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the accept fails meanwhile
  ASSERT_TRUE(flood.Release());
  ASSERT_TRUE(connected);
  const sig::Bytes frame = sig::EncodeFrame(Login(kA));
  ASSERT_EQ(send(client, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
  sig::FrameReader reader;
  sig::Bytes reply;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!reader.Next(&reply) && std::chrono::steady_clock::now() < deadline) {
    pollfd pf{client, POLLIN, 0};
    if (poll(&pf, 1, 100) <= 0) continue;
    uint8_t buf[4096];
    const ssize_t r = recv(client, buf, sizeof buf, 0);
    if (r <= 0) break;
    reader.Feed(buf, static_cast<size_t>(r));
  }
  close(client);
  sig::LoginResult res;
  ASSERT_TRUE(sig::Parse(reply.data(), reply.size(), &res))
      << "no log-on result after the descriptors came back";
  EXPECT_EQ(res.result, 0);
  // New connections are accepted as before.
  Conn later(server_.port());
  later.Send(Login("00000000002"));
  EXPECT_FALSE(later.NextStarting({5, sig::kSrvLoginComplete}).empty());
}

int UdpFrom(const char* source) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, source, &a.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}
uint16_t UdpPort(int fd) {
  sockaddr_in a{};
  socklen_t l = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  return ntohs(a.sin_port);
}
void SendUdp(int fd, int port, const sig::Bytes& b) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// Only the member's own socket is believed: keep-alives naming its number from another address
// are dropped, and a second socket on its address that claims the number during the log-on
// makes the server believe neither (the connection's address stands).
// The NAT probe waits for the keep-alives and then for a second socket long enough for a busy
// machine: the test's sends, not the server's clock, decide what it hears.
class ServerNat : public ServerProtocol {
 protected:
  zovavir::SignallingConfig Config() override {
    zovavir::SignallingConfig c;
    c.nat_wait_ms = 10000;
    c.nat_settle_ms = 1000;
    return c;
  }
};

TEST_F(ServerNat, KeepAlivesOfOtherSocketsAreNotBelieved) {
  const sig::Bytes keep = sig::Build(sig::NumberMsg{sig::kReqNatKeepAlive, kA});
  enum class Other { kNone, kOtherAddress, kSameAddress };
  for (Other other : {Other::kNone, Other::kOtherAddress, Other::kSameAddress}) {
    SCOPED_TRACE(static_cast<int>(other));
    Conn c(server_.port());
    c.Send(Login(kA));
    sig::Bytes r = c.Next();
    sig::LoginResult res;
    ASSERT_TRUE(sig::Parse(r.data(), r.size(), &res));
    const int own = UdpFrom("127.0.0.1");
    const int stranger = UdpFrom(other == Other::kOtherAddress ? "127.0.0.2" : "127.0.0.1");
    // The stranger is first on both ports; the member's own burst follows, as it does.
    if (other != Other::kNone) {
      SendUdp(stranger, res.port0, keep);
      SendUdp(stranger, res.port1, keep);
    }
    SendUdp(own, res.port0, keep);
    SendUdp(own, res.port1, keep);
    sig::Bytes done = c.Next();
    sig::LoginComplete lc;
    ASSERT_TRUE(sig::Parse(done.data(), done.size(), &lc));
    EXPECT_EQ(lc.public_ip, "127.0.0.1");
    EXPECT_EQ(lc.public_port, other == Other::kSameAddress ? c.LocalPort() : UdpPort(own));
    EXPECT_NE(lc.public_port, UdpPort(stranger));
    close(own);
    close(stranger);
  }
}

sig::Raw2 Other(const sig::Raw2& rtr) {
  return {static_cast<uint8_t>(rtr[0] ^ 1), rtr[1]};
}

// After kA's relogin on `back` was accepted: its `old` connection gets closed and the room holds
// `host` and kA again (waits until `deadline`).
void ExpectReplaced(zovavir::SignallingServer& server, Conn& old, Conn& back, const std::string& host,
                    std::chrono::steady_clock::time_point deadline, const char* still_open) {
  while (!old.closed() && std::chrono::steady_clock::now() < deadline)
    old.Next(100);
  EXPECT_TRUE(old.closed()) << still_open;
  while (server.RoomMembers(kRoom).size() != 2 && std::chrono::steady_clock::now() < deadline)
    back.Next(10);
  EXPECT_EQ(server.RoomMembers(kRoom), (std::vector<std::string>{host, kA}));
}

// A relogin from `source` for kA; the server's answer (1 = accepted).
uint8_t ReloginFrom(int port, const char* source, const sig::Raw2& rtr,
                    std::unique_ptr<Conn>* keep = nullptr) {
  auto c = std::make_unique<Conn>(port, source);
  c->Send(sig::Build(sig::ReloginReq{kA, kRoom, rtr}));
  sig::Bytes r = c->NextStarting({5, sig::kSrvReloginRsp});
  uint8_t result = 0xFF;
  EXPECT_TRUE(sig::ParseResultByte(r.data(), r.size(), sig::kSrvReloginRsp, &result)) << source;
  if (keep) *keep = std::move(c);
  return result;
}

// A lost member comes back with a relogin that carries the credential its entry got, from any
// address (its network may have changed); a wrong credential is refused even from its own
// address, and a relogin while the member is back is refused.
TEST_F(ServerProtocol, ARelogInNeedsTheCredentialOfTheMembersEntry) {
  const std::string kB = "00000000002";
  Conn host(server_.port());
  Enter(host, kB, 1);
  sig::Raw2 rtr{};
  {
    Conn member(server_.port(), "127.0.0.1");
    Enter(member, kA, 2, kRoom, &rtr);
  }  // the connection drops: the member is lost
  ASSERT_FALSE(host.NextStarting({sig::kRoomMemberOffline}).empty());
  EXPECT_EQ(ReloginFrom(server_.port(), "127.0.0.1", Other(rtr)), 0);
  EXPECT_EQ(server_.RoomMembers(kRoom), std::vector<std::string>{kB});
  std::unique_ptr<Conn> back;
  ASSERT_EQ(ReloginFrom(server_.port(), "127.0.0.2", rtr, &back), 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server_.RoomMembers(kRoom).size() != 2 && std::chrono::steady_clock::now() < deadline)
    back->Next(10);  // it joins the room right after the answer
  EXPECT_EQ(server_.RoomMembers(kRoom), (std::vector<std::string>{kB, kA}));
  EXPECT_EQ(ReloginFrom(server_.port(), "127.0.0.1", rtr), 0);
}

class ServerQuickSilence : public ServerProtocol {
 protected:
  zovavir::SignallingConfig Config() override {
    zovavir::SignallingConfig c;
    c.silent_in_room_s = 1;
    return c;
  }
};

// A member whose network changed comes back before the server noticed its old connection drop:
// once that connection has fallen silent, the relogin takes its place and closes it.
TEST_F(ServerQuickSilence, ARelogInTakesThePlaceOfASilentConnection) {
  const std::string kB = "00000000002";
  Conn host(server_.port());
  Enter(host, kB, 1);
  Conn old(server_.port(), "127.0.0.1");
  sig::Raw2 rtr{};
  Enter(old, kA, 2, kRoom, &rtr);
  std::unique_ptr<Conn> back;
  uint8_t result = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((result = ReloginFrom(server_.port(), "127.0.0.2", rtr, &back)) != 1 &&
         std::chrono::steady_clock::now() < deadline)
    back->Next(200);  // nothing comes: a pause before the next try
  ASSERT_EQ(result, 1);
  ExpectReplaced(server_, old, *back, kB, deadline, "the silent connection stays open");
}

// A member's own relogin from the address of its connection comes in while that connection still
// seems alive (the SDK asks for a relogin before its old connection has closed), and closes it.
TEST_F(ServerProtocol, ARelogInFromTheMembersOwnAddressTakesThePlaceOfItsLiveConnection) {
  const std::string kB = "00000000002";
  Conn host(server_.port());
  Enter(host, kB, 1);
  Conn old(server_.port(), "127.0.0.1");
  sig::Raw2 rtr{};
  Enter(old, kA, 2, kRoom, &rtr);
  std::unique_ptr<Conn> back;
  ASSERT_EQ(ReloginFrom(server_.port(), "127.0.0.1", rtr, &back), 1) << "the member's own relogin was refused";
  ExpectReplaced(server_, old, *back, kB, std::chrono::steady_clock::now() + std::chrono::seconds(20),
                 "the replaced connection stays open");
}

// The offline notice names whether the leaving member was the host, however it leaves.
TEST_F(ServerProtocol, TheOfflineNoticeCarriesTheLeavingMembersHostFlag) {
  const std::string kB = "00000000002";
  struct Case {
    const char* how;
    bool host_leaves;
    bool drop;  // the connection is lost instead of a clean leave
  } cases[] = {{"host leaves", true, false},
               {"participant leaves", false, false},
               {"host is lost", true, true},
               {"participant is lost", false, true}};
  int room = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const std::string id = "0000000800" + std::to_string(room++);
    auto host = std::make_unique<Conn>(server_.port());
    Enter(*host, kA, 1, id);
    auto member = std::make_unique<Conn>(server_.port());
    Enter(*member, kB, 2, id);
    std::unique_ptr<Conn>& leaving = c.host_leaves ? host : member;
    Conn& staying = c.host_leaves ? *member : *host;
    if (c.drop)
      leaving.reset();
    else
      leaving->Send(sig::BuildLeaveNode(id));
    sig::Bytes off = staying.NextStarting({sig::kRoomMemberOffline});
    sig::MemberOffline m;
    ASSERT_TRUE(sig::Parse(off.data(), off.size(), &m));
    EXPECT_EQ(m.number, c.host_leaves ? kA : kB);
    EXPECT_EQ(m.host_flag, c.host_leaves ? 1 : 0);
  }
}

class ServerShortGrace : public ServerPasses {
 protected:
  zovavir::SignallingConfig Config() override {
    zovavir::SignallingConfig c = ServerPasses::Config();
    c.relogin_grace_s = 1;
    return c;
  }
};

// A lost host that does not come back ends its meeting once the grace time is over, without
// waiting for some later connection to arrive.
TEST_F(ServerShortGrace, ALostMembersRoomEndsByTime) {
  {
    Conn host(server_.port());
    ASSERT_EQ(LoginResultOf(host, kA, passes_.Issue(kA, kRoom, 600, true)), 0);
    host.Send(sig::Build(sig::CallReq{kA, kRoom, 0, 1}));
    ASSERT_FALSE(host.NextStarting({5, 0x13}).empty());
    sig::CreateNodeReq n;
    n.own = kA;
    host.Send(sig::Build(n));
    ASSERT_FALSE(host.NextStarting({sig::kRoomRouteTable}).empty());
  }  // lost
  EXPECT_TRUE(WaitEnded(kRoom));
  EXPECT_FALSE(server_.RoomInUse(kRoom));
}

}  // namespace
