#include "capture_chain.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

// The legacy noise suppressor and gain controller of WebRTC's audio processing library, called
// through their C interfaces (the library exports them; it ships no header for them). The
// fixed-point suppressor is not exported, so the floating-point one stands in: it works on the
// same 10 ms frames, with samples as floats on the 16-bit scale.
extern "C" {
typedef struct NsHandleT NsHandle;
NsHandle* WebRtcNs_Create();
void WebRtcNs_Free(NsHandle* handle);
int WebRtcNs_Init(NsHandle* handle, uint32_t fs);
int WebRtcNs_set_policy(NsHandle* handle, int mode);
void WebRtcNs_Analyze(NsHandle* handle, const float* frame);
void WebRtcNs_Process(NsHandle* handle, const float* const* frame, size_t bands, float* const* out);

typedef struct {
  int16_t targetLevelDbfs;
  int16_t compressionGaindB;
  uint8_t limiterEnable;
} WebRtcAgcConfig;
void* WebRtcAgc_Create();
void WebRtcAgc_Free(void* handle);
int WebRtcAgc_Init(void* handle, int32_t minLevel, int32_t maxLevel, int16_t mode, uint32_t fs);
int WebRtcAgc_set_config(void* handle, WebRtcAgcConfig config);
int WebRtcAgc_Process(void* handle, const int16_t* const* in, size_t bands, size_t samples,
                      int16_t* const* out, int32_t inMicLevel, int32_t* outMicLevel, int16_t echo,
                      uint8_t* saturationWarning);
}

namespace echona {
namespace {

const int16_t kHpfCoefficients8kHz[5] = {3798, -7596, 3798, 7807, -3733};
const int16_t kHpfCoefficients[5] = {4012, -8024, 4012, 8002, -3913};

constexpr int kRate = 16000;
constexpr int kFrame = 160;
constexpr int kNsAggressive = 2;
constexpr int16_t kAgcAdaptiveAnalog = 1;

}  // namespace

void HighPassFilterInit(HighPassFilterState* hpf, int rate) {
  std::memset(hpf, 0, sizeof *hpf);
  hpf->ba = rate == 8000 ? kHpfCoefficients8kHz : kHpfCoefficients;
}

void HighPassFilterProcess(HighPassFilterState* hpf, int16_t* data, int length) {
  const int16_t* c = hpf->ba;
  int16_t* y = hpf->y;
  int16_t* x = hpf->x;
  for (int i = 0; i < length; ++i) {
    int32_t t = (y[1] * c[3] + y[3] * c[4]) >> 15;
    t += y[0] * c[3] + y[2] * c[4];
    t = static_cast<int32_t>(static_cast<uint32_t>(t) << 1);
    t += data[i] * c[0] + x[0] * c[1] + x[1] * c[2];
    x[1] = x[0];
    x[0] = data[i];
    y[2] = y[0];
    y[3] = y[1];
    y[0] = static_cast<int16_t>(t >> 13);
    y[1] = static_cast<int16_t>(static_cast<uint32_t>(t - (static_cast<int32_t>(y[0]) * (1 << 13))) << 2);
    t += 2048;
    if (t > 134217727) t = 134217727;
    if (t < -134217728) t = -134217728;
    data[i] = static_cast<int16_t>(t >> 12);
  }
}

struct NoiseSuppressor::Impl {
  NsHandle* ns = nullptr;
  ~Impl() {
    if (ns) WebRtcNs_Free(ns);
  }
};

NoiseSuppressor::NoiseSuppressor() : impl_(new Impl) {
  NsHandle* ns = WebRtcNs_Create();
  if (!ns) return;
  if (WebRtcNs_Init(ns, kRate) != 0 || WebRtcNs_set_policy(ns, kNsAggressive) != 0) {
    WebRtcNs_Free(ns);
    return;
  }
  impl_->ns = ns;
}
NoiseSuppressor::~NoiseSuppressor() = default;
bool NoiseSuppressor::ok() const {
  return impl_->ns != nullptr;
}
void NoiseSuppressor::Process(const int16_t* in, int16_t* out) {
  if (!impl_->ns) {
    if (out != in) std::memcpy(out, in, kFrame * sizeof(int16_t));
    return;
  }
  // The low band only (16 kHz is one band).
  float x[kFrame], y[kFrame];
  for (int i = 0; i < kFrame; ++i)
    x[i] = in[i];
  const float* bands[1] = {x};
  float* outBands[1] = {y};
  WebRtcNs_Analyze(impl_->ns, x);
  WebRtcNs_Process(impl_->ns, bands, 1, outBands);
  for (int i = 0; i < kFrame; ++i)
    out[i] = static_cast<int16_t>(std::lrintf(std::min(32767.f, std::max(-32768.f, y[i]))));
}

struct GainControl::Impl {
  void* agc = nullptr;
  int32_t level = 0;  // suggested after the last frame
  ~Impl() {
    if (agc) WebRtcAgc_Free(agc);
  }
};

GainControl::GainControl() : impl_(new Impl) {
  void* agc = WebRtcAgc_Create();
  if (!agc) return;
  WebRtcAgcConfig config;
  config.targetLevelDbfs = 3;
  config.compressionGaindB = 12;
  config.limiterEnable = 1;
  if (WebRtcAgc_Init(agc, 0, 255, kAgcAdaptiveAnalog, kRate) != 0 || WebRtcAgc_set_config(agc, config) != 0) {
    WebRtcAgc_Free(agc);
    return;
  }
  impl_->agc = agc;
}
GainControl::~GainControl() = default;
bool GainControl::ok() const {
  return impl_->agc != nullptr;
}
int32_t GainControl::suggested_level() const {
  return impl_->level;
}
void GainControl::Process(const int16_t* in, int16_t* out) {
  if (!impl_->agc) {
    if (out != in) std::memcpy(out, in, kFrame * sizeof(int16_t));
    return;
  }
  // Microphone level 0 in, no echo; the level the controller suggests is only kept for figures
  // and its saturation warning is not used (the device level stays as it is).
  int16_t result[kFrame];
  const int16_t* inBands[1] = {in};
  int16_t* outBands[1] = {result};
  int32_t level = 0;
  uint8_t saturated = 0;
  if (WebRtcAgc_Process(impl_->agc, inBands, 1, kFrame, outBands, 0, &level, 0, &saturated) != 0) {
    if (out != in) std::memcpy(out, in, kFrame * sizeof(int16_t));
    return;
  }
  impl_->level = level;
  std::memcpy(out, result, sizeof(result));
}

}  // namespace echona
