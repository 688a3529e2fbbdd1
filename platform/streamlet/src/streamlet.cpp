// RTSP channels over libavformat: one reader thread per channel, pictures converted to I420.
#include "Streamlet.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxUrlLength = 4096;
constexpr int kMaxPictureSide = 8192;

struct Timeouts {
  int open_ms = 8000;
  int read_ms = 5000;
  int retry_ms = 500;
  int max_retry_ms = 4000;
};

std::mutex g_optionsMutex;
Timeouts g_timeouts;

Timeouts CurrentTimeouts() {
  std::lock_guard<std::mutex> lock(g_optionsMutex);
  return g_timeouts;
}

bool HasAcceptedScheme(const char* url) {
  return strncasecmp(url, "rtsp://", 7) == 0 || strncasecmp(url, "rtsps://", 8) == 0;
}

// One open stream: demuxer, decoder and the converter to I420 of the reported size.
struct Session {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* sws = nullptr;
  int stream_index = -1;

  ~Session() {
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    if (fmt) avformat_close_input(&fmt);
  }
};

class Channel : public std::enable_shared_from_this<Channel> {
 public:
  Channel(int channel, std::string url, RtspFrameCallback cb, long user, Timeouts t)
      : channel_(channel), url_(std::move(url)), cb_(cb), user_(user), timeouts_(t) {}

  ~Channel() { Stop(); }

  // Opens the stream and learns the picture size (decoding the first picture when the stream
  // description does not give it). Runs on the caller's thread.
  int Open(int& width, int& height) {
    std::unique_ptr<Session> session;
    int rc = OpenSession(session, timeouts_.open_ms);
    if (rc != kStreamletOk) return rc;
    width_ = width = pending_width_;
    height_ = height = pending_height_;
    i420_.resize(static_cast<size_t>(width_) * height_ * 3 / 2);
    session_ = std::move(session);
    // The thread keeps the channel alive, so a disconnect from inside a callback is safe.
    thread_ = std::thread([self = shared_from_this()] { self->Run(); });
    return kStreamletOk;
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(wait_mutex_);
      stop_ = true;
    }
    wait_cv_.notify_all();
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id()) {
        // Disconnected from inside its own callback: the loop sees the flag and ends by itself.
        thread_.detach();
      } else {
        thread_.join();
      }
    }
  }

  int reconnects() const { return reconnects_.load(); }

 private:
  static int InterruptCallback(void* opaque) {
    auto* self = static_cast<Channel*>(opaque);
    if (self->stop_.load()) return 1;
    return Clock::now() > self->deadline_.load() ? 1 : 0;
  }

  void ArmDeadline(int ms) { deadline_.store(Clock::now() + std::chrono::milliseconds(ms)); }

  int OpenSession(std::unique_ptr<Session>& out, int open_ms) {
    auto s = std::make_unique<Session>();
    s->fmt = avformat_alloc_context();
    if (!s->fmt) return kStreamletOpenFailed;
    s->fmt->interrupt_callback.callback = &Channel::InterruptCallback;
    s->fmt->interrupt_callback.opaque = this;
    ArmDeadline(open_ms);

    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "rtsp_transport", "tcp", 0);
    av_dict_set(&opts, "rtsp_flags", "prefer_tcp", 0);
    // Socket time-out in microseconds, as a second guard besides the interrupt callback.
    av_dict_set_int(&opts, "timeout", static_cast<int64_t>(timeouts_.read_ms) * 1000, 0);
    // Only the protocols an RTSP session over TCP (optionally TLS) needs.
    av_dict_set(&opts, "protocol_whitelist", "rtsp,rtsps,rtp,tcp,tls", 0);
    av_dict_set(&opts, "allowed_media_types", "video", 0);
    const AVInputFormat* rtsp = av_find_input_format("rtsp");
    int err = avformat_open_input(&s->fmt, url_.c_str(), rtsp, &opts);
    av_dict_free(&opts);
    if (err < 0) {
      s->fmt = nullptr;  // freed by avformat_open_input on failure
      return kStreamletOpenFailed;
    }
    // The stream description names the codec (and mostly the size); no probing of the stream
    // is needed, a missing size is learnt from the first decoded picture below.
    const AVCodec* codec = nullptr;
    s->stream_index = av_find_best_stream(s->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (s->stream_index < 0 || !codec) return kStreamletNoVideo;
    s->dec = avcodec_alloc_context3(codec);
    if (!s->dec) return kStreamletNoVideo;
    if (avcodec_parameters_to_context(s->dec, s->fmt->streams[s->stream_index]->codecpar) < 0)
      return kStreamletNoVideo;
    s->dec->thread_count = 1;
    if (avcodec_open2(s->dec, codec, nullptr) < 0) return kStreamletNoVideo;
    s->pkt = av_packet_alloc();
    s->frame = av_frame_alloc();
    if (!s->pkt || !s->frame) return kStreamletOpenFailed;

    int w = s->dec->width, h = s->dec->height;
    // Stream descriptions may omit the size: decode until the first picture tells it.
    while (w <= 0 || h <= 0) {
      ArmDeadline(open_ms);
      int rc = ReadPicture(*s);
      if (rc < 0) return kStreamletOpenFailed;
      if (rc > 0) {
        w = s->frame->width;
        h = s->frame->height;
      }
    }
    if (w > kMaxPictureSide || h > kMaxPictureSide) return kStreamletNoVideo;
    // I420 needs even sides; an odd stream is scaled to the next even size below.
    pending_width_ = std::max(2, w & ~1);
    pending_height_ = std::max(2, h & ~1);
    out = std::move(s);
    return kStreamletOk;
  }

  // Reads packets until one picture is decoded (1), the stream ended or failed (-1). A packet of
  // another stream or a packet that gives no picture yet returns 0.
  int ReadPicture(Session& s) {
    int err = avcodec_receive_frame(s.dec, s.frame);
    if (err == 0) return 1;
    if (err != AVERROR(EAGAIN)) return -1;
    err = av_read_frame(s.fmt, s.pkt);
    if (err < 0) return -1;
    if (s.pkt->stream_index != s.stream_index) {
      av_packet_unref(s.pkt);
      return 0;
    }
    err = avcodec_send_packet(s.dec, s.pkt);
    av_packet_unref(s.pkt);
    if (err < 0 && err != AVERROR(EAGAIN) && err != AVERROR_INVALIDDATA) return -1;
    err = avcodec_receive_frame(s.dec, s.frame);
    if (err == 0) return 1;
    return (err == AVERROR(EAGAIN) || err == AVERROR_INVALIDDATA) ? 0 : -1;
  }

  bool Convert(Session& s) {
    AVFrame* f = s.frame;
    if (f->width <= 0 || f->height <= 0 || f->width > kMaxPictureSide || f->height > kMaxPictureSide)
      return false;
    s.sws = sws_getCachedContext(s.sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), width_,
                                 height_, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!s.sws) return false;
    uint8_t* dst[4] = {i420_.data(), i420_.data() + width_ * height_,
                       i420_.data() + width_ * height_ + (width_ / 2) * (height_ / 2), nullptr};
    int dst_stride[4] = {width_, width_ / 2, width_ / 2, 0};
    return sws_scale(s.sws, f->data, f->linesize, 0, f->height, dst, dst_stride) > 0;
  }

  void Deliver() {
    if (stop_.load()) return;
    cb_(channel_, reinterpret_cast<char*>(i420_.data()), static_cast<int>(i420_.size()), width_, height_,
        user_);
  }

  // Waits up to ms, returning false when the channel is being stopped.
  bool Pause(int ms) {
    std::unique_lock<std::mutex> lock(wait_mutex_);
    return !wait_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
  }

  void Run() {
    std::unique_ptr<Session> session = std::move(session_);
    int retry_ms = timeouts_.retry_ms;
    while (!stop_.load()) {
      if (!session) {
        if (!Pause(retry_ms)) break;
        retry_ms = std::min(retry_ms * 2, timeouts_.max_retry_ms);
        std::unique_ptr<Session> fresh;
        if (OpenSession(fresh, timeouts_.open_ms) != kStreamletOk) continue;
        session = std::move(fresh);
        reconnects_.fetch_add(1);
        printf("Streamlet channel %d reconnected\n", channel_);
      }
      ArmDeadline(timeouts_.read_ms);
      int rc = ReadPicture(*session);
      if (rc < 0) {
        if (stop_.load()) break;
        printf("Streamlet channel %d lost its stream, reconnecting\n", channel_);
        session.reset();
        continue;
      }
      if (rc > 0) {
        retry_ms = timeouts_.retry_ms;
        if (Convert(*session)) Deliver();
      }
    }
    session.reset();
  }

  const int channel_;
  const std::string url_;
  const RtspFrameCallback cb_;
  const long user_;
  const Timeouts timeouts_;
  int width_ = 0, height_ = 0;
  int pending_width_ = 0, pending_height_ = 0;
  std::vector<uint8_t> i420_;
  std::unique_ptr<Session> session_;
  std::atomic<bool> stop_{false};
  std::atomic<Clock::time_point> deadline_{Clock::time_point::max()};
  std::atomic<int> reconnects_{0};
  std::mutex wait_mutex_;
  std::condition_variable wait_cv_;
  std::thread thread_;
};

// Open channels. A channel is removed from the table before it is stopped, so a second
// disconnect of the same number finds nothing and returns at once.
std::mutex g_channelsMutex;
std::map<int, std::shared_ptr<Channel>>& Channels() {
  static auto* channels = new std::map<int, std::shared_ptr<Channel>>();
  return *channels;
}

std::shared_ptr<Channel> TakeChannel(int channel) {
  std::lock_guard<std::mutex> lock(g_channelsMutex);
  auto it = Channels().find(channel);
  if (it == Channels().end()) return nullptr;
  auto ch = it->second;
  Channels().erase(it);
  return ch;
}

}  // namespace

int rtsp_api_connectServer(const char* pszUrl, int nChannel, RtspFrameCallback pCallback, int& nWidth,
                           int& nHeight, long lUser) {
  if (nChannel < 0 || !pCallback) return kStreamletBadArgs;
  if (!pszUrl || strnlen(pszUrl, kMaxUrlLength + 1) > kMaxUrlLength || !HasAcceptedScheme(pszUrl))
    return kStreamletBadAddress;
  // A channel number that is still open is closed first.
  if (auto old = TakeChannel(nChannel)) old->Stop();

  auto ch = std::make_shared<Channel>(nChannel, pszUrl, pCallback, lUser, CurrentTimeouts());
  int w = 0, h = 0;
  int rc = ch->Open(w, h);
  if (rc != kStreamletOk) return rc;
  std::shared_ptr<Channel> replaced;
  {
    std::lock_guard<std::mutex> lock(g_channelsMutex);
    auto& slot = Channels()[nChannel];
    replaced = slot;  // a racing connect of the same channel loses its channel here
    slot = ch;
  }
  if (replaced) replaced->Stop();
  nWidth = w;
  nHeight = h;
  return kStreamletOk;
}

void rtsp_api_disConnect(int nChannel) {
  if (auto ch = TakeChannel(nChannel)) {
    ch->Stop();
  }
}

void rtsp_api_setTimeouts(int nOpenMs, int nReadMs, int nRetryMs, int nMaxRetryMs) {
  std::lock_guard<std::mutex> lock(g_optionsMutex);
  if (nOpenMs > 0) g_timeouts.open_ms = nOpenMs;
  if (nReadMs > 0) g_timeouts.read_ms = nReadMs;
  if (nRetryMs > 0) g_timeouts.retry_ms = nRetryMs;
  if (nMaxRetryMs > 0) g_timeouts.max_retry_ms = nMaxRetryMs;
}

int rtsp_api_reconnectCount(int nChannel) {
  std::lock_guard<std::mutex> lock(g_channelsMutex);
  auto it = Channels().find(nChannel);
  return it == Channels().end() ? 0 : it->second->reconnects();
}
