// The signalling server: connections, rooms and the script each client expects. Its NAT
// keep-alive ports and its private-room file server are in nat_server.cpp and file_server.cpp.
#include "zovavir/signalling.h"

#include <arpa/inet.h>
#include <errno.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <tuple>

#include "ostrel/meeting_codes.h"
#include "ostrel/sig_codec.h"
#include "side_servers.h"
#include "zovavir/entry_pass.h"
#include "zovavir/media_roster.h"
#include "zovavir/text_rules.h"

namespace zovavir {

namespace sig = ostrel::sig;

namespace {

constexpr size_t kMaxMembersPerFrame = 26;
// Relogins with a wrong credential a lost member may draw before it has to enter afresh.
constexpr int kMaxReloginMisses = 3;

std::string NowText() {
  time_t t = time(nullptr);
  struct tm tmv;
  localtime_r(&t, &tmv);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tmv);
  return buf;
}

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool ValidNumber(const std::string& n) {
  return n.size() == 11 && std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

struct Session {
  int fd = -1;
  std::string peer_ip;
  uint16_t peer_port = 0;
  std::mutex send_mutex;
  bool silent = false;  // guarded by Impl::mutex
  bool logged_on = false;
  std::string number, name, head;
  uint8_t role = 2, client_type = 0;
  std::string room_id;     // room the member called
  std::string pass_room;   // meeting its entry pass binds it to; empty: shared password
  bool pass_host = false;  // its entry pass makes it the host of that meeting
  std::chrono::steady_clock::time_point opened = std::chrono::steady_clock::now();
  // When the connection last sent anything (its heartbeats among it), in steady-clock ms.
  std::atomic<int64_t> heard_ms{0};
  // What the member's room requests and its relogin carry back (RtrSrvID): random per entry, it
  // is the credential of a relogin.
  sig::Raw2 rtr{};
  std::chrono::steady_clock::time_point logged_on_at;  // of its latest log-on
  bool in_room = false;
  uint16_t node_id = 0;
  uint16_t media_port = 0;  // of its media peer on this server (0: the configured relay)
  // Media addresses: public (where the NAT keep-alives came from) and local (as the room
  // requests announce it), and the transport way of the last route table sent.
  std::string public_ip, local_ip;
  uint16_t public_port = 0, local_port = 0;
  int way = 0;
  std::thread thread;
  bool done = false;
  bool evicted = false;  // closed to make room for a newer connection (guarded by Impl::mutex)
};

struct Room {
  std::string id;
  uint16_t next_node = 1;
  uint8_t auto_connect = 0;
  std::vector<std::shared_ptr<Session>> members;
  std::string host;                         // number of the member who holds the host role
  bool host_by_pass = false;                // the host's entry pass made it the host
  std::map<std::string, uint16_t> node_of;  // number -> node id, kept for relogin
  struct Info {
    std::string name, head;
    uint8_t role = 2, client_type = 0;
    std::string pass_room;
    bool pass_host = false;
    sig::Raw2 rtr{};
    int relogin_misses = 0;  // relogins with a wrong credential since the member entered
  };
  std::map<std::string, Info> info;  // number -> what a relogin restores
  std::map<std::string, std::pair<std::chrono::steady_clock::time_point, std::string>>
      lost;                     // number -> when, ip
  std::set<std::string> video;  // numbers granted video (kept across a relogin)
  // Holder of the desktop-share right: empty before the host hands it out, kAllMembers when handed
  // back to everybody.
  std::string desk_holder;
  bool relay_only = false;  // held more than two members once: always relayed
  // The meeting's host has been in the room: from then on the room emptying ends the meeting.
  // Before it, members coming and going end nothing (the host may still be on its way).
  bool host_was_in = false;
};

struct SignallingServer::Impl {
  SignallingConfig cfg;
  int listen_fd = -1;
  int bound_port = 0;
  std::thread accept_thread;
  std::atomic<uint64_t> accept_failures{0};
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<Session>> sessions;
  std::map<std::string, Room> rooms;
  bool stopping = false;
  std::set<std::string> silenced;  // numbers the server no longer answers, on any connection
  std::vector<std::string> ended;  // rooms pruned, whose meetings are still to be reported
  NatServer nat;
  FileServer files;

  // ---- sending -------------------------------------------------------------------------------
  bool Send(const std::shared_ptr<Session>& s, const sig::Bytes& payload) {
    if (payload.empty()) return false;
    {
      std::lock_guard<std::mutex> g(mutex);
      if (s->silent) return false;
    }
    sig::Bytes frame = sig::EncodeFrame(payload);
    std::lock_guard<std::mutex> g(s->send_mutex);
    if (s->fd < 0) return false;
    size_t off = 0;
    while (off < frame.size()) {
      ssize_t w = send(s->fd, frame.data() + off, frame.size() - off, MSG_NOSIGNAL);
      if (w > 0) {
        off += static_cast<size_t>(w);
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      // A frame cut short leaves the stream unusable: the connection ends (its reader then
      // takes the member out of the room).
      shutdown(s->fd, SHUT_RDWR);
      return false;
    }
    return true;
  }

  // Sends to every member of the room but `except` (callers hold no lock).
  void Broadcast(const std::vector<std::shared_ptr<Session>>& to, const sig::Bytes& payload,
                 const Session* except = nullptr) {
    for (const auto& m : to)
      if (m.get() != except) Send(m, payload);
  }

  std::vector<std::shared_ptr<Session>> MembersOf(const std::string& room_id) {
    std::lock_guard<std::mutex> g(mutex);
    auto it = rooms.find(room_id);
    return it == rooms.end() ? std::vector<std::shared_ptr<Session>>{} : it->second.members;
  }

  sig::MemberEntry Entry(const Session& s) {
    sig::MemberEntry e;
    e.number = s.number;
    std::string name = sig::CutUtf8(s.name.data(), s.name.size(), 15);
    std::memcpy(e.text.data(), name.data(), name.size());
    e.node_id = s.node_id;
    e.device_type = s.client_type == 6 ? 5 : 0;
    e.role = s.role;
    e.head = s.head.substr(0, sig::kHeadMax);
    return e;
  }

  void SendMemberList(const std::shared_ptr<Session>& to, uint8_t cmd,
                      const std::vector<std::shared_ptr<Session>>& list) {
    for (size_t i = 0; i < list.size() || (i == 0 && list.empty()); i += kMaxMembersPerFrame) {
      sig::MembersOnline m;
      m.cmd = cmd;
      for (size_t k = i; k < list.size() && k < i + kMaxMembersPerFrame; ++k) {
        // Names change on their member's thread (rename): read them under the lock.
        std::lock_guard<std::mutex> g(mutex);
        m.members.push_back(Entry(*list[k]));
      }
      Send(to, sig::Build(m));
      if (list.empty()) break;
    }
  }

  // ---- room membership ---------------------------------------------------------------------
  // Adds the session to its room and tells everyone. `relogin` resends the full list with
  // 0x62 and ends it with 0x65.
  void Join(const std::shared_ptr<Session>& s, bool relogin, uint8_t auto_connect) {
    std::vector<std::shared_ptr<Session>> members;
    std::vector<std::string> granted, regranted, standing;
    std::string desk_holder, stale_holder;
    std::vector<std::shared_ptr<Session>> stale_told;  // members present when a stale right goes
    // A claimant the meeting's host demoted, and whether it held the desktop right / video.
    std::string demoted;
    bool demoted_desk = false, demoted_video = false;
    {
      std::lock_guard<std::mutex> g(mutex);
      PruneRoomsLocked();
      Room& r = rooms[s->room_id];
      if (r.id.empty()) {
        r.id = s->room_id;
        r.auto_connect = auto_connect;
      }
      auto known = r.node_of.find(s->number);
      if (known != r.node_of.end()) {
        s->node_id = known->second;
      } else {
        s->node_id = r.next_node++;
        if (r.next_node == 0 || r.next_node == 0xFFFF) r.next_node = 1;
        r.node_of[s->number] = s->node_id;
      }
      r.lost.erase(s->number);
      // A holder lost and not back within the grace is gone for good: its right goes back.
      const std::string& holder = r.desk_holder;
      if (!holder.empty() && holder != ostrel::meeting::kAllMembers && holder != s->number &&
          !r.lost.count(holder) &&
          std::none_of(r.members.begin(), r.members.end(),
                       [&](const std::shared_ptr<Session>& m) { return m->number == holder; })) {
        stale_holder = holder;
        r.desk_holder = ostrel::meeting::kAllMembers;
        stale_told = r.members;
      }
      // One host per room. The meeting's host (its entry pass says so) is the host whenever it
      // enters; a claim without a pass (shared password) holds only while no such host came,
      // and a later claim by another number joins as a participant.
      if (s->role == 1) {
        if (s->pass_host && !r.host.empty() && r.host != s->number && !r.host_by_pass) {
          printf("signalling: the host of room %s entered; %s holds the host role no more\n",
                 s->room_id.c_str(), r.host.c_str());
          for (const auto& m : r.members)
            if (m->number == r.host) m->role = 2;
          auto held = r.info.find(r.host);
          if (held != r.info.end()) held->second.role = 2;
          // What the claimant granted itself as host goes with the role: the desktop right
          // passes to the host, and its video link ends (in rooms that connect everyone's video
          // by themselves that link is every member's and stays).
          demoted = r.host;
          if (r.desk_holder == demoted) {
            r.desk_holder = s->number;
            demoted_desk = true;
          }
          if (!r.auto_connect && r.video.erase(demoted)) demoted_video = true;
          r.host.clear();
        }
        if (r.host.empty()) {
          r.host = s->number;
          r.host_by_pass = s->pass_host;
        }
        if (r.host != s->number) {
          printf("signalling: %s claims the host role of room %s held by %s; joins as participant\n",
                 s->number.c_str(), s->room_id.c_str(), r.host.c_str());
          s->role = 2;
        }
      }
      // Where meetings are entered over HTTP only the host its pass names counts; a server
      // without entry passes has only claimed hosts.
      if (s->role == 1 && (s->pass_host || !cfg.passes)) r.host_was_in = true;
      desk_holder = r.desk_holder;
      // Only the host may carry the host's title in its name.
      if (s->role != 1 && ClaimsHostTitle(s->name)) {
        printf("signalling: %s enters room %s under its number: its name claims the host's title\n",
               s->number.c_str(), s->room_id.c_str());
        s->name = s->number;
      }
      r.info[s->number] =
          Room::Info{s->name, s->head, s->role, s->client_type, s->pass_room, s->pass_host, s->rtr};
      r.members.erase(
          std::remove_if(r.members.begin(), r.members.end(),
                         [&](const std::shared_ptr<Session>& m) { return m->number == s->number; }),
          r.members.end());
      r.members.push_back(s);
      s->in_room = true;
      members = r.members;
      if (r.auto_connect)
        for (const auto& m : members) {
          granted.push_back(m->number);
          r.video.insert(m->number);
        }
      if (relogin)
        for (const auto& m : members)
          if (r.video.count(m->number)) regranted.push_back(m->number);
      // A newcomer hears of the video links that already stand (the host's own among them) as
      // those present heard of them: its SDK shows received video only while another member's
      // link is known to it.
      if (!relogin && !r.auto_connect)
        for (const auto& m : members)
          if (m->number != s->number && r.video.count(m->number)) standing.push_back(m->number);
    }
    // The media side takes the member before anyone hears of it, so that what others send as
    // soon as they see the member (desk messages) is kept for it.
    s->media_port = 0;
    if (MediaRoster* media = MediaRosterSlot().load())
      s->media_port = media->Join(s->room_id, s->number, s->node_id, s->name, s->peer_ip);
    if (!stale_holder.empty()) FreeDeskRight(s->room_id, stale_holder, stale_told);
    PublishDeskSenders(s->room_id);
    printf("signalling: %s joined room %s as node %d (%zu members)\n", s->number.c_str(), s->room_id.c_str(),
           s->node_id, members.size());
    EndMeetings();
    SendMemberList(s, relogin ? sig::kRoomSyncInfo : sig::kRoomMembersOnline, members);
    // A member who comes in during a share learns who holds the desktop right: its client shows
    // desk pictures only while another member holds it.
    if (!desk_holder.empty() && desk_holder != s->number)
      Send(s, sig::Build(sig::AuthorizeCmd{desk_holder, 1, 0}));
    for (const auto& num : standing)
      Send(s, sig::Build(sig::AuthorizeCmd{num, 0, 1}));
    if (relogin) {
      // The grants that still hold are part of the resent room: they go before its end.
      for (const auto& num : regranted)
        Send(s, sig::Build(sig::AuthorizeCmd{num, 0, 1}));
      Send(s, sig::BuildSyncEnd(s->number));
    }
    for (const auto& m : members) {
      if (m == s) continue;
      SendMemberList(m, sig::kRoomMembersOnline, {s});
    }
    Broadcast(members, sig::BuildOnlineCount(static_cast<uint32_t>(members.size())));
    if (demoted_video) {
      Broadcast(members, sig::BuildNumberCmd(sig::kRoomDeauthorize, demoted));
      if (MediaRoster* media = MediaRosterSlot().load()) media->SetShown(s->room_id, demoted, false);
    }
    if (demoted_desk) Broadcast(members, sig::Build(sig::AuthorizeCmd{s->number, 1, 0}));
    if (!granted.empty()) {
      // Rooms that connect participants' video automatically grant video to everyone.
      for (const auto& num : granted) {
        sig::AuthorizeCmd a{num, 0, 1};
        if (MediaRoster* media = MediaRosterSlot().load()) media->SetShown(s->room_id, num, true);
        if (num == s->number)
          Broadcast(members, sig::Build(a));
        else
          Send(s, sig::Build(a));
      }
    }
  }

  // Forgets lost members past the grace period, and rooms left with nobody who may come back
  // (their meetings end: see EndMeetings).
  void PruneRoomsLocked() {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = rooms.begin(); it != rooms.end();) {
      auto& lost = it->second.lost;
      for (auto l = lost.begin(); l != lost.end();)
        l = now - l->second.first >= std::chrono::seconds(cfg.relogin_grace_s) ? lost.erase(l) : std::next(l);
      if (it->second.members.empty() && lost.empty()) {
        if (it->second.host_was_in)
          ended.push_back(it->first);
        else
          printf("signalling: room %s is empty and its host was never in; the meeting goes on\n",
                 it->first.c_str());
        it = rooms.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Reports the meetings that ended since the last call; callers hold no lock.
  void EndMeetings() {
    std::vector<std::string> done;
    {
      std::lock_guard<std::mutex> g(mutex);
      done.swap(ended);
    }
    for (const auto& room : done) {
      printf("signalling: meeting %s ended\n", room.c_str());
      if (cfg.on_meeting_ended) cfg.on_meeting_ended(room);
    }
#ifdef __GLIBC__
    // What an ended meeting's members and queues took goes back to the system, not only to the
    // allocator's free lists.
    if (!done.empty()) malloc_trim(0);
#endif
  }

  // Removes the session from its room; `lost` keeps a relogin possible (and with it the member's
  // desktop-share right). A holder of the right that leaves hands it back to everybody.
  void Leave(const std::shared_ptr<Session>& s, bool lost) {
    std::vector<std::shared_ptr<Session>> members;
    uint8_t host_flag = 0;
    bool desk_freed = false;
    {
      std::lock_guard<std::mutex> g(mutex);
      if (!s->in_room) return;
      s->in_room = false;
      auto it = rooms.find(s->room_id);
      if (it == rooms.end()) return;
      Room& r = it->second;
      r.members.erase(std::remove(r.members.begin(), r.members.end(), s), r.members.end());
      if (lost) {
        r.lost[s->number] = {std::chrono::steady_clock::now(), s->peer_ip};
      } else {
        r.video.erase(s->number);
        desk_freed = r.desk_holder == s->number;
        if (desk_freed) r.desk_holder = ostrel::meeting::kAllMembers;
      }
      host_flag = s->role == 1 ? 1 : 0;
      members = r.members;
      PruneRoomsLocked();
    }
    printf("signalling: %s left room %s%s\n", s->number.c_str(), s->room_id.c_str(), lost ? " (lost)" : "");
    EndMeetings();
    if (MediaRoster* media = MediaRosterSlot().load()) media->Leave(s->room_id, s->number);
    Broadcast(members, sig::Build(sig::MemberOffline{s->number, host_flag}));
    Broadcast(members, sig::BuildOnlineCount(static_cast<uint32_t>(members.size())));
    if (desk_freed) FreeDeskRight(s->room_id, s->number, members);
  }

  // The desktop-share right of a member gone for good goes back to everybody: the media side
  // learns who may send again, and the room hears it as when the host hands the right back.
  void FreeDeskRight(const std::string& room_id, const std::string& holder,
                     const std::vector<std::shared_ptr<Session>>& members) {
    printf("signalling: %s held the desktop right of room %s and is gone; it goes back to everybody\n",
           holder.c_str(), room_id.c_str());
    PublishDeskSenders(room_id);
    Broadcast(members, sig::Build(sig::AuthorizeCmd{ostrel::meeting::kAllMembers, 1, 0}));
  }

  // Tells the media side who may send desk pictures in the room, as the clients let members
  // share: the holder of the desktop-share right; before the host hands the right out, the host
  // alone; once the right went back to everybody, the host and the members granted video.
  // Callers hold no lock.
  void PublishDeskSenders(const std::string& room_id) {
    MediaRoster* media = MediaRosterSlot().load();
    if (!media) return;
    std::set<std::string> senders;
    {
      std::lock_guard<std::mutex> g(mutex);
      auto it = rooms.find(room_id);
      if (it == rooms.end()) return;
      const Room& r = it->second;
      if (r.desk_holder == ostrel::meeting::kAllMembers) {
        senders = r.video;
        if (!r.host.empty()) senders.insert(r.host);
      } else if (!r.desk_holder.empty()) {
        senders.insert(r.desk_holder);
      } else if (!r.host.empty()) {
        senders.insert(r.host);
      }
    }
    media->SetDeskSenders(room_id, senders);
  }

  std::shared_ptr<Session> FindInRoom(const std::string& room_id, const std::string& number) {
    std::lock_guard<std::mutex> g(mutex);
    auto it = rooms.find(room_id);
    if (it == rooms.end()) return nullptr;
    for (const auto& m : it->second.members)
      if (m->number == number) return m;
    return nullptr;
  }

  bool IsHost(const std::shared_ptr<Session>& s) {
    std::lock_guard<std::mutex> g(mutex);
    return s->in_room && s->role == 1;
  }
  bool InRoom(const std::shared_ptr<Session>& s) {
    std::lock_guard<std::mutex> g(mutex);
    return s->in_room;
  }

  // Whether a logged-on connection has sent nothing for a few of its heartbeats (caller holds
  // the lock).
  bool FallenSilentLocked(const Session& o) const {
    const int s = o.in_room ? cfg.silent_in_room_s : cfg.silent_outside_room_s;
    return SteadyMs() - o.heard_ms.load() >= int64_t(std::max(1, s)) * 1000;
  }

  std::shared_ptr<Session> FindSession(const std::string& number) {
    std::lock_guard<std::mutex> g(mutex);
    for (const auto& s : sessions)
      if (!s->done && s->logged_on && s->number == number) return s;
    return nullptr;
  }

  // ---- handlers ------------------------------------------------------------------------------
  void OnLogin(const std::shared_ptr<Session>& s, const uint8_t* p, size_t n) {
    sig::LoginReq l;
    if (!sig::Parse(p, n, &l) || !ValidNumber(l.number)) {
      printf("signalling: malformed log-in dropped (%zu bytes)\n", n);
      return;
    }
    if (InRoom(s)) {
      // The connection's member is in a room: a log-on under another identity would leave the
      // room holding a member nobody can name.
      printf("signalling: log-on of %s on a connection in a room dropped\n", l.number.c_str());
      return;
    }
    sig::LoginResult res;
    res.nat_ip = cfg.relay_ip;
    const std::string prefix = "99" + l.number;
    const std::string pass = l.sn.compare(0, prefix.size(), prefix) == 0 ? l.sn.substr(prefix.size()) : "";
    std::string pass_room;
    bool pass_host = false;
    const char* refusal = nullptr;
    const auto checked = cfg.passes ? cfg.passes->Check(l.number, pass, &pass_room, s->peer_ip, &pass_host)
                                    : EntryPasses::Result::kNoPass;
    switch (checked) {
      case EntryPasses::Result::kGood:
        break;
      case EntryPasses::Result::kWrong:
        refusal = "wrong credential";
        break;
      case EntryPasses::Result::kLockedOut:
        refusal = "too many wrong credentials from its address lately, or tried again too soon";
        break;
      case EntryPasses::Result::kNoPass:
        // Only a number that entered no meeting over HTTP may use the shared password, and
        // only where the server allows it.
        if (!cfg.allow_shared_password)
          refusal = "no entry credential";
        else if (l.sn.compare(0, prefix.size(), prefix) != 0 || pass != cfg.password)
          refusal = "wrong credential";
        break;
    }
    // The name goes to every member of the room: the rules of the names the HTTP side keeps.
    std::string name;
    if (!refusal && CheckName(l.name, &name) != NameCheck::kOk) refusal = "its name breaks the name rules";
    if (refusal) {
      printf("signalling: log-in of %s refused: %s\n", l.number.c_str(), refusal);
      res.result = 2;
      Send(s, sig::Build(res));
      return;
    }
    // The same number logged on elsewhere is forced off: from the same address (the member's
    // client started again), or once that connection has fallen silent (the member's network
    // changed). A live connection elsewhere keeps its seat against a replayed credential.
    if (auto old = FindSession(l.number); old && old != s) {
      bool alive;
      {
        std::lock_guard<std::mutex> g(mutex);
        alive = old->peer_ip != s->peer_ip && !FallenSilentLocked(*old);
      }
      if (alive) {
        printf("signalling: log-in of %s from %s refused: its connection from %s is alive\n",
               l.number.c_str(), s->peer_ip.c_str(), old->peer_ip.c_str());
        res.result = 2;
        Send(s, sig::Build(res));
        return;
      }
      printf("signalling: %s logged on again; the older connection is forced off\n", l.number.c_str());
      Send(old, sig::BuildBare(sig::kSrvForceOff));
      Leave(old, false);
      // Under the send lock: once its reader has closed the socket, the number may already
      // belong to another connection.
      std::lock_guard<std::mutex> sg(old->send_mutex);
      if (old->fd >= 0) shutdown(old->fd, SHUT_RDWR);
    }
    {
      std::lock_guard<std::mutex> g(mutex);
      s->logged_on = true;
      s->logged_on_at = std::chrono::steady_clock::now();
      s->number = l.number;
      s->name = name;
      s->head = l.head;
      s->pass_room = pass_room;
      s->pass_host = pass_host;
      BoundRoomlessLocked(*s);
    }
    printf("signalling: %s logged on (%s)\n", l.number.c_str(), name.c_str());
    res.result = 0;
    const bool nat_open = nat.open();
    res.port0 = static_cast<uint16_t>(nat.port(0));
    res.port1 = static_cast<uint16_t>(nat.port(1));
    if (nat_open && (cfg.bind == "0.0.0.0" || cfg.bind.empty())) res.nat_ip = cfg.relay_ip;
    if (nat_open && !(cfg.bind == "0.0.0.0" || cfg.bind.empty())) res.nat_ip = cfg.bind;
    sig::LoginComplete c;
    c.nat_type = 1;
    c.public_ip = s->peer_ip.substr(0, 15);
    c.public_port = s->peer_port;
    if (nat_open) nat.Expect(l.number, s->peer_ip);
    Send(s, sig::Build(res));
    if (nat_open) {
      // The client's keep-alives tell where its media port is seen from here, and whether its
      // NAT keeps one mapping for both ports (cone) or not (symmetric).
      nat.Observe(l.number, cfg.nat_wait_ms, cfg.nat_settle_ms, &c);
      std::lock_guard<std::mutex> g(mutex);
      s->public_ip = c.public_ip;
      s->public_port = c.public_port;
    }
    c.login_time = NowText();
    Send(s, sig::Build(c));
  }

  void OnCall(const std::shared_ptr<Session>& s, const uint8_t* p, size_t n) {
    sig::CallReq c;
    if (!sig::Parse(p, n, &c) || c.caller != s->number || c.called.size() > 11) {
      printf("signalling: malformed call dropped\n");
      return;
    }
    // A room has one number: called with or without its leading zeros it is the same room, and
    // from here on it goes by its 11-digit form only.
    const std::string room = NormalizeRoomNumber(c.called);
    if (room.empty()) {
      printf("signalling: call of %s to a room that is no number dropped\n", s->number.c_str());
      return;
    }
    if (!s->pass_room.empty() && room != s->pass_room) {
      printf("signalling: call of %s to %s refused: its credential is for another meeting\n",
             s->number.c_str(), c.called.c_str());
      return;
    }
    if (InRoom(s)) {
      // A member acts only on the room it entered; a call to another room needs a hang-up first.
      printf("signalling: call of %s to %s while in room %s dropped\n", s->number.c_str(), c.called.c_str(),
             s->room_id.c_str());
      return;
    }
    {
      std::lock_guard<std::mutex> g(mutex);
      s->room_id = room;
      // The host role comes from the entry pass, which the HTTP side gives only to the meeting's
      // host; what the call claims counts only for a log-on with the shared password (a server
      // run without meeting entries, for tools and tests).
      if (!s->pass_room.empty()) {
        s->role = s->pass_host ? 1 : 2;
        if (c.role_type == 1 && !s->pass_host)
          printf("signalling: %s claims the host role of room %s without the right; joins as participant\n",
                 s->number.c_str(), room.c_str());
      } else {
        s->role = c.role_type == 1 ? 1 : 2;
      }
      s->client_type = c.client_type;
    }
    sig::OnCalling oc;
    oc.ip = cfg.relay_ip;
    oc.port = static_cast<uint16_t>(cfg.relay_port);
    oc.tag = {static_cast<uint8_t>(s->fd & 0xFF), 1};
    Send(s, sig::Build(oc));
    sig::CallHandleMsg ans;
    ans.way = 3;
    ans.first = s->number;
    ans.second = room;
    Send(s, sig::BuildServer(ans));
  }

  // The transport way of a room (caller holds the lock): peer to peer while the configuration
  // asks for it and the room holds at most the two nodes 1 and 2, else the relay for good.
  int RoomWayLocked(Room& r) {
    if (cfg.transport_way != 1 && cfg.transport_way != 2) return 3;
    if (r.members.size() > 2) r.relay_only = true;
    for (const auto& m : r.members)
      if (m->node_id != 1 && m->node_id != 2) r.relay_only = true;
    return r.relay_only ? 3 : cfg.transport_way;
  }

  // Sends the member its route table for the room's way; returns the way.
  int SendRouteTable(const std::shared_ptr<Session>& s) {
    sig::RouteTable t;
    std::memcpy(t.node_bytes.data(), s->room_id.data(), std::min<size_t>(s->room_id.size(), 11));
    t.my_node = {static_cast<uint8_t>(s->node_id & 0xFF), static_cast<uint8_t>(s->node_id >> 8)};
    int way = 3;
    {
      std::lock_guard<std::mutex> g(mutex);
      auto it = rooms.find(s->room_id);
      if (it != rooms.end()) way = RoomWayLocked(it->second);
      if (way != 3) {
        // Both slots and the peer fields name the other member, when there is one.
        for (const auto& m : it->second.members) {
          if (m == s) continue;
          t.peer_public_ip = m->public_ip;
          t.peer_public_port = m->public_port;
          t.peer_local_ip = m->local_ip;
          t.peer_local_port = m->local_port;
        }
        t.send_type1 = 1;
        t.send_type2 = 2;
        t.ip1 = t.ip2 = way == 1 ? t.peer_local_ip : t.peer_public_ip;
        t.port1 = t.port2 = way == 1 ? t.peer_local_port : t.peer_public_port;
      }
      s->way = way;
    }
    if (way == 3) {
      // Each member talks to its own media peer on the server (made when it joined).
      const uint16_t port = s->media_port ? s->media_port : static_cast<uint16_t>(cfg.relay_port);
      t.send_type1 = 1;
      t.ip1 = cfg.relay_ip;
      t.port1 = port;
      t.send_type2 = 2;
      t.ip2 = cfg.relay_ip;
      t.port2 = port;
    }
    Send(s, sig::Build(t));
    return way;
  }

  // After `s` entered: every other member whose media path changes gets its new route table and
  // the way (a peer-to-peer member learns its peer, or the room moves to the relay).
  void ReRouteOthers(const std::shared_ptr<Session>& s) {
    std::vector<std::shared_ptr<Session>> redo;
    {
      std::lock_guard<std::mutex> g(mutex);
      auto it = rooms.find(s->room_id);
      if (it == rooms.end()) return;
      const int way = RoomWayLocked(it->second);
      for (const auto& m : it->second.members)
        if (m != s && m->way != 0 && (way != 3 || m->way != 3)) redo.push_back(m);
    }
    for (const auto& m : redo) {
      const int way = SendRouteTable(m);
      Send(m, sig::BuildTransWay(static_cast<uint8_t>(way)));
    }
  }

  void OnCreateNode(const std::shared_ptr<Session>& s, const uint8_t* p, size_t n, bool create) {
    uint32_t cnt = 0;
    uint8_t auto_connect = 0;
    std::string local_ip;
    uint16_t local_port = 0;
    if (create) {
      sig::CreateNodeReq c;
      if (!sig::Parse(p, n, &c) || c.own != s->number) {
        printf("signalling: malformed create-node dropped\n");
        return;
      }
      cnt = c.create_cnt;
      auto_connect = c.is_auto_connect;
      local_ip = c.local_ip;
      local_port = c.local_port;
    } else {
      sig::LogonNodeReq l;
      if (!sig::Parse(p, n, &l) || l.own != s->number) {
        printf("signalling: malformed logon-node dropped\n");
        return;
      }
      cnt = l.create_cnt;
      local_ip = l.local_ip;
      local_port = l.local_port;
    }
    {
      std::lock_guard<std::mutex> g(mutex);
      s->local_ip = local_ip;
      s->local_port = local_port;
      // With no NAT between (the public address is the member's own), its media socket is the
      // one it announces: a keep-alive port that differs came from some other socket.
      if (!local_ip.empty() && local_ip == s->public_ip && local_port != 0 && s->public_port != local_port) {
        printf("signalling: %s announces media port %u, keep-alives came from %u; its own port is used\n",
               s->number.c_str(), local_port, s->public_port);
        s->public_port = local_port;
      }
    }
    if (s->room_id.empty()) return;
    {
      std::lock_guard<std::mutex> g(mutex);
      if (s->in_room) return;  // a second create for the same call
    }
    {
      // A fresh credential for a relogin with every entry.
      std::random_device rd;
      const unsigned v = rd();
      std::lock_guard<std::mutex> g(mutex);
      s->rtr = {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF)};
    }
    Join(s, false, auto_connect);
    sig::NodeAnswer a;
    a.cmd = create ? sig::kRoomCreateAnswer : sig::kRoomLogonAnswer;
    a.number = s->number;
    a.node_id = s->room_id;
    a.node_no = {static_cast<uint8_t>(s->node_id & 0xFF), static_cast<uint8_t>(s->node_id >> 8)};
    a.create_cnt = cnt;
    a.rtr = s->rtr;
    Send(s, sig::Build(a));
    SendRouteTable(s);
    ReRouteOthers(s);
  }

  void OnRelogin(const std::shared_ptr<Session>& s, const uint8_t* p, size_t n) {
    sig::ReloginReq r;
    if (!sig::Parse(p, n, &r) || !ValidNumber(r.own)) {
      printf("signalling: malformed relogin dropped\n");
      return;
    }
    const std::string room = NormalizeRoomNumber(r.peer);
    if (InRoom(s)) {
      printf("signalling: relogin of %s on a connection in a room dropped\n", r.own.c_str());
      return;
    }
    // Only a member of the room may come back: one whose connection was lost, within the grace
    // period, or one whose connection is still in the room but has fallen silent (its network
    // changed before the server noticed), or one coming back from the address of its connection.
    // The relogin's credential is the RtrSrvID its entry got; after a few wrong ones the member
    // has to enter afresh.
    const char* refusal = "its member is not in the room";
    std::shared_ptr<Session> stale;
    {
      std::lock_guard<std::mutex> g(mutex);
      auto it = rooms.find(room);
      if (it != rooms.end() && it->second.info.count(r.own)) {
        Room& rm = it->second;
        Room::Info& info = rm.info[r.own];
        std::shared_ptr<Session> present;
        for (const auto& m : rm.members)
          if (m->number == r.own) present = m;
        auto lost = rm.lost.find(r.own);
        // From the member's own address its relogin takes the place of its connection however
        // alive that one seems (the SDK asks for a relogin itself, and its old connection may not
        // have closed yet), as a log-on from there does.
        if (present && present->peer_ip != s->peer_ip && !FallenSilentLocked(*present))
          refusal = "its connection in the room is alive";
        else if (!present &&
                 (lost == rm.lost.end() || std::chrono::steady_clock::now() - lost->second.first >=
                                               std::chrono::seconds(cfg.relogin_grace_s)))
          refusal = "it was not lost, or comes back too late";
        else if (info.relogin_misses >= kMaxReloginMisses)
          refusal = "too many wrong credentials";
        else if (r.rtr != info.rtr) {
          ++info.relogin_misses;
          refusal = "wrong credential";
        } else {
          refusal = nullptr;
          stale = present;
          s->logged_on = true;
          s->number = r.own;
          s->room_id = room;
          // Name, head, role, device type and credential come from the member's entry.
          const Room::Info& i = info;
          s->name = i.name;
          s->head = i.head;
          s->role = i.role;
          s->client_type = i.client_type;
          s->pass_room = i.pass_room;
          s->pass_host = i.pass_host;
          s->rtr = i.rtr;
        }
      }
    }
    const bool ok = !refusal;
    printf("signalling: relogin of %s to room %s %s%s%s\n", r.own.c_str(), r.peer.c_str(),
           ok ? "accepted" : "refused: ", ok ? "" : refusal,
           stale ? " (its silent connection is closed)" : "");
    if (stale) {
      Leave(stale, true);
      std::lock_guard<std::mutex> sg(stale->send_mutex);
      if (stale->fd >= 0) shutdown(stale->fd, SHUT_RDWR);
    }
    Send(s, sig::BuildResultByte(sig::kSrvReloginRsp, ok ? 1 : 0));
    if (ok) {
      Join(s, true, 0);
      // The member keeps its stored route table and asks for no way: the way comes with the
      // new table, so that its transport is built again.
      const int way = SendRouteTable(s);
      Send(s, sig::BuildTransWay(static_cast<uint8_t>(way)));
    }
  }

  // The request result of a member's video link given or taken back: the host that asked and the
  // member concerned hear it after the room heard of the link itself. It names the member by its
  // node id, low byte first as the members' SDKs read it; a member no longer in the room has no
  // node and gets no answer. The host's own link is told by the announcement alone: its client
  // follows the link's announcement with the share it may be running, and a second report of the
  // same link would switch that share again.
  static constexpr uint8_t kLinkGranted = 1, kLinkWithdrawn = 2;
  void AnswerLinkRequest(const std::shared_ptr<Session>& host, const std::string& room,
                         const std::string& number, uint8_t operation) {
    auto member = FindInRoom(room, number);
    if (!member || member == host) return;
    uint16_t node = 0;
    {
      std::lock_guard<std::mutex> g(mutex);
      node = member->node_id;
    }
    if (node == 0) return;
    const sig::Bytes result = sig::Build(sig::ResultCmd{
        operation, sig::Raw2{static_cast<uint8_t>(node & 0xFF), static_cast<uint8_t>(node >> 8)}, 0});
    Send(host, result);
    Send(member, result);
  }

  // ---- room requests ---------------------------------------------------------------------
  // A request of a member in its room (03 57 .. 03 68), as its handler gets it.
  struct RoomRequest {
    const std::shared_ptr<Session>& from;
    const uint8_t* p;
    size_t n;
    std::string room;                               // the sender's room
    std::vector<std::shared_ptr<Session>> members;  // the room's members when the request came
  };

  void Malformed(const RoomRequest& q) {
    printf("signalling: malformed request 0x%x from %s dropped (%zu bytes)\n", q.p[1], q.from->number.c_str(),
           q.n);
  }

  // Whether the sender holds the host role; a request only the host may send is refused (and
  // logged) otherwise.
  bool HostOnly(const RoomRequest& q) {
    if (IsHost(q.from)) return true;
    printf("signalling: 0x%x from %s refused: not the host\n", q.p[1], q.from->number.c_str());
    return false;
  }

  // The host gives a member the desktop-share right or a video link.
  void OnAuthorize(const RoomRequest& q) {
    sig::AuthorizeReq a;
    if (!sig::Parse(q.p, q.n, &a)) return Malformed(q);
    if (!HostOnly(q)) return;
    {
      std::lock_guard<std::mutex> g(mutex);
      if (a.desk) rooms[q.room].desk_holder = a.number;
      if (a.video) rooms[q.room].video.insert(a.number);
    }
    // The media side knows the new right before anyone hears of it.
    PublishDeskSenders(q.room);
    Broadcast(q.members, sig::Build(sig::AuthorizeCmd{a.number, a.desk, a.video}));
    if (a.video) {
      if (MediaRoster* media = MediaRosterSlot().load()) media->SetShown(q.room, a.number, true);
      AnswerLinkRequest(q.from, q.room, a.number, kLinkGranted);
    }
  }

  // The host takes a member's video link back.
  void OnDeauthorize(const RoomRequest& q) {
    sig::NodeNumberReq d;
    if (!sig::Parse(q.p, q.n, &d)) return Malformed(q);
    if (!HostOnly(q)) return;
    Broadcast(q.members, sig::BuildNumberCmd(sig::kRoomDeauthorize, d.number));
    {
      std::lock_guard<std::mutex> g(mutex);
      rooms[q.room].video.erase(d.number);
    }
    PublishDeskSenders(q.room);
    if (MediaRoster* media = MediaRosterSlot().load()) media->SetShown(q.room, d.number, false);
    AnswerLinkRequest(q.from, q.room, d.number, kLinkWithdrawn);
  }

  // The host swaps two places of the room's mosaic.
  void OnSwapPositions(const RoomRequest& q) {
    sig::SwapPositionsReq w;
    if (!sig::Parse(q.p, q.n, &w)) return Malformed(q);
    if (!HostOnly(q)) return;
    printf("signalling: %s swaps places %d and %d of room %s\n", q.from->number.c_str(), w.a, w.b,
           q.room.c_str());
    if (MediaRoster* media = MediaRosterSlot().load()) media->SwapPositions(q.room, w.a, w.b);
  }

  // A member raises or lowers its own hand; the host any member's.
  void OnRaiseHands(const RoomRequest& q) {
    sig::RaiseHandsReq h;
    if (!sig::Parse(q.p, q.n, &h)) return Malformed(q);
    if (h.number != q.from->number && !HostOnly(q)) return;
    sig::HandEntry e;
    e.number = h.number;
    if (auto m = FindInRoom(q.room, h.number)) {
      std::string name;
      {
        std::lock_guard<std::mutex> g(mutex);
        name = sig::CutUtf8(m->name.data(), m->name.size(), 15);
      }
      std::memcpy(e.text.data(), name.data(), name.size());
    }
    e.status = h.command;
    Broadcast(q.members, sig::Build(sig::RaiseHandsCmd{{e}}));
  }

  // Any member's room status goes to the whole room.
  void OnRoomStatus(const RoomRequest& q) {
    sig::RoomStatusReq st;
    if (!sig::Parse(q.p, q.n, &st)) return Malformed(q);
    Broadcast(q.members, sig::BuildRoomBytes(sig::kRoomStatus, st.data));
  }

  // A private message goes to its addressee, when it is in the sender's room.
  void OnPrivateMsg(const RoomRequest& q) {
    sig::PrivateMsgReq m;
    if (!sig::Parse(q.p, q.n, &m)) return Malformed(q);
    if (auto to = FindInRoom(q.room, m.dest)) Send(to, sig::BuildPrivateMsg(m.text));
  }

  // The host leaving with this request ends the meeting for everyone.
  void OnTeacherLeave(const RoomRequest& q) {
    sig::NodeNumberReq t;
    if (!sig::Parse(q.p, q.n, &t)) return Malformed(q);
    if (!HostOnly(q)) return;
    Broadcast(q.members, sig::BuildNumberCmd(sig::kRoomTeacherLeave, q.from->number), q.from.get());
    printf("signalling: host %s ended meeting %s\n", q.from->number.c_str(), q.room.c_str());
    if (cfg.on_meeting_ended) cfg.on_meeting_ended(q.room);
  }

  // The host asks a member for pictures of a size, or enlarges a member's tile.
  void OnVideoSize(const RoomRequest& q) {
    sig::VideoSizeReq v;
    if (!sig::Parse(q.p, q.n, &v)) return Malformed(q);
    if (!HostOnly(q)) return;
    if (v.width == 0 && v.height == 0) {
      // A double click on a tile: mode 1 enlarges the member's picture in the room's mosaic,
      // mode 0 goes back to the grid. Each member whose tile changes is asked for pictures
      // of its new tile's size.
      MediaRoster* media = MediaRosterSlot().load();
      if (!media) return;
      const auto c = media->SetFocus(q.room, v.mode == 1 ? v.number : std::string());
      printf("signalling: %s asks for %s %s\n", q.from->number.c_str(), v.number.c_str(),
             v.mode == 1 ? "enlarged" : "in the grid");
      auto ask = [&](const std::string& number, int w, int h) {
        if (number.empty() || w <= 0 || h <= 0) return;
        if (auto to = FindInRoom(q.room, number))
          Send(to, sig::Build(sig::VideoSizeCmd{q.room, number, static_cast<uint32_t>(w),
                                                static_cast<uint32_t>(h)}));
      };
      if (c.previous != c.focused) ask(c.previous, c.previous_w, c.previous_h);
      ask(c.focused, c.focused_w, c.focused_h);
      return;
    }
    if (auto to = FindInRoom(q.room, v.number))
      Send(to, sig::Build(sig::VideoSizeCmd{q.room, v.number, v.width, v.height}));
  }

  // The host removes another member from the room.
  void OnKickOff(const RoomRequest& q) {
    sig::KickOffReq k;
    if (!sig::Parse(q.p, q.n, &k)) return Malformed(q);
    if (!HostOnly(q)) return;
    auto to = FindInRoom(q.room, k.number);
    if (!to || to == q.from) return;
    printf("signalling: %s removes %s\n", q.from->number.c_str(), k.number.c_str());
    Send(to, sig::BuildBare(sig::kSrvKickOff));
    Leave(to, false);
  }

  // A member renames itself, within the name rules; only the host may take the host's title.
  void OnRename(const RoomRequest& q) {
    sig::RenameReq r;
    if (!sig::Parse(q.p, q.n, &r)) return Malformed(q);
    std::string name;
    if (CheckName(r.name, &name) != NameCheck::kOk) {
      printf("signalling: rename of %s refused: the name breaks the name rules\n", q.from->number.c_str());
      return;
    }
    std::lock_guard<std::mutex> g(mutex);
    if (q.from->role != 1 && ClaimsHostTitle(name)) {
      printf("signalling: rename of %s refused: only the host carries the host's title\n",
             q.from->number.c_str());
      return;
    }
    q.from->name = name;
    auto it = rooms.find(q.room);
    if (it != rooms.end()) it->second.info[q.from->number].name = name;
  }

  // Hands a room request to its handler; requests outside a room, and those no handler takes,
  // are dropped. Each handler parses its request and makes its own checks (who may send it).
  void OnRoomRequest(const std::shared_ptr<Session>& s, const uint8_t* p, size_t n) {
    static constexpr struct {
      uint8_t cmd;
      void (Impl::*handle)(const RoomRequest&);
    } kHandlers[] = {
        {sig::kReqAuthorize, &Impl::OnAuthorize},          // 03 57
        {sig::kReqDeauthorize, &Impl::OnDeauthorize},      // 03 58
        {sig::kReqRaiseHands, &Impl::OnRaiseHands},        // 03 59
        {sig::kReqRoomStatus, &Impl::OnRoomStatus},        // 03 5A
        {sig::kReqPrivateMsg, &Impl::OnPrivateMsg},        // 03 5B
        {sig::kReqTeacherLeave, &Impl::OnTeacherLeave},    // 03 5E
        {sig::kReqRename, &Impl::OnRename},                // 03 64
        {sig::kReqSwapPositions, &Impl::OnSwapPositions},  // 03 65
        {sig::kReqVideoSize, &Impl::OnVideoSize},          // 03 66
        {sig::kReqKickOff, &Impl::OnKickOff},              // 03 68
    };
    if (!InRoom(s)) {
      printf("signalling: room request 0x%x outside a room dropped\n", p[1]);
      return;
    }
    const RoomRequest q{s, p, n, s->room_id, MembersOf(s->room_id)};
    for (const auto& h : kHandlers)
      if (h.cmd == p[1]) return (this->*h.handle)(q);
  }

  // A silenced number gets no answer on a new connection either (log-on or relogin).
  bool Silenced(const std::shared_ptr<Session>& s, const uint8_t* p, size_t n) {
    std::string number;
    if (p[1] == sig::kReqLogin) {
      sig::LoginReq l;
      if (sig::Parse(p, n, &l)) number = l.number;
    } else {
      sig::ReloginReq r;
      if (sig::Parse(p, n, &r)) number = r.own;
    }
    std::lock_guard<std::mutex> g(mutex);
    if (!silenced.count(number)) return false;
    s->silent = true;
    return true;
  }

  void Handle(const std::shared_ptr<Session>& s, const sig::Bytes& msg) {
    const uint8_t* p = msg.data();
    const size_t n = msg.size();
    if (sig::IsAlive(p, n)) {
      Send(s, sig::Bytes(sig::kAlive, sig::kAlive + 5));
      return;
    }
    if (sig::IsRequest(p, n)) {
      if ((p[1] == sig::kReqLogin || p[1] == sig::kReqReloginInCall) && Silenced(s, p, n)) return;
      if (p[1] == sig::kReqLogin) return OnLogin(s, p, n);
      if (p[1] == sig::kReqReloginInCall) return OnRelogin(s, p, n);
      if (!s->logged_on) {
        printf("signalling: request 0x%x before log-on dropped\n", p[1]);
        return;
      }
      switch (p[1]) {
        case sig::kReqCall:
          return OnCall(s, p, n);
        case sig::kReqCallHandleBase + 4: {  // hang-up: the member leaves its room
          sig::CallHandleMsg h;
          if (sig::ParseRequest(p, n, &h)) Leave(s, false);
          return;
        }
        case sig::kReqCallHandleBase + 1:  // gave up calling
          return;
        case sig::kReqCommunId:
        case sig::kReqRoomType:
        case sig::kReqInform1:
        case sig::kReqInform2:
        case sig::kReqSwitchWay:
          return;
        default:
          if (p[1] >= sig::kReqAuthorize && p[1] <= sig::kReqKickOff) return OnRoomRequest(s, p, n);
          printf("signalling: unknown request 0x%x ignored\n", p[1]);
          return;
      }
    }
    if (!s->logged_on || n < 1) return;
    switch (p[0]) {
      case sig::kRoomCreateNode:
        return OnCreateNode(s, p, n, true);
      case sig::kRoomLogonNode:
        return OnCreateNode(s, p, n, false);
      case sig::kRoomLeaveNode:
        return Leave(s, false);
      case sig::kRoomWayFeedback: {
        sig::WayFeedbackReq f;
        if (!sig::Parse(p, n, &f)) return;
        int way;
        {
          std::lock_guard<std::mutex> g(mutex);
          way = s->way ? s->way : 3;
        }
        Send(s, sig::BuildTransWay(static_cast<uint8_t>(way)));
        return;
      }
      case sig::kRoomRouteUpdateEnd: {
        sig::WayFeedbackReq f;
        if (sig::Parse(p, n, &f)) Send(s, sig::BuildReadyToSend(13));
        return;
      }
      default:
        printf("signalling: unknown message 0x%x ignored\n", p[0]);
        return;
    }
  }

  static void SetReceiveTimeout(int fd, std::chrono::milliseconds ms) {
    const long v = std::max<long>(1, static_cast<long>(ms.count()));
    timeval tv{v / 1000, static_cast<suseconds_t>((v % 1000) * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  void Reader(std::shared_ptr<Session> s) {
    sig::FrameReader reader;
    uint8_t buf[16384];
    // Until it logs on, a connection has a short deadline of its own (heartbeats do not extend
    // it): connections that never log on must not hold the server's slots for long.
    const auto logon_deadline = s->opened + std::chrono::seconds(std::max(1, cfg.logon_timeout_s));
    bool idle_timeout_set = false;
    for (;;) {
      if (!s->logged_on) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            logon_deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          printf("signalling: %s:%d did not log on within %d s; closing\n", s->peer_ip.c_str(), s->peer_port,
                 cfg.logon_timeout_s);
          break;
        }
        SetReceiveTimeout(s->fd, left);
      } else if (!idle_timeout_set) {
        SetReceiveTimeout(s->fd, std::chrono::seconds(std::max(1, cfg.idle_timeout_s)));
        idle_timeout_set = true;
      }
      ssize_t r = recv(s->fd, buf, sizeof buf, 0);
      if (r > 0) s->heard_ms = SteadyMs();
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!s->logged_on) continue;  // the log-on deadline check above closes it
        printf("signalling: %s:%d silent for %d s; closing\n", s->peer_ip.c_str(), s->peer_port,
               cfg.idle_timeout_s);
      }
      if (r <= 0) break;
      reader.Feed(buf, static_cast<size_t>(r));
      sig::Bytes msg;
      while (reader.Next(&msg)) {
        bool silent;
        {
          std::lock_guard<std::mutex> g(mutex);
          silent = s->silent;
        }
        if (!silent) Handle(s, msg);
      }
      if (reader.broken()) {
        printf("signalling: frame of length 0 from %s:%d; closing\n", s->peer_ip.c_str(), s->peer_port);
        break;
      }
    }
    bool in_room;
    {
      std::lock_guard<std::mutex> g(mutex);
      in_room = s->in_room;
    }
    if (in_room) Leave(s, true);
    {
      std::lock_guard<std::mutex> sg(s->send_mutex);
      close(s->fd);
      s->fd = -1;
    }
    std::lock_guard<std::mutex> g(mutex);
    s->done = true;
  }

  // Closes a connection that has stayed outside every room for longer than the grace, to make
  // room for `newcomer`; false when there is none (caller holds the lock).
  bool EvictStaleRoomlessLocked(const Session& newcomer) {
    if (auto victim = RoomlessVictimLocked(nullptr, nullptr, true); victim && CloseLocked(*victim)) {
      printf("signalling: %d connections open; %s (%s), outside any room, closed for %s:%d\n",
             cfg.max_connections, victim->number.c_str(), victim->peer_ip.c_str(), newcomer.peer_ip.c_str(),
             newcomer.peer_port);
      return true;
    }
    return false;
  }

  // Closes a connection to make room (caller holds the lock); false when it is busy sending (its
  // send lock is only tried).
  bool CloseLocked(Session& o) {
    std::unique_lock<std::mutex> sg(o.send_mutex, std::try_to_lock);
    if (!sg.owns_lock()) return false;
    o.evicted = true;
    if (o.fd >= 0) shutdown(o.fd, SHUT_RDWR);
    return true;
  }

  bool Roomless(const Session& o) const {
    return !o.done && !o.evicted && o.logged_on && !o.in_room;
  }

  // The connection outside every room to close first (caller holds the lock), or null: among
  // those of `address` (null: any address) other than `spare`; `stale_only`: only those outside
  // for longer than the grace. See SignallingConfig::max_roomless for the order.
  std::shared_ptr<Session> RoomlessVictimLocked(const Session* spare, const std::string* address,
                                                bool stale_only) {
    const auto now = std::chrono::steady_clock::now();
    const auto grace = std::chrono::seconds(cfg.roomless_grace_s);
    std::map<std::string, int> per_address;
    for (const auto& o : sessions)
      if (Roomless(*o)) ++per_address[o->peer_ip];
    std::shared_ptr<Session> best;
    std::tuple<bool, bool, int, std::chrono::steady_clock::time_point> best_key;
    for (const auto& o : sessions) {
      if (!Roomless(*o) || o.get() == spare || (address && o->peer_ip != *address)) continue;
      const bool stale = now - o->logged_on_at >= grace;
      if (stale_only && !stale) continue;
      // A pass for a meeting that runs (its room is held), or the host's own pass: a member
      // about to enter.
      const bool belongs = !o->pass_room.empty() && (o->pass_host || rooms.count(o->pass_room) != 0);
      // Smaller keys go first.
      const auto key = std::make_tuple(!stale, belongs, -per_address[o->peer_ip], o->logged_on_at);
      if (!best || key < best_key) {
        best = o;
        best_key = key;
      }
    }
    return best;
  }

  // After `s` logged on (caller holds the lock): keeps the connections outside every room
  // within their bounds, never closing `s` itself: those of its address that are outside for
  // longer than the grace, and all of them together.
  void BoundRoomlessLocked(const Session& s) {
    const auto now = std::chrono::steady_clock::now();
    const auto grace = std::chrono::seconds(cfg.roomless_grace_s);
    for (int tries = 0; tries < 4; ++tries) {
      int of_address = 0, all = 0;
      for (const auto& o : sessions)
        if (Roomless(*o)) {
          ++all;
          if (o->peer_ip == s.peer_ip && now - o->logged_on_at >= grace) ++of_address;
        }
      const bool address_over = of_address > cfg.max_roomless_per_address;
      if (!address_over && all <= cfg.max_roomless) return;
      auto victim = RoomlessVictimLocked(&s, address_over ? &s.peer_ip : nullptr, address_over);
      if (!victim) return;
      printf("signalling: %s holds %d connections outside any room (%d in all); %s closed\n",
             s.peer_ip.c_str(), of_address, all, victim->number.c_str());
      if (!CloseLocked(*victim)) return;
    }
  }

  // Closes the connection that has waited longest without logging on (`same_address`: of those
  // from the newcomer's address), to make room for `newcomer`; false when there is none. Never
  // waits for a connection busy sending (its send lock is only tried), so the caller may hold
  // the lock.
  bool EvictOldestPendingLocked(const Session& newcomer, bool same_address = false) {
    std::vector<std::shared_ptr<Session>> pending;
    for (const auto& o : sessions)
      if (!o->done && !o->evicted && !o->logged_on && (!same_address || o->peer_ip == newcomer.peer_ip))
        pending.push_back(o);
    std::sort(pending.begin(), pending.end(),
              [](const std::shared_ptr<Session>& a, const std::shared_ptr<Session>& b) {
                return a->opened < b->opened;
              });
    for (const auto& o : pending) {
      std::unique_lock<std::mutex> sg(o->send_mutex, std::try_to_lock);
      if (!sg.owns_lock()) continue;
      printf("signalling: %s; %s:%d, not logged on, closed for %s:%d\n",
             same_address ? "the address's pending connections at their limit" : "connections at their limit",
             o->peer_ip.c_str(), o->peer_port, newcomer.peer_ip.c_str(), newcomer.peer_port);
      o->evicted = true;
      if (o->fd >= 0) shutdown(o->fd, SHUT_RDWR);
      return true;
    }
    return false;
  }

  void Accept() {
    for (;;) {
      sockaddr_in a{};
      socklen_t al = sizeof a;
      int fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&a), &al, SOCK_CLOEXEC);
      if (fd < 0) {
        const int err = errno;
        {
          std::lock_guard<std::mutex> g(mutex);
          if (stopping) return;
        }
        if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
        // Out of descriptors or memory (or any other passing failure): the waiting connection
        // stays in the backlog and retrying at once would only spin, so pause and keep
        // accepting; the port must never go deaf after one bad moment.
        if (accept_failures++ % 100 == 0) printf("signalling: cannot accept: %s; pausing\n", strerror(err));
        std::this_thread::sleep_for(std::chrono::milliseconds(err == EMFILE || err == ENFILE ? 100 : 20));
        continue;
      }
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // A member that stops reading must not hold up the room's broadcasts for long.
      timeval send_timeout{5, 0};
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
      // Clients send a heartbeat at least every 30 s; a connection silent for longer is dead
      // or hostile and must not hold a thread for ever (the reader sets the time-outs).
      // Rooms whose lost members did not come back end here too, not only on the next entry.
      {
        std::lock_guard<std::mutex> g(mutex);
        PruneRoomsLocked();
      }
      EndMeetings();
      auto s = std::make_shared<Session>();
      s->fd = fd;
      char ip[INET_ADDRSTRLEN] = {0};
      inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
      s->peer_ip = ip;
      s->peer_port = ntohs(a.sin_port);
      s->heard_ms = SteadyMs();
      std::lock_guard<std::mutex> g(mutex);
      if (stopping) {
        close(fd);
        return;
      }
      // Threads of ended connections are joined here so they do not pile up.
      for (auto it = sessions.begin(); it != sessions.end();) {
        if ((*it)->done && (*it)->thread.joinable()) {
          (*it)->thread.join();
          it = sessions.erase(it);
        } else {
          ++it;
        }
      }
      const auto pending =
          std::count_if(sessions.begin(), sessions.end(), [&](const std::shared_ptr<Session>& o) {
            return !o->done && !o->evicted && !o->logged_on && o->peer_ip == s->peer_ip;
          });
      // At its limit the address's connection that has waited longest makes room: connections
      // that never log on, from the address a member shares with them, cannot keep the member
      // out, since its own connection logs on at once.
      if (pending >= cfg.max_pending_per_address && !EvictOldestPendingLocked(*s, true)) {
        printf("signalling: %s holds %ld connections that have not logged on; %s:%d refused\n",
               s->peer_ip.c_str(), static_cast<long>(pending), s->peer_ip.c_str(), s->peer_port);
        close(fd);
        continue;
      }
      // At the limit, the connection that has waited longest without logging on makes room:
      // connections that never log on (from however many addresses) cannot keep a member with
      // an entry pass out, since its own connection logs on at once. Only when every connection
      // has logged on is the new one refused.
      const auto open =
          std::count_if(sessions.begin(), sessions.end(),
                        [](const std::shared_ptr<Session>& o) { return !o->done && !o->evicted; });
      if (open >= cfg.max_connections && !EvictOldestPendingLocked(*s) && !EvictStaleRoomlessLocked(*s)) {
        printf("signalling: %d connections open; %s:%d refused\n", cfg.max_connections, s->peer_ip.c_str(),
               s->peer_port);
        close(fd);
        continue;
      }
      sessions.push_back(s);
      s->thread = std::thread(&Impl::Reader, this, s);
    }
  }

  // Rooms whose lost members did not come back end by time, not only when some later
  // connection arrives: checked once a second.
  std::thread reaper_thread;
  std::condition_variable reaper_cv;
  void Reap() {
    for (;;) {
      {
        std::unique_lock<std::mutex> g(mutex);
        reaper_cv.wait_for(g, std::chrono::seconds(1), [&] { return stopping; });
        if (stopping) return;
        PruneRoomsLocked();
      }
      EndMeetings();
    }
  }

  bool RoomInUse(const std::string& room_id) {
    std::lock_guard<std::mutex> g(mutex);
    return rooms.count(NormalizeRoomNumber(room_id)) != 0;
  }
};

// ---- public interface ----------------------------------------------------------------------

int Listen(const std::string& bind_ip, int port, int* bound, std::string* error) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = strerror(errno);
    return -1;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, bind_ip.c_str(), &a.sin_addr) != 1) {
    *error = "bad bind address " + bind_ip;
    close(fd);
    return -1;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0) {
    *error = std::string("cannot listen on ") + bind_ip + ":" + std::to_string(port) + ": " + strerror(errno);
    close(fd);
    return -1;
  }
  socklen_t al = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &al);
  *bound = ntohs(a.sin_port);
  return fd;
}

SignallingServer::SignallingServer() : impl_(new Impl) {}
SignallingServer::~SignallingServer() {
  Stop();
}

bool SignallingServer::Start(const SignallingConfig& config, std::string* error) {
  impl_->cfg = config;
  if (!impl_->nat.Start(config.bind, config.nat_port0, config.nat_port1, error)) return false;
  impl_->listen_fd = Listen(config.bind, config.port, &impl_->bound_port, error);
  if (impl_->listen_fd < 0) {
    impl_->nat.Stop();
    return false;
  }
  if (config.files_port >= 0 &&
      !impl_->files.Start(config.bind, config.files_port, config.files_dir, error)) {
    close(impl_->listen_fd);
    impl_->listen_fd = -1;
    impl_->nat.Stop();
    return false;
  }
  impl_->accept_thread = std::thread(&Impl::Accept, impl_.get());
  impl_->reaper_thread = std::thread(&Impl::Reap, impl_.get());
  printf("signalling: listening on %s:%d\n", config.bind.c_str(), impl_->bound_port);
  return true;
}

void SignallingServer::Stop() {
  if (impl_->listen_fd < 0) return;
  std::vector<std::shared_ptr<Session>> all;
  {
    std::lock_guard<std::mutex> g(impl_->mutex);
    impl_->stopping = true;
    all = impl_->sessions;
  }
  impl_->reaper_cv.notify_all();
  shutdown(impl_->listen_fd, SHUT_RDWR);
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  if (impl_->reaper_thread.joinable()) impl_->reaper_thread.join();
  impl_->nat.Stop();
  close(impl_->listen_fd);
  impl_->listen_fd = -1;
  impl_->files.Stop();
  for (auto& s : all) {
    {
      std::lock_guard<std::mutex> sg(s->send_mutex);
      if (s->fd >= 0) shutdown(s->fd, SHUT_RDWR);
    }
    if (s->thread.joinable()) s->thread.join();
  }
}

int SignallingServer::port() const {
  return impl_->bound_port;
}
int SignallingServer::files_port() const {
  return impl_->files.port();
}

bool SignallingServer::DropConnection(const std::string& number) {
  auto s = impl_->FindSession(number);
  if (!s) return false;
  std::lock_guard<std::mutex> sg(s->send_mutex);
  if (s->fd >= 0) shutdown(s->fd, SHUT_RDWR);
  return true;
}

bool SignallingServer::SetSilent(const std::string& number, bool silent) {
  auto s = impl_->FindSession(number);
  std::lock_guard<std::mutex> g(impl_->mutex);
  if (silent)
    impl_->silenced.insert(number);
  else
    impl_->silenced.erase(number);
  if (s) s->silent = silent;
  return s != nullptr;
}

bool SignallingServer::SendPayload(const std::string& number, const std::vector<uint8_t>& payload) {
  auto s = impl_->FindSession(number);
  return s && impl_->Send(s, payload);
}

bool SignallingServer::SendPrivateRoom(const std::string& number) {
  return SendPayload(number, sig::BuildRoomBytes(sig::kRoomPrivateRoom, {}));
}

std::vector<std::string> SignallingServer::RoomMembers(const std::string& room_id) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  std::vector<std::string> out;
  auto it = impl_->rooms.find(NormalizeRoomNumber(room_id));
  if (it != impl_->rooms.end())
    for (const auto& m : it->second.members)
      out.push_back(m->number);
  return out;
}

std::string SignallingServer::KeepAliveAddress(const std::string& number) const {
  return impl_->nat.Address(number);
}

uint64_t SignallingServer::KeepAliveCount(const std::string& number) const {
  return impl_->nat.Count(number);
}

int SignallingServer::nat_port0() const {
  return impl_->nat.port(0);
}
int SignallingServer::nat_port1() const {
  return impl_->nat.port(1);
}

bool SignallingServer::RoomInUse(const std::string& room_id) const {
  return impl_->RoomInUse(room_id);
}

size_t SignallingServer::RoomCount() const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->rooms.size();
}

}  // namespace zovavir
