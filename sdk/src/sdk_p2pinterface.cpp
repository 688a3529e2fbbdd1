// Media network interface: keeps the route table the room server sends, answers the route
// handshake (way feedback 0x50, room type 0x60, route update end 0x52), builds the transport
// component CProtocol on the table, waits until it has negotiated its path, and carries the
// audio, video and desk frames between the media path and the transport.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

#include "protocol/Protocol.h"
#include "sdk_media.h"

namespace sig = ostrel::sig;
namespace meeting = ostrel::meeting;

namespace {

// The transport object and the lock that guards the pointer. Sends, the audio pull and the
// network change use the object outside the lock while g_inuse counts them; destruction
// waits until the count is back to 0.
std::mutex g_transport_m;
CProtocol* g_tvpProtocolLib = nullptr;
// InUse raises the count while holding g_transport_m but lowers it without the lock. Once the
// pointer has been nulled under that lock, the count can therefore only fall.
std::atomic<int> g_inuse{0};
// Pipe ids as the transport returned them when the audio callbacks were set. The index in this
// array, not the id, is what the audio code gets, and outgoing audio uses slot 0.
uint8_t g_audio_pipe_ids[4] = {0xFF, 0xFF, 0xFF, 0xFF};
int g_audio_pipe_count = 0;

// Worked out from the route table at each rebuild and read through SDK_P2PInf_SendVideoWanted.
std::atomic<int> g_send_video{0};
std::atomic<int> g_ready_run{0};
std::thread g_ready_thread;
std::mutex g_ready_thread_m;
// While set, the hook takes each outgoing frame in place of the transport, and the desk path
// counts as ready without a negotiated transport.
std::atomic<SDK_P2PInf_SendHook> g_send_hook{nullptr};
// The transport closed the camera's flow inside the video send that is running now.
std::atomic<bool> g_camera_flow_closed{false};

CTvpVideoQos* g_qos = nullptr;
std::mutex g_qos_m;
// Desk quantiser, where a higher value means a coarser picture. SDK_P2PInf_OnQualityAdjust moves
// it between 22 and 34, and a throttled desk send puts it back to 26.
std::atomic<int> g_desk_qp{26};
// Desk key-frame requests (CTRL_Req_Frame) are passed to the sharing client at most this often
// (ms). How this relates to the pipe's re-ask and the other encoders' spacing: kKeyRequestEvery
// in platform/pipes/src/Sluice.cpp.
constexpr uint32_t kDeskKeyRequestEveryMs = 2000;
uint32_t g_last_qp_post = 0;
// Tells "never posted" apart from a post made at tick 0, so the first adjustment goes out whatever
// the clock reads.
bool g_qp_posted = false;
std::atomic<uint32_t> g_send_count{0};
std::atomic<uint32_t> g_pull_early{0};
// Keeps a reset request that arrives before media runs or while there is no transport; the next
// pull that reaches a transport takes it.
std::atomic<int> g_reset_pending{0};
// Cleared at each transport rebuild, so that the first audio pull on the new path resets the
// receive side even if the caller did not ask for it.
std::atomic<int> g_first_request_done{0};

std::string OwnNumber(stTVPhoneDev* dev) {
  return std::string(dev->tel_num, strnlen(dev->tel_num, sizeof dev->tel_num));
}

// Node ids are stored low byte first: the bytes 2 and 1 print as 258.
void DumpTable(const sig::RouteTable& t) {
  printf("===========route table dump============\n");
  printf("MyNodeId=%d\n", t.my_node[0] | t.my_node[1] << 8);
  printf("SendType1=%u; NodeId1=%d; PublicIp1=%s; UdpPort1=%d\n", t.send_type1, t.node1[0] | t.node1[1] << 8,
         t.ip1.c_str(), t.port1);
  printf("SendType2=%u; NodeId2=%d; PublicIp2=%s; UdpPort2=%d\n", t.send_type2, t.node2[0] | t.node2[1] << 8,
         t.ip2.c_str(), t.port2);
}

// Creates the controller on first use. The lock covers the creation alone and callers use the
// pointer after it is released. The level limit for target_service 3 and 4 is read at that moment,
// so a later change of target_service does not alter it here.
CTvpVideoQos* Qos() {
  std::lock_guard<std::mutex> g(g_qos_m);
  if (!g_qos) {
    g_qos = new CTvpVideoQos;  // one per process
    g_qos->SetCallback(SDK_P2PInf_OnQualityAdjust);
    stTVPhoneDev* dev = g_pTVPhoneDev;
    if (dev && (dev->target_service == 3 || dev->target_service == 4)) g_qos->SetMaxLevel(2);
  }
  return g_qos;
}

// Holds the transport in use for the life of the object.
class InUse {
 public:
  // The pointer is read and the count raised under one lock. A concurrent DestroyTransProtocol
  // thus either sees this user and waits, or has already nulled the pointer and get() returns
  // null, which callers must check.
  InUse() {
    std::lock_guard<std::mutex> g(g_transport_m);
    p_ = g_tvpProtocolLib;
    if (p_) g_inuse++;
  }
  // A thread must let its InUse go before it calls DestroyTransProtocol, or it would wait there
  // for its own count to drop.
  ~InUse() {
    if (p_) g_inuse--;
  }
  CProtocol* get() const { return p_; }

 private:
  CProtocol* p_;
};

void OnRecvVideo(void*, const char* data, uint32_t len, uint16_t) {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  if (dev && dev->audio_only) return;
  SDK_Video_OnNetFrame(reinterpret_cast<const uint8_t*>(data), static_cast<int>(len));
}

void OnRecvDesk(void*, const char* data, uint32_t len, uint16_t) {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  if (dev && dev->audio_only) return;
  SDK_DeskQueue_PushRecv(reinterpret_cast<const uint8_t*>(data), static_cast<int>(len));
}

// Turns one received record into the form used for relayed audio and passes it on under the index
// of its pipe. A record from a pipe id that is not registered is ignored.
void OnRecvAudio(void*, const char* data, uint32_t len, uint16_t sender, uint8_t pipe_id) {
  const uint8_t* rec = reinterpret_cast<const uint8_t*>(data);
  int n = static_cast<int>(len);
  // Peer to peer, the packets arrive as the peer sent them, with its 8-byte packet header (the
  // relay takes it off): the record keeps the presence byte and the AudioFrame only.
  uint8_t stripped[1 + 2048 + 8];
  stTVPhoneDev* dev = g_pTVPhoneDev;
  // Ways 1 and 2 are peer to peer and 3 is the relay. With no device the relay form is assumed and
  // the record passes unchanged.
  const int way = dev ? dev->em_current_transway : 3;
  // A record whose presence byte is 0 is forwarded as it came, with no header taken off.
  if ((way == 1 || way == 2) && rec && n >= 1 && rec[0] != 0) {
    // Needs the presence byte, the 8-byte header and at least 8 more bytes, so 17 is the shortest
    // accepted length. The upper bound keeps the copy inside the buffer: 2065 bytes in leave 2057,
    // its exact size.
    if (n < 1 + 8 + 8 || n - 8 > static_cast<int>(sizeof stripped)) {
      printf("recv audio: packet of %d bytes dropped\n", n);
      return;
    }
    stripped[0] = rec[0];
    // A record of 100 bytes keeps its presence byte and the 91 bytes after the header, so 92 are
    // passed on.
    std::memcpy(stripped + 1, rec + 1 + 8, static_cast<size_t>(n - 1 - 8));
    rec = stripped;
    n -= 8;
  }
  for (int i = 0; i < g_audio_pipe_count; ++i)
    if (g_audio_pipe_ids[i] == pipe_id) {
      SDK_Audio_OnNetPacket(rec, n, i, sender);
      return;
    }
}

static_assert(meeting::CTRL_Req_Frame == kNotifyKeyFrame, "the transport's key-frame notice");

void OnNotify(void*, uint8_t& kind, uint8_t& state) {
  if (kind == meeting::kNotifyCamera) {
    // SDK_P2PInf_SendData reads and clears this flag right after SendVideo, to report the closed
    // flow together with a fresh queue length.
    if (state == meeting::CTRL_Disable) g_camera_flow_closed = true;
    if (state <= meeting::CTRL_Enable && SDK_Video_Encoder())
      SDK_Video_Encoder()->SetEnable(state == meeting::CTRL_Enable);
    // Late pictures were dropped on their way out: the receivers go on from a key frame.
    if (state == meeting::CTRL_Req_Frame && SDK_Video_Encoder()) SDK_Video_Encoder()->RequestIdr();
    return;
  }
  if (kind != meeting::kNotifyDesk) return;
  // Both desk encoders take all three states. Disable and enable follow the desk flow: the H.264
  // share stops for a poor network, the tile sender holds its grabs while the flow is closed.
  // CTRL_Req_Frame: the H.264 encoder makes a key frame (the desk pipe dropped late pictures and
  // asks at most once a second); the tile sender grabs at once (at most once each 2 s).
  static const char* kNames[] = {"CTRL_Disable", "CTRL_Enable", "CTRL_Req_Frame"};
  const char* name = state <= meeting::CTRL_Req_Frame ? kNames[state] : "?";
  // This is the codec of the last desk message sent that had one, so a notice is judged by what is
  // being shared now.
  const int codec = SDK_Desk_CodecKind();
  if (state > meeting::CTRL_Req_Frame) {
    printf("!!!!!desk adjust: desktype %d : state=%u\n", codec, state);
    return;
  }
  if (codec != meeting::kDeskCodecX264 && codec != meeting::kDeskCodecTile) {
    printf("!!!!!desk adjust: unkown desktype: %d\n", codec);
    return;
  }
  if (state == meeting::CTRL_Req_Frame && codec == meeting::kDeskCodecTile) {
    static std::atomic<uint32_t> last{0};
    const uint32_t now = SDK_Tick();
    // Zero in last means no request has passed yet, which is why a tick of 0 is stored as 1. The
    // unsigned difference stays right when the tick wraps: from 0xFFFFFF00 to 0x00000700 is 2048
    // ms, so that request passes.
    if (last.load() != 0 && now - last.load() < kDeskKeyRequestEveryMs) return;
    last = now ? now : 1;
  }
  printf("<---------------------desk-quality adjust: %s\n", name);
  int32_t v = state;
  SDK_MsgRouter_Push(emMsgType_DeskEncCtrl, nullptr, 0, 0, &v, 4);
}

void OnTime(void*, uint32_t& out) {
  out = SDK_Video_BufferedTime();
}

// Nulls the pointer first so that no new user can start, waits for the present ones, then stops
// and deletes the object. With no transport it does nothing harmful, so paths that may already
// have closed it can call it again.
void DestroyTransProtocol() {
  printf("DestroyTransProtocol [0]\n");
  std::unique_lock<std::mutex> l(g_transport_m);
  CProtocol* p = g_tvpProtocolLib;
  g_tvpProtocolLib = nullptr;
  while (g_inuse.load() > 0) {
    // The lock is released during the wait, so that a thread entering InUse finds the null pointer
    // at once instead of blocking.
    l.unlock();
    printf("wait g_protocol_is_inuse...\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    l.lock();
  }
  l.unlock();
  if (p) {
    p->Stop();
    delete p;
  }
  printf("DestroyTransProtocol [6---end]\n");
}

// Sets all callbacks before publishing the pointer, so no other thread can use a half-prepared
// transport. The previous transport must be destroyed beforehand, because the pointer is simply
// overwritten. The object is not started here; SDK_P2PInf_PointTransport does that.
void CreateTransProtocol(int audio_pipes, uint16_t port) {
  auto* p = new CProtocol(port);
  p->SetCallbackVideoFunc(nullptr, OnRecvVideo);
  p->SetCallbackDeskFunc(nullptr, OnRecvDesk);
  g_audio_pipe_count = 0;
  // At most four pipes are made, the size of the id array, whatever number is asked for.
  for (int i = 0; i < audio_pipes && i < 4; ++i) {
    g_audio_pipe_ids[i] = p->SetCallbackAudioFunc(nullptr, OnRecvAudio);
    printf("pipe_num create: %d\n", g_audio_pipe_ids[i]);
    g_audio_pipe_count++;
  }
  p->SetCallbackNofifyFunc(nullptr, OnNotify);
  p->SetCallbackTimeFunc(OnTime, nullptr);
  // A new transport starts with the camera's flow open: an encoder that the last one switched
  // off would never hear otherwise.
  g_camera_flow_closed = false;
  if (SDK_Video_Encoder()) SDK_Video_Encoder()->SetEnable(true);
  std::lock_guard<std::mutex> g(g_transport_m);
  g_tvpProtocolLib = p;
}

// The first IPv4 address of the host named in `url` (a host name, or an address with a scheme,
// port or path); empty when it cannot be resolved.
std::string ResolveServer(const std::string& url) {
  SDK_HttpUrl u;
  if (!SDK_Http_ParseUrl(url, &u) || u.host.empty()) return "";
  addrinfo hints{};
  // Restricting the lookup to IPv4 is what makes the cast of the first result to sockaddr_in
  // valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  const int err = getaddrinfo(u.host.c_str(), nullptr, &hints, &res);
  if (err != 0 || !res) {
    printf("hptr is null !!!!!!!!!: errno = %d\n", err);
    return "";
  }
  char text[INET_ADDRSTRLEN] = {0};
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, text, sizeof text);
  freeaddrinfo(res);
  return text;
}

// Writes an IP text into a 16-byte field of the stored route table.
void PutIp(uint8_t* field, const std::string& ip) {
  std::memset(field, 0, 16);
  std::memcpy(field, ip.data(), std::min<size_t>(ip.size(), 15));
}

// Ends the readiness thread and waits for it. Called from that thread itself, it detaches instead,
// since a thread cannot join itself. Afterwards the thread object is free for a new start.
void StopReadiness() {
  std::lock_guard<std::mutex> g(g_ready_thread_m);
  g_ready_run = 0;
  if (g_ready_thread.joinable() && g_ready_thread.get_id() != std::this_thread::get_id())
    g_ready_thread.join();
  else if (g_ready_thread.joinable())
    g_ready_thread.detach();
}

// Polls the transport about every 100 ms until its path is negotiated, then opens the way for
// media. It also ends when the transport is gone, when it is told to stop, or when transport_ready
// was already set.
void CheckProtocolIsReady() {
  SDK_ThreadBanner("sdk_p2pinterface.cpp", "SDK_P2PInf_CheckProtocolIsReady", __LINE__);
  SDK_MsgHandle_RunLog(9);
  printf("\n[ckprotocol]: enter thread................\n");
  stTVPhoneDev* dev = g_pTVPhoneDev;
  while (g_ready_run.load() && dev && !dev->transport_ready.load()) {
    bool ready = false;
    {
      // The use is limited to the query. Held through the sleep below, it would keep
      // DestroyTransProtocol waiting for nothing.
      InUse u;
      if (!u.get()) {
        printf("[ckprotocol]: gProtocol is null\n");
        break;
      }
      ready = u.get()->getConsultFlag();
    }
    if (ready) {
      printf("[ckprotocol]: protocol is ready .........\n");
      // Set before the desk workers are started, because the send worker takes messages only while
      // SDK_P2PInf_DeskPathReady sees this flag.
      dev->transport_ready = 1;
      SDK_DeskQueue_SetRun(1);
      // Frames offered before this moment were refused, so receivers need a key frame to begin
      // from.
      if (SDK_Video_Encoder()) SDK_Video_Encoder()->RequestIdr();
      break;
    }
    SDK_SleepMs(100, &g_ready_run);
  }
  printf("[ckprotocol]: exit thread .............\n");
  SDK_MsgHandle_RunLog(10);
}

void StartReadiness() {
  // Must come before the lock below: StopReadiness takes the same mutex, which is not recursive.
  StopReadiness();
  std::lock_guard<std::mutex> g(g_ready_thread_m);
  g_ready_run = 1;
  g_ready_thread = std::thread(CheckProtocolIsReady);
}

}  // namespace

void SDK_P2PInf_SetSendHook(SDK_P2PInf_SendHook fn) {
  g_send_hook = fn;
}

// The desk send worker's gate, also used after a failed send to tell a lost path from a refused
// message. Media must be running even when a send hook is set.
bool SDK_P2PInf_DeskPathReady() {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  if (!dev || !dev->media_running.load()) return false;
  if (g_send_hook.load()) return true;
  return dev->transport_ready.load() != 0;
}

bool SDK_P2PInf_SendVideoWanted() {
  return g_send_video.load() != 0;
}

// The id sits at bytes 13 and 14, so the table must hold at least 15 bytes. The odd offset is why
// it is copied rather than read through a pointer. A result of 0 is taken by
// SDK_P2PInf_CheckTransWay as "no table stored".
uint16_t SDK_P2PInf_TableNodeId(const uint8_t* table) {
  uint16_t node;
  std::memcpy(&node, table + 13, 2);
  return node;
}

// Stores a table from the server without touching the transport; SDK_P2PInf_UpdateRouteTable acts
// on it. The first table also selects the relay and is answered with the way feedback, while later
// ones are stored and keep the current way. A table that does not parse returns 0 and leaves the
// stored one alone.
int SDK_P2PInf_CheckTransWay(stTVPhoneDev* dev, const uint8_t* table) {
  sig::RouteTable t;
  if (!sig::Parse(table, sig::kRouteTableLen, &t)) {
    printf("warning: this is a invalid route table: drop !!!\n");
    return 0;
  }
  std::lock_guard<CSysTools> g(dev->p2p_lock);
  const uint16_t stored_node = SDK_P2PInf_TableNodeId(dev->route_table);
  printf("SDK_P2PInf_CheckTransWay---byMyNodeId:%d \n", stored_node);
  // Compared before the stored copy is overwritten. The result is kept for
  // SDK_P2PInf_UpdateRouteTable, which can then skip a rebuild.
  bool same = std::memcmp(dev->route_table, table, sig::kRouteTableLen) == 0;
  dev->same_table = same;
  if (same) printf("the route table is the same.........[0]\n");
  if (stored_node != 0) {
    std::memcpy(dev->route_table, table, sig::kRouteTableLen);
    printf("\n\n------------reset--------------\n");
    // A later table with neither address nor port in its first slot makes the host receive a video
    // state of 0.
    if (t.ip1.empty() && t.port1 == 0) {
      int32_t v = 0;
      SDK_MsgRouter_Push(emMsgType_IsVideoOn, nullptr, 0, 0, &v, 4);
    }
    return 1;
  }
  // updaterouter is set by SDK_P2PInf_Close and cleared by a recovery. Together with status 3 it
  // ends the work here: the table is not stored, yet the result is 1.
  if (dev->updaterouter && dev->emTvpStatus == 3) {
    printf("updaterouter = %d \n", dev->updaterouter.load());
    return 1;
  }
  // Called for its side effect, so that the controller exists before any frame is sent.
  Qos();
  std::memcpy(dev->route_table, table, sig::kRouteTableLen);
  dev->em_current_transway = 0;
  printf("now begin to update route table: commu Id=%s \n", dev->room.commun_id);
  DumpTable(t);
  printf("\n\n----default  use transmiter server -----------\n");
  dev->em_current_transway = 3;
  sig::WayFeedbackReq f;
  f.cmd = sig::kRoomWayFeedback;
  // The 12 bytes after the table's first byte go back to the server unchanged; the room type and
  // update end messages carry the same bytes.
  std::memcpy(f.node_bytes.data(), table + 1, 12);
  f.own = OwnNumber(dev);
  f.way = 3;
  f.rtr = dev->rtr;
  SDK_TcpClient_Send(&dev->tcp, sig::Build(f));
  printf("\n  @@@@feedback trans way: => [%d]=%s\n", 3, "TransWay_Relay");
  return 1;
}

bool SDK_P2PInf_PointTransport(CProtocol* p, uint16_t node_id, const std::string& ip1, uint16_t port1,
                               const std::string& ip2, uint16_t port2) {
  // The node id and the expected peer are set before Start, so no hand-shake can run without them.
  // Start is called even when the address is unusable; the return value tells the caller.
  p->SetMyNodeID(node_id);
  // Media is taken only from the peer the route table names: a hand-shake from any other
  // address is refused, and the session never moves once established.
  const bool named = p->SetExpectedPeer(ip1.c_str(), port1);
  if (!named) printf("route table names no usable peer address: %s\n", ip1.c_str());
  p->AddPeerNodes(ip1.c_str(), port1);
  p->AddRecvFromNodes(ip2.c_str(), port2);
  p->Start();
  return named;
}

// Rebuilds the transport on the stored table. Parsing and the peer address checks come first, so
// that a bad table leaves the running transport in place. Returns 0 for a table or way it cannot
// use, and 1 after a rebuild but also when the update is skipped. A recovery rebuilds on an
// unchanged table and sends nothing to the room server.
int SDK_P2PInf_UpdateRouteTable(stTVPhoneDev* dev, int is_recover) {
  printf("------->ready to update_route_table: is_recover=%d\n", is_recover);
  std::lock_guard<CSysTools> g(dev->p2p_lock);
  // A first byte of 0 is what a table cleared by SDK_P2PInf_Close looks like.
  if (dev->route_table[0] == 0) {
    printf("warning: this is a invalid route table: drop !!!\n");
    return 0;
  }
  if (dev->same_table && !is_recover) {
    printf("!!!: route table is the same with old-backop, so isnore this update.\n");
    // The mark serves for one call; the next comparison in SDK_P2PInf_CheckTransWay sets it anew.
    dev->same_table = 0;
    return 1;
  }
  // A recovery lifts the stop that SDK_P2PInf_Close set; otherwise the check below could end it.
  if (is_recover) dev->updaterouter = 0;
  if (dev->updaterouter && dev->emTvpStatus == 3) {
    printf("updaterouter = %d \n", dev->updaterouter.load());
    return 1;
  }
  sig::RouteTable t;
  if (!sig::Parse(dev->route_table, sig::kRouteTableLen, &t)) return 0;
  const int way = dev->em_current_transway;
  if (way == 1 || way == 2) {
    printf(way == 1 ? "-------------use local p2p  .....................\n "
                    : "-------------use public p2p  .....................\n ");
    const std::string ip = way == 1 ? t.peer_local_ip : t.peer_public_ip;
    const uint16_t port = way == 1 ? t.peer_local_port : t.peer_public_port;
    printf("ip=%s, port=%d \n", ip.c_str(), port);
    in_addr probe{};
    if (port == 0 || inet_pton(AF_INET, ip.c_str(), &probe) != 1) {
      // Nobody to talk to yet (or no usable address): the transport is left as it is.
      printf("p2p way %d without a peer address: the transport is not rebuilt\n", way);
      return 0;
    }
    const uint16_t my_node = static_cast<uint16_t>(t.my_node[0] | t.my_node[1] << 8);
    // Peer to peer knows nodes 1 and 2, each the other's peer. Any other own id gives peer 0,
    // which is logged, and the rebuild goes on.
    uint16_t peer_node = my_node == 1 ? 2 : my_node == 2 ? 1 : 0;
    if (peer_node == 0) printf("unkown node id = %d \n", my_node);
    // Both slots name the peer.
    uint8_t* tb = dev->route_table;
    // The two slots lie 24 bytes apart: node id at 19 and 43, a 16-byte address at 21 and 45, port
    // at 37 and 61.
    for (int off : {19, 43})
      std::memcpy(tb + off, &peer_node, 2);
    PutIp(tb + 21, ip);
    PutIp(tb + 45, ip);
    // The port goes in high byte first, unlike the node ids: 5004 is stored as 0x13, 0x8C.
    tb[37] = tb[61] = static_cast<uint8_t>(port >> 8);
    tb[38] = tb[62] = static_cast<uint8_t>(port & 0xFF);
    // Parsed again so that t, from which the transport is pointed below, names the peer just
    // written.
    sig::Parse(dev->route_table, sig::kRouteTableLen, &t);
  } else if (way == 3) {
    printf("-------------use transmiter server.....................\n ");
  } else {
    printf("unkown trans way = %d: the transport is not rebuilt\n", way);
    return 0;
  }
  DumpTable(t);
  if (dev->updaterouter && dev->emTvpStatus == 3) {
    printf("updaterouter = %d \n", dev->updaterouter.load());
    return 1;
  }
  // The slots of the relay name the media server; a server URL given by the host names it too.
  std::string url;
  bool parse = false;
  {
    // The URL is copied under the connection's lock, so that the name lookup, which can block,
    // runs without holding it.
    std::lock_guard<CSysTools> tg(dev->tcp.lock);
    parse = dev->tcp.is_need_parse != 0;
    url = dev->tcp.url;
  }
  // The resolved address replaces both slots, in the stored table and in t, while the ports stay
  // those of the table. If the lookup fails, the table's own addresses are used.
  if (parse && way == 3) {
    printf("ready to parse muti-lines ip addr from url:: %s\n", url.c_str());
    const std::string ip = ResolveServer(url);
    if (!ip.empty()) {
      PutIp(dev->route_table + 21, ip);
      PutIp(dev->route_table + 45, ip);
      t.ip1 = t.ip2 = ip;
      printf("000000000000000: parse, success to get mux_srv_ip=%s\n", ip.c_str());
    } else {
      printf("000000000000000: parse, failed to get mux_srv_ip\n");
    }
  }
  printf("SDK_P2PInf_UpdateRouteTable gc [0]\n");
  // The readiness thread goes first: still running, it could set transport_ready or restart the
  // desk workers in the middle of the rebuild. The workers are joined next, and the old transport
  // is destroyed last.
  StopReadiness();
  SDK_DeskQueue_SetRun(0);
  printf("SDK_P2PInf_UpdateRouteTable gc [1]\n");
  SDK_Video_ClearBuffer();
  dev->transport_ready = 0;
  printf("SDK_P2PInf_DestroyTransProtocol [0]\n");
  DestroyTransProtocol();
  printf("SDK_P2PInf_DestroyTransProtocol [1]\n");
  dev->node_id = SDK_P2PInf_TableNodeId(dev->route_table);
  // The transport takes the media port the room requests announced, so that a peer (or the
  // server) reaches it there; when that port is taken it binds any free one.
  for (uint16_t port : {dev->av_udp_port, uint16_t(0)}) {
    // With 5004 announced and taken, the first pass gets local port 0, destroys that transport and
    // tries again with 0. The second pass is kept whatever port it reports.
    CreateTransProtocol(dev->audio_pipes, port);
    printf("SDK_P2PInf_DestroyTransProtocol [2]\n");
    printf("route ---- [0]; MyNodeId=%d\n", dev->node_id);
    printf("g_tvpProtocolLib->RefreshPathTable------------------ 1\n");
    uint16_t local = 0;
    {
      InUse u;
      if (u.get()) {
        SDK_P2PInf_PointTransport(u.get(), dev->node_id, t.ip1, t.port1, t.ip2, t.port2);
        local = u.get()->GetLocalPort();
      }
    }
    if (local != 0 || port == 0) {
      dev->av_udp_port = local;
      break;
    }
    printf("the media port %d is taken: any free port is used\n", port);
    DestroyTransProtocol();
  }
  printf("=============get g_pTVPhoneDev->av_udp_port=%d\n", dev->av_udp_port);
  if (dev->updaterouter && dev->emTvpStatus == 3) {
    printf("updaterouter = %d \n", dev->updaterouter.load());
    return 1;
  }
  // Video is wanted when either slot has send type 1 and a port other than 0.
  g_send_video = ((t.send_type1 == 1 && t.port1 != 0) || (t.send_type2 == 1 && t.port2 != 0)) ? 1 : 0;
  if (dev->role_type == 1 && !is_recover) {
    sig::RoomTypeReq r;
    std::memcpy(r.node_bytes.data(), dev->route_table + 1, 12);
    r.rtr = dev->rtr;
    r.room_type = static_cast<uint8_t>(dev->room_type);
    r.own = OwnNumber(dev);
    SDK_TcpClient_Send(&dev->tcp, sig::Build(r));
    printf("send room-type msg to router server: %d !\n", r.room_type);
  }
  // The end message follows the rebuild and, for role type 1, the room type message, so the server
  // hears of the finished update last.
  if (!is_recover) {
    sig::WayFeedbackReq e;
    e.cmd = sig::kRoomRouteUpdateEnd;
    std::memcpy(e.node_bytes.data(), dev->route_table + 1, 12);
    e.own = OwnNumber(dev);
    e.rtr = dev->rtr;
    SDK_TcpClient_Send(&dev->tcp, sig::Build(e));
    printf("send updated end msg to router server !\n");
  }
  SDK_Audio_ResetDecBuf();
  g_first_request_done = 0;
  Qos()->Reset();
  // The new transport is not ready yet: transport_ready stays 0 and SDK_P2PInf_SendData refuses
  // frames until this thread sees the path negotiated.
  StartReadiness();
  if (SDK_Video_Encoder()) SDK_Video_Encoder()->StopTrans();
  return 1;
}

void SDK_P2PInf_ReadyToSend(stTVPhoneDev* dev) {
  printf("#### ready to send data --------------\n");
  {
    std::lock_guard<CSysTools> g(dev->p2p_lock);
    if (dev->updaterouter && dev->emTvpStatus == 3) {
      printf("updaterouter = %d \n", dev->updaterouter.load());
      return;
    }
    // The exchange lets just one caller through, so video is prepared once even if two threads
    // arrive together.
    if (dev->media_running.exchange(1)) {
      printf("bl_UdplsRun is run ; ignore this start......\n");
      return;
    }
  }
  // The desk worker may be waiting for media_running, which has just changed; the wake-up spares
  // it the rest of its 50 ms wait.
  SDK_DeskQueue_Wake();
  SDK_Video_PrepareToTrans(dev->node_id);
}

void SDK_P2PInf_CloseTransProtocol_Before_ExitRoom() {
  printf("@@@@@@@@@@@@@@@@@---->enter %s\n", __func__);
  // Cleared before the destruction, so that senders stop at the flag instead of prolonging the
  // wait for users.
  if (g_pTVPhoneDev) g_pTVPhoneDev->transport_ready = 0;
  DestroyTransProtocol();
  printf("<@@@@@@@@@@@@@@@@@----leave %s\n", __func__);
}

// Destroys the transport under p2p_lock, then ends the readiness thread and desk workers with the
// lock released. Waiting desk messages stay queued. With clear_table set, the next table counts as
// a first one and the way is chosen again.
void SDK_P2PInf_Close(stTVPhoneDev* dev, int clear_table) {
  {
    std::lock_guard<CSysTools> g(dev->p2p_lock);
    printf("ready to close p2p interface --- \n");
    dev->transport_ready = 0;
    dev->updaterouter = 1;
    DestroyTransProtocol();
    if (clear_table) std::memset(dev->route_table, 0, sizeof dev->route_table);
  }
  StopReadiness();
  SDK_DeskQueue_SetRun(0);
  if (SDK_Video_Encoder()) SDK_Video_Encoder()->StopTrans();
  printf("close p2p interface  complete --- end \n");
}

// Starts media for the relay way alone. Unlike SDK_P2PInf_ReadyToSend it does not prepare the
// video encoder.
void SDK_P2PInf_MarkRelayRunning(stTVPhoneDev* dev) {
  std::lock_guard<CSysTools> g(dev->p2p_lock);
  if (!dev->media_running && dev->em_current_transway == 3) {
    dev->media_running = 1;
    SDK_DeskQueue_Wake();
  } else {
    printf("UdplsRun=%d; transway=%d\n", dev->media_running.load(), dev->em_current_transway);
  }
}

int SDK_P2PInf_ChangTransWay() {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  if (!dev) return 0;
  sig::SwitchWayMsg m{sig::kReqSwitchWay, OwnNumber(dev), std::string(dev->peer_num, dev->peer_len)};
  sig::Bytes b = sig::BuildRequest(m);
  if (b.empty()) {
    printf("pack fail \n");
    return 0;
  }
  return SDK_TcpClient_Send(&dev->tcp, b);
}

// Stops the transport but keeps the object and its pointer. Holding it in use prevents another
// thread from deleting it during the call.
void SDK_P2PInf_StopProtocol() {
  InUse u;
  if (u.get()) u.get()->Stop();
}

void NetChange(stTVPhoneDev* dev) {
  printf("[NetChange]: ==============[0]\n");
  InUse u;
  printf("[NetChange]: ==============[1]\n");
  printf("[deskqp]: =================network has changed: _is_ip_changed=%d\n", dev->net._is_ip_changed);
  // The change mark is cleared only when there is a transport to tell, so a change noticed without
  // one waits for a later call.
  if (u.get() && dev->net._is_ip_changed) {
    dev->net._is_ip_changed = 0;
    u.get()->setChangeNetwork(true);
  }
  printf("[NetChange]: ==============[2]\n");
  printf("[NetChange]: ==============[3]---end\n");
}

// Hands one frame to the transport: kind 0 is video, 1 desk, 2 audio. A result of 0 means the
// frame was not taken; for desk messages SendOne then asks SDK_P2PInf_DeskPathReady whether to
// keep it or let it go.
int SDK_P2PInf_SendData(int kind, const void* data, int len, int frame_type, int codec) {
  if (SDK_P2PInf_SendHook hook = g_send_hook.load()) {
    hook(kind, static_cast<const uint8_t*>(data), len, frame_type, codec);
    return 1;
  }
  stTVPhoneDev* dev = g_pTVPhoneDev;
  InUse u;
  if (!u.get()) {
    printf("[ckprotocol--send]: gProtocol is null\n");
    return 0;
  }
  if (!dev || !dev->transport_ready.load()) {
    printf("[ckprotocol--send]: protocol isn't ready .........\n");
    return 0;
  }
  CProtocol* p = u.get();
  const char* d = static_cast<const char*>(data);
  const auto ft = static_cast<enTVP_X264_TYPE>(frame_type);
  uint32_t vq = 0, dq = 0, speed = 0;
  if (kind == 0) {
    // Read before the send, so the length reported to the quality control is the backlog this
    // frame met, without the frame itself.
    p->GetDataQueueAndSpeed(vq, dq, speed);
    if (g_send_count++ % 60 == 0) printf("video:: video-len=%u;  desk-len=%u;  speed=%u\n", vq, dq, speed);
    p->SendVideo(d, static_cast<uint32_t>(len), ft);
    CTvpVideoQos* q = Qos();
    q->SetSpeed(static_cast<int>(speed));
    // Read after SendVideo, so that pictures dropped during this very send are counted.
    q->SetLiveDrops(p->GetVideoLiveDrops());
    q->ReportSend(frame_type, len, true, vq);
    // OnNotify may have set this during SendVideo. The queue is measured again because the earlier
    // figures date from before the flow closed.
    if (g_camera_flow_closed.exchange(false)) {
      p->GetDataQueueAndSpeed(vq, dq, speed);
      q->ReportFlowClosed(vq);
    }
    return 1;
  }
  if (kind == 1) {
    p->GetDataQueueAndSpeed(vq, dq, speed);
    // Stops the share when the quantiser is already at its ceiling, speed is below 50 and the
    // queue exceeds speed times 4096. At speed 20 the limit is 81920, so a queue of 100000 stops
    // it. The product is taken in 64 bits so that it cannot wrap.
    if (g_desk_qp.load() >= 34 && uint64_t(speed) * 4096 < dq && speed < 50) {
      g_desk_qp = 26;
      printf("desk is stop .......:deskQueue=%u; tagert_len=%u\n", dq, speed * 4096);
      int32_t v = meeting::CTRL_Disable;
      SDK_MsgRouter_Push(emMsgType_DeskEncCtrl, nullptr, 0, 0, &v, 4);
      // The path is still up at this point, so SendOne does not queue the message again.
      return 0;
    }
    CTvpVideoQos* q = Qos();
    q->SetSpeed(static_cast<int>(speed));
    q->ReportSend(frame_type, len, false, dq);
    p->SendDesk(d, static_cast<uint32_t>(len), ft, static_cast<uint8_t>(codec));
    if (codec == 0 || codec == 1) {
      q->SetMaxLevel(2);
    } else if (len == 2) {
      printf(d[1] ? "desk is on ..............\n" : "desk is off ..............\n");
      if (!d[1]) q->SetMaxLevel(2);
    }
    return 1;
  }
  if (kind == 2) {
    const uint32_t t0 = SDK_Tick();
    p->SendAudio(d, static_cast<uint32_t>(len), ft, g_audio_pipe_ids[0]);
    const uint32_t dt = SDK_Tick() - t0;
    if (dt > 20) printf("&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&: send audio: %u\n", dt);
    return 1;
  }
  return 0;
}

// Callback of the quality control. A nonzero first steps the camera encoder; zero moves the desk
// quantiser by 2, down for a second of 1 and up otherwise.
void SDK_P2PInf_OnQualityAdjust(int first, int second, int up) {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  if (first != 0) {
    // The desk quantiser is raised to at least 32 without a message to the host. The next desk
    // step starts from there, so a coarser one gives 34.
    if (second == 0 && g_desk_qp.load() < 32) {
      g_desk_qp = 32;
      printf("======>to correct desktop-qp -- 32: %d\n", 32);
    }
    if (SDK_Video_Encoder()) SDK_Video_Encoder()->StepQuality(up != 0);
    return;
  }
  int qp = g_desk_qp.load();
  qp = second == 1 ? std::max(22, qp - 2) : std::min(34, qp + 2);
  // Outside a vip room the floor is 26 instead of 22: a finer step from 26 gives 24 and is put
  // back to 26.
  if (dev && !dev->settings.vip && qp < 26) {
    printf("desktop-adj:: this isn't vip-room, so to limit qp \n");
    qp = 26;
  }
  g_desk_qp = qp;
  const uint32_t now = SDK_Tick();
  // Posts are at least a second apart. Steps in between still add up in g_desk_qp, so after 26, 28
  // and 30 a later post carries the sum and not each step.
  if (!g_qp_posted || now - g_last_qp_post >= 1000) {
    g_qp_posted = true;
    g_last_qp_post = now;
    printf("\n desktop-adj::--------------------->: deskx264;qp=%d\n", qp);
    uint8_t b = static_cast<uint8_t>(qp);
    SDK_MsgRouter_Push(emMsgType_DeskQualityAdjust, nullptr, 0, 0, &b, 1);
  }
}

// Pulls received audio from the transport and, in a private room, feeds the recording. Returns -1
// without a device and 0 otherwise, also when nothing could be pulled.
int SDK_P2PInf_RequestAudio(int is_reset) {
  if (is_reset) {
    printf("isReset === %d\n", is_reset);
    // Stored before the checks below, so that a reset asked for too early is not lost.
    g_reset_pending = 1;
  }
  stTVPhoneDev* dev = g_pTVPhoneDev;
  if (!dev) return -1;
  if (!dev->media_running.load()) {
    if (g_pull_early++ % 300 == 0) printf("request audio package is too earily......\n");
    return 0;
  }
  bool reset = g_first_request_done.load() ? is_reset != 0 : true;
  {
    InUse u;
    if (u.get()) {
      // Taken only when there is a transport to reset; otherwise the request stays pending.
      if (g_reset_pending.exchange(0)) reset = true;
      SDK_Audio_UpdateMyStatus();
      u.get()->RecvData(reset);
      SDK_Audio_CheckSpeakers();
    }
  }
  if (reset) printf("reset anti buffer\n");
  g_first_request_done = 1;
  // In a private room the members other than the host hear the downloaded recording.
  if (dev->private_room.load() && dev->role_type != 1 && dev->downloaded.load()) {
    const uint8_t* f = nullptr;
    // The transport is no longer held in use here, so decoding the recording cannot delay its
    // destruction.
    const int n = SDK_AudioFile_Next(&f);
    if (n > 0 && f) {
      std::vector<uint8_t> copy(f, f + n);
      SDK_Audio_DecodeRecording(copy.data(), n);
    }
  }
  return 0;
}
