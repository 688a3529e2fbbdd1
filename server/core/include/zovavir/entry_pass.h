// Entry passes: what binds a signalling log-on to the account that entered the meeting over
// HTTP.
//
// The HTTP side issues a pass with every meeting entry ("into"); the client carries it where
// the SDK logon password goes (the SN of its log-on, "99" + number + pass). The signalling side
// accepts a log-on for a number that holds a pass only with that pass. A pass is random,
// expires, and only a keyed hash of it is kept; it is bound to the member number and the
// meeting. Wrong passes are counted per source address: after `kMaxFailures` within the
// lock-out time further tries from that address are refused unchecked until the time has passed.
// A number that draws `kMaxFailures` wrong passes from anywhere is only slowed down (one check
// per `kNumberPaceSeconds`) for other addresses than the one its pass was issued to: a log-on
// from the address that entered the meeting over HTTP is checked at once, so that strangers
// trying from address after address cannot keep its member out.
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
  static constexpr int64_t kNumberPaceSeconds = 2;

  explicit EntryPasses(Clock clock = nullptr);

  // A fresh pass for `number` in meeting `meeting` (its 11-digit code), valid for `ttl_seconds`;
  // replaces the number's older pass. `source` is the address the entry came from (empty:
  // unknown). Returns the clear text (the only copy).
  std::string Issue(const std::string& number, const std::string& meeting, int64_t ttl_seconds,
                    const std::string& source = std::string());

  enum class Result {
    kNoPass,    // the number holds no valid pass (never entered over HTTP, expired or revoked)
    kGood,      // the pass matches; *meeting is the meeting it was issued for
    kWrong,     // the number holds a pass and this is not it
    kLockedOut  // too many wrong passes from this address lately, or the number's paced
                // check was used a moment ago; not checked
  };
  // `source`: the address the log-on comes from.
  Result Check(const std::string& number, const std::string& pass, std::string* meeting = nullptr,
               const std::string& source = std::string());

  void Revoke(const std::string& number);
  // Every pass of a meeting (it ended or was deleted).
  void RevokeMeeting(const std::string& meeting);
  size_t Count() const;

 private:
  struct Entry {
    std::string hash;  // keyed BLAKE2b of the pass
    std::string meeting;
    int64_t expires = 0;
    std::string source;  // the address the pass was issued to; empty: unknown
  };
  struct Failures {
    int count = 0;
    int64_t since = 0;
    bool paced = false;  // numbers only: a paced check ran, at `last_check`
    int64_t last_check = 0;
  };
  std::string Hash(const std::string& pass) const;
  void PurgeLocked(int64_t now);

  Clock clock_;
  unsigned char key_[32];
  mutable std::mutex mutex_;
  std::map<std::string, Entry> passes_;
  std::map<std::string, Failures> failures_;         // by source address
  std::map<std::string, Failures> number_failures_;  // by member number
};

// The passes shared by the HTTP and signalling sides of this server process.
EntryPasses& ProcessEntryPasses();

}  // namespace zovavir
