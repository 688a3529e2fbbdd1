// The monitor thread: reconnects the signalling connection whenever it is marked for it and
// logs on again, with a growing back-off outside a call and the relogin window inside one.
#include <cstring>

#include "sdk_internal.h"

namespace {

constexpr int kRetryStartMs = 2000;
constexpr int kRetryStepMs = 2000;
constexpr int kRetryMaxMs = 30000;

std::atomic<int> g_monitor_run{0};
std::atomic<int> g_fast_logon{0};
std::atomic<int> g_retry_interval{kRetryStartMs};
CSysTools* g_fast_lock = nullptr;
std::thread* g_monitor = nullptr;  // lives until the process ends

// Sleeps the interval in 50 ms steps of the SDK tick; a fast logon ends it early.
void SDK_Moniter_Wait(int interval) {
  uint32_t start = SDK_Tick();
  while (SDK_TickDiff(start, SDK_Tick()) < static_cast<uint32_t>(interval)) {
    {
      std::lock_guard<CSysTools> g(*g_fast_lock);
      if (g_fast_logon) {
        g_fast_logon = 0;
        printf("### has trigerred a fast logon\n");
        return;
      }
    }
    if (!g_monitor_run) return;
    SDK_SleepMs(50);
  }
}

// Ends a relogin that the server has not answered within the window: the host learns of the
// lost network once, and the SDK stops reconnecting.
void CheckReloginWindow(stTVPhoneDev* dev) {
  stTcpClient& c = dev->tcp;
  if (!c.relogin_pending) return;
  uint32_t gap = SDK_TickDiff(c.relogin_lost_tick, SDK_Tick());
  if (gap <= static_cast<uint32_t>(kReloginWindowMs)) return;
  printf("[relogin]: ReloginTimeout : to send netdisconnect msg\n");
  SDKTcpClient_CleanReloginParam(&c);
  if (c.is_run) {
    // The receive thread reports the loss (IsAutoLogIn is now clear, so no relogin follows).
    SDK_TcpClient_Close(&c);
  } else {
    SDK_Manage_NetException(dev, nullptr, 0, 1);
  }
  std::lock_guard<CSysTools> g(dev->lock);
  dev->auto_call = 0;
  dev->auto_login = 0;
}

void SysMoniter_Proc() {
  SDK_ThreadBanner("sdk_tvp_moniter.cpp", "SysMoniter_Proc", __LINE__);
  stTVPhoneDev* dev = g_pTVPhoneDev;
  g_retry_interval = kRetryStartMs;
  while (dev->run && g_monitor_run) {
    printf("emTvpStatus=%d; tcp: is_run=%d; reconnect=%d; force=%d\n", dev->emTvpStatus.load(),
           dev->tcp.is_run.load(), dev->tcp.reconnect.load(), dev->tcp.force_reconnect.load());
    CheckReloginWindow(dev);
    if (!SDK_TcpClient_NeedReconnect(&dev->tcp)) {
      SDK_Moniter_Wait(2000);
      continue;
    }
    printf("\n\n\n-----now, to reconnect server.....Retry_Interval=%d\n", g_retry_interval.load());
    if (SDK_TcpClient_Reconnect(&dev->tcp)) {
      g_retry_interval = kRetryStartMs;
      printf("[0] tcp connect  successfully------\n");
      if (strncmp(dev->tel_num, "99999999999", 11) == 0) {
        printf("DefaultTelNum willn't login \n");
        continue;
      }
      if (strnlen(dev->tel_num, sizeof dev->tel_num) != 11) {
        printf("invalid num=%s \n", dev->tel_num);
        continue;
      }
      if (SDK_TcpClient_IsAutoLogIn(&dev->tcp)) {
        printf("[1] ready to login on server ------\n ");
        if (SDK_Manage_LoginSystem(dev))
          printf("Send  login request................!\n");
        else
          printf("login system is fail !\n");
      } else {
        printf("don't need to auto login; maybe the client has been lineoff  forcibly !\n");
      }
      SDK_Moniter_Wait(g_retry_interval);
      continue;
    }
    printf("connect server error !\n");
    {
      std::lock_guard<CSysTools> g(dev->lock);
      bool in_call = dev->emTvpStatus == 3;
      g_retry_interval = SDK_Moniter_NextInterval(g_retry_interval, in_call);
      if (in_call && SDK_TcpClient_IsReloginTimeout(&dev->tcp)) {
        printf("[relogin]: ReloginTimeout : to send netdisconnect msg\n");
        SDK_Manage_NetException(dev, nullptr, 0, 1);
        SDKTcpClient_CleanReloginParam(&dev->tcp);
      }
    }
    SDK_Moniter_Wait(g_retry_interval);
  }
  printf(" exit SysMoniter_Proc thread ..................\n");
}

}  // namespace

int SDK_Moniter_NextInterval(int current, bool in_call) {
  int next = in_call ? current : current + kRetryStepMs;
  return next > kRetryMaxMs ? kRetryMaxMs : next;
}

int SDK_Moniter_RetryInterval() {
  return g_retry_interval;
}

void SDK_Moniter_Init() {
  if (!g_fast_lock) g_fast_lock = new CSysTools;
  g_fast_logon = 0;
  if (g_monitor) return;  // already running
  g_monitor_run = 1;
  g_monitor = new std::thread(SysMoniter_Proc);
}

void SDK_Moniter_unInit() {
  printf("enter SDK_Moniter_unInit....\n");
  g_monitor_run = 0;
  SDK_Moniter_TriggerFastLogon(1);
  if (g_monitor && g_monitor->joinable()) g_monitor->join();
  delete g_monitor;
  g_monitor = nullptr;
  printf("leave SDK_Moniter_unInit....\n");
}

void SDK_Moniter_TriggerFastLogon(int flag) {
  if (!g_fast_lock) return;
  std::lock_guard<CSysTools> g(*g_fast_lock);
  g_fast_logon = flag;
}
