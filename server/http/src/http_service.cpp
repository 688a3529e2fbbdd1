// The HTTP side of zovavir-server as a registered service: the API, the meeting websocket,
// the admin control that opens a meeting, and the SQLite store behind them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "admin_key.h"
#include "api.h"
#include "corvane/datadir.h"
#include "face_check.h"
#include "server.h"
#include "store.h"
#include "zovavir/entry_pass.h"
#include "zovavir/meeting_events.h"
#include "zovavir/options.h"
#include "zovavir/service.h"

namespace zovavir::http {

namespace {

// Meetings the signalling side reports ended.
class EndedMeetings : public MeetingEvents {
 public:
  explicit EndedMeetings(Api& api) : api_(&api) {}
  void MeetingEnded(const std::string& code) override {
    // A code that normalises to an empty string names no meeting, so the report is dropped before
    // it reaches the API.
    const std::string normal = NormalizeCode(code);
    // The lock is held across the whole EndMeeting call, not just the pointer read. That is what
    // makes Detach wait for a report in progress, so the API can be destroyed once Detach returns.
    std::lock_guard<std::mutex> g(mutex_);
    if (api_ && !normal.empty()) api_->EndMeeting(normal);
  }
  // After this no report reaches the API (one in progress has ended).
  void Detach() {
    std::lock_guard<std::mutex> g(mutex_);
    api_ = nullptr;
  }

 private:
  std::mutex mutex_;
  // Not owned; null after Detach, so read it only under mutex_.
  Api* api_;
};

// Start builds the store, then the API on top of it, then the server on top of both, and Stop
// takes them down in the opposite order. A Start that fails half way leaves the members built so
// far in place; Stop tests the server, the report receiver and the sweeper thread before using
// them, so it copes with that.
class HttpService : public Service {
 public:
  // Returns false after printing the reason. The order matters: options are checked before the
  // ports are bound, and the API gets its final configuration and callbacks before Run.
  bool Start(Options& o) override {
    const std::string bind = o.Get("bind", "127.0.0.1");
    bool ok_http = true, ok_ws = true, ok_threads = true, ok_ttl = true;
    const long http_port = o.GetInt("http-port", 8080, 0, 65535, &ok_http);
    const long ws_port = o.GetInt("ws-port", 8082, 0, 65535, &ok_ws);
    const long threads = o.GetInt("http-threads", 4, 1, 64, &ok_threads);
    // This one value becomes both tokenTtl and passTtl below, so a sign-in token and an entry pass
    // last equally long, from one minute to 30 days.
    const long ttl = o.GetInt("token-ttl", 12 * 3600, 60, 30L * 24 * 3600, &ok_ttl);
    if (!ok_http || !ok_ws || !ok_threads || !ok_ttl) {
      std::printf("zovavir-http: bad http-port, ws-port, http-threads or token-ttl\n");
      return false;
    }
    std::string db_path = o.Get("db", std::string());
    if (db_path.empty()) db_path = corvane::DataPath("zovavir.db");
    std::string error;
    store_ = Store::Open(db_path, &error);
    if (!store_) {
      std::printf("zovavir-http: cannot open the database %s: %s\n", db_path.c_str(), error.c_str());
      return false;
    }
    // With neither option given, the store keeps its own cost. With only one given, the other
    // takes the fallback written here. The shift turns KiB into bytes: 19 * 1024 = 19456 KiB
    // becomes 19922944 bytes.
    if (o.Has("pwhash-ops") || o.Has("pwhash-mem-kib"))
      store_->SetHashCost(static_cast<unsigned long long>(o.GetInt("pwhash-ops", 2, 1, 10)),
                          static_cast<size_t>(o.GetInt("pwhash-mem-kib", 19 * 1024, 8, 1024 * 1024)) << 10);
    // By default half the I/O threads, but at least one: 4 threads give 2, and 1 thread gives 0,
    // which is raised to 1. The same number goes to the store and to Run, so keep the two
    // together.
    const int hash_threads = static_cast<int>(o.GetInt("pwhash-parallel", std::max(1L, threads / 2), 1, 64));
    store_->SetHashParallelism(hash_threads);
    if (o.GetBool("demo", false)) {
      std::string summary;
      if (SeedDemo(*store_, o.Get("demo-password", "corvane-demo"), &summary))
        std::printf("zovavir-http: demo data: %s\n", summary.c_str());
      // Runs at every demo start, also when SeedDemo found its accounts already there. The code
      // has 11 digits and the first three are cut off for the message, which leaves 8.
      const std::string code = EnsureDemoMeeting(*store_);
      if (!code.empty())
        std::printf("zovavir-http: demo meeting %s %s is running\n", code.substr(3).c_str(),
                    kDemoMeetingTitle);
    }

    ApiConfig config;
    config.publicHost = o.Get("public-host", bind == "0.0.0.0" || bind == "::" ? "127.0.0.1" : bind);
    config.appVersion = static_cast<int>(o.GetInt("app-version", 220, 0, 1 << 30));
    config.updateAddress = o.Get("update-address", std::string());
    config.tokenTtl = ttl;
    config.faceUser = o.Get("face-user", o.GetBool("demo", false) ? "host@demo" : "");
    const std::string key_file = o.Get("admin-key-file", corvane::DataPath("zovavir-admin.key"));
    config.adminKey = LoadAdminKey(key_file);
    const std::string tls_cert = o.Get("tls-cert", std::string());
    const std::string tls_key = o.Get("tls-key", std::string());
    // The two tests differ exactly when one file is given without the other; both empty means
    // plain HTTP.
    if (tls_cert.empty() != tls_key.empty()) {
      std::printf("zovavir-http: tls-cert and tls-key go together\n");
      return false;
    }
    // Only the addresses handed out change here; the certificate is loaded by EnableTls further
    // down.
    if (!tls_cert.empty()) config.scheme = "https";
    config.passes = &ProcessEntryPasses();
    config.passTtl = ttl;
    config.mailDir = o.Get("mail-dir", corvane::DataPath("mail"));
    bool ok_limits = true, ok = true;
    // Each call writes its outcome to ok, and ok_limits gathers them, so one bad value among many
    // is still seen at the single check below. The lower bound is 0 for every limit, and the upper
    // bounds used with the int casts fit an int.
    auto limit = [&](const char* name, long fallback, long hi) {
      const long v = o.GetInt(name, fallback, 0, hi, &ok);
      ok_limits &= ok;
      return v;
    };
    config.failedSignInsPerAddress = static_cast<int>(limit("signin-failures-per-address", 10, 1000000));
    config.failedSignInsPerAccount = static_cast<int>(limit("signin-failures-per-account", 10, 1000000));
    config.guestsPerAddress = static_cast<int>(limit("guests-per-address", 30, 1000000));
    config.guestTtl = limit("guest-ttl", 24 * 3600, 30L * 24 * 3600);
    config.unknownCodesPerAddress = static_cast<int>(limit("unknown-codes-per-address", 20, 1000000));
    const long max_waiters = limit("max-waiters", 10000, 1000000);
    const long max_waiters_per_address = limit("max-waiters-per-address", 50, 1000000);
    const long max_waiters_per_meeting = limit("max-waiters-per-meeting", 1000, 1000000);
    const long max_slow = limit("max-queued-signins", 64, 1000000);
    const long max_connections_per_address = limit("max-connections-per-address", 256, 1000000);
    // The limit accepts 0, but pictures need at least one thread, so 0 becomes 1. The face threads
    // are treated alike.
    const long picture_threads = std::max(1L, limit("picture-threads", 2, 64));
    const long pictures_waiting = limit("pictures-waiting", 8, 1000000);
    const long pictures_per_address = limit("pictures-per-address", 2, 1000000);
    const long face_threads = std::max(1L, limit("face-threads", 2, 64));
    const long faces_waiting = limit("faces-waiting", 8, 1000000);
    const long faces_per_address = limit("faces-per-address", 2, 1000000);
    // At least one second: with a period of 0 the sweeper's wait would time out at once and its
    // loop would run without pause.
    const long sweep_seconds = std::max(1L, limit("meeting-sweep", 60, 86400));
    config.registrationsPerAddress = static_cast<int>(limit("registrations-per-address", 20, 1000000));
    config.meetingsPerAccount = static_cast<int>(limit("meetings-per-account", 100, 1000000));
    config.meetingsPerAddress = static_cast<int>(limit("meetings-per-address", 200, 1000000));
    config.planRowsPerAccount = static_cast<int>(limit("planned-members-per-account", 2000, 100000000));
    config.plannedIntoPerInviter = static_cast<int>(limit("planned-into-per-inviter", 200, 1000000));
    config.plannedIntoPerPerson = static_cast<int>(limit("planned-into-per-person", 400, 1000000));
    config.plannedIntoInAll = static_cast<int>(limit("planned-into-in-all", 500, 1000000));
    if (!ok_limits) {
      std::printf("zovavir-http: a limit option is not a number in range\n");
      return false;
    }
    // Three outcomes: a loaded cascade gives a real check, a cascade that cannot be loaded gives
    // one that never finds a face, and face-detect off leaves faceCheck empty, which the API takes
    // as not checked.
    if (o.GetBool("face-detect", true)) {
      std::string why;
      face_ = FaceDetector::Load(
          o.Get("face-cascade", "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml"), &why);
      if (!face_) {
        std::printf("zovavir-http: no face detector (%s); face sign-in is refused\n", why.c_str());
        // The check must be set even without a detector, because an empty one would mean that
        // pictures are not checked at all. Answering 0, no face, keeps the sign-in refused while
        // the rest of the service starts.
        config.faceCheck = [](const std::string&) { return 0; };
      } else {
        // The lambda borrows the detector from face_, which is why Stop releases face_ after the
        // server and the API.
        FaceDetector* detector = face_.get();
        config.faceCheck = [detector](const std::string& jpeg) {
          switch (detector->Check(jpeg)) {
            case FaceDetector::Result::kFace:
              return 1;
            case FaceDetector::Result::kNoFace:
              return 0;
            default:
              return -1;
          }
        };
      }
    }
    Options* opts = &o;
    // Evaluated at each call, so the signalling side may bind its port after this service has
    // started. The fallback 0 lies outside the range 1 to 65535 and so marks a port not yet
    // published; the configured one is used then. The lambda keeps a pointer to the caller's
    // Options, which must outlive the API.
    config.signalPort = [opts] {
      long port = opts->GetInt("signal-port-bound", 0, 1, 65535);
      if (port == 0) port = opts->GetInt("signal-port", 9000, 1, 65535);
      return static_cast<int>(port);
    };
    // The API must know its own port for the addresses it hands out: bind first, then build.
    auto notify_target = std::make_shared<std::atomic<HttpServer*>>(nullptr);
    Store* store = store_.get();
    // The API is built before the server it has to notify, so the callback goes through a shared
    // atomic pointer. While that is null, an opening notifies nobody.
    api_ = std::make_unique<Api>(*store_, config, [notify_target](const std::string& code) {
      if (HttpServer* s = notify_target->load()) s->Notify(code);
    });
    // Tells the server how a meeting stands: -1 for one that does not exist or is in state 2, 0
    // for one not opened yet, 1 for an open one. The store is borrowed, so it has to outlive the
    // server.
    server_ = std::make_unique<HttpServer>(*api_, [store](const std::string& code) {
      auto m = store->FindMeeting(code);
      if (!m || m->state == 2) return -1;
      return m->opened ? 1 : 0;
    });
    server_->SetLimits(static_cast<size_t>(max_waiters), static_cast<size_t>(max_waiters_per_address),
                       static_cast<size_t>(max_slow));
    server_->SetMeetingWaiterLimit(static_cast<size_t>(max_waiters_per_meeting));
    server_->SetConnectionLimit(static_cast<size_t>(max_connections_per_address));
    server_->SetPictureLimits(static_cast<size_t>(picture_threads), static_cast<size_t>(pictures_waiting),
                              static_cast<size_t>(pictures_per_address));
    server_->SetFaceLimits(static_cast<size_t>(face_threads), static_cast<size_t>(faces_waiting),
                           static_cast<size_t>(faces_per_address));
    // Done before Listen, so that an unusable certificate ends the start before any port is taken.
    if (!tls_cert.empty() && !server_->EnableTls(tls_cert, tls_key, &error)) {
      std::printf("zovavir-http: cannot use the TLS certificate: %s\n", error.c_str());
      return false;
    }
    if (!server_->Listen(bind, static_cast<int>(http_port), static_cast<int>(ws_port), &error)) {
      std::printf("zovavir-http: cannot listen: %s\n", error.c_str());
      return false;
    }
    // The addresses the API hands out carry the port really bound.
    config.httpPort = server_->httpPort();
    // The API holds its own copy of the configuration, so changing the local one is not enough.
    // This has to come before Run, since Reconfigure may not be called once requests arrive.
    api_->Reconfigure(config);
    notify_target->store(server_.get());
    // Waiters of a meeting that ended or is gone wait for nothing they may enter.
    api_->SetOnClosed([notify_target](const std::string& code) {
      if (HttpServer* s = notify_target->load()) s->Drop(code);
    });
    ended_ = std::make_unique<EndedMeetings>(*api_);
    // Publishes the receiver to the signalling side; the API must be complete by now, because
    // reports may come from here on.
    MeetingEventsSlot().store(ended_.get());
    server_->Run(static_cast<int>(threads), hash_threads);
    // Meetings whose time is over and whose room nobody holds end by time (one opened over HTTP
    // that nobody entered, say); their members, while in, decide for themselves.
    sweeping_ = true;
    Api* api = api_.get();
    sweeper_ = std::thread([this, api, period = std::chrono::seconds(sweep_seconds)] {
      std::unique_lock<std::mutex> l(sweep_m_);
      // wait_for returns the predicate's value: false after a full period, which runs a sweep, and
      // true once Stop has cleared sweeping_, which ends the loop. With a period of 60 the first
      // sweep comes a minute after the start.
      while (!sweep_cv_.wait_for(l, period, [this] { return !sweeping_; })) {
        // The sweep runs unlocked so that Stop can clear the flag meanwhile. After relocking,
        // wait_for tests the predicate before it sleeps, so a stop during a sweep is noticed
        // without another period of waiting.
        l.unlock();
        api->EndOverdueMeetings([](const std::string& code) {
          MeetingRooms* rooms = MeetingRoomsSlot().load();
          // Without registered rooms nobody can hold one, so every overdue meeting counts as
          // unused.
          return rooms && rooms->InUse(code);
        });
        l.lock();
      }
    });
    // With port 0 the system picks a free one, so the ports really bound are published for others
    // to read.
    o.Set("http-port-bound", std::to_string(server_->httpPort()));
    o.Set("ws-port-bound", std::to_string(server_->wsPort()));
    std::printf("zovavir-http: listening on %s://%s:%d, websocket on port %d\n", config.scheme.c_str(),
                bind.c_str(), server_->httpPort(), server_->wsPort());
    return true;
  }

  void Stop() override {
    {
      // Changing the flag under the mutex keeps the sweeper from missing the wake-up between
      // testing the predicate and going to sleep.
      std::lock_guard<std::mutex> l(sweep_m_);
      sweeping_ = false;
    }
    sweep_cv_.notify_all();
    // Waits for a sweep in progress, which still uses the API and the store.
    if (sweeper_.joinable()) sweeper_.join();
    // The slot is cleared first so that no new caller finds the receiver, then Detach cuts off
    // those that already fetched it. The receiver itself is not destroyed here, so such a late
    // call still meets a live object.
    MeetingEventsSlot().store(nullptr);
    if (ended_) ended_->Detach();
    if (server_) server_->Stop();
    // Users go before what they use: the server refers to the API and the store, the API to the
    // store and, through faceCheck, to the detector.
    server_.reset();
    api_.reset();
    store_.reset();
    face_.reset();
  }

 private:
  std::unique_ptr<Store> store_;
  std::unique_ptr<Api> api_;
  std::unique_ptr<HttpServer> server_;
  std::unique_ptr<FaceDetector> face_;
  std::unique_ptr<EndedMeetings> ended_;
  // Has to be joined before the service is destroyed, since destroying a joinable std::thread
  // terminates the process; Stop does this.
  std::thread sweeper_;
  std::mutex sweep_m_;
  std::condition_variable sweep_cv_;
  // Set before the sweeper starts; from then on guarded by sweep_m_.
  bool sweeping_ = false;
};

}  // namespace

}  // namespace zovavir::http

// The defaults listed here are text, while Start passes its own fallback with each option it
// reads, so change both together: "43200" here is 12 * 3600 there, and "19456" is 19 * 1024.
ZOVAVIR_REGISTER_SERVICE(
    zovavir_http,
    zovavir::ServiceInfo{
        "http",
        50,
        {{"bind", "127.0.0.1", "address the HTTP API and the websocket listen on"},
         {"http-port", "8080", "HTTP API port (0: any free port)"},
         {"ws-port", "8082", "meeting websocket port (0: any free port)"},
         {"db", "<data folder>/zovavir.db", "SQLite database file"},
         {"public-host", "the bind address", "host name handed to clients"},
         {"http-threads", "4", "I/O threads of the HTTP side"},
         {"token-ttl", "43200", "lifetime of a sign-in token in seconds"},
         {"app-version", "220", "newest client version offered"},
         {"update-address", "/download/index.html", "page offering the newest version"},
         {"admin-key-file", "<data folder>/zovavir-admin.key",
          "0600 file with the key of admin requests (made when missing)"},
         {"face-user", "", "account the face service recognises"},
         {"pwhash-ops", "2", "Argon2id passes of new password hashes"},
         {"pwhash-mem-kib", "19456", "Argon2id memory of new password hashes"},
         {"mail-dir", "<data folder>/mail", "folder the password-reset mails are written to"},
         {"signin-failures-per-address", "10", "failed sign-ins of one address per 5 minutes"},
         {"signin-failures-per-account", "10", "failed sign-ins of one account per 5 minutes"},
         {"max-queued-signins", "64", "sign-ins waiting for password hashing at once"},
         {"guests-per-address", "30", "guest entries of one address per 10 minutes"},
         {"guest-ttl", "86400", "seconds a guest's row is kept"},
         {"unknown-codes-per-address", "20", "look-ups of unknown meeting codes per minute"},
         {"max-waiters", "10000", "websocket clients waiting for meetings"},
         {"max-waiters-per-address", "50", "waiting websocket clients of one address"},
         {"max-waiters-per-meeting", "1000", "websocket clients waiting for one meeting"},
         {"max-connections-per-address", "256", "open HTTP and websocket connections of one address"},
         {"picture-threads", "2", "threads that decode uploaded avatars"},
         {"pictures-waiting", "8", "avatar uploads waiting beyond those decoding"},
         {"pictures-per-address", "2", "avatar uploads of one address waiting or decoding (0: no bound)"},
         {"face-threads", "2", "threads that run the face checks of the face sign-in"},
         {"faces-waiting", "8", "face checks waiting beyond those running"},
         {"faces-per-address", "2", "face checks of one address waiting or running (0: no bound)"},
         {"registrations-per-address", "20", "new accounts from one address per hour"},
         {"meeting-sweep", "60", "seconds between checks for meetings that are over and empty"},
         {"meetings-per-account", "100", "meetings one account creates per hour"},
         {"meetings-per-address", "200", "meetings created from one address per hour"},
         {"planned-members-per-account", "2000", "planned members one account adds per hour"},
         {"planned-into-per-inviter", "200", "meetings one account plans one person into per day"},
         {"planned-into-per-person", "400", "meetings all others together plan one person into per day"},
         {"planned-into-in-all", "500", "meetings of others one person may be planned into that have not ended"},
         {"demo", "off", "seed a host, two members and planned meetings"},
         {"demo-password", "corvane-demo", "password of the demo accounts"}},
        [] { return std::unique_ptr<zovavir::Service>(new zovavir::http::HttpService()); }});
