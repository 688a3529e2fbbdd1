/*
 * Answers the HTTP requests of the meeting service: sign-in, meetings, avatars, account changes
 * and a few browser pages. Handle splits the target into path and query and picks one handler,
 * which works on a Ctx holding the store, settings, Api object and request, and returns a
 * Response. JSON replies use HTTP status 200 unless a handler asks for another, and carry the
 * outcome as a code in the body. Limits on tries and creations live in Api and are shared by all
 * requests; Precheck can refuse some requests early with the same rules.
 */
#include "api.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "image_check.h"
#include "zovavir/entry_pass.h"
#include "zovavir/text_rules.h"

namespace zovavir::http {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Bounds the decoded picture at 1,048,576 bytes. DecodeBase64 bounds the text before decoding, and
// the callers compare the decoded size with this value again.
constexpr size_t kMaxImageBytes = 1 << 20;
constexpr size_t kMaxTitleBytes = 128;
// Counts the entries as sent, before Add removes duplicates, so 501 copies of one id are already
// too many.
constexpr size_t kMaxPlanMembers = 500;

// ---- lenient readers: clients send numbers as strings and flags as 0/1 ----

const json* Member(const json& o, const char* key) {
  // The returned pointer leads into the given object and is valid only as long as that object
  // lives unchanged.
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

// Reads a text member and turns an integer into its decimal text, so 52498995 and "52498995" give
// the same result. A missing member, null, a flag, a fraction or a nested value gives an empty
// string, so callers cannot tell these from an empty text.
std::string Str(const json& o, const char* key) {
  const json* v = Member(o, key);
  if (!v) return std::string();
  if (v->is_string()) return v->get<std::string>();
  if (v->is_number_integer()) return std::to_string(v->get<int64_t>());
  if (v->is_number_unsigned()) return std::to_string(v->get<uint64_t>());
  return std::string();
}

bool ParseInt(const std::string& text, int64_t* out) {
  // At most 18 characters keep the value below 10^18, which fits an int64_t, so the loop needs no
  // overflow check. The minus sign counts as one of the 18, and a lone minus is refused. On
  // failure the output is left alone.
  if (text.empty() || text.size() > 18) return false;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *out = text[0] == '-' ? -v : v;
  return true;
}

// Reads a number leniently: a fraction is cut towards zero (1.9 gives 1), a flag gives 1 or 0, and
// text goes through ParseInt. Null, nested values and text that is no integer give the fallback,
// so a caller that must notice bad input passes a fallback outside the valid range, as ParseTime
// does with -1.
int64_t Int(const json& o, const char* key, int64_t fallback = 0) {
  const json* v = Member(o, key);
  if (!v) return fallback;
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    return u > static_cast<uint64_t>(INT64_MAX) ? fallback : static_cast<int64_t>(u);
  }
  if (v->is_number_float()) {
    const double d = v->get<double>();
    // Converting a double outside the int64_t range is undefined, so the bounds come first. A NaN
    // fails both comparisons and also gives the fallback.
    return (d > -9.2e18 && d < 9.2e18) ? static_cast<int64_t>(d) : fallback;
  }
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  int64_t parsed = 0;
  if (v->is_string() && ParseInt(v->get<std::string>(), &parsed)) return parsed;
  return fallback;
}

// The fallback applies to a missing member and to null, arrays and objects. A text other than 1 or
// true is false, not the fallback, and the comparison is case-sensitive.
bool Flag(const json& o, const char* key, bool fallback = false) {
  const json* v = Member(o, key);
  if (!v) return fallback;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0;
  if (v->is_string()) {
    const auto s = v->get<std::string>();
    return s == "1" || s == "true";
  }
  return fallback;
}

// Gives an empty object instead of nothing, so calls can be nested, as in Str(Obj(body, "user"),
// "username"), without a check in between. The empty object is static because the function returns
// a reference.
const json& Obj(const json& o, const char* key) {
  static const json kEmpty = json::object();
  const json* v = Member(o, key);
  return v && v->is_object() ? *v : kEmpty;
}

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Nesting depth of a JSON text (brackets outside strings); stops counting past `limit`.
int JsonDepth(const std::string& text, int limit) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    // A backslash also skips the character after it, so an escaped quote does not end the string
    // and a bracket behind it is still not counted.
    if (in_string) {
      if (ch == '\\')
        ++i;
      else if (ch == '"')
        in_string = false;
    } else if (ch == '"') {
      in_string = true;
    } else if (ch == '[' || ch == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) return deepest;
    } else if (ch == ']' || ch == '}') {
      // Stray closing brackets can take the depth below zero. That does not hide nesting from
      // ParseBody, because the parser stops with an error at the first stray bracket.
      --depth;
    }
  }
  return deepest;
}

// A request body as JSON; discarded when malformed or nested deeper than any request is.
json ParseBody(const std::string& text) {
  // The depth is measured on the text, before a tree is built from it. With exceptions off, a
  // malformed body also yields a discarded value; is_object() is false for it, so Member finds
  // nothing in it and Str returns empty text.
  if (JsonDepth(text, kMaxJsonDepth) > kMaxJsonDepth) return json(json::value_t::discarded);
  return json::parse(text, nullptr, false);
}

// The planned members of a meeting: a flat list of ids (numbers or their text), given as a
// JSON array or as the text of one. False for anything else, or for more than the bound.
bool ReadPlanIds(const json* v, std::vector<int64_t>* ids) {
  ids->clear();
  // No list, null and empty text all mean no planned members and count as success.
  if (!v || v->is_null()) return true;
  json parsed;
  if (v->is_string()) {
    if (v->get_ref<const std::string&>().empty()) return true;
    // The parsed copy must outlive the loop below, because v now points at it. A text that is no
    // JSON becomes a discarded value and fails the array test.
    parsed = ParseBody(v->get<std::string>());
    v = &parsed;
  }
  if (!v->is_array() || v->size() > kMaxPlanMembers) return false;
  // Numbers and their text may be mixed: [7, "8", 9.5] gives 7, 8 and 9. One entry of another
  // kind, such as true or a nested list, refuses the whole list. Zero and negative integers pass
  // here; Add drops them later.
  for (const auto& e : *v) {
    int64_t id = 0;
    if (e.is_number_integer())
      id = e.get<int64_t>();
    else if (e.is_number_unsigned())
      id = e.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX) ? 0 : static_cast<int64_t>(e.get<uint64_t>());
    else if (e.is_number_float() && e.get<double>() > 0 && e.get<double>() < 9.2e18)
      id = static_cast<int64_t>(e.get<double>());
    else if (!e.is_string() || !ParseInt(e.get_ref<const std::string&>(), &id))
      return false;
    ids->push_back(id);
  }
  return true;
}

std::string Dump(const ojson& j) {
  // Writes compact JSON. Text with invalid UTF-8 gets replacement characters; the default error
  // handling would throw here instead.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The status is the HTTP status, apart from the code inside the body: a wrong password is sent
// with status 200 and code 401.
Response JsonReply(const ojson& j, int status = 200) {
  Response r;
  r.status = status;
  r.body = Dump(j);
  return r;
}

// The ordered JSON type keeps members in the order they were added, so the header comes first and
// the handlers append data or list after it.
ojson Envelope(int code, const std::string& msg) {
  ojson j;
  j["ntspheader"] = {{"code", code}, {"msg", msg}};
  return j;
}

// Title and body go into the page as markup, without escaping, so pass only fixed text, as Handle
// does.
Response Html(const std::string& title, const std::string& body) {
  Response r;
  r.contentType = "text/html;charset=UTF-8";
  r.body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body>" +
           body + "</body></html>";
  return r;
}

// Turns Base64 text into bytes, skipping blanks and line breaks. The output is written only on
// success.
bool DecodeBase64(const std::string& text, std::string* out) {
  // Base64 takes four characters for three bytes: 1,048,576 * 4 / 3 + 8 gives 1,398,109
  // characters. The slack can let a few bytes over the picture limit through, which is why callers
  // check the decoded size as well.
  if (text.empty() || text.size() > kMaxImageBytes * 4 / 3 + 8) return false;
  std::string bin(text.size(), '\0');
  size_t len = 0;
  // Text with padding is tried first, then text without it. With a null end pointer the decoder
  // fails unless it has used the whole text, so trailing rubbish is refused. The second try starts
  // again from the beginning of the buffer.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bin.data()), bin.size(), text.data(), text.size(),
                        " \r\n", &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 &&
      sodium_base642bin(reinterpret_cast<unsigned char*>(bin.data()), bin.size(), text.data(), text.size(),
                        " \r\n", &len, nullptr, sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0)
    return false;
  bin.resize(len);
  *out = std::move(bin);
  return true;
}

std::string EncodeBase64(const std::string& bin) {
  // The length macro includes the terminating zero that sodium_bin2base64 writes, so the string
  // needs that room first and loses the last byte afterwards.
  std::string out(sodium_base64_ENCODED_LEN(bin.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bin.data()), bin.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes into out, which may hold a partial result when this returns false. A percent sign needs
// two hex digits after it: %41 gives A, while %4 at the end and %zz fail. With plus_is_space a
// plus becomes a blank, so a real plus must arrive as %2B.
bool PercentDecode(const std::string& in, std::string* out, bool plus_is_space) {
  out->clear();
  out->reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '%') {
      if (i + 2 >= in.size()) return false;
      const int hi = HexValue(in[i + 1]);
      const int lo = HexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out->push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out->push_back(' ');
    } else {
      out->push_back(c);
    }
  }
  return true;
}

}  // namespace

// Calls each for every pair as it goes, so pairs before a malformed one have already been
// delivered when this returns false. Only the first = splits: k=a=b gives the value a=b. A part
// without = has an empty value, and empty parts are skipped, so a=1&&b yields a with 1 and b with
// nothing. A name that comes twice is reported twice; the map-filling callers here keep the last.
bool ParseQuery(const std::string& query, std::function<void(const std::string&, const std::string&)> each) {
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    if (amp == std::string::npos) amp = query.size();
    const std::string part = query.substr(pos, amp - pos);
    if (!part.empty()) {
      const auto eq = part.find('=');
      std::string key, value;
      if (!PercentDecode(part.substr(0, eq), &key, true)) return false;
      if (eq != std::string::npos && !PercentDecode(part.substr(eq + 1), &value, true)) return false;
      each(key, value);
    }
    pos = amp + 1;
  }
  return true;
}

// Goes through Reconfigure so that the limiters get their settings before the first request.
Api::Api(Store& store, ApiConfig config, std::function<void(const std::string&)> onOpen)
    : store_(store), on_open_(std::move(onOpen)) {
  Reconfigure(std::move(config));
}

// Replaces the settings and passes each limiter its own limit and window. It takes no lock, and
// each Ctx refers to config_ directly, so it must not run while a request is being handled. A new
// limiter needs its line here, or it stays without settings.
void Api::Reconfigure(ApiConfig config) {
  config_ = std::move(config);
  failedByAddress.Configure(config_.failedSignInsPerAddress, config_.failedSignInWindow);
  failedByAccount.Configure(config_.failedSignInsPerAccount, config_.failedSignInWindow);
  guests.Configure(config_.guestsPerAddress, config_.guestWindow);
  unknownCodes.Configure(config_.unknownCodesPerAddress, config_.unknownCodeWindow);
  resetMails.Configure(config_.resetMailsPerAddress, config_.resetMailWindow);
  accountPace.Configure(1, config_.signInPaceSeconds);
  signInAddresses.SetTtl(config_.knownAddressTtl);
  registrations.Configure(config_.registrationsPerAddress, config_.registrationWindow);
  meetingsByAccount.Configure(config_.meetingsPerAccount, config_.meetingWindow);
  meetingsByAddress.Configure(config_.meetingsPerAddress, config_.meetingWindow);
  planRows.Configure(config_.planRowsPerAccount, config_.planRowWindow);
  plannedInto.Configure(config_.plannedIntoPerInviter, config_.plannedIntoWindow);
  plannedIntoPerson.Configure(config_.plannedIntoPerPerson, config_.plannedIntoWindow);
  // An empty setting falls back to this server's own download page, which Handle serves. It has to
  // follow the assignment above, since it is built from the new scheme, host and port.
  if (config_.updateAddress.empty())
    config_.updateAddress = config_.scheme + "://" + config_.publicHost + ":" +
                            std::to_string(config_.httpPort) + "/download/index.html";
}

// Opens a planned meeting, or confirms one that is open. State 1 is running and 2 is ended; an
// ended meeting cannot be opened again. The callback runs on each successful call, also when the
// meeting was open before, so it must tolerate repeats; only the log line is limited to the first
// opening.
bool Api::OpenMeeting(const std::string& code) {
  auto m = store_.FindMeeting(code);
  if (!m || m->state == 2) return false;
  const bool was_open = m->opened;
  m->opened = true;
  m->state = 1;
  if (!store_.UpdateMeeting(*m)) return false;
  if (!was_open) std::printf("zovavir-http: meeting %s opened\n", code.c_str());
  if (on_open_) on_open_(code);
  return true;
}

int Api::EndOverdueMeetings(const std::function<bool(const std::string&)>& inUse) {
  int ended = 0;
  // The store's clock counts seconds while meeting times are in milliseconds, hence the factor of
  // 1000. Without an inUse callback, every meeting returned here is ended.
  for (const auto& m : store_.RunningMeetingsEndedBy(store_.Now() * 1000)) {
    if (inUse && inUse(m.code)) continue;  // its members decide when it ends
    std::printf("zovavir-http: meeting %s is over and nobody is in it\n", m.code.c_str());
    if (EndMeeting(m.code)) ++ended;
  }
  return ended;
}

// Records when an account last passed the face check. Into reads this through FaceCheckedLately
// for meetings with loginManner 2, possibly from another thread, so both take face_mutex_.
void Api::NoteFaceCheck(int64_t userId) {
  std::lock_guard<std::mutex> g(face_mutex_);
  face_checked_[userId] = store_.Now();
}

bool Api::FaceCheckedLately(int64_t userId) {
  std::lock_guard<std::mutex> g(face_mutex_);
  auto it = face_checked_.find(userId);
  // The record is not used up by looking: within the lifetime the account may enter several times.
  // With a lifetime of 60, a check at 1000 still counts at 1060 and no longer at 1061.
  return it != face_checked_.end() && store_.Now() - it->second <= config_.faceEntryTtl;
}

// Only looks at the count. Callers add to it with CountUnknownCode after a miss, so an address
// that asks for existing codes does not use up its allowance.
bool Api::CodeLookUpAllowed(const std::string& peer) {
  return !unknownCodes.Exhausted(peer, store_.Now());
}

void Api::CountUnknownCode(const std::string& peer) {
  unknownCodes.Add(peer, store_.Now());
}

void Api::AllowWait(const std::string& peer, const std::string& code) {
  const int64_t now = store_.Now();
  std::lock_guard<std::mutex> g(wait_mutex_);
  // Old permits are cleared out only when the map is full, which spares the other calls the walk.
  // If no permit is old enough, the whole map goes; the clients concerned get a new permit when
  // they ask to enter again.
  if (wait_permits_.size() >= 100000) {
    for (auto it = wait_permits_.begin(); it != wait_permits_.end();)
      it = now - it->second >= kWaitPermitSeconds ? wait_permits_.erase(it) : std::next(it);
    if (wait_permits_.size() >= 100000) wait_permits_.clear();  // a flood of entries: start over
  }
  wait_permits_[{peer, code}] = now;
}

// Tells whether this address was recently told by Into to wait for this meeting. Expired permits
// can still be in the map, so the age has to be checked here as well.
bool Api::MayWait(const std::string& peer, const std::string& code) {
  std::lock_guard<std::mutex> g(wait_mutex_);
  auto it = wait_permits_.find({peer, code});
  return it != wait_permits_.end() && store_.Now() - it->second < kWaitPermitSeconds;
}

// Ends a meeting and reports success also when it had ended before, in which case neither the log
// line nor the callback is repeated.
bool Api::EndMeeting(const std::string& code) {
  auto m = store_.FindMeeting(code);
  if (!m) return false;
  // Passes are revoked before the test for an ended meeting, so a repeated call still removes a
  // pass issued in between.
  if (config_.passes) config_.passes->RevokeMeeting(code);
  if (m->state == 2 && !m->opened) return true;
  m->state = 2;
  m->opened = false;
  if (!store_.UpdateMeeting(*m)) return false;
  std::printf("zovavir-http: meeting %s ended\n", code.c_str());
  if (on_closed_) on_closed_(code);
  return true;
}

namespace {

// What a handler needs for one request. It holds only references, so it must not outlive the
// request or be kept by a callback.
struct Ctx {
  Store& store;
  const ApiConfig& config;
  Api& api;
  const Request& req;

  std::string BaseUrl() const {
    return config.scheme + "://" + config.publicHost + ":" + std::to_string(config.httpPort);
  }
  std::string AvatarPath(const UserRecord& u) const {
    return u.hasAvatar ? "/avatar/" + std::to_string(u.id) + ".jpg" : std::string();
  }
};

// Finds the signed-in account from the token in the body's header object. A refused token and a
// token whose account cannot be found both give nothing, and callers answer both with NotSignedIn.
std::optional<UserRecord> Authorise(Ctx& c, const json& body) {
  const std::string token = Str(Obj(body, "ntspheader"), "token");
  auto id = c.store.CheckToken(token, TokenKind::kSession);
  if (!id) return std::nullopt;
  return c.store.FindUser(*id);
}

Response NotSignedIn() {
  return JsonReply(Envelope(401, "登录已失效,请重新登录"));
}

const char* kTooManyTries = "尝试次数过多,请稍后再试";

// Failed password checks are counted per address and per account. Over its address's limit
// the password is not even checked (no hashing thread is spent on it). An account over its
// limit is only slowed down, and only for addresses it has not signed in from lately: those
// share one check per pace, while the owner's own addresses are checked at once, so that
// strangers trying from address after address cannot lock its owner out. `take` uses up the
// account's paced check (the handler's call; the early refusal on the I/O thread only looks).
bool SignInBlocked(Ctx& c, const std::string& account, bool take) {
  const int64_t now = c.store.Now();
  // This test comes first so that an address over its limit is refused even for accounts it has
  // signed in to before.
  if (c.api.failedByAddress.Exhausted(c.req.peer, now)) return true;
  if (!c.api.failedByAccount.Exhausted(account, now)) return false;
  if (c.api.signInAddresses.Knows(account, c.req.peer, now)) return false;
  return take ? !c.api.accountPace.Take(account, now) : c.api.accountPace.Exhausted(account, now);
}
// Remembers the address only; the failure counts stay as they are. From now on SignInBlocked lets
// this address past the account's limit, as long as the address itself is within its own.
void SignInSucceeded(Ctx& c, const std::string& account) {
  c.api.signInAddresses.Remember(account, c.req.peer, c.store.Now());
}
// One failure counts twice, once for the address and once for the account. An address that tries
// ten accounts once each has ten failures, while each account has one more.
void SignInFailed(Ctx& c, const std::string& account) {
  const int64_t now = c.store.Now();
  c.api.failedByAddress.Add(c.req.peer, now);
  c.api.failedByAccount.Add(account, now);
}

ojson UserJson(Ctx& c, const UserRecord& u) {
  ojson j;
  j["id"] = u.id;
  j["name"] = u.name;
  j["companyId"] = u.companyId;
  j["createPerm"] = u.createPerm;
  j["privacyPerm"] = u.privacyPerm;
  // Left out, not sent empty, when the account has none. Add takes a missing address to mean that
  // the account may not push a stream.
  if (u.pushAddress) j["pushAddress"] = *u.pushAddress;
  j["expansion1"] = u.hasAvatar ? c.BaseUrl() + c.AvatarPath(u) : std::string();
  // The picture goes out both as a link above and as Base64 here. If the bytes cannot be read, the
  // header member is still present, as empty text.
  std::string header;
  if (u.hasAvatar) {
    if (auto bytes = c.store.Avatar(u.id)) header = EncodeBase64(*bytes);
  }
  j["header"] = header;
  return j;
}

// Signs in with a face token (type 2) or with account and password, and answers with a new session
// token and the user's data. An unknown account and a wrong password get the same reply, so the
// answer does not tell them apart.
Response Login(Ctx& c, const json& body) {
  const json& user = Obj(body, "user");
  const std::string account = Str(user, "username");
  const std::string password = Str(user, "password");
  const int64_t type = Int(body, "type");
  if (account.empty() || password.empty()) return JsonReply(Envelope(400, "用户名或密码不能为空"));
  std::optional<UserRecord> u;
  if (type == 2) {
    // After a face check the account is the recognised user's id and the password the
    // one-time token the face service issued.
    int64_t id = 0;
    // The token is redeemed before its owner is compared with the account, so a request naming the
    // wrong account also spends it. This branch does not touch the password limits.
    auto owner = c.store.ConsumeToken(password, TokenKind::kFace);
    if (ParseInt(account, &id) && owner && *owner == id) u = c.store.FindUser(id);
  } else {
    if (SignInBlocked(c, account, true)) return JsonReply(Envelope(429, kTooManyTries));
    u = c.store.CheckPassword(account, password);
    if (u)
      SignInSucceeded(c, account);
    else
      SignInFailed(c, account);
  }
  if (!u) return JsonReply(Envelope(401, "用户名或密码错误"));
  const std::string token = c.store.IssueToken(u->id, TokenKind::kSession, c.config.tokenTtl);
  if (token.empty()) return JsonReply(Envelope(500, "服务器忙,请稍后再试"));
  ojson j = Envelope(200, "登录成功");
  j["data"]["token"] = token;
  j["data"]["user"] = UserJson(c, *u);
  return JsonReply(j);
}

// The token is checked before it is revoked, so an unknown or expired one is answered as not
// signed in rather than as a successful logout.
Response Logout(Ctx& c, const json& body) {
  const std::string token = Str(Obj(body, "ntspheader"), "token");
  if (!c.store.CheckToken(token, TokenKind::kSession)) return NotSignedIn();
  c.store.RevokeToken(token);
  return JsonReply(Envelope(200, "已退出"));
}

// Needs no sign-in. Only the address and the version text come from the settings; the other
// members are fixed.
Response Version(Ctx& c, const json&) {
  ojson j = Envelope(200, "");
  j["version"] = {{"address", c.config.updateAddress},
                  {"appVersion", c.config.appVersion},
                  {"coerceUpdate", false},
                  {"id", 1},
                  {"type", "pc"},
                  {"updateExplain", ""},
                  {"updateTime", 0},
                  {"versionIdentifier", 1}};
  return JsonReply(j);
}

// Picks where the meeting's stream goes. Without pushFlow it is empty; otherwise the host's own
// address is used, and if that is missing or empty, one is built from the public host name and the
// meeting code.
std::string PushAddress(Ctx& c, const MeetingRecord& m) {
  if (!m.pushFlow) return std::string();
  auto host = c.store.FindUser(m.compereId);
  if (host && host->pushAddress && !host->pushAddress->empty()) return *host->pushAddress;
  return "rtmp://" + c.config.publicHost + "/live/" + m.code;
}

// Describes a meeting for the entry reply. The record's id is sent as both id and roomId, the code
// that people type goes as zovavirCode, and vip becomes 0 or 1.
ojson MeetingJson(Ctx& c, const MeetingRecord& m) {
  ojson z;
  z["id"] = m.id;
  z["startTime"] = m.startTime;
  z["endTime"] = m.endTime;
  z["title"] = m.title;
  z["loginManner"] = m.loginManner;
  z["compereId"] = m.compereId;
  z["autoConnection"] = m.autoConnection;
  z["lockBoard"] = m.lockBoard;
  z["mediaType"] = m.mediaType;
  z["frame"] = m.frame;
  z["pushFlow"] = m.pushFlow;
  z["pushAddress"] = PushAddress(c, m);
  z["traces"] = m.traces;
  z["zovavirCode"] = m.code;
  z["roomId"] = m.id;
  z["vipZovavir"] = m.vip ? 1 : 0;
  z["state"] = m.state;
  return z;
}

// Returns false and leaves the output alone when the time is missing, empty, negative or no
// number, so the caller can put in its default. Zero counts as a valid time, which is why
// ArrangeSave removes zero times before it calls Add.
bool ParseTime(const json& o, const char* key, int64_t* out) {
  const json* v = Member(o, key);
  if (!v || (v->is_string() && v->get<std::string>().empty())) return false;
  const int64_t t = Int(o, key, -1);
  if (t < 0) return false;
  *out = t;
  return true;
}

// The colon keeps pairs apart that would otherwise run together: person 1 with inviter 23 gives
// p1:23, person 12 with inviter 3 gives p12:3.
std::string PlannedIntoKey(int64_t person, int64_t inviter) {
  return "p" + std::to_string(person) + ":" + std::to_string(inviter);
}

// Creates a meeting with the caller as host. All input and permission checks come first, then the
// limits, then the record, and only after that the counts and the planned members. Keep this
// order: a refused request should leave no meeting behind, and planned members need the id that
// CreateMeeting fills in.
Response Add(Ctx& c, const json& body) {
  auto u = Authorise(c, body);
  if (!u) return NotSignedIn();
  if (!u->createPerm) return JsonReply(Envelope(403, "没有创建会议的权限"));
  const json& z = Obj(body, "zovavir");
  MeetingRecord m;
  m.title = Trim(Str(z, "title"));
  if (m.title.empty()) m.title = u->name + "的会议";
  if (m.title.size() > kMaxTitleBytes) return JsonReply(Envelope(400, "会议主题过长"));
  if (!zovavir::PrintableText(m.title)) return JsonReply(Envelope(400, "会议主题含有无效字符"));
  // LoginManner with a capital wins over loginManner; without either the meeting uses 0.
  m.loginManner = static_cast<int>(Int(z, "LoginManner", Int(z, "loginManner", 0)));
  m.mediaType = static_cast<int>(Int(z, "mediaType", 1));
  if (m.loginManner < 0 || m.loginManner > 2 || m.mediaType < 0 || m.mediaType > 2)
    return JsonReply(Envelope(400, "会议参数错误"));
  m.traces = Flag(z, "traces");
  m.pushFlow = Flag(z, "pushFlow");
  if (m.traces && !u->privacyPerm) return JsonReply(Envelope(403, "没有云端录制的权限"));
  // Tests only that an address is present. An empty one still allows pushing, and PushAddress then
  // builds the target.
  if (m.pushFlow && !u->pushAddress) return JsonReply(Envelope(403, "没有推流的权限,无法开启推流"));
  const int64_t now_ms = c.store.Now() * 1000;
  if (!ParseTime(z, "startTime", &m.startTime)) m.startTime = now_ms;
  // The default length is 2 * 3600 * 1000 = 7,200,000 milliseconds, two hours after the start,
  // whether the start was given or is now.
  if (!ParseTime(z, "endTime", &m.endTime)) m.endTime = m.startTime + 2 * 3600 * 1000;
  if (m.endTime < m.startTime) return JsonReply(Envelope(400, "结束时间早于开始时间"));
  // "uids": the planned members, as a JSON array or as its text; a bounded list, so that one
  // request cannot hold a thread with endless member look-ups.
  std::vector<int64_t> uids;
  if (!ReadPlanIds(Member(z, "uids"), &uids)) return JsonReply(Envelope(400, "参会人格式错误或过多"));
  // Bounded growth: meetings per account and per address, planned-member rows per account, and
  // how often this account plans one person into its meetings (their list is theirs to read).
  // The last is counted per inviter and person: one stranger planning someone into meeting
  // after meeting uses up only his own count, never that of the person's other inviters.
  const int64_t now = c.store.Now();
  const std::string account_key = std::to_string(u->id);
  // Only looks. Both counts are raised after CreateMeeting has succeeded, so a failed creation
  // does not use them up.
  if (c.api.meetingsByAccount.Exhausted(account_key, now) ||
      c.api.meetingsByAddress.Exhausted(c.req.peer, now))
    return JsonReply(Envelope(429, "创建会议过于频繁,请稍后再试"));
  std::vector<int64_t> planned;
  // Keeps each existing account once and leaves out the host: [5, 5, 0, 9] sent by account 9
  // becomes [5], provided 5 exists. The cheap tests stand before FindUser to save look-ups.
  for (const int64_t id : uids)
    if (id > 0 && id != u->id && std::find(planned.begin(), planned.end(), id) == planned.end() &&
        c.store.FindUser(id))
      planned.push_back(id);
  // Looks at every planned person before anything is counted, so one person over a limit refuses
  // the request without charging the others. A plannedIntoInAll of zero switches the third test
  // off.
  for (const int64_t id : planned)
    if (c.api.plannedInto.Exhausted(PlannedIntoKey(id, u->id), now) ||
        c.api.plannedIntoPerson.Exhausted(std::to_string(id), now) ||
        (c.config.plannedIntoInAll > 0 && c.store.PlannedIntoByOthers(id, now_ms) >= c.config.plannedIntoInAll))
      return JsonReply(Envelope(429, "参会人 " + PadNumber(id) + " 近期被邀请的会议过多,请稍后再试"));
  // This limiter tests and charges in one step, as many rows as there are planned members, so it
  // stands after the other refusals.
  if (!c.api.planRows.TakeN(account_key, now, static_cast<int>(planned.size())))
    return JsonReply(Envelope(429, "邀请参会人过于频繁,请稍后再试"));
  m.compereId = u->id;
  m.code = c.store.NewMeetingCode();
  if (!c.store.CreateMeeting(&m)) return JsonReply(Envelope(500, "创建会议失败"));
  c.api.meetingsByAccount.Add(account_key, now);
  c.api.meetingsByAddress.Add(c.req.peer, now);
  for (const int64_t id : planned) {
    c.api.plannedInto.Add(PlannedIntoKey(id, u->id), now);
    c.api.plannedIntoPerson.Add(std::to_string(id), now);
    c.store.AddPlanMember(m.id, id);
  }
  std::printf("zovavir-http: meeting %s created\n", m.code.c_str());
  ojson j = Envelope(200, "创建成功");
  j["data"]["zovavirCode"] = m.code;
  return JsonReply(j);
}

// Lets an account or a named guest into a meeting and returns the meeting, the user and the
// signalling server. The host's entry opens the meeting; others are told to wait until then.
// Refusals come before a guest account is made, so only an entry that is otherwise allowed creates
// one.
Response Into(Ctx& c, const json& body) {
  const json& head = Obj(body, "ntspheader");
  const json& z = Obj(body, "zovavir");
  const std::string code = NormalizeCode(Str(z, "zovavirCode"));
  if (code.empty()) return JsonReply(Envelope(400, "会议号无效"));
  // Codes are short: an address that keeps asking for codes that do not exist is guessing.
  if (!c.api.CodeLookUpAllowed(c.req.peer)) return JsonReply(Envelope(429, kTooManyTries));
  auto m = c.store.FindMeeting(code);
  if (!m) {
    c.api.CountUnknownCode(c.req.peer);
    return JsonReply(Envelope(404, "会议不存在"));
  }
  if (m->state == 2) return JsonReply(Envelope(410, "会议已结束"));

  std::optional<UserRecord> u;
  std::string guest_name;
  // A token that is present must be good: an expired sign-in is refused here rather than let in as
  // a guest.
  if (!Str(head, "token").empty()) {
    u = Authorise(c, body);
    if (!u) return NotSignedIn();
  } else {
    switch (CheckName(Str(head, "name"), &guest_name)) {
      case NameCheck::kEmpty:
        return JsonReply(Envelope(400, "请填写昵称"));
      case NameCheck::kTooLong:
        return JsonReply(Envelope(400, "昵称过长"));
      case NameCheck::kInvalid:
        return JsonReply(Envelope(400, "昵称含有无效字符"));
      case NameCheck::kOk:
        break;
    }
  }
  // A meeting that asks for a face sign-in admits only an account the face service recognised
  // a moment ago: neither a guest nor a password sign-in alone.
  if (m->loginManner == 2 && (!u || !c.api.FaceCheckedLately(u->id)))
    return JsonReply(Envelope(403, "该会议需要刷脸入会,请先完成人脸识别"));
  const bool compere = u && u->id == m->compereId;
  if (compere) {
    // mediaType stands for the whole group: without it, autoConnection and lockBoard are ignored
    // even if they were sent. Each flag that is missing keeps its stored value.
    if (Member(z, "mediaType")) {
      const int64_t media = Int(z, "mediaType", m->mediaType);
      if (media < 0 || media > 2) return JsonReply(Envelope(400, "会议参数错误"));
      m->mediaType = static_cast<int>(media);
      m->autoConnection = Flag(z, "autoConnection", m->autoConnection);
      m->lockBoard = Flag(z, "lockBoard", m->lockBoard);
    }
    const std::string frame = Str(z, "frame");
    // A frame text over 32 bytes is ignored and the old one stays; it does not stop the entry.
    if (!frame.empty() && frame.size() <= 32) m->frame = frame;
    // The settings must be saved before OpenMeeting, which loads the record afresh and writes it
    // back. It changes its own copy, so opened and state are set here again for the reply.
    if (!c.store.UpdateMeeting(*m)) return JsonReply(Envelope(500, "读取会议失败"));
    c.api.OpenMeeting(code);
    m->opened = true;
    m->state = 1;
  } else if (!m->opened) {
    // Leaves a permit for this address and code, which MayWait accepts for kWaitPermitSeconds.
    c.api.AllowWait(c.req.peer, code);
    return JsonReply(Envelope(304, "会议尚未开始,请等待主持人开启会议"));
  }
  if (!u) {
    // Take counts this entry at once. Standing after the other checks, it does not charge a guest
    // for a closed or unknown meeting.
    if (!c.api.guests.Take(c.req.peer, c.store.Now()))
      return JsonReply(Envelope(429, "访客入会过于频繁,请稍后再试"));
    const int64_t id = c.store.CreateGuest(guest_name, c.config.guestTtl);
    if (id == 0) return JsonReply(Envelope(500, "服务器忙,请稍后再试"));
    // The new guest is read back so that the reply below is built the same way for guests and
    // accounts.
    u = c.store.FindUser(id);
    if (!u) return JsonReply(Envelope(500, "服务器忙,请稍后再试"));
  }
  ojson j = Envelope(200, "");
  j["data"]["zovavir"] = MeetingJson(c, *m);
  ojson user;
  user["id"] = u->id;
  user["name"] = u->name;
  user["companyId"] = u->companyId;
  user["createPerm"] = u->createPerm;
  user["username"] = u->guest ? std::string() : u->username;
  user["password"] = "";  // never echoed
  j["data"]["user"] = user;
  // The port is asked for on each entry through the callback, so a change shows in the next reply;
  // 9000 serves when no callback is set.
  const int port = c.config.signalPort ? c.config.signalPort() : 9000;
  j["data"]["server"] = {{"id", 1},
                         {"conCount", false},
                         {"isPrivate", false},
                         {"host", c.config.publicHost},
                         {"port", std::to_string(port)},
                         {"parsingAddress", ""}};
  // The signalling log-on of this entry: the client sends it where the SDK logon password
  // goes ("99" + number + logonKey). Bound to the member's number and this meeting, and it
  // carries the role: the signalling side makes only the meeting's host the room's host.
  if (c.config.passes)
    j["data"]["server"]["logonKey"] =
        c.config.passes->Issue(PadNumber(u->id), code, c.config.passTtl, compere, c.req.peer);
  return JsonReply(j);
}

// Lists only meetings the caller hosts that are open, running and pushing a stream. MeetingsOf can
// return others, hence the test of the host.
Response ByToken(Ctx& c, const json& body) {
  auto u = Authorise(c, body);
  if (!u) return NotSignedIn();
  ojson list = ojson::array();
  for (const auto& m : c.store.MeetingsOf(u->id)) {
    if (m.compereId == u->id && m.opened && m.state == 1 && m.pushFlow)
      list.push_back({{"zovavirCode", m.code}, {"title", m.title}});
  }
  ojson j = Envelope(200, "");
  j["list"] = list;
  return JsonReply(j);
}

Response MeetingList(Ctx& c, const json& body) {
  auto u = Authorise(c, body);
  if (!u) return NotSignedIn();
  ojson ms = ojson::array();
  for (const auto& m : c.store.MeetingsOf(u->id)) {
    auto host = c.store.FindUser(m.compereId);
    ojson item;
    item["zovavirCode"] = m.code;
    item["title"] = m.title;
    item["startTime"] = m.startTime;
    item["endTime"] = m.endTime;
    item["loginManner"] = m.loginManner;
    item["state"] = m.state;
    // The host's record may not be found; name and picture are then empty, but the members stay in
    // place for the client.
    item["compereInfo"] = {{"name", host ? host->name : std::string()},
                           {"header", host ? c.AvatarPath(*host) : std::string()},
                           {"source", 0}};
    ojson members = ojson::array();
    for (const auto& p : c.store.PlanMembers(m.id))
      members.push_back(
          {{"id", PadNumber(p.id)}, {"name", p.name}, {"header", c.AvatarPath(p)}, {"type", 0}});
    item["associationInfo"] = members;
    ms.push_back(item);
  }
  ojson j = Envelope(200, "");
  j["data"]["ms"] = ms;
  return JsonReply(j);
}

Response Delete(Ctx& c, const json& body) {
  auto u = Authorise(c, body);
  if (!u) return NotSignedIn();
  const std::string code = NormalizeCode(Str(Obj(body, "zovavir"), "zovavirCode"));
  // 404 against 403 tells whether a code exists: the same limit as the entry's look-ups.
  if (!c.api.CodeLookUpAllowed(c.req.peer)) return JsonReply(Envelope(429, kTooManyTries));
  // A malformed code is treated like an unknown one, so it is counted against the address too.
  auto m = code.empty() ? std::nullopt : c.store.FindMeeting(code);
  if (!m) {
    c.api.CountUnknownCode(c.req.peer);
    return JsonReply(Envelope(404, "会议不存在"));
  }
  if (m->compereId != u->id) return JsonReply(Envelope(403, "只有主持人可以删除会议"));
  // Only a running meeting is protected; planned and ended ones can be deleted.
  if (m->state == 1) return JsonReply(Envelope(409, "会议正在进行,无法删除"));
  // Passes go only after the record is deleted, so a failed deletion leaves the members' passes
  // working.
  if (!c.store.DeleteMeeting(code)) return JsonReply(Envelope(500, "删除失败"));
  if (c.config.passes) c.config.passes->RevokeMeeting(code);
  c.api.MeetingClosed(code);
  return JsonReply(Envelope(200, "删除成功"));
}

// The picture kept for an uploaded avatar, or nothing when the upload is refused.
std::optional<std::string> AvatarKept(Ctx& c, const std::string& bytes) {
  // With a check set in the settings, the uploaded bytes are kept unchanged if it accepts them.
  // Without one, AvatarToKeep decides what is stored, so callers must save the returned bytes and
  // not the upload.
  if (!c.config.avatarCheck) return AvatarToKeep(bytes);
  if (!c.config.avatarCheck(bytes)) return std::nullopt;
  return bytes;
}

Response ImgUpload(Ctx& c, const json& body) {
  auto u = Authorise(c, body);
  if (!u) return NotSignedIn();
  std::string bytes;
  std::optional<std::string> kept;
  // The conditions run from left to right: decoding first, then the size, then the picture check,
  // which therefore sees only input within the limit.
  if (!DecodeBase64(Str(body, "imgbase64Str"), &bytes) || bytes.size() > kMaxImageBytes ||
      !(kept = AvatarKept(c, bytes)))
    return JsonReply(Envelope(400, "图片格式错误"));
  if (!c.store.SetAvatar(u->id, *kept)) return JsonReply(Envelope(500, "保存图片失败"));
  ojson j = Envelope(200, "上传成功");
  j["data"]["url"] = "/avatar/" + std::to_string(u->id) + ".jpg";
  return JsonReply(j);
}

// "zovavir/users/*" and "zovavir/room/login": a flat body repeating the account and password.
Response AccountChange(Ctx& c, const json& body, const std::string& what) {
  // The account proves itself by its password on each call, not by a session token. In this family
  // of replies code 0 is success, 1 a refused sign-in, 2 a bad value and 3 a failed save.
  const std::string account = Str(body, "username");
  const std::string password = Str(body, "password");
  const std::string value = Str(body, "value");
  if (!account.empty() && SignInBlocked(c, account, true)) return JsonReply(Envelope(429, kTooManyTries));
  auto u = account.empty() ? std::nullopt : c.store.CheckPassword(account, password);
  if (!u) {
    // An empty account name skips both the block test and the count, so it adds no failure to the
    // address either.
    if (!account.empty()) SignInFailed(c, account);
    return JsonReply(Envelope(1, "用户名或密码错误"));
  }
  SignInSucceeded(c, account);
  if (what == "setpwd") {
    if (value.empty()) return JsonReply(Envelope(2, "新密码不能为空"));
    if (!c.store.SetPassword(u->id, value)) return JsonReply(Envelope(3, "修改密码失败"));
    // An entry pass handed out before the change no longer logs on.
    if (c.config.passes) c.config.passes->Revoke(PadNumber(u->id));
    // Every other sign-in of the account ends with the old password; the one that asked (when
    // it names its token) stays.
    std::string keep = Str(body, "token");
    // The token to keep may stand in the body itself or in its header object; the first is
    // preferred.
    if (keep.empty()) keep = Str(Obj(body, "ntspheader"), "token");
    c.store.RevokeTokensOf(u->id, keep);
    return JsonReply(Envelope(0, "密码修改成功"));
  }
  if (what == "changeheader") {
    std::string bytes;
    std::optional<std::string> kept;
    if (!DecodeBase64(value, &bytes) || bytes.size() > kMaxImageBytes || !(kept = AvatarKept(c, bytes)))
      return JsonReply(Envelope(2, "图片格式错误"));
    if (!c.store.SetAvatar(u->id, *kept)) return JsonReply(Envelope(3, "保存头像失败"));
    return JsonReply(Envelope(0, "头像修改成功"));
  }
  if (what == "setusername") {
    std::string name;
    // CheckName also returns the trimmed name, and that is what gets saved.
    switch (CheckName(value, &name)) {
      case NameCheck::kEmpty:
        return JsonReply(Envelope(2, "姓名不能为空"));
      case NameCheck::kTooLong:
        return JsonReply(Envelope(2, "姓名过长"));
      case NameCheck::kInvalid:
        return JsonReply(Envelope(2, "姓名含有无效字符"));
      case NameCheck::kOk:
        break;
    }
    if (!c.store.SetName(u->id, name)) return JsonReply(Envelope(3, "修改姓名失败"));
    return JsonReply(Envelope(0, "姓名修改成功"));
  }
  // Management sign-in: the address of the management page.
  return JsonReply(Envelope(0, c.BaseUrl() + "/manage/index.html"));
}

// One mail per file in the mail folder (mode 0600: it carries a one-time reset link).
bool WriteResetMail(Ctx& c, const UserRecord& u) {
  // The token lives 3600 seconds, which matches the hour promised in the mail text; change both
  // together.
  const std::string token = c.store.IssueToken(u.id, TokenKind::kReset, 3600);
  if (token.empty()) return false;
  // The result is ignored on purpose of the usual case: mkdir fails when the folder is there
  // already. A folder that really cannot be used shows up when the file is opened.
  mkdir(c.config.mailDir.c_str(), 0700);
  unsigned char r[8];
  randombytes_buf(r, sizeof r);
  char hex[sizeof r * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, r, sizeof r);
  // The name is the time followed by 16 random hex digits, so two mails in one second get
  // different files; O_EXCL refuses to write into an existing one.
  const std::string path = c.config.mailDir + "/" + std::to_string(c.store.Now()) + "-" + hex + ".eml";
  const std::string link = c.BaseUrl() + "/duzUserRAndl/page/index.html?model=reset&token=" + token;
  // A mail header has to be ASCII, so the Chinese subject is sent as a Base64 encoded word. The
  // body declares its own UTF-8 charset.
  const std::string mail = "To: " + u.username + "\r\nSubject: =?UTF-8?B?" + EncodeBase64("重置密码") +
                           "?=\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n" + u.name +
                           ",您好:\r\n请在一小时内打开下面的链接设置新密码:\r\n" + link +
                           "\r\n如果不是您本人的操作,请忽略本邮件。\r\n";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::printf("zovavir-http: cannot write a mail into %s: %s\n", c.config.mailDir.c_str(),
                std::strerror(errno));
    return false;
  }
  const bool ok = write(fd, mail.data(), mail.size()) == static_cast<ssize_t>(mail.size());
  close(fd);
  if (ok) std::printf("zovavir-http: password reset mail written to %s\n", path.c_str());
  return ok;
}

// "login.do?operate=...": register and password reset. The values come from the query or,
// for a POST, from a form or JSON body (so a password need not travel in a URL).
Response LoginDo(Ctx& c, const Request& r, const std::string& query) {
  std::map<std::string, std::string> v;
  // A later value replaces an earlier one, so the body, read after the query, wins.
  auto put = [&v](const std::string& k, const std::string& val) { v[k] = val; };
  if (!ParseQuery(query, put)) return JsonReply({{"code", 400}, {"msg", "参数错误"}});
  if (r.method == "POST" && !r.body.empty()) {
    json b = ParseBody(r.body);
    if (b.is_object()) {
      // A JSON body can set only these five names, so operate has to come in the query. A form
      // body goes through put and may set any name, operate included.
      for (const char* k : {"name", "password", "nickname", "state", "token"})
        if (Member(b, k)) v[k] = Str(b, k);
    } else if (!ParseQuery(r.body, put)) {
      return JsonReply({{"code", 400}, {"msg", "参数错误"}});
    }
  }
  const std::string operate = v["operate"];
  if (operate == "register") {
    const std::string name = Trim(v["name"]);
    std::string nickname;
    const bool nickname_ok = CheckName(v["nickname"], &nickname) == NameCheck::kOk;
    const std::string password = v["password"];
    if (name.empty() || name.find('@') == std::string::npos || name.size() > kMaxTitleBytes ||
        !zovavir::PrintableText(name))
      return JsonReply({{"code", 1}, {"msg", "请输入有效的邮箱地址"}});
    if (!nickname_ok) return JsonReply({{"code", 1}, {"msg", "请输入有效的姓名"}});
    if (password.size() < 6) return JsonReply({{"code", 1}, {"msg", "密码长度不能少于6位"}});
    // The attempt is counted after the format checks but before the look-up, so asking whether an
    // address is registered uses up the allowance as well.
    if (!c.api.registrations.Take(c.req.peer, c.store.Now()))
      return JsonReply({{"code", 4}, {"msg", "注册过于频繁,请稍后再试"}});
    if (c.store.FindUserByName(name)) return JsonReply({{"code", 2}, {"msg", "该邮箱已注册"}});
    // The name can be taken by another request after the look-up above, so a failed creation gets
    // the same answer.
    if (c.store.CreateUser(name, password, nickname) == 0)
      return JsonReply({{"code", 2}, {"msg", "该邮箱已注册"}});
    std::printf("zovavir-http: account registered\n");
    return JsonReply({{"code", 0}, {"msg", "注册成功"}});
  }
  if (operate == "resetpwd") {
    const std::string name = Trim(v["name"]);
    if (name.empty()) return JsonReply({{"code", 1}, {"msg", "请输入邮箱地址"}});
    if (v["state"] != "1" && v["state"] != "2") return JsonReply({{"code", 1}, {"msg", "参数错误"}});
    if (c.config.mailDir.empty())
      return JsonReply({{"code", 3}, {"msg", "服务器未配置邮件目录,无法发送重置邮件"}});
    // One limiter serves two kinds of key; the mail: prefix keeps account names apart from network
    // addresses. An address over its limit is refused before the account's count is touched, so it
    // cannot use up that count.
    if (!c.api.resetMails.Take(c.req.peer, c.store.Now()) ||
        !c.api.resetMails.Take("mail:" + name, c.store.Now()))
      return JsonReply({{"code", 4}, {"msg", kTooManyTries}});
    // The mail goes to this server's local mail folder; nothing is sent out. The answer is
    // the same whether or not the account exists, so that accounts cannot be probed.
    if (auto u = c.store.FindUserByName(name)) {
      if (!WriteResetMail(c, *u)) return JsonReply({{"code", 3}, {"msg", "重置邮件写入失败,请稍后再试"}});
    }
    return JsonReply({{"code", 0}, {"msg", "如该邮箱已注册,密码重置邮件已放入服务器的本地邮件目录"}});
  }
  if (operate == "setpwd") {
    // The reset page: the one-time token of the mail and the new password.
    const std::string password = v["password"];
    // The length is checked before the token is redeemed, so a password that is too short does not
    // cost the user the link.
    if (password.size() < 6) return JsonReply({{"code", 1}, {"msg", "密码长度不能少于6位"}});
    auto id = c.store.ConsumeToken(v["token"], TokenKind::kReset);
    if (!id) return JsonReply({{"code", 2}, {"msg", "重置链接无效或已过期"}});
    if (!c.store.SetPassword(*id, password)) return JsonReply({{"code", 3}, {"msg", "修改密码失败"}});
    // No token is named to stay: unlike a change made while signed in, a reset ends all of the
    // account's sign-ins.
    c.store.RevokeTokensOf(*id, std::string());
    if (c.config.passes) c.config.passes->Revoke(PadNumber(*id));
    return JsonReply({{"code", 0}, {"msg", "密码已重置"}});
  }
  return JsonReply({{"code", 404}, {"msg", "未知操作"}});
}

// The face-authorisation request: a form with the device number and a Base64 JPEG.
Response FaceSignIn(Ctx& c, const Request& r) {
  std::map<std::string, std::string> v;
  // The body is trimmed first, or a line break at its end would become part of the last value.
  if (!ParseQuery(Trim(r.body), [&v](const std::string& k, const std::string& val) { v[k] = val; }))
    return JsonReply({{"code", 400}, {"msg", "参数错误"}});
  // The reference stays valid while further names are looked up, because inserting into a std::map
  // does not move its elements.
  const std::string& device = v["deviceNo"];
  bool device_ok = device.size() == 12;
  for (char ch : device)
    device_ok = device_ok && ch >= '0' && ch <= '9';
  std::string jpeg;
  // A JPEG starts with the bytes FF D8. Testing the length before them keeps the two reads inside
  // the string.
  if (!device_ok || v["fileEncryType"] != "00" || !DecodeBase64(v["faceImgBase"], &jpeg) ||
      jpeg.size() > kMaxImageBytes || jpeg.size() < 4 || static_cast<unsigned char>(jpeg[0]) != 0xFF ||
      static_cast<unsigned char>(jpeg[1]) != 0xD8)
    return JsonReply({{"code", 400}, {"msg", "图片格式错误"}});
  if (c.config.faceCheck) {
    // A negative result means the picture could not be used, zero that no face was found; a
    // positive one goes on.
    const int found = c.config.faceCheck(jpeg);
    if (found < 0) return JsonReply({{"code", 400}, {"msg", "图片格式错误"}});
    if (found == 0) return JsonReply({{"code", 404}, {"msg", "未识别到人脸"}});
  }
  auto u = c.config.faceUser.empty() ? std::nullopt : c.store.FindUserByName(c.config.faceUser);
  if (!u) return JsonReply({{"code", 404}, {"msg", "未识别到人脸"}});
  const std::string token = c.store.IssueToken(u->id, TokenKind::kFace, c.config.faceTokenTtl);
  // The reply feeds Login with type 2: weOpenId goes as the username and the token as the
  // password. The note made here is separate and is what Into asks for.
  c.api.NoteFaceCheck(u->id);
  return JsonReply({{"code", 200}, {"token", token}, {"data", {{"weOpenId", std::to_string(u->id)}}}});
}

Response AdminOpen(Ctx& c, const Request& r) {
  const std::string& key = c.config.adminKey;
  // An empty key in the settings switches this request off. The lengths are compared first because
  // sodium_memcmp reads the same number of bytes from both sides; it takes the same time wherever
  // they differ.
  if (key.empty() || r.adminKey.size() != key.size() ||
      sodium_memcmp(r.adminKey.data(), key.data(), key.size()) != 0)
    return JsonReply({{"code", 403}, {"msg", "forbidden"}}, 403);
  json b = ParseBody(r.body);
  const std::string code = NormalizeCode(Str(b, "zovavirCode"));
  if (code.empty() || !c.api.OpenMeeting(code))
    return JsonReply({{"code", 404}, {"msg", "no such meeting"}}, 404);
  return JsonReply({{"code", 0}, {"msg", "opened"}, {"zovavirCode", code}});
}

Response Avatar(Ctx& c, const std::string& path) {
  // "avatar/<id>.jpg"
  std::string id_text = path.substr(7);
  // avatar/12.jpg leaves 12.jpg, and cutting at the dot gives id 12. The ending is not looked at.
  const auto dot = id_text.find('.');
  if (dot != std::string::npos) id_text.resize(dot);
  int64_t id = 0;
  Response r;
  std::optional<std::string> bytes;
  if (ParseInt(id_text, &id)) bytes = c.store.Avatar(id);
  if (!bytes) {
    r.status = 404;
    r.contentType = "text/plain";
    r.body = "not found";
    return r;
  }
  // The link ends in .jpg whatever was stored, so the type is taken from the data: a PNG file
  // starts with the byte 0x89.
  r.contentType =
      (bytes->size() > 1 && static_cast<unsigned char>((*bytes)[0]) == 0x89) ? "image/png" : "image/jpeg";
  r.body = std::move(*bytes);
  return r;
}

// Form for planning or editing a meeting, shown inside the client. With mc in the query it loads
// the stored title and face setting from arrange/plan. A time left blank is sent as 0, which
// arrange/save reads as not given. After saving it sends true over the Qt web channel, after
// cancelling false.
const char* kArrangePage = R"html(<!DOCTYPE html><html><head><meta charset="utf-8"><title>预约会议</title>
<style>body{font-family:sans-serif;font-size:16px;margin:24px 40px;color:#08141E}
label{display:block;margin:14px 0}input{font-size:15px;padding:4px 6px;margin-left:8px}
button{font-size:16px;padding:8px 28px;margin:16px 12px 0 0;border:0;background:#1E476A;color:#fff}
#cancel{background:#D3DAE0;color:#1E476A}#tip{color:#c0392b}</style>
<script src="qrc:///qtwebchannel/qwebchannel.js"></script></head><body>
<form id="f"><label>会议主题 <input id="title" maxlength="64"></label>
<label>开始 <input id="start" type="datetime-local"></label>
<label>结束 <input id="end" type="datetime-local"></label>
<label>刷脸入会 <input id="face" type="checkbox"></label>
<label>参会人编号(逗号分隔) <input id="uids"></label>
<button type="button" id="save">保存</button> <button type="button" id="cancel">取消</button></form>
<p id="tip"></p>
<script>
var bridge = null;
if (window.qt && window.QWebChannel)
  new QWebChannel(qt.webChannelTransport, function (ch) { bridge = ch.objects.interactObj; });
var q = new URLSearchParams(location.search);
function back(fresh) { if (bridge) bridge.sendMessage(fresh); }
if (q.get('mc')) fetch('/arrange/plan?token=' + encodeURIComponent(q.get('token') || '') + '&mc=' +
    encodeURIComponent(q.get('mc'))).then(function (r) { return r.json(); }).then(function (p) {
  if (p.code !== 0) return;
  document.getElementById('title').value = p.title;
  document.getElementById('face').checked = p.loginManner === 2;
});
document.getElementById('cancel').onclick = function () { back(false); };
document.getElementById('save').onclick = function () {
  var body = { token: q.get('token') || '', mc: q.get('mc') || '',
    title: document.getElementById('title').value,
    startTime: Date.parse(document.getElementById('start').value) || 0,
    endTime: Date.parse(document.getElementById('end').value) || 0,
    loginManner: document.getElementById('face').checked ? 2 : 0,
    uids: document.getElementById('uids').value.split(',').filter(Boolean).map(Number) };
  fetch('/arrange/save', { method: 'POST', body: JSON.stringify(body) })
    .then(function (r) { return r.json(); }).then(function (r) {
      if (r.code === 0) back(true); else document.getElementById('tip').textContent = r.msg; });
};
</script></body></html>)html";

// The invitation page a link of the client's invitation opens ("?mc=<meeting code>"): the code
// is shown as text, never as markup.
const char* kInvitePage =
    R"html(<!DOCTYPE html><html><head><meta charset="utf-8"><title>邀请入会</title></head><body>
<h1>邀请您加入会议</h1><p>会议号: <span id="code"></span></p><p>请在 Corvane 中输入会议号加入会议。</p>
<script>
document.getElementById('code').textContent = new URLSearchParams(location.search).get('mc') || '';
</script></body></html>)html";

// Registration and password reset in the browser ("?model=register" or "?model=forget").
const char* kAccountPage =
    R"html(<!DOCTYPE html><html><head><meta charset="utf-8"><title>账号</title></head><body>
<form id="register" hidden><h1>注册账号</h1>
<label>邮箱 <input id="name" type="email" maxlength="128"></label><br>
<label>姓名 <input id="nickname" maxlength="64"></label><br>
<label>密码 <input id="password" type="password"></label><br>
<label>确认密码 <input id="password2" type="password"></label><br>
<button type="button" id="doRegister">注册</button></form>
<form id="forget" hidden><h1>找回密码</h1>
<label>邮箱 <input id="mail" type="email" maxlength="128"></label><br>
<button type="button" id="doForget">发送</button></form>
<form id="reset" hidden><h1>设置新密码</h1>
<label>新密码 <input id="newPassword" type="password"></label><br>
<label>确认密码 <input id="newPassword2" type="password"></label><br>
<button type="button" id="doReset">确定</button></form>
<p id="tip"></p>
<script>
var query = new URLSearchParams(location.search);
var model = ['forget', 'reset'].indexOf(query.get('model')) >= 0 ? query.get('model') : 'register';
document.getElementById(model).hidden = false;
function tip(t) { document.getElementById('tip').textContent = t; }
function value(id) { return document.getElementById(id).value; }
document.getElementById('doRegister').onclick = function () {
  if (value('password') !== value('password2')) { tip('两次输入密码不一致'); return; }
  fetch('/login.do?operate=register', { method: 'POST', body: JSON.stringify({
    name: value('name'), nickname: value('nickname'), password: value('password') }) })
    .then(function (r) { return r.json(); }).then(function (r) { tip(r.msg); });
};
document.getElementById('doReset').onclick = function () {
  if (value('newPassword') !== value('newPassword2')) { tip('两次输入密码不一致'); return; }
  fetch('/login.do?operate=setpwd', { method: 'POST', body: JSON.stringify({
    token: query.get('token') || '', password: value('newPassword') }) })
    .then(function (r) { return r.json(); }).then(function (r) { tip(r.msg); });
};
document.getElementById('doForget').onclick = function () {
  fetch('/login.do?operate=resetpwd&state=1&name=' + encodeURIComponent(value('mail')))
    .then(function (r) { return r.json(); }).then(function (r) { tip(r.msg); });
};
</script></body></html>)html";

// The account settings page the client opens in the browser ("?token=<sign-in token>"): the
// account's name, number and picture, and forms that change the name and the password through
// the account paths (each change asks for the current password).
const char* kUserSettingsPage =
    R"html(<!DOCTYPE html><html><head><meta charset="utf-8"><title>账号设置</title></head><body>
<h1>账号设置</h1>
<p id="who"></p><img id="avatar" alt="" width="96" height="96" hidden>
<form id="nameForm"><h2>修改姓名</h2>
<label>新姓名 <input id="newName" maxlength="64"></label><br>
<label>当前密码 <input id="namePassword" type="password"></label><br>
<button type="button" id="doName">保存</button></form>
<form id="passwordForm"><h2>修改密码</h2>
<label>当前密码 <input id="oldPassword" type="password"></label><br>
<label>新密码 <input id="newPassword" type="password"></label><br>
<label>确认新密码 <input id="newPassword2" type="password"></label><br>
<button type="button" id="doPassword">保存</button></form>
<p id="tip"></p>
<script>
var account = '';
function tip(t) { document.getElementById('tip').textContent = t; }
function value(id) { return document.getElementById(id).value; }
function show(p) {
  if (p.code !== 0) { tip(p.msg); return; }
  account = p.username;
  document.getElementById('who').textContent = p.name + ' (' + p.username + ', ' + p.number + ')';
  if (p.avatar) { var a = document.getElementById('avatar'); a.src = p.avatar; a.hidden = false; }
}
var token = new URLSearchParams(location.search).get('token') || '';
fetch('/user/profile?token=' + encodeURIComponent(token))
  .then(function (r) { return r.json(); }).then(show);
function change(path, password, v) {
  return fetch('/' + path, { method: 'POST', body: JSON.stringify({
    username: account, password: password, value: v }) }).then(function (r) { return r.json(); });
}
document.getElementById('doName').onclick = function () {
  change('zovavir/users/setusername', value('namePassword'), value('newName')).then(function (r) {
    tip(r.ntspheader.msg);
    if (r.ntspheader.code === 0) fetch('/user/profile?token=' + encodeURIComponent(token))
      .then(function (x) { return x.json(); }).then(show);
  });
};
document.getElementById('doPassword').onclick = function () {
  if (value('newPassword') !== value('newPassword2')) { tip('两次输入密码不一致'); return; }
  change('zovavir/users/setpwd', value('oldPassword'), value('newPassword'))
    .then(function (r) { tip(r.ntspheader.msg); });
};
</script></body></html>)html";

// The account settings page's own request: the signed-in account by the token in the query.
Response UserProfile(Ctx& c, const std::string& query) {
  std::map<std::string, std::string> v;
  if (!ParseQuery(query, [&v](const std::string& k, const std::string& val) { v[k] = val; }))
    return JsonReply({{"code", 400}, {"msg", "参数错误"}});
  auto uid = c.store.CheckToken(v["token"], TokenKind::kSession);
  auto u = uid ? c.store.FindUser(*uid) : std::nullopt;
  // Guests hold accounts too, but have no settings to show, so they get the same answer as an
  // expired sign-in.
  if (!u || u->guest) return JsonReply({{"code", 401}, {"msg", "登录已失效"}});
  char number[16];
  // Pads the number to eleven digits: 42 becomes 00000000042. With the terminating zero that takes
  // 12 of the 16 bytes.
  std::snprintf(number, sizeof number, "%011lld", static_cast<long long>(u->id));
  return JsonReply({{"code", 0},
                    {"username", u->username},
                    {"name", u->name},
                    {"number", number},
                    {"avatar", u->hasAvatar ? "/avatar/" + std::to_string(u->id) + ".jpg" : std::string()}});
}

// Arrangement page requests: token in the body (save) or the query (plan).
Response ArrangePlan(Ctx& c, const std::string& query) {
  std::map<std::string, std::string> v;
  if (!ParseQuery(query, [&v](const std::string& k, const std::string& val) { v[k] = val; }))
    return JsonReply({{"code", 400}, {"msg", "参数错误"}});
  auto uid = c.store.CheckToken(v["token"], TokenKind::kSession);
  if (!uid) return JsonReply({{"code", 401}, {"msg", "登录已失效"}});
  auto m = c.store.FindMeeting(NormalizeCode(v["mc"]));
  // A meeting of another host gets the same answer as one that does not exist, so the reply does
  // not confirm the code.
  if (!m || m->compereId != *uid) return JsonReply({{"code", 404}, {"msg", "会议不存在"}});
  return JsonReply({{"code", 0},
                    {"title", m->title},
                    {"startTime", m->startTime},
                    {"endTime", m->endTime},
                    {"loginManner", m->loginManner}});
}

// Without mc it makes a new meeting by building the body Add expects and translating its reply;
// with mc it changes the host's existing meeting. When editing, values that are missing or out of
// range leave the stored ones as they are.
Response ArrangeSave(Ctx& c, const Request& r) {
  json b = ParseBody(r.body);
  if (!b.is_object()) return JsonReply({{"code", 400}, {"msg", "请求格式错误"}});
  auto uid = c.store.CheckToken(Str(b, "token"), TokenKind::kSession);
  if (!uid) return JsonReply({{"code", 401}, {"msg", "登录已失效"}});
  const std::string mc = Str(b, "mc");
  if (mc.empty()) {
    std::vector<int64_t> ids;
    if (!ReadPlanIds(Member(b, "uids"), &ids))
      return JsonReply({{"code", 400}, {"msg", "参会人格式错误或过多"}});
    // A new plan goes through the same rules as a meeting created from the home window.
    json add = {{"ntspheader", {{"token", Str(b, "token")}}},
                {"zovavir",
                 {{"title", Str(b, "title")},
                  {"startTime", Int(b, "startTime")},
                  {"endTime", Int(b, "endTime")},
                  {"LoginManner", Int(b, "loginManner")},
                  {"mediaType", 1},
                  {"uids", ids}}}};
    // Int gives 0 for a blank time, and Add would take 0 as a real time in 1970. With the member
    // removed, Add uses its defaults: now, and two hours after the start.
    if (Int(b, "startTime") <= 0) add["zovavir"].erase("startTime");
    if (Int(b, "endTime") <= 0) add["zovavir"].erase("endTime");
    json reply = json::parse(Add(c, add).body, nullptr, false);
    const int64_t code = Int(Obj(reply, "ntspheader"), "code");
    // The page expects 0 for success, so Add's 200 is translated; its error codes and messages
    // pass through unchanged.
    return JsonReply({{"code", code == 200 ? 0 : code}, {"msg", Str(Obj(reply, "ntspheader"), "msg")}});
  }
  auto m = c.store.FindMeeting(NormalizeCode(mc));
  if (!m || m->compereId != *uid) return JsonReply({{"code", 404}, {"msg", "会议不存在"}});
  const std::string title = Trim(Str(b, "title"));
  if (!zovavir::PrintableText(title)) return JsonReply({{"code", 400}, {"msg", "会议主题含有无效字符"}});
  if (!title.empty() && title.size() <= kMaxTitleBytes) m->title = title;
  if (Int(b, "startTime") > 0) m->startTime = Int(b, "startTime");
  if (Int(b, "endTime") > 0) m->endTime = Int(b, "endTime");
  // Tested after both times are merged, because a new start alone can fall behind the stored end.
  if (m->endTime < m->startTime) return JsonReply({{"code", 1}, {"msg", "结束时间早于开始时间"}});
  const int64_t manner = Int(b, "loginManner", m->loginManner);
  if (manner >= 0 && manner <= 2) m->loginManner = static_cast<int>(manner);
  if (!c.store.UpdateMeeting(*m)) return JsonReply({{"code", 500}, {"msg", "保存失败"}});
  return JsonReply({{"code", 0}, {"msg", "保存成功"}});
}

}  // namespace

namespace {
// Cuts the query off and drops all leading slashes: //login.do?x=1 gives login.do. Handle does the
// same by hand, and the two must agree, or a request would be sorted as one path and answered as
// another.
std::string PathOf(const std::string& target) {
  std::string path = target.substr(0, target.find('?'));
  while (!path.empty() && path[0] == '/')
    path.erase(0, 1);
  return path;
}
}  // namespace

// Names the paths whose handlers deal with passwords or pictures. rfind with position 0 tests for
// a prefix. A new handler of that kind has to be added here, and in Precheck if it should be
// refused early.
bool Api::IsSlow(const std::string& target) {
  const std::string path = PathOf(target);
  return path == "duz/tvmuser/login" || path == "login.do" || path.rfind("zovavir/users/", 0) == 0 ||
         path == "zovavir/room/login" || path == "user/faceSignInAuthorize" || DecodesPicture(target);
}

bool Api::ChecksFace(const std::string& target) {
  return PathOf(target) == "user/faceSignInAuthorize";
}

bool Api::DecodesPicture(const std::string& target) {
  const std::string path = PathOf(target);
  return path == "duz/upload/imgUpload" || path == "zovavir/users/changeheader";
}

// Refuses hopeless requests before the slow work; an empty result means that Handle should go on.
// It replaces none of the handlers' own checks, since limits and sign-ins can change between the
// two calls.
std::optional<Response> Api::Precheck(const Request& r) {
  const std::string path = PathOf(r.target);
  if (r.method == "POST" && path == "duz/upload/imgUpload") {
    // Only a signed-in account waits for a decoding thread.
    Ctx c{store_, config_, *this, r};
    if (!Authorise(c, ParseBody(r.body))) return NotSignedIn();
    return std::nullopt;
  }
  if (r.method != "POST" ||
      (path != "duz/tvmuser/login" && path.rfind("zovavir/users/", 0) != 0 && path != "zovavir/room/login"))
    return std::nullopt;
  const json body = ParseBody(r.body);
  std::string account = Str(body, "username");
  if (path == "duz/tvmuser/login") {
    // A face sign-in carries a token and no password to guess, so the password limits do not
    // apply.
    if (Int(body, "type") == 2) return std::nullopt;
    account = Str(Obj(body, "user"), "username");
  }
  Ctx c{store_, config_, *this, r};
  // Passing false only looks at the account's pace. With true, this call would use up the check
  // that the handler needs a moment later.
  if (SignInBlocked(c, account, false)) {
    if (path == "duz/tvmuser/login") return JsonReply(Envelope(429, kTooManyTries));
    return JsonReply(Envelope(1, kTooManyTries));
  }
  return std::nullopt;
}

// Sends a request to its handler by method and path; the path must match exactly, apart from the
// avatar prefix. A GET that matches nothing falls through to the 404 for methods other than POST.
// login.do is the one path served for both methods.
Response Api::Handle(const Request& r) {
  Ctx c{store_, config_, *this, r};
  std::string path = r.target;
  std::string query;
  if (const auto q = path.find('?'); q != std::string::npos) {
    query = path.substr(q + 1);
    path.resize(q);
  }
  while (!path.empty() && path[0] == '/')
    path.erase(0, 1);

  if (r.method == "GET") {
    if (path.rfind("avatar/", 0) == 0) return Avatar(c, path);
    if (path == "login.do") return LoginDo(c, r, query);
    if (path == "arrange/index.html") return Response{200, "text/html;charset=UTF-8", kArrangePage};
    if (path == "arrange/plan") return ArrangePlan(c, query);
    if (path == "duzUserRAndl/page/invokeClient.html")
      return Response{200, "text/html;charset=UTF-8", kInvitePage};
    if (path == "duzUserRAndl/page/index.html") return Response{200, "text/html;charset=UTF-8", kAccountPage};
    if (path == "user/settings.html") return Response{200, "text/html;charset=UTF-8", kUserSettingsPage};
    if (path == "user/profile") return UserProfile(c, query);
    if (path == "download/index.html") return Html("下载", "<h1>下载最新版本</h1>");
    if (path == "manage/index.html") return Html("管理", "<h1>会议管理</h1>");
    if (path == "duz/tvmuser/bindAccount.html") return Html("绑定", "<h1>账号绑定</h1>");
  }
  if (r.method != "POST") {
    Response nf = JsonReply(Envelope(404, "not found"), 404);
    return nf;
  }
  // These four take the raw request because they read the body themselves, partly as form data.
  // They must stay above the JSON test, which would refuse a form.
  if (path == "login.do") return LoginDo(c, r, query);
  if (path == "user/faceSignInAuthorize") return FaceSignIn(c, r);
  if (path == "admin/open") return AdminOpen(c, r);
  if (path == "arrange/save") return ArrangeSave(c, r);

  const json body = ParseBody(r.body);
  // A discarded body is no object, so malformed and too deeply nested requests end here, before
  // the path is looked at.
  if (!body.is_object()) return JsonReply(Envelope(400, "请求格式错误"));
  if (path == "duz/tvmuser/login") return Login(c, body);
  if (path == "duz/tvmuser/logout") return Logout(c, body);
  if (path == "duz/version/new") return Version(c, body);
  if (path == "duz/zovavir/add") return Add(c, body);
  if (path == "duz/zovavir/into") return Into(c, body);
  if (path == "duz/zovavir/bytoken") return ByToken(c, body);
  if (path == "duz/zovavir/ms") return MeetingList(c, body);
  if (path == "duz/zovavir/delete") return Delete(c, body);
  if (path == "duz/upload/imgUpload") return ImgUpload(c, body);
  if (path == "zovavir/users/setpwd") return AccountChange(c, body, "setpwd");
  if (path == "zovavir/users/changeheader") return AccountChange(c, body, "changeheader");
  if (path == "zovavir/users/setusername") return AccountChange(c, body, "setusername");
  if (path == "zovavir/room/login") return AccountChange(c, body, "room");
  return JsonReply(Envelope(404, "not found"), 404);
}

// Creates three demo accounts and four meetings hosted by the first. The host's account marks the
// work as done: if it exists, nothing is created and false is returned.
bool SeedDemo(Store& store, const std::string& password, std::string* summary) {
  if (store.FindUserByName("host@demo")) {
    if (summary) *summary = "demo accounts exist already";
    return false;
  }
  const int64_t host = store.CreateUser("host@demo", password, "主持人", true, true,
                                        std::string("rtmp://127.0.0.1/live/host"));
  const int64_t m1 = store.CreateUser("alice@demo", password, "Alice", true, false);
  const int64_t m2 = store.CreateUser("bob@demo", password, "Bob", false, false);
  if (!host || !m1 || !m2) return false;
  const int64_t now_ms = store.Now() * 1000;
  // The start is given in minutes from now: -10 is ten minutes ago, and 26 * 60 = 1560 is two
  // hours past this time tomorrow. Only the first meeting is already running and open.
  struct Plan {
    const char* title;
    int64_t start_offset_min;
    int state;
    int manner;
    bool opened;
  } plans[] = {{kDemoMeetingTitle, -10, 1, 0, true},
               {"产品评审", 60, 0, 0, false},
               {"季度总结", 26 * 60, 0, 2, false},
               {"技术分享", 3 * 24 * 60, 0, 0, false}};
  std::string codes;
  for (const auto& p : plans) {
    MeetingRecord m;
    m.code = store.NewMeetingCode();
    m.title = p.title;
    m.startTime = now_ms + p.start_offset_min * 60 * 1000;
    m.endTime = m.startTime + 3600 * 1000;
    m.compereId = host;
    m.state = p.state;
    m.loginManner = p.manner;
    m.opened = p.opened;
    if (!store.CreateMeeting(&m)) return false;
    store.AddPlanMember(m.id, m1);
    store.AddPlanMember(m.id, m2);
    // Shows the code without its first three characters, so 00052498995 appears as 52498995.
    // substr throws if a code has fewer than three.
    codes += (codes.empty() ? "" : ", ") + m.code.substr(3) + " " + p.title;
  }
  if (summary)
    *summary =
        "accounts host@demo, alice@demo, bob@demo (password: the "
        "demo-password option); meetings " +
        codes;
  return true;
}

// Makes sure the demo host has one standing meeting that is open and not past its end, and returns
// its code, or empty text without a demo host or when creation fails.
std::string EnsureDemoMeeting(Store& store) {
  auto host = store.FindUserByName("host@demo");
  if (!host) return std::string();
  const int64_t now_ms = store.Now() * 1000;
  std::string code;
  for (auto& m : store.MeetingsOf(host->id)) {
    // Only running meetings with the demo title that this host owns are touched; others in the
    // list stay as they are.
    if (m.compereId != host->id || m.title != kDemoMeetingTitle || m.state != 1) continue;
    // The first usable meeting is kept. Later matches fall through and are ended, even if their
    // time is not up, so one remains.
    if (code.empty() && m.opened && m.endTime > now_ms) {
      code = m.code;
      continue;
    }
    // A standing meeting of an earlier start that nobody ended: it is over.
    m.state = 2;
    store.UpdateMeeting(m);
  }
  if (!code.empty()) return code;
  MeetingRecord m;
  m.code = store.NewMeetingCode();
  m.title = kDemoMeetingTitle;
  // The meeting starts ten minutes in the past, so it counts as running at once, and ends two
  // hours from now. After that the next call ends it and makes a new one.
  m.startTime = now_ms - 10 * 60 * 1000;
  m.endTime = now_ms + 2 * 3600 * 1000;
  m.compereId = host->id;
  m.state = 1;
  m.opened = true;
  if (!store.CreateMeeting(&m)) return std::string();
  for (const char* name : {"alice@demo", "bob@demo"})
    if (auto u = store.FindUserByName(name)) store.AddPlanMember(m.id, u->id);
  return m.code;
}

}  // namespace zovavir::http
