// Video receive and decode: the server's composite H.264 stream with its tile descriptors is
// queued for a decode thread (which sheds backlog down to the next descriptor), decoded with
// FFmpeg into packed I420, given the current tile list, and paced out by VideoBuffer to the
// compositor. Also the switch that starts and stops video in both directions.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cstring>

#include "sdk_media.h"

namespace {

// 2560 x 1440 is 3686400 bytes of brightness, and the two quarter-size colour planes add half of
// that again.
constexpr size_t kDecodeCapacity = 5529600;  // one 2560x1440 I420 picture
constexpr int kMaxPictureW = 2560, kMaxPictureH = 1440;
constexpr size_t kMaxBuffered = 30;  // pictures kept by VideoBuffer before the oldest go

// Owns the FFmpeg objects of one stream. The input vector stays with it, so the padded copy made
// for each packet reuses its memory.
struct Decoder {
  const AVCodec* codec = nullptr;
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* pkt = nullptr;
  std::vector<uint8_t> in;
};

// Returns a ready decoder or null. Every failure after the codec lookup reaches the shared release
// at the end, which works for a half-built decoder because FFmpeg's free functions accept null
// pointers.
Decoder* VideoDecoder_Init() {
  printf("VideoDecoder_Init\n");
  auto* d = new Decoder;
  d->codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!d->codec) {
    printf("Codec not found\n");
    delete d;
    return nullptr;
  }
  d->ctx = avcodec_alloc_context3(d->codec);
  d->frame = av_frame_alloc();
  d->pkt = av_packet_alloc();
  if (!d->ctx || !d->frame || !d->pkt) {
    printf("Could not allocate video codec context\n");
  } else {
    // One thread avoids the delay of whole pictures that frame threading brings. The chunks flag
    // tells FFmpeg that a packet may hold just a part of a picture, so packets need not end on
    // picture boundaries.
    d->ctx->thread_count = 1;
    d->ctx->flags2 |= AV_CODEC_FLAG2_CHUNKS;
    if (avcodec_open2(d->ctx, d->codec, nullptr) >= 0) return d;
    printf("Could not open codec\n");
  }
  avcodec_free_context(&d->ctx);
  av_frame_free(&d->frame);
  av_packet_free(&d->pkt);
  delete d;
  return nullptr;
}

void VideoDecoder_UnInit(Decoder* d) {
  if (!d) return;
  printf("VideoDecoder_UnInit start\n");
  avcodec_free_context(&d->ctx);
  av_frame_free(&d->frame);
  av_packet_free(&d->pkt);
  delete d;
  printf("VideoDecoder_UnInit stop\n");
}

// 1 picture, 0 none, -1 error.
int VideoDecoder_Decode(Decoder* d, const uint8_t* data, int len, uint8_t* out, size_t cap, int* w, int* h) {
  if (!d || len <= 0 || static_cast<size_t>(len) + AV_INPUT_BUFFER_PADDING_SIZE > 3110400 + 64) return -1;
  d->in.assign(data, data + len);
  // FFmpeg's bit reader may read past the end of the data, so the packet needs zeroed padding
  // behind it. The packet size stays at len, without the padding.
  d->in.resize(static_cast<size_t>(len) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  d->pkt->data = d->in.data();
  d->pkt->size = len;
  if (avcodec_send_packet(d->ctx, d->pkt) < 0) return -1;
  int got = 0;
  // One packet can release several pictures. Each is written from the start of out, so the caller
  // gets the last one; EAGAIN just means that the decoder wants more input.
  for (;;) {
    int r = avcodec_receive_frame(d->ctx, d->frame);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
    if (r < 0) return -1;
    const int fw = d->frame->width, fh = d->frame->height;
    // Both formats share the same planar 4:2:0 layout and differ only in value range, so one copy
    // routine serves them.
    if (d->frame->format != AV_PIX_FMT_YUV420P && d->frame->format != AV_PIX_FMT_YUVJ420P) return -1;
    // The size comes from the stream, so it is checked against the limits and the output capacity
    // before a byte is copied.
    if (fw <= 0 || fh <= 0 || fw > kMaxPictureW || fh > kMaxPictureH ||
        static_cast<size_t>(fw) * fh * 3 / 2 > cap)
      return -1;
    // The planes are packed back to back without FFmpeg's row padding. For 1280x720, U starts at
    // byte 921600, V at 1152000, and the picture ends at 1382400.
    uint8_t* o = out;
    SDK_PlaneCopy(d->frame->data[0], d->frame->linesize[0], fw, fh, o);
    o += fw * fh;
    SDK_PlaneCopy(d->frame->data[1], d->frame->linesize[1], fw / 2, fh / 2, o);
    o += (fw / 2) * (fh / 2);
    SDK_PlaneCopy(d->frame->data[2], d->frame->linesize[2], fw / 2, fh / 2, o);
    *w = fw;
    *h = fh;
    got = 1;
  }
  return got;
}

// State of the receive path. q_m guards the queue, dec_m is held while a frame is decoded and
// covers the decoder and tile list, and life_m serialises starting and stopping.
struct VideoModule {
  std::atomic<int> started{0};
  std::mutex dec_m;
  Decoder* dec = nullptr;
  std::vector<uint8_t> buf;
  std::vector<uint8_t> zones;
  bool zones_received = false;
  bool auth_logged = false;
  KPX264Encoder* encoder = nullptr;
  std::mutex q_m;
  std::condition_variable q_cv;
  std::deque<std::vector<uint8_t>> q;
  // Starts and stops of the receive thread and the time-out timer come from the protocol thread
  // (ready to send) and the host's thread (hang-up): one at a time.
  std::mutex life_m;
  std::thread thread;
  std::atomic<int> running{0};
  // Goes to 1 when the backlog reaches its limit and back to 0 only when the decode thread finds
  // the queue empty.
  std::atomic<int> drop_mode{0};
  std::atomic<int> received{0};
  SDK_Dtimer timeout;
  uint32_t fps_count = 0;
};

VideoModule g_video;

VideoBuffer& Buffer() {
  static VideoBuffer* b = [] {
    auto* v = new VideoBuffer;  // lives as long as the library
    v->SetSink([](VideoEntry& e) {
      stTVPhoneDev* dev = g_pTVPhoneDev;
      if (!kOlderBuild) {
        SDK_OL_UpdateRecvVideo(e);
      } else if (dev && dev->video.video_cb) {  // no compositor: every picture goes to the host
        // The count sits in byte 2 of the list; a list shorter than its 4-byte header counts as no
        // tiles.
        const int count = e.zones.size() >= 4 ? e.zones[2] : 0;
        dev->video.video_cb(e.picture.data(), static_cast<int>(e.picture.size()), e.width, e.height, count, 0,
                            dev->video.video_user, e.zones.data());
      }
    });
    return v;
  }();
  return *b;
}

// Recognises a tile descriptor: start code 00 00 00 01, then a NAL byte whose low five bits are
// 25, then the tile count. Both 0x19 and 0x79 match. The count is written only on success.
bool IsDummy(const uint8_t* p, size_t n, int* count) {
  if (n < 6 || p[0] || p[1] || p[2] || p[3] != 1 || (p[4] & 0x1F) != 25) return false;
  *count = p[5];
  return true;
}

}  // namespace

// Decides whether a frame is decoded. At 45 queued frames dropping starts; it ends at a descriptor
// with at least one tile, and only after drop_mode was cleared by an empty queue. So a queue that
// merely shrinks from 45 to 44 keeps dropping. Descriptors pass even while dropping, which keeps
// the tile list current.
bool SDK_Video_BacklogStep(bool* dropping, int* drop_mode, size_t queued, bool descriptor, int count) {
  if (queued >= 45) {
    if (!*dropping) printf("[vdec]: start to drop video ....\n");
    *drop_mode = 1;
    *dropping = true;
  } else if (*dropping && !*drop_mode && descriptor && count > 0) {
    *dropping = false;
    printf("[vdec]: stop drop video\n");
  }
  return !*dropping || descriptor;
}

namespace {

void VdecProc() {
  SDK_ThreadBanner("sdk_tvp_video", "SDK_Video_VdecProc", __LINE__);
  bool dropping = false;
  for (;;) {
    std::vector<uint8_t> f;
    size_t n;
    {
      std::unique_lock<std::mutex> l(g_video.q_m);
      while (g_video.q.empty() && g_video.running.load()) {
        // An empty queue means the backlog is gone, so the next descriptor may end the dropping.
        g_video.drop_mode = 0;
        g_video.q_cv.wait(l);
      }
      if (!g_video.running.load()) break;
      n = g_video.q.size();
      // The frame is moved out so that the queue lock is free during decoding and the network side
      // can go on adding.
      f = std::move(g_video.q.front());
      g_video.q.pop_front();
    }
    int count = 0;
    // The first four bytes are the sender's tick; the descriptor check starts behind them.
    const bool dummy = f.size() > 4 && IsDummy(f.data() + 4, f.size() - 4, &count);
    int mode = g_video.drop_mode.load();
    const bool decode = SDK_Video_BacklogStep(&dropping, &mode, n, dummy, count);
    g_video.drop_mode = mode;
    if (decode) SDK_Video_DecodeFrame(f.data(), static_cast<int>(f.size()));
  }
  printf("[vdec]: exit SDK_Video_VdecProc..........end\n");
}

// Runs on the timer's thread with the timer's lock held, so it only posts a message. Afterwards
// the timer waits for a kick or a stop, so the time-out is not reported over and over.
void OnTimeout(void*) {
  if (g_video.received.load()) {
    printf("dtimer:: has recveied video data....\n");
    return;
  }
  printf("dtimer:: hasn't recveied video data!!!\n");
  SDK_MsgRouter_Push(emMsgType_RecvVideoTimeout, nullptr, 0, 0, nullptr, 0);
}

// The second element selects the action: 64 starts receiving, 32 stops it. The first is only
// handed on to the host's call-back.
int UpLocal(int* state) {
  if (state[1] == 64) {
    {
      std::lock_guard<std::mutex> life(g_video.life_m);
      // A second start without a stop between them returns here, so neither the thread, the timer
      // nor the host's call-back is triggered twice.
      if (g_video.started.exchange(1)) {
        printf("####  has been started ,ignore this request\n");
        return 0;
      }
      stTVPhoneDev* dev = g_pTVPhoneDev;
      if (dev && !dev->media_running.load()) {
        // The call ended between "ready to send" and here: nothing is to be received.
        printf("#### the media path stopped before the video receive started\n");
        // The claim is taken back, or the next start would be ignored as a repeat.
        g_video.started = 0;
        return 0;
      }
      g_video.received = 0;
      if (!g_video.running.exchange(1)) g_video.thread = std::thread(VdecProc);
      g_video.timeout.Start(10000, OnTimeout, nullptr);
    }
    // The host is called after life_m is released, so a call-back that hangs up does not block on
    // that lock.
    stTVPhoneDev* dev = g_pTVPhoneDev;
    if (dev && dev->video.video_state_cb)
      return dev->video.video_state_cb(state, dev->video.video_state_user);
    return 0;
  }
  if (state[1] == 32) {
    std::lock_guard<std::mutex> life(g_video.life_m);
    g_video.started = 0;
    {
      // The flag changes under the queue lock; otherwise the decode thread could test it, miss the
      // notification and then sleep on, and the join would hang.
      std::lock_guard<std::mutex> l(g_video.q_m);
      g_video.running = 0;
    }
    g_video.q_cv.notify_all();
    if (g_video.thread.joinable()) g_video.thread.join();
    {
      // Frames left over from this call must not be decoded in the next one. The thread has ended
      // by now, so nothing takes from the queue meanwhile.
      std::lock_guard<std::mutex> l(g_video.q_m);
      g_video.q.clear();
    }
    g_video.timeout.Stop();
  }
  return 0;
}

}  // namespace

// ---- zone lists --------------------------------------------------------------------------

std::vector<uint8_t> SDK_Video_ZonesFromDummy(const uint8_t* p, size_t n, uint16_t own_node) {
  int count = 0;
  if (!p || !IsDummy(p, n, &count)) return {};
  // The length must match the count exactly: two tiles need 6 + 88 = 94 bytes. An empty result
  // means malformed, while a valid descriptor with no tiles still yields the 4-byte header.
  if (count > 25 || n >= 2048 || n != 6 + 44 * static_cast<size_t>(count)) return {};
  // The list has a 4-byte header (own node, count, top bit of the NAL byte) and 28 bytes per tile,
  // so two tiles take 60 bytes.
  std::vector<uint8_t> z(4 + 28 * static_cast<size_t>(count), 0);
  std::memcpy(z.data(), &own_node, 2);
  z[2] = static_cast<uint8_t>(count);
  z[3] = static_cast<uint8_t>(p[4] >> 7);
  for (int i = 0; i < count; ++i) {
    const uint8_t* e = p + 6 + 44 * i;
    VideoZone v{};
    // Numbers arrive high byte first: 05 00 for the width gives 1280.
    v.node = static_cast<uint16_t>(e[1] << 8 | e[2]);
    v.width = static_cast<uint16_t>(e[4] << 8 | e[5]);
    v.height = static_cast<uint16_t>(e[6] << 8 | e[7]);
    v.x = static_cast<uint16_t>(e[8] << 8 | e[9]);
    v.y = static_cast<uint16_t>(e[10] << 8 | e[11]);
    v.flags = e[3];
    std::memcpy(v.name, e + 12, 16);
    std::memcpy(z.data() + 4 + 28 * i, &v, 28);
  }
  return z;
}

// Checks a list against the decoded picture. A tile may touch the edge: x 1280 with width 640 fits
// a picture 1920 wide. The sums are computed as int, so large 16-bit values cannot wrap around. A
// list with no tiles fits.
bool SDK_Video_ZonesFit(const std::vector<uint8_t>& zones, int w, int h) {
  if (zones.size() < 4) return false;
  const int count = zones[2];
  if (zones.size() < 4 + 28 * static_cast<size_t>(count)) return false;
  for (int i = 0; i < count; ++i) {
    VideoZone v;
    std::memcpy(&v, zones.data() + 4 + 28 * i, 28);
    if (v.x + v.width > w || v.y + v.height > h) {
      printf("zone %d (%dx%d at %d,%d) outside the picture %dx%d\n", i, v.width, v.height, v.x, v.y, w, h);
      return false;
    }
  }
  return true;
}

// ---- VideoBuffer -------------------------------------------------------------------------

uint32_t VideoBuffer_Pause(uint32_t prev_tick, uint32_t entry_tick, uint32_t newest_tick, uint32_t gap) {
  // Unsigned subtraction stays right when the tick wraps. A tick that went backwards gives a huge
  // value, which the limit below turns into no pause.
  uint32_t pause = entry_tick - prev_tick;
  const uint32_t span = newest_tick - prev_tick;
  if (pause > 10000) pause = 0;  // out of order or a restarted sender
  // Steers the backlog towards 80 to 160 ms. With a gap and pause of 50, a span of 200 shortens
  // the pause to 35 and a span of 40 lengthens it to 70. The comparison with 0.3 of the gap keeps
  // the result from going below zero.
  if (span > 160 && pause > 0.3 * gap)
    pause = static_cast<uint32_t>(pause - 0.3 * gap);
  else if (span < 80)
    pause = static_cast<uint32_t>(pause + 0.4 * gap);
  return pause;
}

VideoBuffer::VideoBuffer(bool play_thread) {
  printf("videobuf: upthd=%lu, downthd=%lu\n", 160ul, 80ul);
  // Without the thread, pictures are played only when the caller runs PlayOnce itself.
  if (play_thread) thread_ = std::thread(&VideoBuffer::Loop, this);
}

VideoBuffer::~VideoBuffer() {
  running_ = 0;
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void VideoBuffer::Put(uint32_t tick, int w, int h, const uint8_t* zones, int zlen, const uint8_t* pic,
                      int plen) {
  // The picture is copied before the lock is taken, so the player is not held up by it.
  VideoEntry e;
  e.tick = tick;
  e.arrival = SDK_Tick();
  e.width = w;
  e.height = h;
  if (zones && zlen > 0) e.zones.assign(zones, zones + zlen);
  if (pic && plen > 0) e.picture.assign(pic, pic + plen);
  {
    std::lock_guard<std::mutex> l(m_);
    list_.push_back(std::move(e));
    if (list_.size() > 30) printf("video list-size=%zu\n", list_.size());
    if (started_) {
      // The spacing steers the pacing. Ticks 1000 and 1040 give 40; a jump to 1500, a repeated
      // tick or a step backwards counts as 50, so one odd tick does not distort the pauses.
      uint32_t gap = tick - last_put_tick_;
      if (gap > 100) printf("vgap is too long:: %u--[%u, %u]\n", gap, last_put_tick_, tick);
      if (gap > 300) gap = 50;
      if (gap == 0) gap = 50;
      last_gap_ = gap;
    } else {
      first_tick_ = tick;
      started_ = true;
    }
    last_put_tick_ = tick;
  }
  cv_.notify_one();
}

void VideoBuffer::Clear() {
  std::lock_guard<std::mutex> l(m_);
  // PlayOnce refuses to play until the next Put sets this again. The tick of the last played
  // picture is kept, so the next one is still paced against it, by at most 120 ms.
  started_ = false;
  first_tick_ = 0;
  list_.clear();
  printf("clear videobuffer..........\n");
}

uint32_t VideoBuffer::GetBufferedTime() {
  std::lock_guard<std::mutex> l(m_);
  if (list_.size() < 2) return 0;
  // The 50 stands for the newest picture, whose own duration is not known yet: ticks 1000, 1040
  // and 1080 give 130. A single picture counts as 0.
  return list_.back().tick - list_.front().tick + 50;
}

size_t VideoBuffer::Size() {
  std::lock_guard<std::mutex> l(m_);
  return list_.size();
}

// Plays the oldest picture and returns the milliseconds waited, 0 also when it was discarded, or
// -1 when there was nothing to play. The pacing fields are used without the lock, so only one
// thread may call this.
int VideoBuffer::PlayOnce() {
  VideoEntry e;
  uint32_t newest, gap;
  size_t n;
  {
    std::lock_guard<std::mutex> l(m_);
    if (list_.empty() || !started_) return -1;
    newest = list_.back().tick;
    e = std::move(list_.front());
    list_.pop_front();
    gap = last_gap_;
    n = list_.size();
  }
  // The size is taken after the removal, so discarding starts with 32 pictures waiting. The
  // discarded tick still becomes the previous one; otherwise the next pause would span all the
  // skipped pictures.
  if (n > kMaxBuffered) {
    printf("real_tg_sv:: nQueLen is too long ....to delete\n");
    prev_played_ = e.tick;
    have_prev_ = true;
    return 0;
  }
  int waited = 0;
  if (have_prev_) {
    uint32_t pause = VideoBuffer_Pause(prev_played_, e.tick, newest, gap);
    last_pause_ = pause;
    // Time already spent since the last picture is subtracted: with a pause of 50 and 20 ms gone,
    // 30 remain. The cap of 120 bounds the wait whatever the ticks say.
    const uint32_t since = SDK_Tick() - last_play_;
    pause = since >= pause ? 0 : pause - since;
    if (pause > 120) pause = 120;
    waited = static_cast<int>(pause);
    if (pause) SDK_SleepMs(static_cast<int>(pause), &running_);
  }
  prev_played_ = e.tick;
  have_prev_ = true;
  last_play_ = SDK_Tick();
  // The sink runs without the buffer's lock, so a slow one does not block Put.
  if (sink_) sink_(e);
  return waited;
}

void VideoBuffer::Loop() {
  SDK_ThreadBanner("sdk_videobuffer_refactor", "VideoPlayThread", __LINE__);
  while (running_.load()) {
    {
      std::unique_lock<std::mutex> l(m_);
      cv_.wait_for(l, std::chrono::milliseconds(20),
                   [&] { return !running_.load() || (!list_.empty() && started_); });
      if (!running_.load()) break;
      // The wait also ends after 20 ms with nothing to play. The lock is released before PlayOnce,
      // which takes it itself.
      if (list_.empty() || !started_) continue;
    }
    PlayOnce();
  }
}

// ---- module ------------------------------------------------------------------------------

int SDK_Video_Init() {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  if (!dev) return -1;
  Buffer();
  g_video.buf.assign(kDecodeCapacity, 0);
  // A repeated init keeps the first encoder together with the size it was built for.
  if (!g_video.encoder)
    g_video.encoder = new KPX264Encoder(dev->video.width, dev->video.height, dev->video.csp);
  return 0;
}

KPX264Encoder* SDK_Video_Encoder() {
  return g_video.encoder;
}

// Only copies the frame into the queue, so the caller may reuse its memory at once. Frames that
// come before the decode thread runs wait there for it.
void SDK_Video_OnNetFrame(const uint8_t* frame, int len) {
  if (!frame || len <= 0) return;
  g_video.received = 1;
  {
    std::lock_guard<std::mutex> l(g_video.q_m);
    g_video.q.emplace_back(frame, frame + len);
  }
  g_video.q_cv.notify_one();
}

// Takes one frame: a 4-byte tick, high byte first, then H.264 data with a start code. A descriptor
// replaces the tile list for the pictures that follow; other data is decoded and goes to the
// buffer with the current list.
void SDK_Video_DecodeFrame(const uint8_t* frame, int len) {
  if (!frame || len <= 5) {
    printf("ignore this video frame, it's too short. len=%d\n", len);
    return;
  }
  const uint32_t tick =
      uint32_t(frame[0]) << 24 | uint32_t(frame[1]) << 16 | uint32_t(frame[2]) << 8 | frame[3];
  const uint8_t* p = frame + 4;
  const size_t n = static_cast<size_t>(len) - 4;
  // Held for the whole decode, so that SDK_Video_StopTrans cannot free the decoder while it is in
  // use.
  std::lock_guard<std::mutex> l(g_video.dec_m);
  if (!g_video.dec) {
    printf("VideoDecoder_Init!!!\n");
    g_video.dec = VideoDecoder_Init();
    if (!g_video.dec) {
      printf("failed to init video decoder ..........\n");
      return;
    }
  }
  if (n < 5 || p[0] || p[1] || p[2] || p[3] != 1) {
    printf("rv: len=%d; time=%u: %02x %02x %02x %02x %02x\n", len, tick, p[0], p[1], p[2], p[3],
           n > 4 ? p[4] : 0);
    return;
  }
  if ((p[4] & 0x1F) == 25) {
    stTVPhoneDev* dev = g_pTVPhoneDev;
    std::vector<uint8_t> z = SDK_Video_ZonesFromDummy(p, n, dev ? dev->node_id : 0);
    // A malformed descriptor leaves the previous list in force.
    if (z.empty()) {
      printf("malformed dummy frame ignored (len=%zu)\n", n);
      return;
    }
    printf("dummy_frame:: video_cnt = %d\n", z[2]);
    g_video.zones = std::move(z);
    g_video.zones_received = true;
    if (g_video.zones[2] == 0) {
      printf("OL:: !!! video_cnt is 0\n");
      // A list without tiles needs a picture to travel with, so the smallest I420 one is sent: 2x2
      // takes 4 + 1 + 1 = 6 bytes.
      const uint8_t empty[6] = {0, 0, 0, 0, 0, 0};
      Buffer().Put(tick, 2, 2, g_video.zones.data(), static_cast<int>(g_video.zones.size()), empty, 6);
    }
    return;
  }
  if (g_video.buf.size() < kDecodeCapacity) g_video.buf.assign(kDecodeCapacity, 0);
  int w = 0, h = 0;
  int r = VideoDecoder_Decode(g_video.dec, p, static_cast<int>(n), g_video.buf.data(), g_video.buf.size(), &w,
                              &h);
  if (r <= 0) {
    if (r < 0) printf("failed to decode ..........\n");
    return;
  }
  // Checked only after decoding, because the decoder needs the earlier pictures as references once
  // the first descriptor has come.
  if (!g_video.zones_received) {
    printf("ignore the frame, havn't recved dummy frame...\n");
    return;
  }
  if (!SDK_Video_ZonesFit(g_video.zones, w, h)) return;
  if (!g_video.auth_logged) {
    printf("[auth]: video is coming: vcnt=%d\n", g_video.zones[2]);
    g_video.auth_logged = true;
  }
  Buffer().Put(tick, w, h, g_video.zones.data(), static_cast<int>(g_video.zones.size()), g_video.buf.data(),
               w * h * 3 / 2);
}

void SDK_Video_PrepareToTrans(int value) {
  if (g_video.encoder) {
    if (SDK_P2PInf_SendVideoWanted()) {
      printf("need send video: so to start video enc\n");
      g_video.encoder->start();
    } else {
      printf("needn't send video: so to stop video enc\n");
      g_video.encoder->stop();
    }
  }
  {
    // Cleared before the receive thread starts, so pictures of a new call wait for its own first
    // descriptor and are not shown with the old tiles.
    std::lock_guard<std::mutex> l(g_video.dec_m);
    g_video.zones_received = false;
    g_video.auth_logged = false;
  }
  int state[14] = {value, 64};
  SDK_Audio_ResetDecoders();
  UpLocal(state);
}

void SDK_Video_StopTrans() {
  printf("#### SDK_Video_StopTrans\n");
  int state[14] = {0, 32};
  // The decode thread is stopped and joined first; were the decoder freed earlier, a frame still
  // queued would create a new one. The next call gets a fresh decoder with its first frame.
  UpLocal(state);
  {
    std::lock_guard<std::mutex> l(g_video.dec_m);
    g_video.zones_received = false;
    VideoDecoder_UnInit(g_video.dec);
    g_video.dec = nullptr;
  }
  if (g_video.encoder) g_video.encoder->stop();
}

void SDK_Video_ClearReceived() {
  g_video.received = 0;
}

bool SDK_Video_Received() {
  return g_video.received.load() != 0;
}

void SDK_Video_ClearBuffer() {
  Buffer().Clear();
}

uint32_t SDK_Video_BufferedTime() {
  return Buffer().GetBufferedTime();
}
