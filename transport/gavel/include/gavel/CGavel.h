// Gavel: the send-rate controller of one transport core.
//
// CGavel gives every paced slice a go or a wait against a per-tick (10 ms) and per-cycle (200 ms)
// byte allowance, sends the peer a report at the end of every cycle, and turns the peer's
// reports into the speed of the next cycles. Speeds are kilobytes per second (1 KB = 1000 bytes).
// Copies share one controller.
#pragma once

#include <cstdint>
#include <memory>

#include <vector>

#include "gavel/report.h"
#include "rondel/slice.h"

class CP2PRoute;
class CPipe;
class CGavelImpl;

class CGavel {
 public:
  CGavel();
  CGavel(const CGavel& other);
  CGavel& operator=(const CGavel& other);
  ~CGavel();

  void SetP2PRouter(CP2PRoute* route);
  // Adds the pipe under its GetPipeId; a number already present keeps its pipe.
  void SetTransPipe(CPipe* pipe);
  // Removes the pipe (if present) before its owner deletes it.
  void RemoveTransPipe(CPipe* pipe);
  void SetMyNodeID(unsigned int nodeId);
  // Initial speed in kbit/s (the controller keeps bandwidth >> 3 KB/s).
  void SetInitBandWidth(unsigned int bandwidth);
  void Start();
  void Stop();
  // May a slice of len bytes (payload + 14) go now? On false the caller asks again with retry.
  bool CheckSendSpeed(bool retry, int len);
  void OnSend(unsigned long len);
  void OnRecvDataForCount(unsigned long len);
  void OnRecvData(unsigned int pipe, unsigned int number, uint8_t stamp, bool blocked);
  // One report from the peer.
  void OnRecvDet(const AVDSlice& slice);
  // One report from the peer that the caller has already parsed (report number = the slice's
  // data number).
  void OnRecvReport(uint32_t reportNo, const ReportHead& head, const std::vector<ReportPipeEntry>& entries);
  unsigned int GetCurrSpeed();
  bool GetIsBlocked();
  void SetEofFlag();
  void SetStopFlag(bool flag, uint8_t code);
  void setChangeNetwork(bool changed);

  // Builds the report that would end the current cycle (for tests; does not send).
  uint16_t BuildReportForTest(AVDSlice* slice);
  // Runs the tick schedule up to `nowMs` on the caller's thread, as the pacing thread does with
  // the steady clock (for tests of a controller that was not started).
  void PaceToForTest(uint64_t nowMs);
  // How long CheckSendSpeed waits for the next tick before it refuses (100 ms; a test that runs
  // the ticks itself on a simulated clock sets 0).
  void SetRefusalWaitForTest(uint32_t ms);
  // Ticks run and cycles ended so far.
  void GetPacingCounts(uint64_t* ticks, uint64_t* cycles);

 private:
  std::shared_ptr<CGavelImpl> m_pImpl;
};
