// The TCP signalling connection: connect, framing, receive thread, heartbeat thread, lost
// connection handling and the machine's own address.
//
// Frames: two length bytes (little-endian, not inverted) and the payload with every byte
// complemented. Several threads send; one send mutex per connection keeps every frame
// contiguous on the stream, and the socket is closed only under that mutex.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "sdk_internal.h"

namespace {

constexpr int kConnectTimeoutMs = 6000;
constexpr size_t kRecvBuf = 524288;

// A fresh connection starts with no reconnect mark, no relogin under way and no heartbeat
// waiting for its answer. Called under the connection's lock.
void ClearSessionFlags(stTcpClient* c) {
  c->reconnect = 0;
  c->is_keep_comunication = 0;
  c->relogin_start = 0;
  c->relogin_started = 0;
  c->heartbeat_pending = 0;
}

bool SetBlocking(int fd, bool blocking) {
  int fl = fcntl(fd, F_GETFL, 0);
  if (fl < 0) return false;
  fl = blocking ? (fl & ~O_NONBLOCK) : (fl | O_NONBLOCK);
  return fcntl(fd, F_SETFL, fl) == 0;
}

// Reads exactly n bytes; false on error or peer close.
bool RecvAll(int fd, uint8_t* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = recv(fd, p + got, n - got, 0);
    if (r > 0) {
      got += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    return false;
  }
  return true;
}

// Older builds bind the signalling socket to an explicit local port: the one used last plus
// one, at least 4000, moving on while a port is in use. Every port is tried at most once.
bool BindLocalPort(stTcpClient* c, int fd) {
  constexpr int kFirstPort = 4000;
  int port = std::max<int>(kFirstPort, c->bound_port + 1);
  for (int tries = 0; tries <= 65535 - kFirstPort; ++tries) {
    if (port > 65535) port = kFirstPort;
    printf("ready to bind port: %d\n", port);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) {
      c->bound_port = static_cast<uint16_t>(port);
      return true;
    }
    if (errno != EADDRINUSE) {
      printf("failed to bind port = %d\n", port);
      return false;
    }
    printf("failed to bind : %d: %s", port, strerror(errno));
    printf("to re-bind local port ........\n");
    ++port;
  }
  printf("failed to bind port = %d\n", port);
  return false;
}

void CloseSocketLocked(stTcpClient* c) {
  // The caller holds c->lock; the send mutex keeps a writer from using a closed descriptor.
  std::lock_guard<std::mutex> sg(c->send_mutex);
  if (c->sock >= 0) {
    close(c->sock);
    c->sock = -1;
  }
}

void SDK_TcpClient_Recv(stTcpClient* c) {
  SDK_ThreadBanner("sdk_net_tcpclient.cpp", "SDK_TcpClient_Recv", __LINE__);
  std::vector<uint8_t> buf;
  try {
    buf.resize(kRecvBuf);
  } catch (...) {
    printf("pthread tcp_client_recv_data malloc error!\n");
    return;
  }
  int fd;
  {
    std::lock_guard<CSysTools> g(c->lock);
    fd = c->sock;
  }
  for (;;) {
    if (!c->is_run) {
      printf("exit  TcpClient Recv thread -----------\n");
      return;
    }
    uint8_t hdr[2];
    if (!RecvAll(fd, hdr, 2)) {
      printf("tcp recv error !:%s \n", strerror(errno));
      break;
    }
    size_t n = hdr[0] + 256u * hdr[1];
    if (n == 0 || !RecvAll(fd, buf.data(), n)) {
      printf("tcp recv error !\n");
      break;
    }
    ostrel::sig::Invert(buf.data(), n);
    if (ostrel::sig::IsAlive(buf.data(), n)) {
      std::lock_guard<CSysTools> g(c->lock);
      c->heartbeat_pending = 0;
      continue;
    }
    if (c->recv_cb) c->recv_cb(fd, 0, buf.data(), static_cast<int>(n));
  }

  // Lost connection.
  {
    std::lock_guard<CSysTools> g(c->lock);
    CloseSocketLocked(c);
  }
  stTVPhoneDev* dev = g_pTVPhoneDev;
  bool relogin = false;
  if (dev) {
    int status, autologin;
    {
      std::lock_guard<CSysTools> g(dev->lock);
      status = dev->emTvpStatus;
      autologin = c->IsAutoLogIn;
    }
    printf("[relogin]: emTvpStatus=%d, IsAutoLogIn=%d\n", status, autologin);
    relogin = status == 3 && autologin == 1;
    if (relogin)
      printf("[relogin]: the current status is Connectting. so need to relogin!!!!!!!\n");
    else
      printf("!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!don't relogin handle==========\n");
  }
  // The connection's flags are settled before the host hears of the loss, so that what the host
  // does on the news (log on again) is not undone here.
  {
    std::lock_guard<CSysTools> g(c->lock);
    if (relogin) {
      c->is_keep_comunication = 1;
      c->reconnect = 1;
      if (!c->relogin_pending) {
        c->relogin_pending = 1;
        c->relogin_lost_tick = SDK_Tick();
      }
    } else {
      c->is_keep_comunication = 0;
      c->reconnect = 0;
      // A close the SDK asked for (a reconnect, a relogin) keeps the wish to be in the room;
      // only a real loss forgets it.
      if (dev && !c->closed_by_sdk) {
        dev->auto_call = 0;
        dev->auto_login = 0;
      }
    }
    c->relogin_start = 0;
    c->relogin_started = 0;
    c->is_run = 0;
  }
  if (dev) SDK_Net_SetLocalIp(&dev->net, nullptr);
  if (dev && !relogin) SDK_Net_Exception(1);
}

}  // namespace

int SDK_TcpClient_AliveWaitMs(int status, int checks) {
  return status != 0 ? kAliveCheckMs : 30000 - kAliveCheckMs * checks;
}

namespace {

void SDK_TcpClient_Alive(stTcpClient* c) {
  SDK_ThreadBanner("sdk_net_tcpclient.cpp", "SDK_TcpClient_Alive", __LINE__);
  c->heartbeat_pending = 1;
  while (c->is_run) {
    if (!SDK_TcpClient_Send(c, ostrel::sig::kAlive, 5)) {
      printf("alive: tcp send fail : %s \n", strerror(errno));
      break;
    }
    int i = 0;
    bool answered = false;
    for (; i < kAliveChecks; ++i) {
      {
        std::lock_guard<CSysTools> g(c->lock);
        if (!c->heartbeat_pending) {
          c->heartbeat_pending = 1;
          answered = true;
          break;
        }
      }
      SDK_SleepMs(kAliveCheckMs, &c->is_run);
      if (!c->is_run) {
        printf("bound: alive : fast to exit alive \n");
        break;
      }
    }
    if (!c->is_run) break;
    if (!answered) {
      printf("--> keepalive timeout: Maybe login tcp has disconnect .........\n");
      SDK_TcpClient_Shutdown(c);
      break;
    }
    stTVPhoneDev* dev = g_pTVPhoneDev;
    int status = dev ? dev->emTvpStatus.load() : 0;
    SDK_SleepMs(SDK_TcpClient_AliveWaitMs(status, i), &c->is_run);
  }
  printf("exit tcp client alive thread !\n");
}

// Waits for the connection's threads. The thread that calls this (a reconnect from the
// receive or alive thread) is ending: it is let go, so that the next connection can take
// its place instead of overwriting a running thread.
void JoinOne(std::thread& t) {
  if (!t.joinable()) return;
  if (t.get_id() == std::this_thread::get_id())
    t.detach();
  else
    t.join();
}

void JoinThreads(stTcpClient* c) {
  JoinOne(c->recv_thread);
  JoinOne(c->alive_thread);
}

}  // namespace

int SDK_TcpClient_Init(stTcpClient* c, const char* ip, uint16_t port, SDK_TcpRecvCallback cb) {
  if (!ip || strlen(ip) >= 16) {
    printf("server ip maybe is error \n ");
    return 0;
  }
  std::lock_guard<CSysTools> g(c->lock);
  std::memset(c->server_ip, 0, sizeof c->server_ip);
  std::memcpy(c->server_ip, ip, strlen(ip));
  c->port = port;
  c->recv_cb = cb;
  ClearSessionFlags(c);
  c->force_reconnect = 0;
  c->IsAutoLogIn = 1;
  c->sock = -1;
  return 1;
}

int SDK_TcpClient_Connect(stTcpClient* c) {
  if (c->is_run) {
    printf("Warning:  tcp client has benn running ......\n");
    return 1;
  }
  JoinThreads(c);  // threads of an earlier connection have ended or are ending
  c->lock.Lock();
  c->force_reconnect = 0;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    printf("Socket Error:code_%d, desc_%s\n", errno, strerror(errno));
    c->reconnect = 1;
    c->lock.Unlock();
    return 0;
  }
  if (!SetBlocking(fd, false)) {
    // Reported as a failed connect instead of stopping the process.
    printf("Socket Error:code_%d, desc_%s\n", errno, strerror(errno));
    close(fd);
    c->reconnect = 1;
    c->lock.Unlock();
    return 0;
  }
  if (kOlderBuild && !BindLocalPort(c, fd)) {
    close(fd);
    c->reconnect = 1;
    c->lock.Unlock();
    return 0;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(c->port);
  printf("connectting ip=%s  port=%d......\n", c->server_ip, c->port);
  auto fail = [&](const char* why) {
    printf("%s", why);
    close(fd);
    c->reconnect = 1;
    c->is_run = 0;
    c->lock.Unlock();
    return 0;
  };
  if (inet_pton(AF_INET, c->server_ip, &addr.sin_addr) != 1)
    return fail("Connect server Error: bad address\n");
  int r = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (r != 0 && errno != EINPROGRESS) {
    printf("Connect server Error:code: %d, desc: %s\n", errno, strerror(errno));
    return fail("");
  }
  c->lock.Unlock();
  bool writable = r == 0;
  uint32_t start = SDK_Tick();
  while (!writable && SDK_TickDiff(start, SDK_Tick()) < static_cast<uint32_t>(kConnectTimeoutMs)) {
    pollfd p{fd, POLLOUT, 0};
    int pr = poll(&p, 1, 10);
    if (pr > 0) writable = true;
    if (pr < 0 && errno != EINTR) break;
  }
  c->lock.Lock();
  if (!writable) return fail("connect error , : timeout \n");
  int err = 0;
  socklen_t el = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) != 0) {
    // Marked for reconnection like every other connect failure, so that the monitor retries.
    return fail("setsockopt:failed to set SO_KEEPALIVE \n");
  }
  if (err != 0) return fail("Maybe connect is error \n");
  printf("connect ok---: \n");
  SetBlocking(fd, true);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  c->sock = fd;
  c->closed_by_sdk = 0;
  c->is_run = 1;
  ClearSessionFlags(c);
  c->recv_thread = std::thread(SDK_TcpClient_Recv, c);
  c->alive_thread = std::thread(SDK_TcpClient_Alive, c);
  c->lock.Unlock();
  SDK_MsgHandle_RunLog(8);
  return 1;
}

void SDK_TcpClient_Shutdown(stTcpClient* c) {
  std::lock_guard<CSysTools> g(c->lock);
  if (c->sock >= 0) shutdown(c->sock, SHUT_RDWR);
}

void SDK_TcpClient_Close(stTcpClient* c) {
  {
    std::lock_guard<CSysTools> g(c->lock);
    if (c->is_run) c->closed_by_sdk = 1;
    c->is_run = 0;
    if (c->sock >= 0) shutdown(c->sock, SHUT_RDWR);
  }
  JoinThreads(c);
  std::lock_guard<CSysTools> g(c->lock);
  CloseSocketLocked(c);
}

void SDK_TcpClient_Stop(stTcpClient* c) {
  SDK_TcpClient_Close(c);
}

int SDK_TcpClient_Send(stTcpClient* c, const void* data, int len) {
  SDK_ASSERT(len > 0, "sdk_net_tcpclient.cpp");
  if (len > static_cast<int>(ostrel::sig::kMaxFrame)) {
    printf("tcp send error : frame too long %d\n", len);
    return 0;
  }
  {
    std::lock_guard<CSysTools> g(c->lock);
    if (!c->is_run) {
      printf("[relogin]: tcp isn't running ; is_run=%d; is_keep_comunication=%d\n", c->is_run.load(),
             c->is_keep_comunication.load());
      return c->is_keep_comunication;
    }
  }
  ostrel::sig::Bytes frame = ostrel::sig::EncodeFrame(static_cast<const uint8_t*>(data), len);
  std::lock_guard<std::mutex> sg(c->send_mutex);
  int fd = c->sock;
  if (fd < 0) return 0;
  size_t off = 0;
  while (off < frame.size()) {
    ssize_t w = send(fd, frame.data() + off, frame.size() - off, MSG_NOSIGNAL);
    if (w > 0) {
      off += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    printf("tcp send error : %s\n", strerror(errno));
    return 0;
  }
  return 1;
}

int SDK_TcpClient_Reconnect(stTcpClient* c) {
  printf("reconnect=%d; force_reconnect=%d\n", c->reconnect.load(), c->force_reconnect.load());
  c->heartbeat_pending = 0;
  stTVPhoneDev* dev = g_pTVPhoneDev;
  if (dev) {
    std::lock_guard<CSysTools> g(dev->lock);
    SDK_Manage_StopNatSend(dev);
  }
  if (dev) SDK_Net_GetLocalIp(&dev->net);
  SDK_TcpClient_Close(c);
  if (dev) {
    std::lock_guard<CSysTools> g(dev->lock);
    if (!dev->auto_login) {
      printf("[lives] current needn't to connect net\n");
      return 0;
    }
  }
  return SDK_TcpClient_Connect(c);
}

bool SDK_TcpClient_NeedReconnect(stTcpClient* c) {
  std::lock_guard<CSysTools> g(c->lock);
  return c->force_reconnect || (!c->is_run && c->reconnect);
}

void SDK_TcpClient_SetForceReconnect(stTcpClient* c) {
  std::lock_guard<CSysTools> g(c->lock);
  c->force_reconnect = 1;
}

bool SDK_TcpClient_IsReloginTimeout(stTcpClient* c) {
  std::lock_guard<CSysTools> g(c->lock);
  uint32_t now = SDK_Tick();
  if (!c->relogin_started) {
    c->relogin_start = now;
    c->relogin_started = 1;
    printf("[relogin]: gap=%d ms\n", 0);
    return false;
  }
  uint32_t gap = SDK_TickDiff(c->relogin_start, now);
  printf("[relogin]: gap=%d ms\n", static_cast<int>(gap));
  return gap > static_cast<uint32_t>(kReloginWindowMs);
}

void SDKTcpClient_CleanReloginParam(stTcpClient* c) {
  printf("enter  SDKTcpClient_CleanReloginParam \n");
  std::lock_guard<CSysTools> g(c->lock);
  c->relogin_start = 0;
  c->relogin_started = 0;
  c->is_keep_comunication = 0;
  c->IsAutoLogIn = 0;
  c->reconnect = 0;
  c->relogin_pending = 0;
  printf("leave  SDKTcpClient_CleanReloginParam \n");
}

void SDK_TcpClient_SetAutoLogIn(stTcpClient* c, int v) {
  std::lock_guard<CSysTools> g(c->lock);
  c->IsAutoLogIn = v;
}

int SDK_TcpClient_IsAutoLogIn(stTcpClient* c) {
  return c->IsAutoLogIn;
}

int SDK_NetWork_Init(stLocalNet* n) {
  n->_is_ip_changed = 0;
  SDK_Net_GetLocalIp(n);
  return 1;
}

void SDK_Net_Exception(int reason) {
  printf("Begin to network exception handling ....................\n");
  SDK_Manage_NetException(g_pTVPhoneDev, nullptr, 0, reason);
}

namespace {
// The local address is refreshed by the monitor (reconnect) and cleared by the receive thread
// (connection lost) while requests read it.
std::mutex g_local_ip_mutex;
}  // namespace

std::string SDK_Net_LocalIp(stLocalNet* n) {
  std::lock_guard<std::mutex> g(g_local_ip_mutex);
  return std::string(n->local_ip, strnlen(n->local_ip, sizeof n->local_ip));
}

int SDK_Net_GetLocalIp(stLocalNet* n) {
  // While the signalling connection is up, the own address is the one it leaves from: a peer
  // in the same network reaches this machine there (a machine may hold several addresses).
  char via[INET_ADDRSTRLEN] = {0};
  if (stTVPhoneDev* dev = g_pTVPhoneDev) {
    std::lock_guard<CSysTools> tg(dev->tcp.lock);
    sockaddr_in a{};
    socklen_t al = sizeof a;
    if (dev->tcp.is_run && dev->tcp.sock >= 0 &&
        getsockname(dev->tcp.sock, reinterpret_cast<sockaddr*>(&a), &al) == 0 && a.sin_family == AF_INET &&
        a.sin_addr.s_addr != htonl(INADDR_ANY))
      inet_ntop(AF_INET, &a.sin_addr, via, sizeof via);
  }
  std::unique_lock<std::mutex> g(g_local_ip_mutex);
  std::memset(n->local_ip, 0, sizeof n->local_ip);
  if (via[0]) {
    std::memcpy(n->local_ip, via, std::min(strlen(via), sizeof n->local_ip - 1));
    g.unlock();
    printf("Get local ip = %s\n", via);
    return 1;
  }
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    printf("Function failed with error: %ld\n", static_cast<long>(errno));
    return 0;
  }
  bool found = false;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    std::memset(n->local_ip, 0, sizeof n->local_ip);
    std::memcpy(n->local_ip, text, std::min(strlen(text), sizeof n->local_ip - 1));
    found = true;
  }
  freeifaddrs(list);
  if (!found) {
    printf("Host not found\n");
    return 0;
  }
  std::string ip(n->local_ip);
  g.unlock();
  printf("Get local ip = %s\n", ip.c_str());
  return 1;
}

void SDK_Net_SetLocalIp(stLocalNet* n, const char* ip) {
  std::lock_guard<std::mutex> g(g_local_ip_mutex);
  std::memset(n->local_ip, 0, sizeof n->local_ip);
  if (!ip) {
    printf("SetLocalIp is null \n");
    return;
  }
  if (strlen(n->prev_ip) > 4 && strlen(ip) > 4 && strcmp(n->prev_ip, ip) != 0) {
    printf("ip_changed: from %s to %s \n", n->prev_ip, ip);
    n->_is_ip_changed = 1;
  }
  snprintf(n->prev_ip, sizeof n->prev_ip, "%s", ip);
  snprintf(n->local_ip, sizeof n->local_ip, "%s", ip);
  printf("SetLocalIp = %s\n", ip);
}
