// Our stand-ins for the three device libraries the audio engine links:
//   Aurio:   echo-cancelled capture and playback at 16 kHz (capture 20 ms mono blocks with a
//            voice flag, playback 10 ms stereo blocks that are also the echo reference),
//   Duplexa: capture of the system sound (what the computer plays), 48 kHz 16-bit stereo,
//   Inlet:   plain microphone capture.
// All three sit on one device back end (device_backend.h): PulseAudio, a null back end
// when no sound server runs, or a fake that tests drive by hand.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AURIO_EXPORT __attribute__((visibility("default")))

// ---- Aurio ----
// Capture callback: `count` (320) processed 16 kHz mono samples. The lowest bit of sample 0
// is 1 for a voice block and 0 otherwise; the lowest bit of sample 1 is always 0. `reserved`
// is 0. Runs on the back end's capture thread.
typedef void (*AurioCaptureFunc)(int16_t* samples, int16_t count, uint8_t reserved, void* ctx);
// Play request: called each time playback has room for one more 10 ms block. The value is
// the number of requests made since Init.
typedef void (*AurioPlayRequestFunc)(int32_t value);

// Opens the echo canceller. Nonzero on success. `device` must be 0.
AURIO_EXPORT int32_t Aurio_Init(int32_t device, AurioCaptureFunc cb, void* ctx);
// Starts playback, and capture too when `with_capture` is 1. Nonzero on success.
AURIO_EXPORT int32_t Aurio_Start(int32_t with_capture);
// Stops the streams; Init's state is kept. Harmless when nothing runs.
AURIO_EXPORT int32_t Aurio_Stop(void);
// Stops and releases everything. Harmless when nothing is initialised.
AURIO_EXPORT int32_t Aurio_Uninit(void);
// One playback block: `count` (320) interleaved values, 160 stereo frames at 16 kHz.
// Other counts are refused (result 0).
AURIO_EXPORT int32_t Aurio_PutPlayData(int32_t channel, const int16_t* block, int32_t count);
// Registers the play-request callback of channel 0 (the only channel).
AURIO_EXPORT int32_t Aurio_AddPlayChannel(int32_t channel, AurioPlayRequestFunc req);
// Nonzero asks the engine to rebuild its capture path (set when a stream of ours failed or
// the default device changed). Read and cleared with the __atomic builtins.
AURIO_EXPORT extern int32_t g_is_aurio_switch_to_wave;

// ---- Duplexa ----
// System sound: 16-bit 48 kHz stereo, 1920-byte blocks (10 ms).
typedef void (*DuplexaRecvFunc)(int16_t* pcm, int32_t bytes);
// Negative on failure.
AURIO_EXPORT int32_t capRender_init(DuplexaRecvFunc cb);
AURIO_EXPORT int32_t capRender_uninit(void);

// ---- Inlet ----
// Microphone: 16-bit PCM at the asked rate and channel count, 20 ms blocks (640 bytes for
// 16 kHz mono).
typedef void (*InletRecvFunc)(char* pcm, int32_t bytes);
AURIO_EXPORT bool fnInlet_Init(InletRecvFunc cb, int32_t rate, int32_t channels);
AURIO_EXPORT int32_t fnInlet_UnInit(void);

// ---- Devices ----
// Active playback and capture endpoints (monitor sources are not capture endpoints).
// False when the back end cannot tell; the outputs are then left alone.
AURIO_EXPORT bool Aurio_CountEndpoints(int32_t* render, int32_t* capture);

#ifdef __cplusplus
}
#endif
