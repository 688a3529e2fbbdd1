// A small reliable pipe for exercising the transport core without the full reliable transport:
// frames are cut into numbered slices and queued for a sender thread; the receiver reports the
// numbers it misses through the controller's reports, and the sender sends those again (and,
// when nothing reveals a loss, the oldest unconfirmed slice once it has waited long enough).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pipes/Pipe.h"

class SimpleReliablePipe : public CPipe {
 public:
  SimpleReliablePipe() = default;
  ~SimpleReliablePipe() override;

  void SetCallbackForAppLayer1(void* context, ComposeLayerFunc fn) override {}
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
  void setDeleteFlag(bool) override {}
  void SetMyNodeID(const uint16_t& nodeId) override { nodeId_ = nodeId; }
  uint16_t GetMyNodeID() override { return nodeId_; }
  void SetPipeId(uint8_t pipeId) override { pipeId_ = pipeId; }
  uint16_t GetPipeId() override { return pipeId_; }
  void Stop() override;
  void Start() override;
  void SetInitWindowLenth(uint32_t bytes) override { window_ = bytes; }
  void SetDeskType(uint8_t) override {}
  uint32_t GetSendMaxDataNo() override;
  void SetCallBackDeltFunc(void*, DeleteFunc) override {}
  void ForceRecvData() override {}
  uint32_t GetBytesInVideoSendQue() override;

  // Observations for tests.
  std::atomic<unsigned int> mtu_seen{0};
  std::atomic<uint32_t> window_{0};
  std::atomic<int> stops{0};

 private:
  struct Sent {
    AVDSlice slice;
    uint32_t lastSentMs;
    bool sent;
  };
  void SenderLoop();

  std::atomic<uint16_t> nodeId_{0};
  std::atomic<uint8_t> pipeId_{0};

  std::mutex cbMutex_;
  void* appCtx_ = nullptr;
  AppLayerFunc appFn_ = nullptr;
  void* netCtx_ = nullptr;
  SendToNetFunc netFn_ = nullptr;

  // Sending, under stateMutex_.
  std::mutex stateMutex_;
  std::condition_variable cv_;
  bool started_ = false;
  bool quit_ = false;
  unsigned int sliceSize_ = 1200;
  uint32_t nextNo_ = 1;
  uint32_t lastOut_ = 0;  // last number handed to the network for the first time
  std::map<uint32_t, Sent> unacked_;
  std::deque<uint32_t> fresh_;  // numbers waiting for their first transmission
  std::deque<uint32_t> again_;  // numbers to send again, before fresh ones
  std::map<uint32_t, uint8_t> retransmitted_;
  std::thread sender_;

  // Receiving, under recvMutex_.
  std::mutex recvMutex_;
  uint32_t delivered_ = 0;  // highest number delivered in order
  uint32_t maxSeen_ = 0;
  std::map<uint32_t, AVDSlice*> pending_;
  std::string frame_;
  bool inFrame_ = false;
};
