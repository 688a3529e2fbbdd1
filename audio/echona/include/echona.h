// Echona, the audio engine: echo-cancelled, noise-suppressed, gain-controlled microphone
// audio (optionally mixed with the system sound) in 10 ms blocks of 48 kHz 16-bit stereo
// (1920 bytes) towards the voice library, and up to four received voice channels mixed for
// playback and as the echo reference. The engine follows the audio devices by itself.
//
// Calling order: Kp_Aec_Init, then Kp_Aec_SetDownComCallBackPtr (uploads and playback
// start once the callbacks are stored), the setters in any order at any time, Kp_Aec_DeInit
// last. Every export returns 0 on success and -1 when the engine object does not exist.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ECHONA_EXPORT __attribute__((visibility("default")))

// One 10 ms block of 48 kHz 16-bit stereo (len 1920), on the engine's upload thread.
typedef void (*DownComCapturedFunc)(void* ctx, const char* pcm, int32_t len);
// Fills `buf` with `len` (1920) bytes of received audio of `channel` (0..3); returns the
// bytes written, or a value of 0 or less when the channel has nothing. Render thread.
typedef int32_t (*DownComRequestPlayFunc)(void* ctx, char* buf, int32_t len, int32_t channel);

// The record and play callbacks offered to an outside audio device module.
typedef int32_t (*UpComPutFunc)(void* ctx, const void* samples, int32_t nSamples, uint8_t nBytesPerSample,
                                uint8_t nChannels, int32_t samplesPerSec, int32_t totalDelayMs,
                                int32_t clockDrift, int32_t currentMicLevel, uint8_t keyPressed,
                                int32_t* newMicLevel);
typedef int32_t (*UpComGetFunc)(void* ctx, int32_t nSamples, uint8_t nBytesPerSample, uint8_t nChannels,
                                int32_t samplesPerSec, void* samples, int32_t* nSamplesOut);

ECHONA_EXPORT int32_t Kp_Aec_Init(void);
ECHONA_EXPORT int32_t Kp_Aec_DeInit(void);
ECHONA_EXPORT int32_t Kp_Aec_GetUpComCallBackPtr(UpComPutFunc* put, void** put_ctx, UpComGetFunc* get,
                                                 void** get_ctx);
ECHONA_EXPORT int32_t Kp_Aec_SetDownComCallBackPtr(DownComCapturedFunc captured, void* captured_ctx,
                                                   DownComRequestPlayFunc request_play, void* request_ctx);
ECHONA_EXPORT int32_t Kp_Aec_SetAecMode(uint8_t value);
ECHONA_EXPORT int32_t Kp_Aec_SetMicroCapture(uint8_t value);
ECHONA_EXPORT int32_t Kp_Aec_SetSysCapture(uint8_t value);
ECHONA_EXPORT int32_t KP_Aec_SetOnlineCapSys(uint8_t value);

#ifdef __cplusplus
}
#endif
