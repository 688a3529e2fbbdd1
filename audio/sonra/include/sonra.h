// Sonra, the voice API over the audio engine Echona.
//
// Sonra_Init starts the engine; from then on the captured callback receives 20 ms blocks of
// 48 kHz 16-bit stereo (3840 bytes) on the engine's upload thread, and the request callback
// is called once at start and then every 20 ms (each time playback has used up 20 ms) on the
// library's request thread. Received audio is queued per channel (0..3) with Sonra_Play and
// mixed for playback. Every export returns false only when its work could not be done.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SONRA_EXPORT __attribute__((visibility("default")))

typedef void (*Sonra_CapturedCallback)(const char* pcm, int32_t len);
typedef void (*Sonra_RequestCallback)(void);

// True once the engine has started. A call after a failed start tries again; a call after a
// successful one returns true at once and changes nothing.
SONRA_EXPORT bool Sonra_Init(Sonra_CapturedCallback captured, Sonra_RequestCallback request);
// Does nothing: the engine runs until the process ends.
SONRA_EXPORT bool Sonra_DeInit(void);
// Queues decoded 16-bit 48 kHz stereo for `channel`; blocks that do not fit the channel's
// 80 ms ring are dropped whole. False only when no voice object can be made.
SONRA_EXPORT bool Sonra_Play(uint16_t channel, const char* pcm, int32_t len);
SONRA_EXPORT bool Sonra_SetMicroCapture(bool on);
SONRA_EXPORT bool Sonra_SetSysCapture(bool on);
SONRA_EXPORT bool Sonra_SetOnlineCapSys(bool on);
SONRA_EXPORT bool Sonra_SetAecMode(bool on);

#ifdef __cplusplus
}
#endif
