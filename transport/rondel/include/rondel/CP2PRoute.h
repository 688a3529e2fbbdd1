// Rondel: the UDP route between two peers.
//
// CP2PRoute sends each slice as one datagram (CRC-16 and a scrambled header) through Tessal, and
// checks, unscrambles and parses each received datagram back into a slice that it hands to the
// upper layer on its dispatch thread (ownership passes with the pointer; free it with delete).
// While the consult flag is on it sends the peer a hand-shake probe every 3 s.
//
// The peer address is set by AddPeerNodes and changes afterwards only to the source of a valid
// hand-shake datagram; every other datagram from a source that is not the peer is dropped and
// counted, as is every datagram that fails a check. Each new peer address (set or learned)
// raises the session-state flag, so that the core measures the new path.
//
// Who may hand-shake: when the signalling side has named the peer (SetExpectedPeer), a
// hand-shake from any other address is dropped and counted. Once a hand-shake has been accepted
// the session is established and its peer address is fixed: a later hand-shake from any other
// address (even the same host on another port) is dropped and counted too.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "CP2PNetwork.h"
#include "rondel/slice.h"

// Receives every slice the route accepted; the callee owns the slice.
typedef void (*UpperLayerFunc)(void* ctx, AVDSlice* slice);

// Datagram layout: 2-byte CRC, 14-byte header, payload.
constexpr size_t kRouteHeaderSize = 16;
constexpr size_t kRouteDatagramMax = kRouteHeaderSize + 1400;

// Why a datagram was refused.
enum RouteDecodeResult {
  kRouteOk = 0,
  kRouteBadLength,
  kRouteBadCrc,
  kRouteBadCode,
  kRouteBadType,  // a type nothing may send (7, 10..255)
};

// CRC-16/CCITT-FALSE (poly 0x1021, init 0xFFFF, no reflection, no final XOR).
uint16_t Route_Crc16(const uint8_t* data, size_t len);
// Writes the datagram for `slice` (sender node id replaced by `nodeId`, scramble code 0..3) into
// `out` (at least 16 + payloadLen bytes). Returns the datagram length, 0 for a payload above 1400.
size_t Route_EncodeDatagram(const AVDSlice& slice, uint16_t nodeId, uint8_t code, uint8_t* out);
// Checks and parses one datagram into *out. On kRouteBadType *out holds the parsed slice too.
RouteDecodeResult Route_DecodeDatagram(const uint8_t* data, size_t len, AVDSlice* out);

struct RouteStats {
  uint64_t accepted = 0;
  uint64_t bad_length = 0;
  uint64_t bad_crc = 0;
  uint64_t bad_code = 0;
  uint64_t bad_type = 0;
  uint64_t foreign_source = 0;     // valid datagram, but not from the peer and not a hand-shake
  uint64_t queue_full = 0;         // dropped because the upper layer fell far behind
  uint64_t peer_changes = 0;       // peer address taken from a hand-shake
  uint64_t handshake_refused = 0;  // hand-shake from an address that may not be the peer
  uint64_t probes_sent = 0;
  uint64_t probe_wakeups = 0;       // turns of the probe thread, probe sent or not
  uint64_t udp_datagrams_sent = 0;  // handed to the socket (after the impairment hook)
  uint64_t udp_bytes_sent = 0;
  uint64_t udp_bytes_received = 0;
};

class CRouteImpl;

class CP2PRoute {
 public:
  explicit CP2PRoute(const unsigned char& unused = 0);
  ~CP2PRoute();
  CP2PRoute(const CP2PRoute&) = delete;
  CP2PRoute& operator=(const CP2PRoute&) = delete;

  bool InitUDP(unsigned short port);
  void setConsult(bool on);
  // True while the consult flag is on (probes go out once AddRecvFromNodes has been called).
  bool GetConsult();
  bool Start();
  unsigned short GetLocalPort();
  void AddPeerNodes(const unsigned short& nodeId, const std::string& ip, const unsigned short& port);
  void AddRecvFromNodes(const std::string& ip, const unsigned short& port);
  // The address the signalling side named for the peer (dotted IPv4; port in host order, 0 when
  // only the host is known). False, and nothing changes, when ip is not an IPv4 address.
  bool SetExpectedPeer(const std::string& ip, unsigned short port);
  // True once a hand-shake has been accepted; the peer address no longer changes.
  bool IsEstablished();
  bool GetSessionState();
  void SetSessionState(bool state);
  sockaddr_in GetPeerIP();
  void SendData(AVDSlice* slice);
  // SendData under another sender node id than this route's own (one datagram only).
  void SendDataAs(AVDSlice* slice, unsigned short senderNode);
  void SetCallbackForUpperLayer(void* ctx, UpperLayerFunc fn);
  void StopRouter();
  void SetMyNodeID(unsigned short nodeId);
  // Clears the stop flag so that a stopped route can be started again.
  void Reset();

  RouteStats GetStats();
  // Test and benchmark hook: impairment of this route's outgoing datagrams.
  void SetImpairment(const TessalImpairment& imp);
  // Test hook: the probe period in ms (3000 unless set).
  void SetProbePeriodMs(uint32_t ms);

 private:
  CRouteImpl* m_pImpl;
};
