// PulseAudio back end: one threaded main loop and context per back end; every stream's
// callbacks run on that loop's thread.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "aurio/device_backend.h"

namespace aurio {
namespace {

// Plays and records through PulseAudio, turning the server's byte runs of varying size into fixed
// blocks for the callbacks. Connect starts the loop thread and waits for the context; opening a
// stream then waits the same way, with state callbacks waking the waiter. Stream and context calls
// made from other threads while the loop runs hold its lock, and callbacks run with that lock
// held, so the block buffers need no lock of their own. Each stream holds a reference to its back
// end, so the loop is stopped only after its streams are closed.
class PulseBackend;

// The timing flags keep latency figures updated and interpolated, so LatencyMs can answer without
// asking the server each time.
constexpr pa_stream_flags_t kStreamFlags = static_cast<pa_stream_flags_t>(
    PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);

class PulseStream : public Stream {
 public:
  PulseStream(std::shared_ptr<DeviceBackend> owner, pa_threaded_mainloop* loop, const StreamFormat& format)
      : owner_(std::move(owner)), loop_(loop), format_(format), block_(format.BlockValues()) {}
  // Close comes before owner_ is released, so loop_ still exists even when this stream holds the
  // last reference.
  ~PulseStream() override { Close(); }

  bool OpenRecord(pa_context* ctx, const char* device, CaptureFn fn) {
    capture_ = std::move(fn);
    if (!Create(ctx, "corvane capture")) return false;
    pa_buffer_attr attr;
    // All bits set is (uint32_t)-1 in each field, which leaves the value to the server; only the
    // fields assigned afterwards are requests.
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = BlockBytes();
    pa_stream_set_read_callback(stream_, &PulseStream::OnRead, this);
    return pa_stream_connect_record(stream_, device, &attr, kStreamFlags) == 0 && WaitReady();
  }

  bool OpenPlayback(pa_context* ctx, PlaybackFn fn) {
    playback_ = std::move(fn);
    if (!Create(ctx, "corvane playback")) return false;
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    // With blocks of 160 values BlockBytes is 320: the target is 960 bytes, and playback starts
    // once 320 are queued.
    attr.tlength = BlockBytes() * 3;  // 30 ms of 10 ms blocks
    attr.prebuf = BlockBytes();
    attr.minreq = BlockBytes();
    pa_stream_set_write_callback(stream_, &PulseStream::OnWrite, this);
    return pa_stream_connect_playback(stream_, nullptr, &attr, kStreamFlags, nullptr, nullptr) == 0 &&
           WaitReady();
  }
  int LatencyMs() const override {
    pa_threaded_mainloop_lock(loop_);
    pa_usec_t usec = 0;
    int negative = 0;
    int ms = 0;
    // The result stays 0 while no timing is known or the latency is negative; the division rounds
    // down, so 12700 microseconds give 12.
    if (stream_ && pa_stream_get_latency(stream_, &usec, &negative) == 0 && !negative)
      ms = static_cast<int>(usec / 1000);
    pa_threaded_mainloop_unlock(loop_);
    return ms;
  }

  bool Failed() const override { return failed_.load(); }

 private:
  size_t BlockBytes() const { return block_.size() * sizeof(int16_t); }

  bool Create(pa_context* ctx, const char* name) {
    pa_sample_spec sample_format;
    sample_format.format = PA_SAMPLE_S16LE;
    sample_format.rate = static_cast<uint32_t>(format_.rate);
    sample_format.channels = static_cast<uint8_t>(format_.channels);
    stream_ = pa_stream_new(ctx, name, &sample_format, nullptr);
    if (!stream_) return false;
    pa_stream_set_state_callback(stream_, &PulseStream::OnState, this);
    return true;
  }

  // Called with the loop locked.
  bool WaitReady() {
    // The wait releases the lock so that the loop thread can work. One signal serves the context,
    // the queries and the streams, so a wake-up may belong to something else and the state is read
    // again.
    for (;;) {
      pa_stream_state_t st = pa_stream_get_state(stream_);
      if (st == PA_STREAM_READY) return true;
      if (!PA_STREAM_IS_GOOD(st)) return false;
      pa_threaded_mainloop_wait(loop_);
    }
  }

  void Close() {
    if (!stream_) return;
    pa_threaded_mainloop_lock(loop_);
    // With the lock held no callback is running, and once detached none can reach this object
    // after the unlock. Detaching also keeps the disconnect below from being recorded as a
    // failure.
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    pa_threaded_mainloop_unlock(loop_);
  }

  static void OnState(pa_stream* s, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) me->failed_ = true;
    pa_threaded_mainloop_signal(me->loop_, 0);
  }

  static void OnRead(pa_stream* s, size_t, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    const void* data = nullptr;
    size_t n = 0;
    while (pa_stream_readable_size(s) > 0) {
      // A length of 0 means an empty buffer with nothing to drop. A null pointer with a length is
      // a hole, which takes up time and must still be consumed.
      if (pa_stream_peek(s, &data, &n) < 0 || n == 0) return;
      const auto* bytes = static_cast<const uint8_t*>(data);
      size_t pos = 0;
      while (pos < n) {
        // Fragments need not match blocks. With 320-byte blocks, a 500-byte fragment completes one
        // block and leaves 180 in fill_; the next 140 bytes complete the second.
        size_t take = std::min(n - pos, me->BlockBytes() - me->fill_);
        if (bytes)
          std::memcpy(reinterpret_cast<uint8_t*>(me->block_.data()) + me->fill_, bytes + pos, take);
        else  // a hole: silence
          std::memset(reinterpret_cast<uint8_t*>(me->block_.data()) + me->fill_, 0, take);
        me->fill_ += take;
        pos += take;
        if (me->fill_ == me->BlockBytes()) {
          me->fill_ = 0;
          // The buffer is reused for the bytes that follow, so the receiver must copy what it
          // wants to keep.
          me->capture_(me->block_.data(), me->format_.frames_per_block);
        }
      }
      pa_stream_drop(s);
    }
  }

  // Fills exactly what the server asks for: whole blocks are made on demand and the part of a
  // block not yet written waits for the next request. A request left unanswered would stop
  // the server from asking again.
  static void OnWrite(pa_stream* s, size_t nbytes, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    const size_t frame = static_cast<size_t>(me->format_.channels) * sizeof(int16_t);
    // PulseAudio takes whole frames only: for stereo, 1026 bytes become 1024.
    nbytes -= nbytes % frame;
    // With 320-byte blocks, a request for 500 makes two blocks and keeps 140 bytes; a following
    // request for 320 then makes just one.
    while (me->pending_.size() < nbytes) {
      // The buffer still holds the previous block, so the callback must write every value or old
      // sound is repeated.
      me->playback_(me->block_.data(), me->format_.frames_per_block);
      const auto* b = reinterpret_cast<const uint8_t*>(me->block_.data());
      me->pending_.insert(me->pending_.end(), b, b + me->BlockBytes());
    }
    if (nbytes == 0) return;
    // Without a free callback PulseAudio copies the bytes, so pending_ may change right after. On
    // failure they stay queued for the next request.
    if (pa_stream_write(s, me->pending_.data(), nbytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
    me->pending_.erase(me->pending_.begin(), me->pending_.begin() + static_cast<long>(nbytes));
  }

  std::shared_ptr<DeviceBackend> owner_;  // the main loop lives as long as its streams
  pa_threaded_mainloop* loop_;
  pa_stream* stream_ = nullptr;
  StreamFormat format_;
  std::vector<int16_t> block_;
  size_t fill_ = 0;
  std::vector<uint8_t> pending_;  // playback bytes made but not yet asked for
  CaptureFn capture_;
  PlaybackFn playback_;
  std::atomic<bool> failed_{false};
};

class PulseBackend : public DeviceBackend, public std::enable_shared_from_this<PulseBackend> {
 public:
  ~PulseBackend() override {
    // Stopping joins the loop thread, so the context can then be torn down without the lock. That
    // cannot be done from the loop thread itself: the last reference must not be released inside a
    // callback. The null checks cover a Connect that gave up part-way.
    if (loop_) pa_threaded_mainloop_stop(loop_);
    if (ctx_) {
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
  }

  bool Connect(const char* server) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return false;
    ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Corvane");
    if (!ctx_) return false;
    pa_context_set_state_callback(ctx_, &PulseBackend::OnContextState, this);
    // PA_CONTEXT_NOAUTOSPAWN makes the connection fail when no server runs, instead of starting
    // one.
    if (pa_context_connect(ctx_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    // Locked before the start, so a state change cannot slip in between the check and the wait.
    pa_threaded_mainloop_lock(loop_);
    if (pa_threaded_mainloop_start(loop_) < 0) {
      pa_threaded_mainloop_unlock(loop_);
      return false;
    }
    bool ok = false;
    for (;;) {
      pa_context_state_t st = pa_context_get_state(ctx_);
      if (st == PA_CONTEXT_READY) {
        ok = true;
        break;
      }
      if (!PA_CONTEXT_IS_GOOD(st)) break;
      pa_threaded_mainloop_wait(loop_);
    }
    pa_threaded_mainloop_unlock(loop_);
    return ok;
  }

  std::string Name() const override { return "pulse"; }

  bool CountEndpoints(int* render, int* capture) override {
    Count c;
    c.loop = loop_;
    pa_threaded_mainloop_lock(loop_);
    // A lost connection gives false, which is what makes AutoBackend drop it and connect again.
    if (pa_context_get_state(ctx_) != PA_CONTEXT_READY) {
      pa_threaded_mainloop_unlock(loop_);
      return false;
    }
    pa_operation* a = pa_context_get_sink_info_list(ctx_, &PulseBackend::OnSink, &c);
    pa_operation* b = pa_context_get_source_info_list(ctx_, &PulseBackend::OnSource, &c);
    bool ok = a && b;
    while (ok && (pa_operation_get_state(a) == PA_OPERATION_RUNNING ||
                  pa_operation_get_state(b) == PA_OPERATION_RUNNING))
      pa_threaded_mainloop_wait(loop_);
    if (a) pa_operation_unref(a);
    if (b) pa_operation_unref(b);
    pa_threaded_mainloop_unlock(loop_);
    if (!ok || c.failed) return false;
    *render = c.sinks;
    *capture = c.sources;
    return true;
  }

  std::unique_ptr<Stream> OpenCapture(Source source, const StreamFormat& format,
                                      CaptureFn on_block) override {
    auto s = std::make_unique<PulseStream>(shared_from_this(), loop_, format);
    pa_threaded_mainloop_lock(loop_);
    // A null device selects the default source; @DEFAULT_MONITOR@ is the monitor of the default
    // sink, which carries what is being played.
    bool ok = pa_context_get_state(ctx_) == PA_CONTEXT_READY &&
              s->OpenRecord(ctx_, source == Source::kSystemSound ? "@DEFAULT_MONITOR@" : nullptr,
                            std::move(on_block));
    pa_threaded_mainloop_unlock(loop_);
    if (!ok) return nullptr;
    return s;
  }

  std::unique_ptr<Stream> OpenPlayback(const StreamFormat& format, PlaybackFn on_block) override {
    auto s = std::make_unique<PulseStream>(shared_from_this(), loop_, format);
    pa_threaded_mainloop_lock(loop_);
    bool ok = pa_context_get_state(ctx_) == PA_CONTEXT_READY && s->OpenPlayback(ctx_, std::move(on_block));
    pa_threaded_mainloop_unlock(loop_);
    if (!ok) return nullptr;
    return s;
  }

 private:
  struct Count {
    pa_threaded_mainloop* loop;
    int sinks = 0;
    int sources = 0;
    bool failed = false;
  };

  static void OnContextState(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseBackend*>(self)->loop_, 0);
  }
  static void OnSink(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* c = static_cast<Count*>(data);
    // PulseAudio passes 0 in eol for each entry, a positive value at the end of the list and a
    // negative one on an error.
    if (eol < 0) c->failed = true;
    if (info && info->state != PA_SINK_INVALID_STATE) c->sinks++;
    if (eol) pa_threaded_mainloop_signal(c->loop, 0);
  }
  static void OnSource(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* c = static_cast<Count*>(data);
    if (eol < 0) c->failed = true;
    // A sink's monitor is listed as a source too. One sink with its monitor and one microphone
    // give two sources, of which only the microphone counts.
    if (info && info->monitor_of_sink == PA_INVALID_INDEX && info->state != PA_SOURCE_INVALID_STATE)
      c->sources++;
    if (eol) pa_threaded_mainloop_signal(c->loop, 0);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
};

}  // namespace

// Blocks until the context is ready or has failed. Opening streams uses shared_from_this, so the
// object must be owned by a shared_ptr.
std::shared_ptr<DeviceBackend> MakePulseBackend(const char* server) {
  auto b = std::make_shared<PulseBackend>();
  if (!b->Connect(server)) return nullptr;
  return b;
}

}  // namespace aurio
