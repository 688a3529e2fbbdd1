// Camera encoder: x264 (baseline, superfast, zero latency), scaled to the encode size, rate
// control moved along a 15-step ladder by the quality control, a descriptor before every key
// frame, and one key frame per request (requests spaced kKPX264IdrSpacingMs after the previous key
// frame).
#include <libyuv.h>
#include <stdint.h>
extern "C" {
#include <x264.h>
}

#include <cstring>

#include "codecext/x264_ext.h"
#include "corvane/picture_fit.h"
#include "sdk_media.h"

// Turns raw camera pictures into an H.264 stream and sends it as video media. putYuvFrame checks
// and queues a picture under m_; the encode thread, or EncodeQueued in synchronous mode, takes it
// out, and EncodeOne fits, scales, codes and sends it. Size, quality and key frame calls only
// leave their values in members, which EncodeOne picks up with the next picture, so they never
// touch the x264 handle themselves. lock_ orders start against stop, while m_ guards the queue.
// Pictures are dropped until start has succeeded.
const KPX264Ladder QualityLadder[15] = {{150, 42},  {300, 41},  {500, 41},  {600, 40},  {800, 40},
                                        {1000, 39}, {1100, 38}, {1200, 36}, {1300, 34}, {1500, 32},
                                        {1700, 30}, {1800, 28}, {2000, 26}, {2200, 24}, {2400, 22}};

namespace {
constexpr size_t kMaxQueuedFrames = 4;  // the "yuv" ring holds four full-HD frames
constexpr size_t kMaxCoded = 3110400;   // one full-HD I420 frame
}  // namespace

// The table's rate limit survives only while the resulting qp is 40 or more, which is steps 0 to
// 4; from step 5 one fixed limit applies. The qp cannot fall below a floor that rises with the
// width and is lower for vip. Step 14 at width 1280 without vip has 22 in the table, is raised to
// 30 and gets 3000; step 4 keeps 40 and 800.
void KPX264_LadderValues(int index, int width, bool vip, int* qp, int* vbv) {
  index = std::max(0, std::min(14, index));
  *vbv = QualityLadder[index].vbv;
  *qp = QualityLadder[index].qp;
  int floor;
  if (vip)
    floor = width > 960 ? 28 : width >= 640 ? 25 : 23;
  else
    floor = width > 960 ? 30 : width >= 640 ? 27 : 25;
  *qp = std::max(*qp, floor);
  if (*qp < 40) *vbv = vip ? 5000 : 3000;
}

// The size the camera pictures are coded at: the ordered size, narrowed to the input picture's
// proportions so that nobody is squeezed or stretched on the way (a 16:9 camera ordered to 800 x 600
// is coded at 800 x 450). Receivers learn the size from the descriptor and the stream.
static void KPX264_FitEncodeSize(int in_w, int in_h, int* ew, int* eh) {
  const corvane::AspectRect fit = corvane::FitAspect(in_w, in_h, *ew, *eh);
  // If the fitted picture is under 16 pixels on a side, the ordered size is kept, at the cost of
  // the proportions.
  if (fit.width >= 16 && fit.height >= 16) {
    *ew = fit.width;
    *eh = fit.height;
  }
}

// Builds a 6-byte head and a 44-byte body in which bytes not set here stay zero. Two-byte numbers
// go high byte first, so a width of 1280 becomes 05 00.
std::string KPX264_BuildDummyFrame(uint16_t node, uint8_t info, int width, int height, const char* name) {
  std::string f(6 + 44, '\0');
  f[3] = 1;
  f[4] = 0x19;
  f[5] = 1;
  char* e = &f[6];
  e[0] = 2;
  e[1] = static_cast<char>(node >> 8);
  e[2] = static_cast<char>(node & 0xFF);
  e[3] = static_cast<char>(info);
  e[4] = static_cast<char>(width >> 8);
  e[5] = static_cast<char>(width & 0xFF);
  e[6] = static_cast<char>(height >> 8);
  e[7] = static_cast<char>(height & 0xFF);
  // At most 15 bytes are copied, without a terminator; the zero fill behind them ends the name.
  if (name) std::memcpy(e + 12, name, strnlen(name, 15));
  return f;
}

KPX264Encoder::KPX264Encoder(int width, int height, int csp) : in_w_(width), in_h_(height), csp_(csp) {
  printf("ostrel_x264:: enter KPX264Encoder: org-yuv-res:%dx%d == enc-yuv-res:%dx%d\n", width, height, enc_w_,
         enc_h_);
}

KPX264Encoder::~KPX264Encoder() {
  stop();
}

// enc_ is overwritten here, so an open encoder has to be closed first. The rate control reads qp_
// and vbv_, so a reopen for a new size keeps the ladder step reached so far.
bool KPX264Encoder::Open(int vbv) {
  printf("ostrel_x264:: ==================>target_vbv=%d\n", vbv);
  x264_param_t p;
  x264_kp_set_default_param(vbv);
  x264_param_default(&p);
  x264_param_default_preset(&p, "superfast", "zerolatency");
  x264_kp_apply_default_param(&p);
  int ew = enc_w_, eh = enc_h_;
  KPX264_FitEncodeSize(in_w_, in_h_, &ew, &eh);
  p.i_width = ew;
  p.i_height = eh;
  p.i_fps_num = 25;
  p.i_fps_den = 1;
  p.rc.i_rc_method = X264_RC_CRF;
  p.rc.f_rf_constant = static_cast<float>(qp_.load());
  p.rc.i_qp_min = 22;
  p.rc.i_qp_max = 69;
  p.rc.i_vbv_max_bitrate = vbv_.load();
  p.rc.i_vbv_buffer_size = vbv_.load();
  p.i_level_idc = 30;
  p.i_keyint_max = 60;
  p.i_keyint_min = 60;
  p.i_log_level = X264_LOG_ERROR;
  p.i_threads = 2;
  // Each key frame carries its own parameter sets, so a receiver can start at one. The start codes
  // asked for next are what EncodeOne looks for when it reads the NAL types.
  p.b_repeat_headers = 1;
  p.b_annexb = 1;
  p.i_csp = csp_ == 3 ? X264_CSP_NV12 : csp_ == 1 ? X264_CSP_I420 : X264_CSP_NV21;
  if (p.i_csp == X264_CSP_NV21) p.i_csp = X264_CSP_NV12;  // NV21 is coded with its chroma order swapped
  x264_param_apply_profile(&p, "baseline");
  enc_ = x264_encoder_open(&p);
  if (!enc_) {
    printf("ostrel_x264:: x264_encoder_open failed\n");
    return false;
  }
  open_w_ = ew;
  open_h_ = eh;
  return true;
}

void KPX264Encoder::Close() {
  if (enc_) x264_encoder_close(enc_);
  enc_ = nullptr;
}

int KPX264Encoder::start() {
  printf("ostrel_x264:: start: yuv::w=%d; h=%d;  enc:%dx%d; csp=%d\n", in_w_, in_h_, enc_w_, enc_h_, csp_);
  std::lock_guard<CSysTools> g(lock_);
  if (running_.load()) {
    printf("ostrel_x264:: KPX264Encoder::start has been running .......\n");
    return 0;
  }
  if (!Open(1600)) return -1;
  {
    std::lock_guard<std::mutex> l(m_);
    q_.clear();
  }
  // Set before the thread starts, because Thread leaves its loop as soon as it finds the flag
  // down.
  running_ = 1;
  // Forgets the info of an earlier run, so a first picture with info 0 or above gets a descriptor
  // even if it is no key frame.
  last_info_ = -1;
  if (!sync_) thread_ = std::thread(&KPX264Encoder::Thread, this);
  return 0;
}

int KPX264Encoder::stop() {
  printf("ostrel_x264:: KPX264Encoder::stop\n");
  {
    std::lock_guard<CSysTools> g(lock_);
    if (!running_.load()) {
      printf("ostrel_x264:: KPX264Encoder::stop: enc isn't running......\n");
      return 0;
    }
    {
      std::lock_guard<std::mutex> l(m_);  // the encode thread checks the flag under this lock
      // Without the lock this could fall between the thread's check and its sleep; the wake-up
      // would be missed and the join would hang.
      running_ = 0;
    }
    cv_.notify_all();
  }
  // The thread may be in the middle of coding with enc_, so it has to end before Close. Pictures
  // still queued are discarded, not coded.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<CSysTools> g(lock_);
  {
    std::lock_guard<std::mutex> l(m_);
    q_.clear();
  }
  Close();
  printf("ostrel_x264:: x264 stop [2] --end\n");
  return 0;
}

void KPX264Encoder::putYuvFrame(const void* frame, int len, int info) {
  if (!enabled_.load()) return;
  if (!running_.load()) return;
  if (info == 8 && !kOlderBuild) {  // the description request of older hosts; not a picture
    printf("ostrel_x264:: frame info 8 refused\n");
    return;
  }
  {
    std::lock_guard<std::mutex> l(m_);
    // The check and the push share one lock, so ChangYuvSize cannot come between them and leave a
    // picture of the old size queued. At 640 x 360 the length must be 345600.
    if (!frame || len != in_w_ * in_h_ * 3 / 2) {
      printf("ostrel_x264:: yuv len isn't match ....drop[%d---%d]\n", len, in_w_ * in_h_ * 3 / 2);
      return;
    }
    // When coding falls behind, all waiting pictures go at once and the new one starts the queue
    // afresh, which bounds the delay.
    if (q_.size() >= kMaxQueuedFrames) {
      q_.clear();
      printf("ready enc....................!!!!!!!!yuv buf is full....\n");
    }
    Item it;
    it.tick = SDK_Tick();
    it.info = info;
    it.data.assign(static_cast<const uint8_t*>(frame), static_cast<const uint8_t*>(frame) + len);
    q_.push_back(std::move(it));
  }
  cv_.notify_one();
}

// Only raises a flag, so several requests before the next picture count as one.
void KPX264Encoder::RequestIdr() {
  printf("ostrel_x264:: ready to encoder a idr-frame....\n");
  idr_wanted_ = true;
}

void KPX264Encoder::SetEnable(bool v) {
  printf("ostrel_x264:: ########################set enable video-x264 encoder: %d\n", v ? 1 : 0);
  enabled_ = v ? 1 : 0;
}

// Moves one step and stops at the ends of the ladder. The encoder is not touched here: EncodeOne
// hands it the new values with the next picture.
void KPX264Encoder::StepQuality(bool up) {
  int idx = std::max(0, std::min(14, index_.load() + (up ? 1 : -1)));
  index_ = idx;
  stTVPhoneDev* dev = g_pTVPhoneDev;
  const bool vip = dev && dev->settings.vip;
  int qp, vbv;
  KPX264_LadderValues(idx, enc_w_, vip, &qp, &vbv);
  qp_ = qp;
  vbv_ = vbv;
  if (!reconfig_.load())
    printf("isup=%d; vbv=%d; qp=%d m_hwCodecVbvIndex=%d[main:%d];%dX%d; is_vip=%d\n", up ? 1 : 0, vbv, qp,
           idx, 14, enc_w_, enc_h_, vip ? 1 : 0);
}

void KPX264Encoder::ChangYuvSize(int w, int h) {
  std::lock_guard<std::mutex> l(m_);
  // Queued pictures have the old size and would be measured against the new one in EncodeOne.
  q_.clear();
  in_w_ = w;
  in_h_ = h;
}

void KPX264Encoder::ResetEncSize(int w, int h) {
  printf("ostrel_x264:: [vres]ResetEncSize[0]------------------->%dX%d\n", w, h);
  // Odd sizes are refused because 4:2:0 chroma has half the luma width and height. After a refusal
  // the earlier size stays in force.
  if (w < 16 || h < 16 || w > 1920 || h > 1080 || (w & 1) || (h & 1)) return;
  std::lock_guard<std::mutex> l(m_);
  enc_w_ = w;
  enc_h_ = h;
  reconfig_ = 1;
}

void KPX264Encoder::StopTrans() {
  std::lock_guard<std::mutex> l(m_);
  q_.clear();
}

void KPX264Encoder::Thread() {
  SDK_ThreadBanner("KPX264Encoder", "KPX264Encoder::ms_threadFunc", __LINE__);
  for (;;) {
    Item it;
    {
      std::unique_lock<std::mutex> l(m_);
      cv_.wait(l, [&] { return !running_.load() || !q_.empty(); });
      if (!running_.load()) break;
      it = std::move(q_.front());
      q_.pop_front();
    }
    // Coding runs outside m_, so putYuvFrame can queue the next picture meanwhile.
    EncodeOne(it);
  }
  printf("ostrel_x264:: KPX264Encoder::threadFunc exit -- end\n");
}

// Codes the queued pictures on the caller's thread, for sync_, where start creates no thread.
void KPX264Encoder::EncodeQueued() {
  for (;;) {
    Item it;
    {
      std::lock_guard<std::mutex> l(m_);
      if (q_.empty()) return;
      it = std::move(q_.front());
      q_.pop_front();
    }
    EncodeOne(it);
  }
}

void KPX264Encoder::EncodeOne(Item& it) {
  int in_w, in_h, ew, eh;
  {
    std::lock_guard<std::mutex> l(m_);
    in_w = in_w_;
    in_h = in_h_;
    ew = enc_w_;
    eh = enc_h_;
  }
  KPX264_FitEncodeSize(in_w, in_h, &ew, &eh);
  // A picture already taken from the queue escapes the clearing in ChangYuvSize, so its length is
  // checked again before the planes are addressed.
  if (static_cast<int>(it.data.size()) != in_w * in_h * 3 / 2) {
    printf("yuv size isn't the same !!!!: %zu-----%d\n", it.data.size(), in_w * in_h * 3 / 2);
    return;
  }
  // The fitted size is compared too, because a new input shape can change it without any call to
  // ResetEncSize.
  if (reconfig_.load() || (enc_ && (open_w_ != ew || open_h_ != eh))) {
    printf("ostrel_x264:: [vres]reconfig %dx%d-->%dx%d\n", open_w_, open_h_, ew, eh);
    Close();
    if (!Open(vbv_.load())) return;
    reconfig_ = 0;
  }
  if (!enc_) {
    printf("mX264Encoder is NULL\n");
    return;
  }
  if (open_w_ != ew || open_h_ != eh) return;  // the size changed meanwhile: the next picture reopens
  x264_encoder_reconfig_qp_apply(enc_, static_cast<float>(qp_.load()), 22, 69, vbv_.load(), vbv_.load());
  const uint8_t* src = it.data.data();
  if (ew != in_w || eh != in_h) {
    // Luma comes first, then chroma at a quarter of the luma size per component: at 640 x 360, U
    // starts at 230400 and V at 288000. With interleaved chroma both share one plane of full
    // width.
    scaled_.resize(static_cast<size_t>(ew) * eh * 3 / 2);
    uint8_t* d = scaled_.data();
    if (csp_ == 1) {
      libyuv::I420Scale(src, in_w, src + in_w * in_h, in_w / 2, src + in_w * in_h + in_w * in_h / 4, in_w / 2,
                        in_w, in_h, d, ew, d + ew * eh, ew / 2, d + ew * eh + ew * eh / 4, ew / 2, ew, eh,
                        libyuv::kFilterBilinear);
    } else {
      libyuv::NV12Scale(src, in_w, src + in_w * in_h, in_w, in_w, in_h, d, ew, d + ew * eh, ew, ew, eh,
                        libyuv::kFilterBilinear);
    }
    src = d;
  }
  x264_picture_t pic, out;
  x264_picture_init(&pic);
  pic.img.i_csp = csp_ == 1 ? X264_CSP_I420 : X264_CSP_NV12;
  if (csp_ == 1) {
    pic.img.i_plane = 3;
    pic.img.plane[0] = const_cast<uint8_t*>(src);
    pic.img.plane[1] = const_cast<uint8_t*>(src + ew * eh);
    pic.img.plane[2] = const_cast<uint8_t*>(src + ew * eh + ew * eh / 4);
    pic.img.i_stride[0] = ew;
    pic.img.i_stride[1] = pic.img.i_stride[2] = ew / 2;
  } else {
    pic.img.i_plane = 2;
    pic.img.plane[0] = const_cast<uint8_t*>(src);
    pic.img.plane[1] = const_cast<uint8_t*>(src + ew * eh);
    pic.img.i_stride[0] = pic.img.i_stride[1] = ew;
  }
  pic.i_pts = frames_++;
  pic.i_type = X264_TYPE_AUTO;
  // One key frame per request, and none sooner than the spacing after the previous one: a
  // request within it waits (a periodic key frame meanwhile answers it).
  const uint32_t now = SDK_Tick();
  // Taken after the early returns above, so a picture dropped there does not use up the request. A
  // request arriving during the encode raises the flag again and is kept.
  const bool wanted = idr_wanted_.exchange(false);
  if (wanted && (!have_key_ || SDK_TickDiff(last_key_tick_, now) >= kKPX264IdrSpacingMs)) {
    pic.i_type = X264_TYPE_IDR;
    printf("ostrel_x264:: >>>>>>>>>>>>>>>create a idr-frame....\n");
  }
  x264_nal_t* nals = nullptr;
  int nnal = 0;
  const int size = x264_encoder_encode(enc_, &nals, &nnal, &pic, &out);
  // With zero latency each picture should yield its own output at once, so an empty result counts
  // as a failure and the request is put back.
  if (size <= 0) {
    if (wanted) idr_wanted_ = true;
    printf("ostrel_x264:: x264 encoder failed to encode yuv\n");
    return;
  }
  int type = 1;
  size_t total = 0;
  for (int i = 0; i < nnal; ++i) {
    const uint8_t* p = nals[i].p_payload;
    total += static_cast<size_t>(nals[i].i_payload);
    if (type == 1 && nals[i].i_payload > 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) {
      // The low five bits are the NAL type: 5 is an IDR slice, 7 and 8 are parameter sets. 0x65
      // gives 5, a key frame; 0x41 gives 1, which is not.
      const int t = p[4] & 0x1F;
      if (t == 5 || t == 7 || t == 8) type = 0;
    }
  }
  if (total >= kMaxCoded) {
    if (wanted) idr_wanted_ = true;
    printf("ostrel_x264:: coded frame of %zu bytes dropped\n", total);
    return;
  }
  if (type == 0) {
    last_key_tick_ = now;
    have_key_ = true;
  } else if (wanted) {
    idr_wanted_ = true;  // not answered yet: a later picture is the key frame
  }
  stTVPhoneDev* dev = g_pTVPhoneDev;
  // Sent ahead of the picture it describes, with the size really coded. A change of info also
  // triggers it between key frames.
  if (type == 0 || it.info != last_info_) {
    std::string d = KPX264_BuildDummyFrame(dev ? dev->node_id : 0, static_cast<uint8_t>(it.info), ew, eh,
                                           dev ? dev->name : "");
    SDK_Udp_SendMedia(d.data(), static_cast<int>(d.size()), kMediaKindVideo, 2, it.tick, 2);
    last_info_ = it.info;
  }
  // The NAL units are joined so that the whole picture goes out in one call, under the tick taken
  // when it was queued.
  out_.resize(total);
  size_t off = 0;
  for (int i = 0; i < nnal; ++i) {
    std::memcpy(out_.data() + off, nals[i].p_payload, static_cast<size_t>(nals[i].i_payload));
    off += static_cast<size_t>(nals[i].i_payload);
  }
  SDK_Udp_SendMedia(out_.data(), static_cast<int>(total), kMediaKindVideo, type, it.tick, 2);
}
