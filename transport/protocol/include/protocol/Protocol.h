// Protocol: the transport component the call SDK drives.
//
// CProtocol is a thin adapter over one CKPRtc: video on reliable pipe 0, desk messages on
// reliable pipe 1, audio on the unreliable pipes (2, 4, 5), each audio stream pulled by the
// host through RecvData from a small jitter buffer. Callbacks run on transport threads (video,
// desk) or inside RecvData (audio); their data is valid only during the call. After Stop returns
// no callback runs.
#pragma once

#include <cstdint>
#include <memory>

#include "ferrit/tvp_frame_type.h"
#include "pipes/Pipe.h"

#define PROTOCOL_API __attribute__((visibility("default")))

// One whole video frame or desk message.
typedef void (*ProtocolFrameFunc)(void* ctx, const char* data, uint32_t len, uint16_t senderNodeId);
// One audio packet: data[0] is the presence byte (0 = lost, nothing follows), then the body.
typedef void (*ProtocolAudioFunc)(void* ctx, const char* data, uint32_t len, uint16_t senderNodeId,
                                  uint8_t pipeId);
// Flow-control notice: kind 1 desk (state 0 disable, 1 enable, 2 key frame wanted), kind 0
// camera video (0 disable, 1 enable, 2 key frame wanted: late pictures were dropped and the
// stream goes on only from a key frame). The context given at registration is passed back.
constexpr uint8_t kNotifyKeyFrame = 2;
typedef void (*ProtocolNotifyFunc)(void* ctx, uint8_t& kind, uint8_t& state);
typedef void (*ProtocolTimeFunc)(void* ctx, uint32_t& out);

class CKPRtc;
class CProtocol;
CKPRtc* Protocol_Transport(CProtocol* p);
uint64_t Protocol_FlowWatchWakeups(CProtocol* p);

class PROTOCOL_API CProtocol {
 public:
  // port 0 = any free port.
  explicit CProtocol(uint16_t port = 0);
  ~CProtocol();
  CProtocol(const CProtocol&) = delete;
  CProtocol& operator=(const CProtocol&) = delete;

  void SetCallbackVideoFunc(void* ctx, ProtocolFrameFunc fn);
  void SetCallbackDeskFunc(void* ctx, ProtocolFrameFunc fn);
  // Registers one audio stream; returns its pipe id (2, 3, 4, 5), 0xFF after the fourth.
  uint8_t SetCallbackAudioFunc(void* ctx, ProtocolAudioFunc fn);
  void SetCallbackNofifyFunc(void* ctx, ProtocolNotifyFunc fn);
  void SetCallbackTimeFunc(ProtocolTimeFunc fn, void* ctx = nullptr);

  void SetMyNodeID(uint32_t nodeId);
  // Send-to and receive-from addresses (dotted IPv4, port in host order).
  void AddPeerNodes(const char* ip, uint16_t port);
  void AddRecvFromNodes(const char* ip, uint16_t port);
  // The peer's address as the signalling side named it (dotted IPv4; port in host order, 0 when
  // only the host is known). Hand-shakes from any other address are refused, and once the
  // session is established it stays with its peer. Call before Start; false for a bad address.
  bool SetExpectedPeer(const char* ip, uint16_t port);
  bool Start();
  uint16_t GetLocalPort();
  // True once the peer has probed or answered; nothing should be sent before.
  bool getConsultFlag();
  // Bytes waiting per stream and the current speed (KB/s).
  void GetDataQueueAndSpeed(uint32_t& video, uint32_t& desk, uint32_t& speed);
  // Camera pictures dropped so far because they waited too long to be sent (the live bound of
  // the video stream), with those that depended on them. Any thread.
  uint64_t GetVideoLiveDrops();

  bool SendVideo(const char* data, uint32_t len, enTVP_X264_TYPE type);
  // codec: 0 H.264, 1 tile, 2 other.
  bool SendDesk(const char* data, uint32_t len, enTVP_X264_TYPE type, uint8_t codec);
  bool SendAudio(const char* data, uint32_t len, enTVP_X264_TYPE type, uint8_t pipeId);
  // SendAudio with `senderNode` as the packet's sender: only that stream's pipe carries the id;
  // this peer's own node id (its reports and hand-shakes) does not change.
  bool SendAudioAs(uint16_t senderNode, const char* data, uint32_t len, enTVP_X264_TYPE type, uint8_t pipeId);
  // Leaves out the stream's next packet (a relay whose source lost one): the receiver plays a
  // loss in its turn, as for a packet lost on the way, instead of closing up the gap.
  bool SkipAudio(uint8_t pipeId);
  // Inside an audio callback for a packet (presence 1): how many turns of its stream just before
  // it were played as losses and stay so, since the packet before it. A relay leaves as many
  // numbers out (SkipAudio) before forwarding the packet: a packet lost before the relay stays a
  // gap, and one that came late but in time for the jitter buffer keeps its own turn. 0 elsewhere.
  int GetAudioLostBefore(uint8_t pipeId);
  // Voice packets of every stream handed to the jitter buffers so far (late and duplicate ones
  // included; the buffers decide). Any thread.
  uint64_t GetAudioReceived();
  // Host-paced pull (every 20 ms): calls each audio stream's callback with its next packet;
  // reset empties the jitter buffers first.
  void RecvData(bool reset);
  void setChangeNetwork(bool changed);
  void Stop();

  // Largest audio body SendAudio takes.
  static constexpr uint32_t kMaxAudioBody = 1400 - 4;

 private:
  friend CKPRtc* Protocol_Transport(CProtocol* p);
  friend uint64_t Protocol_FlowWatchWakeups(CProtocol* p);
  struct Impl;
  std::unique_ptr<Impl> m_p;
};

// Test and tool hooks: the pipes of CProtocol objects created afterwards come from this factory
// (null restores the standard pipes); the impairment of their outgoing datagrams.
typedef CPipe* (*ProtocolPipeFactory)(void* ctx, bool reliable, uint8_t pipe);
PROTOCOL_API void Protocol_SetPipeFactory(ProtocolPipeFactory fn, void* ctx);
PROTOCOL_API CKPRtc* Protocol_Transport(CProtocol* p);
// Test hooks: called on the deciding thread after each flow change is decided and before its
// notice is delivered (every CProtocol; null removes it); the times the flow watcher of `p`
// has woken to look at the queues.
typedef void (*ProtocolFlowHook)(void* ctx, uint8_t kind, uint8_t state);
PROTOCOL_API void Protocol_SetFlowHook(ProtocolFlowHook fn, void* ctx);
PROTOCOL_API uint64_t Protocol_FlowWatchWakeups(CProtocol* p);
