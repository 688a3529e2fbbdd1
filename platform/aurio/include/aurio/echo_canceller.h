// Echo cancellation and voice detection for Aurio: 16 kHz mono, 10 ms (160-sample) frames.
// The far end (what is played) goes in through AnalyzeFarEnd on the playback thread, the
// microphone through ProcessNearEnd on the capture thread.
#pragma once

#include <cstdint>
#include <memory>

#include "aurio/aurio.h"

namespace aurio {

class AURIO_EXPORT EchoCanceller {
 public:
  static constexpr int kRate = 16000;
  static constexpr int kFrame = 160;

  EchoCanceller();
  ~EchoCanceller();
  EchoCanceller(const EchoCanceller&) = delete;
  EchoCanceller& operator=(const EchoCanceller&) = delete;

  bool ok() const;
  // Known delay from playing a frame to hearing it in the microphone (device buffers).
  void SetDelayMs(int ms);
  void AnalyzeFarEnd(const int16_t* mono);
  // Cancels the echo in place; true when the frame holds voice.
  bool ProcessNearEnd(int16_t* mono);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace aurio
