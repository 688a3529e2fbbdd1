#include "capture_chain.h"

// The processor finds its options by the address of a static in a header template: that
// address must be the one the library itself sees, so these headers keep default visibility.
#pragma GCC visibility push(default)
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>
#pragma GCC visibility pop

#include <cstring>

namespace echona {
namespace {

const int16_t kHpfCoefficients8kHz[5] = {3798, -7596, 3798, 7807, -3733};
const int16_t kHpfCoefficients[5] = {4012, -8024, 4012, 8002, -3913};

constexpr int kRate = 16000;
constexpr int kFrame = 160;

std::unique_ptr<webrtc::AudioProcessing> MakeApm() {
  webrtc::Config config;
  return std::unique_ptr<webrtc::AudioProcessing>(webrtc::AudioProcessing::Create(config));
}

void Run(webrtc::AudioProcessing* apm, webrtc::AudioFrame* frame, const int16_t* in, int16_t* out) {
  frame->sample_rate_hz_ = kRate;
  frame->num_channels_ = 1;
  frame->samples_per_channel_ = kFrame;
  std::memcpy(frame->data_, in, kFrame * sizeof(int16_t));
  // Warnings still come with a processed frame; on an error the frame is left as it was.
  apm->ProcessStream(frame);
  std::memcpy(out, frame->data_, kFrame * sizeof(int16_t));
}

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
  std::unique_ptr<webrtc::AudioProcessing> apm;
  webrtc::AudioFrame frame;
};

NoiseSuppressor::NoiseSuppressor() : impl_(new Impl) {
  impl_->apm = MakeApm();
  if (!impl_->apm) return;
  impl_->apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
  impl_->apm->noise_suppression()->Enable(true);
}
NoiseSuppressor::~NoiseSuppressor() = default;
bool NoiseSuppressor::ok() const {
  return impl_->apm != nullptr;
}
void NoiseSuppressor::Process(const int16_t* in, int16_t* out) {
  if (!impl_->apm) {
    if (out != in) std::memcpy(out, in, kFrame * sizeof(int16_t));
    return;
  }
  Run(impl_->apm.get(), &impl_->frame, in, out);
}

struct GainControl::Impl {
  std::unique_ptr<webrtc::AudioProcessing> apm;
  webrtc::AudioFrame frame;
};

GainControl::GainControl() : impl_(new Impl) {
  impl_->apm = MakeApm();
  if (!impl_->apm) return;
  webrtc::GainControl* agc = impl_->apm->gain_control();
  agc->set_analog_level_limits(0, 255);
  agc->set_mode(webrtc::GainControl::kAdaptiveAnalog);
  agc->set_target_level_dbfs(3);
  agc->set_compression_gain_db(12);
  agc->enable_limiter(true);
  agc->Enable(true);
}
GainControl::~GainControl() = default;
bool GainControl::ok() const {
  return impl_->apm != nullptr;
}
void GainControl::Process(const int16_t* in, int16_t* out) {
  if (!impl_->apm) {
    if (out != in) std::memcpy(out, in, kFrame * sizeof(int16_t));
    return;
  }
  // The level the controller suggests is never applied: the device level stays as it is.
  impl_->apm->gain_control()->set_stream_analog_level(0);
  Run(impl_->apm.get(), &impl_->frame, in, out);
}

}  // namespace echona
