// zovavir-server's signalling side: the framed TCP protocol Ostrel speaks.
//
// Per connection: heartbeat echo, log-on (05 03 + 05 05), the call to the room number (05 0D +
// 05 13), room creation or entry (0x41, route table 0x44, way 0x51, ready 0x53), member lists
// (0x55 / 0x62), offline notices (0x56) and counts (0x5F), the host's commands mirrored to the
// room, removal (05 68), and relogin in a call (05 99, 0x62, 0x65). Rooms and members live in
// memory. A small HTTP file server hands out the private-room downloads.
//
// Threads: one accept thread, one reader thread per connection, one HTTP thread, and one that
// ends the rooms of members who were lost and did not come back in time. Each
// connection has a send mutex so frames from several threads stay whole on the stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zovavir {

class EntryPasses;

struct SignallingConfig {
  std::string bind = "127.0.0.1";
  int port = 0;  // 0 = ephemeral
  // The shared SDK logon password of clients without an entry pass, sent inside the SN ("99" +
  // number + password); accepted only when allow_shared_password is set, and never for a
  // number that holds an entry pass.
  std::string password = "000000";
  bool allow_shared_password = true;
  // Entry passes issued with each meeting entry over HTTP (null: none; every log-on then needs
  // the shared password). A number that holds a pass logs on only with it, and only into the
  // meeting it was issued for.
  EntryPasses* passes = nullptr;
  // Runs (on a connection's thread, no lock held) when a meeting ends: its last member left and
  // nobody may come back, or its host ended it.
  std::function<void(const std::string& room_id)> on_meeting_ended;
  // The two UDP NAT ports named in the log-on result (0 = ephemeral). A client sends its
  // keep-alives there between the log-on result and the log-on completion; the address they
  // come from is the public address of its media port.
  int nat_port0 = 0, nat_port1 = 0;
  // How long the log-on waits for the keep-alives before it completes without them (ms).
  int nat_wait_ms = 500;
  // How long the log-on listens at least, so that keep-alives of a second socket naming the
  // same number are noticed (then neither socket is believed) (ms).
  int nat_settle_ms = 100;
  // Transport way of two-member rooms: 3 = through the media relay, 1 = peer to peer on the
  // members' local addresses, 2 = peer to peer on their public addresses. A room that ever holds
  // a third member (or members other than nodes 1 and 2) uses the relay.
  int transport_way = 3;
  // Media relay address put into the route tables (the media side publishes it later).
  std::string relay_ip = "127.0.0.1";
  int relay_port = 0;
  // Private-room downloads: files "desktop.bpg" and "audio.data" of this folder over HTTP;
  // files_port < 0 turns the file server off.
  int files_port = -1;
  std::string files_dir;
  // How long a member lost without a clean leave may come back with a relogin (seconds).
  int relogin_grace_s = 60;
  // Connections open at once. At the limit a new connection takes the place of the one that has
  // waited longest without logging on, else of one outside any room for a while (see below);
  // only when there is neither is it closed at once.
  int max_connections = 512;
  // A connection that sends nothing (not even a heartbeat) for this long is closed (seconds).
  int idle_timeout_s = 120;
  // A connection must log on within this time of its opening (seconds), and one address may
  // hold at most this many connections that have not logged on yet.
  int logon_timeout_s = 10;
  int max_pending_per_address = 8;
  // A logged-on connection is alive while it sent something within this time (seconds): about
  // three heartbeats, which clients send every 4 s or so in a room and every 30 s outside one. A
  // log-on of its number from another address, or a relogin, does not force off a connection
  // that is alive; once it has fallen silent the member's new connection takes its place.
  int silent_in_room_s = 12;
  int silent_outside_room_s = 90;
  // Connections logged on but in no room. A member calls its room right after logging on; one
  // that stays outside for longer than `roomless_grace_s` is no member, and such connections must
  // not take the places members need. One address holds at most `max_roomless_per_address` of
  // those (the oldest of its own go first), and all addresses together `max_roomless` connections
  // outside a room, however new; over that bound the one to close is one outside for longer than
  // the grace before a newer one, one whose entry pass names no running meeting before one whose
  // pass does, one of the address that holds the most before others, the longest outside first.
  // At the connection limit a newcomer takes the place of one outside for longer than the grace
  // when no connection waits to log on.
  int max_roomless = 256;
  int max_roomless_per_address = 8;
  int roomless_grace_s = 30;
};

class SignallingServer {
 public:
  SignallingServer();
  ~SignallingServer();
  SignallingServer(const SignallingServer&) = delete;
  SignallingServer& operator=(const SignallingServer&) = delete;

  bool Start(const SignallingConfig& config, std::string* error);
  void Stop();
  int port() const;
  int files_port() const;

  // Controls for tests and operators, by member number. False when no such connection.
  bool DropConnection(const std::string& number);          // closes its TCP connection
  bool SetSilent(const std::string& number, bool silent);  // stops answering it (heartbeat too)
  bool SendPayload(const std::string& number, const std::vector<uint8_t>& payload);
  bool SendPrivateRoom(const std::string& number);
  // Numbers of the members in a room, in joining order.
  std::vector<std::string> RoomMembers(const std::string& room_id) const;
  // Rooms held in memory (with members, or with lost members who may still come back).
  size_t RoomCount() const;
  // Whether a room is held (members in it, or lost members who may still come back).
  bool RoomInUse(const std::string& room_id) const;
  // The address ("ip:port") the member's NAT keep-alives to the first NAT port came from, empty
  // when none arrived; and how many of them arrived.
  std::string KeepAliveAddress(const std::string& number) const;
  uint64_t KeepAliveCount(const std::string& number) const;
  // The UDP NAT ports.
  int nat_port0() const;
  int nat_port1() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zovavir
