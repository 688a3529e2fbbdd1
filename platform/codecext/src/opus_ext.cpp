// Packet level for the call SDK's speaker detection, computed from the PCM block being coded.
#include "codecext/opus_ext.h"

#include <cmath>

namespace {
// Kept per thread: a reader gets the level only on the thread that noted the frame.
thread_local uint8_t t_level = 0;
}

extern "C" uint8_t opus_kp_level_of_dbfs(double dbfs) {
  // Maps -70..0 dBFS linearly onto 0..255; -35 dBFS gives 127.5, which the cast cuts to 127.
  const double v = (dbfs + 70.0) * 255.0 / 70.0;
  // Negated so that a NaN also ends as 0 instead of reaching the cast.
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<uint8_t>(v);
}

extern "C" void opus_kp_note_frame(const int16_t* pcm, int frames, int channels) {
  if (!pcm || frames <= 0 || channels <= 0) {
    t_level = 0;
    return;
  }
  const long n = static_cast<long>(frames) * channels;
  double sum = 0.0;
  for (long i = 0; i < n; ++i)
    sum += static_cast<double>(pcm[i]) * pcm[i];
  const double rms = std::sqrt(sum / static_cast<double>(n)) / 32768.0;
  t_level = rms <= 0.0 ? 0 : opus_kp_level_of_dbfs(20.0 * std::log10(rms));
}

extern "C" uint8_t g_get_cur_pak_Q8(void) {
  return t_level;
}
