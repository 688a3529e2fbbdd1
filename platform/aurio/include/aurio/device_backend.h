// The device layer under Aurio, Duplexa and Inlet.
//
// A back end opens capture and playback streams of 16-bit interleaved PCM that work in
// fixed blocks, and counts the active endpoints. Callbacks run on the back end's own
// thread; a stream stops delivering before its destructor returns, so a callback never runs
// after the stream object is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "aurio/aurio.h"

namespace aurio {

struct StreamFormat {
  int rate = 16000;
  int channels = 1;
  int frames_per_block = 160;
  int BlockValues() const { return channels * frames_per_block; }
};

enum class Source { kMicrophone, kSystemSound };

// Receives one block of frames_per_block frames.
using CaptureFn = std::function<void(const int16_t* samples, int frames)>;
// Fills one block of frames_per_block frames for playback.
using PlaybackFn = std::function<void(int16_t* samples, int frames)>;

class Stream {
 public:
  virtual ~Stream() = default;
  // Approximate delay of the stream in milliseconds (buffered audio), 0 when unknown.
  virtual int LatencyMs() const { return 0; }
  // True once the stream has broken (device gone, server lost); it delivers nothing more.
  virtual bool Failed() const { return false; }
};

class AURIO_EXPORT DeviceBackend {
 public:
  virtual ~DeviceBackend();
  virtual std::string Name() const = 0;
  virtual bool CountEndpoints(int* render, int* capture) = 0;
  virtual std::unique_ptr<Stream> OpenCapture(Source source, const StreamFormat& format,
                                              CaptureFn on_block) = 0;
  virtual std::unique_ptr<Stream> OpenPlayback(const StreamFormat& format, PlaybackFn on_block) = 0;
};

// Installs the back end used by the next stream opened (nullptr: automatic choice again).
AURIO_EXPORT void SetDeviceBackend(std::shared_ptr<DeviceBackend> backend);
// The back end in use. Chosen on first use: CORVANE_AUDIO_BACKEND=null forces the null back
// end; otherwise PulseAudio whenever a server answers (connected again when it was lost or
// started late), and no devices while none does.
AURIO_EXPORT std::shared_ptr<DeviceBackend> CurrentDeviceBackend();

// No devices: counts 0 and 0, every open fails.
AURIO_EXPORT std::shared_ptr<DeviceBackend> MakeNullBackend();
// PulseAudio through `server` (nullptr: the default server); nullptr when none answers.
AURIO_EXPORT std::shared_ptr<DeviceBackend> MakePulseBackend(const char* server = nullptr);

// A back end driven by hand: the test sets the endpoint counts, pushes microphone and
// system-sound blocks and pulls playback blocks on its own thread.
class AURIO_EXPORT FakeDeviceBackend : public DeviceBackend {
 public:
  FakeDeviceBackend(int render = 1, int capture = 1);
  ~FakeDeviceBackend() override;

  std::string Name() const override { return "fake"; }
  bool CountEndpoints(int* render, int* capture) override;
  std::unique_ptr<Stream> OpenCapture(Source source, const StreamFormat& format, CaptureFn on_block) override;
  std::unique_ptr<Stream> OpenPlayback(const StreamFormat& format, PlaybackFn on_block) override;

  void SetEndpoints(int render, int capture);
  void SetCountFails(bool fails);
  // Refuse opening streams of this kind from now on.
  void SetOpenFails(bool capture, bool playback);

  // Delivers one block to the open stream of `source`; false when none is open. The
  // samples must hold that stream's frames_per_block x channels values.
  bool Push(Source source, const int16_t* samples);
  // Pulls one block from the open playback stream into `out`; false when none is open.
  bool Pull(int16_t* out);
  // The format of the open stream, or false.
  bool OpenFormat(Source source, StreamFormat* format) const;
  bool PlaybackFormat(StreamFormat* format) const;
  int opened_captures() const;
  int opened_playbacks() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace aurio
