// Counters of what one address or account may do in a time window: failed sign-ins, guest
// entries, look-ups of unknown meeting codes, reset mails. The clock is the caller's (the
// store's), so tests move time by hand.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zovavir::http {

class RateLimiter {
 public:
  // At most `limit` events per key within `window` seconds (limit <= 0: no limit).
  RateLimiter(int limit, int64_t window) : limit_(limit), window_(window) {}

  void Configure(int limit, int64_t window) {
    std::lock_guard<std::mutex> g(mutex_);
    limit_ = limit;
    window_ = window;
  }
  // True when the key has used up its events of the current window.
  bool Exhausted(const std::string& key, int64_t now) {
    std::lock_guard<std::mutex> g(mutex_);
    if (limit_ <= 0) return false;
    auto it = map_.find(key);
    return it != map_.end() && now - it->second.since < window_ && it->second.count >= limit_;
  }
  void Add(const std::string& key, int64_t now) {
    std::lock_guard<std::mutex> g(mutex_);
    if (limit_ <= 0) return;
    if (map_.size() >= kMaxKeys) Purge(now);
    Slot& s = map_[key];
    if (s.count == 0 || now - s.since >= window_) s = Slot{now, 0};
    ++s.count;
  }
  // Counts `n` events at once when all of them fit in the key's window; false (nothing
  // counted) when they do not.
  bool TakeN(const std::string& key, int64_t now, int n) {
    std::lock_guard<std::mutex> g(mutex_);
    if (limit_ <= 0 || n <= 0) return true;
    if (map_.size() >= kMaxKeys) Purge(now);
    Slot& s = map_[key];
    if (s.count == 0 || now - s.since >= window_) s = Slot{now, 0};
    if (s.count + n > limit_) {
      if (s.count == 0) map_.erase(key);
      return false;
    }
    s.count += n;
    return true;
  }
  // Exhausted, else counts the event: the usual "may I?" of a limited action.
  bool Take(const std::string& key, int64_t now) {
    if (Exhausted(key, now)) return false;
    Add(key, now);
    return true;
  }
  void Clear(const std::string& key) {
    std::lock_guard<std::mutex> g(mutex_);
    map_.erase(key);
  }

 private:
  static constexpr size_t kMaxKeys = 100000;
  struct Slot {
    int64_t since = 0;
    int count = 0;
  };
  void Purge(int64_t now) {
    for (auto it = map_.begin(); it != map_.end();)
      it = now - it->second.since >= window_ ? map_.erase(it) : std::next(it);
    if (map_.size() >= kMaxKeys) map_.clear();  // a flood of distinct keys: start over
  }

  std::mutex mutex_;
  int limit_;
  int64_t window_;
  std::map<std::string, Slot> map_;
};

// The addresses each account signed in from lately (the newest few per account, each for
// `ttl` seconds). While failures from elsewhere slow an account down, a sign-in from one of
// these is checked at once: the failures slow the addresses that fail, not the account's owner.
class KnownAddresses {
 public:
  static constexpr size_t kPerAccount = 8;
  explicit KnownAddresses(int64_t ttl) : ttl_(ttl) {}
  void SetTtl(int64_t ttl) {
    std::lock_guard<std::mutex> g(mutex_);
    ttl_ = ttl;
  }

  void Remember(const std::string& account, const std::string& address, int64_t now) {
    if (account.empty() || address.empty()) return;
    std::lock_guard<std::mutex> g(mutex_);
    if (map_.size() >= kMaxAccounts && map_.find(account) == map_.end()) Purge(now);
    auto& seen = map_[account];
    seen.erase(std::remove_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.address == address; }),
               seen.end());
    if (seen.size() >= kPerAccount) seen.erase(seen.begin());
    seen.push_back(Seen{address, now});
  }
  bool Knows(const std::string& account, const std::string& address, int64_t now) const {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = map_.find(account);
    if (it == map_.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const Seen& s) { return s.address == address && now - s.when < ttl_; });
  }

 private:
  static constexpr size_t kMaxAccounts = 100000;
  struct Seen {
    std::string address;
    int64_t when = 0;
  };
  void Purge(int64_t now) {
    for (auto it = map_.begin(); it != map_.end();) {
      auto& seen = it->second;
      seen.erase(
          std::remove_if(seen.begin(), seen.end(), [&](const Seen& s) { return now - s.when >= ttl_; }),
          seen.end());
      it = seen.empty() ? map_.erase(it) : std::next(it);
    }
    if (map_.size() >= kMaxAccounts) map_.clear();
  }

  mutable std::mutex mutex_;
  int64_t ttl_;
  std::map<std::string, std::vector<Seen>> map_;
};

}  // namespace zovavir::http
