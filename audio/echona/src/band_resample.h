// Bandlimited resampling of fixed-size frames of 16-bit mono PCM: fixed-point interpolation
// of a windowed-sinc filter (15-bit time fraction, interpolated filter table). Each frame
// is resampled on its own time grid (the time register restarts at 0 for every frame);
// only the filter history carries from frame to frame, so frames must come in stream order.
// The output lags the input by Xoff input samples. One filter table (13 zero crossings) with
// interpolated coefficients serves every instance.
#pragma once

#include <cstdint>

namespace echona {

class CBandResample {
 public:
  CBandResample() = default;
  ~CBandResample() { Release(); }
  CBandResample(const CBandResample&) = delete;
  CBandResample& operator=(const CBandResample&) = delete;

  // 0, or -1 for rates or a frame length out of range or a failed allocation.
  int32_t Init(int32_t inRate, int32_t outRate, int32_t frameLen);
  // Resamples frameLen samples into `out`, which must hold MaxOutput() samples; writes the
  // number of output samples. -1 before Init.
  int32_t Process(const int16_t* in, int16_t* out, int32_t* outCount);
  void Release();

  int32_t MaxOutput() const { return maxOut_; }
  int32_t Xoff() const { return Xoff_; }
  double factor() const { return factor_; }

 private:
  int32_t UpLoop(const int16_t* X, int16_t* out) const;
  int32_t DownLoop(const int16_t* X, int16_t* out, int32_t lpScl) const;

  int32_t inRate_ = 0;
  int32_t outRate_ = 0;
  int32_t frameLen_ = 0;
  double factor_ = 1.0;
  int32_t Xoff_ = 0;
  int16_t* history_ = nullptr;
  int32_t maxOut_ = 0;
};

}  // namespace echona
