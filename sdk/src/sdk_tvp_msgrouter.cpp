// Host messages: the queue, the router thread that delivers them to the host's callback, and
// the dispatcher of TVP_SEND_Msg.
//
// Posting never blocks the posting thread beyond one short lock. Delivery runs on the router
// thread only, in posting order, and holds no SDK lock while the host callback runs.
#include <cstring>
#include <deque>
#include <memory>

#include "sdk_internal.h"

namespace {

struct SDK_MsgRouter_Node {
  int type = 0;
  uint8_t short_data[12] = {0};
  uint8_t short_len = 0;
  int value = 0;
  std::vector<uint8_t> long_data;
  bool has_long = false;
};

struct Router {
  std::mutex lock;
  std::condition_variable cv;
  std::deque<std::unique_ptr<SDK_MsgRouter_Node>> queue;
  bool delivering = false;
  std::thread thread;
};

Router& R() {
  static Router* r = new Router;  // lives until the process ends
  return *r;
}

const char* const kNames[70] = {"ApplyTelNum",
                                "ApplyTelNumForSoftClient",
                                "ApplyResult",
                                "NumHasBeenChanged",
                                "LogonSuccess",
                                "LogonFail",
                                "NetDisconnect",
                                "StartupCal",
                                "GiveUpCall",
                                "HangUp",
                                "CalledIsInvalid",
                                "CalledNotOnline",
                                "CalledBusy",
                                "CallTimeOut",
                                "RejectAnswer",
                                "CalledAnswer",
                                "PeerDisconnect",
                                "NoRightToCall",
                                "CallRequestArrived",
                                "BeAskedToReCall",
                                "VerNo",
                                "SwitchNet",
                                "OnCalling",
                                "ModifyPassWord",
                                "ModifyPassWordResult",
                                "SearchPassWord",
                                "SearchPassWordResult",
                                "VerifyCode",
                                "VerifyCodeResult",
                                "ForceLineOff",
                                "RegisterEmailAndPhone",
                                "RegisterEmailAndPhoneResult",
                                "IsUseWifi",
                                "IsVideoOn",
                                "TryFastLogOn",
                                "PeerVideoStatus",
                                "SysNotLogin",
                                "StatusError",
                                "MemberOnLine",
                                "MemberOffline",
                                "MemberAuthorize",
                                "MemberDeauthorize",
                                "MemberRaiseHands",
                                "MemberRoomStatus",
                                "Live_PrivateMsg",
                                "Live_LeaveLive",
                                "ReLogin",
                                "Result",
                                "TeacherLeave",
                                "OnLineUserCnt",
                                "DeskQualityAdjust",
                                "DeskEncCtrl",
                                "DeskEncQp",
                                "MicEnergy",
                                "DataTransError",
                                "NetIsBad",
                                "RecoverDataTrans",
                                "RunLog",
                                "SyncInfoFromServer",
                                "PrivateRoom",
                                "SendSpeed",
                                "ReName",
                                "RecvVideoTimeout",
                                "ChangYuvSize",
                                "SetLineStatus",
                                "SwtichVideoPos",
                                "ReloginSyncInfoEnd",
                                "SetVideoSize",
                                "CurSpeakerIdInfo",
                                "KickOffUser"};
constexpr int kMsgTypeCount = emMsgType_KickOffUser + 1;
static_assert(sizeof kNames / sizeof kNames[0] == kMsgTypeCount, "one name per message type");

std::string FullName(int type) {
  const char* n = SDK_MsgTypeName(type);
  return n ? n : "unknown";
}

int MapApplyResult(uint8_t r) {
  if (r == 0) return 0;
  if (r == 5 || r == 6) return 1;
  if (r == 3) return 2;
  if (r == 4) return 3;
  return 4;
}

// Payload length of the result messages that are delivered with a fixed length.
int FixedLength(int type) {
  switch (type) {
    case emMsgType_ModifyPassWordResult:
      return 3;
    case emMsgType_SearchPassWordResult:
      return 7;
    case emMsgType_VerifyCodeResult:
    case emMsgType_RegisterEmailAndPhoneResult:
      return 1;
    default:  // emMsgType_IsVideoOn, emMsgType_PeerVideoStatus
      return 4;
  }
}

void Deliver(SDK_MsgRouter_Node* node) {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  TVP_MsgCallback cb = dev->cb;
  void* user = dev->user;
  const int type = node->type;
  const bool is_call_msg = type == emMsgType_GiveUpCall || type == emMsgType_HangUp ||
                           (type >= emMsgType_CalledBusy && type <= emMsgType_PeerDisconnect) ||
                           type == emMsgType_CallRequestArrived;
  if (!is_call_msg && node->short_len != 0) {
    SDK_ASSERT(false, "sdk_tvp_msgrouter.cpp");
  }
  void* ld = node->has_long ? node->long_data.data() : nullptr;
  int ll = node->has_long ? static_cast<int>(node->long_data.size()) : 0;
  if (kOlderBuild && type >= emMsgType_ChangYuvSize) {  // the older builds know no message types from 63 on
    printf("can't handle msgtype = %d \n", type);
    return;
  }

  switch (type) {
    case emMsgType_ApplyResult: {
      if (!node->has_long || node->long_data.size() < 35) {
        printf("can't handle msgtype = %d \n", type);
        return;
      }
      int v = node->long_data[34];
      printf("ApplyResult = %d\n", v);
      int mapped = MapApplyResult(static_cast<uint8_t>(v));
      cb(type, &mapped, 4, user);
      return;
    }
    case emMsgType_NumHasBeenChanged:
      if (ll < 12) return;
      cb(type, ld, 12, user);
      return;
    case emMsgType_LogonSuccess: {
      bool do_call = false;
      char room[13] = {0};
      {
        std::lock_guard<CSysTools> g(dev->lock);
        if (dev->auto_call) {
          dev->auto_call = 0;
          std::memcpy(room, dev->room_id, 12);
          do_call = room[0] != 0;
          printf("[relogin] ready to send auto call msg: %s\n", room);
        }
      }
      if (do_call) {
        stCallNum n{room, static_cast<uint8_t>(strlen(room))};
        SDK_MsgRouter_Send(emMsgType_StartupCal, &n, sizeof(stCallNum));
      }
      cb(type, ld, ll, user);
      return;
    }
    case emMsgType_LogonFail: {
      int v = node->value;
      cb(type, &v, 4, user);
      return;
    }
    case emMsgType_NetDisconnect:
      if (dev->ignore_next_disconnect.exchange(0)) {
        printf("[relogin] ignore disconnect msg.......\n");
        return;
      }
      dev->auth_state = 0;
      printf("oh, my god; net is disconnect, so to close trans-protocol !\n");
      SDK_P2PInf_CloseTransProtocol_Before_ExitRoom();
      cb(type, nullptr, 0, user);
      return;
    case emMsgType_GiveUpCall:
    case emMsgType_HangUp:
    case emMsgType_CalledBusy:
    case emMsgType_CallTimeOut:
    case emMsgType_RejectAnswer:
    case emMsgType_CalledAnswer:
    case emMsgType_PeerDisconnect:
    case emMsgType_CallRequestArrived: {
      // A number the server sent empty is delivered as an empty text.
      char copy[13] = {0};
      std::memcpy(copy, node->short_data, node->short_len);
      stCallNum n{copy, node->short_len};
      cb(type, &n, sizeof(stCallNum), user);
      return;
    }
    case emMsgType_CalledIsInvalid:
    case emMsgType_CalledNotOnline:
    case emMsgType_NoRightToCall:
    case emMsgType_BeAskedToReCall:
    case emMsgType_OnCalling:
    case emMsgType_ForceLineOff:
    case emMsgType_ReLogin:
    case emMsgType_TeacherLeave:
    case emMsgType_DataTransError:
    case emMsgType_NetIsBad:
    case emMsgType_PrivateRoom:
    case emMsgType_RecvVideoTimeout:
    case emMsgType_ReloginSyncInfoEnd:
      cb(type, nullptr, 0, user);
      return;
    case emMsgType_VerNo:
      cb(type, ld, ll, user);
      return;
    case emMsgType_ModifyPassWordResult:
    case emMsgType_SearchPassWordResult:
    case emMsgType_VerifyCodeResult:
    case emMsgType_RegisterEmailAndPhoneResult:
    case emMsgType_IsVideoOn:
    case emMsgType_PeerVideoStatus: {
      const int fixed = FixedLength(type);
      if (ll < fixed) {
        printf("can't handle msgtype = %d \n", type);
        return;
      }
      cb(type, ld, fixed, user);
      return;
    }
    case emMsgType_MemberOnLine:
    case emMsgType_MemberOffline:
    case emMsgType_MemberAuthorize:
    case emMsgType_MemberDeauthorize:
    case emMsgType_MemberRaiseHands:
    case emMsgType_MemberRoomStatus:
    case emMsgType_Live_PrivateMsg:
    case emMsgType_Result:
    case emMsgType_OnLineUserCnt:
    case emMsgType_DeskQualityAdjust:
    case emMsgType_DeskEncCtrl:
    case emMsgType_RunLog:
    case emMsgType_SyncInfoFromServer:
    case emMsgType_SendSpeed:
    case emMsgType_SetVideoSize:
    case emMsgType_CurSpeakerIdInfo:
    case emMsgType_KickOffUser:
      cb(type, ld, ll, user);
      return;
    default:
      printf("can't handle msgtype = %d \n", type);
      return;
  }
}

void MsgRouter_Proc() {
  SDK_ThreadBanner("sdk_tvp_msgrouter.cpp", "MsgRouter_Proc", __LINE__);
  Router& r = R();
  for (;;) {
    std::unique_ptr<SDK_MsgRouter_Node> node;
    {
      std::unique_lock<std::mutex> g(r.lock);
      while (r.queue.empty() && g_pTVPhoneDev->run)
        r.cv.wait_for(g, std::chrono::milliseconds(200));
      if (!g_pTVPhoneDev->run) {
        printf("exit MsgRouter_Proc thread ........\n");
        return;
      }
      node = std::move(r.queue.front());
      r.queue.pop_front();
      r.delivering = true;
    }
    printf("ready push:=>\n");
    Deliver(node.get());
    printf("push end\n");
    fflush(stdout);
    {
      std::lock_guard<std::mutex> g(r.lock);
      r.delivering = false;
      r.cv.notify_all();
    }
  }
}

}  // namespace

const char* SDK_MsgTypeName(int type) {
  return TVP_MsgTypeName(type);
}

extern "C" const char* TVP_MsgTypeName(int type) {
  static char names[kMsgTypeCount][48];
  static std::once_flag once;
  std::call_once(once, [] {
    for (int i = 0; i < kMsgTypeCount; ++i)
      snprintf(names[i], sizeof names[i], "emMsgType_%s", kNames[i]);
  });
  if (type < 0 || type >= kMsgTypeCount) return nullptr;
  return names[type];
}

void SDK_MsgRouter_Start() {
  R().thread = std::thread(MsgRouter_Proc);
}

void SDK_MsgRouter_Push(int type, const void* short_data, uint8_t short_len, int value, const void* long_data,
                        uint32_t long_len) {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  if (dev && (dev->net_bad || dev->closing) && type == emMsgType_NetDisconnect) {
    printf("ignore net disconnect msg .......\n");
    return;
  }
  auto node = std::make_unique<SDK_MsgRouter_Node>();
  node->type = type;
  node->value = value;
  SDK_ASSERT(short_len <= 12, "sdk_tvp_msgrouter.cpp");
  if (short_len && short_data) {
    std::memcpy(node->short_data, short_data, short_len);
    node->short_len = short_len;
  }
  if (long_data && long_len > 0) {
    const uint8_t* p = static_cast<const uint8_t*>(long_data);
    node->long_data.assign(p, p + long_len);
    node->has_long = true;
  }
  if (type != emMsgType_DeskEncCtrl && type != emMsgType_SendSpeed && type != emMsgType_CurSpeakerIdInfo) {
    std::string t = SDK_AscTime();
    if (!t.empty() && t.back() == '\n') t.pop_back();
    printf("[%s]: (<-push)#: %s\n", t.c_str(), FullName(type).c_str());
  }
  Router& r = R();
  std::lock_guard<std::mutex> g(r.lock);
  r.queue.push_back(std::move(node));
  r.cv.notify_all();
}

bool SDK_MsgRouter_WaitIdle(int real_ms) {
  Router& r = R();
  std::unique_lock<std::mutex> g(r.lock);
  return r.cv.wait_for(g, std::chrono::milliseconds(real_ms),
                       [&] { return r.queue.empty() && !r.delivering; });
}

void SDK_MsgHandle_RunLog(int step) {
  printf("flog: %d\n", step);
  SDK_MsgRouter_Push(emMsgType_RunLog, nullptr, 0, 0, &step, 4);
}

int SDK_MsgRouter_Send(int type, void* record, int len) {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  SDK_ASSERT(dev != nullptr, "sdk_tvp_msgrouter.cpp");
  if (!record && type != emMsgType_SwitchNet && type != emMsgType_TryFastLogOn && type != emMsgType_ReLogin &&
      type != emMsgType_TeacherLeave && type != emMsgType_RecoverDataTrans) {
    SDK_ASSERT(false, "sdk_tvp_msgrouter.cpp");
  }
  if (type != emMsgType_IsUseWifi && type >= 0 && type <= emMsgType_KickOffUser) {
    std::string t = SDK_AscTime();
    if (!t.empty() && t.back() == '\n') t.pop_back();
    printf("[%s]: (send->)#: %s\n", t.c_str(), FullName(type).c_str());
  }
  std::lock_guard<CSysTools> g(dev->lock);
  if (!dev->logged_on) {
    switch (type) {
      case emMsgType_ApplyTelNum:
      case emMsgType_ApplyTelNumForSoftClient:
      case emMsgType_SwitchNet:
      case emMsgType_ModifyPassWord:
      case emMsgType_SearchPassWord:
      case emMsgType_VerifyCode:
      case emMsgType_TryFastLogOn:
      case emMsgType_ReLogin:
        break;
      default:
        printf("system hasn't yet logon on server [emCtlMsgType=%d] emTvpStatus=%d\n", type,
               dev->emTvpStatus.load());
        return static_cast<int>(TVP_ERR_NOT_LOGON);
    }
  }
  const int status = dev->emTvpStatus;
  auto call_len = [&] { SDK_ASSERT(len == static_cast<int>(sizeof(stCallNum)), "sdk_tvp_msgrouter.cpp"); };
  int ret = 0;
  switch (type) {
    case emMsgType_StartupCal:
      if (status != TvpStatus_Idle) {
        printf("emTvpStatus is error = %d\n", status);
        return static_cast<int>(TVP_ERR_CALL_STATUS);
      }
      call_len();
      ret = SDK_MsgHandle_CallHandle(static_cast<stCallNum*>(record));
      if (ret) printf("SDK_MsgHandle_CallHandle fail \n");
      return ret;
    case emMsgType_GiveUpCall:
      if (status != TvpStatus_Calling) printf("emTvpStatus is error = %d\n", status);
      call_len();
      ret = SDK_MsgHandle_GiveUpCall(static_cast<stCallNum*>(record));
      if (ret) printf("SDK_MsgHandle_GiveUpCall fail \n");
      return ret;
    case emMsgType_HangUp:
      if (status != TvpStatus_Connectting) {
        printf("emTvpStatus is error = %d\n", status);
        return static_cast<int>(TVP_ERR_CALL_STATUS);
      }
      call_len();
      ret = SDK_MsgHandle_HangUp(static_cast<stCallNum*>(record));
      if (ret) printf("SDK_MsgHandle_HangUp fail \n");
      return ret;
    case emMsgType_RejectAnswer:
      if (status != TvpStatus_Called) {
        printf("emTvpStatus is error = %d\n", status);
        return static_cast<int>(TVP_ERR_CALL_STATUS);
      }
      call_len();
      ret = SDK_MsgHandle_RejectAnswer(static_cast<stCallNum*>(record));
      if (ret) printf("SDK_MsgHandle_RejectAnswer fail \n");
      return ret;
    case emMsgType_CalledAnswer:
      if (status != TvpStatus_Called) {
        printf("emTvpStatus is error = %d\n", status);
        return static_cast<int>(TVP_ERR_CALL_STATUS);
      }
      call_len();
      ret = SDK_MsgHandle_AnswerHandle(static_cast<stCallNum*>(record));
      if (ret) printf("SDK_MsgHandle_AnswerHandle fail \n");
      return ret;
    case emMsgType_SwitchNet: {
      std::lock_guard<CSysTools> tg(dev->tcp.lock);
      dev->tcp.force_reconnect = 1;
      return 0;
    }
    case emMsgType_IsUseWifi:
      SDK_ASSERT(len == 1, "sdk_tvp_msgrouter.cpp");
      return 0;
    case emMsgType_TryFastLogOn:
      SDK_Moniter_TriggerFastLogon(1);
      return 0;
    case emMsgType_ReLogin:
      printf("[relogin]: handle relogin msg[0]\n");
      dev->auto_call = 1;
      dev->downloaded = 0;
      dev->private_room = 0;
      {
        std::lock_guard<CSysTools> tg(dev->tcp.lock);
        dev->tcp.force_reconnect = 1;
        if (dev->tcp.is_run) dev->ignore_next_disconnect = 1;
      }
      printf("[relogin]: handle relogin msg[1]\n");
      SDK_Moniter_TriggerFastLogon(1);
      printf("[relogin]: handle relogin msg[2]---end\n");
      return 0;
    case emMsgType_TeacherLeave:
      printf("ready send teacher leave msg .....\n");
      return SDK_MsgHandle_Build(type, record, len);
    case emMsgType_DeskEncQp:
      SDK_ASSERT(len == 3, "sdk_tvp_msgrouter.cpp");
      return 0;
    case emMsgType_RecoverDataTrans:
      SDK_P2PInf_UpdateRouteTable(dev, 1);
      return 0;
    case emMsgType_ApplyTelNum:
    case emMsgType_ApplyTelNumForSoftClient:
    case emMsgType_ModifyPassWord:
    case emMsgType_SearchPassWord:
    case emMsgType_VerifyCode:
    case emMsgType_RegisterEmailAndPhone:
    case emMsgType_MemberAuthorize:
    case emMsgType_MemberDeauthorize:
    case emMsgType_MemberRaiseHands:
    case emMsgType_MemberRoomStatus:
    case emMsgType_Live_PrivateMsg:
    case emMsgType_ReName:
    case emMsgType_ChangYuvSize:
    case emMsgType_SetLineStatus:
    case emMsgType_SwtichVideoPos:
    case emMsgType_SetVideoSize:
    case emMsgType_KickOffUser:
      return SDK_MsgHandle_Build(type, record, len);
    default:
      printf("unhandle msg = %d \n", type);
      return static_cast<int>(TVP_ERR_NOT_COMMAND);
  }
}

extern "C" int TVP_SEND_Msg(int type, void* record, int len) {
#if defined(OSTREL_OLDER_BUILD) && OSTREL_OLDER_BUILD != 0
  // The older builds know no message types above 63.
  if (type == emMsgType_SetLineStatus || type == emMsgType_SwtichVideoPos || type == emMsgType_SetVideoSize ||
      type == emMsgType_KickOffUser)
    return static_cast<int>(TVP_ERR_NOT_COMMAND);
#endif
  return SDK_MsgRouter_Send(type, record, len);
}
