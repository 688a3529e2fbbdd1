/*
 * Runs the x264 helpers against real 64x64 encoders: the default VBV must reach a parameter set,
 * rate changes must apply in place, another quantiser range must ask for a reopen, and bad
 * arguments must fail. The default VBV is process-wide, so each test puts it back to 0 at its end.
 */
#include "codecext/x264_ext.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Changes reach the encoder's parameters with the next frame.
void EncodeOneFrame(x264_t* enc) {
  x264_picture_t pic, out;
  x264_picture_alloc(&pic, X264_CSP_I420, 64, 64);
  // In I420 plane 0 is the full 64x64 luma and the two chroma planes are 32x32; 128 throughout is
  // a flat grey.
  for (int i = 0; i < 3; ++i)
    memset(pic.img.plane[i], 128, i ? 32 * 32 : 64 * 64);
  x264_nal_t* nals;
  int n;
  x264_encoder_encode(enc, &nals, &n, &pic, &out);
  x264_picture_clean(&pic);
}

x264_t* OpenSmall(int qp_min) {
  x264_param_t p;
  x264_param_default(&p);
  x264_param_default_preset(&p, "veryfast", "zerolatency");
  x264_kp_apply_default_param(&p);
  p.i_width = 64;
  p.i_height = 64;
  p.i_log_level = -1;
  p.rc.i_rc_method = X264_RC_CRF;
  p.rc.f_rf_constant = 28;
  p.rc.i_qp_min = qp_min;
  p.rc.i_qp_max = 51;
  x264_param_apply_profile(&p, "baseline");
  return x264_encoder_open(&p);
}

TEST(X264Ext, DefaultVbvReachesParameters) {
  x264_kp_set_default_param(1600);
  EXPECT_EQ(x264_kp_default_vbv(), 1600);
  x264_param_t p;
  x264_param_default(&p);
  x264_kp_apply_default_param(&p);
  EXPECT_EQ(p.rc.i_vbv_max_bitrate, 1600);
  EXPECT_EQ(p.rc.i_vbv_buffer_size, 1600);
  x264_kp_set_default_param(0);
  EXPECT_EQ(x264_kp_default_vbv(), 0);
}

TEST(X264Ext, RateFactorAndVbvApplyWithoutReopen) {
  // x264 cannot switch VBV on in an encoder opened without it, so a default must be set before
  // OpenSmall for the later change to 2300 to take hold.
  x264_kp_set_default_param(3000);
  x264_t* enc = OpenSmall(28);
  ASSERT_NE(enc, nullptr);
  EXPECT_EQ(x264_encoder_reconfig_qp_apply(enc, 30.f, 28, 51, 2300, 2300), X264_KP_APPLIED);
  EncodeOneFrame(enc);
  x264_param_t p;
  x264_encoder_parameters(enc, &p);
  EXPECT_FLOAT_EQ(p.rc.f_rf_constant, 30.f);
  EXPECT_EQ(p.rc.i_vbv_max_bitrate, 2300);
  EXPECT_EQ(p.rc.i_vbv_buffer_size, 2300);
  // Same values again: nothing to do.
  EXPECT_EQ(x264_encoder_reconfig_qp_apply(enc, 30.f, 28, 51, 2300, 2300), X264_KP_APPLIED);
  // A new lowest quantiser cannot be changed in place.
  EXPECT_EQ(x264_encoder_reconfig_qp_apply(enc, 23.f, 23, 51, 6000, 6000), X264_KP_REOPEN);
  EncodeOneFrame(enc);
  x264_encoder_parameters(enc, &p);
  // The reopen answer concerned the quantiser range alone; the new rate factor still reached the
  // running encoder.
  EXPECT_FLOAT_EQ(p.rc.f_rf_constant, 23.f);
  x264_encoder_close(enc);
  x264_kp_set_default_param(0);
}

TEST(X264Ext, BadArgumentsFail) {
  EXPECT_EQ(x264_encoder_reconfig_qp_apply(nullptr, 23.f, 22, 51, 100, 100), X264_KP_FAILED);
  x264_kp_set_default_param(3000);
  x264_t* enc = OpenSmall(22);
  ASSERT_NE(enc, nullptr);
  EXPECT_EQ(x264_encoder_reconfig_qp_apply(enc, -1.f, 22, 51, 100, 100), X264_KP_FAILED);
  // The highest quantiser, 30, lies below the lowest, 40.
  EXPECT_EQ(x264_encoder_reconfig_qp_apply(enc, 23.f, 40, 30, 100, 100), X264_KP_FAILED);
  x264_encoder_close(enc);
  x264_kp_set_default_param(0);
}

}  // namespace
