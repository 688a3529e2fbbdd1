// Back-end choice, the null back end and the hand-driven fake.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "aurio/device_backend.h"

namespace aurio {

// Keeps the process's one current device back end behind a mutex and supplies every choice except
// PulseAudio itself. CurrentDeviceBackend chooses on first use, unless SetDeviceBackend has put
// one in place. The automatic back end connects to PulseAudio when it is first counted or opened
// and passes calls on to it. The fake has no thread: opened streams register in a state block
// shared with their back end, and Push and Pull run the stream's callback on the calling thread.
DeviceBackend::~DeviceBackend() = default;

namespace {

// Kept for the life of the process: device threads may still run while statics are destroyed.
std::mutex& g_backend_mutex = *new std::mutex;
// Null means not chosen yet, so storing null makes the next CurrentDeviceBackend call read the
// environment and choose afresh.
std::shared_ptr<DeviceBackend>& g_backend = *new std::shared_ptr<DeviceBackend>;

class NullBackend : public DeviceBackend {
 public:
  std::string Name() const override { return "null"; }
  // Succeeds with zero counts: the caller learns that there are no devices, whereas false would
  // mean that the count itself failed.
  bool CountEndpoints(int* render, int* capture) override {
    *render = 0;
    *capture = 0;
    return true;
  }
  std::unique_ptr<Stream> OpenCapture(Source, const StreamFormat&, CaptureFn) override { return nullptr; }
  std::unique_ptr<Stream> OpenPlayback(const StreamFormat&, PlaybackFn) override { return nullptr; }
};

}  // namespace

// The automatic choice: PulseAudio while a server answers, no devices otherwise. Each count
// of the endpoints (the engine asks every 2 s) reconnects when the server was lost or had not
// started yet, so a sound server that comes later, or comes back, is picked up.
class AutoBackend : public DeviceBackend {
 public:
  std::string Name() const override { return "auto"; }

  bool CountEndpoints(int* render, int* capture) override {
    // A connection found lost is replaced at once: the server may already be back.
    for (int attempt = 0; attempt < 2; ++attempt) {
      // This local reference keeps the connection alive through the call below, which runs without
      // mutex_ while another thread may reset pulse_.
      std::shared_ptr<DeviceBackend> pulse = Pulse();
      if (!pulse) break;
      if (pulse->CountEndpoints(render, capture)) return true;
      std::lock_guard<std::mutex> lock(mutex_);
      // Another thread may have reconnected meanwhile, so only the connection that failed here is
      // dropped. The local reference goes after the lock is released, so tearing the old
      // connection down does not hold up other callers.
      if (pulse_ == pulse) pulse_.reset();  // open streams keep the old one alive
    }
    *render = 0;
    *capture = 0;
    return true;
  }
  std::unique_ptr<Stream> OpenCapture(Source source, const StreamFormat& format,
                                      CaptureFn on_block) override {
    std::shared_ptr<DeviceBackend> pulse = Pulse();
    return pulse ? pulse->OpenCapture(source, format, std::move(on_block)) : nullptr;
  }
  std::unique_ptr<Stream> OpenPlayback(const StreamFormat& format, PlaybackFn on_block) override {
    std::shared_ptr<DeviceBackend> pulse = Pulse();
    return pulse ? pulse->OpenPlayback(format, std::move(on_block)) : nullptr;
  }

 private:
  std::shared_ptr<DeviceBackend> Pulse() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Connecting under the lock makes simultaneous callers wait for one connection instead of each
    // making their own. A failed attempt leaves pulse_ null, so the next call tries again.
    if (!pulse_) pulse_ = MakePulseBackend(nullptr);
    return pulse_;
  }
  std::mutex mutex_;
  std::shared_ptr<DeviceBackend> pulse_;
};

void SetDeviceBackend(std::shared_ptr<DeviceBackend> backend) {
  std::lock_guard<std::mutex> lock(g_backend_mutex);
  g_backend = std::move(backend);
}

std::shared_ptr<DeviceBackend> CurrentDeviceBackend() {
  std::lock_guard<std::mutex> lock(g_backend_mutex);
  if (!g_backend) {
    const char* forced = std::getenv("CORVANE_AUDIO_BACKEND");
    // Only the exact value null selects the null back end; an unset variable or other text gives
    // the automatic one, which does not connect until it is used.
    if (forced && std::strcmp(forced, "null") == 0)
      g_backend = MakeNullBackend();
    else
      g_backend = std::make_shared<AutoBackend>();
    std::printf("aurio: device back end: %s\n", g_backend->Name().c_str());
  }
  return g_backend;
}

std::shared_ptr<DeviceBackend> MakeNullBackend() {
  return std::make_shared<NullBackend>();
}

// ---- fake ----

struct FakeStream;

// Streams share this block with the back end, so a stream closed after the back end is gone still
// finds the mutex and its slot.
struct FakeDeviceBackend::Impl {
  mutable std::mutex mutex;
  int render = 1;
  int capture = 1;
  bool count_fails = false;
  bool capture_fails = false;
  bool playback_fails = false;
  int opened_captures = 0;
  int opened_playbacks = 0;
  // Non-owning pointers to the stream opened last for each use, null once that one is closed.
  FakeStream* mic = nullptr;
  FakeStream* system = nullptr;
  FakeStream* playback = nullptr;
};

struct FakeStream : Stream {
  std::shared_ptr<FakeDeviceBackend::Impl> owner;
  FakeStream** slot = nullptr;
  StreamFormat format;
  CaptureFn on_capture;
  PlaybackFn on_playback;
  ~FakeStream() override {
    std::lock_guard<std::mutex> lock(owner->mutex);
    // A second open of the same kind takes the slot over, so closing the older stream must not
    // clear the newer one's entry.
    if (*slot == this) *slot = nullptr;
  }
};

FakeDeviceBackend::FakeDeviceBackend(int render, int capture) : impl_(std::make_shared<Impl>()) {
  impl_->render = render;
  impl_->capture = capture;
}
FakeDeviceBackend::~FakeDeviceBackend() = default;

bool FakeDeviceBackend::CountEndpoints(int* render, int* capture) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->count_fails) return false;
  *render = impl_->render;
  *capture = impl_->capture;
  return true;
}

std::unique_ptr<Stream> FakeDeviceBackend::OpenCapture(Source source, const StreamFormat& format,
                                                       CaptureFn on_block) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->capture_fails) return nullptr;
  if (source == Source::kMicrophone && impl_->capture == 0) return nullptr;
  // System sound depends on the render count: with render 0 and capture 1 the microphone opens but
  // system sound does not.
  if (source == Source::kSystemSound && impl_->render == 0) return nullptr;
  auto s = std::make_unique<FakeStream>();
  // The destructor dereferences owner and slot, so both must be set before the stream can be
  // destroyed.
  s->owner = impl_;
  s->slot = source == Source::kMicrophone ? &impl_->mic : &impl_->system;
  s->format = format;
  s->on_capture = std::move(on_block);
  *s->slot = s.get();
  // Counts successful opens and does not go down on close, so a reopened stream can be told from
  // one left alone.
  impl_->opened_captures++;
  return s;
}

std::unique_ptr<Stream> FakeDeviceBackend::OpenPlayback(const StreamFormat& format, PlaybackFn on_block) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->playback_fails || impl_->render == 0) return nullptr;
  auto s = std::make_unique<FakeStream>();
  s->owner = impl_;
  s->slot = &impl_->playback;
  s->format = format;
  s->on_playback = std::move(on_block);
  *s->slot = s.get();
  impl_->opened_playbacks++;
  return s;
}

void FakeDeviceBackend::SetEndpoints(int render, int capture) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->render = render;
  impl_->capture = capture;
}
void FakeDeviceBackend::SetCountFails(bool fails) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->count_fails = fails;
}
void FakeDeviceBackend::SetOpenFails(bool capture, bool playback) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->capture_fails = capture;
  impl_->playback_fails = playback;
}

// The callbacks run under the back end's lock, so a stream being closed on another thread
// waits for a delivery in progress, as a real device thread would be joined.
bool FakeDeviceBackend::Push(Source source, const int16_t* samples) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  FakeStream* s = source == Source::kMicrophone ? impl_->mic : impl_->system;
  if (!s) return false;
  // The mutex is not recursive, so the callback must not close a stream or call back into this
  // back end. The samples must fill one block of the stream's format; their length is not checked.
  s->on_capture(samples, s->format.frames_per_block);
  return true;
}

bool FakeDeviceBackend::Pull(int16_t* out) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  FakeStream* s = impl_->playback;
  // Without an open stream the buffer is left untouched; otherwise it needs room for one full
  // block.
  if (!s) return false;
  s->on_playback(out, s->format.frames_per_block);
  return true;
}

bool FakeDeviceBackend::OpenFormat(Source source, StreamFormat* format) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  FakeStream* s = source == Source::kMicrophone ? impl_->mic : impl_->system;
  if (!s) return false;
  *format = s->format;
  return true;
}
bool FakeDeviceBackend::PlaybackFormat(StreamFormat* format) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (!impl_->playback) return false;
  *format = impl_->playback->format;
  return true;
}
int FakeDeviceBackend::opened_captures() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->opened_captures;
}
int FakeDeviceBackend::opened_playbacks() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->opened_playbacks;
}

}  // namespace aurio
