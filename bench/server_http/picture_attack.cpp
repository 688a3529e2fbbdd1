// server_picture_attack: how long a password sign-in waits while strangers send hostile pictures
// to a fresh zovavir-server (started here, demo data, ephemeral ports).
//
//   server_picture_attack [--server PATH] [--seconds 20] [--attack face|avatar|both]
//
// Two attacks, one after the other, each on a server of its own:
//   face:   two face sign-in requests, each a 1 MB progressive JPEG of 4096x4096 that repeats
//           one scan tens of thousands of times (no account needed);
//   avatar: eight avatar uploads by a signed-in account, each a 1 MB such JPEG of 4096x2048.
// While an attack runs, a password sign-in is sent every second for --seconds (each waits up to
// 120 s); the program prints the median and slowest answer and how the attack was answered. In
// the avatar attack, one honest avatar upload (a small JPEG of one scan) is sent as well.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "many_scan_jpeg.h"
#include "raw_http.h"
#include "server_process.h"

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using corvane_testing::RawHttp;

namespace {

const char kPassword[] = "bench-picture-pass";

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

json SignIn(int port, int bound) {
  const json body = {{"ntspheader", {{"token", ""}}},
                     {"user", {{"username", "alice@demo"}, {"password", kPassword}}},
                     {"type", 0}};
  RawHttp r(port, "POST", "/duz/tvmuser/login", "application/json", body.dump());
  auto answer = r.Answer(bound);
  return answer ? json::parse(*answer, nullptr, false) : json();
}

void Run(const std::string& binary, const char* name, int seconds) {
  corvane_testing::ServerProcess server(binary, kPassword);
  if (!server.ready()) {
    std::printf("%s: the server did not start:\n%s\n", name, server.Log().c_str());
    return;
  }
  const int port = server.http_port();
  std::vector<std::unique_ptr<RawHttp>> attack;
  const auto start = Clock::now();
  std::string honest;
  if (std::strcmp(name, "face") == 0) {
    const std::string form = corvane_testing::FaceSignInForm(
        corvane_testing::ManyScanJpeg(4096, 4096, corvane_testing::ScansWithin(4096, 4096, 1000000)));
    for (int i = 0; i < 2; ++i)
      attack.push_back(std::make_unique<RawHttp>(port, "POST", "/user/faceSignInAuthorize",
                                                 "application/x-www-form-urlencoded;charset=utf-8", form));
  } else {
    const std::string token = SignIn(port, 60)["data"].value("token", "");
    const std::string picture = corvane_testing::Base64(
        corvane_testing::ManyScanJpeg(4096, 2048, corvane_testing::ScansWithin(4096, 2048, 1000000)));
    const std::string body = json({{"ntspheader", {{"token", token}}}, {"imgbase64Str", picture}}).dump();
    for (int i = 0; i < 8; ++i)
      attack.push_back(
          std::make_unique<RawHttp>(port, "POST", "/duz/upload/imgUpload", "application/json", body));
    // A 16x16 grey JPEG of a single scan.
    honest = json({{"ntspheader", {{"token", token}}},
                   {"imgbase64Str", corvane_testing::Base64(corvane_testing::ManyScanJpeg(16, 16, 1))}})
                 .dump();
  }
  std::printf("%s: attack sent in %.1f s\n", name, Seconds(Clock::now() - start));
  std::vector<double> waits;
  int unanswered = 0;
  for (int i = 0; i < seconds; ++i) {
    const auto asked = Clock::now();
    const json j = SignIn(port, 120);
    const double took = Seconds(Clock::now() - asked);
    if (!j.is_object() || j["ntspheader"].value("code", -1) != 200) ++unanswered;
    waits.push_back(took);
    if (took < 1.0) std::this_thread::sleep_for(std::chrono::duration<double>(1.0 - took));
  }
  if (!honest.empty()) {
    const auto asked = Clock::now();
    RawHttp upload(port, "POST", "/duz/upload/imgUpload", "application/json", honest);
    const auto answer = upload.Answer(120);
    std::printf("%s: an honest avatar upload during the attack: %s after %.3f s\n", name,
                answer ? answer->substr(0, 80).c_str() : "no answer", Seconds(Clock::now() - asked));
  }
  std::sort(waits.begin(), waits.end());
  std::printf(
      "%s: %zu password sign-ins during the attack: median %.3f s, slowest %.3f s, %d not answered 200\n",
      name, waits.size(), waits[waits.size() / 2], waits.back(), unanswered);
  for (size_t i = 0; i < attack.size(); ++i) {
    const auto answer = attack[i]->Answer(1);
    std::printf("%s: attack request %zu: %s\n", name, i,
                answer ? answer->substr(0, 80).c_str() : "not answered yet");
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string binary = ZOVAVIR_SERVER_BIN;
  int seconds = 20;
  std::string which = "both";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--server") == 0) binary = argv[i + 1];
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--attack") == 0) which = argv[i + 1];
  }
  if (which != "avatar") Run(binary, "face", seconds);
  if (which != "face") Run(binary, "avatar", seconds);
  return 0;
}
