// The protocol thread takes whole messages out of the signalling ring buffer and parses the
// server's answers (byte 0 = 5, 6 or 9); every other message goes to the room commands.
//
// Each handler parses and checks the whole layout before it acts: a message of the wrong
// length or with a text longer than its field is logged and dropped.
#include <cstring>

#include "sdk_media.h"

namespace sig = ostrel::sig;

namespace {

// Changes no state. Because it returns void, a handler can log and leave in one statement with
// "return Drop(...)".
void Drop(const char* what, int len) {
  printf("netmsg: malformed %s dropped: len=%d\n", what, len);
}

// Zeroes the whole field, then copies at most cap - 1 bytes, so the result is terminated and no
// tail of a longer old value remains. With a 16-byte field, a 20-character text keeps its first 15
// characters. cap must be at least 1, since cap - 1 would wrap around at 0.
void CopyText(char* dst, size_t cap, const std::string& s) {
  std::memset(dst, 0, cap);
  std::memcpy(dst, s.data(), std::min(s.size(), cap - 1));
}

// Results up to 1 count as accepted and start the NAT sending that OnLoginComplete later stops; 1
// also brings a replacement for the own number. Anything higher ends in a failure message to the
// host.
void OnLoginResult(stTVPhoneDev* dev, const uint8_t* m, int len) {
  printf("netmsg: VerifyResult2\n");
  sig::LoginResult r;
  if (!sig::Parse(m, len, &r)) return Drop("VerifyResult2", len);
  if (r.result <= 1) {
    printf("On login, please wait..........................!\n");
    // The reset keeps values of an earlier login from surviving, and valid is set only after the
    // address and both ports are filled in.
    dev->nat = stNatServer{};
    CopyText(dev->nat.ip, sizeof dev->nat.ip, r.nat_ip);
    dev->nat.port0 = r.port0;
    dev->nat.port1 = r.port1;
    dev->nat.valid = 1;
    printf("NAT IP = %s\n", dev->nat.ip);
    printf("Port 0= %d\n", r.port0);
    printf("Port 1= %d\n", r.port1);
    if (r.result == 1) {
      printf("telnum chang form[%s] to [%s] \n", dev->tel_num, r.new_number.c_str());
      CopyText(dev->tel_num, sizeof dev->tel_num, r.new_number);
      // Measured on the stored copy, not on r.new_number, so the length still matches if CopyText
      // had to cut the text. OnSwitchWay and OnReloginRsp rebuild the number from this pair.
      dev->tel_num_len = static_cast<uint8_t>(strlen(dev->tel_num));
      // The host gets a fixed 12 bytes: up to 11 characters and at least one closing zero. An
      // 8-character number is followed by four zeros.
      char num12[12] = {0};
      std::memcpy(num12, r.new_number.data(), std::min<size_t>(r.new_number.size(), 11));
      SDK_MsgRouter_Push(emMsgType_NumHasBeenChanged, nullptr, 0, 0, num12, 12);
    }
    SDK_Manage_StartNatSend(dev);
    printf("LoginResult OK===========!\n");
    return;
  }
  printf("tvphone login fail ; Result=%d !\n", r.result);
  // Maps the server's result to the host's code: 2, 3, 5 and 6 become 1, 2, 4 and 5. All other
  // values, 4 included, become 3.
  int v = r.result == 2 ? 1 : r.result == 3 ? 2 : r.result == 5 ? 4 : r.result == 6 ? 5 : 3;
  SDK_MsgRouter_Push(emMsgType_LogonFail, nullptr, 0, v, nullptr, 0);
}

void OnLoginComplete(stTVPhoneDev* dev, const uint8_t* m, int len) {
  printf("netmsg: LoginComplete\n");
  // Comes before the parse, so the NAT sending ends even if the message is then dropped.
  SDK_Manage_StopNatSend(dev);
  sig::LoginComplete c;
  if (!sig::Parse(m, len, &c)) return Drop("LoginComplete", len);
  printf("%s\n", c.nat_type ? "NT_CONE" : "NT_SYMMETRIC");
  printf("login time: %s\n", c.login_time.c_str());
  printf("SDK_Protocol_NatInfoUnpack--data-len[%d]\r\n", c.extra);
  for (const auto& s : c.servers)
    printf("SDK_Protocol_NatInfoUnpack1--Sever[%s],Port[%d]\r\n", s.ip.c_str(), s.port);
  dev->room.nat_type = c.nat_type;
  CopyText(dev->room.public_ip, sizeof dev->room.public_ip, c.public_ip);
  dev->room.public_port = c.public_port;
  CopyText(dev->login_time, sizeof dev->login_time, c.login_time);
  // The test state is cleared before the new list goes in, and set again once the list is in
  // place.
  dev->room.test_cnt = 0;
  dev->room.tested = 0;
  dev->test_servers = c.servers;
  // The speed test measures nothing; it only marks the list tested.
  dev->room.tested = 1;
  // An empty server list is accepted, so element 0 may be read only after this check.
  if (!c.servers.empty())
    printf("SDK_Protocol_TestSpeed_Proc--sever[%s],port[%d],rate[%d%%]\r\n", c.servers[0].ip.c_str(),
           c.servers[0].port, 100);
  dev->logged_on = 1;
  // A bad-network mark from an earlier room must not hide later disconnects.
  dev->net_bad = 0;
  // The length includes the closing zero: a 19-character time is pushed as 20 bytes.
  SDK_MsgRouter_Push(emMsgType_LogonSuccess, nullptr, 0, 0, dev->login_time, strlen(dev->login_time) + 1);
  printf("login comlete..................................\n");
}

// Takes effect only in status 1. In any other status the message is consumed without touching the
// call fields or starting the timer.
void OnCalling_(stTVPhoneDev* dev, const uint8_t* m, int len) {
  printf("netmsg: OnCalling\n");
  sig::OnCalling c;
  if (!sig::Parse(m, len, &c)) return Drop("OnCalling", len);
  if (dev->emTvpStatus != 1) {
    printf("We aren't in OnCalling status.................!\n");
    return;
  }
  CopyText(dev->called_ip, sizeof dev->called_ip, c.ip);
  dev->called_port = c.port;
  dev->call_tag = c.tag;
  dev->em_CallMode = 3;
  dev->call_active = 1;
  SDK_Manage_StartCallTimer(dev);
  SDK_MsgRouter_Push(emMsgType_OnCalling, nullptr, 0, 0, nullptr, 0);
}

void OnCallRequestArrived(stTVPhoneDev* dev, const uint8_t* m, int len) {
  printf("netmsg: CallRequestArrived\n");
  sig::CallRequestArrived c;
  if (!sig::Parse(m, len, &c)) return Drop("CallRequestArrived", len);
  printf("A calling request has arrivaled ========\n");
  dev->call_tag = c.tag;
  SDK_Manage_OnCallRequest(c, m, len);
}

void OnRouteServerInfo(stTVPhoneDev* dev, const uint8_t* m, int len) {
  printf("netmsg: RouteServerInfo\n");
  sig::RouteServerInfo r;
  if (!sig::Parse(m, len, &r)) {
    printf("error msg datalen=%d is too long \n", len);
    return;
  }
  // Only the room server's address and port are stored; no step is started from here.
  CopyText(dev->room.ip, sizeof dev->room.ip, r.ip);
  dev->room.port = r.port;
  printf("login server info IP=%s; Port=%d\n", dev->room.ip, r.port);
}

void OnInformCommunId(stTVPhoneDev* dev, const uint8_t* m, int len) {
  printf("netmsg: InformCommunId\n");
  sig::InformCommunId c;
  if (!sig::Parse(m, len, &c)) return Drop("InformCommunId", len);
  printf("comuid=%s\n", c.node_id.c_str());
  printf(">>>create_cnt_num=%d\n", c.create_cnt);
  // The id and both values are stored before the room step runs, because that step is handed
  // nothing but dev.
  CopyText(dev->room.commun_id, sizeof dev->room.commun_id, c.node_id);
  dev->create_cnt_num = c.create_cnt;
  dev->rtr = c.rtr;
  SDK_Manage_RunRoomStep(dev);
}

// Serves both the switch request and its confirmation, which share one layout. Only the request is
// answered, with the own number first and the peer's second; answering a confirmation too could
// keep two ends replying to each other. Both mark the relay as running.
void OnSwitchWay(stTVPhoneDev* dev, const uint8_t* m, int len, uint8_t cmd) {
  printf(cmd == sig::kSrvSwitchWay ? "msg SwitchTransWay\n" : "msg SwitchTransWayOK\n");
  sig::SwitchWayMsg s;
  if (!sig::ParseServer(m, len, &s)) return Drop("SwitchTransWay", len);
  if (cmd == sig::kSrvSwitchWay) {
    printf("<p2p->relay>: myself=%s; peer=%s\n", s.second.c_str(), s.first.c_str());
    sig::SwitchWayMsg ok{sig::kReqSwitchWayOk, std::string(dev->tel_num, dev->tel_num_len),
                         std::string(dev->peer_num, dev->peer_len)};
    SDK_TcpClient_Send(&dev->tcp, sig::BuildRequest(ok));
  }
  SDK_P2PInf_MarkRelayRunning(dev);
}

// Success in status 3 keeps the connection and returns early. A refusal in status 3 ends the call
// locally, then forces a reconnect; in any other status only the reconnect is forced.
void OnReloginRsp(stTVPhoneDev* dev, const uint8_t* m, int len) {
  printf("[relogin]: enter SDK_Protocol_ReLogin_InCall_Rsp\n");
  uint8_t result = 0;
  if (!sig::ParseResultByte(m, len, sig::kSrvReloginRsp, &result)) return Drop("ReLogin_InCall_Rsp", len);
  // Cleared whatever the result. The receive thread records the time of a loss only when no
  // relogin is pending, so a mark left here would make the next loss keep the old time.
  dev->tcp.relogin_pending = 0;
  // A relogin in a call reports no disconnect, so none is left to ignore.
  dev->ignore_next_disconnect = 0;
  if (dev->emTvpStatus != 3) {
    printf("[relogin]: status =%d : don't meet the Connectting\n", dev->emTvpStatus.load());
  } else if (result) {
    printf("[relogin]: relogin is ok \n");
    SDK_MsgRouter_Push(emMsgType_ReLogin, nullptr, 0, 0, nullptr, 0);
    // The server resends the members (0x62 ... 0x65): the compositor's map is rebuilt from them.
    if (!kOlderBuild) SDK_OL_SyncUserInfo(true);
    NetChange(dev);
    SDK_Video_ClearReceived();
    return;
  } else {
    printf("[relogin]: relogin fail: so to hangup \n");
    std::string own(dev->tel_num, dev->tel_num_len), peer(dev->peer_num, dev->peer_len);
    // Builds the hang-up message the server would have sent and passes it through the usual call
    // handler. Way 4 is what SDK_Protocol_Parse derives from command 0x14 (0x14 - 0x10). In call
    // mode 4 the own number comes first, otherwise the peer's.
    sig::CallHandleMsg h;
    h.way = 4;
    h.first = dev->em_CallMode == 4 ? own : peer;
    h.second = dev->em_CallMode == 4 ? peer : own;
    sig::Bytes b = sig::BuildServer(h);
    SDK_Manage_OnCallHandle(b.data(), static_cast<int>(b.size()), 4);
    printf("[relogin]: ready to send net-disconnect msg to ui ....... \n");
    SDK_MsgRouter_Push(emMsgType_NetDisconnect, nullptr, 0, 0, nullptr, 0);
    printf("[relogin]: relogin fail: so to reconnect \n");
  }
  // SDK_TcpClient_NeedReconnect honours this mark even while the connection is still running,
  // unlike the plain reconnect flag.
  SDK_TcpClient_SetForceReconnect(&dev->tcp);
}

// Holds proto_lock while it checks proto_run and reads the ring buffer. A message's length has two
// bytes, so it is at most 65535 and fits the 524288-byte buffer.
void SDK_Protocol_RecvData(stTVPhoneDev* dev) {
  SDK_ThreadBanner("sdk_net_protocol.cpp", "SDK_Protocol_RecvData", __LINE__);
  std::vector<uint8_t> buf(524288);
  dev->proto_lock.Lock();
  while (dev->proto_run) {
    if (dev->comm.Used() < 2) {
      // The 200 ms limit makes the loop look at proto_run and the buffer again even if no signal
      // comes.
      dev->proto_event.Wait(dev->proto_lock, 200);
      continue;
    }
    uint8_t hdr[2];
    dev->comm.Read(hdr, 2);
    // Low byte first: 0x2C 0x01 gives 300.
    uint32_t l = hdr[0] | hdr[1] << 8;
    // A shortfall is taken as a broken stream, not as a message still arriving. With no marker to
    // find the next length prefix, the whole buffer is discarded.
    if (dev->comm.Used() < l) {
      printf("------------------------------maybe there is a error Retlen=%d  DataLen=%d!\n", l,
             dev->comm.Used());
      dev->comm.Reset();
      continue;
    }
    dev->comm.Read(buf.data(), l);
    printf("receive a message: len=%d\n", l);
    // Handling runs without proto_lock, so a slow handler does not block SDK_Protocol_Exit from
    // taking it, and this thread never holds it while taking dev->lock.
    dev->proto_lock.Unlock();
    // 0 means "not a server answer". Dropped and unknown server messages return 1 and so do not
    // reach the room commands.
    if (!SDK_Protocol_Parse(dev, buf.data(), static_cast<int>(l)))
      Cmd_Online(buf.data(), static_cast<int>(l));
    fflush(stdout);
    dev->proto_lock.Lock();
  }
  dev->proto_lock.Unlock();
  printf("ready to exit SDK_Protocol_RecvData thread .....\n");
  printf("exit thread===========SDK_Protocol_RecvData\n");
}

}  // namespace

// A call while the thread runs changes nothing and reports success. The flag must be set before
// the thread starts, or its loop could end at once. After a stop, SDK_Protocol_Exit must have
// joined the old thread, since assigning over a joinable std::thread terminates the process.
int SDK_Protocol_Init(stTVPhoneDev* dev) {
  if (dev->proto_run) return 1;
  dev->proto_run = 1;
  dev->proto_thread = std::thread(SDK_Protocol_RecvData, dev);
  return 1;
}

// Clears the flag, wakes the thread and waits for it; a message being handled is finished first.
// Do not call it from the protocol thread or while holding dev->lock: a handler may need that
// lock, and the join would then never return.
void SDK_Protocol_Exit(stTVPhoneDev* dev) {
  printf("SDK_Protocol_Exit[0] \n");
  {
    std::lock_guard<CSysTools> g(dev->proto_lock);
    dev->proto_run = 0;
  }
  dev->proto_event.Signal();
  printf("SDK_Protocol_Exit[1] \n");
  if (dev->proto_thread.joinable()) dev->proto_thread.join();
  printf("SDK_Protocol_Exit[2] --- end \n");
}

// Returns 1 when the message is consumed, even if it was dropped, and 0 when the caller should
// pass it on. The length check also makes reading bytes 0 and 1 valid.
int SDK_Protocol_Parse(stTVPhoneDev* dev, const uint8_t* m, int len) {
  if (!m || len <= 1) {
    printf("input parameter is error !\n");
    return 0;
  }
  if (m[0] != 5 && m[0] != 6 && m[0] != 9) {
    printf("transfer dir is err  transferDir=0x%x\n", m[0]);
    return 0;
  }
  std::string t = SDK_AscTime();
  // An asctime text ends in a newline, which would split the log line; pop_back on an empty string
  // is undefined.
  if (!t.empty()) t.pop_back();
  printf("[%s]: a msg reached: cmd=0x%x\n", t.c_str(), m[1]);
  if (len > static_cast<int>(sig::kMaxServerMsg)) {
    printf("buf is too short = %d\n", len);
    return 1;
  }
  // The handlers change dev without locking it themselves, relying on this lock. Some take the
  // connection's lock inside it, for example through SDK_TcpClient_Send, so code holding the
  // connection's lock must not wait for dev->lock.
  std::lock_guard<CSysTools> g(dev->lock);
  const uint8_t cmd = m[1];
  switch (cmd) {
    case sig::kSrvLoginResult:
      OnLoginResult(dev, m, len);
      break;
    case sig::kSrvLoginComplete:
      OnLoginComplete(dev, m, len);
      break;
    case sig::kSrvCallRequestFail: {
      printf("netmsg: CallRequestFail\n");
      sig::CallRequestFail f;
      if (!sig::Parse(m, len, &f)) {
        Drop("CallRequestFail", len);
        break;
      }
      SDK_Manage_OnCallFail(dev, f.reason);
      break;
    }
    case sig::kSrvOnCalling:
      OnCalling_(dev, m, len);
      break;
    case sig::kSrvCallRequestArrived:
      OnCallRequestArrived(dev, m, len);
      break;
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x14:
    case 0x15: {
      // Indexed by cmd - 0x10, so the order must follow the command values: 0x13 gives entry 3,
      // "AnswerCall". The same difference is the way passed to SDK_Manage_OnCallHandle.
      static const char* names[] = {"CallingTimeOut", "StopCalling", "RejectCalling",
                                    "AnswerCall",     "HangUpCall",  "ImBusy"};
      printf("netmsg: %s\n", names[cmd - 0x10]);
      if (cmd == 0x14) dev->updaterouter = 1;
      SDK_Manage_OnCallHandle(m, len, cmd - 0x10);
      break;
    }
    case sig::kSrvOtherLost:
      printf("netmsg: OtherLost\n");
      dev->updaterouter = 1;
      // Reason 0 comes with the server's message; a loss of the own connection reaches the same
      // function with no message and reason 1.
      SDK_Manage_NetException(dev, m, len, 0);
      break;
    case sig::kSrvRouteServerInfo:
      OnRouteServerInfo(dev, m, len);
      break;
    case sig::kSrvInformCommunId:
      OnInformCommunId(dev, m, len);
      break;
    case sig::kSrvSwitchWay:
    case sig::kSrvSwitchWayOk:
      OnSwitchWay(dev, m, len, cmd);
      break;
    case sig::kSrvApplyResult: {
      sig::ApplyResult a;
      if (!sig::Parse(m, len, &a)) {
        Drop("apply result", len);
        break;
      }
      printf("num=%s\n", a.number.c_str());  // the SN holds the password and is never logged
      printf(a.result == 0 ? "apply success \n" : "apply fail \n");
      SDK_MsgRouter_Push(emMsgType_ApplyResult, nullptr, 0, 0, m, len);
      break;
    }
    case sig::kSrvVersion: {
      std::string v;
      if (!sig::ParseVersion(m, len, &v)) {
        Drop("version", len);
        break;
      }
      printf("the system verno: %.8s\n", v.c_str());
      // Skips the two header bytes and pushes exactly 8 bytes without a closing zero, hence the
      // %.8s in the log line above.
      SDK_MsgRouter_Push(emMsgType_VerNo, nullptr, 0, 0, m + 2, 8);
      break;
    }
    case sig::kSrvModifyPwdResult: {
      uint8_t r;
      if (!sig::ParseResultByte(m, len, cmd, &r)) {
        Drop("modify result", len);
        break;
      }
      printf(r == 0 ? "Modify password success \n" : "Modify password fail \n");
      SDK_MsgRouter_Push(emMsgType_ModifyPassWordResult, nullptr, 0, 0, m, len);
      break;
    }
    case sig::kSrvSearchPwdResult: {
      sig::SearchPwdResult r;
      if (!sig::Parse(m, len, &r)) {
        Drop("search result", len);
        break;
      }
      if (r.result == 0) {
        // The explicit length keeps all four bytes even if one is zero. A failed search leaves the
        // previous code in place, and the host is told either way.
        dev->verify_code.assign(reinterpret_cast<const char*>(r.code.data()), 4);
        printf("Search password success \n");
      } else {
        printf("Search password fail \n");
      }
      SDK_MsgRouter_Push(emMsgType_SearchPassWordResult, nullptr, 0, 0, m, len);
      break;
    }
    case sig::kSrvForceOff:
      if (!sig::ParseBare(m, len, cmd)) {
        Drop("forced log-off", len);
        break;
      }
      // Done before the host is told and the transport closed: the receive thread starts a relogin
      // only when this value is 1, so a later loss is treated as a plain disconnect.
      SDK_TcpClient_SetAutoLogIn(&dev->tcp, 0);
      SDK_MsgRouter_Push(emMsgType_ForceLineOff, nullptr, 0, 0, m, len);
      printf("oh, my god; myself is forced to lienoff, so to close trans-protocol !\n");
      SDK_P2PInf_CloseTransProtocol_Before_ExitRoom();
      break;
    case sig::kSrvRegisterResult: {
      uint8_t r;
      if (!sig::ParseResultByte(m, len, cmd, &r)) {
        Drop("register result", len);
        break;
      }
      // The host gets just the result byte here, not the whole message as with the password
      // results.
      SDK_MsgRouter_Push(emMsgType_RegisterEmailAndPhoneResult, nullptr, 0, 0, &r, 1);
      break;
    }
    case sig::kSrvKickOff: {
      printf("recived KickOff info........\n");
      if (!sig::ParseBare(m, len, cmd)) {
        Drop("kick-off", len);
        break;
      }
      char num12[12] = {0};
      // The same 12-byte form as in OnLoginResult: at most 11 characters, zero-filled.
      std::memcpy(num12, dev->tel_num, std::min<size_t>(dev->tel_num_len, 11));
      SDK_MsgRouter_Push(emMsgType_KickOffUser, nullptr, 0, 0, num12, 12);
      printf("oh, my god; myself is kicked-off, so to close trans-protocol !\n");
      SDK_P2PInf_CloseTransProtocol_Before_ExitRoom();
      break;
    }
    // Listed so that this command is consumed silently instead of being logged as unknown.
    case sig::kSrvIgnored:
      break;
    case sig::kSrvReloginRsp:
      OnReloginRsp(dev, m, len);
      break;
    default:
      printf("netmsg: This is a unkown network message: 0x%x !\n", cmd);
      break;
  }
  return 1;
}
