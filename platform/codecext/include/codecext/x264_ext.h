// Rate-control helpers over the public x264 interface, shared by the screen codec and the call SDK.
//
// x264_kp_set_default_param stores a target VBV (kbit/s) for the whole process; encoders apply it
// to their parameters with x264_kp_apply_default_param right after x264_param_default.
//
// x264_encoder_reconfig_qp_apply changes the rate factor and the VBV of an open encoder from the
// next frame on. Stock x264 cannot change the quantiser range of an open encoder: when the
// requested range differs from the one the encoder was opened with, the function applies what it
// can and returns X264_KP_REOPEN, and the caller reopens the encoder with the new range (a forced
// IDR frame follows from the reopening anyway).
#pragma once

#include <stdint.h>
#include <x264.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  X264_KP_APPLIED = 0,  // every value is in effect from the next frame on
  X264_KP_REOPEN = 1,   // rate factor and VBV applied; the quantiser range needs a reopen
  X264_KP_FAILED = -1   // no encoder, bad values, or x264 refused the change
};

// Stores the target VBV rate in kbit/s (also the VBV buffer in kbit) for later parameter sets.
// Values below 1 clear it.
void x264_kp_set_default_param(int target_vbv_kbps);

// The stored target VBV in kbit/s, 0 when none is set.
int x264_kp_default_vbv(void);

// Writes the stored target VBV into `param` (VBV maximum rate and buffer). No-op without one.
void x264_kp_apply_default_param(x264_param_t* param);

// From the next encoded frame on: rate factor `rf`, quantiser between `qp_min` and `qp_max`
// (see X264_KP_REOPEN), VBV maximum rate `vbv_max_kbps` and buffer `vbv_buf_kbit`. Returns one
// of the X264_KP_ values. Cheap when nothing changed.
int x264_encoder_reconfig_qp_apply(x264_t* encoder, float rf, int qp_min, int qp_max, int vbv_max_kbps,
                                   int vbv_buf_kbit);

#ifdef __cplusplus
}
#endif
