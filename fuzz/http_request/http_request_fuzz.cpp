// One request to the server's API: the first line is the target ("GET " in front for a GET,
// otherwise a POST), the rest the body. "$TOKEN" anywhere is replaced by a valid sign-in token
// of the seeded host, so that the inputs reach the signed-in paths.
#include <cstdint>
#include <string>

#include "../http_world.h"

using namespace zovavir::http;
using zovavir::http::fuzz::ReplaceAll;

namespace {

struct World {
  std::unique_ptr<Store> store;
  std::unique_ptr<Api> api;
  std::string token;

  World() {
    int64_t host = 0;
    store = fuzz::SeededStore(&host);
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
