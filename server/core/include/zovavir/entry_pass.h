// Entry passes: what binds a signalling log-on to the account that entered the meeting over
// HTTP.
//
// The HTTP side issues a pass with every meeting entry ("into"); the client carries it where
// the SDK logon password goes (the SN of its log-on, "99" + number + pass). The signalling side
// accepts a log-on for a number that holds a pass only with that pass. A pass is random,
// expires, and only a keyed hash of it is kept; it is bound to the member number and the
// meeting. Wrong passes for a number are counted: after `kMaxFailures` within the lock-out
// time further tries for that number are refused unchecked until the time has passed.
//
// Thread-safe. Never log a pass.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace zovavir {

class EntryPasses {
 public:
  using Clock = std::function<int64_t()>;  // seconds, monotonic
  // A pass fits the SN's password field: six characters of [0-9A-Za-z] (about 35.7 bits).
  static constexpr size_t kPassLength = 6;
  static constexpr int kMaxFailures = 5;
  static constexpr int64_t kLockoutSeconds = 60;

  explicit EntryPasses(Clock clock = nullptr);

  // A fresh pass for `number` in meeting `meeting` (its 11-digit code), valid for `ttl_seconds`;
  // replaces the number's older pass. Returns the clear text (the only copy).
  std::string Issue(const std::string& number, const std::string& meeting, int64_t ttl_seconds);

  enum class Result {
    kNoPass,    // the number holds no valid pass (never entered over HTTP, expired or revoked)
    kGood,      // the pass matches; *meeting is the meeting it was issued for
    kWrong,     // the number holds a pass and this is not it
    kLockedOut  // too many wrong passes for the number lately; not checked
  };
  Result Check(const std::string& number, const std::string& pass, std::string* meeting = nullptr);

  void Revoke(const std::string& number);
  // Every pass of a meeting (it ended or was deleted).
  void RevokeMeeting(const std::string& meeting);
  size_t Count() const;

 private:
  struct Entry {
    std::string hash;  // keyed BLAKE2b of the pass
    std::string meeting;
    int64_t expires = 0;
  };
  struct Failures {
    int count = 0;
    int64_t since = 0;
  };
  std::string Hash(const std::string& pass) const;
  void PurgeLocked(int64_t now);

  Clock clock_;
  unsigned char key_[32];
  mutable std::mutex mutex_;
  std::map<std::string, Entry> passes_;
  std::map<std::string, Failures> failures_;
};

// The passes shared by the HTTP and signalling sides of this server process.
EntryPasses& ProcessEntryPasses();

}  // namespace zovavir
