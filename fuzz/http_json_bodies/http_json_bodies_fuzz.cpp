// The bodies of meeting creation ("duz/zovavir/add") and of the arrangement page's save
// ("arrange/save"). Each input goes in three ways: as the whole body of both requests ("$TOKEN"
// replaced by a valid sign-in token of the seeded host), and as the raw JSON of the planned
// members ("uids") inside an otherwise good body of each. The limits per account and address
// are off, so that every input reaches the member list.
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
    ApiConfig config;
    config.signalPort = [] { return 9000; };
    config.meetingsPerAccount = config.meetingsPerAddress = 0;
    config.planRowsPerAccount = config.plannedIntoPerInviter = 0;
    api = std::make_unique<Api>(*store, config, nullptr);
    token = store->IssueToken(host, TokenKind::kSession, 1 << 30);
  }
};

void Post(World& w, const char* target, std::string body) {
  Request r;
  r.method = "POST";
  r.target = target;
  r.body = std::move(body);
  r.peer = "127.0.0.1";
  Response out = w.api->Handle(r);
  if (out.body.empty()) __builtin_trap();  // every request is answered
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();
  std::string input(reinterpret_cast<const char*>(data), size);
  ReplaceAll(input, "$TOKEN", world->token);
  Post(*world, "/duz/zovavir/add", input);
  Post(*world, "/arrange/save", input);
  Post(*world, "/duz/zovavir/add",
       R"({"ntspheader":{"token":")" + world->token + R"("},"zovavir":{"title":"T","uids":)" + input + "}}");
  Post(*world, "/arrange/save",
       R"({"token":")" + world->token + R"(","mc":"","title":"P","uids":)" + input + "}");
  return 0;
}
