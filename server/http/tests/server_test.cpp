// The listeners over real loopback sockets on ephemeral ports: HTTP keep-alive, limits, and
// the websocket push of a meeting's opening.
#include "server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "descriptor_flood.h"

using nlohmann::json;
using namespace zovavir::http;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    store_ = Store::Open(":memory:", &error);
    ASSERT_TRUE(store_) << error;
    store_->SetHashCost(1, 8 << 10);
    host_ = store_->CreateUser("host@x.org", "hostpass", "Host");
    MeetingRecord m;
    m.code = "00012345678";
    m.title = "T";
    m.compereId = host_;
    ASSERT_TRUE(store_->CreateMeeting(&m));
    ApiConfig config;
    api_ = std::make_unique<Api>(*store_, config, [this](const std::string& code) { server_->Notify(code); });
    server_ = std::make_unique<HttpServer>(*api_, [this](const std::string& code) {
      auto m = store_->FindMeeting(code);
      return !m ? -1 : m->opened ? 1 : 0;
    });
    ASSERT_TRUE(server_->Listen("127.0.0.1", 0, 0, &error)) << error;
    server_->Run(2);
  }
  void TearDown() override { server_->Stop(); }

  // A guest's entry into `code` from this address, as the client makes it before it waits; the
  // answer's code (304: wait for the opening).
  int AskToEnter(const std::string& code) {
    const json body = {{"ntspheader", {{"token", ""}, {"name", "Guest"}}}, {"zovavir", {{"zovavirCode", code}}}};
    const Response r = api_->Handle(Request{"POST", "/duz/zovavir/into", body.dump(), "", "127.0.0.1"});
    return json::parse(r.body, nullptr, false)["ntspheader"].value("code", -1);
  }

  // A websocket client waiting on `code` after its entry was told to wait (`ask`); returns once
  // the server has registered it.
  std::unique_ptr<websocket::stream<tcp::socket>> Wait(const std::string& code, bool ask = true) {
    if (ask) EXPECT_EQ(AskToEnter(code), 304) << code;
    auto ws = std::make_unique<websocket::stream<tcp::socket>>(ioc_);
    ws->next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server_->wsPort()));
    ws->handshake("127.0.0.1", "/duz/websocket?zovavirCode=" + code);
    ws->text(true);
    ws->write(net::buffer(std::string()));  // the client's first, empty message
    return ws;
  }

  net::io_context ioc_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Api> api_;
  std::unique_ptr<HttpServer> server_;
  int64_t host_ = 0;
};

TEST_F(ServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  tcp::socket s(ioc_);
  s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server_->httpPort()));
  beast::flat_buffer buf;
  for (int i = 0; i < 3; ++i) {
    bhttp::request<bhttp::string_body> req(bhttp::verb::post, "/duz/version/new", 11);
    req.set(bhttp::field::content_type, "application/json;charset=UTF-8");
    req.body() = R"({"ntspheader":{"version":"2.0.1","device":"pc","token":""}})";
    req.prepare_payload();
    bhttp::write(s, req);
    bhttp::response<bhttp::string_body> res;
    bhttp::read(s, buf, res);
    EXPECT_EQ(res.result_int(), 200);
    EXPECT_EQ(json::parse(res.body())["version"]["appVersion"], 220);
  }
}

TEST_F(ServerTest, OversizedBodyIsRefusedAndTheServerStaysUp) {
  tcp::socket s(ioc_);
  s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server_->httpPort()));
  const std::string head = "POST /duz/tvmuser/login HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999\r\n\r\n";
  net::write(s, net::buffer(head));
  beast::flat_buffer buf;
  bhttp::response<bhttp::string_body> res;
  bhttp::read(s, buf, res);
  EXPECT_EQ(res.result(), bhttp::status::payload_too_large);

  // Garbage instead of HTTP closes that connection only.
  tcp::socket g(ioc_);
  g.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server_->httpPort()));
  net::write(g, net::buffer(std::string("\x01\x02 garbage\r\n\r\n")));
  char c;
  beast::error_code ec;
  g.read_some(net::buffer(&c, 1), ec);
  EXPECT_TRUE(ec);

  tcp::socket ok(ioc_);
  ok.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server_->httpPort()));
  bhttp::request<bhttp::string_body> req(bhttp::verb::get, "/arrange/index.html", 11);
  bhttp::write(ok, req);
  bhttp::response<bhttp::string_body> page;
  bhttp::read(ok, buf, page);
  EXPECT_EQ(page.result_int(), 200);
}

TEST_F(ServerTest, WaitersGetTheOpeningPushedOnce) {
  MeetingRecord m;
  m.code = "00099999999";
  m.title = "U";
  m.compereId = host_;
  ASSERT_TRUE(store_->CreateMeeting(&m));
  auto a = Wait("12345678");  // padded by the server as the client pads it
  auto b = Wait("00012345678");
  auto other = Wait("00099999999");
  // Wait until both are registered before opening.
  while (server_->Waiting("00012345678") < 2)
    std::this_thread::yield();
  ASSERT_TRUE(api_->OpenMeeting("00012345678"));
  for (auto* ws : {a.get(), b.get()}) {
    beast::flat_buffer buf;
    ws->read(buf);
    const std::string text = beast::buffers_to_string(buf.data());
    EXPECT_NE(text.find("00012345678"), std::string::npos) << text;
  }
  // The other meeting's waiter hears nothing; closing it is clean.
  other->close(websocket::close_code::normal);
  while (server_->Waiting("00099999999") != 0)
    std::this_thread::yield();
}

TEST_F(ServerTest, AWaiterConnectingAfterTheOpeningIsToldAtOnce) {
  ASSERT_EQ(AskToEnter("00012345678"), 304);
  ASSERT_TRUE(api_->OpenMeeting("00012345678"));
  auto ws = Wait("00012345678", false);
  beast::flat_buffer buf;
  ws->read(buf);
  EXPECT_NE(beast::buffers_to_string(buf.data()).find("00012345678"), std::string::npos);
}

TEST_F(ServerTest, BadUpgradesAreRefused) {
  // A code longer than 11 digits is refused rather than taken for the meeting of its last 11.
  for (const char* target : {"/other?zovavirCode=1", "/duz/websocket", "/duz/websocket?zovavirCode=12a",
                             "/duz/websocket?zovavirCode=100012345678"}) {
    websocket::stream<tcp::socket> ws(ioc_);
    ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server_->wsPort()));
    beast::error_code ec;
    ws.handshake("127.0.0.1", target, ec);
    EXPECT_TRUE(ec) << target;
  }
}

TEST_F(ServerTest, WaitersNeedAMeetingAndAreCapped) {
  auto refused = [this](const std::string& code) {
    websocket::stream<tcp::socket> ws(ioc_);
    ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server_->wsPort()));
    beast::error_code ec;
    ws.handshake("127.0.0.1", "/duz/websocket?zovavirCode=" + code, ec);
    return static_cast<bool>(ec);
  };
  EXPECT_TRUE(refused("00055555555"));  // no such meeting
  server_->SetLimits(100, 2, 64);
  auto a = Wait("00012345678");
  auto b = Wait("00012345678");
  EXPECT_TRUE(refused("00012345678"));  // a third from the same address
  b->close(websocket::close_code::normal);
  while (server_->Waiting("00012345678") != 1)
    std::this_thread::yield();
  auto c = Wait("00012345678");  // the place is free again
  EXPECT_EQ(server_->Waiting("00012345678"), 2u);
}

TEST_F(ServerTest, SignInsBeyondTheQueueBoundAreAnsweredBusyAtOnce) {
  server_->SetLimits(100, 50, 0);
  tcp::socket s(ioc_);
  s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server_->httpPort()));
  bhttp::request<bhttp::string_body> req(bhttp::verb::post, "/duz/tvmuser/login", 11);
  req.body() =
      R"({"ntspheader":{"token":""},"user":{"username":"host@x.org","password":"hostpass"},"type":0})";
  req.prepare_payload();
  bhttp::write(s, req);
  beast::flat_buffer buf;
  bhttp::response<bhttp::string_body> res;
  bhttp::read(s, buf, res);
  EXPECT_EQ(res.result_int(), 503);
  EXPECT_EQ(json::parse(res.body())["ntspheader"]["code"], 503);
  // Cheap requests are still served.
  bhttp::request<bhttp::string_body> v(bhttp::verb::post, "/duz/version/new", 11);
  v.body() = "{}";
  v.prepare_payload();
  bhttp::write(s, v);
  bhttp::response<bhttp::string_body> vr;
  bhttp::read(s, buf, vr);
  EXPECT_EQ(vr.result_int(), 200);
}

TEST_F(ServerTest, AcceptPausesWhenFileDescriptorsRunOut) {
  // A client connection waits in the backlog while every descriptor is taken.
  tcp::socket client(ioc_);
  client.open(tcp::v4());
  corvane::testing::DescriptorFlood flood;
  ASSERT_TRUE(flood.ok());
  client.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server_->httpPort()));
  // Without a pause the accept loop would fail thousands of times in this time.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const uint64_t failures = server_->AcceptFailures();
  ASSERT_TRUE(flood.Release());
  EXPECT_GE(failures, 1u);
  EXPECT_LE(failures, 20u);
  // Once descriptors are free the waiting connection is served.
  bhttp::request<bhttp::string_body> v(bhttp::verb::post, "/duz/version/new", 11);
  v.body() = "{}";
  v.prepare_payload();
  bhttp::write(client, v);
  beast::flat_buffer buf;
  bhttp::response<bhttp::string_body> vr;
  bhttp::read(client, buf, vr);
  EXPECT_EQ(vr.result_int(), 200);
}

// One address cannot hold every descriptor with idle connections: beyond its bound a new
// connection is closed as it arrives, and a freed place can be taken again.
TEST_F(ServerTest, IdleConnectionsArePerAddressBounded) {
  server_->SetConnectionLimit(3);
  std::vector<std::unique_ptr<tcp::socket>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<tcp::socket>(ioc_));
    idle.back()->connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server_->httpPort()));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (server_->ConnectionsOf("127.0.0.1") < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(server_->ConnectionsOf("127.0.0.1"), 3u);
  auto version = [](tcp::socket& s, beast::error_code& ec) {
    bhttp::request<bhttp::string_body> v(bhttp::verb::post, "/duz/version/new", 11);
    v.body() = "{}";
    v.prepare_payload();
    bhttp::write(s, v, ec);
    beast::flat_buffer buf;
    bhttp::response<bhttp::string_body> res;
    if (!ec) bhttp::read(s, buf, res, ec);
    return ec ? 0 : res.result_int();
  };
  {
    tcp::socket extra(ioc_);
    extra.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server_->httpPort()));
    beast::error_code ec;
    EXPECT_EQ(version(extra, ec), 0u);
    EXPECT_TRUE(ec);
  }
  idle.front()->close();
  idle.erase(idle.begin());
  while (server_->ConnectionsOf("127.0.0.1") > 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  tcp::socket again(ioc_);
  again.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server_->httpPort()));
  beast::error_code ec;
  EXPECT_EQ(version(again, ec), 200u) << ec.message();
}

// The websocket's 404 against 101 tells whether a code exists: it counts as a look-up of an
// unknown code, and once the address has used those up even an existing code is refused.
TEST_F(ServerTest, UpgradesToUnknownCodesAreLimitedLikeEntries) {
  ApiConfig config = api_->config();
  config.unknownCodesPerAddress = 2;
  api_->Reconfigure(config);
  auto status = [this](const std::string& code) {
    tcp::socket s(ioc_);
    s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server_->wsPort()));
    bhttp::request<bhttp::empty_body> req(bhttp::verb::get, "/duz/websocket?zovavirCode=" + code, 11);
    req.set(bhttp::field::host, "127.0.0.1");
    req.set(bhttp::field::upgrade, "websocket");
    req.set(bhttp::field::connection, "upgrade");
    req.set(bhttp::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    req.set(bhttp::field::sec_websocket_version, "13");
    bhttp::write(s, req);
    beast::flat_buffer buf;
    bhttp::response_parser<bhttp::empty_body> res;
    res.skip(true);
    bhttp::read_header(s, buf, res);
    return res.get().result_int();
  };
  ASSERT_EQ(AskToEnter("00012345678"), 304);
  EXPECT_EQ(status("00012345678"), 101u);
  EXPECT_EQ(status("00055555551"), 404u);
  EXPECT_EQ(status("00055555552"), 404u);
  EXPECT_EQ(status("00012345678"), 429u);
}

}  // namespace

namespace {

// One request on a fresh connection from `source` (any 127.x address reaches the loopback
// listener); the reply's status and body, or status 0 when none came within `limit` (a
// stuck server, so that a fault fails the test instead of hanging it).
std::pair<int, std::string> Exchange(int port, const std::string& source, const std::string& path,
                                     const std::string& body,
                                     std::chrono::seconds limit = std::chrono::seconds(60)) {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.socket().open(tcp::v4());
  stream.socket().bind(tcp::endpoint(net::ip::make_address(source), 0));
  auto req = std::make_shared<bhttp::request<bhttp::string_body>>(bhttp::verb::post, path, 11);
  req->body() = body;
  req->prepare_payload();
  beast::flat_buffer buf;
  bhttp::response<bhttp::string_body> res;
  int status = 0;
  stream.expires_after(limit);
  stream.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)),
                       [&](beast::error_code ec) {
                         if (ec) return;
                         bhttp::async_write(stream, *req, [&](beast::error_code wec, size_t) {
                           if (wec) return;
                           bhttp::async_read(stream, buf, res, [&](beast::error_code rec, size_t) {
                             if (!rec) status = res.result_int();
                           });
                         });
                       });
  ioc.run();
  return {status, res.body()};
}

int SignInCode(int port, const std::string& source, const std::string& account, const std::string& password) {
  const json body = {{"ntspheader", {{"token", ""}}},
                     {"user", {{"username", account}, {"password", password}}},
                     {"type", 0}};
  auto [status, reply] = Exchange(port, source, "/duz/tvmuser/login", body.dump());
  if (status != 200) return -status;
  return json::parse(reply, nullptr, false)["ntspheader"].value("code", -1);
}

}  // namespace

// Strangers trying wrong passwords from address after address keep the account's paced check
// busy; its owner, signing in from where she signed in before, still gets in every time.
TEST_F(ServerTest, StrangersFailingFromManyAddressesDoNotKeepTheOwnerOut) {
  ApiConfig c = api_->config();
  c.failedSignInsPerAddress = 3;
  c.failedSignInsPerAccount = 5;
  c.signInPaceSeconds = 3600;  // one paced check for the whole test: no clock in play
  api_->Reconfigure(c);
  const int port = server_->httpPort();
  ASSERT_EQ(SignInCode(port, "127.0.0.1", "host@x.org", "hostpass"), 200);
  int next = 2;
  auto stranger = [&] {
    return SignInCode(port, "127.0.1." + std::to_string(next++), "host@x.org", "wrong");
  };
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(stranger(), 401) << i;
  for (int round = 0; round < 10; ++round) {
    const int tried = stranger();  // the first of these takes the paced check
    EXPECT_TRUE(tried == 401 || tried == 429) << tried;
    EXPECT_EQ(SignInCode(port, "127.0.0.1", "host@x.org", "hostpass"), 200) << "round " << round;
  }
  // An address the account never signed in from shares the paced check: guessing stays slow.
  EXPECT_EQ(SignInCode(port, "127.0.2.1", "host@x.org", "hostpass"), 429);
}

// Uploaded pictures are decoded on threads of their own: while every decoding thread is busy
// with a big picture, cheap requests are answered.
TEST_F(ServerTest, CheapRequestsAreAnsweredWhilePicturesDecode) {
  std::mutex mutex;
  std::condition_variable changed;
  int decoding = 0;
  bool release = false;
  ApiConfig c = api_->config();
  c.avatarCheck = [&](const std::string&) {
    std::unique_lock<std::mutex> lock(mutex);
    ++decoding;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    return true;
  };
  api_->Reconfigure(c);
  auto let_go = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
    changed.notify_all();
  };
  const int port = server_->httpPort();
  json login = {{"ntspheader", {{"token", ""}}},
                {"user", {{"username", "host@x.org"}, {"password", "hostpass"}}},
                {"type", 0}};
  const json signed_in = json::parse(Exchange(port, "127.0.0.1", "/duz/tvmuser/login", login.dump()).second);
  const std::string token = signed_in["data"].value("token", "");
  ASSERT_FALSE(token.empty()) << signed_in.dump();
  const json upload = {{"ntspheader", {{"token", token}}}, {"imgbase64Str", "eHl6"}};
  // More uploads than there are I/O threads (two).
  std::vector<std::thread> uploads;
  std::vector<int> statuses(4, 0);
  for (size_t i = 0; i < statuses.size(); ++i)
    uploads.emplace_back([&, i] {
      statuses[i] =
          Exchange(port, "127.0.0." + std::to_string(10 + i), "/duz/upload/imgUpload", upload.dump()).first;
    });
  {
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return decoding >= 2; }))
        << "decodes under way: " << decoding;
  }
  const auto cheap = Exchange(port, "127.0.0.2", "/duz/version/new", "{}", std::chrono::seconds(30));
  int held = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    held = decoding;
  }
  let_go();
  for (auto& t : uploads)
    t.join();
  EXPECT_EQ(cheap.first, 200) << "a cheap request waited for the decodes";
  EXPECT_EQ(held, 2) << "decodes started while the cheap request ran";
  for (int s : statuses)
    EXPECT_EQ(s, 200);
}

namespace {

// Face checks and avatar uploads each run on a lane of their own: while every thread of the lane
// is busy, password sign-ins are answered; one address holds at most its share of the lane; and
// beyond the requests running, only the waiting places are taken before "busy" is answered.
TEST_F(ServerTest, PictureLanesRunApartWithBoundsPerAddressAndWaiting) {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  bool release = false;
  auto hold = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    ++running;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  };
  ApiConfig c = api_->config();
  c.faceCheck = [&](const std::string&) {
    hold();
    return 0;
  };
  c.avatarCheck = [&](const std::string&) {
    hold();
    return true;
  };
  api_->Reconfigure(c);
  const int port = server_->httpPort();
  const json login = {{"ntspheader", {{"token", ""}}},
                      {"user", {{"username", "host@x.org"}, {"password", "hostpass"}}},
                      {"type", 0}};
  const std::string token =
      json::parse(Exchange(port, "127.0.0.1", "/duz/tvmuser/login", login.dump()).second)["data"].value(
          "token", "");
  ASSERT_FALSE(token.empty());
  struct Lane {
    const char* what;
    std::string path, body;
    std::function<void()> bound;  // 2 threads, 1 waiting, 2 per address
  } lanes[] = {
      {"face checks", "/user/faceSignInAuthorize",
       "deviceNo=736482594358&faceImgBase=%2F9j%2F4AAQSkZJRg%3D%3D&fileEncryType=00",
       [&] { server_->SetFaceLimits(2, 1, 2); }},
      {"avatar uploads", "/duz/upload/imgUpload",
       json({{"ntspheader", {{"token", token}}}, {"imgbase64Str", "eHl6"}}).dump(),
       [&] { server_->SetPictureLimits(2, 1, 2); }},
  };
  for (auto& lane : lanes) {
    SCOPED_TRACE(lane.what);
    lane.bound();
    {
      std::lock_guard<std::mutex> lock(mutex);
      running = 0;
      release = false;
    }
    auto send = [&](const std::string& from) { return Exchange(port, from, lane.path, lane.body).first; };
    std::vector<std::thread> held;
    std::vector<std::atomic<int>> statuses(4);
    for (int i = 0; i < 2; ++i)
      held.emplace_back([&, i] { statuses[i] = send("127.0.0.20"); });
    {
      std::unique_lock<std::mutex> lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return running == 2; }))
          << "requests running: " << running;
    }
    EXPECT_EQ(send("127.0.0.20"), 503) << "a third request of one address";
    // One waiting place: of two further addresses, one waits and one is told "busy".
    held.emplace_back([&] { statuses[2] = send("127.0.0.21"); });
    held.emplace_back([&] { statuses[3] = send("127.0.0.22"); });
    EXPECT_EQ(SignInCode(port, "127.0.0.2", "host@x.org", "hostpass"), 200)
        << "a sign-in while the lane is full";
    // The busy answer comes at once; the waiting one only once the lane moves on.
    auto busy = [&] { return (statuses[2] == 503) + (statuses[3] == 503); };
    for (int i = 0; i < 600 && busy() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(busy(), 1) << "no busy answer to the two further addresses";
    {
      std::lock_guard<std::mutex> lock(mutex);
      EXPECT_EQ(running, 2) << "requests ran beyond the lane's threads";
      release = true;
      changed.notify_all();
    }
    for (auto& t : held)
      t.join();
    EXPECT_EQ(statuses[0], 200);
    EXPECT_EQ(statuses[1], 200);
    EXPECT_EQ(statuses[2] + statuses[3], 200 + 503) << statuses[2] << " " << statuses[3];
  }
}

}  // namespace
