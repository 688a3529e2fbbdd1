// CPipe: the pipe that the transport core creates per pipe number and drives. CSluice is the
// reliable pipe, CSpillway the unreliable one.
//
// Order at creation: SetMyNodeID, SetPipeId, the application or slice callback,
// SetCallBackForSendToNet; then Start. Received slices arrive through OnRecvData from one core
// thread per pipe; the pipe owns every slice it is given there.
#pragma once

#include <cstdint>

#include "ferrit/AVDSlice.h"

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
};
