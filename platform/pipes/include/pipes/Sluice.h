// CSluice: the reliable pipe, a CP2PCompose over a CP2PTransport.
#pragma once

#include <memory>

#include "pipes/Pipe.h"

// Keeps the class visible to users of a shared library even when it is built with hidden symbols
// by default.
#define SLUICE_API __attribute__((visibility("default")))

class SLUICE_API CSluice : public CPipe {
 public:
  CSluice();
  // Defined in the source file, because unique_ptr can delete Impl only where that type is
  // complete.
  ~CSluice() override;
  // A pipe can't be copied: its composer holds a pointer to the transport inside the same Impl.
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

 private:
  // Defined in the source file, which spares users of this header the composer and transport
  // headers.
  struct Impl;
  // Set in the constructor and never reset, so the methods use it without a null check.
  std::unique_ptr<Impl> m_p;
};
