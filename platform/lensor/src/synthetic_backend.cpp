// The synthetic test camera: a moving picture with a stamp, made on a capture thread of its own.
#include <pthread.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "LensorTest.h"
#include "backend.h"
#include "corvane/picture_fit.h"
#include "corvane/tick.h"
#include "libyuv.h"

namespace {

// Guards the variables below. It is not recursive, and ConfigFor, Unplugged and Notify lock it
// themselves, so none of them may be called with it held.
std::mutex g_mutex;
bool g_configured = false;  // Lensor_SetTestCameras was called
std::vector<LensorSyntheticConfig> g_cameras;
// May be shorter than the list of cameras; an index past its end counts as plugged in.
std::vector<bool> g_unplugged;
std::map<void*, std::function<void(bool, const std::string&)>> g_listeners;

std::string PathOf(int index) {
  return "synthetic:" + std::to_string(index);
}

int IndexOf(const std::string& path) {
  // "synthetic:3" gives 3; a path without the prefix gives -1, which ConfigFor turns down.
  if (path.compare(0, 10, "synthetic:") != 0) return -1;
  return std::atoi(path.c_str() + 10);
}

// Hands out a copy, so an open camera keeps its settings when the list is replaced. While nothing
// is configured, indices 0 to 7 have built-in settings.
bool ConfigFor(int index, LensorSyntheticConfig* out) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_configured) {
    if (index < 0 || index >= 8) return false;
    *out = LensorSyntheticConfig();
    // Keeps the built-in cameras apart: index 2 gets product 0x0104 and a name ending in " 3".
    out->product = 0x0102 + index;
    if (index > 0) out->name += " " + std::to_string(index + 1);
    return true;
  }
  if (index < 0 || index >= static_cast<int>(g_cameras.size())) return false;
  *out = g_cameras[index];
  return true;
}

bool Unplugged(int index) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return index >= 0 && index < static_cast<int>(g_unplugged.size()) && g_unplugged[index];
}

void Notify(bool added, int index) {
  // The listeners are copied under the lock and called without it, so that one of them can list
  // cameras or remove itself without a deadlock. A listener removed in the meantime may still get
  // this one call.
  std::vector<std::function<void(bool, const std::string&)>> fns;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto& kv : g_listeners)
      fns.push_back(kv.second);
  }
  for (auto& fn : fns)
    fn(added, PathOf(index));
}

const std::vector<LensorSyntheticMode>& DefaultModes() {
  static const std::vector<LensorSyntheticMode> modes = [] {
    std::vector<LensorSyntheticMode> m;
    const int sizes[][2] = {{1920, 1080}, {1280, 720}, {800, 600}, {640, 480}, {320, 240}};
    for (const auto& s : sizes) {
      m.push_back({s[0], s[1], true});
      m.push_back({s[0], s[1], false});
    }
    return m;
  }();
  return modes;
}

// Draws picture number `counter` of width x height into an I420 buffer.
void DrawPattern(uint8_t* i420, int w, int h, uint32_t counter, uint64_t tick) {
  static const uint8_t kBars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                      {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};
  uint8_t* yp = i420;
  // The planes lie back to back: at 640x480 U starts at byte 307200 and V at 384000.
  uint8_t* up = i420 + w * h;
  uint8_t* vp = up + (w / 2) * (h / 2);
  // When the width is no multiple of 8 the last columns give bar number 8, which the "% 8" below
  // turns into 0: at width 100 a bar is 12 wide and column 99 gives 8.
  const int barWidth = std::max(2, w / 8);
  // The bars move 8 pixels a picture and wrap at the width, so at 1280 they repeat after 160
  // pictures.
  const int shift = static_cast<int>((counter * 8u) % static_cast<uint32_t>(w));
  // The bars are vertical: one row of each plane is drawn and copied down.
  for (int x = 0; x < w; ++x)
    yp[x] = kBars[((x + shift) % w) / barWidth % 8][0];
  for (int y = 1; y < h; ++y)
    std::memcpy(yp + y * w, yp, w);
  for (int x = 0; x < w / 2; ++x) {
    // Chroma column x covers luma columns 2x and 2x + 1, so the bar is looked up at 2x to keep
    // colour and brightness edges together.
    const int bar = ((2 * x + shift) % w) / barWidth % 8;
    up[x] = kBars[bar][1];
    vp[x] = kBars[bar][2];
  }
  for (int y = 1; y < h / 2; ++y) {
    std::memcpy(up + y * (w / 2), up, w / 2);
    std::memcpy(vp + y * (w / 2), vp, w / 2);
  }
  // A bright square travelling along the lower half.
  const int side = std::max(8, h / 8) & ~1;
  const int span = std::max(1, w - side);
  // Kept even so that halving it for the chroma planes is exact. At 1280x720 the side is 90 and
  // the span 1190, so picture 10 has the square at column 60.
  const int sx = static_cast<int>((counter * 6u) % static_cast<uint32_t>(span)) & ~1;
  // The mask applies last: with 720 rows, (720 - 90) * 2 / 3 is 420, already even.
  const int sy = (h - side) * 2 / 3 & ~1;
  for (int y = sy; y < sy + side && y < h; ++y)
    std::memset(yp + y * w + sx, 250, side);
  for (int y = sy / 2; y < (sy + side) / 2 && y < h / 2; ++y) {
    std::memset(up + y * (w / 2) + sx / 2, 128, side / 2);
    std::memset(vp + y * (w / 2) + sx / 2, 128, side / 2);
  }
  // The stamp goes on last, so that neither the bars nor the square can overwrite its blocks.
  LensorStamp stamp;
  stamp.counter = counter;
  stamp.tick_ms = tick;
  WriteLensorStamp(yp, w, h, w, stamp);
}

// One opened synthetic camera. The owner's thread picks a size, starts and polls for the stop,
// while the capture thread runs Run. The stop flags are shared under mutex_, and done_ tells the
// owner that Run is over. started_ is never reset, so an object captures once at most; capturing
// again takes a new object.
class SyntheticBackend : public LensorBackend {
 public:
  explicit SyntheticBackend(const CameraInfo& info) : index_(IndexOf(info.devicePath())) {
    known_ = ConfigFor(index_, &config_);
    if (config_.modes.empty()) config_.modes = DefaultModes();
  }

  ~SyntheticBackend() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Unlike a plain stop request, this flag ends Run without waiting out the configured
      // latency.
      stop_ = true;
      stopAsked_ = true;
    }
    cv_.notify_all();
    // The join comes before the JPEG objects are freed, because the capture thread uses them. A
    // frame callback must not destroy the camera, as the thread cannot join itself.
    if (thread_.joinable()) thread_.join();
    if (jpeg_) tjDestroy(jpeg_);
    if (jpegBuffer_) tjFree(jpegBuffer_);
  }

  int SetResolution(int width, int height, bool mjpeg) override {
    if (!known_ || Unplugged(index_)) return kLensorDeviceError;
    // Run takes the size once at its start, so it is fixed from then on.
    if (started_) return kLensorDeviceError;
    bool hasMjpeg = false, hasRaw = false;
    for (const auto& m : config_.modes) {
      if (m.width != width || m.height != height) continue;
      (m.mjpeg ? hasMjpeg : hasRaw) = true;
    }
    int result = kLensorRefused;
    if (mjpeg && hasMjpeg)
      result = kLensorMjpeg;
    else if (hasRaw)
      result = kLensorUncompressed;
    else if (hasMjpeg)
      result = kLensorMjpeg;
    // A refused size leaves the one accepted earlier in force.
    if (result != kLensorRefused) {
      width_ = width;
      height_ = height;
      mjpeg_ = result == kLensorMjpeg;
    }
    return result;
  }

  bool Start(Lensor::FrameFn fn) override {
    // A width of 0 means that no size has been accepted yet.
    if (started_ || width_ == 0 || config_.start_fails || Unplugged(index_)) return false;
    fn_ = std::move(fn);
    started_ = true;
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "lensor-synth");
      Run();
    });
    return true;
  }

  void RequestStop() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Only the first request sets the time. Callers repeat the request while they poll, and
      // moving the time on each call would keep a long latency from ever running out.
      if (!stopAsked_) stopAskedAt_ = corvane::TickMs64();
      stopAsked_ = true;
    }
    cv_.notify_all();
  }

  bool Stopped() override {
    if (!started_) return true;
    if (!done_) return false;
    // done_ is set as the last step of Run, so this join is short, and once true is returned no
    // callback can follow.
    if (thread_.joinable()) thread_.join();
    return true;
  }

  bool Lost() override { return Unplugged(index_) || !known_; }

 private:
  void Run() {
    const int w = width_, h = height_;
    std::vector<uint8_t> i420(static_cast<size_t>(w) * h * 3 / 2);
    std::vector<uint8_t> out;
    // 30 pictures a second give 33333 microseconds; the lower bound of 1 avoids a division by
    // zero.
    const auto period = std::chrono::microseconds(1000000 / std::max(1, config_.fps));
    auto next = std::chrono::steady_clock::now();
    uint32_t counter = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // The wait both paces the pictures and reacts to a stop: it ends at the next due time or
        // as soon as a flag is set.
        cv_.wait_until(lock, next, [this] { return stopAsked_ || stop_; });
        if (stop_) break;
        if (stopAsked_) {
          // A slow camera: the stop completes after its latency.
          if (config_.stop_latency_ms <= 0) break;
          // Unlocked before the sleep so that RequestStop and the destructor are not held up. No
          // pictures are made during the latency; the loop comes round about every 5 ms and still
          // notices stop_.
          lock.unlock();
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          if (corvane::TickMs64() - stopAskedAt_ >= static_cast<uint64_t>(config_.stop_latency_ms)) break;
          continue;
        }
      }
      // Advancing from the due time and not from now keeps the average rate: after a slow picture
      // the next waits are shorter or end at once until the schedule is met again.
      next += period;
      // An unplugged camera ends its own capture without a stop request; Stopped then reports true
      // and Lost tells why.
      if (Unplugged(index_)) break;
      ++counter;
      DrawPattern(i420.data(), w, h, counter, corvane::TickMs64());
      unsigned long fourcc = 0;
      // A picture that fails to convert still uses up its counter, so the receiver sees a gap in
      // the stamps.
      if (!Convert(i420, w, h, counter, &out, &fourcc)) continue;
      // Called without mutex_ held, so the callback may ask for a stop. The buffer is reused for
      // the next picture.
      if (fn_) fn_(out.data(), static_cast<int>(out.size()), fourcc);
    }
    done_ = true;
  }

  // Fills out with the picture in its delivery format and sets the FourCC to match. A configured
  // output other than kNegotiated overrides the format agreed in SetResolution. On false the
  // picture is dropped.
  bool Convert(const std::vector<uint8_t>& i420, int w, int h, uint32_t counter, std::vector<uint8_t>* out,
               unsigned long* fourcc) {
    const uint8_t* y = i420.data();
    const uint8_t* u = y + w * h;
    const uint8_t* v = u + (w / 2) * (h / 2);
    switch (config_.output) {
      case LensorSyntheticOutput::kI420:
        *out = i420;
        *fourcc = kLensorFourccI420;
        return true;
      case LensorSyntheticOutput::kBgr24BottomUp:
        out->resize(static_cast<size_t>(w) * h * 3);
        // libyuv's RGB24 is B, G, R in memory; a negative height writes the rows bottom-up.
        libyuv::I420ToRGB24(y, w, u, w / 2, v, w / 2, out->data(), w * 3, w, -h);
        *fourcc = kLensorFourccBgr24BottomUp;
        return true;
      case LensorSyntheticOutput::kYuy2_960x576: {
        // One I420 buffer for the scaled picture: U starts at 960 * 576 = 552960 and V at five
        // quarters of that, 691200.
        std::vector<uint8_t> big(960 * 576 * 3 / 2);
        libyuv::I420Scale(y, w, u, w / 2, v, w / 2, w, h, big.data(), 960, big.data() + 960 * 576, 480,
                          big.data() + 960 * 576 * 5 / 4, 480, 960, 576, libyuv::kFilterBox);
        out->resize(960 * 576 * 2);
        libyuv::I420ToYUY2(big.data(), 960, big.data() + 960 * 576, 480, big.data() + 960 * 576 * 5 / 4, 480,
                           out->data(), 960 * 2, 960, 576);
        *fourcc = kLensorFourccYuyv;
        return true;
      }
      case LensorSyntheticOutput::kNegotiated:
        break;
    }
    if (!mjpeg_) {
      out->resize(static_cast<size_t>(w) * h * 2);
      libyuv::I420ToYUY2(y, w, u, w / 2, v, w / 2, out->data(), w * 2, w, h);
      *fourcc = kLensorFourccYuyv;
      return true;
    }
    // 4:2:2 JPEG, as USB cameras send it. The buffers live as long as the capture thread: a fresh
    // megabyte a picture costs page faults at 30 pictures a second. The fast forward DCT is
    // enough for a test pattern.
    if (!jpeg_) jpeg_ = tjInitCompress();
    if (!jpeg_) return false;
    u422_.resize(static_cast<size_t>(w / 2) * h);
    v422_.resize(static_cast<size_t>(w / 2) * h);
    // 4:2:2 has a chroma row for every luma row while I420 has one for two, so each is used twice:
    // rows 0 and 1 both take chroma row 0.
    for (int r = 0; r < h; ++r) {
      std::memcpy(&u422_[r * (w / 2)], u + (r / 2) * (w / 2), w / 2);
      std::memcpy(&v422_[r * (w / 2)], v + (r / 2) * (w / 2), w / 2);
    }
    const unsigned char* planes[3] = {y, u422_.data(), v422_.data()};
    int strides[3] = {w, w / 2, w / 2};
    // The largest size a JPEG of these dimensions can need. TJFLAG_NOREALLOC forbids the library
    // to grow the buffer, so it must be this big beforehand.
    const unsigned long bound = tjBufSize(w, h, TJSAMP_422);
    if (!jpegBuffer_ || jpegBufferSize_ < bound) {
      if (jpegBuffer_) tjFree(jpegBuffer_);
      jpegBuffer_ = tjAlloc(static_cast<int>(bound));
      jpegBufferSize_ = jpegBuffer_ ? bound : 0;
      if (!jpegBuffer_) return false;
    }
    unsigned char* jpeg = jpegBuffer_;
    // Goes in as the buffer's capacity and comes back as the length of the JPEG.
    unsigned long size = jpegBufferSize_;
    if (tjCompressFromYUVPlanes(jpeg_, planes, w, strides, h, TJSAMP_422, &jpeg, &size, 85,
                                TJFLAG_NOREALLOC | TJFLAG_FASTDCT) != 0)
      return false;
    out->assign(jpeg, jpeg + size);
    const int corrupt = config_.corrupt_jpeg_frames;
    const int from = config_.corrupt_jpeg_from;
    // Counters start at 1: corrupt 3 damages pictures 1 to 3, from 10 damages picture 10 and later
    // ones, and with both at 0 none is damaged.
    if (corrupt < 0 || counter <= static_cast<uint32_t>(corrupt) || (from > 0 && counter >= static_cast<uint32_t>(from))) {
      // Not a JPEG at all: no decoder can make a picture of it.
      out->assign(64, 0x5A);
    }
    *fourcc = kLensorFourccMjpeg;
    return true;
  }

  int index_;
  bool known_ = false;
  LensorSyntheticConfig config_;
  int width_ = 0, height_ = 0;
  bool mjpeg_ = false;
  bool started_ = false;
  Lensor::FrameFn fn_;
  tjhandle jpeg_ = nullptr;
  unsigned char* jpegBuffer_ = nullptr;  // capture thread only
  unsigned long jpegBufferSize_ = 0;
  std::vector<uint8_t> u422_, v422_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool stopAsked_ = false;
  uint64_t stopAskedAt_ = 0;
  // Atomic because the capture thread sets it and Stopped reads it without the mutex.
  std::atomic<bool> done_{false};
};

}  // namespace

std::unique_ptr<LensorBackend> MakeSyntheticBackend(const CameraInfo& info) {
  return std::make_unique<SyntheticBackend>(info);
}

// Cameras already open keep their copied settings, but their plugged state is looked up by index
// in the new list. Listeners are not told of the change.
void Lensor_SetTestCameras(const std::vector<LensorSyntheticConfig>& cameras) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_configured = true;
  g_cameras = cameras;
  g_unplugged.assign(cameras.size(), false);
}

void Lensor_ResetTestCameras() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_configured = false;
  g_cameras.clear();
  g_unplugged.clear();
}

void Lensor_UnplugTestCamera(int index) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (index < 0 || index >= 8) return;
    // The built-in cameras have no entries until one is unplugged, so the list grows on demand.
    if (static_cast<int>(g_unplugged.size()) <= index) g_unplugged.resize(index + 1, false);
    // A camera already away returns here, so its removal is reported once.
    if (g_unplugged[index]) return;
    g_unplugged[index] = true;
  }
  // Outside the block above because Notify takes g_mutex itself.
  Notify(false, index);
}

void Lensor_PlugTestCamera(int index) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Only a camera that was taken away can come back; otherwise nothing is reported.
    if (index < 0 || index >= static_cast<int>(g_unplugged.size()) || !g_unplugged[index]) return;
    g_unplugged[index] = false;
  }
  Notify(true, index);
}

// The stamp: four rows of 32 blocks, each block black (0) or white (1), most significant bit on
// the left: the counter, the tick's high and low words, and a check word.
namespace {
// Mixed into the check word so that flat areas do not pass as stamps: all black would need a check
// word of 0 and all white one of 0xFFFFFFFF, and the constant is neither.
constexpr uint32_t kStampCheck = 0xA5C3965Au;
// Writer and readers derive the blocks from the picture size alone, so a scaled picture still
// lines up: 1280x720 has blocks of 40x18 and 640x360 has 20x9.
void StampGeometry(int width, int height, int* bw, int* bh) {
  *bw = width / 32;
  *bh = std::max(2, height / 40);
}
}  // namespace

void WriteLensorStamp(uint8_t* luma, int width, int height, int stride, const LensorStamp& stamp) {
  int bw, bh;
  StampGeometry(width, height, &bw, &bh);
  // Pictures narrower than 32 pixels or lower than 8 rows carry no stamp.
  if (bw < 1 || bh * 4 > height) return;
  const uint32_t words[4] = {stamp.counter, static_cast<uint32_t>(stamp.tick_ms >> 32),
                             static_cast<uint32_t>(stamp.tick_ms),
                             stamp.counter ^ static_cast<uint32_t>(stamp.tick_ms) ^ kStampCheck};
  for (int row = 0; row < 4; ++row) {
    for (int bit = 0; bit < 32; ++bit) {
      const uint8_t value = (words[row] >> (31 - bit)) & 1 ? 235 : 16;
      for (int y = row * bh; y < (row + 1) * bh; ++y)
        std::memset(luma + y * stride + bit * bw, value, bw);
    }
  }
}

namespace {
// The stamp's four rows of 32 blocks, sampled at the blocks' centres.
bool ReadStampWords(const uint8_t* luma, int width, int height, int stride, bool mirrored,
                    uint32_t words[4]) {
  int bw, bh;
  StampGeometry(width, height, &bw, &bh);
  if (bw < 1 || bh * 4 > height) return false;
  for (int row = 0; row < 4; ++row) {
    words[row] = 0;
    // The centre of a block is the point least touched by blur from scaling or compression.
    const int y = row * bh + bh / 2;
    for (int bit = 0; bit < 32; ++bit) {
      int x = bit * bw + bw / 2;
      // Reflecting the column keeps the bit order: at width 1280 bit 0 is read at column 1259
      // instead of 20.
      if (mirrored) x = width - 1 - x;
      // 128 lies between the written 16 and 235, leaving room for changes of level on the way.
      words[row] = (words[row] << 1) | (luma[y * stride + x] >= 128 ? 1u : 0u);
    }
  }
  return true;
}
}  // namespace

bool ReadLensorStamp(const uint8_t* luma, int width, int height, int stride, bool mirrored,
                     LensorStamp* stamp) {
  uint32_t words[4];
  if (!stamp || !ReadStampWords(luma, width, height, stride, mirrored, words)) return false;
  if ((words[0] ^ words[2] ^ kStampCheck) != words[3]) return false;
  stamp->counter = words[0];
  stamp->tick_ms = (static_cast<uint64_t>(words[1]) << 32) | words[2];
  return true;
}

bool ReadShownLensorStamp(const uint8_t* luma, int width, int height, int stride, bool mirrored,
                          uint64_t now_ms, LensorStamp* stamp) {
  uint32_t words[4];
  if (!stamp || !ReadStampWords(luma, width, height, stride, mirrored, words)) return false;
  // The check word is counter ^ low tick ^ constant, so taking the other two out leaves the
  // counter without relying on the first row, which may be partly covered.
  const uint32_t counter = words[3] ^ words[2] ^ kStampCheck;
  // The mask leaves out four blocks at each end of the first row, as a cover may hide either end
  // depending on mirroring; the middle 24 must agree.
  if (((words[0] ^ counter) & 0x0FFFFFF0u) != 0) return false;
  uint64_t tick = ((now_ms >> 32) << 32) | words[2];
  // Handles a low word that wrapped between writing and reading: written at 0xFFFFFFF0 and read at
  // 0x100000010, the joined value is 0x1FFFFFFF0, far ahead of now, and taking off 2^32 restores
  // it. The second condition prevents going below zero.
  if (tick > now_ms + 60000 && tick >= (uint64_t(1) << 32)) tick -= uint64_t(1) << 32;
  stamp->counter = counter;
  stamp->tick_ms = tick;
  return true;
}

std::vector<ShownLensorCamera> FindShownLensorCameras(const uint8_t* luma, int stride, int x, int y, int width,
                                                      int height, uint64_t now_ms) {
  std::vector<ShownLensorCamera> best;
  if (!luma || width < 32 || height < 8) return best;
  static const int kShapes[][2] = {{16, 9}, {4, 3}, {3, 2}, {5, 4}};
  auto readAt = [&](int px, int py, int pw, int ph, ShownLensorCamera* out) {
    // Refuses a rectangle that leaves the searched area, so no guessed layout reads luma outside
    // it.
    if (pw < 32 || ph < 8 || px < x || py < y || px + pw > x + width || py + ph > y + height) return false;
    const uint8_t* p = luma + static_cast<size_t>(py) * stride + px;
    LensorStamp stamp;
    // Read the plain way first, then mirrored, since the wall may show either.
    if (!ReadShownLensorStamp(p, pw, ph, stride, false, now_ms, &stamp) &&
        !ReadShownLensorStamp(p, pw, ph, stride, true, now_ms, &stamp))
      return false;
    out->x = px;
    out->y = py;
    out->width = pw;
    out->height = ph;
    out->stamp = stamp;
    return true;
  };
  // The tile itself, then the camera's own picture in it at the shapes a camera can have.
  auto readTile = [&](int tx, int ty, int tw, int th, ShownLensorCamera* out) {
    if (readAt(tx, ty, tw, th, out)) return true;
    for (const auto& shape : kShapes) {
      const corvane::AspectRect f = corvane::FitAspect(shape[0], shape[1], tw, th);
      if (f.width > 0 && readAt(tx + f.x, ty + f.y, f.width, f.height, out)) return true;
    }
    return false;
  };
  // Tries each grid up to 3 by 3, first with cells filling the area and then with 16:9 cells, and
  // keeps the layout that reads most stamps.
  for (int cols = 1; cols <= 3; ++cols)
    for (int rows = 1; rows <= 3; ++rows)
      for (int centred = 0; centred <= 1; ++centred) {
        int cw = width / cols, ch = height / rows;
        if (centred) {
          const corvane::AspectRect cell = corvane::FitAspect(16, 9, cw, ch);
          cw = cell.width;
          ch = cell.height;
        }
        if (cw < 32 || ch < 8) continue;
        // Space left over is split above and below: two rows of 360 in an area 960 high start 120
        // down.
        const int top = y + (height - rows * ch) / 2;
        std::vector<ShownLensorCamera> found;
        for (int row = 0; row < rows; ++row) {
          // A full row, or (the last) one of fewer cells in the middle: the one that reads more.
          std::vector<ShownLensorCamera> rowBest;
          for (int inRow = cols; inRow >= 1; --inRow) {
            // Only the last row may hold fewer cells than there are columns.
            if (inRow < cols && row != rows - 1) break;
            std::vector<ShownLensorCamera> here;
            // Centres a short row: two cells of 400 in a width of 1200 start 200 in.
            const int left = x + (width - inRow * cw) / 2;
            for (int col = 0; col < inRow; ++col) {
              ShownLensorCamera c;
              if (readTile(left + col * cw, top + row * ch, cw, ch, &c)) here.push_back(c);
            }
            // On a tie the fuller row, tried first, stays.
            if (here.size() > rowBest.size()) rowBest = here;
          }
          found.insert(found.end(), rowBest.begin(), rowBest.end());
        }
        // Strictly more is needed, so on a tie the layout tried earlier stays.
        if (found.size() > best.size()) best = found;
      }
  return best;
}

namespace lensor_internal {

// A configured list decides the count first, then a positive mode, and last the single fallback
// camera when the caller found no devices.
std::vector<CameraInfo> SyntheticCameraList(bool noDevices) {
  int count = 0;
  int mode = EffectiveTestCameraMode();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_configured)
      count = static_cast<int>(g_cameras.size());
    else if (mode > 0)
      count = std::min(mode, 8);
    else if (mode < 0 && noDevices)
      count = 1;
  }
  std::vector<CameraInfo> out;
  for (int i = 0; i < count; ++i) {
    LensorSyntheticConfig c;
    // An unplugged camera is left out while the others keep their paths, so "synthetic:2" keeps
    // its name although its position in the list moves up.
    if (!ConfigFor(i, &c) || Unplugged(i)) continue;
    out.push_back(CameraInfo::Make(c.name, PathOf(i), c.vendor, c.product, true));
  }
  return out;
}

bool SyntheticOnly() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // True for an empty configured list as well: no camera is listed then, not even a device.
  return g_configured;
}

void AddSyntheticListener(void* key, std::function<void(bool, const std::string&)> fn) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // A second listener under the same key replaces the first.
  g_listeners[key] = std::move(fn);
}

void RemoveSyntheticListener(void* key) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Does not wait for a Notify under way, which works on its own copies; a listener must cope with
  // one late call.
  g_listeners.erase(key);
}

}  // namespace lensor_internal
