// Aurio, Duplexa and Inlet over the device back end.
#include "aurio/aurio.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "aurio/device_backend.h"
#include "aurio/echo_canceller.h"

int32_t g_is_aurio_switch_to_wave = 0;

namespace aurio {
namespace {

constexpr int kPlayFrames = 160;  // 10 ms of 16 kHz stereo
constexpr int kPlayValues = 2 * kPlayFrames;
constexpr int kCaptureBlock = 320;  // 20 ms of 16 kHz mono
constexpr size_t kMaxQueuedPlayBlocks = 6;
constexpr int kPrimeRequests = 2;  // blocks asked for ahead of the device
constexpr size_t kPlayDepth = 3;   // blocks kept waiting for the device at most, once it plays

struct AurioState {
  std::mutex mutex;  // Init / Start / Stop / Uninit
  bool initialised = false;
  AurioCaptureFunc capture_cb = nullptr;
  void* capture_ctx = nullptr;
  std::atomic<AurioPlayRequestFunc> request_cb{nullptr};
  std::atomic<int32_t> requests{0};
  std::unique_ptr<EchoCanceller> aec;
  std::unique_ptr<Stream> mic;
  std::unique_ptr<Stream> play;

  std::mutex fifo_mutex;
  std::deque<std::array<int16_t, kPlayValues>> fifo;

  // Capture thread only.
  int16_t block[kCaptureBlock] = {};
  int filled = 0;
  bool voice = false;
};

AurioState& A() {
  static AurioState* s = new AurioState;  // lives for the process: device threads may outlive statics
  return *s;
}

void Request() {
  AurioState& a = A();
  AurioPlayRequestFunc req = a.request_cb.load();
  int32_t n = ++a.requests;
  if (req) req(n);
}

void OnPlaybackBlock(int16_t* out, int frames) {
  AurioState& a = A();
  bool have = false;
  bool ask = true;
  {
    std::lock_guard<std::mutex> lock(a.fifo_mutex);
    if (!a.fifo.empty()) {
      std::memcpy(out, a.fifo.front().data(), kPlayValues * sizeof(int16_t));
      a.fifo.pop_front();
      have = true;
    }
    // One block is asked for per block played, so the queue keeps its depth; a block played as
    // silence (the answer came late) would leave every later block one block later for good, up
    // to the queue's limit. While the working depth waits, no new one is asked for: the delay
    // comes back to it.
    ask = a.fifo.size() < kPlayDepth;
  }
  if (!have) std::memset(out, 0, static_cast<size_t>(frames) * 2 * sizeof(int16_t));
  if (a.aec) {
    int16_t mono[kPlayFrames];
    for (int i = 0; i < kPlayFrames; ++i)
      mono[i] = static_cast<int16_t>((out[2 * i] + out[2 * i + 1]) / 2);
    a.aec->AnalyzeFarEnd(mono);
  }
  if (ask) Request();
}

void OnMicBlock(const int16_t* samples, int frames) {
  AurioState& a = A();
  int16_t frame[EchoCanceller::kFrame];
  std::memcpy(frame, samples, sizeof frame);
  bool voice = a.aec ? a.aec->ProcessNearEnd(frame) : false;
  std::memcpy(a.block + a.filled, frame, sizeof frame);
  a.voice = a.voice || voice;
  a.filled += EchoCanceller::kFrame;
  if (a.filled < kCaptureBlock) return;
  a.filled = 0;
  // The voice flag rides in the lowest bits of the first two samples.
  a.block[0] = static_cast<int16_t>((a.block[0] & ~1) | (a.voice ? 1 : 0));
  a.block[1] = static_cast<int16_t>(a.block[1] & ~1);
  a.voice = false;
  if (a.capture_cb) a.capture_cb(a.block, kCaptureBlock, 0, a.capture_ctx);
}

void StopStreams(AurioState& a) {
  // Closing waits for a callback in progress; the callbacks never take a.mutex.
  a.mic.reset();
  a.play.reset();
  std::lock_guard<std::mutex> lock(a.fifo_mutex);
  a.fifo.clear();
}

// ---- Duplexa and Inlet ----

struct CaptureState {
  std::mutex mutex;
  std::unique_ptr<Stream> stream;
  // Opens the stream again; set from init to uninit.
  std::function<std::unique_ptr<Stream>()> open;
};

// Opens the capture and keeps how, so that a stream that breaks can be opened again.
bool OpenKept(CaptureState& c, std::function<std::unique_ptr<Stream>()> open) {
  std::lock_guard<std::mutex> lock(c.mutex);
  c.stream.reset();
  c.open = nullptr;
  c.stream = open();
  if (c.stream) c.open = std::move(open);
  return c.stream != nullptr;
}

void CloseKept(CaptureState& c) {
  std::lock_guard<std::mutex> lock(c.mutex);
  c.stream.reset();
  c.open = nullptr;
}

// A capture that broke (device gone, sound server restarted) is opened again, at once or on
// a later count when the device is not back yet. The engine's rebuild only follows changes in
// the endpoint counts, which a quick server restart does not show.
void ReopenIfBroken(CaptureState& c) {
  std::lock_guard<std::mutex> lock(c.mutex);
  if (!c.open || (c.stream && !c.stream->Failed())) return;
  c.stream.reset();
  c.stream = c.open();
  std::printf("aurio: capture stream broke; opened again: %s\n", c.stream ? "yes" : "not yet");
}

CaptureState& Duplexa() {
  static CaptureState* s = new CaptureState;
  return *s;
}
CaptureState& Inlet() {
  static CaptureState* s = new CaptureState;
  return *s;
}

}  // namespace
}  // namespace aurio

using namespace aurio;

extern "C" {

int32_t Aurio_Init(int32_t device, AurioCaptureFunc cb, void* ctx) {
  AurioState& a = A();
  std::lock_guard<std::mutex> lock(a.mutex);
  if (device != 0) return 0;
  if (a.initialised) return 1;
  auto backend = CurrentDeviceBackend();
  int render = 0, capture = 0;
  if (!backend->CountEndpoints(&render, &capture) || render == 0) return 0;
  a.aec = std::make_unique<EchoCanceller>();
  if (!a.aec->ok()) {
    a.aec.reset();
    return 0;
  }
  a.capture_cb = cb;
  a.capture_ctx = ctx;
  a.requests = 0;
  a.filled = 0;
  a.voice = false;
  a.initialised = true;
  return 1;
}

int32_t Aurio_Start(int32_t with_capture) {
  AurioState& a = A();
  std::lock_guard<std::mutex> lock(a.mutex);
  if (!a.initialised) return 0;
  StopStreams(a);
  auto backend = CurrentDeviceBackend();
  StreamFormat play{EchoCanceller::kRate, 2, kPlayFrames};
  a.play = backend->OpenPlayback(play, &OnPlaybackBlock);
  if (!a.play) {
    std::printf("aurio: cannot open playback\n");
    return 0;
  }
  if (with_capture == 1) {
    StreamFormat mic{EchoCanceller::kRate, 1, EchoCanceller::kFrame};
    a.mic = backend->OpenCapture(Source::kMicrophone, mic, &OnMicBlock);
    if (!a.mic) {
      std::printf("aurio: cannot open capture\n");
      a.play.reset();
      return 0;
    }
    a.aec->SetDelayMs(a.play->LatencyMs() + a.mic->LatencyMs());
  }
  for (int i = 0; i < kPrimeRequests; ++i)
    Request();
  return 1;
}

int32_t Aurio_Stop(void) {
  AurioState& a = A();
  std::lock_guard<std::mutex> lock(a.mutex);
  StopStreams(a);
  return 1;
}

int32_t Aurio_Uninit(void) {
  AurioState& a = A();
  std::lock_guard<std::mutex> lock(a.mutex);
  StopStreams(a);
  a.request_cb = nullptr;
  a.capture_cb = nullptr;
  a.capture_ctx = nullptr;
  a.aec.reset();
  a.initialised = false;
  return 1;
}

int32_t Aurio_PutPlayData(int32_t channel, const int16_t* block, int32_t count) {
  if (channel != 0 || !block || count != kPlayValues) return 0;
  AurioState& a = A();
  std::lock_guard<std::mutex> lock(a.fifo_mutex);
  if (!a.play) return 0;
  std::array<int16_t, kPlayValues> b;
  std::memcpy(b.data(), block, sizeof b);
  a.fifo.push_back(b);
  while (a.fifo.size() > kMaxQueuedPlayBlocks)
    a.fifo.pop_front();  // keep the delay bounded
  return 1;
}

int32_t Aurio_AddPlayChannel(int32_t channel, AurioPlayRequestFunc req) {
  if (channel != 0) return 0;
  A().request_cb = req;
  return 1;
}

int32_t capRender_init(DuplexaRecvFunc cb) {
  if (!cb) return -1;
  return OpenKept(Duplexa(),
                  [cb] {
                    StreamFormat f{48000, 2, 480};
                    return CurrentDeviceBackend()->OpenCapture(Source::kSystemSound, f,
                                                               [cb](const int16_t* samples, int frames) {
                                                                 int16_t block[960];
                                                                 std::memcpy(block, samples, sizeof block);
                                                                 cb(block, frames * 4);
                                                               });
                  })
             ? 0
             : -1;
}

int32_t capRender_uninit(void) {
  CloseKept(Duplexa());
  return 0;
}

bool fnInlet_Init(InletRecvFunc cb, int32_t rate, int32_t channels) {
  if (!cb || rate < 8000 || rate > 48000 || rate % 50 != 0 || channels < 1 || channels > 2) return false;
  return OpenKept(Inlet(), [cb, rate, channels] {
    StreamFormat f{rate, channels, rate / 50};
    return CurrentDeviceBackend()->OpenCapture(
        Source::kMicrophone, f, [cb, channels](const int16_t* samples, int frames) {
          std::vector<int16_t> copy(samples, samples + frames * channels);
          cb(reinterpret_cast<char*>(copy.data()), static_cast<int32_t>(copy.size() * 2));
        });
  });
}

int32_t fnInlet_UnInit(void) {
  CloseKept(Inlet());
  return 0;
}

bool Aurio_CountEndpoints(int32_t* render, int32_t* capture) {
  if (!render || !capture) return false;
  int r = 0, c = 0;
  if (!CurrentDeviceBackend()->CountEndpoints(&r, &c)) return false;
  *render = r;
  *capture = c;
  ReopenIfBroken(Duplexa());
  ReopenIfBroken(Inlet());
  // A broken stream of ours (device lost, server restarted) asks for a rebuild.
  AurioState& a = A();
  {
    std::lock_guard<std::mutex> lock(a.mutex);
    if ((a.play && a.play->Failed()) || (a.mic && a.mic->Failed()))
      __atomic_store_n(&g_is_aurio_switch_to_wave, 1, __ATOMIC_SEQ_CST);
    // The engine counts every 2 s: the echo canceller follows the device delay, which is
    // rarely known yet when the streams have just opened.
    else if (a.aec && a.play && a.mic)
      a.aec->SetDelayMs(a.play->LatencyMs() + a.mic->LatencyMs());
  }
  return true;
}

}  // extern "C"
