#include "store.h"

#include "zovavir/text_rules.h"

#include <sodium.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace zovavir::http {

// Finalizes what Get prepared, so the cache has to be destroyed while its connection is still
// open.
StatementCache::~StatementCache() {
  for (auto& kv : map_)
    sqlite3_finalize(kv.second);
}

// The SQL text itself is the key, so equal text shares one statement and two users of it at the
// same time would disturb each other's bindings and rows. A failed prepare is not cached: the
// caller gets null and the next call tries again.
sqlite3_stmt* StatementCache::Get(const std::string& sql) {
  auto it = map_.find(sql);
  if (it != map_.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    std::printf("store.cpp Prepare: %s\n", sqlite3_errmsg(db_));
    return nullptr;
  }
  map_.emplace(sql, stmt);
  return stmt;
}

namespace {

// A statement from the store's cache of prepared statements (the store's lock is held while
// it lives); reset and unbound when it goes out of scope.
class Stmt {
 public:
  // Declare it after the lock_guard: locals are destroyed in reverse order, so the statement is
  // reset before the lock is released.
  Stmt(StatementCache& cache, const std::string& sql) : stmt_(cache.Get(sql)) {}
  // The reset ends a read left halfway, such as a lookup that took just one row. Bindings survive
  // a reset, so they are cleared separately to keep old values out of the next use and to free
  // SQLite's copies.
  ~Stmt() {
    if (stmt_) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // A statement that failed to prepare leaves stmt_ null: binds then do nothing and Step gives
  // SQLITE_ERROR, so callers see "no row" or "not done" without a check of their own.
  bool ok() const { return stmt_ != nullptr; }
  Stmt& Bind(int i, int64_t v) {
    if (stmt_) sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Stmt& Bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so a temporary string may be bound.
    // The explicit length keeps embedded zero bytes.
    if (stmt_) sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLite never treats a blob and a text as equal, so token hashes must go through here both when
  // stored and when looked up. An empty string's data() is not null, so it binds as a zero-length
  // blob and not as NULL.
  Stmt& BindBlob(int i, const void* p, size_t n) {
    if (stmt_) sqlite3_bind_blob(stmt_, i, p, static_cast<int>(n), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& BindNull(int i) {
    if (stmt_) sqlite3_bind_null(stmt_, i);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  bool Done() { return Step() == SQLITE_DONE; }
  // The column readers do not check stmt_ and are valid only after Step returned SQLITE_ROW.
  int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
  bool IsNull(int col) { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  // Takes the pointer first and the byte count second, the order SQLite asks for. NULL and
  // zero-length values both come back as an empty string; use IsNull where the difference matters.
  std::string Text(int col) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_blob(stmt_, col));
    const int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::string(p, static_cast<size_t>(n)) : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// The order is fixed by the indexes 0 to 8 in ReadUser; CheckPassword appends pwhash as column 9,
// so a column added here shifts that one too. The subquery names users.id, so the outer query must
// select from users without an alias.
const char* kUserColumns =
    "id, username, name, company_id, create_perm, privacy_perm, push_address, guest, "
    "(SELECT COUNT(*) FROM avatars a WHERE a.user_id = users.id)";

UserRecord ReadUser(Stmt& s) {
  UserRecord u;
  u.id = s.Int(0);
  u.username = s.Text(1);
  u.name = s.Text(2);
  u.companyId = s.Int(3);
  u.createPerm = s.Int(4) != 0;
  u.privacyPerm = s.Int(5) != 0;
  if (!s.IsNull(6)) u.pushAddress = s.Text(6);
  u.guest = s.Int(7) != 0;
  u.hasAvatar = s.Int(8) != 0;
  return u;
}

// ReadMeeting reads these by position, 0 to 15: change both together.
const char* kMeetingColumns =
    "id, code, title, start_time, end_time, login_manner, compere_id, auto_connection, lock_board, "
    "media_type, frame, push_flow, traces, vip, state, opened";

MeetingRecord ReadMeeting(Stmt& s) {
  MeetingRecord m;
  m.id = s.Int(0);
  m.code = s.Text(1);
  m.title = s.Text(2);
  m.startTime = s.Int(3);
  m.endTime = s.Int(4);
  m.loginManner = static_cast<int>(s.Int(5));
  m.compereId = s.Int(6);
  m.autoConnection = s.Int(7) != 0;
  m.lockBoard = s.Int(8) != 0;
  m.mediaType = static_cast<int>(s.Int(9));
  m.frame = s.Text(10);
  m.pushFlow = s.Int(11) != 0;
  m.traces = s.Int(12) != 0;
  m.vip = s.Int(13) != 0;
  m.state = static_cast<int>(s.Int(14));
  m.opened = s.Int(15) != 0;
  return m;
}

// Unkeyed 32-byte hash, returned as raw bytes and not hex. It is deterministic, so a token can be
// found by equality although the table holds only its hash. A fast hash is enough here because
// tokens are 32 random bytes, unlike passwords.
std::string TokenHash(const std::string& token) {
  unsigned char h[32];
  crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr,
                     0);
  return std::string(reinterpret_cast<char*>(h), sizeof h);
}

// Run at every Open, so each statement must tolerate existing objects. IF NOT EXISTS leaves an old
// table as it is: a new column also needs a step in Open, as "created" has. No foreign keys are
// declared, so rows in plan_members have to be deleted explicitly.
const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS users(
  id INTEGER PRIMARY KEY, username TEXT UNIQUE NOT NULL, pwhash TEXT NOT NULL, name TEXT NOT NULL,
  company_id INTEGER NOT NULL DEFAULT 1, create_perm INTEGER NOT NULL DEFAULT 1,
  privacy_perm INTEGER NOT NULL DEFAULT 0, push_address TEXT, guest INTEGER NOT NULL DEFAULT 0,
  created INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS tokens(
  hash BLOB PRIMARY KEY, user_id INTEGER NOT NULL, kind INTEGER NOT NULL, expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS meetings(
  id INTEGER PRIMARY KEY, code TEXT UNIQUE NOT NULL, title TEXT NOT NULL, start_time INTEGER NOT NULL,
  end_time INTEGER NOT NULL, login_manner INTEGER NOT NULL, compere_id INTEGER NOT NULL,
  auto_connection INTEGER NOT NULL, lock_board INTEGER NOT NULL, media_type INTEGER NOT NULL,
  frame TEXT NOT NULL, push_flow INTEGER NOT NULL, traces INTEGER NOT NULL, vip INTEGER NOT NULL,
  state INTEGER NOT NULL, opened INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS plan_members(
  meeting_id INTEGER NOT NULL, user_id INTEGER NOT NULL, PRIMARY KEY(meeting_id, user_id));
CREATE TABLE IF NOT EXISTS avatars(user_id INTEGER PRIMARY KEY, data BLOB NOT NULL);
CREATE INDEX IF NOT EXISTS meetings_compere ON meetings(compere_id);
CREATE INDEX IF NOT EXISTS plan_members_user ON plan_members(user_id);
)sql";

}  // namespace

// Puts eleven zeros in front and keeps the last eleven characters: "42" becomes thirteen
// characters and then "00000000042". Longer input loses its leading digits, so "123456789012"
// gives "23456789012".
std::string PadNumber(const std::string& digits) {
  const std::string padded = std::string(11, '0') + digits;
  return padded.substr(padded.size() - 11);
}

std::string PadNumber(int64_t id) {
  return PadNumber(std::to_string(id));
}

std::string NormalizeCode(const std::string& text) {
  return zovavir::NormalizeRoomNumber(text);
}

std::unique_ptr<Store> Store::Open(const std::string& path, std::string* error, Clock clock) {
  // Must come before any hashing or random bytes. A repeated call is harmless: it returns 1, and
  // only a negative result is a failure.
  if (sodium_init() < 0) {
    if (error) *error = "libsodium cannot start";
    return nullptr;
  }
  if (path != ":memory:") {
    // Password hashes and token hashes: the file is for the server's user only (SQLite gives
    // its journal files the same mode).
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (error) *error = std::string("cannot create ") + path + ": " + std::strerror(errno);
      return nullptr;
    }
    // Closed before SQLite opens the file: under POSIX, closing any descriptor of a file drops the
    // locks the process holds on it, so a later close could take SQLite's locks away.
    close(fd);
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle that carries the message, so the text is copied
    // before the handle is closed. Closing a null handle does nothing.
    if (error) *error = db ? sqlite3_errmsg(db) : "cannot open the database";
    sqlite3_close(db);
    return nullptr;
  }
  // Default clock: wall time in whole seconds since the epoch. A clock passed in must count in
  // seconds too, since ttlSeconds is added to and subtracted from its value.
  if (!clock) {
    clock = [] {
      return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
    };
  }
  // The store owns the connection from here on, so the early returns below close it through the
  // destructor. They copy the error text first, while the connection is still open.
  std::unique_ptr<Store> store(new Store(db, std::move(clock)));
  sqlite3_busy_timeout(db, 2000);
  if (!store->Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;") ||
      !store->Exec(kSchema)) {
    if (error) *error = sqlite3_errmsg(db);
    return nullptr;
  }
  // Databases made before guests expired lack the creation time (their guests count as old).
  bool has_created = false;
  {
    // Column 1 of a table_info row is the column's name. The inner scope resets the statement
    // before the table is altered.
    Stmt cols(*store->cache_, "PRAGMA table_info(users)");
    while (cols.Step() == SQLITE_ROW)
      has_created = has_created || cols.Text(1) == "created";
  }
  // The index names "created", so it can be made only after the column exists; that is why it is
  // not part of kSchema. Rows already present get 0 and are therefore older than any real
  // lifetime.
  if ((!has_created && !store->Exec("ALTER TABLE users ADD COLUMN created INTEGER NOT NULL DEFAULT 0")) ||
      !store->Exec("CREATE INDEX IF NOT EXISTS users_guest ON users(guest, created)")) {
    if (error) *error = sqlite3_errmsg(db);
    return nullptr;
  }
  return store;
}

Store::Store(sqlite3* db, Clock clock)
    : db_(db),
      cache_(std::make_unique<StatementCache>(db)),
      clock_(std::move(clock)),
      // Argon2id with two passes over 19 MiB: the usual floor for interactive sign-in.
      hash_ops_(2),
      hash_mem_(19u << 20) {}

Store::~Store() {
  // A connection with statements still prepared is not closed: the cached ones go first.
  cache_.reset();
  sqlite3_close(db_);
}

// Applies to hashes made from now on; stored ones carry their own cost and still verify. Values
// under libsodium's minimum are raised to it, as hashing would fail below that. The dummy hash is
// dropped so that CheckPassword rebuilds it at the new cost.
void Store::SetHashCost(unsigned long long ops, size_t mem_bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  hash_ops_ = std::max<unsigned long long>(ops, crypto_pwhash_OPSLIMIT_MIN);
  hash_mem_ = std::max<size_t>(mem_bytes, crypto_pwhash_MEMLIMIT_MIN);
  dummy_hash_.clear();
}

// Runs several statements separated by semicolons and stops at the first that fails. It takes no
// lock: Open calls it before any other thread can have the store.
bool Store::Exec(const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    std::printf("store.cpp Exec: %s\n", msg ? msg : "error");
    sqlite3_free(msg);
    return false;
  }
  return true;
}

void Store::SetHashParallelism(int n) {
  std::lock_guard<std::mutex> lock(hash_mutex_);
  // Adds a difference instead of setting the count, so slots taken at the moment stay accounted
  // for. With n = 4 two slots are added; n = 1 or less takes one away, and the count may then stay
  // at zero or below until running hashes finish.
  hash_slots_ += std::max(1, n) - 2;  // from the default of two
  hash_cv_.notify_all();
}

// Blocks until a slot is free. Every hash or verification holds one, which bounds the memory in
// use: two at 19 MiB each need 38 MiB. Pair it with ReleaseHashSlot on each path.
void Store::AcquireHashSlot() {
  std::unique_lock<std::mutex> lock(hash_mutex_);
  hash_cv_.wait(lock, [this] { return hash_slots_ > 0; });
  --hash_slots_;
}

void Store::ReleaseHashSlot() {
  std::lock_guard<std::mutex> lock(hash_mutex_);
  ++hash_slots_;
  hash_cv_.notify_one();
}

// The cost and salt are read from the hash itself. A string too long to be a libsodium hash is
// refused before a slot is taken. Call it without mutex_, or all database work waits for the hash.
bool Store::Verify(const std::string& hash, const std::string& password) {
  if (hash.size() >= crypto_pwhash_STRBYTES) return false;
  AcquireHashSlot();
  const bool ok = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  ReleaseHashSlot();
  return ok;
}

// Returns an empty string on failure, for instance when the memory cannot be had; callers must
// test for that before storing it. The salt is random, so one password gives a different string
// each time.
std::string Store::Hash(const std::string& password) {
  unsigned long long ops;
  size_t mem;
  {
    // Copies the cost and unlocks before the slow part. Callers must not hold mutex_ here, since
    // it is not recursive.
    std::lock_guard<std::mutex> lock(mutex_);
    ops = hash_ops_;
    mem = hash_mem_;
  }
  char out[crypto_pwhash_STRBYTES];
  AcquireHashSlot();
  const int rc = crypto_pwhash_str(out, password.data(), password.size(), ops, mem);
  ReleaseHashSlot();
  return rc == 0 ? std::string(out) : std::string();
}

// Returns the new id, or 0 when hashing or the insert fails, for example on a username already
// taken. Row ids that SQLite assigns itself start at 1, so 0 is free to mean failure. Company,
// guest flag and creation time take the schema's defaults.
int64_t Store::CreateUser(const std::string& username, const std::string& password, const std::string& name,
                          bool createPerm, bool privacyPerm, std::optional<std::string> pushAddress) {
  const std::string hash = Hash(password);
  if (hash.empty()) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt s(*cache_,
         "INSERT INTO users(username, pwhash, name, create_perm, privacy_perm, push_address) "
         "VALUES(?, ?, ?, ?, ?, ?)");
  s.Bind(1, username).Bind(2, hash).Bind(3, name).Bind(4, createPerm ? 1 : 0).Bind(5, privacyPerm ? 1 : 0);
  if (pushAddress)
    s.Bind(6, *pushAddress);
  else
    s.BindNull(6);
  if (!s.Done()) return 0;
  return sqlite3_last_insert_rowid(db_);
}

// Each new guest first clears out the expired ones. At time 1000 with a lifetime of 600, guests
// created at 400 or earlier are removed. Returns 0 if the insert fails.
int64_t Store::CreateGuest(const std::string& name, int64_t ttlSeconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now = clock_();
  // Guests are made for one entry each: old ones go (with anything planned for them).
  Stmt plans(
      *cache_,
      "DELETE FROM plan_members WHERE user_id IN (SELECT id FROM users WHERE guest = 1 AND created <= ?)");
  // Runs before the purge of users, because its subquery finds the guests through rows that the
  // purge deletes.
  plans.Bind(1, now - ttlSeconds).Done();
  Stmt purge(*cache_, "DELETE FROM users WHERE guest = 1 AND created <= ?");
  purge.Bind(1, now - ttlSeconds).Done();
  // A guest row cannot sign in: its name is not an account and "!" is no password hash.
  unsigned char r[12];
  randombytes_buf(r, sizeof r);
  // Two hex digits per byte and the terminating zero: 25 characters for 12 bytes. The random name
  // satisfies the UNIQUE username column, while the name shown goes into "name" and may repeat.
  char hex[sizeof r * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, r, sizeof r);
  Stmt s(*cache_,
         "INSERT INTO users(username, pwhash, name, create_perm, guest, created) VALUES(?, '!', ?, 0, 1, ?)");
  s.Bind(1, std::string("guest:") + hex).Bind(2, name).Bind(3, now);
  if (!s.Done()) return 0;
  return sqlite3_last_insert_rowid(db_);
}

// Includes guests past their lifetime until the next CreateGuest removes them.
size_t Store::GuestCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt s(*cache_, "SELECT COUNT(*) FROM users WHERE guest = 1");
  return s.Step() == SQLITE_ROW ? static_cast<size_t>(s.Int(0)) : 0;
}

// Finds guests as well as accounts, unlike FindUserByName.
std::optional<UserRecord> Store::FindUser(int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt s(*cache_, std::string("SELECT ") + kUserColumns + " FROM users WHERE id = ?");
  s.Bind(1, id);
  if (s.Step() != SQLITE_ROW) return std::nullopt;
  return ReadUser(s);
}

std::optional<UserRecord> Store::FindUserByName(const std::string& username) {
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt s(*cache_, std::string("SELECT ") + kUserColumns + " FROM users WHERE username = ? AND guest = 0");
  s.Bind(1, username);
  if (s.Step() != SQLITE_ROW) return std::nullopt;
  return ReadUser(s);
}

// Reads the record and its hash under the lock, then verifies with the lock released so that other
// calls go on meanwhile. An unknown name and a wrong password both give nullopt.
std::optional<UserRecord> Store::CheckPassword(const std::string& username, const std::string& password) {
  std::string hash;
  std::optional<UserRecord> user;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Stmt s(*cache_,
           std::string("SELECT ") + kUserColumns + ", pwhash FROM users WHERE username = ? AND guest = 0");
    s.Bind(1, username);
    if (s.Step() == SQLITE_ROW) {
      user = ReadUser(s);
      hash = s.Text(9);
    }
  }
  if (!user) {
    // Spend the same time as for a real account, so that names cannot be probed by timing.
    std::string dummy;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      dummy = dummy_hash_;
    }
    // Built on first need, with mutex_ released because Hash takes it. Two threads may both build
    // one; either result serves, and the last is kept.
    if (dummy.empty()) {
      dummy = Hash("not a password");
      std::lock_guard<std::mutex> lock(mutex_);
      dummy_hash_ = dummy;
    }
    Verify(dummy, password);
    return std::nullopt;
  }
  if (!Verify(hash, password)) return std::nullopt;
  return user;
}

// False if hashing fails, the id is unknown or it belongs to a guest. Tokens already issued stay
// valid; ending those sessions is a separate call to RevokeTokensOf.
bool Store::SetPassword(int64_t id, const std::string& password) {
  const std::string hash = Hash(password);
  if (hash.empty()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt s(*cache_, "UPDATE users SET pwhash = ? WHERE id = ? AND guest = 0");
  s.Bind(1, hash).Bind(2, id);
  return s.Done() && sqlite3_changes(db_) == 1;
}

bool Store::SetName(int64_t id, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt s(*cache_, "UPDATE users SET name = ? WHERE id = ?");
  s.Bind(1, name).Bind(2, id);
  // The change count belongs to the connection, so it must be read under the same lock as the
  // update. SQLite counts matched rows, so setting the same name again still succeeds.
  return s.Done() && sqlite3_changes(db_) == 1;
}

bool Store::SetAvatar(int64_t id, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt s(*cache_, "INSERT OR REPLACE INTO avatars(user_id, data) VALUES(?, ?)");
  s.Bind(1, id).BindBlob(2, bytes.data(), bytes.size());
  return s.Done();
}

// nullopt means there is no row; a stored zero-length avatar comes back as an empty string and
// still counts for hasAvatar.
std::optional<std::string> Store::Avatar(int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt s(*cache_, "SELECT data FROM avatars WHERE user_id = ?");
  s.Bind(1, id);
  if (s.Step() != SQLITE_ROW) return std::nullopt;
  return s.Text(0);
}

// Returns 64 hex digits made from 32 random bytes, or an empty string if the insert fails. This is
// the only time the token itself is available, as just its hash is stored.
std::string Store::IssueToken(int64_t userId, TokenKind kind, int64_t ttlSeconds) {
  unsigned char r[32];
  randombytes_buf(r, sizeof r);
  char hex[sizeof r * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, r, sizeof r);
  const std::string token = hex;
  const std::string h = TokenHash(token);
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now = clock_();
  // The bound matches the "expires > now" of the checks: a token issued at 1000 for 60 seconds
  // expires at 1060, passes at 1059 and from 1060 is refused and may be deleted.
  Stmt purge(*cache_, "DELETE FROM tokens WHERE expires <= ?");
  purge.Bind(1, now).Done();
  Stmt s(*cache_, "INSERT INTO tokens(hash, user_id, kind, expires) VALUES(?, ?, ?, ?)");
  s.BindBlob(1, h.data(), h.size())
      .Bind(2, userId)
      .Bind(3, static_cast<int64_t>(kind))
      .Bind(4, now + ttlSeconds);
  if (!s.Done()) return std::string();
  return token;
}

// Leaves the token in place and does not extend it, so it can be used until it expires;
// ConsumeToken is the one-time form. A token of another kind is treated as unknown.
std::optional<int64_t> Store::CheckToken(const std::string& token, TokenKind kind) {
  if (token.empty()) return std::nullopt;
  const std::string h = TokenHash(token);
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt s(*cache_, "SELECT user_id FROM tokens WHERE hash = ? AND kind = ? AND expires > ?");
  s.BindBlob(1, h.data(), h.size()).Bind(2, static_cast<int64_t>(kind)).Bind(3, clock_());
  if (s.Step() != SQLITE_ROW) return std::nullopt;
  return s.Int(0);
}

void Store::RevokeToken(const std::string& token) {
  const std::string h = TokenHash(token);
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt s(*cache_, "DELETE FROM tokens WHERE hash = ?");
  s.BindBlob(1, h.data(), h.size()).Done();
}

// Ends the user's sessions except the one in "keep"; tokens of other kinds remain. With an empty
// "keep" the blob bound has zero length and differs from every 32-byte hash, so all sessions go.
void Store::RevokeTokensOf(int64_t userId, const std::string& keep) {
  const std::string h = keep.empty() ? std::string() : TokenHash(keep);
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt s(*cache_, "DELETE FROM tokens WHERE user_id = ? AND kind = ? AND hash != ?");
  s.Bind(1, userId).Bind(2, static_cast<int64_t>(TokenKind::kSession)).BindBlob(3, h.data(), h.size()).Done();
}

std::optional<int64_t> Store::ConsumeToken(const std::string& token, TokenKind kind) {
  if (token.empty()) return std::nullopt;
  const std::string h = TokenHash(token);
  // Checked and removed in one statement under the lock: two sign-ins racing with the same
  // one-time token cannot both pass.
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt s(*cache_, "DELETE FROM tokens WHERE hash = ? AND kind = ? AND expires > ? RETURNING user_id");
  s.BindBlob(1, h.data(), h.size()).Bind(2, static_cast<int64_t>(kind)).Bind(3, clock_());
  if (s.Step() != SQLITE_ROW) return std::nullopt;
  // Read before the next step, which makes the column values invalid; that step then runs the
  // delete to its end.
  const int64_t user = s.Int(0);
  s.Done();
  return user;
}

std::string Store::NewMeetingCode() {
  for (;;) {
    // Gives 10000000 to 99999999, so always eight digits, and eleven with the prefix: 12345678
    // becomes "00012345678".
    const uint32_t n = 10000000 + randombytes_uniform(90000000);
    const std::string code = "000" + std::to_string(n);
    std::lock_guard<std::mutex> lock(mutex_);
    Stmt s(*cache_, "SELECT 1 FROM meetings WHERE code = ?");
    s.Bind(1, code);
    // The code is free now but not reserved, since the lock ends with the return. If another
    // meeting takes it first, the UNIQUE column makes CreateMeeting return false.
    if (s.Step() != SQLITE_ROW) return code;
  }
}

// The caller fills in the code beforehand. The id is written back only on success; a failed insert
// leaves the record untouched.
bool Store::CreateMeeting(MeetingRecord* m) {
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt s(*cache_,
         "INSERT INTO meetings(code, title, start_time, end_time, login_manner, compere_id, auto_connection, "
         "lock_board, media_type, frame, push_flow, traces, vip, state, opened) "
         "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  s.Bind(1, m->code).Bind(2, m->title).Bind(3, m->startTime).Bind(4, m->endTime).Bind(5, m->loginManner);
  s.Bind(6, m->compereId)
      .Bind(7, m->autoConnection ? 1 : 0)
      .Bind(8, m->lockBoard ? 1 : 0)
      .Bind(9, m->mediaType);
  s.Bind(10, m->frame).Bind(11, m->pushFlow ? 1 : 0).Bind(12, m->traces ? 1 : 0).Bind(13, m->vip ? 1 : 0);
  s.Bind(14, m->state).Bind(15, m->opened ? 1 : 0);
  if (!s.Done()) return false;
  m->id = sqlite3_last_insert_rowid(db_);
  return true;
}

// Compares the code exactly: "12345678" does not find "00012345678", so bring it to the stored
// form first.
std::optional<MeetingRecord> Store::FindMeeting(const std::string& code) {
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt s(*cache_, std::string("SELECT ") + kMeetingColumns + " FROM meetings WHERE code = ?");
  s.Bind(1, code);
  if (s.Step() != SQLITE_ROW) return std::nullopt;
  return ReadMeeting(s);
}

// Writes the record over the row with its id, so start from one read in full or other fields are
// lost. Code, compere_id and vip are not written, and changes to them in the record have no
// effect. False if the meeting is gone.
bool Store::UpdateMeeting(const MeetingRecord& m) {
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt s(
      *cache_,
      "UPDATE meetings SET title = ?, start_time = ?, end_time = ?, login_manner = ?, auto_connection = ?, "
      "lock_board = ?, media_type = ?, frame = ?, push_flow = ?, traces = ?, state = ?, opened = ? "
      "WHERE id = ?");
  s.Bind(1, m.title).Bind(2, m.startTime).Bind(3, m.endTime).Bind(4, m.loginManner);
  s.Bind(5, m.autoConnection ? 1 : 0).Bind(6, m.lockBoard ? 1 : 0).Bind(7, m.mediaType).Bind(8, m.frame);
  s.Bind(9, m.pushFlow ? 1 : 0).Bind(10, m.traces ? 1 : 0).Bind(11, m.state).Bind(12, m.opened ? 1 : 0);
  s.Bind(13, m.id);
  return s.Done() && sqlite3_changes(db_) == 1;
}

bool Store::DeleteMeeting(const std::string& code) {
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt members(*cache_,
               "DELETE FROM plan_members WHERE meeting_id = (SELECT id FROM meetings WHERE code = ?)");
  // The members go first, because their meeting id is looked up through the row deleted next.
  members.Bind(1, code).Done();
  Stmt s(*cache_, "DELETE FROM meetings WHERE code = ?");
  s.Bind(1, code);
  return s.Done() && sqlite3_changes(db_) == 1;
}

// Adding a member twice is not an error: the second insert is ignored and still returns true.
bool Store::AddPlanMember(int64_t meetingId, int64_t userId) {
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt s(*cache_, "INSERT OR IGNORE INTO plan_members(meeting_id, user_id) VALUES(?, ?)");
  s.Bind(1, meetingId).Bind(2, userId);
  return s.Done();
}

// Leaves out meetings the user is compere of, those in state 2 and those already over. The end is
// inclusive: a meeting ending at 5000 counts at 5000 and not at 5001. Numbered parameters let one
// bound id serve both places.
int64_t Store::PlannedIntoByOthers(int64_t userId, int64_t nowMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt s(*cache_,
         "SELECT COUNT(*) FROM plan_members p JOIN meetings m ON m.id = p.meeting_id "
         "WHERE p.user_id = ?1 AND m.compere_id != ?1 AND m.state != 2 AND m.end_time >= ?2");
  s.Bind(1, userId).Bind(2, nowMs);
  return s.Step() == SQLITE_ROW ? s.Int(0) : 0;
}

// The OR tests each meeting once, so one where the user is both compere and planned member is
// listed once. Equal start times are ordered by id to keep the list stable.
std::vector<MeetingRecord> Store::MeetingsOf(int64_t userId) {
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt s(*cache_,
         std::string("SELECT ") + kMeetingColumns +
             " FROM meetings WHERE compere_id = ?1 OR id IN (SELECT meeting_id FROM plan_members WHERE "
             "user_id = ?1) ORDER BY start_time, id");
  s.Bind(1, userId);
  std::vector<MeetingRecord> out;
  while (s.Step() == SQLITE_ROW)
    out.push_back(ReadMeeting(s));
  return out;
}

// Only selects; the meetings stay in state 1 until the caller updates them. The end is exclusive
// here, so one ending exactly at endMs is not returned.
std::vector<MeetingRecord> Store::RunningMeetingsEndedBy(int64_t endMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt s(*cache_, std::string("SELECT ") + kMeetingColumns +
                      " FROM meetings WHERE state = 1 AND end_time < ? ORDER BY end_time, id");
  s.Bind(1, endMs);
  std::vector<MeetingRecord> out;
  while (s.Step() == SQLITE_ROW)
    out.push_back(ReadMeeting(s));
  return out;
}

// Goes through users, so a planned id whose user has been deleted is left out. No members and a
// failed query both give an empty list.
std::vector<UserRecord> Store::PlanMembers(int64_t meetingId) {
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt s(*cache_,
         std::string("SELECT ") + kUserColumns +
             " FROM users WHERE id IN (SELECT user_id FROM plan_members WHERE meeting_id = ?) ORDER BY id");
  s.Bind(1, meetingId);
  std::vector<UserRecord> out;
  while (s.Step() == SQLITE_ROW)
    out.push_back(ReadUser(s));
  return out;
}

}  // namespace zovavir::http
