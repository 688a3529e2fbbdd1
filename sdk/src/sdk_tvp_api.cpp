// The C interface of Ostrel: bring-up, network start, room entry, media entry points and the
// two ways to end the process.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "sdk_media.h"

// Drives one device object that TVP_SYS_Init creates and publishes through this pointer; nothing
// here frees it or sets it back to null. The media set-up calls need that object, and
// TVP_VIDEO_Init has to come before TVP_SYS_Run, which checks for the video callback.
// TVP_NETWORK_Init stores the server address and starts the network, then TVP_EnterRoom records
// the room and logs on through TVP_LogOn_For_SoftClient. Captured frames pass through the send
// calls to the encoder, audio or desk queue. TVP_ExitRoom leaves the room, TVP_SYS_Stop also stops
// connection and threads, and TVP_Close and TVP_Exit end the process.
stTVPhoneDev* g_pTVPhoneDev = nullptr;

namespace {

// OSTREL_TIME_SCALE=N runs every SDK timer N times faster (test and demo aid: a 30 s
// heartbeat loss then takes 30/N s). Unset or 1 leaves the monotonic clock alone.
uint64_t g_scale = 1;
// Real time in ms at which scaling began. Only the time since then is multiplied, so the clock
// doesn't jump at the switch: with a base of 5000 and a scale of 10, a real 5300 reads as 5000 +
// 300 * 10 = 8000.
uint64_t g_scale_base = 0;
uint64_t ScaledTick(void*) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t now = uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
  return g_scale_base + (now - g_scale_base) * g_scale;
}
// Accepts 2 to 1000. Text that isn't a number parses as 0 and leaves the clock alone, like 1 or a
// larger value. Base and scale are set before the tick source is installed, so ScaledTick never
// runs with half of the pair.
void InstallTimeScale() {
  const char* s = getenv("OSTREL_TIME_SCALE");
  long v = s ? strtol(s, nullptr, 10) : 1;
  if (v <= 1 || v > 1000) return;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  g_scale_base = uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
  g_scale = static_cast<uint64_t>(v);
  corvane::SetTickSource(ScaledTick, nullptr);
  printf("time scale = %ld\n", v);
}

// Short pauses of the host's calls (letting a request leave) are real time, not timers.
void SleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Builds the room number argument of the leave messages. The caller supplies at least 13 bytes and
// must keep them alive as long as the result is used, since the result refers to buf. The room id
// can fill all 12 bytes without a terminator, so the 13th is set to zero before strlen measures
// it.
stCallNum RoomCallNum(char* buf) {
  std::memcpy(buf, g_pTVPhoneDev->room_id, 12);
  buf[12] = 0;
  return stCallNum{buf, static_cast<uint8_t>(strlen(buf))};
}

// August build: keeps a URL of TVP_EnterRoom, cut to 512 characters ("" for null).
[[maybe_unused]] void StoreUrl(char (&dst)[513], const char* url, const char* name) {
  // Clearing the whole array first gives both the empty string for null and the terminator for a
  // cut URL: of 600 characters 512 are copied and dst[512] stays zero.
  std::memset(dst, 0, sizeof dst);
  if (!url) {
    printf("g_pTVPhoneDev->%s is: null\n", name);
    return;
  }
  std::memcpy(dst, url, strnlen(url, 512));
  printf("g_pTVPhoneDev->%s is: %s\n", name, dst);
}

// _exit runs no static destructors or atexit handlers, which could otherwise touch objects that
// running threads still use. It doesn't flush stdio either, so the last log lines would be lost
// without the two fflush calls.
[[noreturn]] void EndProcess() {
  fflush(stdout);
  fflush(stderr);
  _exit(0);
}

// Shared body of TVP_Exit (true) and TVP_Close (false). Every path ends in EndProcess, so neither
// call returns to the host, and the int result exists only for the C signature.
int CloseOrExit(bool is_exit) {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  if (!dev) {
    if (is_exit) printf("g_pTVPhoneDev is null, return \n");
    EndProcess();
  }
  if (is_exit) SDK_MsgHandle_RunLog(2);
  if (kOlderBuild && is_exit) {  // the older builds end without leaving the room
    SleepMs(100);
    dev->run = 0;
    printf("\nexit_sys==============================[9-----end]\n");
    EndProcess();
  }
  dev->closing = 1;
  char buf[13];
  stCallNum n = RoomCallNum(buf);
  int status = dev->emTvpStatus;
  printf(is_exit ? "----------------->TVP_Exit:: %d\n" : "----------------->TVP_Close:: %d\n", status);
  // Status 1 gives the call up and any other status hangs up, whereas TVP_ExitRoom sends nothing
  // for statuses other than 1 and 3. buf stays valid for the message because this function never
  // returns.
  SDK_MsgRouter_Send(status == 1 ? emMsgType_GiveUpCall : emMsgType_HangUp, &n, sizeof(stCallNum));
  printf(is_exit ? "------------------------------------------------TVP_Exit........\n"
                 : "------------------------------------------------TVP_Close........\n");
  // Let the leave messages reach the server before the process ends.
  {
    // Closing only the sending half lets bytes already queued go out, followed by the end of
    // stream, while receiving still works. Holding send_mutex keeps the shutdown out of the middle
    // of a send made under the same mutex. A negative sock means there is no connection to shut
    // down.
    std::lock_guard<std::mutex> sg(dev->tcp.send_mutex);
    if (dev->tcp.sock >= 0) shutdown(dev->tcp.sock, SHUT_WR);
  }
  SleepMs(50);
  // Every thread that may have ended by now is joined before the process ends, so that none
  // is left behind unjoined: the monitor first (it would otherwise reconnect), the call
  // timers, the connection's threads and the protocol thread, then the NAT keep-alive thread
  // (it ends with the connection) and the record download.
  SDK_TcpClient_SetAutoLogIn(&dev->tcp, 0);
  SDK_Moniter_unInit();
  SDK_Manage_JoinCallTimers(dev);
  SDK_TcpClient_Close(&dev->tcp);
  // A thread can't join itself, so this step is skipped when the host ends the process from code
  // running on the protocol thread.
  if (dev->proto_thread.get_id() != std::this_thread::get_id()) SDK_Protocol_Exit(dev);
  SDK_Manage_StopNatSend(dev);
  SDK_DlgRoute_StopDownLoad();
  if (is_exit) {
    dev->run = 0;
    printf("\nexit_sys==============================[9-----end]\n");
  }
  EndProcess();
}

}  // namespace

extern "C" {

// A repeated call returns 0 and changes nothing: the callback, user pointer and target service of
// the first call stay in force.
int TVP_SYS_Init(int targetService, TVP_MsgCallback cb, void* user) {
  printf("000 TVP_SYS_Init ++++++++++!\n");
  if (g_pTVPhoneDev) {
    for (int i = 0; i < 3; ++i)
      printf("!!!!!!!!maybe system has been initilized....[%d]\n", i);
    return 0;
  }
  // Comes after the repeat check, so a second init can't move the time base, and before the router
  // starts, so the scaled clock is in place by then.
  InstallTimeScale();
  printf("enter %s ---------: targetService=%d\n", __func__, targetService);
  SDK_ASSERT(cb != nullptr, "sdk_tvp_api.cpp");
  stTVPhoneDev* dev = new stTVPhoneDev;
  printf("init_test.......packet_size=%d\n", 1400);
  printf("init_test.......px264_encoder is null=%d\n", 1);
  printf("init_test.......av_udp_port=%d\n", 0);
  printf("init_test......._video_fctl is null=%d\n", 1);
  dev->cb = cb;
  dev->user = user;
  dev->run = 1;
  dev->target_service = targetService;
  dev->mic_muted = 1;
  dev->audio_pipes = targetService == 2 ? 4 : 2;
  // Published once the fields above are filled and before the router starts, so whatever runs from
  // there on finds a complete device.
  g_pTVPhoneDev = dev;
  SDK_MsgRouter_Start();
  SDK_MsgHandle_RunLog(0);
  return 0;
}

// Returns -1 before TVP_SYS_Init. The only sample rate accepted is 48000. The descriptor is copied
// before SDK_Audio_Init runs, so the host's struct needn't outlive the call, though anything it
// points to isn't duplicated here.
int TVP_AUDIO_Init(const stAudioMdl* mdl) {
  printf("enter %s ---------\n", __func__);
  if (!g_pTVPhoneDev) return -1;
  SDK_ASSERT(mdl != nullptr, "sdk_tvp_api.cpp");
  SDK_MsgHandle_RunLog(4);
  SDK_ASSERT(mdl->sample_rate == 48000, "sdk_tvp_api.cpp");
  g_pTVPhoneDev->audio = *mdl;
  return SDK_Audio_Init();
}

int TVP_VIDEO_Init(const stVideoMdl* mdl) {
  SDK_ASSERT(mdl != nullptr, "sdk_tvp_api.cpp");
  printf("enter %s ----:w=%d;h=%d; csp=%d\n", __func__, mdl->width, mdl->height, mdl->csp);
  SDK_ASSERT(g_pTVPhoneDev != nullptr, "sdk_tvp_api.cpp");
  // Width and height have separate limits, so a portrait 1080x1920 is refused although it has no
  // more pixels than 1920x1080. A refusal leaves the earlier video descriptor untouched.
  SDK_MsgHandle_RunLog(5);
  // Every video buffer of the SDK is sized for at most 1920x1080.
  if (mdl->width <= 0 || mdl->height <= 0 || mdl->width > 1920 || mdl->height > 1080) {
    printf("TVP_VIDEO_Init: size %dx%d refused\n", mdl->width, mdl->height);
    return -1;
  }
  // TVP_UpdateCameraPreViewFrame later computes the expected frame length from this stored size,
  // and TVP_SYS_Run looks for the callback stored here.
  g_pTVPhoneDev->video = *mdl;
  if (!kOlderBuild) SDK_OL_Init(mdl->video_cb, mdl->video_user, mdl->width, mdl->height);
  SDK_Video_Init();
  printf("TVP_VIDEO_Init  complete --------!!!\n");
  return 0;
}

int TVP_DESK_Init(const stDeskMdl* mdl) {
  SDK_ASSERT(mdl != nullptr && g_pTVPhoneDev != nullptr, "sdk_tvp_api.cpp");
  g_pTVPhoneDev->desk = *mdl;
  SDK_DeskQueue_Create();
  printf("TVP_DESK_Init  complete --------!!!\n");
  return 0;
}

int TVP_SYS_Run(void) {
  printf("enter %s ---------[0]\n", __func__);
  if (kOlderBuild && !g_pTVPhoneDev) return -1;
  SDK_ASSERT(g_pTVPhoneDev != nullptr, "sdk_tvp_api.cpp");
  SDK_MsgHandle_RunLog(1);
  SDK_Moniter_Init();
  printf("enter %s ---------[1]\n", __func__);
  printf("enter %s ---------[2]\n", __func__);
  // The callback arrives with TVP_VIDEO_Init, so that call must have succeeded before this one.
  if (!g_pTVPhoneDev->video.video_cb) {
    printf("parameter is null \n");
    SDK_ASSERT(false, "sdk_tvp_api.cpp");
  }
  return 0;
}

// Sets the target of the signalling connection; TVP_NETWORK_Init goes through here too. The
// connection's lock is held throughout, so address, port and URL change together for other holders
// of that lock.
void TVP_SetServerIp(const char* ip, int ip_len, uint16_t port, const void* url, int url_len) {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  SDK_ASSERT(dev != nullptr, "sdk_tvp_api.cpp");
  stTcpClient& c = dev->tcp;
  std::lock_guard<CSysTools> g(c.lock);
  std::memset(c.server_ip, 0, sizeof c.server_ip);
  // 15 is the length of the longest dotted IPv4 address, such as 255.255.255.255.
  if (ip_len > 15) {
    printf("ip len is err: %d, correct to: %d\n", ip_len, 15);
    ip_len = 15;
  }
  if (ip && ip_len > 0) std::memcpy(c.server_ip, ip, strnlen(ip, ip_len));
  c.port = port;
  // Reset on every call, so a call without a URL turns parsing off again even though the text of
  // an earlier URL stays in c.url.
  c.is_need_parse = 0;
  if (url && url_len > 0) {
    c.is_need_parse = 1;
    if (!c.url.empty()) printf("first to release url resource..........\n");
    c.url.assign(static_cast<const char*>(url), strnlen(static_cast<const char*>(url), url_len));
  }
  c.addr_set = 1;
  printf("++++++++set server-ip=%s; port=%d; is_need_parse=%d; url=%s\n", c.server_ip, port, c.is_need_parse,
         c.is_need_parse ? c.url.c_str() : "NULL");
}

int TVP_NETWORK_Init(const stNetWorkMdl* net, const void* url, int url_len) {
  printf("enter %s -----------------------\n", __func__);
  if (!net) {
    printf("pstNetWorkMdl = NULL\n");
    SDK_ASSERT(false, "sdk_tvp_api.cpp");
  }
  stTVPhoneDev* dev = g_pTVPhoneDev;
  SDK_ASSERT(dev != nullptr, "sdk_tvp_api.cpp");
  SDK_MsgHandle_RunLog(3);
  printf("SDK_MsgHandle_RunLog Finsh\n");
  dev->net.mdl = *net;
  dev->net.mdl.server_ip = nullptr;  // no host pointer is kept
  printf("keepalive time len = %d s\n", net->keepalive_time);
  // Must be read before TVP_SetServerIp, which sets addr_set itself; read afterwards it would be 1
  // even on the first call and the full network start would never run. When it is already set,
  // only the settings and address are replaced.
  int was_set = dev->tcp.addr_set;
  const char* ip = net->server_ip ? net->server_ip : "";
  // Measuring up to 16 rather than 15 lets an overlong address arrive as 16, so TVP_SetServerIp
  // can report it and cut it.
  TVP_SetServerIp(ip, static_cast<int>(strnlen(ip, 16)), net->server_port, url, url_len);
  printf("is_need_full_init=%d\n", was_set);
  if (was_set) {
    printf("!!!>1 to init , so ignore later steps......\n");
    return 0;
  }
  if (!SDK_NetWork_Init(&dev->net)) {
    printf("SDK_NetWork_Init error !\n");
    return -1;
  }
  printf("SDK_NetWork_Init Finsh\n");
  return SDK_Manage_NetworkInit(dev);
}

int TVP_LogOn_For_SoftClient(stSoftClientLogOn* logon, stRoomSettings settings, int reserved,
                             uint16_t headpic_len, const void* headpic) {
  printf("enter %s ---------\n", __func__);
  stTVPhoneDev* dev = g_pTVPhoneDev;
  SDK_ASSERT(logon != nullptr && dev != nullptr, "sdk_tvp_api.cpp");
  SDK_ASSERT(logon->tel_num_len < 12 && logon->tel_num != nullptr, "sdk_tvp_api.cpp");
  std::string num(logon->tel_num, strnlen(logon->tel_num, logon->tel_num_len));
  // The serial is "99", the number and the password, and must stay under 20 bytes. An 11-digit
  // number makes 13, which leaves at most 6 bytes for the password.
  std::string sn = "99" + num.substr(0, 11);
  if (logon->password && logon->password_len) sn.append(logon->password, logon->password_len);
  SDK_ASSERT(sn.size() < 20, "sdk_tvp_api.cpp");
  SDK_ASSERT(headpic_len <= 2400, "sdk_tvp_api.cpp");
  {
    std::lock_guard<CSysTools> g(dev->lock);
    std::memset(dev->tel_num, 0, sizeof dev->tel_num);
    std::memcpy(dev->tel_num, num.data(), num.size());
    dev->tel_num_len = static_cast<uint8_t>(num.size());
    std::memset(dev->sn, 0, sizeof dev->sn);
    std::memcpy(dev->sn, sn.data(), sn.size());
    dev->sn_len = static_cast<uint8_t>(sn.size());
    if (logon->name_len > 15) printf("name is too long ......%d\n", logon->name_len);
    std::string name = SDK_CutUtf8(logon->name, logon->name ? logon->name_len : 0, 15);
    std::memset(dev->name, 0, sizeof dev->name);
    std::memcpy(dev->name, name.data(), name.size());
    dev->name_len = static_cast<uint8_t>(name.size());
    std::memset(dev->overlay_name, 0, sizeof dev->overlay_name);
    std::memcpy(dev->overlay_name, name.data(), name.size());
    // Without a picture the length is stored as 0 whatever the host passed, so it never counts
    // bytes that weren't copied.
    dev->headpic_len = headpic ? headpic_len : 0;
    if (headpic && headpic_len) std::memcpy(dev->headpic, headpic, headpic_len);
    dev->client_type = logon->client_type;
    dev->room_type = logon->room_type & 0xFF;
    dev->role_type = logon->role_type;
  }
  printf("TelNum=%s[%d]\n", dev->tel_num, dev->tel_num_len);
  printf("name=%s[%d]\n", dev->name, dev->name_len);
  printf("ClientType = %d\n", dev->client_type);
  printf("RoomType = %d\n", dev->room_type);
  printf("role_type = %d\n", dev->role_type);
  printf("headpic_len = %d\n", dev->headpic_len);
  // When already logged on, no new request is sent: the host gets the success message again with
  // the saved login time, its terminator included. The identity fields above have been replaced by
  // then.
  if (dev->logged_on) {
    printf("system has been logon  !!!");
    SDK_MsgRouter_Push(emMsgType_LogonSuccess, nullptr, 0, 0, dev->login_time, strlen(dev->login_time) + 1);
    return 0;
  }
  dev->auto_login = 1;
  int ret = 0;
  if (!SDK_Manage_LoginSystem(dev)) {
    printf("login on server fail !\n");
    ret = -1;
  }
  // Automatic login and reconnecting are switched on even when the attempt failed, so a result of
  // -1 doesn't mean the client has given up.
  SleepMs(100);
  SDK_TcpClient_SetAutoLogIn(&dev->tcp, 1);
  dev->tcp.reconnect = 1;
  return ret;
}

// Returns 0 whatever the logon returns, so the result doesn't tell whether the room was entered.
int TVP_EnterRoom(stMsgCreateCommunNode node) {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  SDK_ASSERT(dev != nullptr, "sdk_tvp_api.cpp");
  SDK_ASSERT(node.room_id_len >= 0 && node.room_id_len <= 12 && node.room_id != nullptr, "sdk_tvp_api.cpp");
  // Zeroing first pads a shorter id, which is how RoomCallNum finds its length later.
  std::memset(dev->room_id, 0, sizeof dev->room_id);
  std::memcpy(dev->room_id, node.room_id, strnlen(node.room_id, node.room_id_len));
#if OSTREL_OLDER_BUILD == 201908
  StoreUrl(dev->rtmp_push_url, node._rtmp_push_url, "_rtmp_push_url");
  StoreUrl(dev->rtmp_get_url, node._rtmp_get_url, "_rtmp_get_url");
#endif
#if OSTREL_OLDER_BUILD == 0
  dev->settings = node.settings;
#endif
  const stRoomSettings& s = dev->settings;
  printf(
      "is_auto_connect=%d; is_live=%d; is_record=%d; max_video:%dx%d, is_lock_whiteborad=%d; room_type=%d; "
      "vip=%d\n",
      s.is_auto_connect, s.is_live, s.is_record, s.max_video_w, s.max_video_h, s.is_lock_whiteborad,
      s.room_type, s.vip);
  printf("live push url cnt=%d\n", s.live_push_url_cnt);
  for (int i = 0; i < s.live_push_url_cnt && i < 8; ++i)
    printf("%d :: live_push_url=%.256s\n", i, s.live_push_url[i]);
  printf("[lives] TVP_EnterRoom -----: name_len=%d\n", node.logon ? node.logon->name_len : 0);
  {
    // Both flags are set before the logon starts, and TVP_ExitRoom clears the same pair. The lock
    // is released first because the logon takes it itself.
    std::lock_guard<CSysTools> g(dev->lock);
    dev->auto_call = 1;
    dev->auto_login = 1;
  }
#if OSTREL_OLDER_BUILD == 0
  TVP_LogOn_For_SoftClient(node.logon, node.settings, 0, node.headpic_len, node.headpic);
#else
  TVP_LogOn_For_SoftClient(node.logon, stRoomSettings{}, 0, 0, nullptr);
#endif
  return 0;
}

// Not a working way to log on: it only asserts and returns -1. TVP_LogOn_For_SoftClient does the
// work.
int TVP_LogOn(void) {
  SDK_ASSERT(false, "sdk_tvp_api.cpp");
  return -1;
}

void TVP_ExitRoom(void) {
  printf("[lives] enter TVP_ExitRoom\n");
  stTVPhoneDev* dev = g_pTVPhoneDev;
  if (!dev) {
    printf("system hasn't init ; so ignore it .....;return\n");
    return;
  }
  {
    std::lock_guard<CSysTools> g(dev->lock);
    // Automatic login goes off before the leave message, so that a connection lost meanwhile isn't
    // logged on again.
    SDK_TcpClient_SetAutoLogIn(&dev->tcp, 0);
    dev->auto_call = 0;
    dev->auto_login = 0;
    if (dev->logged_on) {
      char buf[13];
      stCallNum n = RoomCallNum(buf);
      if (dev->emTvpStatus == 1)
        TVP_SEND_Msg(emMsgType_GiveUpCall, &n, sizeof(stCallNum));
      else if (dev->emTvpStatus == 3)
        TVP_SEND_Msg(emMsgType_HangUp, &n, sizeof(stCallNum));
    } else {
      printf("[lives]system hasn't yet logon on server: emTvpStatus=%d\n", dev->emTvpStatus.load());
    }
  }
  // Waits after dev->lock is released, so other threads aren't held up while the request leaves.
  SleepMs(100);
}

// Returns 0 while the transport isn't ready and -1 for an unknown type. Video returns len even
// when there is no encoder and the frame is dropped, so len is no proof of sending.
int TVP_SEND_AvData(int datatype, void* data, int len, int reserved, int flag) {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  if (!dev || !dev->transport_ready) {
    printf("[ckprotocol]: protocol isn't ready in main-fun: %d---%d\n", datatype, len);
    return 0;
  }
  if (datatype == 0) {
    if (flag && kOlderBuild) {  // the encoder sends its description record with the picture
      if (SDK_Video_Encoder()) SDK_Video_Encoder()->putYuvFrame(data, len, 8);
      return len;
    }
    if (flag) {  // camera off: an empty descriptor tells the server nothing is to be shown
      static const uint8_t empty[6] = {0, 0, 0, 1, 0x19, 0};
      SDK_Udp_SendMedia(empty, 6, kMediaKindVideo, 2, SDK_Tick(), 2);
      return len;
    }
    if (SDK_Video_Encoder()) SDK_Video_Encoder()->putYuvFrame(data, len, reserved);
    return len;
  }
  if (datatype == 1) return SDK_Audio_PutCaptured(data, len);
  printf("unkown datatype = %d\n", datatype);
  return -1;
}

// An empty item may have a null pointer; a negative length, or a null pointer with a positive
// length, is dropped with 0.
int TVP_SEND_DeskData(int type, const void* data, int len) {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  if (!dev || len < 0 || (len > 0 && !data)) return 0;
  return SDK_DeskQueue_PushSend(type, data, len);
}

int TVP_RequestAudioData(int is_reset) {
  return SDK_P2PInf_RequestAudio(is_reset);
}

int TVP_UpdateCameraPreViewFrame(const void* i420, int len) {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  if (!dev || !i420) return -1;
  // An I420 frame has a full luma plane and two quarter-size chroma planes, so 640x480 needs
  // 460800 bytes. Any other length is dropped, which keeps a frame of the wrong size away from the
  // preview code.
  int64_t need = int64_t(dev->video.width) * dev->video.height * 3 / 2;
  if (need <= 0 || len != need) {
    printf("preview frame of %d bytes dropped (want %lld)\n", len, static_cast<long long>(need));
    return -1;
  }
  return SDK_OL_UpdatePreView(i420, len);
}

int TVP_ChangTransWay(void) {
  return SDK_P2PInf_ChangTransWay() ? 0 : -1;
}

void TVP_SetSaveDirForApple(const char* dir) {
  if (g_pTVPhoneDev && dir) g_pTVPhoneDev->save_dir = dir;
}

// Unlike TVP_Close it returns and keeps the device object, so a later TVP_SYS_Init takes its
// repeat path.
void TVP_SYS_Stop(void) {
  printf("enter %s ---------\n", __func__);
  stTVPhoneDev* dev = g_pTVPhoneDev;
  if (!dev) return;
  if (kOlderBuild) {  // the older builds only close the signalling connection's socket
    std::lock_guard<CSysTools> g(dev->tcp.lock);
    if (dev->tcp.sock >= 0) shutdown(dev->tcp.sock, SHUT_RDWR);
    return;
  }
  // The room is left first, while the connection can still carry the message. The monitor stops
  // before the connection does, since it would otherwise reconnect.
  TVP_ExitRoom();
  SDK_Moniter_unInit();
  SDK_Manage_JoinCallTimers(dev);
  SDK_TcpClient_Stop(&dev->tcp);
  SDK_Manage_StopNatSend(dev);
  {
    // The protocol state is reset under its own lock, so another holder of proto_lock never sees
    // it half cleared.
    std::lock_guard<CSysTools> g(dev->proto_lock);
    dev->comm.Reset();
  }
  SDK_DlgRoute_StopDownLoad();
  SDK_OL_UnInit();
  dev->downloaded = 0;
  dev->private_room = 0;
  printf("enter %s ---------end\n", __func__);
}

int TVP_Exit(void) {
  return CloseOrExit(true);
}

int TVP_Close(void) {
  return CloseOrExit(false);
}

}  // extern "C"
