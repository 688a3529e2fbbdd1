// The meeting server's HTTP API: every path the client calls, answered from the store.
//
// Pure request-to-reply logic with no sockets, so that tests and the fuzz target can drive it
// directly. Passwords and tokens never reach the log: only the path and the result code do.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "rate_limiter.h"
#include "store.h"

namespace zovavir {
class EntryPasses;
}

namespace zovavir::http {

// Request bodies are flat objects with at most a list of ids inside: anything nested deeper
// than this is refused before it is parsed (deep values would be copied and printed
// recursively).
inline constexpr int kMaxJsonDepth = 8;

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string target;  // "/duz/tvmuser/login", "/login.do?operate=register&..."
  std::string body;
  std::string adminKey;  // value of the "X-Zovavir-Admin" header
  std::string peer;      // the client's address (limits are counted per address)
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
  // A meeting that asks for a face sign-in (login manner 2) lets an account in only this long
  // after the face service recognised it (the client asks for a new check after 90 s).
  int64_t faceEntryTtl = 120;
  std::string adminKey;  // empty: admin requests refused
  std::string faceUser;  // account the face service recognises; empty: none
  // Tells whether an uploaded avatar is a picture the server keeps (kept as sent); empty:
  // AvatarToKeep decides and gives what is kept.
  std::function<bool(const std::string& bytes)> avatarCheck;
  // Looks for a face in the picture: 1 a face, 0 none, -1 not a picture. Empty: not checked.
  std::function<int(const std::string& jpeg)> faceCheck;
  std::string scheme = "http";  // of the addresses handed out
  // Entry passes handed out with every meeting entry (the signalling log-on's credential);
  // null: none handed out.
  zovavir::EntryPasses* passes = nullptr;
  int64_t passTtl = 12 * 3600;
  // Folder the password-reset mails are written to (one file each); empty: no mail is made.
  std::string mailDir;
  // Limits per address (and per account for sign-ins), each as events per window in seconds.
  int failedSignInsPerAddress = 10;
  int failedSignInsPerAccount = 10;
  int64_t failedSignInWindow = 300;
  int guestsPerAddress = 30;
  int64_t guestWindow = 600;
  int64_t guestTtl = 24 * 3600;  // guest rows older than this are removed
  int unknownCodesPerAddress = 20;
  int64_t unknownCodeWindow = 60;
  int resetMailsPerAddress = 10;
  int64_t resetMailWindow = 3600;
  // An account over its failed sign-ins is slowed down, not locked: one password check per
  // this many seconds for addresses it has not signed in from lately; the addresses it signed in
  // from within `knownAddressTtl` are checked at once, so that strangers cannot keep its owner
  // out.
  int64_t signInPaceSeconds = 2;
  int64_t knownAddressTtl = 30 * 24 * 3600;
  // Growth of the database from one address or account: new accounts, meetings created,
  // planned-member rows written, and times one inviter plans one person into its meetings
  // (counted per inviter, so that one stranger's plans use up only his own count). What others
  // plan one person into is bounded too, per day and in all (meetings that have not ended), so
  // that many accounts together cannot grow that person's meeting list without end.
  int registrationsPerAddress = 20;
  int64_t registrationWindow = 3600;
  int meetingsPerAccount = 100;
  int meetingsPerAddress = 200;
  int64_t meetingWindow = 3600;
  int planRowsPerAccount = 2000;
  int64_t planRowWindow = 3600;
  int plannedIntoPerInviter = 200;
  int64_t plannedIntoWindow = 24 * 3600;
  int plannedIntoPerPerson = 400;  // per plannedIntoWindow, from all inviters together
  int plannedIntoInAll = 500;
};

class Api {
 public:
  // `onOpen` runs (on the request's thread) when a meeting opens, with its 11-digit code.
  Api(Store& store, ApiConfig config, std::function<void(const std::string&)> onOpen);

  Response Handle(const Request& request);

  // True for the requests that hash a password (sign-in, account changes, registration) or
  // decode an uploaded picture: the server runs them apart so that they never hold up the
  // cheap ones.
  static bool IsSlow(const std::string& target);
  // True for the slow requests that decode a picture (avatar uploads): they run on threads of
  // their own, so that big pictures hold up neither cheap requests nor sign-ins.
  static bool DecodesPicture(const std::string& target);
  // True for the face checks of the face sign-in: anyone may send one, so they run on threads of
  // their own, apart from the sign-ins and the avatars.
  static bool ChecksFace(const std::string& target);
  // The cheap refusals of a slow request (its address or account is over its limit of failed
  // sign-ins, an upload without a valid sign-in), answered on the I/O thread before the request
  // waits for a thread of its own.
  std::optional<Response> Precheck(const Request& request);

  // Ends a meeting (its last member left or its host ended it): it can no longer be entered,
  // may be deleted, and its entry passes are void. False when it does not exist.
  bool EndMeeting(const std::string& code);
  // Ends the running meetings whose time is over and whose room nobody holds (`inUse` tells;
  // null: nobody holds any), such as one opened over HTTP that nobody entered. Returns how many.
  int EndOverdueMeetings(const std::function<bool(const std::string&)>& inUse);

  // Limits, counted by the handlers.
  RateLimiter failedByAddress{10, 300}, failedByAccount{10, 300}, guests{30, 600}, unknownCodes{20, 60},
      resetMails{10, 3600}, accountPace{1, 2}, registrations{20, 3600}, meetingsByAccount{100, 3600},
      meetingsByAddress{200, 3600}, planRows{2000, 3600}, plannedInto{200, 24 * 3600},
      plannedIntoPerson{400, 24 * 3600};
  KnownAddresses signInAddresses{30 * 24 * 3600};

  // Answers that tell an existing meeting code from an unknown one (entry, delete, the
  // websocket's upgrade) are limited per address: false once the address has asked for too
  // many unknown codes lately; each unknown code it asks for is counted.
  bool CodeLookUpAllowed(const std::string& peer);
  void CountUnknownCode(const std::string& peer);

  // An entry from `peer` was told to wait for meeting `code` (it passed every check but the
  // opening): the meeting websocket takes a waiter for that meeting from that address only
  // within `kWaitPermitSeconds` after.
  static constexpr int64_t kWaitPermitSeconds = 600;
  void AllowWait(const std::string& peer, const std::string& code);
  bool MayWait(const std::string& peer, const std::string& code);

  // Face checks: the face service recognised the account (now); whether it did so within the
  // face entry time.
  void NoteFaceCheck(int64_t userId);
  bool FaceCheckedLately(int64_t userId);

  // `onClosed` runs (on the calling thread) when a meeting ends or is deleted, with its 11-digit
  // code: nobody may enter it any more. Call before requests arrive.
  void SetOnClosed(std::function<void(const std::string&)> onClosed) { on_closed_ = std::move(onClosed); }
  void MeetingClosed(const std::string& code) {
    if (on_closed_) on_closed_(code);
  }

  // Opens a meeting (the admin control and the host's entry). False when it does not exist.
  bool OpenMeeting(const std::string& code);
  // Replaces the configuration; only before requests arrive (the ports become known late).
  void Reconfigure(ApiConfig config);
  const ApiConfig& config() const { return config_; }

 private:
  Store& store_;
  ApiConfig config_;
  std::function<void(const std::string&)> on_open_;
  std::function<void(const std::string&)> on_closed_;
  std::mutex face_mutex_;
  std::map<int64_t, int64_t> face_checked_;  // account -> when the face service last recognised it
  std::mutex wait_mutex_;
  std::map<std::pair<std::string, std::string>, int64_t> wait_permits_;  // (address, code) -> when
};

// Seeds a host, two members and a few planned meetings (for --demo). Returns false when the
// accounts exist already (a second start with the same database).
bool SeedDemo(Store& store, const std::string& password, std::string* summary);

// The running meeting of the demo host every demo start offers (its title kDemoMeetingTitle).
// The one of an earlier start is kept while it runs; when it has ended (its last member left) or
// its time is over, a new one opens. Returns its 11-digit code, empty without the demo host.
inline constexpr const char* kDemoMeetingTitle = "项目周会";
std::string EnsureDemoMeeting(Store& store);

// Parses "a=1&b=%41" into pairs; false on a malformed escape.
bool ParseQuery(const std::string& query, std::function<void(const std::string&, const std::string&)> each);

}  // namespace zovavir::http
