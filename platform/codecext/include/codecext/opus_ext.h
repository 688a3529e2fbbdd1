// Loudness of the last coded audio packet, for the speaker detection of the call SDK.
//
// The encoder wrapper calls opus_kp_note_frame with each 20 ms block right before it encodes it;
// g_get_cur_pak_Q8 then returns the level of that block on a 0..255 scale: 0 for digital
// silence, 150 and more for speech at a normal talking level (about -31 dBFS RMS and louder),
// 120 and less for background noise (about -37 dBFS and quieter). The level follows the RMS of
// the block in decibels: 70 dB span mapped onto 0..255.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Notes the level of one block of interleaved 16-bit samples (frames x channels).
void opus_kp_note_frame(const int16_t* pcm, int frames, int channels);
// Level of the block noted last on this thread (0 before any).
uint8_t g_get_cur_pak_Q8(void);
// The scale itself: level of an RMS value given in dBFS.
uint8_t opus_kp_level_of_dbfs(double dbfs);

#ifdef __cplusplus
}
#endif
