// What the server's API fuzz targets share: a store in memory with a host (who may plan and hold
// meetings) and a member, and the replacement that turns "$TOKEN" in an input into a real token.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api.h"

namespace zovavir::http::fuzz {

// The store, with the host's id in `host`; the cheapest password hashing, as only the paths matter.
inline std::unique_ptr<Store> SeededStore(int64_t* host) {
  std::string error;
  std::unique_ptr<Store> store = Store::Open(":memory:", &error, [] { return int64_t{1700000000}; });
  store->SetHashCost(1, 8 << 10);
  *host = store->CreateUser("host@x.org", "hostpass", "Host", true, true, std::string("rtmp://p"));
  store->CreateUser("m@x.org", "memberpass", "Member");
  return store;
}

inline void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
}

}  // namespace zovavir::http::fuzz
