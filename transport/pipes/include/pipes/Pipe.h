// CPipe: the pipe that the transport core creates per pipe number and drives. CSluice is the
// reliable pipe, CSpillway the unreliable one.
//
// Order at creation: SetMyNodeID, SetPipeId, the application or slice callback,
// SetCallBackForSendToNet; then Start. Received slices arrive through OnRecvData from one core
// thread per pipe; the pipe owns every slice it is given there.
#pragma once

#include <cstdint>

#include "ferrit/AVDSlice.h"

// Flag bit of SendData: the frame is a live picture (camera or mosaic video). A pipe with a live
// limit (SetLiveLimit) may drop such a frame once it has waited too long to be useful; frames of
// type E_X264 are key frames, each starting a group that the frames after it depend on, and
// frames of type E_UNKOWN (descriptors) are never dropped. Frames without the bit are never
// dropped. The pipe takes the bit off before the frame is sliced.
constexpr unsigned char kPipeFlagLive = 0x80;
// Flag bit of SendData: the frame is not held behind the frames waiting in the pipe (a pipe with a
// live limit keeps whole frames waiting until the transport has room for them). It goes ahead of
// every waiting frame without the bit and behind those with it, so frames that carry it keep their
// order among themselves, as the others do among theirs. For small messages that must stay
// current beside large pictures on the same pipe (a pointer's position, annotations). Without a
// live limit nothing waits in the pipe and the bit changes nothing. The pipe takes the bit off
// before the frame is sliced.
constexpr unsigned char kPipeFlagAhead = 0x40;

// Called by a pipe that has dropped live frames and needs a key frame to go on with (pipe =
// the pipe's number). It may run on the thread that calls SendData and on the pipe's own send
// thread, with no lock of the pipe held, and must not block.
typedef void (*KeyFrameWantedFunc)(void* context, uint8_t pipe);

class CPipe {
 public:
  virtual ~CPipe() {}
  // Each delivered slice; the callee copies what it needs and does not free it.
  virtual void SetCallbackForAppLayer1(void* context, ComposeLayerFunc fn) = 0;
  // Each received frame.
  virtual void SetCallbackForAppLayer(void* context, AppLayerFunc fn) = 0;
  // Every slice to send, with payload length + 14 and a pace flag; the slice stays the pipe's.
  virtual void SetCallBackForSendToNet(void* context, SendToNetFunc fn) = 0;
  // Sends one frame; false when the pipe refused it (nothing was sent).
  virtual bool SendData(const char* frame, const unsigned int& length, enTVP_X264_TYPE type,
                        unsigned char flag) = 0;
  // A received slice; the pipe owns it afterwards (frees it whatever its type).
  virtual void OnRecvData(AVDSlice* slice) = 0;
  // The peer's report for this pipe.
  virtual void OnRecvDetMsg(DataNoMap& dropList, DataNoMap& retransmitList, uint32_t recvMaxNo) = 0;
  virtual uint32_t GetRecvMaxDataNo() = 0;
  virtual void GetDataDropList(DataNoMap& out) = 0;
  virtual void GetDataRetransmitList(DataNoMap& out) = 0;
  // Path MTU in bytes (1400, 1200 or 1000): the slice payload size.
  virtual void SetP2PMtu(const unsigned int& mtu) = 0;
  virtual void setDeleteFlag(bool allowSkip) = 0;
  virtual void SetMyNodeID(const uint16_t& nodeId) = 0;
  virtual uint16_t GetMyNodeID() = 0;
  virtual void SetPipeId(uint8_t pipeId) = 0;
  virtual uint16_t GetPipeId() = 0;
  virtual void Stop() = 0;
  virtual void Start() = 0;
  virtual void SetInitWindowLenth(uint32_t bytes) = 0;
  virtual void SetDeskType(uint8_t deskType) = 0;
  // Last data number handed to the network, 0 if none (or while slices are still queued).
  virtual uint32_t GetSendMaxDataNo() = 0;
  virtual void SetCallBackDeltFunc(void* context, DeleteFunc fn) = 0;
  virtual void ForceRecvData() = 0;
  virtual uint32_t GetBytesInVideoSendQue() = 0;
  virtual void SetCallbackNofifyFunc(void* context, NotifyFunc fn) {}
  // Bounds the age of the live frames waiting to be sent: a live frame that has waited longer
  // than `ms` is dropped together with every live frame that depends on it, up to the next key
  // frame, and `fn` is asked for a key frame when none is waiting. 0 (the default) switches the
  // bound off: every frame is sent, however late.
  virtual void SetLiveLimit(uint32_t ms, void* context, KeyFrameWantedFunc fn) {}
  // Live frames dropped for their age so far (with those that depended on them); 0 for a pipe
  // without a live limit. Any thread.
  virtual uint64_t GetLiveFramesDropped() { return 0; }
};
