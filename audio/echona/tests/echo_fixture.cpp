/*
 * Generates repeatable 16 kHz signals for echo tests: a synthetic voice, its echo, and the talk
 * schedule by 10 ms frame. Nothing is shared between calls, so equal arguments give equal samples.
 */
#include "echo_fixture.h"

#include <cmath>

namespace echona::testing {

std::vector<int16_t> VoiceLike(int samples, uint32_t seed, double amp) {
  std::vector<int16_t> out(samples);
  uint32_t state = seed * 2654435761u + 1;
  // Yields values in [0, 1) from the upper 24 bits of the state.
  auto rnd = [&] {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) / double(1 << 24);
  };
  const double rate = 16000;
  double phase = 0;
  double pitch = 110 + 80 * rnd();
  double syllable_len = 0.2, syllable_t = 0;
  double formant1 = 500, formant2 = 1500;
  for (int k = 0; k < samples; ++k) {
    double t = k / rate;
    syllable_t += 1 / rate;
    if (syllable_t > syllable_len) {
      syllable_t = 0;
      syllable_len = 0.12 + 0.25 * rnd();
      formant1 = 300 + 600 * rnd();
      formant2 = 900 + 1800 * rnd();
    }
    // The half sine is zero at both syllable ends, which hides the jump to new formants.
    double env = std::sin(M_PI * syllable_t / syllable_len);
    if (std::fmod(t, 1.7) > 1.45) env = 0;  // short pauses between phrases
    double f0 = pitch * (1 + 0.08 * std::sin(2 * M_PI * 0.7 * t));
    // Summing the phase step by step keeps the wave continuous while the pitch moves.
    phase += 2 * M_PI * f0 / rate;
    double v = 0;
    // Harmonics stop at 7000 Hz, below the 8000 Hz Nyquist limit, so none alias.
    for (int h = 1; h * f0 < 7000; ++h) {
      double f = h * f0;
      double w =
          1 / (1 + std::pow((f - formant1) / 150, 2)) + 0.6 / (1 + std::pow((f - formant2) / 250, 2)) + 0.05;
      v += w * std::sin(h * phase);
    }
    v += 0.05 * (rnd() - 0.5);  // breath
    out[k] = static_cast<int16_t>(std::max(-32767.0, std::min(32767.0, amp * 0.35 * env * v)));
  }
  return out;
}

std::vector<int16_t> EchoPath(const std::vector<int16_t>& far, int delay_ms, double gain) {
  // Room-like response: a direct path then a few decaying reflections, low-passed.
  const int d = delay_ms * 16;
  // Pairs of extra delay in samples and gain in percent.
  const int taps[][2] = {{0, 100}, {37, 45}, {81, -30}, {160, 20}, {290, -12}, {470, 8}};
  std::vector<double> y(far.size(), 0.0);
  for (size_t k = 0; k < far.size(); ++k) {
    double v = 0;
    for (auto& t : taps) {
      // Signed, since early samples reach back before the start: at 150 ms, d is 2400 and the
      // first 2400 outputs stay zero.
      long idx = static_cast<long>(k) - d - t[0];
      if (idx >= 0) v += far[idx] * t[1] / 100.0;
    }
    y[k] = v;
  }
  std::vector<int16_t> out(far.size());
  double lp = 0;
  for (size_t k = 0; k < y.size(); ++k) {
    lp += 0.6 * (y[k] - lp);  // one-pole low-pass (loudspeaker and microphone)
    out[k] = static_cast<int16_t>(std::max(-32767.0, std::min(32767.0, gain * lp)));
  }
  return out;
}

// 4 s periods: far end talks in the first 2.4 s, near end in the last 2 s (0.4 s of both).
bool FarActive(int frame) {
  // Frame 630 is 230 within its period, so both talkers are active; 0 to 199 are far end alone.
  return frame % 400 < 240;
}
bool NearActive(int frame) {
  return frame % 400 >= 200;
}

}  // namespace echona::testing
