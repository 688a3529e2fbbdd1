// The meeting server's HTTP API: every path the client calls, answered from the store.
//
// Pure request-to-reply logic with no sockets, so that tests and the fuzz target can drive it
// directly. Passwords and tokens never reach the log: only the path and the result code do.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "store.h"

namespace zovavir::http {

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string target;  // "/duz/tvmuser/login", "/login.do?operate=register&..."
  std::string body;
  std::string adminKey;  // value of the "X-Zovavir-Admin" header
};

struct Response {
  int status = 200;
  std::string contentType = "application/json;charset=UTF-8";
  std::string body;
};

struct ApiConfig {
  std::string publicHost = "127.0.0.1";  // the host the client reaches us on
  int httpPort = 0;
  std::function<int()> signalPort;  // the signalling side's port, asked at each "into"
  int appVersion = 220;
  std::string updateAddress;  // page offering the newest version; empty: our own /download page
  int64_t tokenTtl = 12 * 3600;
  int64_t faceTokenTtl = 120;
  std::string adminKey;  // empty: admin requests refused
  std::string faceUser;  // account the face service recognises; empty: none
  // Looks for a face in the picture: 1 a face, 0 none, -1 not a picture. Empty: not checked.
  std::function<int(const std::string& jpeg)> faceCheck;
  std::string scheme = "http";  // of the addresses handed out
};

class Api {
 public:
  // `onOpen` runs (on the request's thread) when a meeting opens, with its 11-digit code.
  Api(Store& store, ApiConfig config, std::function<void(const std::string&)> onOpen);

  Response Handle(const Request& request);

  // True for the requests that hash a password (sign-in, account changes, registration):
  // the server runs them apart so that they never hold up the cheap ones.
  static bool IsSlow(const std::string& target);

  // Opens a meeting (the admin control and the host's entry). False when it does not exist.
  bool OpenMeeting(const std::string& code);
  // Replaces the configuration; only before requests arrive (the ports become known late).
  void Reconfigure(ApiConfig config);
  const ApiConfig& config() const { return config_; }

 private:
  Store& store_;
  ApiConfig config_;
  std::function<void(const std::string&)> on_open_;
};

// Seeds a host, two members and a few planned meetings (for --demo). Returns false when the
// accounts exist already (a second start with the same database).
bool SeedDemo(Store& store, const std::string& password, std::string* summary);

// Parses "a=1&b=%41" into pairs; false on a malformed escape.
bool ParseQuery(const std::string& query, std::function<void(const std::string&, const std::string&)> each);

}  // namespace zovavir::http
