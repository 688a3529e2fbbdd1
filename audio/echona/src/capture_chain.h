// The microphone processing of the engine: high-pass filter, noise suppression and gain
// control at 16 kHz mono, on 10 ms halves of each 20 ms block.
#pragma once

#include <cstdint>
#include <memory>

namespace echona {

// High-pass filter of the capture chain (second order, Q13 coefficients, 32-bit state
// split into high and low parts).
struct HighPassFilterState {
  int16_t y[4];  // y[0] high and y[1] low part of y(n-1); y[2], y[3] the same for y(n-2)
  int16_t x[2];  // x(n-1), x(n-2)
  const int16_t* ba;
};

// Coefficients for `rate` (the 8 kHz set, or the set for every other rate); zero state.
void HighPassFilterInit(HighPassFilterState* hpf, int rate);
void HighPassFilterProcess(HighPassFilterState* hpf, int16_t* data, int length);

// Noise suppression (aggressive) and adaptive gain control (target 3 dBFS, 12 dB
// compression, limiter on, microphone level 0 on every call), 16 kHz, 160-sample frames.
class NoiseSuppressor {
 public:
  NoiseSuppressor();
  ~NoiseSuppressor();
  bool ok() const;
  void Process(const int16_t* in, int16_t* out);  // 160 samples

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class GainControl {
 public:
  GainControl();
  ~GainControl();
  bool ok() const;
  void Process(const int16_t* in, int16_t* out);  // 160 samples
  // The microphone level (0..255) the controller asked for after the last frame; the device's
  // level is left as it is, so this is for figures and tests only.
  int32_t suggested_level() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace echona
