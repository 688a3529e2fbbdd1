// The echo fixture: a far-end voice-like signal played through a synthetic echo path
// (delay, low-pass and room-like taps) into the microphone, with a near-end talker in some
// stretches. Everything at 16 kHz mono, in 10 ms frames, generated from fixed seeds.
#pragma once

#include <cstdint>
#include <vector>

namespace echona::testing {

struct EchoScenario {
  int delay_ms = 150;
  double echo_gain = 0.5;  // loudness of the echo path
  int seconds = 12;
  bool near_talker = true;  // near-end speech in the stretches NearActive says
};

struct EchoResult {
  double erle_db = 0;       // echo reduction in far-end-only stretches after `converge_s`
  double near_kept_db = 0;  // near-end level out vs in, near-end-only stretches
  double converge_s = 5;
};

// A voice-like signal: a harmonic series with a moving pitch and formant-like weights under a
// syllable envelope, with pauses. `seed` picks the voice.
std::vector<int16_t> VoiceLike(int samples, uint32_t seed, double amp);
// Echo path applied to the far end.
std::vector<int16_t> EchoPath(const std::vector<int16_t>& far, int delay_ms, double gain);
// Near-end talk only in the second half of every 4 s period.
bool NearActive(int frame);
bool FarActive(int frame);

// Runs the scenario through a 10 ms processing function (far frame, near frame in/out).
template <typename Process>
EchoResult RunEchoScenario(const EchoScenario& s, Process&& process);

}  // namespace echona::testing

#include "echo_fixture_impl.h"
