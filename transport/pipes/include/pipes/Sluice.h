// CSluice: the reliable pipe, a CP2PCompose over a CP2PTransport.
//
// With a live limit set, frames wait in the pipe and are sliced only when the transport's send
// queue holds less than about a tenth of a second at the current speed (at least a few slices):
// what cannot leave soon waits here as whole frames, where a live frame that has grown too old
// can still be dropped before it has a data number (the receiver sees no gap). Without a live
// limit every frame is sliced at once, as before.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "pipes/Pipe.h"

#define SLUICE_API __attribute__((visibility("default")))

class SLUICE_API CSluice : public CPipe {
 public:
  CSluice();
  ~CSluice() override;
  CSluice(const CSluice&) = delete;
  CSluice& operator=(const CSluice&) = delete;

  void SetCallbackForAppLayer1(void* context, ComposeLayerFunc fn) override;
  void SetCallbackForAppLayer(void* context, AppLayerFunc fn) override;
  void SetCallBackForSendToNet(void* context, SendToNetFunc fn) override;
  bool SendData(const char* frame, const unsigned int& length, enTVP_X264_TYPE type,
                unsigned char flag) override;
  void OnRecvData(AVDSlice* slice) override;
  void OnRecvDetMsg(DataNoMap& dropList, DataNoMap& retransmitList, uint32_t recvMaxNo) override;
  uint32_t GetRecvMaxDataNo() override;
  void GetDataDropList(DataNoMap& out) override;
  void GetDataRetransmitList(DataNoMap& out) override;
  void SetP2PMtu(const unsigned int& mtu) override;
  void setDeleteFlag(bool allowSkip) override;
  void SetMyNodeID(const uint16_t& nodeId) override;
  uint16_t GetMyNodeID() override;
  void SetPipeId(uint8_t pipeId) override;
  uint16_t GetPipeId() override;
  void Stop() override;
  void Start() override;
  void SetInitWindowLenth(uint32_t bytes) override;
  void SetDeskType(uint8_t deskType) override;
  uint32_t GetSendMaxDataNo() override;
  void SetCallBackDeltFunc(void* context, DeleteFunc fn) override;
  void ForceRecvData() override;
  uint32_t GetBytesInVideoSendQue() override;
  void SetCallbackNofifyFunc(void* context, NotifyFunc fn) override;
  void SetLiveLimit(uint32_t ms, void* context, KeyFrameWantedFunc fn) override;
  uint64_t GetLiveFramesDropped() override;

  struct LiveStats {
    uint64_t framesDropped = 0;    // live frames dropped for their age
    uint64_t keyRequests = 0;      // key frames asked for
    uint64_t queuedBytesPeak = 0;  // most bytes waiting in the pipe (before slicing) at once
  };
  LiveStats GetLiveStats();
  // The clock that ages waiting frames (the steady clock unless a test sets one before Start).
  void SetClockForTests(std::function<std::chrono::steady_clock::time_point()> now);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_p;
};
