// Loopback runs: the signalling server in this process and real ostrel-cli processes driving
// Ostrel against it over 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

#include "cli_process.h"
#include "corvane/datadir.h"
#include "zovavir/entry_pass.h"
#include "zovavir/signalling.h"

namespace {

const std::string kHost = "00000000001";
const std::string kBob = "00000000002";
const std::string kCarol = "00000000003";
const std::string kRoom = "4321";
const std::string kRoomId = "00000004321";

class Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    zovavir::SignallingConfig c;
    c.nat_wait_ms = 5000;  // the clients' keep-alives end the wait as soon as they arrive
    std::string error;
    ASSERT_TRUE(server_.Start(c, &error)) << error;
  }

  // Starts a client and waits until it is in the room (its own entry announced).
  std::unique_ptr<CliProcess> Join(const std::string& number, const std::string& name, bool host,
                                   const std::string& scale = "10", const std::string& password = "000000") {
    std::vector<std::string> args = {"--port",     std::to_string(server_.port()),
                                     "--number",   number,
                                     "--room",     kRoom,
                                     "--name",     name,
                                     "--password", password};
    if (host) args.push_back("--host");
    auto cli = std::make_unique<CliProcess>(args, std::vector<std::string>{"OSTREL_TIME_SCALE=" + scale},
                                            corvane::DataPath("cli-" + number + ".log"));
    return cli;
  }

  // In the room, with the room's answer in hand: the server sends the room's lists before the
  // answer that carries the relogin credential, so a connection cut on seeing the lists alone
  // could come back without it. The route table follows the answer on the same connection; the
  // SDK tells its arrival as run-log step 11.
  static void ExpectInRoom(CliProcess& cli, const std::string& number) {
    ASSERT_GE(cli.WaitFor("MSG 4 emMsgType_LogonSuccess"), 0) << cli.Dump();
    ASSERT_GE(cli.WaitFor("MSG 15 emMsgType_CalledAnswer " + kRoomId), 0) << cli.Dump();
    ASSERT_GE(cli.WaitFor(number + ":"), 0) << cli.Dump();
    ASSERT_TRUE(cli.Seen("MSG 57 emMsgType_RunLog 11")) << cli.Dump();
  }

  zovavir::SignallingServer server_;
};

TEST_F(Loopback, MembersArriveGetRightsAreRemovedAndLeave) {
  auto host = Join(kHost, "Host", true);
  ExpectInRoom(*host, kHost);
  auto bob = Join(kBob, "Bob", false);
  ExpectInRoom(*bob, kBob);
  auto carol = Join(kCarol, "Carol", false);
  ExpectInRoom(*carol, kCarol);

  // Arrivals reach the earlier members in joining order; the newcomer gets the whole room.
  int bob_on = host->WaitFor("MSG 38 emMsgType_MemberOnLine 1 " + kBob);
  int carol_on = host->WaitFor("MSG 38 emMsgType_MemberOnLine 1 " + kCarol);
  EXPECT_GE(bob_on, 0);
  EXPECT_GT(carol_on, bob_on) << host->Dump();
  EXPECT_GE(carol->Find("MSG 38 emMsgType_MemberOnLine 3 " + kHost + ":1:role1"), 0) << carol->Dump();
  EXPECT_GE(host->WaitFor("MSG 49 emMsgType_OnLineUserCnt 3"), 0);

  // Grant and withdraw video: every member hears both.
  host->Send("grant " + kBob + " video");
  host->Send("revoke " + kBob);
  for (CliProcess* c : {host.get(), bob.get(), carol.get()}) {
    EXPECT_GE(c->WaitFor("MSG 40 emMsgType_MemberAuthorize " + kBob + " video 1"), 0) << c->Dump();
    EXPECT_GE(c->WaitFor("MSG 41 emMsgType_MemberDeauthorize " + kBob), 0) << c->Dump();
  }
  host->Send("grant " + kCarol + " desk");
  EXPECT_GE(carol->WaitFor("MSG 40 emMsgType_MemberAuthorize " + kCarol + " desk 1"), 0) << carol->Dump();

  // A participant may not remove anyone: the server drops it; the status that follows arrives
  // at the host with no removal before it.
  bob->Send("kick " + kHost);
  bob->Send("status after-kick");
  ASSERT_GE(host->WaitFor("MSG 43 emMsgType_MemberRoomStatus after-kick"), 0) << host->Dump();
  EXPECT_EQ(host->Find("MSG 69"), -1);

  // The host removes Carol: only Carol's call ends, and the others see her leave.
  host->Send("kick " + kCarol);
  EXPECT_GE(carol->WaitFor("MSG 69 emMsgType_KickOffUser " + kCarol), 0) << carol->Dump();
  EXPECT_EQ(carol->WaitExit(), 0);
  EXPECT_GE(host->WaitFor("MSG 39 emMsgType_MemberOffline " + kCarol + " host=0"), 0) << host->Dump();
  EXPECT_GE(bob->WaitFor("MSG 39 emMsgType_MemberOffline " + kCarol), 0) << bob->Dump();
  EXPECT_EQ(bob->Find("MSG 69"), -1);
  // She held the desktop right: it goes back to everybody, and the room hears it.
  for (CliProcess* c : {host.get(), bob.get()})
    EXPECT_GE(c->WaitFor("MSG 40 emMsgType_MemberAuthorize 00000000000 desk 1"), 0) << c->Dump();

  // Closing sends the leave message and ends the process with code 0.
  bob->Send("close");
  EXPECT_EQ(bob->WaitExit(), 0);
  EXPECT_GE(host->WaitFor("MSG 39 emMsgType_MemberOffline " + kBob + " host=0"), 0) << host->Dump();
  EXPECT_GE(host->WaitFor("MSG 49 emMsgType_OnLineUserCnt 1"), 0);
  EXPECT_EQ(host->Find("MSG 6 emMsgType_NetDisconnect"), -1) << host->Dump();
  host->CloseInput();
  EXPECT_EQ(host->WaitExit(), 0);
  EXPECT_TRUE(server_.RoomMembers(kRoomId).empty());
}

TEST_F(Loopback, DroppedConnectionLogsOnAgainAndIsBackInTheRoom) {
  auto host = Join(kHost, "Host", true);
  ExpectInRoom(*host, kHost);
  auto bob = Join(kBob, "Bob", false);
  ExpectInRoom(*bob, kBob);
  ASSERT_GE(host->WaitFor("MSG 38 emMsgType_MemberOnLine 1 " + kBob), 0);

  ASSERT_TRUE(server_.DropConnection(kBob));
  EXPECT_GE(host->WaitFor("MSG 39 emMsgType_MemberOffline " + kBob), 0) << host->Dump();
  EXPECT_GE(bob->WaitFor("MSG 46 emMsgType_ReLogin"), 0) << bob->Dump();
  EXPECT_GE(bob->WaitFor("MSG 38 emMsgType_MemberOnLine 2 " + kHost), 0) << bob->Dump();
  EXPECT_GE(bob->WaitFor("MSG 66 emMsgType_ReloginSyncInfoEnd"), 0) << bob->Dump();
  EXPECT_GE(host->WaitFor("MSG 38 emMsgType_MemberOnLine 1 " + kBob + ":2:"), 0) << host->Dump();
  EXPECT_EQ(bob->Find("MSG 6 emMsgType_NetDisconnect"), -1) << bob->Dump();
  EXPECT_EQ(server_.RoomMembers(kRoomId), (std::vector<std::string>{kHost, kBob}));

  // Commands work again after the relogin.
  host->Send("grant " + kBob + " video");
  EXPECT_GE(bob->WaitFor("MSG 40 emMsgType_MemberAuthorize " + kBob + " video 1"), 0) << bob->Dump();

  // The room's host comes back as the host.
  ASSERT_TRUE(server_.DropConnection(kHost));
  EXPECT_GE(host->WaitFor("MSG 46 emMsgType_ReLogin"), 0) << host->Dump();
  EXPECT_GE(bob->WaitFor("MSG 38 emMsgType_MemberOnLine 1 " + kHost + ":1:role1"), 0) << bob->Dump();

  // The participant asks for a relogin itself: the room is rebuilt the same way.
  bob->Send("relogin");
  EXPECT_GE(bob->WaitFor("MSG 46 emMsgType_ReLogin"), 0) << bob->Dump();
  EXPECT_GE(bob->WaitFor("MSG 66 emMsgType_ReloginSyncInfoEnd"), 0) << bob->Dump();
  EXPECT_GE(host->WaitFor("MSG 38 emMsgType_MemberOnLine 1 " + kBob + ":2:"), 0) << host->Dump();
  EXPECT_EQ(bob->Find("MSG 6 emMsgType_NetDisconnect"), -1) << bob->Dump();
  bob->CloseInput();
  host->CloseInput();
  EXPECT_EQ(bob->WaitExit(), 0);
  EXPECT_EQ(host->WaitExit(), 0);
}

// Stands between clients and the server like a network path: each connection it accepts goes on
// to the server from the next address of the loopback range (127.0.0.1, .2, ...), as a client
// whose network changed comes from a new address. Cut() stops the paths that stand: nothing
// passes on them any more, but their sockets stay open, so the server notices nothing.
class NetworkPath {
 public:
  explicit NetworkPath(int server_port) : server_port_(server_port) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 8) != 0) return;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &l);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~NetworkPath() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (const auto& p : paths_) {
      close(p.client);
      close(p.server);
    }
    close(listen_);
  }
  int port() const { return port_; }
  void Cut() { cut_ = paths_count_.load(); }

 private:
  struct Path {
    int client, server;
  };
  void Run() {
    std::vector<uint8_t> buf(65536);
    while (!stop_) {
      const int cut = cut_;
      std::vector<pollfd> pf{{listen_, POLLIN, 0}};
      const size_t live = paths_.size();
      for (size_t i = 0; i < live; ++i)
        if (static_cast<int>(i) >= cut) {
          pf.push_back({paths_[i].client, POLLIN, 0});
          pf.push_back({paths_[i].server, POLLIN, 0});
        }
      if (poll(pf.data(), pf.size(), 50) <= 0) continue;
      if (pf[0].revents & POLLIN) Accept();
      for (size_t k = 1; k < pf.size(); ++k) {
        if (!(pf[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const size_t i = static_cast<size_t>(cut) + (k - 1) / 2;
        const int from = pf[k].fd, to = from == paths_[i].client ? paths_[i].server : paths_[i].client;
        const ssize_t r = recv(from, buf.data(), buf.size(), 0);
        if (r <= 0) {
          shutdown(to, SHUT_RDWR);
          continue;
        }
        send(to, buf.data(), static_cast<size_t>(r), MSG_NOSIGNAL);
      }
    }
  }
  void Accept() {
    const int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in b{};
    b.sin_family = AF_INET;
    b.sin_addr.s_addr = htonl(INADDR_LOOPBACK + static_cast<uint32_t>(paths_.size()));
    bind(s, reinterpret_cast<sockaddr*>(&b), sizeof b);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(server_port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    paths_.push_back({c, s});
    paths_count_ = static_cast<int>(paths_.size());
  }

  int server_port_, port_ = 0, listen_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> cut_{0}, paths_count_{0};
  std::vector<Path> paths_;  // the thread's own
};

class LoopbackMoving : public Loopback {
 protected:
  void SetUp() override {
    zovavir::SignallingConfig c;
    c.nat_wait_ms = 5000;
    c.silent_in_room_s = 1;  // the client's scaled heartbeats come several times a second
    std::string error;
    ASSERT_TRUE(server_.Start(c, &error)) << error;
  }
};

// A member's network changes during the meeting: its old connection falls silent without the
// server noticing, its SDK gives up on it and comes back with a relogin from a new address,
// which takes the old connection's place; the room hears the member leave and come back.
TEST_F(LoopbackMoving, ARelogInFromANewAddressTakesTheSilentConnectionsPlace) {
  auto host = Join(kHost, "Host", true);
  ExpectInRoom(*host, kHost);
  NetworkPath path(server_.port());
  auto bob = std::make_unique<CliProcess>(
      std::vector<std::string>{"--port", std::to_string(path.port()), "--number", kBob, "--room", kRoom,
                               "--name", "Bob"},
      std::vector<std::string>{"OSTREL_TIME_SCALE=10"}, corvane::DataPath("cli-moving.log"));
  ExpectInRoom(*bob, kBob);
  ASSERT_GE(host->WaitFor("MSG 38 emMsgType_MemberOnLine 1 " + kBob), 0) << host->Dump();

  path.Cut();
  EXPECT_GE(bob->WaitFor("MSG 46 emMsgType_ReLogin"), 0) << bob->Dump();
  EXPECT_GE(bob->WaitFor("MSG 66 emMsgType_ReloginSyncInfoEnd"), 0) << bob->Dump();
  EXPECT_GE(host->WaitFor("MSG 39 emMsgType_MemberOffline " + kBob), 0) << host->Dump();
  EXPECT_GE(host->WaitFor("MSG 38 emMsgType_MemberOnLine 1 " + kBob + ":2:"), 0) << host->Dump();
  EXPECT_EQ(bob->Find("MSG 6 emMsgType_NetDisconnect"), -1) << bob->Dump();
  EXPECT_EQ(server_.RoomMembers(kRoomId), (std::vector<std::string>{kHost, kBob}));
  // The room's commands reach the member on its new path.
  host->Send("grant " + kBob + " video");
  EXPECT_GE(bob->WaitFor("MSG 40 emMsgType_MemberAuthorize " + kBob + " video 1"), 0) << bob->Dump();
  bob->CloseInput();
  host->CloseInput();
  EXPECT_EQ(bob->WaitExit(), 0);
  EXPECT_EQ(host->WaitExit(), 0);
}

TEST_F(Loopback, SilentServerIsReportedAsLostNetwork) {
  auto host = Join(kHost, "Host", true, "20");
  ExpectInRoom(*host, kHost);
  ASSERT_TRUE(server_.SetSilent(kHost, true));
  // 30 s without a heartbeat answer, then 20 s of unanswered relogin (both / 20).
  EXPECT_GE(host->WaitFor("MSG 6 emMsgType_NetDisconnect", 30000), 0) << host->Dump();
  EXPECT_EQ(host->Count("MSG 6 emMsgType_NetDisconnect"), 1);
  host->CloseInput();
  EXPECT_EQ(host->WaitExit(), 0);
}

TEST_F(Loopback, WrongLogonPasswordIsRefused) {
  auto cli = Join(kBob, "Bob", false, "10", "999999");
  EXPECT_GE(cli->WaitFor("MSG 5 emMsgType_LogonFail 1"), 0) << cli->Dump();
  EXPECT_EQ(cli->Find("MSG 4 emMsgType_LogonSuccess"), -1);
  cli->CloseInput();
  EXPECT_EQ(cli->WaitExit(), 0);
}

}  // namespace

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Waits until the file holds `content`, or (contains = true) holds it somewhere.
bool WaitForFile(const std::string& path, const std::string& content, bool contains = false) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string got = ReadFile(path);
    if (contains ? got.find(content) != std::string::npos : got == content) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(LoopbackFiles, PrivateRoomDownloadsTheTwoFiles) {
  const std::string files = corvane::DataPath("srv-files");
  ASSERT_TRUE(corvane::EnsureDir(files));
  std::ofstream(files + "/desktop.bpg", std::ios::binary) << "BPG-DATA";
  const std::string audio = std::string("\x00\x00\x00\x02", 4) + "tgOK";
  std::ofstream(files + "/audio.data", std::ios::binary) << audio;
  zovavir::SignallingServer server;
  zovavir::SignallingConfig c;
  c.files_port = 0;
  c.files_dir = files;
  std::string error;
  ASSERT_TRUE(server.Start(c, &error)) << error;

  const std::string log = corvane::DataPath("cli-files.log");
  CliProcess bob(
      {"--port", std::to_string(server.port()), "--number", kBob, "--room", kRoom},
      {"OSTREL_CONFIG_HOST=127.0.0.1:" + std::to_string(server.files_port()), "OSTREL_TIME_SCALE=10"}, log);
  ASSERT_GE(bob.WaitFor(kBob + ":"), 0) << bob.Dump();
  ASSERT_TRUE(server.SendPrivateRoom(kBob));
  EXPECT_GE(bob.WaitFor("MSG 59 emMsgType_PrivateRoom"), 0) << bob.Dump();
  EXPECT_TRUE(WaitForFile(corvane::DataPath("desktop.bpg"), "BPG-DATA"));
  EXPECT_TRUE(WaitForFile(corvane::DataPath("audio.data"), audio));
  // The download's thread ends on its own (no media to play the files with); the close still
  // joins it, so that a sanitizer build has no ended thread left to report.
  EXPECT_TRUE(WaitForFile(log, "[_http]: exit http", true)) << ReadFile(log);
  bob.CloseInput();
  EXPECT_EQ(bob.WaitExit(), 0) << bob.Dump();
}

// The server as zovavir-server runs it: a log-on needs the pass of the member's meeting entry.
class LoopbackPasses : public Loopback {
 protected:
  void SetUp() override {
    zovavir::SignallingConfig c;
    c.allow_shared_password = false;
    c.passes = &passes_;
    std::string error;
    ASSERT_TRUE(server_.Start(c, &error)) << error;
  }
  void TearDown() override { server_.Stop(); }
  zovavir::EntryPasses passes_;
};

TEST_F(LoopbackPasses, TheEntryPassLogsOnAndTheSharedPasswordCannotTakeTheNumber) {
  auto bob = Join(kBob, "Bob", false, "10", passes_.Issue(kBob, kRoomId, 600));
  ExpectInRoom(*bob, kBob);
  auto intruder = Join(kBob, "Mallory", false, "10", "000000");
  EXPECT_GE(intruder->WaitFor("MSG 5 emMsgType_LogonFail 1"), 0) << intruder->Dump();
  intruder->CloseInput();
  EXPECT_EQ(intruder->WaitExit(), 0);
  // Bob was not forced off.
  EXPECT_EQ(server_.RoomMembers(kRoomId), std::vector<std::string>{kBob});
  EXPECT_LT(bob->Find("emMsgType_ForceLineOff"), 0) << bob->Dump();
  bob->CloseInput();
  EXPECT_EQ(bob->WaitExit(), 0);
}

}  // namespace

namespace {

// Between the log-on result and its completion the client sends NAT keep-alives to both NAT
// ports; the server sees them from the client's media port and announces that address.
TEST_F(Loopback, NatKeepAlivesReachTheServerFromTheMediaPort) {
  auto host = Join(kHost, "Host", true);
  ExpectInRoom(*host, kHost);
  EXPECT_GE(server_.KeepAliveCount(kHost), 2u);
  const std::string from = server_.KeepAliveAddress(kHost);
  ASSERT_EQ(from.rfind("127.0.0.1:", 0), 0u) << from;
  EXPECT_NE(std::stoi(from.substr(10)), 0);
  EXPECT_EQ(server_.KeepAliveCount(kBob), 0u);
  host->CloseInput();
  EXPECT_EQ(host->WaitExit(), 0);
}

}  // namespace
