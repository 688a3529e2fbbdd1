// Session management: network start with "IPcfg.ini", logon and relogin requests, the call
// state machine (commands from the host, call-handle messages from the server) and the
// network-exception handling.
#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "corvane/datadir.h"
#include "sdk_media.h"

namespace sig = ostrel::sig;

namespace {

// The strnlen bound lets a fixed-size field be read even when it is full and has no terminating
// zero; a zero inside the field still ends the text early.
std::string NumStr(const char* s, size_t max) {
  return std::string(s, strnlen(s, max));
}

std::string OwnNumber(stTVPhoneDev* dev) {
  return NumStr(dev->tel_num, dev->tel_num_len);
}
std::string PeerNumber(stTVPhoneDev* dev) {
  return NumStr(dev->peer_num, dev->peer_len);
}

// Reads key from section [Srv] of the ini file; empty when missing.
std::string IniGet(const std::string& path, const std::string& key) {
  // A file that cannot be opened makes the first getline fail, so the caller gets the same empty
  // string as for a missing key.
  std::ifstream in(path);
  std::string line;
  bool in_srv = false;
  while (std::getline(in, line)) {
    // Files saved with CRLF line ends would otherwise leave a '\r' behind, and neither the exact
    // "[Srv]" match nor the values would come out right.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      // Each header line decides anew, so the section ends at the next header that is not exactly
      // "[Srv]".
      in_srv = line == "[Srv]";
      continue;
    }
    if (!in_srv) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq);
    // Only spaces before the '=' are dropped. An indented key keeps its leading space and does not
    // match.
    while (!k.empty() && k.back() == ' ')
      k.pop_back();
    if (k != key) continue;
    std::string v = line.substr(eq + 1);
    while (!v.empty() && v.front() == ' ')
      v.erase(v.begin());
    // The first matching line wins, later duplicates are not read, and trailing spaces stay in the
    // value.
    return v;
  }
  return {};
}

void PostCallNum(int type, const char* num, size_t len) {
  // Clamping before use keeps the length within one byte and within the 12 characters that
  // HostCallCmd also accepts: 11 stays 11, 20 becomes 12.
  uint8_t l = static_cast<uint8_t>(std::min<size_t>(len, 12));
  SDK_MsgRouter_Push(type, num, l, 0, nullptr, 0);
}

}  // namespace

std::string SDK_Manage_IniPath() {
  // The address of this very function identifies the module it was linked into, so the ini file is
  // looked for beside the library rather than beside the host program. Without a directory the
  // current one is used.
  std::string dir = corvane::ModuleDir(reinterpret_cast<const void*>(&SDK_Manage_IniPath));
  return (dir.empty() ? std::string(".") : dir) + "/IPcfg.ini";
}

// Configuration host of the private-room downloads: OSTREL_CONFIG_HOST when set (tests and
// local runs), else "cfg_host" of IPcfg.ini [Srv], else 127.0.0.1:8080.
std::string SDK_DlgRoute_ConfigHost() {
  const char* env = getenv("OSTREL_CONFIG_HOST");
  // A variable that is set but empty counts as unset and falls through to the ini file.
  if (env && *env) return env;
  std::string v = IniGet(SDK_Manage_IniPath(), "cfg_host");
  return v.empty() ? "127.0.0.1:8080" : v;
}

namespace {

// "host:port" of a lookup setting; false when it does not parse.
bool SplitHostPort(const std::string& text, std::string* host, int* port) {
  size_t c = text.rfind(':');
  if (c == std::string::npos || c == 0) return false;
  *host = text.substr(0, c);
  *port = atoi(text.c_str() + c + 1);
  // atoi yields 0 for text that is not a number, so a missing or non-numeric port fails this range
  // check too. The host has already been written by then, so callers must not use the outputs
  // after false.
  return *port > 0 && *port <= 65535;
}

// One lookup page; tag numbers the "ip or port is invalid" log of the mobile services.
int AskLookupPage(const std::string& server, const char* path, int tag, bool check, const std::string& conf,
                  std::string* ip, int* port) {
  std::string host;
  int host_port = 0;
  if (!SplitHostPort(server, &host, &host_port)) {
    printf("lookup server setting is invalid: %s\n", server.c_str());
    return -1;
  }
  int ret = SDK_Dns_GetLoginServer(host.c_str(), path, host_port, ip, port, conf.c_str());
  if (ret == 0 && check && (ip->size() < 7 || *port == 0)) {
    printf("[%d] ip or port is invalid ........\n", tag);
    ret = -1;
  }
  return ret;
}

}  // namespace

// Returns 0 with ip and port filled in, or -1. Service 0 asks one page without checking the
// result, services 1, 3 and 4 check it and have a second server to try, and service 2 asks nobody
// and takes the address straight from the settings.
int SDK_Manage_LookupLoginServer(int target_service, const stLookupServers& servers, std::string* ip,
                                 int* port) {
  const std::string conf = corvane::DataDir() + "/mydns.conf";
  switch (target_service) {
    case 0:
      return AskLookupPage(servers.primary, "/vudud/getip.jsp", 0, false, conf, ip, port);
    case 1:
    case 3:
    case 4: {
      int ret = AskLookupPage(servers.primary, "/cobble/getip_android.jsp?v=2", 0, true, conf, ip, port);
      if (ret == 0) return 0;
      printf("failed to get dns , try to another www address....\n");
      return AskLookupPage(servers.fallback, "/didovuvov/getip_android.jsp?v=2", 1, true, conf, ip, port);
    }
    case 2: {
      std::string host;
      int p = 0;
      // 15 characters is the longest dotted IPv4 address. Parsing goes into locals first, so ip
      // and port stay untouched when the setting is refused.
      if (!SplitHostPort(servers.fixed, &host, &p) || host.size() > 15) return -1;
      *ip = host;
      *port = p;
      return 0;
    }
    default:
      return -1;
  }
}

// Brings the network up in a fixed order: receive buffer, server address, protocol layer, TCP
// client, connect. Returns 0 when connected, -1 when a setup step fails and TVP_ERR_CONNECT when
// only the connection itself failed.
int SDK_Manage_NetworkInit(stTVPhoneDev* dev) {
  // The ring buffer must exist before the TCP client is given SDK_Manage_OnTcpData, because that
  // callback stores into it.
  if (!dev->comm.Create(524288, "comm")) {
    printf("fail\n");
    return -1;
  }
  const std::string ini = SDK_Manage_IniPath();
  std::string dns = IniGet(ini, "dns");
  printf("========dns-strings=%s\n", dns.c_str());
  // Only the first four characters count and case matters: "true " switches the lookup on, "True"
  // does not. A missing key gives an empty string and leaves it off.
  const bool use_dns = dns.compare(0, 4, "true") == 0;
  std::string ip;
  int port = 0;
  // Starting at a non-zero value makes the ini address the default: when no lookup runs, ret stays
  // 1 and the branch that reads "ip" and "port" is taken.
  int ret = 1;
  if (kOlderBuild && use_dns) {  // the older builds ask a lookup page for the signalling server
    auto setting = [&](const char* key, const char* fallback) {
      std::string v = IniGet(ini, key);
      return v.empty() ? std::string(fallback) : v;
    };
    stLookupServers servers{setting("dns_server", "127.0.0.1:80"),
                            setting("dns_fallback_server", "127.0.0.1:8080"),
                            setting("dns_fixed_server", "127.0.0.1:8000")};
    ret = SDK_Manage_LookupLoginServer(dev->target_service, servers, &ip, &port);
  }
  printf("------>: is_use_dns=%d; ret=%d\n", use_dns ? 1 : 0, ret);
  if (ret != 0) {
    printf("failed to get ip&port from http\n");
    // The cuts keep the address to 15 characters and the port text to 19. Missing keys end up as
    // an empty address and port 0.
    ip = IniGet(ini, "ip").substr(0, 15);
    port = atoi(IniGet(ini, "port").substr(0, 19).c_str());
  } else {
    printf("succeed to get lgserver by dns: %s, %d\n", ip.c_str(), port);
  }
  printf("current use login server info: %s, %d\n", ip.c_str(), port);
  dev->net.mdl.server_port = static_cast<uint16_t>(port);
  if (!SDK_Protocol_Init(dev)) {
    printf("fail\n");
    return -1;
  }
  if (!kOlderBuild && dev->tcp.server_ip[0]) {  // the host's address wins (none in older builds)
    ip = dev->tcp.server_ip;
    port = dev->tcp.port;
    printf("----------------->chang server ip: %s; port=%d\n", ip.c_str(), port);
  }
  if (!SDK_TcpClient_Init(&dev->tcp, ip.c_str(), static_cast<uint16_t>(port), SDK_Manage_OnTcpData)) {
    printf("init error !\n");
    return -1;
  }
  printf("login server: %s:%d\n", ip.c_str(), port);
  SDK_MsgHandle_RunLog(7);
  if (SDK_TcpClient_Connect(&dev->tcp)) {
    printf("start network  ok !\n");
    return 0;
  }
  printf("!!!!!!!connect server error !\n");
  return static_cast<int>(TVP_ERR_CONNECT);
}

// Sends a logon or, when a call is connected (status 3), a relogin that also names the peer and
// the rtr bytes, so the request refers to the running call. Returns 1 once the request is sent and
// 0 otherwise; the server's answer is not awaited here.
int SDK_Manage_LoginSystem(stTVPhoneDev* dev) {
  printf("enter SDK_Manage_LoginSystem: num=%s\n", dev->tel_num);
  sig::Bytes req;
  {
    // The lock covers only the copying of device fields into req. It is released before the send,
    // so other threads are not held up by the network.
    std::lock_guard<CSysTools> g(dev->lock);
    if (dev->emTvpStatus == 3) {
      printf("[relogin]: the current status is Connectting. to relogin\n");
      sig::ReloginReq r{OwnNumber(dev), PeerNumber(dev), dev->rtr};
      // The two rtr bytes are read low byte first; 5 and 1 print as 5 | 256 = 261.
      printf("[relogin]: ready to re-login: call:%s called:%s; RtrSrvID=%d", r.own.c_str(), r.peer.c_str(),
             dev->rtr[0] | dev->rtr[1] << 8);
      req = sig::Build(r);
    } else {
      sig::LoginReq l;
      l.sn.assign(dev->sn, dev->sn_len);
      l.number = OwnNumber(dev);
      l.name.assign(dev->name, dev->name_len);
      // The picture is binary, so its stored length is used and zero bytes inside it are kept.
      l.head.assign(reinterpret_cast<const char*>(dev->headpic), dev->headpic_len);
      req = sig::Build(l);
    }
  }
  SDK_MsgHandle_RunLog(6);
  if (req.empty() || !SDK_TcpClient_Send(&dev->tcp, req)) {
    printf("send login request to server ------ !buflen=%d\n", static_cast<int>(req.size()));
    return 0;
  }
  return 1;
}

// Receives raw TCP data and queues it as one record, a two-byte length followed by the bytes, then
// signals proto_event. No parsing happens on this path. The upper limit of 65535 is what the
// two-byte length can express.
void SDK_Manage_OnTcpData(int sock, int zero, const uint8_t* data, int len) {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  if (!dev || len <= 0 || len > 65535) return;
  std::lock_guard<CSysTools> g(dev->proto_lock);
  // Room for prefix and data is checked together, so a record is stored whole or not at all. Half
  // a record would make the reader take data bytes for the next length.
  if (dev->comm.Free() < static_cast<uint32_t>(len) + 2) {
    printf("RingBuf overflow ; tag=%s\n", "comm");
    return;
  }
  // Low byte first: a length of 300 (0x012C) is stored as 0x2C, 0x01.
  uint8_t hdr[2] = {static_cast<uint8_t>(len & 0xFF), static_cast<uint8_t>(len >> 8)};
  dev->comm.Store(hdr, 2);
  dev->comm.Store(data, static_cast<uint32_t>(len));
  // Signalled only after both parts are stored, so a woken reader finds the complete record.
  dev->proto_event.Signal();
}

// Sets call status and busy flag together. With check set, the result is 0 when the flag already
// had the wanted value, meaning there was no call to end; both values are written all the same.
// Callers such as SDK_Manage_CallCmd already hold dev->lock, so the lock has to allow the same
// thread to take it again.
int SDK_Manage_SetStatus(int status, int busy, int check) {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  std::lock_guard<CSysTools> g(dev->lock);
  dev->emTvpStatus = status;
  int ok = 1;
  if (check && dev->b_UserBusyFlag == busy) {
    printf("busy flag should be true !\n");
    ok = 0;
  }
  dev->b_UserBusyFlag = busy;
  return ok;
}

// Same flag check as SDK_Manage_SetStatus, for callers that have set the status themselves. Asking
// for 0 while the flag is already 0 returns 0, which the callers use to avoid telling the host
// twice about one ended call.
int SDK_Manage_SetBusy(int busy, int check) {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  std::lock_guard<CSysTools> g(dev->lock);
  int ok = 1;
  if (check && dev->b_UserBusyFlag == busy) {
    printf("busy flag should be true !\n");
    ok = 0;
  }
  dev->b_UserBusyFlag = busy;
  return ok;
}

// Sends one call-handle message and then applies its effect locally. Apart from the busy reply,
// callers pass the calling number first and the called number second, whichever side this device
// is on; the busy reply keeps that order too, with the refused caller first. Returns 1 on success,
// 0 on a failed send, an unknown way or a failed busy check.
int SDK_Manage_SendCallHandle(const char* first, int first_len, const char* second, int second_len, int way) {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  sig::CallHandleMsg m;
  m.way = static_cast<uint8_t>(way);
  m.first.assign(first, first_len);
  m.second.assign(second, second_len);
  m.tag = dev->call_tag;
  sig::Bytes b = sig::BuildRequest(m);
  if (b.empty()) {
    // A message that cannot be built ends nothing but this command.
    printf("CallHandleWayPack error [en_CallHandleWay=%d]!\n", way);
    SDK_Manage_SetStatus(0, 0, 0);
    return 0;
  }
  // The state changes below run only after a successful send. On failure this method leaves them
  // alone and the caller decides what to do.
  if (!SDK_TcpClient_Send(&dev->tcp, b)) {
    printf("TcpClient_send error !\n");
    return 0;
  }
  int ok = 1;
  switch (way) {
    case 0:
      printf(" Main call: Timeout \n");
      ok = SDK_Manage_SetStatus(0, 0, 1);
      // The host hears of the timeout only if the busy flag was still set, so a call that has
      // already ended produces no late event.
      if (ok) PostCallNum(emMsgType_CallTimeOut, second, second_len);
      break;
    case 1:
      SDK_Manage_StopCallTimer(dev);
      printf("Main call:  stop call \n");
      ok = SDK_Manage_SetStatus(0, 0, 1);
      break;
    case 2:
      printf("Reject call \n");
      SDK_Manage_SetStatus(0, 0, 0);
      break;
    case 3:
      printf("Answered  the call  \n");
      SDK_Manage_SetStatus(3, 1, 0);
      break;
    case 4:
      // Media is stopped and the node left while the status still shows the call; only then does
      // the device become idle and open to a new one.
      SDK_Udp_StopMedia(dev);
      SDK_DlgRoute_LeaveNode(dev);
      ok = SDK_Manage_SetStatus(0, 0, 1);
      printf("hang up  \n");
      break;
    case 5:
      // A busy reply goes to a third party, so status, busy flag and the current call stay as they
      // are.
      printf("I'm busy.......................................\n");
      break;
    default:
      printf("a unkown call handle way !=====\n");
      return 0;
  }
  if (!ok) printf(" bool check fail  .....\n");
  return ok;
}

// Turns a command into a message, returning 1 on success and 0 on refusal. em_CallMode tells which
// side this device is on: 4 is set when a call request arrives, so the peer's number goes first;
// in mode 3 the own number goes first. Commands that do not fit the mode are refused without
// sending.
int SDK_Manage_CallCmd(stTVPhoneDev* dev, const char* num, int len, int cmd) {
  std::lock_guard<CSysTools> g(dev->lock);
  // Both numbers are copied up front, so the pointers handed to SDK_Manage_SendCallHandle do not
  // point into device fields.
  const std::string own = OwnNumber(dev);
  const std::string peer = PeerNumber(dev);
  switch (cmd) {
    case 3: {
      std::string called(num, len);
      printf("calling ....: %s\n", called.c_str());
      // Status 1 is what SDK_Manage_OnCallHandle requires before it accepts an answer. If building
      // or sending fails below, HostCallCmd puts the status back to 0.
      SDK_Manage_SetStatus(1, 1, 0);
      sig::CallReq r{own, called, static_cast<uint8_t>(dev->client_type),
                     static_cast<uint8_t>(dev->role_type)};
      sig::Bytes b = sig::Build(r);
      if (b.empty()) {
        printf("CallRequest:\n");
        return 0;
      }
      if (!SDK_TcpClient_Send(&dev->tcp, b)) return 0;
      printf("calling request sending.............buflen=%d\n", static_cast<int>(b.size()));
      // The peer is replaced only once the request is out, so a failed attempt keeps the former
      // number. Clearing the field first removes the tail of a longer earlier number. The called
      // number also serves as the room id.
      std::memset(dev->peer_num, 0, sizeof dev->peer_num);
      std::memcpy(dev->peer_num, called.data(), called.size());
      dev->peer_len = static_cast<uint8_t>(called.size());
      std::memset(dev->room_id, 0, sizeof dev->room_id);
      std::memcpy(dev->room_id, called.data(), called.size());
      return 1;
    }
    case 4:
      // call_active is set by an arriving request and cleared when the caller gives up or times
      // out, so answering too late is refused here.
      if (dev->em_CallMode == 4 && dev->call_active)
        return SDK_Manage_SendCallHandle(peer.data(), peer.size(), own.data(), own.size(), 3);
      printf("Stauts error[CallMode=%d]\n", dev->em_CallMode);
      return 0;
    case 5:
      if (dev->em_CallMode == 3)
        return SDK_Manage_SendCallHandle(own.data(), own.size(), peer.data(), peer.size(), 0);
      printf("Stauts error: CallMode=%d]\n", dev->em_CallMode);
      return 0;
    case 6:
      if (dev->em_CallMode == 4)
        return SDK_Manage_SendCallHandle(peer.data(), peer.size(), own.data(), own.size(), 2);
      printf("CallMode=%d]\n", dev->em_CallMode);
      return 0;
    case 7:
      if (dev->em_CallMode == 3)
        return SDK_Manage_SendCallHandle(own.data(), own.size(), peer.data(), peer.size(), 1);
      printf("[CallMode=%d]\n", dev->em_CallMode);
      return 0;
    case 8:
      // Hanging up is possible from either side; only the order of the two numbers differs.
      if (dev->em_CallMode == 3)
        return SDK_Manage_SendCallHandle(own.data(), own.size(), peer.data(), peer.size(), 4);
      if (dev->em_CallMode == 4)
        return SDK_Manage_SendCallHandle(peer.data(), peer.size(), own.data(), own.size(), 4);
      printf("Unkown em_CallMode = %d !\n", dev->em_CallMode);
      return 0;
    case 9:
      // The number comes from the argument, not from peer_num, because the caller being turned
      // away is not the peer of the current call.
      return SDK_Manage_SendCallHandle(num, len, own.data(), own.size(), 5);
    default:
      printf("Unkown command !\n");
      return 0;
  }
}

namespace {
// Common entry for the host's commands: checks the number, runs the command and maps its 1 or 0 to
// 0 or -1. A failure also resets status and busy flag to idle. The length limit of 12 bounds what
// SDK_Manage_CallCmd copies into the peer and room fields.
int HostCallCmd(stCallNum* n, int cmd) {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  if (!n || !n->num || n->len > 12) {
    SDK_Manage_SetStatus(0, 0, 0);
    return -1;
  }
  if (SDK_Manage_CallCmd(dev, n->num, n->len, cmd)) return 0;
  SDK_Manage_SetStatus(0, 0, 0);
  return -1;
}
}  // namespace

int SDK_MsgHandle_CallHandle(stCallNum* n) {
  return HostCallCmd(n, 3);
}
int SDK_MsgHandle_AnswerHandle(stCallNum* n) {
  return HostCallCmd(n, 4);
}
int SDK_MsgHandle_GiveUpCall(stCallNum* n) {
  return HostCallCmd(n, 7);
}
int SDK_MsgHandle_HangUp(stCallNum* n) {
  return HostCallCmd(n, 8);
}
int SDK_MsgHandle_RejectAnswer(stCallNum* n) {
  return HostCallCmd(n, 6);
}

// Counterpart of SDK_Manage_SendCallHandle: applies a message from the other side to the local
// state and passes it on to the host. Returns 0 only when the message is too long or does not
// parse; a message that does not fit the current status is logged and still returns 1.
int SDK_Manage_OnCallHandle(const uint8_t* msg, int len, int way) {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  if (len > 128) {
    printf("buf is too short = %d", len);
    return 0;
  }
  sig::CallHandleMsg m;
  if (!sig::ParseServer(msg, len, &m)) {
    // The whole layout is checked before anything is acted on.
    printf("The length isn't the same [offset=%d len=%d]!\n", 0, len);
    return 0;
  }
  printf("Main call's num = %s\n", m.first.c_str());
  printf("Passive call's num = %s\n", m.second.c_str());
  std::lock_guard<CSysTools> g(dev->lock);
  const std::string& called = m.second;
  // Shared by ways 0 and 4. It acts only in status 3 and sets the status to 0, so a repeated
  // hang-up is logged and changes nothing.
  auto hang_up = [&] {
    printf("HangUp msg reached \n");
    if (dev->emTvpStatus != 3) {
      printf("expect Connectting: g_SysOpStatus=%d\n", dev->emTvpStatus.load());
      return;
    }
    SDK_Udp_StopMedia(dev);
    dev->emTvpStatus = 0;
    dev->call_active = 0;
    printf("finish call connect , because of the other  hang up  \n");
    if (SDK_Manage_SetBusy(0, 1)) {
      PostCallNum(emMsgType_HangUp, called.data(), called.size());
    } else {
      printf(" bool check fail  .....\n");
    }
    SDK_DlgRoute_LeaveNode(dev);
  };
  switch (way) {
    case 0:
      // A timeout that arrives after the call was connected is treated as a hang-up, because media
      // and node are then in use and must be released.
      if (dev->emTvpStatus == 3) {
        printf("maybe the peer has timeout \n");
        hang_up();
        break;
      }
      if (dev->emTvpStatus != 2) printf("emTvpStatus error = %d\n", dev->emTvpStatus.load());
      printf("finish call connect , main call have  timeout \n");
      dev->emTvpStatus = 0;
      dev->call_active = 0;
      if (SDK_Manage_SetBusy(0, 1))
        PostCallNum(emMsgType_CallTimeOut, called.data(), called.size());
      else
        printf(" bool check fail  .....\n");
      break;
    case 1:
      printf("finish call connect , because of the other  stop call \n");
      SDK_Manage_StopCallTimer(dev);
      dev->emTvpStatus = 0;
      dev->call_active = 0;
      // Here the calling number is reported, since it was the caller who gave up; the other ways
      // report the called number.
      if (SDK_Manage_SetBusy(0, 1))
        PostCallNum(emMsgType_GiveUpCall, m.first.data(), m.first.size());
      else
        printf(" bool check fail  .....\n");
      break;
    case 2:
      printf("finish call connect , because of the other  reject call \n");
      SDK_Manage_StopCallTimer(dev);
      dev->emTvpStatus = 0;
      dev->call_active = 0;
      if (SDK_Manage_SetBusy(0, 1))
        PostCallNum(emMsgType_RejectAnswer, called.data(), called.size());
      else
        printf(" bool check fail  .....\n");
      break;
    case 3:
      // An answer counts only while this device is still calling. One that crosses a timeout or a
      // give-up finds another status and is dropped.
      if (dev->emTvpStatus != 1) {
        printf("g_SysOpStatus error =%d \n", dev->emTvpStatus.load());
        break;
      }
      if (!dev->Alarmworkstatus) {
        printf("It's  abnormal status: Alarmworkstatus=%d\n", dev->Alarmworkstatus.load());
        break;
      }
      SDK_Manage_StopCallTimer(dev);
      // The timer is stopped and status 3 set before the room step starts, so that step runs with
      // the call already marked as connected.
      SDK_Manage_SetStatus(3, 1, 0);
      printf("calling connect ok  , the other have answered  the call  \n");
      SDK_Manage_RunRoomStep(dev);
      PostCallNum(emMsgType_CalledAnswer, called.data(), called.size());
      break;
    case 4:
      hang_up();
      break;
    case 5:
      printf("finish call connect , because of the other is busy  \n");
      if (!SDK_Manage_StopCallTimer(dev)) printf("Alarmworkstatus  : %d \n", dev->Alarmworkstatus.load());
      dev->emTvpStatus = 0;
      dev->call_active = 0;
      // The flag is cleared directly, without the check of SDK_Manage_SetBusy, so the busy event
      // is posted whatever the flag was.
      dev->b_UserBusyFlag = 0;
      PostCallNum(emMsgType_CalledBusy, called.data(), called.size());
      break;
    default:
      printf("a unkown call handle way !=====\n");
      break;
  }
  return 1;
}

// Handles an incoming call. An idle, logged-on device records the caller and enters status 2 for
// the host to answer or reject. Otherwise a logged-on device replies busy, and one that is not
// logged on stays silent.
void SDK_Manage_OnCallRequest(const sig::CallRequestArrived& req, const uint8_t* msg, int len) {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  std::lock_guard<CSysTools> g(dev->lock);
  const std::string own = OwnNumber(dev);
  int st = dev->emTvpStatus;
  if (st == 1 || st == 2 || st == 3 || dev->b_UserBusyFlag || !dev->logged_on) {
    // A request carrying the own number is this device's own call coming back, so its call timer
    // is stopped. The busy reply below is sent for it as well.
    if (req.caller == own) {
      printf("you are calling yourself......\n");
      SDK_Manage_StopCallTimer(dev);
    }
    printf("I'm busy...emTvpStatus=%d; b_UserBusyFlag=%d \n", st, dev->b_UserBusyFlag);
    if (dev->logged_on) {
      SDK_Manage_CallCmd(dev, req.caller.data(), static_cast<int>(req.caller.size()), 9);
    } else {
      printf("sys login hasn't completed, so we ignore it ....\n");
    }
    return;
  }
  // The raw message is copied, so it outlives the receive buffer that msg points to.
  dev->call_request.assign(msg, msg + len);
  std::memset(dev->peer_num, 0, sizeof dev->peer_num);
  std::memcpy(dev->peer_num, req.caller.data(), req.caller.size());
  dev->peer_len = static_cast<uint8_t>(req.caller.size());
  // These four values belong together: mode 4 with call_active lets command 4 answer, mode 4 alone
  // lets 6 reject and 8 hang up, and status 2 or the busy flag makes the next request get a busy
  // reply.
  dev->call_active = 1;
  dev->em_CallMode = 4;
  dev->emTvpStatus = 2;
  dev->b_UserBusyFlag = 1;
  PostCallNum(emMsgType_CallRequestArrived, req.caller.data(), req.caller.size());
}

void SDK_Manage_OnCallFail(stTVPhoneDev* dev, int reason) {
  switch (reason) {
    case 1:
      printf(" Called's number is invalid !\n");
      SDK_MsgRouter_Push(emMsgType_CalledIsInvalid, nullptr, 0, 0, nullptr, 0);
      break;
    case 2:
      printf("Called isn't online !\n");
      SDK_MsgRouter_Push(emMsgType_CalledNotOnline, nullptr, 0, 0, nullptr, 0);
      break;
    case 4:
      printf("Call not login system or invalid telephone number !\n");
      SDK_MsgRouter_Push(emMsgType_NoRightToCall, nullptr, 0, 0, nullptr, 0);
      break;
    default:
      printf("unkown fail reason = %d \n", reason);
      break;
  }
  // Every reason ends the call attempt, including unknown ones, for which the host gets no event.
  SDK_Manage_StopCallTimer(dev);
  SDK_Manage_SetStatus(0, 0, 0);
}

// Clears the call state after a lost peer (0), a lost server (1) or a failed logon (2). Reasons 0
// and 1 also tell the host. An unknown reason still ends the call but posts nothing.
void SDK_Manage_NetException(stTVPhoneDev* dev, const uint8_t* msg, int len, int reason) {
  if (len > 128) {
    printf("buf is too short = %d\n", len);
    return;
  }
  std::lock_guard<CSysTools> g(dev->lock);
  std::string lost;
  if (reason == 0) {
    if (!sig::ParseOtherLost(msg, len, &lost)) {
      printf("number is too long = %d\n", len);
      return;
    }
    printf("The lost device's num = %s\n", lost.c_str());
  } else if (reason == 1) {
    // With logged_on at 0, SDK_Manage_OnCallRequest ignores incoming calls without sending a busy
    // reply.
    dev->logged_on = 0;
    printf("server lost !\n");
  } else if (reason == 2) {
    dev->logged_on = 0;
    dev->emTvpStatus = 0;
    dev->call_active = 0;
    dev->b_UserBusyFlag = 0;
    printf("login on server fail !\n");
    return;
  } else {
    printf("unkown except em_Reason = %d\n", reason);
  }
  // What has to be undone depends on the phase: a connected call has media and a node to release,
  // an outgoing one that is not yet answered has only its timer.
  if (dev->emTvpStatus == 3) {
    dev->emTvpStatus = 0;
    SDK_Udp_StopMedia(dev);
    SDK_DlgRoute_LeaveNode(dev);
  } else if (dev->emTvpStatus == 1) {
    printf("sys is oncalling \n");
    SDK_Manage_StopCallTimer(dev);
  }
  dev->emTvpStatus = 0;
  dev->call_active = 0;
  dev->b_UserBusyFlag = 0;
  if (reason == 0) {
    printf("finish call connect , because of the other lost............. \n");
    PostCallNum(emMsgType_PeerDisconnect, lost.data(), lost.size());
  } else if (reason == 1) {
    SDK_MsgRouter_Push(emMsgType_NetDisconnect, nullptr, 0, 0, nullptr, 0);
  }
}

void SDK_Manage_RunRoomStep(stTVPhoneDev* dev) {
  dev->download_started = 0;
  SDK_DlgRoute_Run(dev);
}

// The current build sends the built request unchanged. The older ones are cut together from it: 57
// common bytes, then for August 2 * 512 bytes of URLs, then everything from byte 2122. The
// test-server part thus starts at offset 1081 in the August layout and at 57 in the June one.
sig::Bytes SDK_Manage_CreateNodeBytes(const stTVPhoneDev* dev, const sig::CreateNodeReq& r) {
  sig::Bytes b = sig::Build(r);
  if (!kOlderBuild || b.empty()) return b;
  // The older builds share the first 57 bytes; the August build then carries its two URLs in
  // 512-byte fields, the June build nothing; the test-server count and list follow, as they
  // stand from byte 2122 on in the current build's request.
  constexpr size_t kCommon = 57, kUrlField = 512, kTestServers = 2122;
  sig::Bytes o(b.begin(), b.begin() + kCommon);
  if (!kJuneBuild) {
    for (const char* url : {dev->rtmp_push_url, dev->rtmp_get_url}) {
      // n is at most 512, so the padding count cannot go below zero. A URL of 30 characters is
      // followed by 482 zero bytes; one that fills the field has no terminator.
      size_t n = strnlen(url, kUrlField);
      o.insert(o.end(), url, url + n);
      o.insert(o.end(), kUrlField - n, 0);
    }
  }
  o.insert(o.end(), b.begin() + kTestServers, b.end());
  return o;
}

// Asks the server to create a node, describing this device's public and local address and the room
// settings. Returns the result of the send, not of the creation.
int SDK_Manage_CreateComuNode(stTVPhoneDev* dev) {
  SDK_Net_GetLocalIp(&dev->net);
  sig::CreateNodeReq r;
  r.own = OwnNumber(dev);
  r.nat_type = dev->room.nat_type;
  r.public_ip = dev->room.public_ip;
  r.public_port = dev->room.public_port;
  r.local_ip = SDK_Net_LocalIp(&dev->net).substr(0, 15);
  r.local_port = dev->av_udp_port;
  r.create_cnt = dev->create_cnt;
  const stRoomSettings& s = dev->settings;
  r.is_auto_connect = s.is_auto_connect;
  r.is_live = s.is_live;
  r.is_record = s.is_record;
  r.max_w = static_cast<uint32_t>(s.max_video_w);
  r.max_h = static_cast<uint32_t>(s.max_video_h);
  r.lock_whiteboard = s.is_lock_whiteborad;
  // Bit 0 carries the room type and vip is placed above it: vip 1 with room_type 1 gives 3, vip 0
  // with room_type 1 gives 1.
  r.room_type = static_cast<uint8_t>(s.vip * 2 + (s.room_type & 1));
  // The clamp keeps the count within the eight URL slots, which the print loop below relies on: -1
  // becomes 0 and 12 becomes 8.
  r.url_cnt = static_cast<uint32_t>(std::max(0, std::min(8, s.live_push_url_cnt)));
  for (int i = 0; i < 8; ++i)
    r.urls[i] = NumStr(s.live_push_url[i], 255);
  printf("[port]: CreateComuNode--ip[%s],port[%d],port[%d]\r\n", r.local_ip.c_str(), r.local_port,
         r.public_port);
  printf("create room_type=0x%x\n", r.room_type);
  for (uint32_t i = 0; i < r.url_cnt; ++i)
    printf("end push url[%d]: %s\n", i, r.urls[i].c_str());
  sig::Bytes b = SDK_Manage_CreateNodeBytes(dev, r);
  printf("SDK_Manage_CreateComuNode--len[%d]\r\n", static_cast<int>(b.size()));
  printf("CreateComuNode: publicip=%s; port=%d\n", r.public_ip.c_str(), r.public_port);
  return SDK_TcpClient_Send(&dev->tcp, b);
}

// Joins an existing node. The address fields match those of SDK_Manage_CreateComuNode, but the
// node id and rtr are added and the count comes from create_cnt_num instead of create_cnt.
int SDK_Manage_LoginComuNode(stTVPhoneDev* dev) {
  SDK_Net_GetLocalIp(&dev->net);
  sig::LogonNodeReq r;
  r.node_id = NumStr(dev->room.commun_id, 11);
  r.own = OwnNumber(dev);
  r.nat_type = dev->room.nat_type;
  r.public_ip = dev->room.public_ip;
  r.public_port = dev->room.public_port;
  r.local_ip = SDK_Net_LocalIp(&dev->net).substr(0, 15);
  r.local_port = dev->av_udp_port;
  r.create_cnt = dev->create_cnt_num;
  r.rtr = dev->rtr;
  printf("szCommunNodeId=%s; pcommuidlen=%u\n", r.node_id.c_str(), static_cast<unsigned>(r.node_id.size()));
  printf("publicip=%s; port=%d\n", r.public_ip.c_str(), r.public_port);
  printf("[port]: szLocalIp=%s; usLocalUdpPort=%d[%d]\n", r.local_ip.c_str(), r.local_port, r.local_port);
  printf("create_cnt_num=%d\n", r.create_cnt);
  sig::Bytes b = sig::Build(r);
  printf("SDK_Manage_LoginComuNode--len[%d]\r\n", static_cast<int>(b.size()));
  return SDK_TcpClient_Send(&dev->tcp, b);
}

// Tells the server that this device leaves its current node. The call-ending paths ignore the
// result, so a failed send does not keep the call from being cleared.
int SDK_DlgRoute_LeaveNode(stTVPhoneDev* dev) {
  sig::Bytes b = sig::BuildLeaveNode(NumStr(dev->room.commun_id, 11));
  if (!SDK_TcpClient_Send(&dev->tcp, b)) {
    printf(" bool check fail  .....\n");
    return 0;
  }
  return 1;
}

// Reports the node id for the current call; both numbers, rtr and call_tag accompany it. The id is
// cut to 11 characters, as in the logon and leave requests.
int SDK_Manage_SendCommunId(stTVPhoneDev* dev, const char* node_id) {
  printf("send commun id = %s\n", node_id);
  sig::CommunIdReport r{OwnNumber(dev),  PeerNumber(dev), NumStr(node_id, 11),
                        dev->create_cnt, dev->rtr,        dev->call_tag};
  sig::Bytes b = sig::Build(r);
  SDK_ASSERT(!b.empty(), "sdk_manage.cpp");
  return SDK_TcpClient_Send(&dev->tcp, b);
}

void SDK_Manage_StartNatSend(stTVPhoneDev* dev) {
  if (!SDK_Udp_Start()) printf("start nat send fail !\n");
}
void SDK_Manage_StopNatSend(stTVPhoneDev* dev) {
  SDK_Udp_Close();
}

void SDK_Udp_StopMedia(stTVPhoneDev* dev) {
  // Cleared before the pause, so that code watching the flag can stop before its connection is
  // closed below.
  dev->media_running = 0;
  // Real time for the sends under way to finish (the SDK tick may be a simulated clock).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  SDK_P2PInf_Close(dev, 1);
  SDK_DeskQueue_Discard();  // the call is over: what it did not send belongs to no one now
  // Stopping the transfer before clearing the buffer avoids new video data arriving in a buffer
  // that has just been emptied.
  SDK_Video_StopTrans();
  SDK_Video_ClearBuffer();
}
