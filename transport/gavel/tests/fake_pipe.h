// A pipe that only answers the rate controller's questions, with values the test sets.
#pragma once

#include "pipes/Pipe.h"

// Stands in for a real pipe in tests: the getters return whatever the test stored in the public
// fields, and most other calls do nothing. Nothing here changes the stored numbers or lists, so
// repeated queries give the same answer until the test alters them. The fields have no lock, so
// set them before another thread starts to query the pipe.
class FakePipe : public CPipe {
 public:
  explicit FakePipe(uint8_t id) : id_(id) {}
  void SetCallbackForAppLayer1(void*, ComposeLayerFunc) override {}
  void SetCallbackForAppLayer(void*, AppLayerFunc) override {}
  void SetCallBackForSendToNet(void*, SendToNetFunc) override {}
  bool SendData(const char*, const unsigned int&, enTVP_X264_TYPE, unsigned char) override { return true; }
  // Takes ownership of the slice, which must therefore come from new.
  void OnRecvData(AVDSlice* s) override { delete s; }
  void OnRecvDetMsg(DataNoMap&, DataNoMap&, uint32_t) override {}
  uint32_t GetRecvMaxDataNo() override { return maxNo; }
  // Assignment replaces whatever the caller's map held.
  void GetDataDropList(DataNoMap& out) override { out = drop; }
  void GetDataRetransmitList(DataNoMap& out) override { out = retr; }
  void SetP2PMtu(const unsigned int&) override {}
  void setDeleteFlag(bool) override {}
  void SetMyNodeID(const uint16_t&) override {}
  uint16_t GetMyNodeID() override { return 0; }
  void SetPipeId(uint8_t id) override { id_ = id; }
  uint16_t GetPipeId() override { return id_; }
  void Stop() override {}
  void Start() override {}
  void SetInitWindowLenth(uint32_t) override {}
  void SetDeskType(uint8_t) override {}
  uint32_t GetSendMaxDataNo() override { return sendMaxNo; }
  void SetCallBackDeltFunc(void*, DeleteFunc) override {}
  void ForceRecvData() override {}
  uint32_t GetBytesInVideoSendQue() override { return 0; }

  uint8_t id_;
  uint32_t maxNo = 0;      // received maximum it reports
  uint32_t sendMaxNo = 0;  // last number handed to the network (0 while busy)
  DataNoMap drop, retr;
};
