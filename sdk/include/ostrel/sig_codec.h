// Signalling codec shared by Ostrel and zovavir-server.
//
// Every message of the TCP signalling connection, in both directions, has one builder and one
// parser here, both made from one description of the message's fields (sig_codec.cpp).
// Builders return the payload (the bytes before framing); parsers check every field against
// the length they are given and return false for a message of the wrong length, a counted
// text longer than its field, or a count that does not match the payload. Nothing here keeps
// state, logs or allocates beyond the returned vectors.
//
// Payload kinds (byte 0):
//   0x03           client request, byte 1 the command
//   0x05/06/09     server answer or notice, byte 1 the command (at most 128 bytes)
//   0x40..0x67     room command, byte 0 is the command itself
// Multi-byte fields use the byte order given beside each field; "raw" 16-bit values
// (RtrSrvID, call tag, node ids in 0x41/0x44/0x5C) are copied as received and are kept here
// as two bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::sig {

using Bytes = std::vector<uint8_t>;
using Raw2 = std::array<uint8_t, 2>;

constexpr size_t kMaxServerMsg = 128;     // server answers (byte 0 = 5, 6, 9) are never longer
constexpr size_t kMaxFrame = 65535;       // payload limit of one frame
constexpr size_t kNumberLen = 11;         // member number: 11 ASCII digits
constexpr size_t kMemberEntryLen = 2433;  // one entry of 0x55 / 0x62
constexpr size_t kHandEntryLen = 46;      // one entry of 0x59
constexpr size_t kHeadMax = 2400;         // head data of a member
constexpr size_t kRouteTableLen = 117;    // room command 0x44

// ---- framing -------------------------------------------------------------------------------
// Frame: payload length N (16 bits, little-endian, not inverted), then the payload with every
// byte complemented. N is 1..65535.
Bytes EncodeFrame(const uint8_t* payload, size_t n);
inline Bytes EncodeFrame(const Bytes& p) {
  return EncodeFrame(p.data(), p.size());
}
void Invert(uint8_t* data, size_t n);

// Cuts a byte stream into payloads. Feed() returns false once the stream is broken (a frame
// of length 0); payloads come out already un-inverted.
class FrameReader {
 public:
  bool Feed(const uint8_t* data, size_t n);
  bool Next(Bytes* payload);  // true when a whole payload was taken
  bool broken() const { return broken_; }

 private:
  Bytes buf_;
  size_t pos_ = 0;
  bool broken_ = false;
};

// UTF-8 text cut to at most `max` bytes without splitting a character.
std::string CutUtf8(const char* s, size_t len, size_t max);

extern const char kAlive[5];  // "alive" heartbeat payload
bool IsAlive(const uint8_t* p, size_t n);

// ---- kinds ---------------------------------------------------------------------------------
enum Req : uint8_t {
  kReqLogin = 0x01,
  kReqNatKeepAlive = 0x04,
  kReqCall = 0x0A,
  kReqCallHandleBase = 0x10,  // + en_CallHandleWay (0..5)
  kReqInform1 = 0x18,
  kReqInform2 = 0x19,
  kReqCommunId = 0x1B,
  kReqSwitchWay = 0x1C,
  kReqSwitchWayOk = 0x1D,
  kReqApplyNumber = 0x20,
  kReqModifyPassword = 0x2B,
  kReqSearchPassword = 0x2D,
  kReqRegister = 0x30,
  kReqAuthorize = 0x57,
  kReqDeauthorize = 0x58,
  kReqRaiseHands = 0x59,
  kReqRoomStatus = 0x5A,
  kReqPrivateMsg = 0x5B,
  kReqTeacherLeave = 0x5E,
  kReqRoomType = 0x60,
  kReqRename = 0x64,
  kReqSwapPositions = 0x65,  // the host swaps two places of the room's mosaic
  kReqVideoSize = 0x66,
  kReqKickOff = 0x68,
  kReqReloginInCall = 0x98,
};

enum Srv : uint8_t {
  kSrvLoginResult = 0x03,
  kSrvLoginComplete = 0x05,
  kSrvCallRequestFail = 0x0C,
  kSrvOnCalling = 0x0D,
  kSrvCallRequestArrived = 0x0E,
  kSrvCallHandleBase = 0x10,  // 0x10..0x15
  kSrvOtherLost = 0x17,
  kSrvRouteServerInfo = 0x1A,
  kSrvInformCommunId = 0x1B,
  kSrvSwitchWay = 0x1C,
  kSrvSwitchWayOk = 0x1D,
  kSrvApplyResult = 0x21,
  kSrvVersion = 0x22,
  kSrvModifyPwdResult = 0x2C,
  kSrvSearchPwdResult = 0x2E,
  kSrvForceOff = 0x2F,
  kSrvRegisterResult = 0x31,
  kSrvKickOff = 0x68,
  kSrvIgnored = 0x90,
  kSrvReloginRsp = 0x99,
};

enum Room : uint8_t {
  kRoomCreateNode = 0x40,
  kRoomCreateAnswer = 0x41,
  kRoomLogonNode = 0x42,
  kRoomLogonAnswer = 0x43,
  kRoomRouteTable = 0x44,
  kRoomLeaveNode = 0x45,
  kRoomWayFeedback = 0x50,
  kRoomTransWay = 0x51,
  kRoomRouteUpdateEnd = 0x52,
  kRoomReadyToSend = 0x53,
  kRoomMembersOnline = 0x55,
  kRoomMemberOffline = 0x56,
  kRoomAuthorize = 0x57,
  kRoomDeauthorize = 0x58,
  kRoomRaiseHands = 0x59,
  kRoomStatus = 0x5A,
  kRoomPrivateMsg = 0x5B,
  kRoomResult = 0x5C,
  kRoomDataTransError = 0x5D,
  kRoomTeacherLeave = 0x5E,
  kRoomOnlineCount = 0x5F,
  kRoomNetBad = 0x61,
  kRoomSyncInfo = 0x62,
  kRoomPrivateRoom = 0x63,
  kRoomSyncEnd = 0x65,
  kRoomVideoSize = 0x67,
};

inline bool IsRequest(const uint8_t* p, size_t n) {
  return n >= 2 && p[0] == 3;
}

// ---- client requests (byte 0 = 3) ----------------------------------------------------------
struct LoginReq {  // 03 01
  std::string sn, number, name, head;
};
struct CallReq {  // 03 0A
  std::string caller, called;
  uint8_t client_type = 0, role_type = 0;
};
struct CallHandleMsg {  // 03 10..15 (request) and 05 10..15 (server)
  uint8_t way = 0;      // en_CallHandleWay 0..5
  std::string first, second;
  Raw2 tag{};  // request only: follows a length byte 2
};
struct NumberMsg {  // 03 04, 03 18/19: counted own number
  uint8_t cmd = 0;
  std::string number;
};
struct CommunIdReport {  // 03 1B
  std::string own, peer, node_id;
  uint32_t create_cnt = 0;  // little-endian
  Raw2 rtr{}, tag{};
};
struct SwitchWayMsg {  // 03 1C/1D and 05 1C/1D: counted first, counted second
  uint8_t cmd = 0x1C;
  std::string first, second;
};
struct ApplyNumberReq {  // 03 20, plain form (47 bytes)
  std::string text, number;
};
struct ApplySoftReq {  // 03 20, soft-client form
  std::string sn, number, text4, text5;
};
struct SnNumberReq {  // 03 2B: SN field 20, number field 12
  std::string sn, number;
};
struct RegisterReq {  // 03 30
  std::string own, text12, text;
};
struct AuthorizeReq {  // 03 57
  std::string node_id, number;
  Raw2 rtr{};
  uint8_t desk = 0, video = 0;
};
struct NodeNumberReq {  // 03 58 (deauthorize), 03 5E (teacher leave)
  uint8_t cmd = 0x58;
  std::string node_id, number;
  Raw2 rtr{};
};
struct RaiseHandsReq {  // 03 59
  std::string node_id, number;
  Raw2 rtr{};
  uint8_t command = 0;
};
struct RoomStatusReq {  // 03 5A
  std::string node_id;
  Raw2 rtr{};
  Bytes data;
};
struct PrivateMsgReq {  // 03 5B
  std::string room_id, dest;
  Raw2 rtr{};
  std::string text;
};
struct RoomTypeReq {  // 03 60
  std::array<uint8_t, 12> node_bytes{};
  Raw2 rtr{};
  uint8_t room_type = 0;
  std::string own;
};
struct RenameReq {  // 03 64
  Raw2 rtr{};
  std::string node_id, own, name;
};
struct VideoSizeReq {  // 03 66
  std::string number, node_id;
  Raw2 rtr{};
  uint8_t mode = 0;
  uint32_t width = 0, height = 0;
};
struct SwapPositionsReq {  // 03 65: node id (12), RtrSrvID, own number (11), two places
  std::string node_id, own;
  Raw2 rtr{};
  uint8_t a = 0, b = 0;
};
struct KickOffReq {  // 03 68
  std::string number, node_id;
  Raw2 rtr{};
};
struct ReloginReq {  // 03 98
  std::string own, peer;
  Raw2 rtr{};
};

Bytes Build(const LoginReq& m);
Bytes Build(const CallReq& m);
Bytes BuildRequest(const CallHandleMsg& m);
Bytes Build(const NumberMsg& m);
Bytes Build(const CommunIdReport& m);
Bytes BuildRequest(const SwitchWayMsg& m);
Bytes Build(const ApplyNumberReq& m);
Bytes Build(const ApplySoftReq& m);
Bytes Build(const SnNumberReq& m);
Bytes BuildSearchPassword(const std::string& number);
Bytes Build(const RegisterReq& m);
Bytes Build(const AuthorizeReq& m);
Bytes Build(const NodeNumberReq& m);
Bytes Build(const RaiseHandsReq& m);
Bytes Build(const RoomStatusReq& m);
Bytes Build(const PrivateMsgReq& m);
Bytes Build(const RoomTypeReq& m);
Bytes Build(const RenameReq& m);
Bytes Build(const VideoSizeReq& m);
Bytes Build(const SwapPositionsReq& m);
Bytes Build(const KickOffReq& m);
Bytes Build(const ReloginReq& m);

bool Parse(const uint8_t* p, size_t n, LoginReq* m);
bool Parse(const uint8_t* p, size_t n, CallReq* m);
bool ParseRequest(const uint8_t* p, size_t n, CallHandleMsg* m);
bool Parse(const uint8_t* p, size_t n, NumberMsg* m);
bool Parse(const uint8_t* p, size_t n, CommunIdReport* m);
bool ParseRequest(const uint8_t* p, size_t n, SwitchWayMsg* m);
bool Parse(const uint8_t* p, size_t n, ApplyNumberReq* m);
bool Parse(const uint8_t* p, size_t n, ApplySoftReq* m);
bool Parse(const uint8_t* p, size_t n, SnNumberReq* m);
bool ParseSearchPassword(const uint8_t* p, size_t n, std::string* number);
bool Parse(const uint8_t* p, size_t n, RegisterReq* m);
bool Parse(const uint8_t* p, size_t n, AuthorizeReq* m);
bool Parse(const uint8_t* p, size_t n, NodeNumberReq* m);
bool Parse(const uint8_t* p, size_t n, RaiseHandsReq* m);
bool Parse(const uint8_t* p, size_t n, RoomStatusReq* m);
bool Parse(const uint8_t* p, size_t n, PrivateMsgReq* m);
bool Parse(const uint8_t* p, size_t n, RoomTypeReq* m);
bool Parse(const uint8_t* p, size_t n, RenameReq* m);
bool Parse(const uint8_t* p, size_t n, VideoSizeReq* m);
bool Parse(const uint8_t* p, size_t n, SwapPositionsReq* m);
bool Parse(const uint8_t* p, size_t n, KickOffReq* m);
bool Parse(const uint8_t* p, size_t n, ReloginReq* m);

// ---- room requests (byte 0 = command) ------------------------------------------------------
struct CreateNodeReq {  // 0x40
  std::string own, public_ip, local_ip;
  uint8_t nat_type = 0;
  uint16_t public_port = 0, local_port = 0;  // big-endian on the wire
  uint32_t create_cnt = 0;                   // big-endian
  uint8_t is_auto_connect = 0, is_live = 0, is_record = 0;
  uint32_t max_w = 0, max_h = 0;  // big-endian
  uint8_t lock_whiteboard = 0, room_type = 0;
  uint32_t url_cnt = 0;                   // little-endian
  std::array<std::string, 8> urls;        // each in a 256-byte field
  std::vector<std::string> test_servers;  // each in a 16-byte field
};
struct LogonNodeReq {  // 0x42
  std::string node_id, own, public_ip, local_ip;
  uint8_t nat_type = 0;
  uint16_t public_port = 0, local_port = 0;  // big-endian
  uint32_t create_cnt = 0;                   // big-endian
  Raw2 rtr{};
};
struct WayFeedbackReq {  // 0x50 and 0x52
  uint8_t cmd = 0x50;
  std::array<uint8_t, 12> node_bytes{};
  std::string own;
  uint8_t way = 0;  // 0x50 only
  Raw2 rtr{};
};

Bytes Build(const CreateNodeReq& m);
Bytes Build(const LogonNodeReq& m);
Bytes BuildLeaveNode(const std::string& node_id);
Bytes Build(const WayFeedbackReq& m);
bool Parse(const uint8_t* p, size_t n, CreateNodeReq* m);
bool Parse(const uint8_t* p, size_t n, LogonNodeReq* m);
bool ParseLeaveNode(const uint8_t* p, size_t n, std::string* node_id);
bool Parse(const uint8_t* p, size_t n, WayFeedbackReq* m);

// ---- server answers (byte 0 = 5, 6 or 9) ---------------------------------------------------
struct LoginResult {  // 05 03
  uint8_t result = 0;
  std::string nat_ip;
  uint16_t port0 = 0, port1 = 0;  // big-endian
  std::string new_number;         // result 1 only (12-byte field)
};
struct TestServer {
  std::string ip;
  uint16_t port = 0;  // little-endian
};
struct LoginComplete {  // 05 05
  uint8_t nat_type = 0;
  std::string public_ip;
  uint16_t public_port = 0;  // little-endian
  std::string login_time;
  uint8_t extra = 1;
  std::vector<TestServer> servers;
};
struct CallRequestFail {  // 05 0C
  uint8_t reason = 0;
};
struct OnCalling {  // 05 0D
  std::string ip;
  uint16_t port = 0;  // little-endian
  Raw2 tag{};
};
struct CallRequestArrived {  // 05 0E
  std::string ip;
  uint16_t port = 0;
  std::string caller;
  Raw2 tag{};
};
struct RouteServerInfo {  // 05 1A
  std::string ip;
  uint16_t port = 0;  // little-endian
};
struct InformCommunId {  // 05 1B
  std::string n1, n2, node_id;
  uint32_t create_cnt = 0;  // little-endian
  Raw2 rtr{};
};
struct ApplyResult {  // 05 21 (35 bytes)
  std::string sn, number;
  uint8_t result = 0;
};
struct SearchPwdResult {  // 05 2E
  std::array<uint8_t, 4> code{};
  uint8_t result = 0;
};

Bytes Build(const LoginResult& m, uint8_t kind = 5);
Bytes Build(const LoginComplete& m, uint8_t kind = 5);
Bytes Build(const CallRequestFail& m, uint8_t kind = 5);
Bytes Build(const OnCalling& m, uint8_t kind = 5);
Bytes Build(const CallRequestArrived& m, uint8_t kind = 5);
Bytes BuildServer(const CallHandleMsg& m, uint8_t kind = 5);
Bytes BuildOtherLost(const std::string& number, uint8_t kind = 5);
Bytes Build(const RouteServerInfo& m, uint8_t kind = 5);
Bytes Build(const InformCommunId& m, uint8_t kind = 5);
Bytes BuildServer(const SwitchWayMsg& m, uint8_t kind = 5);
Bytes Build(const ApplyResult& m, uint8_t kind = 5);
Bytes BuildVersion(const std::string& text8, uint8_t kind = 5);
Bytes BuildResultByte(uint8_t cmd, uint8_t result, uint8_t kind = 5);  // 2C, 31, 99
Bytes Build(const SearchPwdResult& m, uint8_t kind = 5);
Bytes BuildBare(uint8_t cmd, uint8_t kind = 5);  // 2F, 68, 90 (2 bytes)

// Server-message parsers: byte 0 must be 5, 6 or 9 and the message at most 128 bytes.
bool Parse(const uint8_t* p, size_t n, LoginResult* m);
bool Parse(const uint8_t* p, size_t n, LoginComplete* m);
bool Parse(const uint8_t* p, size_t n, CallRequestFail* m);
bool Parse(const uint8_t* p, size_t n, OnCalling* m);
bool Parse(const uint8_t* p, size_t n, CallRequestArrived* m);
bool ParseServer(const uint8_t* p, size_t n, CallHandleMsg* m);
bool ParseOtherLost(const uint8_t* p, size_t n, std::string* number);
bool Parse(const uint8_t* p, size_t n, RouteServerInfo* m);
bool Parse(const uint8_t* p, size_t n, InformCommunId* m);
bool ParseServer(const uint8_t* p, size_t n, SwitchWayMsg* m);
bool Parse(const uint8_t* p, size_t n, ApplyResult* m);
bool ParseVersion(const uint8_t* p, size_t n, std::string* text8);
bool ParseResultByte(const uint8_t* p, size_t n, uint8_t cmd, uint8_t* result);
bool Parse(const uint8_t* p, size_t n, SearchPwdResult* m);
bool ParseBare(const uint8_t* p, size_t n, uint8_t cmd);

// ---- room commands to the client -----------------------------------------------------------
struct NodeAnswer {  // 0x41 / 0x43 (33 bytes)
  uint8_t cmd = 0x41;
  std::string number, node_id;
  Raw2 node_no{};           // NodeId, raw
  uint32_t create_cnt = 0;  // big-endian
  Raw2 rtr{};
};
struct RouteTable {  // 0x44 (117 bytes)
  std::array<uint8_t, 12> node_bytes{};
  Raw2 my_node{};
  uint32_t send_type1 = 0;  // little-endian
  Raw2 node1{};
  std::string ip1;
  uint16_t port1 = 0;  // big-endian
  uint32_t send_type2 = 0;
  Raw2 node2{};
  std::string ip2;
  uint16_t port2 = 0;
  std::string peer_public_ip;
  uint16_t peer_public_port = 0;
  std::string peer_local_ip;
  uint16_t peer_local_port = 0;
};
struct MemberEntry {   // one entry of 0x55 / 0x62
  std::string number;  // 11 characters
  std::array<uint8_t, 16> text{};
  uint16_t node_id = 0;  // big-endian
  uint8_t device_type = 0, role = 0;
  std::string head;  // at most 2400 bytes
};
struct MembersOnline {  // 0x55 / 0x62
  uint8_t cmd = 0x55;
  std::vector<MemberEntry> members;
};
struct MemberOffline {  // 0x56 (13)
  std::string number;
  uint8_t host_flag = 0;
};
struct AuthorizeCmd {  // 0x57 (14)
  std::string number;
  uint8_t desk = 0, video = 0;
};
struct HandEntry {  // one entry of 0x59 (46 bytes)
  std::string number;
  std::array<uint8_t, 16> text{};
  Raw2 value{};
  uint8_t status = 0;
  uint32_t money = 0, value2 = 0;  // big-endian
  std::array<uint8_t, 8> raw{};
};
struct RaiseHandsCmd {  // 0x59
  std::vector<HandEntry> entries;
};
struct ResultCmd {  // 0x5C (5)
  uint8_t op = 0;
  Raw2 node{};
  uint8_t ack = 0;
};
struct VideoSizeCmd {  // 0x67 (33)
  std::string room_id, number;
  uint32_t width = 0, height = 0;  // little-endian
};

Bytes Build(const NodeAnswer& m);
Bytes Build(const RouteTable& m);
Bytes BuildTransWay(uint8_t way);
Bytes BuildReadyToSend(uint8_t dir = 13);
Bytes Build(const MembersOnline& m);
Bytes Build(const MemberOffline& m);
Bytes Build(const AuthorizeCmd& m);
Bytes BuildNumberCmd(uint8_t cmd, const std::string& number);  // 0x58, 0x5E (12 bytes)
Bytes Build(const RaiseHandsCmd& m);
Bytes BuildRoomBytes(uint8_t cmd, const Bytes& data);  // 0x5A, 0x5D, 0x61, 0x63
Bytes BuildPrivateMsg(const std::string& text);        // 0x5B
Bytes Build(const ResultCmd& m);
Bytes BuildOnlineCount(uint32_t count);  // 0x5F
Bytes BuildSyncEnd(const std::string& text20);
Bytes Build(const VideoSizeCmd& m);

bool Parse(const uint8_t* p, size_t n, NodeAnswer* m);
bool Parse(const uint8_t* p, size_t n, RouteTable* m);
bool ParseTransWay(const uint8_t* p, size_t n, uint8_t* way);
bool ParseReadyToSend(const uint8_t* p, size_t n, uint8_t* dir);
bool Parse(const uint8_t* p, size_t n, MembersOnline* m);
bool Parse(const uint8_t* p, size_t n, MemberOffline* m);
bool Parse(const uint8_t* p, size_t n, AuthorizeCmd* m);
bool ParseNumberCmd(const uint8_t* p, size_t n, uint8_t cmd, std::string* number);
bool Parse(const uint8_t* p, size_t n, RaiseHandsCmd* m);
bool ParsePrivateMsg(const uint8_t* p, size_t n, std::string* text);
bool Parse(const uint8_t* p, size_t n, ResultCmd* m);
bool ParseOnlineCount(const uint8_t* p, size_t n, uint32_t* count);
bool ParseSyncEnd(const uint8_t* p, size_t n, std::string* text20);
bool Parse(const uint8_t* p, size_t n, VideoSizeCmd* m);

// Fixed length of a room command to the client, 0 for "any length" and -1 for commands whose
// length follows from a count (0x55, 0x59, 0x62) or a text length (0x5B).
int RoomCmdFixedLen(uint8_t cmd);

}  // namespace ostrel::sig
