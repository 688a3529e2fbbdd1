// SQLite storage of zovavir-server: accounts (libsodium password hashes), sign-in tokens (kept
// only as hashes, random and expiring), meetings with their planned members, and avatars.
//
// One connection guarded by one mutex; every method is safe to call from any thread. Password
// hashing runs outside the lock (it is the slow part of a sign-in).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace zovavir::http {

struct UserRecord {
  int64_t id = 0;
  std::string username;
  std::string name;
  int64_t companyId = 1;
  bool createPerm = true;
  bool privacyPerm = false;
  std::optional<std::string> pushAddress;  // present: the user may push a meeting live
  bool guest = false;
  bool hasAvatar = false;
};

struct MeetingRecord {
  int64_t id = 0;
  std::string code;  // 11 digits
  std::string title;
  int64_t startTime = 0;  // milliseconds since 1970
  int64_t endTime = 0;
  int loginManner = 0;
  int64_t compereId = 0;
  bool autoConnection = true;
  bool lockBoard = false;
  int mediaType = 1;
  std::string frame = "800*600";
  bool pushFlow = false;
  bool traces = false;
  bool vip = false;
  int state = 0;  // 0 planned, 1 running, 2 ended
  bool opened = false;
};

enum class TokenKind { kSession = 0, kFace = 1, kReset = 2 };

// Prepared statements by their SQL text, kept for the connection's life.
class StatementCache {
 public:
  explicit StatementCache(sqlite3* db) : db_(db) {}
  ~StatementCache();
  sqlite3_stmt* Get(const std::string& sql);

 private:
  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> map_;
};

class Store {
 public:
  using Clock = std::function<int64_t()>;  // seconds since 1970

  // `path` is a file name or ":memory:". `clock` defaults to the system's wall clock.
  static std::unique_ptr<Store> Open(const std::string& path, std::string* error, Clock clock = nullptr);
  ~Store();

  // Argon2id cost of new password hashes (existing hashes keep theirs).
  void SetHashCost(unsigned long long ops, size_t mem_bytes);
  // At most `n` password hashes run at once, so that sign-ins cannot occupy every thread
  // that serves the cheap requests (and memory stays bounded at n times the hash memory).
  void SetHashParallelism(int n);

  // Accounts. CreateUser fails (returns 0) when the name is taken.
  int64_t CreateUser(const std::string& username, const std::string& password, const std::string& name,
                     bool createPerm = true, bool privacyPerm = false,
                     std::optional<std::string> pushAddress = std::nullopt);
  // A guest row for one meeting entry; guest rows older than `ttlSeconds` are removed first.
  int64_t CreateGuest(const std::string& name, int64_t ttlSeconds = 24 * 3600);
  size_t GuestCount();
  std::optional<UserRecord> FindUser(int64_t id);
  std::optional<UserRecord> FindUserByName(const std::string& username);
  // The account when the password matches, else nothing (same time cost for unknown names).
  std::optional<UserRecord> CheckPassword(const std::string& username, const std::string& password);
  bool SetPassword(int64_t id, const std::string& password);
  bool SetName(int64_t id, const std::string& name);
  bool SetAvatar(int64_t id, const std::string& bytes);
  std::optional<std::string> Avatar(int64_t id);

  // Tokens: the clear token goes to the client, only its hash is stored.
  std::string IssueToken(int64_t userId, TokenKind kind, int64_t ttlSeconds);
  std::optional<int64_t> CheckToken(const std::string& token, TokenKind kind);
  void RevokeToken(const std::string& token);
  // Every session token of the user but `keep` (empty: all).
  void RevokeTokensOf(int64_t userId, const std::string& keep);
  // Face tokens are good for one sign-in.
  std::optional<int64_t> ConsumeToken(const std::string& token, TokenKind kind);

  // Meetings.
  std::string NewMeetingCode();          // unused 11-digit code: "000" and 8 digits
  bool CreateMeeting(MeetingRecord* m);  // fills id
  std::optional<MeetingRecord> FindMeeting(const std::string& code);
  bool UpdateMeeting(const MeetingRecord& m);
  bool DeleteMeeting(const std::string& code);
  bool AddPlanMember(int64_t meetingId, int64_t userId);
  // Meetings of other hosts the user is planned into that have neither ended nor an end time
  // (ms) before `nowMs`.
  int64_t PlannedIntoByOthers(int64_t userId, int64_t nowMs);
  // Meetings the user hosts or is planned into, by start time.
  std::vector<MeetingRecord> MeetingsOf(int64_t userId);
  std::vector<UserRecord> PlanMembers(int64_t meetingId);
  // Running meetings whose end time (ms) lies before `endMs`.
  std::vector<MeetingRecord> RunningMeetingsEndedBy(int64_t endMs);

  int64_t Now() const { return clock_(); }

 private:
  Store(sqlite3* db, Clock clock);
  bool Exec(const char* sql);
  std::string Hash(const std::string& password);
  bool Verify(const std::string& hash, const std::string& password);
  void AcquireHashSlot();
  void ReleaseHashSlot();

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  std::unique_ptr<StatementCache> cache_;
  Clock clock_;
  unsigned long long hash_ops_;
  size_t hash_mem_;
  std::string dummy_hash_;  // verified against for unknown names
  std::mutex hash_mutex_;
  std::condition_variable hash_cv_;
  int hash_slots_ = 2;
};

// Pads a decimal id to the 11-digit number form: eleven "0" in front, the last 11 kept.
std::string PadNumber(const std::string& digits);
std::string PadNumber(int64_t id);
// A meeting code as a client sends it (spaces around it, leading zeros left out) in its
// 11-digit form; empty when it is not a number or has more than 11 significant digits, so
// that a longer code never stands for the meeting named by its last 11 digits.
std::string NormalizeCode(const std::string& text);

}  // namespace zovavir::http
