/*
 * Codes whole frames as H.264 at the fixed size given to Init. Encode converts the frame to I420,
 * scaling it if its size differs, applies the current quality step, codes one picture and sends it
 * behind a timestamp. SetQp and ForceKeyFrame only store atomic values that the next Encode picks
 * up, so the x264 handle is not touched by them. A changed step can make Encode close and reopen
 * the encoder.
 */
#include "desk_x264_encoder.h"

#include <libyuv/convert.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "codecext/x264_ext.h"
#include "corvane/tick.h"
#include "desk_common.h"

namespace framlo {

namespace {

// Each entry pairs the lowest quantiser with the VBV limit; a higher index means coarser pictures
// and a lower bitrate.
constexpr DeskQualityStep kNarrowLadder[7] = {{23, 6000}, {26, 4200}, {28, 3600}, {30, 3400},
                                              {32, 3000}, {34, 2700}, {36, 2300}};
constexpr DeskQualityStep kWideLadder[7] = {{23, 7800}, {28, 5500}, {30, 4700}, {32, 4400},
                                            {34, 3900}, {36, 3500}, {38, 3000}};
constexpr int kWideFrom = 1600;
constexpr int kStartIndex = 2;
constexpr int kHighestQuantiser = 51;

int g_encodeCount = 0;  // process-wide, for the periodic log lines
int g_scaleCount = 0;

}  // namespace

// The index is clamped to the seven entries, and width 1600 is the first to use the wide ladder.
// Index 2 gives {28, 3600} at width 1280 and {30, 4700} at width 1920.
DeskQualityStep DeskLadderStep(int index, int width) {
  index = std::clamp(index, 0, 6);
  return width >= kWideFrom ? kWideLadder[index] : kNarrowLadder[index];
}

// Two neighbouring values share an index: 22 and 23 give 0, 24 and 25 give 1, and 34 gives 6. The
// result selects a ladder entry, so the quantiser in use can differ from `qp`.
int DeskLadderIndex(int qp) {
  return std::min(6, (std::clamp(qp, 22, 34) - 22) / 2);
}

DeskX264Encoder::DeskX264Encoder() : m_step(Pack({29, 1800})) {}

DeskX264Encoder::~DeskX264Encoder() {
  Close();
}

DeskQualityStep DeskX264Encoder::CurrentStep() const {
  return Unpack(m_step.load());
}

// Takes the size from m_width and m_height, which must be set before. On failure before
// x264_encoder_open, m_encoder keeps its old value, so callers make sure it is null beforehand.
bool DeskX264Encoder::Open(const DeskQualityStep& step) {
  x264_param_t param;
  x264_param_default(&param);
  if (x264_param_default_preset(&param, "veryfast", "zerolatency") < 0) return false;
  param.i_width = m_width;
  param.i_height = m_height;
  // The level follows from the size: a fixed level 3.0 would be wrong for desktop sizes.
  param.i_level_idc = -1;
  param.i_csp = X264_CSP_I420;
  param.rc.i_rc_method = X264_RC_CRF;
  param.rc.f_rf_constant = static_cast<float>(step.quantiser);
  // The step's quantiser serves both as the constant rate factor and as the lower bound, so simple
  // content can't go finer than the step; the VBV limit can still push the quantiser up to 51.
  param.rc.i_qp_min = step.quantiser;
  param.rc.i_qp_max = kHighestQuantiser;
  param.rc.i_vbv_max_bitrate = step.vbv;
  param.rc.i_vbv_buffer_size = step.vbv;
  // Key frames come at most 60 frames apart. With scene-cut detection off, a sudden change of
  // content adds none; ForceKeyFrame does.
  param.i_keyint_max = 60;
  param.i_keyint_min = 60;
  param.i_scenecut_threshold = 0;
  // Without B-frames no picture waits for a later one. The baseline profile applied below permits
  // neither B-frames nor CABAC.
  param.i_bframe = 0;
  param.b_cabac = 0;
  param.i_threads = 1;
  param.b_deblocking_filter = 1;
  param.i_deblocking_filter_alphac0 = 6;
  param.i_deblocking_filter_beta = 0;
  param.i_log_level = -1;
  param.b_annexb = 1;
  if (x264_param_apply_profile(&param, "baseline") < 0) return false;
  m_encoder = x264_encoder_open(&param);
  return m_encoder != nullptr;
}

// Can be called repeatedly and after a partial Init: the flag guards the picture's planes and the
// null check guards the encoder.
void DeskX264Encoder::Close() {
  if (m_pictureAllocated) x264_picture_clean(&m_picture);
  m_pictureAllocated = false;
  if (m_encoder) {
    x264_encoder_delayed_frames(m_encoder);
    x264_encoder_close(m_encoder);
  }
  m_encoder = nullptr;
}

bool DeskX264Encoder::Init(int mode, int width, int height) {
  if (m_encoder || width < 16 || height < 16 || width > 8192 || height > 8192) return false;
  const DeskQualityStep step = DeskLadderStep(kStartIndex, width);
  m_step.store(Pack(step));
  m_width = width;
  m_height = height;
  if (!Open(step)) {
    std::printf("DeskX264Encoder::Init: x264_encoder_open failed for %dx%d\n", width, height);
    return false;
  }
  if (x264_picture_alloc(&m_picture, X264_CSP_I420, width, height) < 0) {
    Close();
    return false;
  }
  m_pictureAllocated = true;
  m_picture.i_type = X264_TYPE_AUTO;
  m_picture.i_qpplus1 = 0;
  // Twice the size of an I420 picture, so larger captures can still be scaled down. At 1280 x 720
  // it holds 2764800 bytes: a 1600 x 900 frame needs 2160000 and fits, a 1920 x 1080 frame needs
  // 3110400 and is refused.
  const size_t work = static_cast<size_t>(width) * height * 3;
  m_work.assign(work, 0);
  m_packet.assign(work, 0);
  return true;
}

// Stores the step for the next Encode and returns `qp` as it was passed in. Example: 31 gives
// index (31 - 22) / 2 = 4, which at width 1280 is quantiser 32 with a VBV limit of 3000.
int DeskX264Encoder::SetQp(int qp) {
  std::printf("[0]######################: x264-desk: ready to switch qp=%d\n", qp);
  if (qp < 22 || qp > 34) {
    // The value comes from the call SDK's quality message; keep the encoder running.
    std::printf("x264-desk: qp=%d outside 22..34, clamped\n", qp);
  }
  const int index = DeskLadderIndex(qp);
  std::printf("[1]######################: x264-desk: vbvIndex=%d\n", index);
  const DeskQualityStep step = DeskLadderStep(index, m_width);
  std::printf("[2]######################: x264-desk: qp=%d, vbv=%d\n", step.quantiser, step.vbv);
  // Quantiser and limit are packed into one atomic value, so Encode can't see one of them new and
  // the other old.
  m_step.store(Pack(step));
  return qp;
}

void DeskX264Encoder::ForceKeyFrame() {
  m_forceKey.store(true);
}

bool DeskX264Encoder::Encode(unsigned char* pixels, int cursorX, int cursorY, int width, int height,
                             unsigned int timestamp) {
  if (!m_encoder || !pixels || width <= 0 || height <= 0) return false;
  const DeskQualityStep step = Unpack(m_step.load());
  if (LogEvery(g_encodeCount, 50)) {
    std::printf("QQQQQQQQQQQQQQQQQQQQQQQ qp [%d] vbv [%d]  w[%d]\n", step.quantiser, step.vbv, m_width);
  }
  const int w = m_width, h = m_height;
  uint8_t* planes[3] = {m_picture.img.plane[0], m_picture.img.plane[1], m_picture.img.plane[2]};
  // x264 chooses the line sizes when it allocates the picture, and they may exceed the width, so
  // they are passed on instead of being derived from it.
  const int* strides = m_picture.img.i_stride;
  if (width == w && height == h) {
    libyuv::RGB24ToI420(pixels, width * 3, planes[0], strides[0], planes[1], strides[1], planes[2],
                        strides[2], w, h);
  } else {
    // Other sizes are scaled to the encoder size (a different height as well as a different width).
    if (I420Size(width, height) > m_work.size()) {
      std::printf("DeskX264Encoder::Encode: frame %dx%d too large for %dx%d, dropped\n", width, height, w, h);
      return false;
    }
    if (LogEvery(g_scaleCount, 100)) std::printf("scale: from %dX%d ---> %dX%d\n", width, height, w, h);
    ConvertDeskFrameToI420(pixels, width * 3, m_work.data(), width, height);
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    const uint8_t* sy = m_work.data();
    const uint8_t* su = sy + static_cast<size_t>(width) * height;
    const uint8_t* sv = su + static_cast<size_t>(cw) * ch;
    libyuv::I420Scale(sy, width, su, cw, sv, cw, width, height, planes[0], strides[0], planes[1], strides[1],
                      planes[2], strides[2], w, h, libyuv::kFilterBox);
  }

  const int applied = x264_encoder_reconfig_qp_apply(m_encoder, static_cast<float>(step.quantiser),
                                                     step.quantiser, kHighestQuantiser, step.vbv, step.vbv);
  if (applied == X264_KP_REOPEN) {
    // A new quality step: the lowest quantiser changes only with a new encoder (starts with an IDR).
    x264_encoder_close(m_encoder);
    // Cleared before Open, which can return early without assigning it; otherwise a closed encoder
    // would be used by the next Encode and closed again by Close.
    m_encoder = nullptr;
    if (!Open(step)) {
      std::printf("DeskX264Encoder::Encode: reopening x264 failed\n");
      return false;
    }
  }

  // One request yields one IDR picture, because the exchange clears the flag as it reads it.
  m_picture.i_type = m_forceKey.exchange(false) ? X264_TYPE_IDR : X264_TYPE_AUTO;
  x264_nal_t* nals = nullptr;
  int count = 0;
  x264_picture_t out;
  const int bytes = x264_encoder_encode(m_encoder, &nals, &count, &m_picture, &out);
  // Zero bytes means x264 produced no picture for this call, a negative value an error; neither
  // sends a packet.
  if (bytes < 1) return false;

  if (timestamp == 0) timestamp = corvane::TickMs();
  PutU32BE(m_packet.data(), timestamp);
  size_t pos = kDeskX264HeaderSize;
  for (int i = 0; i < count; ++i) {
    // Checked before each copy, since a frame consists of several NAL units whose total is not
    // known to fit the buffer.
    if (nals[i].i_payload < 0 || pos + static_cast<size_t>(nals[i].i_payload) > m_packet.size()) {
      std::printf("DeskX264Encoder::Encode: coded frame larger than the packet buffer, dropped\n");
      return false;
    }
    std::memcpy(m_packet.data() + pos, nals[i].p_payload, nals[i].i_payload);
    pos += nals[i].i_payload;
  }
  const bool key = out.b_keyframe != 0;
  // Each key frame is preceded by the encoder's size, not the captured one, so a receiver can set
  // itself up before decoding.
  if (key) SendDeskResolution(w, h, false);
  SendDeskEncodeData(m_packet.data(), static_cast<unsigned>(pos), key, false, true);
  return true;
}

}  // namespace framlo
