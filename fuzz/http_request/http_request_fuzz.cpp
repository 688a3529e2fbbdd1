// One request to the server's API: the first line is the target ("GET " in front for a GET,
// otherwise a POST), the rest the body. "$TOKEN" anywhere is replaced by a valid sign-in token
// of the seeded host, so that the inputs reach the signed-in paths.
#include <cstdint>
#include <string>

#include "api.h"

using namespace zovavir::http;

namespace {

struct World {
  std::unique_ptr<Store> store;
  std::unique_ptr<Api> api;
  std::string token;

  World() {
    std::string error;
    store = Store::Open(":memory:", &error, [] { return int64_t{1700000000}; });
    store->SetHashCost(1, 8 << 10);
    const int64_t host =
        store->CreateUser("host@x.org", "hostpass", "Host", true, true, std::string("rtmp://p"));
    store->CreateUser("m@x.org", "memberpass", "Member");
    MeetingRecord m;
    m.code = "00012345678";
    m.title = "T";
    m.compereId = host;
    store->CreateMeeting(&m);
    ApiConfig config;
    config.adminKey = "key";
    config.faceUser = "host@x.org";
    config.signalPort = [] { return 9000; };
    api = std::make_unique<Api>(*store, config, nullptr);
    token = store->IssueToken(host, TokenKind::kSession, 1 << 30);
  }
};

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();
  std::string input(reinterpret_cast<const char*>(data), size);
  ReplaceAll(input, "$TOKEN", world->token);
  const size_t nl = input.find('\n');
  Request r;
  r.target = input.substr(0, nl);
  r.body = nl == std::string::npos ? std::string() : input.substr(nl + 1);
  r.method = "POST";
  if (r.target.rfind("GET ", 0) == 0) {
    r.method = "GET";
    r.target.erase(0, 4);
  }
  r.adminKey = "key";
  world->api->Handle(r);
  return 0;
}
