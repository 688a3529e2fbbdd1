// Media network interface: keeps the route table the room server sends and answers the room
// server's route handshake (way feedback 0x50, room type 0x60, route update end 0x52).
//
// The transport component is not wired into this build yet: no transport object is created,
// the ready flag stays clear, and every media send is refused with a log line.
#include <cstring>

#include "sdk_internal.h"

namespace sig = ostrel::sig;

namespace {
std::string OwnNumber(stTVPhoneDev* dev) {
  return std::string(dev->tel_num, strnlen(dev->tel_num, sizeof dev->tel_num));
}

void DumpTable(const sig::RouteTable& t) {
  printf("===========route table dump============\n");
  printf("MyNodeId=%d\n", t.my_node[0] | t.my_node[1] << 8);
  printf("SendType1=%u; NodeId1=%d; PublicIp1=%s; UdpPort1=%d\n", t.send_type1, t.node1[0] | t.node1[1] << 8,
         t.ip1.c_str(), t.port1);
  printf("SendType2=%u; NodeId2=%d; PublicIp2=%s; UdpPort2=%d\n", t.send_type2, t.node2[0] | t.node2[1] << 8,
         t.ip2.c_str(), t.port2);
}
}  // namespace

int SDK_P2PInf_CheckTransWay(stTVPhoneDev* dev, const uint8_t* table) {
  sig::RouteTable t;
  if (!sig::Parse(table, sig::kRouteTableLen, &t)) {
    printf("warning: this is a invalid route table: drop !!!\n");
    return 0;
  }
  std::lock_guard<CSysTools> g(dev->p2p_lock);
  uint16_t stored_node;
  std::memcpy(&stored_node, dev->route_table + 13, 2);
  printf("SDK_P2PInf_CheckTransWay---byMyNodeId:%d \n", stored_node);
  bool same = std::memcmp(dev->route_table, table, sig::kRouteTableLen) == 0;
  dev->same_table = same;
  if (same) printf("the route table is the same.........[0]\n");
  if (stored_node != 0) {
    std::memcpy(dev->route_table, table, sig::kRouteTableLen);
    printf("\n\n------------reset--------------\n");
    if (t.ip1.empty() && t.port1 == 0) {
      int32_t v = 0;
      SDK_MsgRouter_Push(emMsgType_IsVideoOn, nullptr, 0, 0, &v, 4);
    }
    return 1;
  }
  if (dev->updaterouter && dev->emTvpStatus == 3) {
    printf("updaterouter = %d \n", dev->updaterouter.load());
    return 1;
  }
  std::memcpy(dev->route_table, table, sig::kRouteTableLen);
  dev->em_current_transway = 0;
  printf("now begin to update route table: commu Id=%s \n", dev->room.commun_id);
  DumpTable(t);
  printf("\n\n----default  use transmiter server -----------\n");
  dev->em_current_transway = 3;
  sig::WayFeedbackReq f;
  f.cmd = sig::kRoomWayFeedback;
  std::memcpy(f.node_bytes.data(), table + 1, 12);
  f.own = OwnNumber(dev);
  f.way = 3;
  f.rtr = dev->rtr;
  SDK_TcpClient_Send(&dev->tcp, sig::Build(f));
  printf("\n  @@@@feedback trans way: => [%d]=%s\n", 3, "TransWay_Relay");
  return 1;
}

int SDK_P2PInf_UpdateRouteTable(stTVPhoneDev* dev, int is_recover) {
  printf("------->ready to update_route_table: is_recover=%d\n", is_recover);
  std::lock_guard<CSysTools> g(dev->p2p_lock);
  if (dev->route_table[0] == 0) {
    printf("warning: this is a invalid route table: drop !!!\n");
    return 0;
  }
  if (dev->same_table && !is_recover) {
    printf("!!!: route table is the same with old-backop, so isnore this update.\n");
    dev->same_table = 0;
    return 1;
  }
  if (is_recover) dev->updaterouter = 0;
  if (dev->updaterouter && dev->emTvpStatus == 3) {
    printf("updaterouter = %d \n", dev->updaterouter.load());
    return 1;
  }
  std::memcpy(&dev->node_id, dev->route_table + 13, 2);
  printf("route ---- [0]; MyNodeId=%d\n", dev->node_id);
  dev->transport_ready = 0;
  printf("[ckprotocol]: transport component not wired in this build\n");
  if (dev->role_type == 1 && !is_recover) {
    sig::RoomTypeReq r;
    std::memcpy(r.node_bytes.data(), dev->route_table + 1, 12);
    r.rtr = dev->rtr;
    r.room_type = static_cast<uint8_t>(dev->room_type);
    r.own = OwnNumber(dev);
    SDK_TcpClient_Send(&dev->tcp, sig::Build(r));
    printf("send room-type msg to router server: %d !\n", r.room_type);
  }
  if (!is_recover) {
    sig::WayFeedbackReq e;
    e.cmd = sig::kRoomRouteUpdateEnd;
    std::memcpy(e.node_bytes.data(), dev->route_table + 1, 12);
    e.own = OwnNumber(dev);
    e.rtr = dev->rtr;
    SDK_TcpClient_Send(&dev->tcp, sig::Build(e));
    printf("send updated end msg to router server !\n");
  }
  return 1;
}

void SDK_P2PInf_ReadyToSend(stTVPhoneDev* dev) {
  printf("#### ready to send data --------------\n");
  std::lock_guard<CSysTools> g(dev->p2p_lock);
  if (dev->updaterouter && dev->emTvpStatus == 3) {
    printf("updaterouter = %d \n", dev->updaterouter.load());
    return;
  }
  if (dev->media_running.exchange(1)) printf("bl_UdplsRun is run ; ignore this start......\n");
}

void SDK_P2PInf_CloseTransProtocol_Before_ExitRoom() {
  printf("@@@@@@@@@@@@@@@@@---->enter %s\n", __func__);
  if (g_pTVPhoneDev) g_pTVPhoneDev->transport_ready = 0;
  printf("<@@@@@@@@@@@@@@@@@----leave %s\n", __func__);
}

void SDK_P2PInf_Close(stTVPhoneDev* dev, int clear_table) {
  std::lock_guard<CSysTools> g(dev->p2p_lock);
  dev->transport_ready = 0;
  dev->updaterouter = 1;
  if (clear_table) std::memset(dev->route_table, 0, sizeof dev->route_table);
}

void SDK_P2PInf_MarkRelayRunning(stTVPhoneDev* dev) {
  std::lock_guard<CSysTools> g(dev->p2p_lock);
  if (!dev->media_running && dev->em_current_transway == 3) {
    dev->media_running = 1;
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

int SDK_P2PInf_RequestAudio(int is_reset) {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  if (!dev || !dev->transport_ready) return -1;
  return 0;
}
