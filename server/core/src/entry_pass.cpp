/*
 * Hands out short random entry passes, one per number, and checks them while limiting wrong tries.
 * Issue stores only a keyed hash of the pass, with its meeting, expiry and source; Check hashes
 * the offered text and compares the two. Failures are counted per source, which locks that source
 * out, and per number, which only spaces the checks out. One mutex guards the three maps, and both
 * calls purge them before reading.
 */
#include "zovavir/entry_pass.h"

#include <sodium.h>

#include <chrono>
#include <cstdlib>

namespace zovavir {

namespace {
const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
}

EntryPasses::EntryPasses(Clock clock) : clock_(std::move(clock)) {
  if (sodium_init() < 0) std::abort();
  if (!clock_) {
    clock_ = [] {
      return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count());
    };
  }
  // The key is drawn afresh for each object, so a hash made by one instance matches nothing in
  // another.
  randombytes_buf(key_, sizeof key_);
}

std::string EntryPasses::Hash(const std::string& pass) const {
  unsigned char h[32];
  crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(pass.data()), pass.size(), key_,
                     sizeof key_);
  return std::string(reinterpret_cast<char*>(h), sizeof h);
}

// The caller must hold mutex_. A pass issued at 1000 for 60 seconds goes at 1060, and a failure
// record goes kLockoutSeconds after its first failure, however many followed.
void EntryPasses::PurgeLocked(int64_t now) {
  for (auto it = passes_.begin(); it != passes_.end();)
    it = it->second.expires <= now ? passes_.erase(it) : std::next(it);
  for (auto* map : {&failures_, &number_failures_})
    for (auto it = map->begin(); it != map->end();)
      it = now - it->second.since >= kLockoutSeconds ? map->erase(it) : std::next(it);
}

std::string EntryPasses::Issue(const std::string& number, const std::string& meeting, int64_t ttl_seconds,
                               const std::string& source) {
  std::string pass(kPassLength, '0');
  // sizeof counts the terminating zero, so 63 - 1 leaves the 62 characters to draw from.
  for (auto& c : pass)
    c = kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)];
  const std::string h = Hash(pass);
  std::lock_guard<std::mutex> g(mutex_);
  const int64_t now = clock_();
  PurgeLocked(now);
  passes_[number] = Entry{h, meeting, now + ttl_seconds, source};
  return pass;
}

EntryPasses::Result EntryPasses::Check(const std::string& number, const std::string& pass,
                                       std::string* meeting, const std::string& source) {
  const std::string h = Hash(pass);
  std::lock_guard<std::mutex> g(mutex_);
  const int64_t now = clock_();
  PurgeLocked(now);
  auto it = passes_.find(number);
  if (it == passes_.end()) return Result::kNoPass;
  auto from = failures_.find(source);
  if (from != failures_.end() && from->second.count >= kMaxFailures) return Result::kLockedOut;
  // The address the pass was issued to is not paced by the number's failures from elsewhere.
  const bool issued_here = !source.empty() && source == it->second.source;
  auto num = number_failures_.find(number);
  // The first check after the limit goes through and starts the pace; a refusal returns before the
  // failure counts grow.
  if (!issued_here && num != number_failures_.end() && num->second.count >= kMaxFailures) {
    if (num->second.paced && now - num->second.last_check < kNumberPaceSeconds) return Result::kLockedOut;
    num->second.paced = true;
    num->second.last_check = now;
  }
  if (sodium_memcmp(h.data(), it->second.hash.data(), h.size()) != 0) {
    for (auto* f : {&failures_[source], &number_failures_[number]}) {
      if (f->count == 0) f->since = now;
      ++f->count;
    }
    return Result::kWrong;
  }
  // A good check leaves the pass and the failure counts in place, so the same pass can be checked
  // again.
  if (meeting) *meeting = it->second.meeting;
  return Result::kGood;
}

void EntryPasses::Revoke(const std::string& number) {
  std::lock_guard<std::mutex> g(mutex_);
  passes_.erase(number);
}

void EntryPasses::RevokeMeeting(const std::string& meeting) {
  std::lock_guard<std::mutex> g(mutex_);
  for (auto it = passes_.begin(); it != passes_.end();)
    it = it->second.meeting == meeting ? passes_.erase(it) : std::next(it);
}

size_t EntryPasses::Count() const {
  std::lock_guard<std::mutex> g(mutex_);
  return passes_.size();
}

EntryPasses& ProcessEntryPasses() {
  static EntryPasses passes;
  return passes;
}

}  // namespace zovavir
