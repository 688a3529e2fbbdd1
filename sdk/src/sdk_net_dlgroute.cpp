// Room commands: the room step (create or log on to the room), the dispatcher Cmd_Online with
// one handler per command the room server sends (the table kRoomCommands), and the private-room
// download thread.
#include <sys/stat.h>

#include <cstring>

#include "corvane/datadir.h"
#include "sdk_media.h"

namespace sig = ostrel::sig;
namespace meeting = ostrel::meeting;
namespace authorize_record = meeting::authorize_record;
namespace member_record = meeting::member_record;

namespace {

// Bounded by the size of the array, so a number that fills it completely is still read correctly.
std::string OwnNumber(stTVPhoneDev* dev) {
  return std::string(dev->tel_num, strnlen(dev->tel_num, sizeof dev->tel_num));
}

// Stores a 32-bit value in host byte order at any offset of a record. Copying bytes avoids an
// unaligned write.
void PutHost32(uint8_t* p, int32_t v) {
  std::memcpy(p, &v, 4);
}

// An empty file counts as absent, so a download that left a file of 0 bytes does not pass for a
// usable one.
bool FileExists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && st.st_size > 0;
}

// Body of the private-room thread: fetches the picture and the audio file, opens the audio, then
// waits for the media path. It looks at http.stop between its short sleeps, so
// SDK_DlgRoute_StopDownLoad can join it without waiting out the loops.
void DownLoad_Proc() {
  SDK_ThreadBanner("sdk_net_dlgroute.cpp", "DownLoad_Proc", __LINE__);
  stTVPhoneDev* dev = g_pTVPhoneDev;
  std::string dir = dev->save_dir.empty() ? corvane::DataDir() : dev->save_dir;
  const std::string desk = dir + "/desktop.bpg";
  const std::string audio = dir + "/audio.data";
  const std::string host = SDK_DlgRoute_ConfigHost();
  printf("\n\n[_http]: ===> to download 1===> save-path=%s\n", desk.c_str());
  // The audio file is requested only after the picture arrived, and ok ends up true only when both
  // downloads succeeded.
  bool ok = SDK_Http_Download(&dev->http, host.c_str(), "/cobble/config/pc/desktop.bpg", desk.c_str()) == 1;
  if (ok) {
    printf("[_http]: 2===> save-path=%s\n", audio.c_str());
    ok = SDK_Http_Download(&dev->http, host.c_str(), "/cobble/config/pc/audio.data", audio.c_str()) == 1;
  }
  if (!ok) {
    printf("[_http]: failed to download file ..........\n");
    // After a failed download, copies already on disk are good enough, but only if both are there.
    // Otherwise the thread ends here and downloaded stays as it was.
    if (!(FileExists(desk) && FileExists(audio))) return;
    printf("[_http]: but files has exsit...so to retry play\n");
  }
  dev->downloaded = 1;
  SDK_AudioFile_Open(audio.c_str());
  // Waits up to 31 x 100 ms, about 3.1 seconds, for the media path to start running. A stop
  // request ends the wait early.
  for (int i = 0; i < 31 && !dev->media_running && !dev->http.stop; ++i)
    SDK_SleepMs(100);
  printf("[_http]: ready play-> is_run=%d, _is_stop=%d\n", dev->media_running.load(), dev->http.stop.load());
  // While the media path runs, stays for up to 7 passes of 5 x 100 ms, about 3.5 seconds. Stop is
  // tested at every sleep, the media state only once per pass.
  for (int pass = 0; pass < 7 && dev->media_running && !dev->http.stop; ++pass) {
    for (int i = 0; i < 5 && !dev->http.stop; ++i)
      SDK_SleepMs(100);
  }
  printf("[_http]: exit http: _is_stop=%d\n", dev->http.stop.load());
}

// A need of 0 or less marks a command of variable length and accepts any len; the handler then has
// to check the length through its parser. A mismatch is logged and the command dropped.
bool CheckLen(int len, int need) {
  if (need > 0 && len != need) {
    printf("msg is err : len=%d, needlen=%u\n", len, static_cast<unsigned>(need));
    return false;
  }
  return true;
}

// ---- one handler per room command ---------------------------------------------------------
// Each runs on the protocol thread once Cmd_Online has checked the call status and, for a
// command of fixed length (sig::RoomCmdFixedLen), the length.

void OnNodeAnswer(stTVPhoneDev* dev, const uint8_t* msg, int len) {  // 0x41, 0x43
  // Handles both the create and the logon answer; byte 0 tells them apart. Both set the room id
  // and node number, while only the create answer supplies rtr and the node bytes.
  const uint8_t cmd = msg[0];
  printf(cmd == sig::kRoomCreateAnswer ? "create commun node answer reached \n"
                                       : "logon commun node answer reached \n");
  sig::NodeAnswer a;
  if (!sig::Parse(msg, len, &a)) {
    printf("msg is err : len=%d, needlen=%u\n", len, 33u);
    return;
  }
  uint16_t node_no;
  // The two bytes are taken as received, with no byte-order conversion, so node_id is comparable
  // with other node numbers copied the same way, such as the one in OnResult.
  std::memcpy(&node_no, a.node_no.data(), 2);
  printf("\nuserId=%s; communId=%s; \nNodeId=%d; create_cnt_num=%d\n", a.number.c_str(), a.node_id.c_str(),
         node_no, a.create_cnt);
  // The id, node number and rtr change together under the device lock, so another thread that
  // takes the lock never sees a mix of old and new room.
  std::lock_guard<CSysTools> g(dev->lock);
  // Cleared first, so that a shorter id leaves no characters of the previous one behind.
  std::memset(dev->room.commun_id, 0, sizeof dev->room.commun_id);
  std::memcpy(dev->room.commun_id, a.node_id.data(), std::min<size_t>(a.node_id.size(), 12));
  dev->room.node_no = a.node_no;
  dev->node_id = node_no;
  if (cmd == sig::kRoomCreateAnswer) {
    dev->rtr = a.rtr;
    // These 12 bytes come from the raw message, from byte 13 on, and not from the parsed answer.
    // The successful parse above has to come first.
    std::memcpy(dev->room.node_bytes, msg + 13, 12);
    // The device that created the room now passes its id on. This runs with the device lock still
    // held.
    if (!SDK_Manage_SendCommunId(dev, dev->room.commun_id)) printf(" bool check fail  .....\n");
  }
}

void OnRouteTable(stTVPhoneDev* dev, const uint8_t* msg, int len) {  // 0x44
  printf("a route table reached ........\n");
  if (SDK_P2PInf_CheckTransWay(dev, msg))
    SDK_MsgHandle_RunLog(11);
  else
    printf(" bool check fail  .....\n");
}

// Applies the transport way the server chose. The way has to be stored before
// SDK_P2PInf_UpdateRouteTable is called, and run log 12 is written only when that call succeeds.
void OnTransWay(stTVPhoneDev* dev, const uint8_t* msg, int len) {  // 0x51
  static const char* names[] = {"TransWay_NONE", "TransWay_P2P_LOCAL", "TransWay_P2P_PUBLIC",
                                "TransWay_Relay"};
  uint8_t way = msg[1];
  printf("\n ####  recv trans way=> [%d]=%s\n", way, way < 4 ? names[way] : "TransWay_Unknown");
  if (way > 3) return;  // an unknown way is not applied
  dev->em_current_transway = way;
  if (way == 3) printf("g_pTVPhoneDev->SDK_P2PInf_Module.em_current_transway === TransWay_Relay\n");
  if (SDK_P2PInf_UpdateRouteTable(dev, 0)) SDK_MsgHandle_RunLog(12);
}

void OnReadyToSend(stTVPhoneDev* dev, const uint8_t* msg, int len) {  // 0x53
  // Sending starts only for direction 13; any other value is logged and changes nothing.
  if (msg[1] != 13) {
    printf("the dir of transfer is err: 0x%x\n", msg[1]);
    return;
  }
  SDK_P2PInf_ReadyToSend(dev);
}

// Serves the online list and the sync list, which share one layout: the command, a count byte,
// then entries of kMemberEntryLen bytes. The log line below takes the count from the low 7 bits of
// byte 1, so 3 members need 2 + 3 x kMemberEntryLen bytes.
void OnMembersOnline(stTVPhoneDev* dev, const uint8_t* msg, int len) {  // 0x55, 0x62
  sig::MembersOnline m;
  if (msg[0] == sig::kRoomSyncInfo) printf("[Cmd_Online]: +++++Cmd_SyncInfo is real !!!!!!!\n");
  printf("[Cmd_Online]: online_cnt=%d; len=%d\n", len > 1 ? static_cast<int8_t>(msg[1]) : -1, len);
  if (!sig::Parse(msg, len, &m)) {
    printf("msg is err : len=%d, needlen=%u\n", len,
           len > 1 ? static_cast<unsigned>(2 + sig::kMemberEntryLen * (msg[1] & 0x7F)) : 2u);
    return;
  }
  // Deliver from byte 1 with each head-data length in host order.
  std::vector<uint8_t> out(msg + 1, msg + len);
  for (size_t i = 0; i < m.members.size(); ++i) {
    const auto& e = m.members[i];
    // The copy begins at the count byte, so entry i starts at 1 + i x kMemberEntryLen, one less
    // than in the message.
    uint8_t* entry = out.data() + 1 + i * sig::kMemberEntryLen;
    uint16_t hl = static_cast<uint16_t>(e.head.size());
    // Bytes 31 and 32 of the entry are overwritten with the parsed length in the copy, leaving the
    // received message untouched.
    std::memcpy(entry + 31, &hl, 2);
    // The text field may fill all 16 bytes without a terminator, hence the bounded length.
    std::string text(reinterpret_cast<const char*>(e.text.data()),
                     strnlen(reinterpret_cast<const char*>(e.text.data()), 16));
    printf("user--------online: %d---%s::%s--dev:%d role=%d nodeid=%d headlen=%d\n", static_cast<int>(i),
           e.number.c_str(), text.c_str(), e.device_type, e.role, e.node_id, hl);
    SDK_OL_OnLineInfo(e.number, text, e.node_id, true);
    // The entry with role 1 decides whether the room is audio only, by device type 5. A list
    // without such an entry leaves the flag as it was.
    if (e.role == 1) {
      dev->audio_only = e.device_type == 5;
      printf(e.device_type == 5 ? "this is a audio only room ...\n" : "this isn't audio only room ...\n");
    }
  }
  // The host gets the whole list in one message, after the compositor has learned of each member.
  SDK_MsgRouter_Push(emMsgType_MemberOnLine, nullptr, 0, 0, out.data(), static_cast<uint32_t>(out.size()));
}

// Tells the host and the compositor that a member left. When the host flag is 1 the transport is
// closed as well, last, so both have been told before media stops.
void OnMemberOffline(stTVPhoneDev* dev, const uint8_t* msg, int len) {  // 0x56
  sig::MemberOffline o;
  sig::Parse(msg, len, &o);
  // Starting from zeros pads a number shorter than the field.
  uint8_t out[meeting::offline_record::kSize] = {0};
  std::memcpy(out + meeting::offline_record::kNumber, o.number.data(),
              std::min<size_t>(o.number.size(), meeting::kNumberLength));
  PutHost32(out + meeting::offline_record::kHostFlag, o.host_flag);
  SDK_MsgRouter_Push(emMsgType_MemberOffline, nullptr, 0, 0, out, sizeof out);
  printf("user--------offline: ---%s\n", o.number.c_str());
  // Name and node are left blank, so the member is identified by number alone.
  SDK_OL_OnLineInfo(o.number, "", 0, false);
  if (o.host_flag == 1) {
    printf("oh, my god; the teacher is offline, so to close trans-protocol !\n");
    SDK_P2PInf_CloseTransProtocol_Before_ExitRoom();
  }
}

// One command can grant the desk right, the video right or both. Each granted right becomes its
// own host message, built in the same buffer with only the right byte changed, so a command with
// both gives two messages.
void OnAuthorize(stTVPhoneDev* dev, const uint8_t* msg, int len) {  // 0x57
  sig::AuthorizeCmd a;
  sig::Parse(msg, len, &a);
  printf("emMsgType_MemberAuthorize:: num=%s; authType=%d; authStatus=%d\n", a.number.c_str(), a.desk,
         a.video);
  uint8_t out[authorize_record::kSize] = {0};
  std::memcpy(out + authorize_record::kNumber, a.number.data(),
              std::min<size_t>(a.number.size(), meeting::kNumberLength));
  // The status is fixed at 1, granted. Withdrawal arrives as a separate command, handled by
  // OnDeauthorize.
  PutHost32(out + authorize_record::kStatus, 1);
  if (a.desk) {
    out[authorize_record::kRight] = meeting::kRightDesk;
    printf("emMsgType_MemberAuthorize:: num=%s[status=%d]; for desktop\n", a.number.c_str(), 1);
    SDK_MsgRouter_Push(emMsgType_MemberAuthorize, nullptr, 0, 0, out, sizeof out);
  }
  if (a.video) {
    out[authorize_record::kRight] = meeting::kRightVideo;
    printf("emMsgType_MemberAuthorize:: num=%s[status=%d]; for video\n", a.number.c_str(), 1);
    // The member is looked up by number, with -1 in place of a node. OnResult does the opposite
    // and passes a node with no number. Only the video right touches the compositor, not the desk
    // right.
    SDK_OL_UpdateLineInfo(&a.number, -1, 1);
    SDK_MsgRouter_Push(emMsgType_MemberAuthorize, nullptr, 0, 0, out, sizeof out);
  }
}

void OnDeauthorize(stTVPhoneDev* dev, const uint8_t* msg, int len) {  // 0x58
  std::string num;
  sig::ParseNumberCmd(msg, len, sig::kRoomDeauthorize, &num);
  printf("emMsgType_MemberDeauthorize:: num=%s\n", num.c_str());
  // Status 0 undoes the 1 that OnAuthorize sets for the video right.
  SDK_OL_UpdateLineInfo(&num, -1, 0);
  SDK_MsgRouter_Push(emMsgType_MemberDeauthorize, nullptr, 0, 0, msg + 1, meeting::kNumberLength);
}

// Turns the received entries into host records and applies microphone commands aimed at this
// device. The expected length is 2 + kHandEntryLen x count, as the error line computes it.
void OnRaiseHands(stTVPhoneDev* dev, const uint8_t* msg, int len) {  // 0x59
  sig::RaiseHandsCmd h;
  if (!sig::Parse(msg, len, &h)) {
    printf("msg is err : len=%d, needlen=%u\n", len,
           len > 1 ? static_cast<unsigned>(2 + sig::kHandEntryLen * msg[1]) : 2u);
    return;
  }
  printf("[handup-auth]: recv handup msg: cnt=%d\n", static_cast<int>(h.entries.size()));
  if (h.entries.empty()) return;  // nothing to report
  // One record per entry, all zero at first so short numbers are padded. They go to the host as a
  // single block.
  std::vector<uint8_t> out(member_record::kSize * h.entries.size(), 0);
  const std::string own = OwnNumber(dev);
  for (size_t i = 0; i < h.entries.size(); ++i) {
    const auto& e = h.entries[i];
    uint8_t* r = out.data() + member_record::kSize * i;
    // Every record repeats the total: three entries give three records that each say 3. The host
    // can therefore learn the number of records from the first one.
    r[member_record::kCount] = static_cast<uint8_t>(h.entries.size());
    std::memcpy(r + member_record::kNumber, e.number.data(),
                std::min<size_t>(e.number.size(), member_record::kNumberLength));
    std::memcpy(r + member_record::kName, e.text.data(), member_record::kNameLength);
    std::memcpy(r + member_record::kValue, e.value.data(), 2);
    r[member_record::kCommand] = e.status;
    PutHost32(r + member_record::kMoney, static_cast<int32_t>(e.money));
    PutHost32(r + member_record::kValue2, static_cast<int32_t>(e.value2));
    std::memcpy(r + member_record::kRaw, e.raw.data(), member_record::kRawLength);
    printf("[handup-auth]: %d; tcnt=%d: money=%d; num=%s; status=%d\n", static_cast<int>(i),
           static_cast<int>(h.entries.size()), e.money, e.number.c_str(), e.status);
    // If several entries of one message match, the last one decides. The lock covers only the two
    // fields, so the mute state and its counter change together.
    if ((e.number == own || e.number == meeting::kAllMembers) && meeting::IsMicCommand(e.status)) {
      std::lock_guard<CSysTools> g(dev->lock);
      dev->mic_muted = e.status == meeting::kMicOff ? 1 : 0;
      dev->mute_counter = 0;
    }
  }
  SDK_MsgRouter_Push(emMsgType_MemberRaiseHands, nullptr, 0, 0, out.data(),
                     static_cast<uint32_t>(out.size()));
}

void OnRoomStatus(stTVPhoneDev* dev, const uint8_t* msg, int len) {  // 0x5A
  // A message holding just the command byte carries no status and is not reported.
  if (len > 1) SDK_MsgRouter_Push(emMsgType_MemberRoomStatus, nullptr, 0, 0, msg + 1, len - 1);
}

void OnPrivateMsg(stTVPhoneDev* dev, const uint8_t* msg, int len) {  // 0x5B
  std::string text;
  if (!sig::ParsePrivateMsg(msg, len, &text)) {
    printf("msg is err : len=%d, needlen=%u\n", len, 3u);
    return;
  }
  printf("[lives] recv private msg: len=%d\n", static_cast<int>(text.size()));
  printf("emMsgType_Live_PrivateMsg: %s\n", text.c_str());
  // The text goes out with its length and without the terminating zero, so the receiver has to use
  // the length.
  SDK_MsgRouter_Push(emMsgType_Live_PrivateMsg, nullptr, 0, 0, text.data(),
                     static_cast<uint32_t>(text.size()));
}

// Reports the outcome of a request to the host. An ack of 0 means granted, and only then are the
// compositor and the encoder touched; a refusal is just passed on.
void OnResult(stTVPhoneDev* dev, const uint8_t* msg, int len) {  // 0x5C
  sig::ResultCmd r;
  sig::Parse(msg, len, &r);
  uint16_t node;
  std::memcpy(&node, r.node.data(), 2);
  // A granted request shows the member (operation 1) or hides it (any other operation).
  if (r.ack == 0) SDK_OL_UpdateLineInfo(nullptr, node, r.op == 1 ? 1 : 0);
  printf("emMsgType_Result:: op=%d; nodeid=%d; ack=%d[myId=%d, myAuthStatus=%d]\n", r.op, node, r.ack,
         dev->node_id, dev->auth_state.load());
  // Six bytes: operation, zero, the node's two bytes as received, ack, zero.
  uint8_t out[6] = {r.op, 0, r.node[0], r.node[1], r.ack, 0};
  SDK_MsgRouter_Push(emMsgType_Result, nullptr, 0, 0, out, 6);
  printf("op=%d; id=%d; ack=%d\n", r.op, node, r.ack);
  if (r.op == 1 && r.ack == 0) {
    printf("9999999999in teacher client::  ready to request idr frame !!!!!!!!!!!!!!!!!!!!\n");
    // A receiver that starts with a stream in the middle can decode it only from a key frame on.
    // Asking for one when a member is shown saves waiting for the next periodic one.
    if (SDK_Video_Encoder()) SDK_Video_Encoder()->RequestIdr();
  }
}

// The host is told first, then the media interface is closed and the transport after it.
void OnDataTransError(stTVPhoneDev* dev, const uint8_t* msg, int len) {  // 0x5D
  SDK_MsgRouter_Push(emMsgType_DataTransError, nullptr, 0, 0, nullptr, 0);
  SDK_P2PInf_Close(dev, 0);
  printf("oh, my god; data trans err !, so to close trans-protocol !\n");
  SDK_P2PInf_CloseTransProtocol_Before_ExitRoom();
}

void OnTeacherLeave(stTVPhoneDev* dev, const uint8_t* msg, int len) {  // 0x5E
  std::string num;
  sig::ParseNumberCmd(msg, len, sig::kRoomTeacherLeave, &num);
  printf("[handup]: teacher leave: num=%s\n", num.c_str());
  // The number is only logged; the host gets the bare event without data.
  SDK_MsgRouter_Push(emMsgType_TeacherLeave, nullptr, 0, 0, nullptr, 0);
}

void OnOnlineCount(stTVPhoneDev* dev, const uint8_t* msg, int len) {  // 0x5F
  uint32_t c = 0;
  sig::ParseOnlineCount(msg, len, &c);
  printf("-----online user cnt: num=%d\n", c);
  // Handed over as a 4-byte signed integer in host order.
  int32_t v = static_cast<int32_t>(c);
  SDK_MsgRouter_Push(emMsgType_OnLineUserCnt, nullptr, 0, 0, &v, 4);
}

// Ends the connection for good. The host is told first, and the 100 ms pause gives that message
// time to be handled before the connection goes down.
void OnNetBad(stTVPhoneDev* dev, const uint8_t* msg, int len) {  // 0x61
  dev->net_bad = 1;
  SDK_MsgRouter_Push(emMsgType_NetIsBad, nullptr, 0, 0, nullptr, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Automatic logon is switched off before the close; in the other order the client could start a
  // relogin in between.
  SDK_TcpClient_SetAutoLogIn(&dev->tcp, 0);
  SDK_TcpClient_Close(&dev->tcp);
  printf("oh, my god; the net is bad, so to close trans-protocol !\n");
  SDK_P2PInf_CloseTransProtocol_Before_ExitRoom();
}

// Marks the room as private and starts the download thread. A device of role 1 ignores the
// command, and SDK_DlgRoute_StopDownLoad skips that role for the same reason: it has no thread
// from here.
void OnPrivateRoom(stTVPhoneDev* dev, const uint8_t* msg, int len) {  // 0x63
  if (dev->role_type == 1) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  SDK_MsgRouter_Push(emMsgType_PrivateRoom, nullptr, 0, 0, nullptr, 0);
  dev->private_room = 1;
  // The atomic exchange lets only the first command through, so a repeated one starts no second
  // thread. An old thread object must be joined before the assignment, because assigning over a
  // joinable std::thread terminates the process.
  if (!dev->download_started.exchange(1)) {
    if (dev->download_thread.joinable()) dev->download_thread.join();
    dev->download_thread = std::thread(DownLoad_Proc);
  }
}

// Closes the member sync after a relogin: the compositor is told first, then the host.
void OnSyncEnd(stTVPhoneDev* dev, const uint8_t* msg, int len) {  // 0x65
  std::string text;
  sig::ParseSyncEnd(msg, len, &text);
  printf("Cmd_SyncEnd:: num=%s\n", text.c_str());
  SDK_OL_SyncUserInfo(false);
  SDK_MsgRouter_Push(emMsgType_ReloginSyncInfoEnd, nullptr, 0, 0, nullptr, 0);
}

// Checks the wanted size, reports it to the host, then resets the encoder to it. For example
// 1280x720 passes, while 641x480 is refused for its odd width and 1920x1200 for its height.
void OnVideoSize(stTVPhoneDev* dev, const uint8_t* msg, int len) {  // 0x67
  sig::VideoSizeCmd v;
  sig::Parse(msg, len, &v);
  printf("[vres]got msg Cmd_VideoSize:: room=%s, num=%s; %ux%u\n", v.room_id.c_str(), v.number.c_str(),
         v.width, v.height);
  // Only sizes the camera encoder can take are passed on.
  if (v.width < 16 || v.width > 1920 || v.height < 16 || v.height > 1080 || (v.width & 1) || (v.height & 1)) {
    printf("[vres] size refused: %ux%u\n", v.width, v.height);
    return;
  }
  // The number takes bytes 0 to 10, so byte 11 stays zero and terminates it. Width follows at 12
  // and height at 16, and the remaining bytes stay zero.
  uint8_t out[24] = {0};
  std::memcpy(out, v.number.data(), std::min<size_t>(v.number.size(), 11));
  uint32_t w = v.width, h = v.height;
  std::memcpy(out + 12, &w, 4);
  std::memcpy(out + 16, &h, 4);
  SDK_MsgRouter_Push(emMsgType_SetVideoSize, nullptr, 0, 0, out, 24);
  if (SDK_Video_Encoder())
    SDK_Video_Encoder()->ResetEncSize(static_cast<int>(v.width), static_cast<int>(v.height));
}

// The room commands Cmd_Online acts on; any other byte 0 is logged as unknown.
using RoomHandler = void (*)(stTVPhoneDev* dev, const uint8_t* msg, int len);
// One row of the dispatch table: a command byte and its handler. Handlers shared by two commands
// look at byte 0 themselves.
struct RoomCommand {
  uint8_t cmd;
  RoomHandler handle;
};
// A new room command needs a row here, and a length in sig::RoomCmdFixedLen if its size is fixed,
// because some handlers read bytes without checking len.
constexpr RoomCommand kRoomCommands[] = {
    {sig::kRoomCreateAnswer, OnNodeAnswer},       {sig::kRoomLogonAnswer, OnNodeAnswer},
    {sig::kRoomRouteTable, OnRouteTable},         {sig::kRoomTransWay, OnTransWay},
    {sig::kRoomReadyToSend, OnReadyToSend},       {sig::kRoomMembersOnline, OnMembersOnline},
    {sig::kRoomSyncInfo, OnMembersOnline},        {sig::kRoomMemberOffline, OnMemberOffline},
    {sig::kRoomAuthorize, OnAuthorize},           {sig::kRoomDeauthorize, OnDeauthorize},
    {sig::kRoomRaiseHands, OnRaiseHands},         {sig::kRoomStatus, OnRoomStatus},
    {sig::kRoomPrivateMsg, OnPrivateMsg},         {sig::kRoomResult, OnResult},
    {sig::kRoomDataTransError, OnDataTransError}, {sig::kRoomTeacherLeave, OnTeacherLeave},
    {sig::kRoomOnlineCount, OnOnlineCount},       {sig::kRoomNetBad, OnNetBad},
    {sig::kRoomPrivateRoom, OnPrivateRoom},       {sig::kRoomSyncEnd, OnSyncEnd},
    {sig::kRoomVideoSize, OnVideoSize},
};

// A linear search over the short table; null means the command is unknown, and Cmd_Online tests
// for it before calling.
RoomHandler FindRoomHandler(uint8_t cmd) {
  for (const RoomCommand& c : kRoomCommands)
    if (c.cmd == cmd) return c.handle;
  return nullptr;
}

}  // namespace

// Runs the room step once the router server is connected. Only the request is sent here: the
// answer arrives later through Cmd_Online and OnNodeAnswer, so the room id is not known yet on
// return.
int SDK_DlgRoute_Run(stTVPhoneDev* dev) {
  printf("enter SDK_DlgRoute_Run--------\n");
  {
    std::lock_guard<CSysTools> g(dev->route_lock);
    printf("connect router server successfully ............\n");
    dev->updaterouter = 0;
  }
  // Call mode 3 creates the room and counts the attempt; every other mode logs on to an existing
  // room.
  if (dev->em_CallMode == 3) {
    printf("[call] ready to create commu node \n");
    ++dev->create_cnt;
    SDK_Manage_CreateComuNode(dev);
  } else {
    printf("[called] ready to login commu node \n");
    SDK_Manage_LoginComuNode(dev);
  }
  return 1;
}

// Entry point for each message from the room server. It returns 0 when there is no message or the
// call is not in status 3, otherwise 1, even for an unknown command or a wrong length. The return
// value therefore does not say whether a handler ran.
int Cmd_Online(const uint8_t* msg, int len) {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  if (!msg || len < 1) return 0;
  std::string t = SDK_AscTime();
  // The time text ends in a newline, as asctime writes it, which would break the log line.
  if (!t.empty()) t.pop_back();
  printf("\n\n");
  printf("<<<<<==============================================\n");
  printf("[%s]: a msg-dlg reached: cmd=0x%x\n", t.c_str(), msg[0]);
  {
    // The lock is held only for the status test. Handlers that need it, such as OnNodeAnswer, take
    // it themselves.
    std::lock_guard<CSysTools> g(dev->lock);
    if (dev->emTvpStatus != 3) {
      printf("Maybe call has  finished \n");
      return 0;
    }
  }
  // Keep-alive messages end here, before the table lookup, so they are not logged as unknown.
  if (sig::IsAlive(msg, len)) return 1;
  const uint8_t cmd = msg[0];
  RoomHandler handle = FindRoomHandler(cmd);
  if (!handle) {
    printf("unkown command = 0x%x\n", cmd);
    return 1;
  }
  if (CheckLen(len, sig::RoomCmdFixedLen(cmd))) handle(dev, msg, len);
  return 1;
}

// Stops the private-room download and waits for its thread. The stop flag is set before the
// transfer is interrupted, so the thread sees it as soon as the transfer returns and leaves its
// wait loops.
void SDK_DlgRoute_StopDownLoad() {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  if (!dev || dev->role_type == 1) return;
  dev->http.stop = 1;
  printf("[_http]: stop 0\n");
  http_stop_download(&dev->http);
  printf("[_http]: stop 1\n");
  if (dev->download_thread.joinable()) dev->download_thread.join();
  // Cleared only after the join. Clearing it earlier could let the thread miss the request and go
  // on with its loops while this call waits.
  dev->http.stop = 0;
  printf("[_http]: stop 2---end\n");
}
