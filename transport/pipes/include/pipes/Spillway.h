// CSpillway: the unreliable pipe. Each frame travels as one data slice (at most 1400 bytes),
// numbered per pipe, never retransmitted; each received slice is handed to the slice callback
// (and, when set, to the frame callback) and then freed.
#pragma once

#include <memory>

#include "pipes/Pipe.h"

#define SPILLWAY_API __attribute__((visibility("default")))

class SPILLWAY_API CSpillway : public CPipe {
 public:
  CSpillway();
  ~CSpillway() override;
  CSpillway(const CSpillway&) = delete;
  CSpillway& operator=(const CSpillway&) = delete;

  void SetCallbackForAppLayer1(void* context, ComposeLayerFunc fn) override;
  void SetCallbackForAppLayer(void* context, AppLayerFunc fn) override;
  void SetCallBackForSendToNet(void* context, SendToNetFunc fn) override;
  // Refuses frames above 1400 bytes, empty frames, and any frame while stopped.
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

 private:
  struct Impl;
  std::unique_ptr<Impl> m_p;
};
