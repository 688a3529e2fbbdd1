// Registers the signalling side with zovavir-server.
//
// Options: "bind" (default 127.0.0.1), "signal-port" (0 = ephemeral), "signal-password" (the
// shared SDK logon password, default 000000, accepted only with "signal-shared-password"), "relay-ip",
// "relay-port", "nat-port0", "nat-port1" (the UDP ports of the NAT keep-alives), "transport-way" (3 relay,
// 1/2 peer to peer in two-member rooms), "files-port" (private-room downloads; -1 = off), "files-dir".
// Publishes "signal-port-bound" (and "files-port-bound").
#include <cstdio>

#include "corvane/datadir.h"
#include "zovavir/entry_pass.h"
#include "zovavir/meeting_events.h"
#include "zovavir/service.h"
#include "zovavir/signalling.h"

namespace zovavir {
namespace {

// Turns the string options into one SignallingConfig, starts the signalling server with it, and
// makes that server's rooms visible to the rest of the process. Start reads and checks the
// options, starts the server, then stores this object in the process-wide rooms slot and publishes
// the bound ports. Whoever loads the slot can ask through InUse whether a room code is taken. Stop
// goes the opposite way: it withdraws the object from the slot, then stops the server.
class SignallingService : public Service, public MeetingRooms {
 public:
  bool InUse(const std::string& code) override { return server_.RoomInUse(code); }

  // Returns false on a bad option or a failed server start. Both exits come before the slot and
  // the bound-port options are written, so a failed start publishes nothing.
  bool Start(Options& options) override {
    SignallingConfig c;
    bool ok = true, all_ok = true;
    c.bind = options.Get("bind", "127.0.0.1");
    c.port = static_cast<int>(options.GetInt("signal-port", 0, 0, 65535, &ok));
    // Folded in after each read because the next GetInt call gets the same ok variable; without
    // this, a later good value could hide an earlier bad one.
    all_ok &= ok;
    c.password = options.Get("signal-password", "000000");
    // Clients log on with the entry pass of their meeting entry; the shared password serves
    // only clients that entered no meeting over HTTP, and only when allowed.
    c.allow_shared_password = options.GetBool("signal-shared-password", false);
    c.passes = &ProcessEntryPasses();
    // The slot is loaded when a meeting ends, not here, so a receiver stored after this service
    // started is still found. With an empty slot the event is dropped.
    c.on_meeting_ended = [](const std::string& room) {
      if (MeetingEvents* events = MeetingEventsSlot().load()) events->MeetingEnded(room);
    };
    c.relay_ip = options.Get("relay-ip", "127.0.0.1");
    c.relay_port = static_cast<int>(options.GetInt("relay-port", 0, 0, 65535, &ok));
    all_ok &= ok;
    c.nat_port0 = static_cast<int>(options.GetInt("nat-port0", 0, 0, 65535, &ok));
    all_ok &= ok;
    c.nat_port1 = static_cast<int>(options.GetInt("nat-port1", 0, 0, 65535, &ok));
    all_ok &= ok;
    c.transport_way = static_cast<int>(options.GetInt("transport-way", 3, 1, 3, &ok));
    all_ok &= ok;
    // The lower bound is -1 rather than 0 so that "off" passes the range check; 0 still counts as
    // on.
    c.files_port = static_cast<int>(options.GetInt("files-port", -1, -1, 65535, &ok));
    all_ok &= ok;
    c.files_dir = options.Get("files-dir", corvane::DataPath("files"));
    c.max_connections = static_cast<int>(options.GetInt("signal-max-connections", 512, 1, 100000, &ok));
    all_ok &= ok;
    c.idle_timeout_s = static_cast<int>(options.GetInt("signal-idle-timeout", 120, 1, 86400, &ok));
    all_ok &= ok;
    c.logon_timeout_s = static_cast<int>(options.GetInt("signal-logon-timeout", 10, 1, 3600, &ok));
    all_ok &= ok;
    c.max_pending_per_address =
        static_cast<int>(options.GetInt("signal-max-pending-per-address", 8, 1, 100000, &ok));
    all_ok &= ok;
    c.max_roomless = static_cast<int>(options.GetInt("signal-max-roomless", 256, 1, 100000, &ok));
    all_ok &= ok;
    c.max_roomless_per_address =
        static_cast<int>(options.GetInt("signal-max-roomless-per-address", 8, 1, 100000, &ok));
    all_ok &= ok;
    // Unlike the limits above, which start at 1, this one may be 0.
    c.roomless_grace_s = static_cast<int>(options.GetInt("signal-roomless-grace", 30, 0, 86400, &ok));
    all_ok &= ok;
    // Checked once after all reads, so one message covers every numeric option and does not tell
    // which was wrong.
    if (!all_ok) {
      std::fprintf(stderr, "signalling: a port or limit option is not a number in range\n");
      return false;
    }
    std::string error;
    if (!server_.Start(c, &error)) {
      std::fprintf(stderr, "signalling: %s\n", error.c_str());
      return false;
    }
    // Stored only once the server runs, so a room lookup through the slot does not reach a server
    // that has yet to start.
    MeetingRoomsSlot().store(this);
    // Asks the server instead of copying c.port: with "signal-port" 0 the configured value would
    // not tell clients where to connect.
    options.Set("signal-port-bound", std::to_string(server_.port()));
    if (c.files_port >= 0) options.Set("files-port-bound", std::to_string(server_.files_port()));
    return true;
  }
  void Stop() override {
    MeetingRooms* self = this;
    // Clears the slot only if it still holds this object, so another provider stored later stays
    // in place. The exchange overwrites its first argument when it fails, hence the local copy of
    // this.
    MeetingRoomsSlot().compare_exchange_strong(self, nullptr);
    server_.Stop();
  }

 private:
  SignallingServer server_;
};

}  // namespace

// The defaults listed here are repeated as fallbacks in Start, so change both together: 512 for
// "signal-max-connections", for example, stands in each.
ZOVAVIR_REGISTER_SERVICE(
    signalling,
    ServiceInfo{
        "signalling",
        5,
        {{"bind", "127.0.0.1", "address every service listens on"},
         {"signal-port", "0", "TCP signalling port (0 = any free port)"},
         {"signal-password", "000000", "shared SDK logon password (see signal-shared-password)"},
         {"signal-shared-password", "off",
          "accept the shared password from numbers that entered no meeting over HTTP"},
         {"relay-ip", "127.0.0.1", "media relay address given in route tables"},
         {"relay-port", "0", "media relay port given in route tables"},
         {"nat-port0", "0", "first UDP port of the NAT keep-alives (0 = any free port)"},
         {"nat-port1", "0", "second UDP port of the NAT keep-alives (0 = any free port)"},
         {"transport-way", "3", "media of two-member rooms: 3 relay, 1 local or 2 public peer to peer"},
         {"files-port", "-1", "HTTP port of the private-room downloads (-1 = off)"},
         {"files-dir", "<data>/files", "folder of desktop.bpg and audio.data"},
         {"signal-max-connections", "512", "signalling connections open at once"},
         {"signal-idle-timeout", "120", "seconds a silent signalling connection stays open"},
         {"signal-logon-timeout", "10", "seconds a new connection has to log on"},
         {"signal-max-pending-per-address", "8", "connections of one address not logged on yet"},
         {"signal-max-roomless", "256", "connections logged on but in no room, in all"},
         {"signal-max-roomless-per-address", "8", "connections of one address logged on but in no room"},
         {"signal-roomless-grace", "30", "seconds after its log-on a connection in no room counts as a newcomer"}},
        [] { return std::make_unique<SignallingService>(); }});

}  // namespace zovavir
