/*
 * Runs a synthetic echo scenario through a caller's in-place canceller, 10 ms frame by frame, and
 * compares microphone energy before and after it to get echo reduction and near-talker level in
 * dB.
 */
#pragma once

#include <cmath>

namespace echona::testing {

template <typename Process>
EchoResult RunEchoScenario(const EchoScenario& s, Process&& process) {
  const int rate = 16000, frame = 160;
  const int n = s.seconds * rate;
  std::vector<int16_t> far = VoiceLike(n, 11, 9000);
  std::vector<int16_t> near = VoiceLike(n, 29, 5000);
  for (int k = 0; k < n; ++k)
    if (!FarActive(k / frame)) far[k] = 0;  // what is played is all that can echo
  std::vector<int16_t> echo = EchoPath(far, s.delay_ms, s.echo_gain);
  double echo_in = 0, echo_out = 0, near_in = 0, near_out = 0;
  EchoResult r;
  for (int f = 0; f < n / frame; ++f) {
    bool far_on = FarActive(f);
    bool near_on = s.near_talker && NearActive(f);
    int16_t far_frame[160], mic[160];
    for (int i = 0; i < frame; ++i) {
      int k = f * frame + i;
      far_frame[i] = far[k];
      int32_t m = echo[k] + (near_on ? near[k] : 0);
      mic[i] = static_cast<int16_t>(std::max(-32768, std::min(32767, m)));
    }
    // `process` overwrites `mic`, so the input is kept for the energy comparison.
    int16_t in[160];
    std::copy(mic, mic + frame, in);
    process(far_frame, mic);
    // Frames before `converge_s` are still processed, so the canceller adapts, but are not scored.
    if (f * frame < r.converge_s * rate) continue;
    double ein = 0, eout = 0;
    for (int i = 0; i < frame; ++i) {
      ein += double(in[i]) * in[i];
      eout += double(mic[i]) * mic[i];
    }
    // Frames where both or neither talk count toward neither figure.
    if (far_on && !near_on) {
      echo_in += ein;
      echo_out += eout;
    } else if (near_on && !far_on) {
      near_in += ein;
      near_out += eout;
    }
  }
  // The +1 keeps the ratio finite at zero energy; a hundredfold energy drop gives about 20 dB.
  r.erle_db = 10 * std::log10((echo_in + 1) / (echo_out + 1));
  r.near_kept_db = near_in > 0 ? 10 * std::log10((near_out + 1) / (near_in + 1)) : 0;
  return r;
}

}  // namespace echona::testing
