// server_http_load: drives a fresh zovavir-server (started here, on ephemeral ports, with the
// demo data) with N concurrent clients.
//
//   server_http_load [--clients 50] [--rate 1000] [--seconds 10] [--login-every 50]
//                    [--server-args "--pwhash-ops 2 ..."]
//
// Each client keeps one connection, signs in, then alternates the meeting list and the entry
// into the running demo meeting, signing in again every --login-every requests. Requests are
// sent on a fixed schedule (rate / clients per client); latency counts from the scheduled
// time, so a slow server cannot hide its queueing.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server_process.h"

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

namespace {

// Handed to the server at start-up and sent in each sign-in, so both sides use the same value.
const char kPassword[] = "bench-demo-pass";

// One blocking connection with one request in flight at a time, so a slow reply delays everything
// its thread has scheduled after it.
class Client {
 public:
  explicit Client(int port) : stream_(ioc_) {
    // This overload takes no error code, so a refused connection throws instead of giving a
    // half-made client.
    stream_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    // Turns off Nagle's algorithm, which could hold back small writes and add delay that is not
    // the server's.
    stream_.socket().set_option(tcp::no_delay(true));
  }
  // POSTs `body`; returns the parsed reply (null on a transport error).
  json Post(const std::string& path, const std::string& body) {
    bhttp::request<bhttp::string_body> req(bhttp::verb::post, path, 11);
    req.set(bhttp::field::host, "127.0.0.1");
    req.set(bhttp::field::content_type, "application/json;charset=UTF-8");
    req.keep_alive(true);
    req.body() = body;
    // Derives Content-Length from the body, so it has to come after the body is set.
    req.prepare_payload();
    beast::error_code ec;
    bhttp::write(stream_, req, ec);
    if (ec) return nullptr;
    bhttp::response<bhttp::string_body> res;
    // Bytes read beyond this response stay in buffer_ for the next read, which is why the buffer
    // lives as long as the connection.
    bhttp::read(stream_, buffer_, res, ec);
    if (ec) return nullptr;
    // With exceptions off, malformed JSON gives a discarded value, which Code() turns into -1 like
    // a null reply.
    return json::parse(res.body(), nullptr, false);
  }

 private:
  // Declared before stream_, which is constructed from it and must be destroyed first.
  net::io_context ioc_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
};

// Leaves the outer JSON object open: each caller appends its own fields, starting with a comma,
// and the closing brace.
std::string Envelope(const std::string& token) {
  return R"({"ntspheader":{"version":"2.0.1","device":"pc","token":")" + token + "\"}";
}

std::string LoginBody(const std::string& user) {
  return Envelope("") + R"(,"user":{"username":")" + user + R"(","password":")" + kPassword +
         R"("},"type":0})";
}

// Gives -1 for a null, unparsable or headerless reply, so a transport failure counts as an error
// just like a refusal.
int Code(const json& j) {
  if (!j.is_object() || !j.contains("ntspheader")) return -1;
  return j["ntspheader"].value("code", -1);
}

// kKinds is the number of kinds and sizes the arrays in Stats; kKindName must keep the same order.
enum Kind { kLogin, kList, kInto, kKinds };
const char* kKindName[] = {"login", "meeting list", "into"};

// Each client thread fills its own Stats without a lock; main reads them only after joining the
// threads.
struct Stats {
  std::vector<double> ms[kKinds];
  long errors[kKinds] = {};
};

// Takes p from 0 to 1 and picks the nearest rank: with 10 samples, 0.99 gives 8.91 + 0.5, cut to
// index 9. It sorts the caller's vector, and main relies on that for the maximum.
double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

}  // namespace

int main(int argc, char** argv) {
  int clients = 50, seconds = 10, login_every = 50;
  double rate = 1000;
  std::string server_args;
  // Options are read as flag and value pairs; an unknown flag is skipped with its value, and a
  // lone last argument is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--clients") clients = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--rate") rate = std::atof(argv[i + 1]);
    if (a == "--seconds") seconds = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--login-every") login_every = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--server-args") server_args = argv[i + 1];
  }
  std::vector<std::string> extra;
  std::istringstream more(server_args);
  // Splits on whitespace only, so quotes inside the string do not group words.
  for (std::string a; more >> a;)
    extra.push_back(a);
  corvane_testing::ServerProcess server(ZOVAVIR_SERVER_BIN, kPassword, extra);
  if (!server.ready()) {
    std::fprintf(stderr, "server did not start:\n%s\n", server.Log().c_str());
    return 1;
  }

  // The running demo meeting's code, from the host's list.
  std::string code;
  {
    Client c(server.http_port());
    const json login = c.Post("/duz/tvmuser/login", LoginBody("host@demo"));
    const std::string token = login["data"].value("token", "");
    const json ms = c.Post("/duz/zovavir/ms", Envelope(token) + R"(,"pageInfo":{"count":10000,"page":1}})");
    for (const auto& m : ms["data"]["ms"])
      if (m.value("state", 0) == 1) code = m.value("zovavirCode", "");
  }
  if (code.empty()) {
    std::fprintf(stderr, "no running demo meeting\n");
    return 1;
  }

  const char* users[] = {"alice@demo", "bob@demo", "host@demo"};
  // Sized before the threads start, because each one holds a reference to its element.
  std::vector<Stats> stats(static_cast<size_t>(clients));
  // The gap between one client's requests: 50 clients at 1000 req/s give 0.05 s each.
  const auto interval = std::chrono::duration<double>(clients / rate);
  // Leaves time for all clients to connect and sign in before the first scheduled request: 3.2 s
  // for 50 clients.
  const auto start = Clock::now() + std::chrono::milliseconds(200 + 60 * clients);
  const auto end = start + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t) {
    // t is copied because the loop goes on changing it; the rest is shared by reference and
    // outlives the join.
    threads.emplace_back([&, t] {
      Stats& st = stats[static_cast<size_t>(t)];
      Client c(server.http_port());
      // Signing in once is the warm-up: a client signs in, then works. Later sign-ins count.
      std::string token;
      {
        const json reply = c.Post("/duz/tvmuser/login", LoginBody(users[t % 3]));
        if (Code(reply) == 200) token = reply["data"].value("token", "");
      }
      // Spread the clients' schedules over one interval.
      auto next = start + std::chrono::duration_cast<Clock::duration>(interval * (double(t) / clients));
      for (long n = 0;; ++n) {
        // Tests the scheduled time, not the clock, so a client that has fallen behind still sends
        // all its requests and the run may outlast --seconds.
        if (next >= end) break;
        // Returns at once when the time has passed, so a late client sends back to back until it
        // catches up.
        std::this_thread::sleep_until(next);
        // Adding t staggers the repeat sign-ins: with 50, client 0 signs in at n = 49 and client 1
        // at n = 48. An empty token forces a sign-in until one succeeds.
        const Kind kind =
            (token.empty() || (n + t + 1) % login_every == 0) ? kLogin : (n % 2 ? kList : kInto);
        json reply;
        switch (kind) {
          case kLogin:
            reply = c.Post("/duz/tvmuser/login", LoginBody(users[t % 3]));
            if (Code(reply) == 200) token = reply["data"].value("token", "");
            break;
          case kList:
            reply = c.Post("/duz/zovavir/ms", Envelope(token) + R"(,"pageInfo":{"count":10000,"page":1}})");
            break;
          default:
            reply = c.Post("/duz/zovavir/into", Envelope(token) + R"(,"zovavir":{"zovavirCode":")" + code +
                                                    R"(","frame":"800*600"}})");
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - next).count();
        st.ms[kind].push_back(ms);
        if (Code(reply) != 200) ++st.errors[kind];
        // Steps from the schedule rather than from now, so delays do not lower the offered rate.
        next += std::chrono::duration_cast<Clock::duration>(interval);
      }
    });
  }
  for (auto& th : threads)
    th.join();
  // Includes any overrun past the planned end, so the achieved rate drops when the server lags.
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  std::vector<double> all;
  long total_errors = 0;
  std::printf("server_http_load: %d clients, target %.0f req/s, %d s, login every %d requests%s%s\n", clients,
              rate, seconds, login_every, server_args.empty() ? "" : ", server ", server_args.c_str());
  std::printf("%-14s %9s %9s %9s %9s %7s\n", "request", "count", "p50 ms", "p99 ms", "max ms", "errors");
  for (int k = 0; k < kKinds; ++k) {
    std::vector<double> v;
    long errors = 0;
    for (auto& s : stats) {
      v.insert(v.end(), s.ms[k].begin(), s.ms[k].end());
      errors += s.errors[k];
    }
    all.insert(all.end(), v.begin(), v.end());
    total_errors += errors;
    const size_t count = v.size();
    // The initialisers run left to right, so v is already sorted when v.back() is taken as the
    // maximum.
    const double p50 = Percentile(v, 0.5), p99 = Percentile(v, 0.99), mx = v.empty() ? 0 : v.back();
    std::printf("%-14s %9zu %9.2f %9.2f %9.2f %7ld\n", kKindName[k], count, p50, p99, mx, errors);
  }
  const size_t count = all.size();
  const double p50 = Percentile(all, 0.5), p99 = Percentile(all, 0.99), mx = all.empty() ? 0 : all.back();
  std::printf("%-14s %9zu %9.2f %9.2f %9.2f %7ld\n", "all", count, p50, p99, mx, total_errors);
  std::printf("achieved: %.0f req/s\n", static_cast<double>(count) / elapsed);
  return total_errors == 0 ? 0 : 1;
}
