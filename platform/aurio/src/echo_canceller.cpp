#include "aurio/echo_canceller.h"

// The processor finds its options by the address of a static in a header template: that
// address must be the one the library itself sees, so these headers keep default visibility.
#pragma GCC visibility push(default)
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>
#pragma GCC visibility pop

#include <atomic>
#include <cstring>

namespace aurio {

struct EchoCanceller::Impl {
  webrtc::Config config;  // outlives the processor, which reads it again when it re-initialises
  std::unique_ptr<webrtc::AudioProcessing> apm;
  webrtc::AudioFrame far;
  webrtc::AudioFrame near;
  std::atomic<int> delay_ms{0};  // set from the device thread's owner while capture runs
};

EchoCanceller::EchoCanceller() : impl_(new Impl) {
  webrtc::Config& config = impl_->config;
  // The delay from playback to microphone is not known exactly on every device: let the
  // canceller find it, and use the long filter so that rooms with long tails are covered.
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
  impl_->apm.reset(webrtc::AudioProcessing::Create(config));
  if (!impl_->apm) return;
  auto* apm = impl_->apm.get();
  apm->SetExtraOptions(config);
  apm->echo_cancellation()->enable_drift_compensation(false);
  apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
  apm->echo_cancellation()->Enable(true);
  apm->voice_detection()->set_likelihood(webrtc::VoiceDetection::kModerateLikelihood);
  apm->voice_detection()->Enable(true);
  for (webrtc::AudioFrame* f : {&impl_->far, &impl_->near}) {
    f->sample_rate_hz_ = kRate;
    f->num_channels_ = 1;
    f->samples_per_channel_ = kFrame;
  }
}

EchoCanceller::~EchoCanceller() = default;

bool EchoCanceller::ok() const {
  return impl_->apm != nullptr;
}

void EchoCanceller::SetDelayMs(int ms) {
  impl_->delay_ms = ms < 0 ? 0 : (ms > 500 ? 500 : ms);
}

void EchoCanceller::AnalyzeFarEnd(const int16_t* mono) {
  if (!impl_->apm) return;
  std::memcpy(impl_->far.data_, mono, kFrame * sizeof(int16_t));
  impl_->far.samples_per_channel_ = kFrame;
  impl_->far.sample_rate_hz_ = kRate;
  impl_->far.num_channels_ = 1;
  impl_->apm->ProcessReverseStream(&impl_->far);
}

bool EchoCanceller::ProcessNearEnd(int16_t* mono) {
  if (!impl_->apm) return false;
  webrtc::AudioFrame& f = impl_->near;
  std::memcpy(f.data_, mono, kFrame * sizeof(int16_t));
  f.samples_per_channel_ = kFrame;
  f.sample_rate_hz_ = kRate;
  f.num_channels_ = 1;
  impl_->apm->set_stream_delay_ms(impl_->delay_ms);
  // Warnings (such as a delay outside the expected range) still come with a processed
  // frame; on an error the frame is left as it was.
  impl_->apm->ProcessStream(&f);
  std::memcpy(mono, f.data_, kFrame * sizeof(int16_t));
  return impl_->apm->voice_detection()->stream_has_voice();
}

}  // namespace aurio
