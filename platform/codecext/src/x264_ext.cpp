/*
 * Keeps a process-wide default VBV rate to copy into encoder parameters before an encoder is
 * opened, and changes rate factor and VBV on a running one. The reconfigure call compares the
 * request with the encoder's current parameters, touches the encoder only when a rate value
 * differs, and reports whether the quantiser range calls for a reopen.
 */
#include "codecext/x264_ext.h"

#include <atomic>
#include <cmath>

namespace {
std::atomic<int> g_default_vbv{0};
}

extern "C" {

void x264_kp_set_default_param(int target_vbv_kbps) {
  g_default_vbv.store(target_vbv_kbps > 0 ? target_vbv_kbps : 0);
}

int x264_kp_default_vbv(void) {
  return g_default_vbv.load();
}

void x264_kp_apply_default_param(x264_param_t* param) {
  const int vbv = g_default_vbv.load();
  if (!param || vbv <= 0) return;
  param->rc.i_vbv_max_bitrate = vbv;
  // Buffer in kbit equals rate in kbit/s, so the buffer holds one second at the full rate.
  param->rc.i_vbv_buffer_size = vbv;
}

int x264_encoder_reconfig_qp_apply(x264_t* encoder, float rf, int qp_min, int qp_max, int vbv_max_kbps,
                                   int vbv_buf_kbit) {
  if (!encoder || !std::isfinite(rf) || rf < 0.f || rf > 51.f || qp_min < 0 || qp_max < qp_min ||
      vbv_max_kbps < 0 || vbv_buf_kbit < 0) {
    return X264_KP_FAILED;
  }
  x264_param_t param;
  x264_encoder_parameters(encoder, &param);
  const bool rate_same = std::fabs(param.rc.f_rf_constant - rf) < 1e-3f &&
                         param.rc.i_vbv_max_bitrate == vbv_max_kbps &&
                         param.rc.i_vbv_buffer_size == vbv_buf_kbit;
  // x264 keeps its highest quantiser at most QP_MAX (69 for 8-bit); compare what it can hold.
  const bool range_same =
      param.rc.i_qp_min == qp_min &&
      (param.rc.i_qp_max == qp_max || (qp_max > param.rc.i_qp_max && param.rc.i_qp_max >= 51));
  if (!rate_same) {
    param.rc.f_rf_constant = rf;
    param.rc.i_vbv_max_bitrate = vbv_max_kbps;
    param.rc.i_vbv_buffer_size = vbv_buf_kbit;
    if (x264_encoder_reconfig(encoder, &param) < 0) return X264_KP_FAILED;
  }
  // The rate values are already in force here, even when the answer is to reopen.
  return range_same ? X264_KP_APPLIED : X264_KP_REOPEN;
}

}  // extern "C"
