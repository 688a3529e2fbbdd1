// Gain of the bandlimited resampler for a sine, in dB against its DC gain of 0.89: about 0 dB
// in the pass band, the alias rejection above it.
#pragma once

#include <cmath>
#include <vector>

#include "band_resample.h"

namespace echona::testing {

inline double ToneGainDb(int in_rate, int out_rate, int frame, double freq) {
  CBandResample r;
  r.Init(in_rate, out_rate, frame);
  std::vector<int16_t> in(frame), out(r.MaxOutput());
  double energy = 0;
  long count = 0;
  for (int f = 0; f < 60; ++f) {
    for (int i = 0; i < frame; ++i)
      in[i] = static_cast<int16_t>(20000 * std::sin(2 * M_PI * freq * (f * frame + i) / in_rate));
    int32_t n = 0;
    r.Process(in.data(), out.data(), &n);
    if (f < 10) continue;  // the filter history settles
    for (int i = 0; i < n; ++i)
      energy += double(out[i]) * out[i];
    count += n;
  }
  return 20 * std::log10(std::sqrt(energy / count) / (20000 / std::sqrt(2.0) * 0.89) + 1e-9);
}

}  // namespace echona::testing
