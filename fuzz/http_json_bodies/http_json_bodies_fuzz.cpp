// The bodies of meeting creation ("duz/zovavir/add") and of the arrangement page's save
// ("arrange/save"). Each input goes in three ways: as the whole body of both requests ("$TOKEN"
// replaced by a valid sign-in token of the seeded host), and as the raw JSON of the planned
// members ("uids") inside an otherwise good body of each. The limits per account and address
// are off, so that every input reaches the member list.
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
    ApiConfig config;
    config.signalPort = [] { return 9000; };
    config.meetingsPerAccount = config.meetingsPerAddress = 0;
    config.planRowsPerAccount = config.plannedIntoPerPerson = 0;
    api = std::make_unique<Api>(*store, config, nullptr);
    token = store->IssueToken(host, TokenKind::kSession, 1 << 30);
  }
};

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
}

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
  Post(*world, "/arrange/save", R"({"token":")" + world->token + R"(","mc":"","title":"P","uids":)" + input + "}");
  return 0;
}
