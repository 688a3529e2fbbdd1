// Desk-data queues, the UDP media socket with its NAT keep-alive sender, and the framing of
// outgoing media.
//
// Desk messages pass through untouched: the host's sender thread queues them, a send worker
// hands them to the transport; desk messages from peers are queued by the transport's
// callback and handed to the host by a receive worker. Audio frames get the 8-byte packet
// header (own node id, level, speaking status, packet number), video frames the sender's
// capture tick, big-endian.
//
// After a successful log-on the UDP media socket is bound to a free port (announced in the
// room requests as the local media port) and the NAT sender sends the keep-alive request to
// the server's two NAT ports, one every 10 ms, until the log-on completes: the server learns
// from them the address the client's media port has from its side.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sdk_media.h"

namespace {

struct DeskItem {
  int type;
  std::vector<uint8_t> data;
};

// Desk messages waiting for the media path are bounded, and nothing already accepted is dropped
// for it: a message beyond a bound is refused, and the host learns it from the result.
// Pictures (tiles, the whiteboard canvas, H.264 frames) are bounded in bytes: half a megabyte is
// two or three whole pictures (up to about 200 KB each), so a picture in progress is not cut
// while the path keeps up, and after an outage no more than about 4 s of sending at 1 Mbit/s
// waits ahead of the strokes, cursor and share switches given afterwards. Those small messages
// each matter and are kept in their order; they are bounded only by the count and a memory cap.
constexpr size_t kMaxDeskBacklog = 4096;
constexpr size_t kMaxDeskPictureBytes = 512 * 1024;
constexpr size_t kMaxDeskBacklogBytes = 4 * 1024 * 1024;

bool IsDeskPicture(int type) {
  return type == 11 || type == 21 || type == 22 || type == 30 || type == 31;
}

struct DeskQueue {
  std::mutex ctl_m;  // one start or stop of the workers at a time
  std::mutex send_m, recv_m;
  std::condition_variable send_cv, recv_cv;
  std::deque<DeskItem> send_q, recv_q;
  std::thread send_t, recv_t;
  std::atomic<int> run{1};
  std::atomic<int> workers{0};
  uint32_t last_h264_ts = 0;
  bool have_ts = false;
  // An H.264 desk frame was refused: the frames after it refer to a picture the viewers never
  // get, so they are refused too until the next key frame is taken. Under send_m.
  bool h264_broken = false;
  uint32_t broken_refusals = 0;
};

DeskQueue* g_desk = nullptr;
std::atomic<int> g_desk_codec_kind{2};
std::mutex g_desk_create;

std::atomic<uint32_t> g_audio_pak_no{0};
std::atomic<uint32_t> g_drop_count{0};
std::mutex g_audio_m, g_video_m;
std::vector<uint8_t> g_video_buf, g_audio_buf;

uint32_t GetBE32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Takes one item at a time from `items` while the run flag is set and `ready` holds, and hands
// it to `handle` outside the lock. An item that `handle` could not deliver goes back to the
// front of the queue. The wait is bounded so that a readiness that comes without a wake-up is
// still seen.
template <typename Ready, typename Handle>
void RunWorker(DeskQueue* q, std::mutex& m, std::condition_variable& cv, std::deque<DeskItem>& items,
               Ready ready, Handle handle) {
  for (;;) {
    DeskItem it;
    {
      std::unique_lock<std::mutex> l(m);
      while (q->run.load() && (items.empty() || !ready()))
        cv.wait_for(l, std::chrono::milliseconds(50));
      if (!q->run.load()) return;
      it = std::move(items.front());
      items.pop_front();
    }
    if (!handle(it)) {
      std::lock_guard<std::mutex> l(m);
      items.push_front(std::move(it));
    }
  }
}

// Hands one desk message to the transport. False when the media path went down under it: the
// message is kept for the next path. A message the transport refuses for its own backlog is not
// kept (the share is throttled through emMsgType_DeskEncCtrl).
bool SendOne(DeskQueue* q, DeskItem& it) {
  int frame_type = 1, codec = 2;
  SDK_Desk_Classify(it.type, &frame_type, &codec);
  const int sent = SDK_Udp_SendMedia(it.data.data(), static_cast<int>(it.data.size()), kMediaKindDesk,
                                     frame_type, 0, codec);
  if (!sent && !SDK_P2PInf_DeskPathReady()) return false;
  if (codec != ostrel::meeting::kDeskCodecNone) g_desk_codec_kind = codec;
  if ((it.type == DESK_H264_FRAME || it.type == DESK_H264_KEY) && it.data.size() >= 5) {
    uint32_t ts = GetBE32(it.data.data() + 1);
    if (q->have_ts && ts - q->last_h264_ts <= 10)
      printf("#############################################------>send desk: %d\n",
             static_cast<int>(ts - q->last_h264_ts));
    q->last_h264_ts = ts;
    q->have_ts = true;
  }
  return true;
}

void SendWorker(DeskQueue* q) {
  SDK_ThreadBanner("sdk_net_udp.cpp", "SDK_Desk_SendProc", __LINE__);
  RunWorker(
      q, q->send_m, q->send_cv, q->send_q, [] { return SDK_P2PInf_DeskPathReady(); },
      [q](DeskItem& it) { return SendOne(q, it); });
}

void RecvWorker(DeskQueue* q) {
  SDK_ThreadBanner("sdk_net_udp.cpp", "SDK_Desk_RecvProc", __LINE__);
  RunWorker(
      q, q->recv_m, q->recv_cv, q->recv_q, [] { return true; },
      [](DeskItem& it) {
        stTVPhoneDev* dev = g_pTVPhoneDev;
        if (dev && dev->desk.desk_cb)
          dev->desk.desk_cb(it.type, it.data.data(), static_cast<int>(it.data.size()), dev->desk.desk_user);
        return true;
      });
}

// The UDP media socket and the NAT sender (SDK_Udp_Module).
struct UdpModule {
  std::mutex m;  // one start or close at a time
  int sock = -1;
  std::atomic<int> nat_run{0};
  std::thread nat_thread;
};
// Never destroyed: its sender thread may still run when the process ends.
UdpModule& g_udp = *new UdpModule;

void SDK_Udp_SendNatProc(int sock, stTVPhoneDev* dev) {
  SDK_ThreadBanner("sdk_net_udp.cpp", "SDK_Udp_SendNatProc", __LINE__);
  sockaddr_in to[2] = {};
  const uint16_t ports[2] = {dev->nat.port0, dev->nat.port1};
  for (int i = 0; i < 2; ++i) {
    to[i].sin_family = AF_INET;
    to[i].sin_port = htons(ports[i]);
    if (inet_pton(AF_INET, dev->nat.ip, &to[i].sin_addr) != 1) {
      printf("nat-send: the NAT server address \"%.15s\" is not a dotted IPv4 address\n", dev->nat.ip);
      return;
    }
  }
  printf("Udp port0=%d port1=%d\n", ports[0], ports[1]);
  ostrel::sig::NumberMsg keep{ostrel::sig::kReqNatKeepAlive,
                              std::string(dev->tel_num, strnlen(dev->tel_num, sizeof dev->tel_num))};
  const ostrel::sig::Bytes packet = ostrel::sig::Build(keep);
  if (packet.empty() || packet.size() > 32) return;
  for (uint32_t n = 0; g_udp.nat_run.load() && dev->tcp.is_run.load(); ++n) {
    if (n % 100 == 0) printf("nat-send: %s,%d, %d\n", dev->nat.ip, ports[0], ports[1]);
    for (int i = 0; i < 2 && g_udp.nat_run.load(); ++i) {
      if (sendto(sock, packet.data(), packet.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to[i]),
                 sizeof to[i]) < 0) {
        printf(i == 0 ? "udp0 send data error !: %s \n" : "udp1 send data error !: %s \n", strerror(errno));
        return;
      }
      SDK_SleepMs(10, &g_udp.nat_run);
    }
  }
}

void UdpCloseLocked() {
  printf("shutdown udp: step 1: \n");
  g_udp.nat_run = 0;
  if (g_udp.nat_thread.joinable()) g_udp.nat_thread.join();
  printf("shutdown udp: step 2: sck=%d\n", g_udp.sock);
  if (g_udp.sock >= 0) close(g_udp.sock);
  g_udp.sock = -1;
  printf("shutdown udp: step 3: ---- end\n");
}

}  // namespace

int SDK_Udp_Start() {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  if (!dev) return 0;
  std::lock_guard<std::mutex> g(g_udp.m);
  if (g_udp.sock >= 0) UdpCloseLocked();  // a log-on result repeated before the log-on completed
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    printf("Create video socket fail ! : %s \n", strerror(errno));
    return 0;
  }
  printf("Success to create sockfd_nat=%d\n", fd);
  SDK_P2PInf_StopProtocol();
  int one = 1;
  const int ret = setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  printf("setsockopt ret=%d, err = %d", ret, ret == 0 ? 0 : errno);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    printf("bind  fail[%d]: %s \n", errno, strerror(errno));
    close(fd);
    return 0;
  }
  printf("success to bind \n");
  socklen_t al = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &al) != 0) {
    printf("getsockname fail: %s \n", strerror(errno));
    close(fd);
    return 0;
  }
  dev->av_udp_port = ntohs(a.sin_port);
  printf("[port]: >>>>>-----nat get port = %d\n", dev->av_udp_port);
  dev->media_running = 0;
  g_udp.sock = fd;
  g_udp.nat_run = 1;
  g_udp.nat_thread = std::thread(SDK_Udp_SendNatProc, fd, dev);
  return 1;
}

void SDK_Udp_Close() {
  std::lock_guard<std::mutex> g(g_udp.m);
  UdpCloseLocked();
}

void SDK_Desk_Classify(int type, int* frame_type, int* codec) {
  *frame_type = ostrel::meeting::DeskFrameTypeOf(type);
  *codec = ostrel::meeting::DeskCodecOf(type);
}

int SDK_Desk_CodecKind() {
  return g_desk_codec_kind.load();
}

void SDK_DeskQueue_Create() {
  std::lock_guard<std::mutex> g(g_desk_create);
  if (!g_desk) g_desk = new DeskQueue;  // lives as long as the process
}

int SDK_DeskQueue_PushSend(int type, const void* data, int len) {
  SDK_DeskQueue_Create();
  DeskQueue* q = g_desk;
  // Accepted also while the workers stop (a route-table update): what waits goes out on the
  // next path.
  if (len < 0 || (len > 0 && !data)) return -1;
  DeskItem it;
  it.type = type;
  it.data.resize(static_cast<size_t>(len) + 1);
  it.data[0] = static_cast<uint8_t>(type);
  if (len) std::memcpy(it.data.data() + 1, data, static_cast<size_t>(len));
  {
    std::lock_guard<std::mutex> l(q->send_m);
    // An H.264 key frame makes the H.264 desk frames still waiting before it useless: once it is
    // accepted they go, and nothing else does.
    auto superseded = [type](const DeskItem& d) { return type == 31 && (d.type == 30 || d.type == 31); };
    size_t bytes = 0, count = 0;
    for (const DeskItem& d : q->send_q)
      if (!superseded(d)) {
        bytes += d.data.size();
        count++;
      }
    if (type == 30 && q->h264_broken) {
      if (q->broken_refusals++ % 50 == 0)
        printf("desk send queue: H.264 frame refused, its chain waits for a key frame (%u so far)\n",
               q->broken_refusals);
      return -1;
    }
    const size_t cap = IsDeskPicture(type) ? kMaxDeskPictureBytes : kMaxDeskBacklogBytes;
    // A message alone in the queue is taken whatever its size.
    if (count >= kMaxDeskBacklog || (count > 0 && bytes + it.data.size() > cap)) {
      printf("desk send queue is full (%zu messages, %zu bytes): message of type %d (%d bytes) refused\n",
             count, bytes, type, len);
      if (type == 30 || type == 31) q->h264_broken = true;
      return -1;
    }
    if (type == 31) {
      q->h264_broken = false;
      q->broken_refusals = 0;
    }
    if (count < q->send_q.size()) {
      printf("desk send queue: %zu waiting H.264 frames left out before a key frame\n",
             q->send_q.size() - count);
      q->send_q.erase(std::remove_if(q->send_q.begin(), q->send_q.end(), superseded), q->send_q.end());
    }
    q->send_q.push_back(std::move(it));
  }
  q->send_cv.notify_one();
  return len;
}

void SDK_DeskQueue_PushRecv(const uint8_t* msg, int len) {
  if (!msg || len < 1) {  // an empty desk message carries no type
    printf("recv desk: empty message dropped\n");
    return;
  }
  SDK_DeskQueue_Create();
  DeskQueue* q = g_desk;
  DeskItem it;
  it.type = msg[0];
  it.data.assign(msg + 1, msg + len);
  {
    std::lock_guard<std::mutex> l(q->recv_m);
    if (q->recv_q.size() >= kMaxDeskBacklog) {
      printf("recv desk: queue is full (%zu messages): this message is dropped\n", q->recv_q.size());
      return;
    }
    q->recv_q.push_back(std::move(it));
  }
  q->recv_cv.notify_one();
}

void SDK_DeskQueue_SetRun(int run) {
  SDK_DeskQueue_Create();
  DeskQueue* q = g_desk;
  std::lock_guard<std::mutex> ctl(q->ctl_m);
  if (run) {
    q->run = 1;
    if (!q->workers.exchange(1)) {
      q->send_t = std::thread(SendWorker, q);
      q->recv_t = std::thread(RecvWorker, q);
    }
    return;
  }
  {
    // Under both locks, so that no worker misses the wake-up between its check and its wait.
    std::lock_guard<std::mutex> ls(q->send_m);
    std::lock_guard<std::mutex> lr(q->recv_m);
    q->run = 0;
  }
  q->send_cv.notify_all();
  q->recv_cv.notify_all();
  if (q->workers.exchange(0)) {
    if (q->send_t.joinable()) q->send_t.join();
    if (q->recv_t.joinable()) q->recv_t.join();
  }
  // What waits stays queued for the next path (a route-table update rebuilds the transport
  // while the room goes on).
  q->run = 1;  // accept data again; it waits for the workers
}

void SDK_DeskQueue_Discard() {
  SDK_DeskQueue_Create();
  DeskQueue* q = g_desk;
  size_t sends = 0, recvs = 0;
  {
    std::lock_guard<std::mutex> l(q->send_m);
    sends = q->send_q.size();
    q->send_q.clear();
    q->have_ts = false;
    q->h264_broken = false;
  }
  {
    std::lock_guard<std::mutex> l(q->recv_m);
    recvs = q->recv_q.size();
    q->recv_q.clear();
  }
  if (sends || recvs)
    printf("desk queues discarded at the end of the call: %zu to send, %zu received\n", sends, recvs);
}

void SDK_DeskQueue_Wake() {
  SDK_DeskQueue_Create();
  { std::lock_guard<std::mutex> l(g_desk->send_m); }
  g_desk->send_cv.notify_all();
}

size_t SDK_DeskQueue_Pending() {
  SDK_DeskQueue_Create();
  std::lock_guard<std::mutex> l(g_desk->send_m);
  return g_desk->send_q.size();
}

void SDK_Udp_AudioHeader(uint8_t out[8], uint16_t node, uint8_t level, uint8_t speaking, uint32_t seq) {
  out[0] = static_cast<uint8_t>(node & 0xFF);
  out[1] = static_cast<uint8_t>(node >> 8);
  out[2] = level;
  out[3] = speaking;
  for (int i = 0; i < 4; ++i)
    out[4 + i] = static_cast<uint8_t>(seq >> (8 * i));
}

int SDK_Udp_SendMedia(const void* data, int len, int kind, int frame_type, uint32_t tick, int codec) {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  if (!dev || !dev->media_running.load()) {
    if (kOlderBuild || g_drop_count++ % 200 == 0) printf("bl_UdplsRun is false !\n");
    return 0;
  }
  if (!data || len <= 0) return 0;
  if (kind == kMediaKindAudio) {
    std::lock_guard<std::mutex> g(g_audio_m);
    if (static_cast<uint32_t>(len) + 8 >= kAudioSendBuffer) return 0;
    if (g_audio_buf.empty()) g_audio_buf.resize(kAudioSendBuffer);
    if (kOlderBuild) {  // the capture tick, big-endian, then the AudioFrame: no level header
      uint8_t* b = g_audio_buf.data();
      for (int i = 0; i < 4; ++i)
        b[i] = static_cast<uint8_t>(tick >> (24 - 8 * i));
      std::memcpy(b + 4, data, static_cast<size_t>(len));
      return SDK_P2PInf_SendData(2, b, len + 4, frame_type, codec);
    }
    const uint8_t level = SDK_Audio_Level();
    SDK_Audio_UpdateSpeaking(level);
    const uint32_t no = g_audio_pak_no++;
    SDK_Udp_AudioHeader(g_audio_buf.data(), dev->node_id, level, SDK_Audio_SpeakingStatus(), no);
    if (no % 200 == 0) printf("audio send:: audio_pak_no=%u\n", no + 1);
    std::memcpy(g_audio_buf.data() + 8, data, static_cast<size_t>(len));
    return SDK_P2PInf_SendData(2, g_audio_buf.data(), len + 8, frame_type, codec);
  }
  if (kind == kMediaKindVideo) {
    std::lock_guard<std::mutex> g(g_video_m);
    if (static_cast<uint32_t>(len) + 4 >= kVideoSendBuffer) {
      printf("!!!!!!!!x264 frame is too long ...:=%u:\n", static_cast<unsigned>(len));
      return 0;
    }
    if (g_video_buf.empty()) g_video_buf.resize(kVideoSendBuffer);
    uint8_t* b = g_video_buf.data();
    b[0] = static_cast<uint8_t>(tick >> 24);
    b[1] = static_cast<uint8_t>(tick >> 16);
    b[2] = static_cast<uint8_t>(tick >> 8);
    b[3] = static_cast<uint8_t>(tick);
    std::memcpy(b + 4, data, static_cast<size_t>(len));
    return SDK_P2PInf_SendData(0, b, len + 4, frame_type, codec);
  }
  if (kind == kMediaKindDesk) return SDK_P2PInf_SendData(1, data, len, frame_type, codec);
  return 0;
}
