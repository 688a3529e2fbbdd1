// Trellin: the transport core through which the media component uses the peer media transport.
//
// One CKPRtc is one peer-to-peer connection: up to eight pipes (reliable 0..7 but 3, unreliable
// 2, 4 and 5; 3 is the report queue), one rate controller and one UDP route. Create it with
// CKPRtc::CreateKpRtcInstance (local UDP port, 0 = any), create the pipes, Start, AddPeerNodes
// and AddRecvFromNodes (the hand-shake probe), wait for getConsultFlag, then SendData. End with
// PrepareStop (orderly: flush, then the stop hand-shake) or Stop, and DeleteKpRtcInstance.
//
// Nothing is served before a hand-shake (probe or answer) has arrived from the peer.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "ferrit/AVDSlice.h"
#include "pipes/Pipe.h"

#define TRELLIN_API __attribute__((visibility("default")))

// One slice's payload from an unreliable pipe: (ctx, data number, payload, length, sender node
// id, pipe number). The payload is valid only during the call.
typedef void (*UnreliableAppFunc)(void* ctx, unsigned int dataNo, const char* data, unsigned int length,
                                  unsigned short senderNodeId, unsigned char pipe);

class TRELLIN_API CKPRtc {
 public:
  CKPRtc() {}
  CKPRtc(const CKPRtc&) {}
  CKPRtc& operator=(const CKPRtc&) { return *this; }
  virtual ~CKPRtc() {}

  // Creates a reliable pipe; the pipe number, or 0xFF when refused.
  virtual uint8_t CreatePipe(void* ctx, AppLayerFunc fn, bool controlled, uint8_t pipe) = 0;
  // Creates an unreliable pipe (2, 4 or 5); the pipe number, or 0xFF when refused.
  virtual uint8_t CreateUnReliablePipe(void* ctx, UnreliableAppFunc fn, uint8_t pipe) = 0;
  virtual void SetDeskType(uint8_t deskType) = 0;
  virtual uint16_t GetLocalPort() = 0;
  virtual void AddPeerNodes(const std::string& ip, const uint16_t& port) = 0;
  virtual void setChangeNetwork(bool changed) = 0;
  virtual void AddRecvFromNodes(const std::string& ip, const uint16_t& port) = 0;
  virtual void SendData(uint16_t pipe, const char* data, const unsigned int& len, enTVP_X264_TYPE type,
                        uint8_t flag) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void setDeleteFlag(uint8_t pipe, bool allowSkip) = 0;
  virtual void PrepareStop() = 0;
  virtual void SetInitBandWidth(unsigned int kbps) = 0;
  virtual void SetInitWindowLenth(unsigned int total) = 0;
  virtual bool getConsultFlag() = 0;
  virtual void SetMyNodeID(uint16_t nodeId) = 0;
  virtual void Reserved(void* a, void* b) = 0;
  virtual void SetCallBackDeltFunc(void* ctx, DeleteFunc fn, uint8_t pipe) = 0;
  virtual void ForceRecvData(uint16_t pipe) = 0;
  virtual unsigned int GetBytesInVideoSendQue(uint16_t pipe) = 0;
  virtual unsigned int GetCurrSpeed() = 0;
  virtual void SetCallbackNofifyFunc(uint8_t pipe, void* ctx, NotifyFunc fn) = 0;

  // A new instance on the local UDP port (0 = any); null when it cannot be made.
  static CKPRtc* CreateKpRtcInstance(unsigned short localPort);
  // Deletes an instance; null is accepted.
  static void DeleteKpRtcInstance(CKPRtc* rtc);
};

TRELLIN_API CKPRtc* CreateKpRtcInstance(unsigned short localPort);
TRELLIN_API void DeleteKpRtcInstance(CKPRtc* rtc);

// ---- Peer binding ----

// Names the address the signalling side gave for the peer (dotted IPv4; port in host order, 0
// when only the host is known). A hand-shake from any other address is dropped and counted
// (KpRtcStats::route_handshake_refused); once a hand-shake has been accepted the session keeps
// its peer address for good. Call it before Start. False when ip is not an IPv4 address.
TRELLIN_API bool KpRtc_SetExpectedPeer(CKPRtc* rtc, const std::string& ip, uint16_t port);

// ---- Live pictures ----

// Bounds the age of the live frames (SendData with kPipeFlagLive of pipes/Pipe.h) waiting on a
// reliable pipe: frames older than `ms` are dropped up to the next key frame and `fn` is asked
// for a key frame (see CPipe::SetLiveLimit). 0 switches the bound off. Call it after CreatePipe;
// false when the entry holds no pipe.
typedef void (*KpRtcKeyFrameFunc)(void* ctx, uint8_t pipe);
TRELLIN_API bool KpRtc_SetLiveLimit(CKPRtc* rtc, uint8_t pipe, uint32_t ms, void* ctx, KpRtcKeyFrameFunc fn);
// Live frames the pipe has dropped for their age so far; 0 when the entry holds no pipe.
TRELLIN_API uint64_t KpRtc_GetLiveFramesDropped(CKPRtc* rtc, uint8_t pipe);

// ---- Hooks for tests, benchmarks and tools (not part of the interface above) ----

// Path-MTU probe: true when a slice with `size` payload bytes reaches the peer in one unfragmented
// datagram. The default asks the kernel for the path MTU of the route to the peer; no command
// is run and nothing is sent.
typedef bool (*MtuProbeFunc)(void* ctx, const sockaddr_in& peer, unsigned int size);
TRELLIN_API void KpRtc_SetMtuProbe(CKPRtc* rtc, MtuProbeFunc fn, void* ctx);

// Makes the pipes of an instance (reliable or not) instead of the standard ones; the core owns
// and deletes what it returns. Null restores the standard pipes.
typedef CPipe* (*PipeFactoryFunc)(void* ctx, bool reliable, uint8_t pipe);
TRELLIN_API void KpRtc_SetPipeFactory(CKPRtc* rtc, PipeFactoryFunc fn, void* ctx);

struct KpRtcStats {
  uint64_t unserved = 0;       // slices dropped because no hand-shake had arrived yet
  uint64_t no_pipe = 0;        // slices for a pipe number that holds no pipe
  uint64_t bad_control = 0;    // control and report slices too short to read
  uint64_t bad_handshake = 0;  // hand-shakes with a command other than 0 and 1
  uint64_t queue_full = 0;     // dropped because a pipe fell far behind
  uint64_t route_accepted = 0, route_bad_crc = 0, route_bad_code = 0, route_bad_length = 0,
           route_bad_type = 0, route_foreign = 0;
  uint64_t route_handshake_refused = 0;  // hand-shakes from an address that may not be the peer
  uint64_t reports_received = 0;
  uint64_t wire_bytes_sent = 0, wire_bytes_received = 0, wire_datagrams_sent = 0;
  uint64_t probes_sent = 0;
  bool probing = false;  // the route still probes the peer (no hand-shake answer yet)
  unsigned int mtu = 0;
  uint8_t stop_state = 0;
};
TRELLIN_API KpRtcStats KpRtc_GetStats(CKPRtc* rtc);
// The sender node id of one pipe's slices only (a relay that forwards several speakers, each on a
// pipe of its own); the instance's own id (reports, hand-shakes, the other pipes) stays.
TRELLIN_API void KpRtc_SetPipeNodeID(CKPRtc* rtc, uint16_t pipe, uint16_t nodeId);
// Impairment of this instance's outgoing datagrams (tests and benchmarks).
TRELLIN_API void KpRtc_SetImpairment(CKPRtc* rtc, const struct TessalImpairment& imp);
