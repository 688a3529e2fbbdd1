// Internal declarations shared by the SDK's source files: the primitives of sdk_common, the
// device record g_pTVPhoneDev and the functions each area offers the others.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvane/tick.h"
#include "corvane/tvp_assert.h"
#include "ostrel/sig_codec.h"
#include "ostrel/tvp_api.h"

#define SDK_ASSERT(cond, file) tvp_assert((cond) ? 1 : 0, file, __LINE__)

// OSTREL_OLDER_BUILD (201908 or 201906) selects one of the two older builds of the library; 0 is
// the current build. The June build equals the August one except where kJuneBuild says so.
#ifndef OSTREL_OLDER_BUILD
#define OSTREL_OLDER_BUILD 0
#endif
constexpr bool kOlderBuild = OSTREL_OLDER_BUILD != 0;
constexpr bool kJuneBuild = OSTREL_OLDER_BUILD == 201906;

// ---- primitives (sdk_common.cpp) -----------------------------------------------------------

// Recursive lock.
class CSysTools {
 public:
  void Lock() { m_.lock(); }
  void Unlock() { m_.unlock(); }
  void lock() { m_.lock(); }
  void unlock() { m_.unlock(); }

 private:
  std::recursive_mutex m_;
};

// Auto-reset wake-up event used together with a CSysTools lock held once by the waiter.
// Time-outs are counted on the SDK tick, so a simulated clock drives them in tests.
class SDK_Event {
 public:
  void Signal();
  void Reset();
  // Releases `lock` while waiting; returns true when signalled, false on time-out.
  // ms < 0 waits without limit.
  bool Wait(CSysTools& lock, int ms);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

// Byte ring buffer that stores whole records.
class DgtlStoreBuffer {
 public:
  int Create(uint32_t capacity, const char* tag);
  void Destroy();
  int Store(const void* src, uint32_t len);
  int Read(void* dst, uint32_t len);
  uint32_t Used();
  uint32_t Free();
  void Reset();
  uint32_t RecordCount();
  // For tests: the write position.
  uint32_t WritePos() { return write_; }

 private:
  uint32_t capacity_ = 0, read_ = 0, write_ = 0, records_ = 0, used_ = 0;
  CSysTools lock_;
  std::vector<uint8_t> storage_;
  std::string tag_;
};

// One-shot silence timer: fires once per period without a kick.
class SDK_Dtimer {
 public:
  void Start(int timeout_ms, void (*cb)(void*), void* ctx);
  void Kick();
  void Stop();
  ~SDK_Dtimer() { Stop(); }

 private:
  void Proc();
  void StopLocked();
  std::mutex ctl_;  // one start or stop at a time, from any thread
  std::atomic<int> run_{0};
  std::thread thread_;
  int timeout_ = 0;
  uint32_t last_kick_ = 0;
  void* ctx_ = nullptr;
  void (*cb_)(void*) = nullptr;
  CSysTools lock_;
  SDK_Event event_;
};

struct SDK_Elapsed {
  uint32_t total = 0;
  uint32_t last = 0;
};

uint32_t SDK_TickDiff(uint32_t earlier, uint32_t later);
uint32_t SDK_ElapsedAccumulate(SDK_Elapsed* acc);
uint32_t SDK_Tick();
// Sleeps `ms` on the SDK tick (a simulated clock in tests); returns early when `stop` turns
// true (checked every poll step).
void SDK_SleepMs(int ms, const std::atomic<int>* stop_when_zero = nullptr);
void SDK_ThreadBanner(const char* file, const char* name, int line);
// Local time as asctime prints it (with the trailing newline).
std::string SDK_AscTime();
void SDK_PlaneCopy(const uint8_t* src, int src_stride, int row_len, int rows, uint8_t* dst);
// Text cut to at most `max` bytes without splitting a UTF-8 character.
std::string SDK_CutUtf8(const char* s, size_t len, size_t max);

// ---- signalling connection (sdk_net_tcpclient.cpp) -----------------------------------------

typedef void (*SDK_TcpRecvCallback)(int sock, int zero, const uint8_t* data, int len);

struct stTcpClient {
  std::atomic<int> is_run{0};
  SDK_TcpRecvCallback recv_cb = nullptr;
  int sock = -1;
  char server_ip[16] = {0};
  uint16_t port = 0;
  uint8_t is_need_parse = 0;
  std::string url;
  uint8_t addr_set = 0;  // "is_need_full_init"
  std::thread recv_thread, alive_thread;
  std::atomic<int> reconnect{0};
  std::atomic<int> force_reconnect{0};
  CSysTools lock;
  std::mutex send_mutex;  // one writer at a time keeps every frame contiguous
  std::atomic<int> heartbeat_pending{0};
  std::atomic<int> IsAutoLogIn{0};
  std::atomic<int> is_keep_comunication{0};
  uint32_t relogin_start = 0;
  uint8_t relogin_started = 0;
  // A relogin in progress: set when the connection is lost in a call, cleared by the server's
  // relogin answer. The relogin window counts from the loss, also while reconnects succeed
  // but the server does not answer.
  std::atomic<int> relogin_pending{0};
  // Set by SDK_TcpClient_Close: the loss that follows was asked for by the SDK itself.
  std::atomic<int> closed_by_sdk{0};
  uint32_t relogin_lost_tick = 0;
  // Older builds: the local port the last connection was bound to (0 before the first).
  uint16_t bound_port = 0;
};

struct stLocalNet {
  stNetWorkMdl mdl{};
  char local_ip[20] = {0};
  char prev_ip[20] = {0};
  uint8_t _is_ip_changed = 0;
};

int SDK_TcpClient_Init(stTcpClient* c, const char* ip, uint16_t port, SDK_TcpRecvCallback cb);
int SDK_TcpClient_Connect(stTcpClient* c);
void SDK_TcpClient_Close(stTcpClient* c);
void SDK_TcpClient_Stop(stTcpClient* c);
int SDK_TcpClient_Send(stTcpClient* c, const void* data, int len);
inline int SDK_TcpClient_Send(stTcpClient* c, const ostrel::sig::Bytes& b) {
  return b.empty() ? 0 : SDK_TcpClient_Send(c, b.data(), static_cast<int>(b.size()));
}
int SDK_TcpClient_Reconnect(stTcpClient* c);
bool SDK_TcpClient_NeedReconnect(stTcpClient* c);
void SDK_TcpClient_SetForceReconnect(stTcpClient* c);
bool SDK_TcpClient_IsReloginTimeout(stTcpClient* c);
void SDKTcpClient_CleanReloginParam(stTcpClient* c);
void SDK_TcpClient_SetAutoLogIn(stTcpClient* c, int v);
int SDK_TcpClient_IsAutoLogIn(stTcpClient* c);
// Shuts the socket down both ways (the receive thread then runs the lost-connection steps).
void SDK_TcpClient_Shutdown(stTcpClient* c);
// Wait before the next "alive" after a reply that came at check `checks` (0..14): every
// 2 s while a call or room is active (`status` not 0), else about every 30 s.
int SDK_TcpClient_AliveWaitMs(int status, int checks);
int SDK_NetWork_Init(stLocalNet* n);
void SDK_Net_Exception(int reason);
int SDK_Net_GetLocalIp(stLocalNet* n);
void SDK_Net_SetLocalIp(stLocalNet* n, const char* ip);
std::string SDK_Net_LocalIp(stLocalNet* n);  // a copy taken under the address lock
// Heartbeat timing (milliseconds of the SDK tick).
constexpr int kAliveCheckMs = 2000;
constexpr int kAliveChecks = 15;
constexpr int kReloginWindowMs = 20000;

// ---- HTTP downloads and lookup (sdk_tvp_dns.cpp) -------------------------------------------

struct stHttpDownload {
  int sock = 0;
  std::atomic<int> stop{0};
  CSysTools lock;
};

struct SDK_HttpUrl {
  std::string host;
  int port = 80;
  std::string name;
};
bool SDK_Http_ParseUrl(const std::string& address, SDK_HttpUrl* out);
struct SDK_HttpHeader {
  int status = 0;
  std::string content_type;
  long long content_length = -1;  // -1 = missing
};
SDK_HttpHeader SDK_Http_ParseHeader(const std::string& text);
int SDK_Http_Download(stHttpDownload* rec, const char* address, const char* path, const char* save_path);
void http_stop_download(stHttpDownload* rec);
int SDK_Dns_GetLoginServer(const char* host, const char* path, int port, std::string* ip_out, int* port_out,
                           const char* conf_path);
// Parses a lookup answer ("...\r\n\r\n" + 4 characters + "label:ip:port").
bool SDK_Dns_ParseAnswer(const std::string& answer, std::string* ip, int* port);
bool SDK_AudioFile_Open(const char* path);
int SDK_AudioFile_Next(const uint8_t** out);

// ---- device record -------------------------------------------------------------------------

struct stRoomServer {
  char ip[16] = {0};
  uint16_t port = 0;
  char public_ip[16] = {0};
  uint16_t public_port = 0;
  uint8_t nat_type = 0;
  char commun_id[13] = {0};      // node id text
  uint8_t node_bytes[12] = {0};  // node id field as sent in later requests
  ostrel::sig::Raw2 node_no{};
  uint8_t test_cnt = 0, tested = 0;
};

struct stNatServer {
  char ip[16] = {0};
  uint16_t port0 = 0, port1 = 0;
  uint8_t valid = 0;
};

struct stTVPhoneDev {
  CSysTools lock;  // device lock
  std::atomic<int> run{0};
  stTcpClient tcp;
  stLocalNet net;
  // Signalling protocol record.
  CSysTools proto_lock;
  SDK_Event proto_event;
  std::atomic<int> proto_run{0};
  std::thread proto_thread;
  stAudioMdl audio{};
  stVideoMdl video{};
  stDeskMdl desk{};
  stHttpDownload http;
  DgtlStoreBuffer comm;
  TVP_MsgCallback cb = nullptr;
  void* user = nullptr;
  std::atomic<int> Alarmworkstatus{0};
  std::atomic<int> logged_on{0};
  std::atomic<int> emTvpStatus{0};
  int b_UserBusyFlag = 0;
  char tel_num[12] = {0};
  uint8_t tel_num_len = 0;
  char name[16] = {0};
  uint8_t name_len = 0;
  char sn[20] = {0};
  uint8_t sn_len = 0;
  uint16_t headpic_len = 0;
  uint8_t headpic[2400] = {0};
  // Call fields.
  std::vector<uint8_t> call_request;
  char peer_num[13] = {0};
  uint8_t peer_len = 0;
  int em_CallMode = 0;
  int call_active = 0;
  ostrel::sig::Raw2 call_tag{};
  char called_ip[16] = {0};
  uint16_t called_port = 0;
  stNatServer nat;
  CSysTools route_lock;  // dialog-route lock
  uint16_t av_udp_port = 0;
  char login_time[32] = {0};
  uint16_t node_id = 0;
  char overlay_name[16] = {0};
  char room_id[13] = {0};
  std::atomic<int> auto_call{0};
  std::atomic<int> ignore_next_disconnect{0};
  std::atomic<int> auto_login{0};
  std::atomic<int> auth_state{0};
  int client_type = 0, room_type = 0, target_service = 0, role_type = 0;
  int audio_pipes = 2;
  std::atomic<int> net_bad{0};
  std::atomic<int> downloaded{0};
  std::atomic<int> private_room{0};
  std::atomic<int> download_started{0};
  std::string save_dir;
  std::atomic<int> audio_only{0};
  std::atomic<int> closing{0};  // TVP_Close / TVP_Exit under way: no disconnect is reported
  stRoomSettings settings{};
  // August build: the URLs of TVP_EnterRoom (at most 512 characters and a NUL each).
  char rtmp_push_url[513] = {0};
  char rtmp_get_url[513] = {0};
  std::atomic<int> mic_muted{1};
  std::atomic<int> mute_counter{0};
  // Room server record and room ids.
  stRoomServer room;
  ostrel::sig::Raw2 rtr{};
  uint32_t create_cnt_num = 0;  // received in InformCommunId
  uint32_t create_cnt = 0;      // own counter, incremented before each create-node request
  std::vector<ostrel::sig::TestServer> test_servers;
  std::string verify_code;
  // Media interface (stand-in until the transport is wired).
  CSysTools p2p_lock;
  uint8_t route_table[ostrel::sig::kRouteTableLen] = {0};
  int em_current_transway = 0;
  std::atomic<int> updaterouter{1};
  std::atomic<int> same_table{0};
  std::atomic<int> transport_ready{0};
  std::atomic<int> media_running{0};
  std::thread download_thread;
};

extern stTVPhoneDev* g_pTVPhoneDev;

// ---- message router (sdk_tvp_msgrouter.cpp) ------------------------------------------------
void SDK_MsgRouter_Start();
void SDK_MsgRouter_Push(int type, const void* short_data, uint8_t short_len, int value, const void* long_data,
                        uint32_t long_len);
int SDK_MsgRouter_Send(int type, void* record, int len);
const char* SDK_MsgTypeName(int type);
void SDK_MsgHandle_RunLog(int step);
// Waits until the router queue is empty and the last message delivered (tests).
bool SDK_MsgRouter_WaitIdle(int real_ms);

// ---- session management (sdk_manage.cpp, sdk_tvp_moniter.cpp, sdk_tvp_timer.cpp) ---------
int SDK_Manage_NetworkInit(stTVPhoneDev* dev);
int SDK_Manage_LoginSystem(stTVPhoneDev* dev);
void SDK_Manage_OnTcpData(int sock, int zero, const uint8_t* data, int len);
int SDK_Manage_SetStatus(int status, int busy, int check);
int SDK_Manage_SetBusy(int busy, int check);
int SDK_Manage_CallCmd(stTVPhoneDev* dev, const char* num, int len, int cmd);
int SDK_MsgHandle_CallHandle(stCallNum* n);
int SDK_MsgHandle_AnswerHandle(stCallNum* n);
int SDK_MsgHandle_GiveUpCall(stCallNum* n);
int SDK_MsgHandle_HangUp(stCallNum* n);
int SDK_MsgHandle_RejectAnswer(stCallNum* n);
int SDK_Manage_SendCallHandle(const char* first, int first_len, const char* second, int second_len, int way);
int SDK_Manage_OnCallHandle(const uint8_t* msg, int len, int way);
void SDK_Manage_OnCallRequest(const ostrel::sig::CallRequestArrived& req, const uint8_t* msg, int len);
void SDK_Manage_OnCallFail(stTVPhoneDev* dev, int reason);
void SDK_Manage_NetException(stTVPhoneDev* dev, const uint8_t* msg, int len, int reason);
void SDK_Manage_StartCallTimer(stTVPhoneDev* dev);
int SDK_Manage_StopCallTimer(stTVPhoneDev* dev);
void SDK_Manage_TimerProc(stTVPhoneDev* dev);
// Stops the call timer and waits for every call-timer thread still running (no lock held).
void SDK_Manage_JoinCallTimers(stTVPhoneDev* dev);
// Call-timer threads started and not yet joined (running or ended).
size_t SDK_Manage_CallTimerThreads();
void SDK_Manage_RunRoomStep(stTVPhoneDev* dev);
int SDK_Manage_CreateComuNode(stTVPhoneDev* dev);
// Older builds: the lookup pages of the signalling server, each "host:port", and the fixed
// server of target service 2.
struct stLookupServers {
  std::string primary, fallback, fixed;
};
// Asks the lookup page chosen by the target service; 0 with the server's address, else -1.
int SDK_Manage_LookupLoginServer(int target_service, const stLookupServers& servers, std::string* ip,
                                 int* port);
// The create-node request of this build for the fields in r (the August build adds its URLs).
ostrel::sig::Bytes SDK_Manage_CreateNodeBytes(const stTVPhoneDev* dev, const ostrel::sig::CreateNodeReq& r);
int SDK_Manage_LoginComuNode(stTVPhoneDev* dev);
int SDK_DlgRoute_LeaveNode(stTVPhoneDev* dev);
int SDK_Manage_SendCommunId(stTVPhoneDev* dev, const char* node_id);
void SDK_Manage_StartNatSend(stTVPhoneDev* dev);
void SDK_Manage_StopNatSend(stTVPhoneDev* dev);
void SDK_Udp_StopMedia(stTVPhoneDev* dev);
std::string SDK_Manage_IniPath();
constexpr int kCallTimeoutMs = 50000;

void SDK_Moniter_Init();
void SDK_Moniter_unInit();
void SDK_Moniter_TriggerFastLogon(int flag);
int SDK_Moniter_RetryInterval();  // current back-off (tests)
// One pass of the back-off rule: the next interval after a failed reconnect.
int SDK_Moniter_NextInterval(int current, bool in_call);

// ---- protocol thread and parser (sdk_net_protocol.cpp) -------------------------------------
int SDK_Protocol_Init(stTVPhoneDev* dev);
void SDK_Protocol_Exit(stTVPhoneDev* dev);
int SDK_Protocol_Parse(stTVPhoneDev* dev, const uint8_t* msg, int len);

// ---- room commands (sdk_net_dlgroute.cpp) ---------------------------------------------------
int Cmd_Online(const uint8_t* msg, int len);
int SDK_DlgRoute_Run(stTVPhoneDev* dev);
void SDK_DlgRoute_StopDownLoad();
// Configuration host of the private-room downloads (setting "cfg_host" of IPcfg.ini [Srv]).
std::string SDK_DlgRoute_ConfigHost();

// ---- media interface (sdk_p2pinterface.cpp) ------------------------------------------------
int SDK_P2PInf_CheckTransWay(stTVPhoneDev* dev, const uint8_t* table);
int SDK_P2PInf_UpdateRouteTable(stTVPhoneDev* dev, int is_recover);
// Points a new transport at the peer a route table names (send to ip1:port1, probe ip2:port2)
// and starts it. Media is taken only from ip1:port1: a hand-shake from any other address is
// refused, and the session never moves once established. False when ip1 is not an address.
class CProtocol;
bool SDK_P2PInf_PointTransport(CProtocol* p, uint16_t node_id, const std::string& ip1, uint16_t port1,
                               const std::string& ip2, uint16_t port2);
void SDK_P2PInf_ReadyToSend(stTVPhoneDev* dev);
void SDK_P2PInf_CloseTransProtocol_Before_ExitRoom();
void SDK_P2PInf_Close(stTVPhoneDev* dev, int clear_table);
void SDK_P2PInf_MarkRelayRunning(stTVPhoneDev* dev);
int SDK_P2PInf_ChangTransWay();
int SDK_P2PInf_RequestAudio(int is_reset);
// Tells the transport that the own address changed (after a relogin), when it did.
void NetChange(stTVPhoneDev* dev);

// ---- host-command builders (sdk_msghandle.cpp) ----------------------------------------------
int SDK_MsgHandle_Build(int type, void* record, int len);
