// zovavir-server's media side: per-member transport peers, audio and desk forwarding, and the
// mosaic of each room.
#include "zovavir/media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <x264.h>
}
#include <libyuv.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "CP2PNetwork.h"
#include "corvane/picture_fit.h"
#include "corvane/tick.h"
#include "ostrel/meeting_codes.h"
#include "protocol/Protocol.h"
#include "trellin/KpRtc.h"

namespace zovavir {

namespace {

constexpr int kMaxPictureW = 1920, kMaxPictureH = 1080;
constexpr int kAudioStreams = 4;
constexpr size_t kAudioHeader = 8;
constexpr size_t kMaxAudioFrame = 8 + 2048;
// Desk messages kept for a member whose transport is not up yet, and how long after our side
// is up a member that sends nothing counts as up.
constexpr size_t kMaxDeskPending = 256;
// The largest screen a resolution record may name (a canvas of that size is made from it).
constexpr int kMaxDeskLong = 7680, kMaxDeskShort = 4320;
constexpr auto kDeskGrace = std::chrono::seconds(2);

int64_t ThreadCpuMicros() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool IsDescriptor(const uint8_t* p, size_t n) {
  return n >= 6 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1 && (p[4] & 0x1F) == 25;
}

// One member's H.264 decoder.
struct CamDecoder {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* pkt = nullptr;
  std::vector<uint8_t> in;
  bool Open() {
    const AVCodec* c = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!c) return false;
    ctx = avcodec_alloc_context3(c);
    frame = av_frame_alloc();
    pkt = av_packet_alloc();
    if (!ctx || !frame || !pkt) return false;
    ctx->thread_count = 1;
    return avcodec_open2(ctx, c, nullptr) >= 0;
  }
  ~CamDecoder() {
    avcodec_free_context(&ctx);
    av_frame_free(&frame);
    av_packet_free(&pkt);
  }
};

}  // namespace

struct Member {
  std::string room, number, name;
  uint16_t node = 0;
  std::atomic<bool> ready{false};
  std::atomic<bool> first_pull{true};
  // The member's video pipe dropped late mosaic pictures: the mosaic goes on with a key frame.
  std::atomic<bool> wants_key{false};
  // Desk messages reach a member only once its own side of the transport is up: the server's
  // side may be ready before the member's, and what it sends meanwhile never arrives. Proof is
  // media from the member (it sends only once its side is up), or a grace time after ours.
  std::atomic<bool> heard{false};
  std::chrono::steady_clock::time_point ready_since{};
  std::mutex desk_m;
  bool desk_ready = false;               // guarded by desk_m
  std::deque<std::string> desk_pending;  // guarded by desk_m: what waits for desk_ready
  // Camera.
  std::mutex pic_m;
  std::vector<uint8_t> pic;
  int pw = 0, ph = 0;
  bool have_pic = false;
  bool camera_off = false;
  std::unique_ptr<CamDecoder> dec;
  // Audio of the current pull.
  std::string audio;  // AudioFrame without the packet header
  uint8_t level = 0, speaking = 0;
  bool has_audio = false;
  bool lost_audio = false;  // the pull gave a loss in this packet's turn
  int lost_before = 0;      // turns before this packet that stay losses (numbers left out)
  // Which speaker each of this member's four audio pipes carries (0 = free).
  uint16_t slot_node[kAudioStreams] = {0, 0, 0, 0};
  uint8_t stream_id[kAudioStreams] = {0xFF, 0xFF, 0xFF, 0xFF};
  MediaServer::Impl* owner = nullptr;
  std::unique_ptr<CProtocol> peer;  // last: destroyed first, so no callback outlives the fields

  ~Member() { peer.reset(); }
};

struct RoomMedia {
  std::map<std::string, std::shared_ptr<Member>> members;
  std::map<std::string, bool> shown;
  std::vector<uint16_t> order;             // nodes in the order of the mosaic's places
  std::vector<std::pair<int, int>> swaps;  // place swaps asked for by the host, not applied yet
  std::string focus;                       // number of the enlarged member; empty: the grid
  bool focused = false;                    // the last layout showed the enlarged member first
  x264_t* enc = nullptr;
  int ew = 0, eh = 0;
  std::string layout_key;
  std::vector<MosaicTile> tiles;
  bool need_idr = true;
  // Key frames members asked for (their pipe dropped late pictures): one encoder serves the
  // whole room, so they are spaced (see MosaicKeyRequestDue).
  bool key_asked = false;
  std::chrono::steady_clock::time_point last_key{}, last_asked_key{};
  bool closing = false;  // the last member left: the mosaic thread drops the room
  std::vector<uint8_t> canvas;
  int64_t pts = 0;
  std::set<std::string> desk_senders;  // who may send desk pictures now
  std::set<std::string> desk_former;   // who ever could: their "stopped sharing" still passes
  ~RoomMedia() {
    if (enc) x264_encoder_close(enc);
  }
};

struct MediaServer::Impl {
  MediaConfig cfg;
  TessalImpairment imp;
  mutable std::mutex m;
  std::map<std::string, RoomMedia> rooms;
  std::atomic<bool> running{false};
  std::thread audio_thread, mosaic_thread;
  std::mutex wake_m;
  std::condition_variable wake;
  std::atomic<uint64_t> frames{0}, vbytes{0}, abytes{0}, rbytes{0}, afwd{0}, dfwd{0}, decoded{0},
      desk_refused{0};
  std::atomic<int64_t> cpu_us{0};

  std::vector<std::shared_ptr<Member>> Others(const Member* me) {
    std::vector<std::shared_ptr<Member>> out;
    std::lock_guard<std::mutex> g(m);
    auto r = rooms.find(me->room);
    if (r == rooms.end()) return out;
    for (auto& kv : r->second.members)
      if (kv.second.get() != me) out.push_back(kv.second);
    return out;
  }

  static void OnVideo(void* ctx, const char* data, uint32_t len, uint16_t) {
    auto* me = static_cast<Member*>(ctx);
    me->owner->rbytes += len;
    me->heard = true;
    if (len < 4 + 5) return;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data) + 4;
    const size_t n = len - 4;
    if (p[0] || p[1] || p[2] != 0 || p[3] != 1) return;  // not Annex B with a 4-byte start code
    if (IsDescriptor(p, n)) {
      std::lock_guard<std::mutex> g(me->pic_m);
      me->camera_off = p[5] == 0;  // the empty descriptor: the camera is off
      return;
    }
    const int64_t t0 = ThreadCpuMicros();
    if (!me->dec) {
      me->dec.reset(new CamDecoder);
      if (!me->dec->Open()) {
        printf("media: no H.264 decoder for %s\n", me->number.c_str());
        me->dec.reset();
        return;
      }
    }
    CamDecoder& d = *me->dec;
    d.in.assign(p, p + n);
    d.in.resize(n + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    d.pkt->data = d.in.data();
    d.pkt->size = static_cast<int>(n);
    if (avcodec_send_packet(d.ctx, d.pkt) < 0) return;
    while (avcodec_receive_frame(d.ctx, d.frame) == 0) {
      const int w = d.frame->width, h = d.frame->height;
      if (w <= 0 || h <= 0 || w > kMaxPictureW || h > kMaxPictureH || (w & 1) || (h & 1) ||
          (d.frame->format != AV_PIX_FMT_YUV420P && d.frame->format != AV_PIX_FMT_YUVJ420P)) {
        printf("media: picture %dx%d from %s refused\n", w, h, me->number.c_str());
        continue;
      }
      std::lock_guard<std::mutex> g(me->pic_m);
      if (w != me->pw || h != me->ph) printf("media: %s sends %dx%d\n", me->number.c_str(), w, h);
      me->pic.resize(static_cast<size_t>(w) * h * 3 / 2);
      uint8_t* y = me->pic.data();
      libyuv::I420Copy(d.frame->data[0], d.frame->linesize[0], d.frame->data[1], d.frame->linesize[1],
                       d.frame->data[2], d.frame->linesize[2], y, w, y + w * h, w / 2, y + w * h + w * h / 4,
                       w / 2, w, h);
      me->pw = w;
      me->ph = h;
      me->have_pic = true;
      me->camera_off = false;
      me->owner->decoded++;
    }
    me->owner->cpu_us += ThreadCpuMicros() - t0;
  }

  // Sends one desk message to `to` (its desk_m held).
  void SendDeskLocked(Member* to, const char* data, uint32_t len) {
    const int type = static_cast<uint8_t>(data[0]);
    const enTVP_X264_TYPE ft = ostrel::meeting::DeskFrameTypeOf(type);
    const uint8_t codec = ostrel::meeting::DeskCodecOf(type);
    if (to->peer->SendDesk(data, len, ft, codec)) dfwd++;
  }

  // Runs on the transport's threads, also inside SendVideo: it only leaves a mark for the
  // mosaic thread.
  static void OnNotify(void* ctx, uint8_t& kind, uint8_t& state) {
    if (kind == ostrel::meeting::kNotifyCamera && state == kNotifyKeyFrame)
      static_cast<Member*>(ctx)->wants_key = true;
  }

  // Whether the room forwards this desk message of `me` (takes the lock).
  // Pictures and the sharing state come only from who may share; the cursor, strokes and canvas of
  // annotating viewers pass from everyone.
  bool DeskAllowed(const Member* me, const uint8_t* p, uint32_t len) {
    const uint8_t type = p[0];
    if (type == DESK_CURSOR || type == DESK_DRAW || type == DESK_CANVAS) return true;
    if ((type == DESK_BPG_RES || type == DESK_H264_RES) && len == 1 + 4) {
      // A resolution record: width and height, 16-bit little-endian, of a real screen.
      const int w = p[1] | p[2] << 8, h = p[3] | p[4] << 8;
      if (w <= 0 || h <= 0 || std::max(w, h) > kMaxDeskLong || std::min(w, h) > kMaxDeskShort) {
        printf("media: desk resolution %dx%d from %s dropped\n", w, h, me->number.c_str());
        return false;
      }
    }
    std::lock_guard<std::mutex> g(m);
    auto r = rooms.find(me->room);
    if (r == rooms.end()) return false;
    if (r->second.desk_senders.count(me->number)) return true;
    // Who shared before the right moved on still tells the room it stopped.
    const bool stopped = (type == DESK_BPG_RES || type == DESK_H264_RES) && len == 2 && p[1] == 0;
    if (stopped && r->second.desk_former.count(me->number)) return true;
    if (desk_refused++ % 200 == 0)
      printf("media: desk message %u from %s dropped: it holds no desktop-share right\n", type,
             me->number.c_str());
    return false;
  }

  static void OnDesk(void* ctx, const char* data, uint32_t len, uint16_t) {
    auto* me = static_cast<Member*>(ctx);
    me->owner->rbytes += len;
    if (!data || len == 0) return;
    me->heard = true;
    if (!me->owner->DeskAllowed(me, reinterpret_cast<const uint8_t*>(data), len)) return;
    for (auto& o : me->owner->Others(me)) {
      std::lock_guard<std::mutex> g(o->desk_m);
      if (o->desk_ready) {
        me->owner->SendDeskLocked(o.get(), data, len);
        continue;
      }
      // Kept until the member can receive, in order; a member that never can keeps a bounded
      // backlog (the screen codec resends a key picture when asked).
      if (o->desk_pending.size() >= kMaxDeskPending) {
        printf("media: desk backlog of %s full; the oldest message is dropped\n", o->number.c_str());
        o->desk_pending.pop_front();
      }
      o->desk_pending.emplace_back(data, len);
    }
  }

  // A member whose side of the transport is up gets the desk messages that waited for it.
  void OpenDesk(Member* me) {
    if (!me->ready.load()) return;
    std::lock_guard<std::mutex> g(me->desk_m);
    if (me->desk_ready) return;
    if (!me->heard.load() && std::chrono::steady_clock::now() - me->ready_since < kDeskGrace) return;
    for (const auto& d : me->desk_pending)
      SendDeskLocked(me, d.data(), static_cast<uint32_t>(d.size()));
    me->desk_pending.clear();
    me->desk_ready = true;
  }

  static void OnAudio(void* ctx, const char* data, uint32_t len, uint16_t, uint8_t pipe) {
    auto* me = static_cast<Member*>(ctx);
    if (data && len >= 1 && data[0] == 0) {
      me->lost_audio = true;
      return;
    }
    AudioPacketView v;
    if (!data || len < 1 || !ParseAudioPacket(reinterpret_cast<const uint8_t*>(data) + 1, len - 1, &v))
      return;
    me->owner->rbytes += len;
    me->heard = true;
    me->audio.assign(reinterpret_cast<const char*>(v.frame), v.frame_len);
    me->level = v.level;
    me->speaking = v.speaking ? 1 : 0;
    me->lost_before = me->peer->GetAudioLostBefore(pipe);
    me->has_audio = true;
  }

  std::shared_ptr<Member> MakeMember(const std::string& room, const std::string& number, uint16_t node,
                                     const std::string& name, const std::string& peer_ip) {
    auto me = std::make_shared<Member>();
    me->room = room;
    me->number = number;
    me->node = node;
    me->name = name;
    me->owner = this;
    me->peer.reset(new CProtocol(0));
    CProtocol* p = me->peer.get();
    p->SetCallbackVideoFunc(me.get(), OnVideo);
    p->SetCallbackDeskFunc(me.get(), OnDesk);
    p->SetCallbackNofifyFunc(me.get(), OnNotify);
    for (int i = 0; i < kAudioStreams; ++i)
      me->stream_id[i] = p->SetCallbackAudioFunc(me.get(), OnAudio);
    p->SetMyNodeID(0);
    // The member's media must come from the host of its signalling connection; the port it
    // sends from is not known in advance, so the first hand-shake from that host fixes it.
    if (!peer_ip.empty() && !p->SetExpectedPeer(peer_ip.c_str(), 0)) {
      printf("media: %s has no usable address \"%s\"; no media peer\n", number.c_str(), peer_ip.c_str());
      return nullptr;
    }
    if (imp.Active()) KpRtc_SetImpairment(Protocol_Transport(p), imp);
    p->Start();
    return me;
  }

  // ---- audio ------------------------------------------------------------------------------
  void AudioTick() {
    std::vector<std::vector<std::shared_ptr<Member>>> groups;
    {
      std::lock_guard<std::mutex> g(m);
      for (auto& r : rooms) {
        std::vector<std::shared_ptr<Member>> v;
        for (auto& kv : r.second.members)
          v.push_back(kv.second);
        groups.push_back(std::move(v));
      }
    }
    for (auto& members : groups) {
      std::vector<Member*> heard, lost;
      for (auto& me : members) {
        me->has_audio = false;
        me->lost_audio = false;
        if (!me->peer->getConsultFlag()) continue;
        me->peer->RecvData(me->first_pull.exchange(false));
        if (me->has_audio)
          heard.push_back(me.get());
        else if (me->lost_audio)
          lost.push_back(me.get());
      }
      // At most four speakers: speaking members first, then the loudest.
      std::sort(heard.begin(), heard.end(), [](const Member* a, const Member* b) {
        return SpeakerRanksBefore({a->node, a->level, a->speaking}, {b->node, b->level, b->speaking});
      });
      if (heard.size() > 4) heard.resize(4);
      for (auto& to : members) {
        if (!to->ready.load()) continue;
        for (Member* from : heard) {
          if (from == to.get()) continue;  // never a member's own voice back
          int slot = -1;
          for (int i = 0; i < kAudioStreams && slot < 0; ++i)
            if (to->slot_node[i] == from->node) slot = i;
          for (int i = 0; i < kAudioStreams && slot < 0; ++i) {
            const uint16_t held = to->slot_node[i];
            auto holds = [&](const Member* h) { return h->node == held; };
            const bool busy = held != 0 && (std::any_of(heard.begin(), heard.end(), holds) ||
                                            std::any_of(lost.begin(), lost.end(), holds));
            if (!busy) slot = i;
          }
          if (slot < 0) continue;
          // A speaker's packets lost on their way here stay gaps in its stream to every other
          // member: the member conceals them in their turns (or recovers one from the next
          // packet) and its jitter buffer keeps its depth. The numbers are left out only now,
          // in front of the next packet: a packet that came late here but in time for our own
          // buffer took its turn back there, and goes out in that turn, not behind a gap of
          // its own that the member would conceal first and then hear the packet 20 ms later.
          if (to->slot_node[slot] == from->node)
            for (int n = 0; n < from->lost_before; ++n)
              to->peer->SkipAudio(to->stream_id[slot]);
          to->slot_node[slot] = from->node;
          // The speaker's id goes on its stream's pipe only: the transport's own id, under which
          // its pacing thread sends reports, stays the server's.
          to->peer->SendAudioAs(from->node, from->audio.data(), static_cast<uint32_t>(from->audio.size()),
                                E_X264, to->stream_id[slot]);
          abytes += from->audio.size();
          afwd++;
        }
      }
    }
  }

  void AudioLoop() {
    auto next = std::chrono::steady_clock::now();
    while (running.load()) {
      AudioTick();
      next += std::chrono::milliseconds(20);
      std::unique_lock<std::mutex> l(wake_m);
      wake.wait_until(l, next, [&] { return !running.load(); });
    }
  }

  // ---- mosaic -----------------------------------------------------------------------------
  bool OpenEncoder(RoomMedia& r) {
    if (r.enc) x264_encoder_close(r.enc);
    x264_param_t p;
    x264_param_default_preset(&p, "superfast", "zerolatency");
    p.i_width = cfg.mosaic_width;
    p.i_height = cfg.mosaic_height;
    p.i_fps_num = static_cast<uint32_t>(cfg.fps);
    p.i_fps_den = 1;
    p.i_csp = X264_CSP_I420;
    p.rc.i_rc_method = X264_RC_CRF;
    p.rc.f_rf_constant = 27;
    p.rc.i_vbv_max_bitrate = 2500;
    p.rc.i_vbv_buffer_size = 2500;
    p.i_keyint_max = 2 * cfg.fps;
    p.i_keyint_min = 2 * cfg.fps;
    p.i_threads = 1;
    p.b_repeat_headers = 1;
    p.b_annexb = 1;
    p.i_log_level = X264_LOG_ERROR;
    x264_param_apply_profile(&p, "baseline");
    r.enc = x264_encoder_open(&p);
    r.ew = cfg.mosaic_width;
    r.eh = cfg.mosaic_height;
    return r.enc != nullptr;
  }

  void SendVideo(const std::vector<std::shared_ptr<Member>>& to, const uint8_t* data, size_t n, uint32_t tick,
                 enTVP_X264_TYPE type) {
    std::vector<char> f(n + 4);
    f[0] = static_cast<char>(tick >> 24);
    f[1] = static_cast<char>(tick >> 16);
    f[2] = static_cast<char>(tick >> 8);
    f[3] = static_cast<char>(tick);
    std::memcpy(f.data() + 4, data, n);
    for (auto& me : to) {
      if (!me->ready.load()) continue;
      me->peer->SendVideo(f.data(), static_cast<uint32_t>(f.size()), type);
      vbytes += f.size();
    }
  }

  // The places of the shown members: those placed before keep their order (with the host's
  // swaps applied), newcomers follow by node id.
  // `order` is the mosaic thread's copy of the room's order; the caller stores it back under the
  // room lock (the host's enlarge request reads it).
  static std::vector<Member*> Place(std::vector<Member*> shown, std::vector<uint16_t>& order,
                                    const std::vector<std::pair<int, int>>& swaps) {
    std::sort(shown.begin(), shown.end(), [](const Member* a, const Member* b) { return a->node < b->node; });
    std::vector<Member*> placed;
    for (uint16_t node : order)
      for (Member* m : shown)
        if (m->node == node) placed.push_back(m);
    for (Member* m : shown)
      if (std::find(placed.begin(), placed.end(), m) == placed.end()) placed.push_back(m);
    for (const auto& sw : swaps)
      if (sw.first >= 0 && sw.second >= 0 && sw.first < static_cast<int>(placed.size()) &&
          sw.second < static_cast<int>(placed.size()))
        std::swap(placed[sw.first], placed[sw.second]);
    order.clear();
    for (Member* m : placed)
      order.push_back(m->node);
    return placed;
  }

  // `granted`: the numbers the room shows, copied under the lock (grants, withdrawals and
  // joins change the room's map on the signalling threads while the mosaic is built).
  void MosaicRoom(RoomMedia& r, std::vector<std::shared_ptr<Member>>& members,
                  const std::set<std::string>& granted) {
    // Who is shown: granted members with a picture and the camera on; the host's place swaps
    // are taken under the lock too.
    std::vector<std::pair<int, int>> swaps;
    std::string focus;
    std::vector<uint16_t> order;
    {
      std::lock_guard<std::mutex> g(m);
      swaps.swap(r.swaps);
      focus = r.focus;
      order = r.order;
    }
    std::vector<Member*> shown;
    for (auto& me : members) {
      if (!granted.count(me->number)) continue;
      std::lock_guard<std::mutex> g(me->pic_m);
      if (me->have_pic && !me->camera_off) shown.push_back(me.get());
    }
    shown = Place(std::move(shown), order, swaps);
    {
      std::lock_guard<std::mutex> g(m);
      r.order.swap(order);
    }
    // The enlarged member goes first; the others keep their places' order.
    bool focused = false;
    for (size_t i = 0; i < shown.size() && !focus.empty(); ++i)
      if (shown[i]->number == focus) {
        std::rotate(shown.begin(), shown.begin() + i, shown.begin() + i + 1);
        focused = shown.size() > 1;
        break;
      }
    for (auto& me : members) {
      if (!me->ready.load() && me->peer->getConsultFlag()) {
        me->ready_since = std::chrono::steady_clock::now();
        me->ready = true;
        r.need_idr = true;  // a newcomer starts at a key frame with its descriptor
      }
      if (me->wants_key.exchange(false)) r.key_asked = true;
      OpenDesk(me.get());
    }
    std::string key = focused ? "F;" : "";
    for (Member* s : shown)
      key += std::to_string(s->node) + "/" + s->name + ";";
    if (key != r.layout_key) {
      r.layout_key = key;
      const int n = static_cast<int>(shown.size());
      r.tiles = focused ? MosaicFocusLayout(n, cfg.mosaic_width, cfg.mosaic_height)
                        : MosaicLayout(n, cfg.mosaic_width, cfg.mosaic_height);
      r.focused = focused;
      for (size_t i = 0; i < shown.size(); ++i) {
        r.tiles[i].node = shown[i]->node;
        r.tiles[i].name = shown[i]->name;
      }
      r.need_idr = true;
    }
    if (shown.empty()) return;
    if (!r.enc && !OpenEncoder(r)) return;
    const int W = r.ew, H = r.eh;
    r.canvas.resize(static_cast<size_t>(W) * H * 3 / 2);
    uint8_t* cy = r.canvas.data();
    uint8_t* cu = cy + W * H;
    uint8_t* cv = cu + W * H / 4;
    std::memset(cy, 16, static_cast<size_t>(W) * H);
    std::memset(cu, 128, static_cast<size_t>(W) * H / 2);
    for (size_t i = 0; i < shown.size(); ++i) {
      const MosaicTile& t = r.tiles[i];
      Member* me = shown[i];
      std::lock_guard<std::mutex> g(me->pic_m);
      const int w = me->pw, h = me->ph;
      const uint8_t* s = me->pic.data();
      // The picture keeps its proportions in its tile; what it leaves free stays black.
      const corvane::AspectRect f = corvane::FitAspect(w, h, t.width, t.height);
      if (f.width <= 0) continue;
      const int x = t.x + f.x, y = t.y + f.y;
      libyuv::I420Scale(s, w, s + w * h, w / 2, s + w * h + w * h / 4, w / 2, w, h, cy + y * W + x, W,
                        cu + (y / 2) * (W / 2) + x / 2, W / 2, cv + (y / 2) * (W / 2) + x / 2, W / 2, f.width,
                        f.height, libyuv::kFilterBilinear);
    }
    x264_picture_t pic, out;
    x264_picture_init(&pic);
    pic.img.i_csp = X264_CSP_I420;
    pic.img.i_plane = 3;
    pic.img.plane[0] = cy;
    pic.img.plane[1] = cu;
    pic.img.plane[2] = cv;
    pic.img.i_stride[0] = W;
    pic.img.i_stride[1] = pic.img.i_stride[2] = W / 2;
    pic.i_pts = r.pts++;
    const auto now = std::chrono::steady_clock::now();
    const bool answer = !r.need_idr && r.key_asked && MosaicKeyRequestDue(now, r.last_key, r.last_asked_key);
    pic.i_type = r.need_idr || answer ? X264_TYPE_IDR : X264_TYPE_AUTO;
    r.need_idr = false;
    x264_nal_t* nals = nullptr;
    int nn = 0;
    const int size = x264_encoder_encode(r.enc, &nals, &nn, &pic, &out);
    if (size <= 0 || nn <= 0) return;
    frames++;
    const uint32_t tick = corvane::TickMs();
    if (out.b_keyframe) {
      // Any key frame answers what was asked for.
      r.last_key = now;
      if (answer || r.key_asked) r.last_asked_key = now;  // a periodic one that answers counts too
      r.key_asked = false;
      const std::string d = MosaicDescriptor(r.tiles, r.focused);
      SendVideo(members, reinterpret_cast<const uint8_t*>(d.data()), d.size(), tick, E_UNKOWN);
    }
    // x264 keeps the NAL payloads of one frame contiguous.
    SendVideo(members, nals[0].p_payload, static_cast<size_t>(size), tick, out.b_keyframe ? E_X264 : E_BPG);
  }

  void MosaicLoop() {
    const auto period = std::chrono::microseconds(1000000 / std::max(1, cfg.fps));
    auto next = std::chrono::steady_clock::now();
    uint64_t loops = 0;
    while (running.load()) {
      const int64_t t0 = ThreadCpuMicros();
      std::vector<std::string> names;
      {
        std::lock_guard<std::mutex> g(m);
        for (auto& r : rooms)
          names.push_back(r.first);
      }
      for (const auto& name : names) {
        std::vector<std::shared_ptr<Member>> members;
        std::set<std::string> granted;
        RoomMedia* r;
        {
          std::lock_guard<std::mutex> g(m);
          auto it = rooms.find(name);
          if (it == rooms.end()) continue;
          r = &it->second;
          for (auto& kv : r->members)
            members.push_back(kv.second);
          for (const auto& kv : r->shown)
            if (kv.second) granted.insert(kv.first);
        }
        // Only this thread touches a room's encoder state; rooms are erased by this thread too.
        MosaicRoom(*r, members, granted);
      }
      {
        std::lock_guard<std::mutex> g(m);
        for (auto it = rooms.begin(); it != rooms.end();)
          it = it->second.members.empty() && it->second.closing ? rooms.erase(it) : std::next(it);
      }
      cpu_us += ThreadCpuMicros() - t0;
      if (++loops % (10 * std::max(1, cfg.fps)) == 0)
        printf(
            "media: received %llu bytes, decoded %llu pictures, sent %llu mosaics (%llu bytes), %llu audio "
            "and %llu desk messages forwarded\n",
            (unsigned long long)rbytes.load(), (unsigned long long)decoded.load(),
            (unsigned long long)frames.load(), (unsigned long long)vbytes.load(),
            (unsigned long long)afwd.load(), (unsigned long long)dfwd.load());
      next += period;
      std::unique_lock<std::mutex> l(wake_m);
      wake.wait_until(l, next, [&] { return !running.load(); });
    }
  }
};

bool SpeakerRanksBefore(const SpeakerCandidate& a, const SpeakerCandidate& b) {
  if (a.speaking != b.speaking) return a.speaking > b.speaking;
  if (a.level != b.level) return a.level > b.level;
  return a.node < b.node;
}

bool ParseAudioPacket(const uint8_t* p, size_t n, AudioPacketView* out) {
  if (!p || n < kAudioHeader + 8 || n - kAudioHeader > kMaxAudioFrame) return false;
  const uint8_t* f = p + kAudioHeader;
  const uint32_t len = uint32_t(f[0]) << 24 | uint32_t(f[1]) << 16 | uint32_t(f[2]) << 8 | f[3];
  if (len > 2048 || len + 8 != n - kAudioHeader) return false;  // not one whole AudioFrame
  out->node = static_cast<uint16_t>(p[0] | p[1] << 8);
  out->level = p[2];
  out->speaking = p[3];
  out->number = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
  out->frame = f;
  out->frame_len = n - kAudioHeader;
  return true;
}

// A member's key-frame request is answered once the last key frame is kMosaicAskedKeyAfter old
// and the last answered request kMosaicAskedKeyEvery ago.
bool MosaicKeyRequestDue(std::chrono::steady_clock::time_point now,
                         std::chrono::steady_clock::time_point lastKey,
                         std::chrono::steady_clock::time_point lastAskedKey) {
  const std::chrono::steady_clock::time_point none{};
  return (lastKey == none || now - lastKey >= kMosaicAskedKeyAfter) &&
         (lastAskedKey == none || now - lastAskedKey >= kMosaicAskedKeyEvery);
}

// Tiles are 16:9 (the shape of every member's picture), each as large as its grid cell allows;
// the rows stand together in the middle of the canvas and a last row that is not full is centred,
// so three members show as two above and one centred below.
std::vector<MosaicTile> MosaicLayout(int n, int w, int h) {
  std::vector<MosaicTile> tiles;
  if (n <= 0 || w <= 0 || h <= 0) return tiles;
  int cols = 1;
  while (cols * cols < n)
    cols++;
  const int rows = (n + cols - 1) / cols;
  const corvane::AspectRect cell = corvane::FitAspect(16, 9, w / cols, h / rows);
  const int tw = cell.width, th = cell.height;
  if (tw <= 0) return tiles;
  const int top = ((h - rows * th) / 2) & ~1;
  for (int i = 0; i < n; ++i) {
    const int row = i / cols;
    const int inRow = std::min(cols, n - row * cols);
    MosaicTile t;
    t.x = (((w - inRow * tw) / 2) & ~1) + (i % cols) * tw;
    t.y = top + row * th;
    t.width = tw;
    t.height = th;
    tiles.push_back(t);
  }
  return tiles;
}

std::vector<MosaicTile> MosaicFocusLayout(int n, int w, int h) {
  if (n <= 1 || w <= 0 || h <= 0) return MosaicLayout(n, w, h);
  std::vector<MosaicTile> tiles(n);
  const int side = (w / 4) & ~1;
  // The enlarged member: the largest 16:9 tile left of the column, in the middle of the height.
  const corvane::AspectRect big = corvane::FitAspect(16, 9, w - side, h);
  tiles[0].x = big.x;
  tiles[0].y = big.y;
  tiles[0].width = big.width;
  tiles[0].height = big.height;
  // The others, 16:9, one above the other in the column.
  const corvane::AspectRect small = corvane::FitAspect(16, 9, side, std::max(2, h / (n - 1)));
  for (int i = 1; i < n; ++i) {
    tiles[i].x = w - side + small.x;
    tiles[i].y = (i - 1) * small.height;
    tiles[i].width = small.width;
    tiles[i].height = small.height;
  }
  return tiles;
}

std::string MosaicDescriptor(const std::vector<MosaicTile>& tiles, bool enlarged) {
  const size_t n = std::min<size_t>(tiles.size(), 25);
  std::string d(6 + 44 * n, '\0');
  d[3] = 1;
  d[4] = static_cast<char>(enlarged ? 0x99 : 0x19);
  d[5] = static_cast<char>(n);
  for (size_t i = 0; i < n; ++i) {
    char* e = &d[6 + 44 * i];
    const MosaicTile& t = tiles[i];
    auto put16 = [&](int off, int v) {
      e[off] = static_cast<char>((v >> 8) & 0xFF);
      e[off + 1] = static_cast<char>(v & 0xFF);
    };
    e[0] = 2;
    put16(1, t.node);
    put16(4, t.width);
    put16(6, t.height);
    put16(8, t.x);
    put16(10, t.y);
    std::memcpy(e + 12, t.name.data(), std::min<size_t>(t.name.size(), 15));
  }
  return d;
}

MediaServer::MediaServer() : impl_(new Impl) {}

MediaServer::~MediaServer() {
  Stop();
}

bool MediaServer::Start(const MediaConfig& config, std::string* error) {
  if (config.mosaic_width < 64 || config.mosaic_height < 64 || config.mosaic_width > 1920 ||
      config.mosaic_height > 1080 || (config.mosaic_width & 1) || (config.mosaic_height & 1) ||
      config.fps < 1 || config.fps > 60) {
    *error = "mosaic size or rate out of range";
    return false;
  }
  impl_->cfg = config;
  if (!config.impair.empty() && !Tessal_ParseImpairment(config.impair, &impl_->imp)) {
    *error = "malformed impairment \"" + config.impair + "\"";
    return false;
  }
  impl_->running = true;
  if (config.audio_thread) impl_->audio_thread = std::thread(&Impl::AudioLoop, impl_.get());
  impl_->mosaic_thread = std::thread(&Impl::MosaicLoop, impl_.get());
  printf("media: mosaic %dx%d at %d pictures a second\n", config.mosaic_width, config.mosaic_height,
         config.fps);
  return true;
}

void MediaServer::Stop() {
  if (!impl_->running.exchange(false)) return;
  impl_->wake.notify_all();
  if (impl_->audio_thread.joinable()) impl_->audio_thread.join();
  if (impl_->mosaic_thread.joinable()) impl_->mosaic_thread.join();
  std::map<std::string, RoomMedia> gone;
  {
    std::lock_guard<std::mutex> g(impl_->m);
    gone.swap(impl_->rooms);
  }
}

void MediaServer::AudioRound() {
  if (impl_->running.load() && !impl_->cfg.audio_thread) impl_->AudioTick();
}

uint16_t MediaServer::Join(const std::string& room, const std::string& number, uint16_t node_id,
                           const std::string& name, const std::string& peer_ip) {
  if (!impl_->running.load()) return 0;
  auto me = impl_->MakeMember(room, number, node_id, name, peer_ip);
  if (!me) return 0;
  const uint16_t port = me->peer->GetLocalPort();
  std::shared_ptr<Member> old;
  {
    std::lock_guard<std::mutex> g(impl_->m);
    RoomMedia& r = impl_->rooms[room];
    r.closing = false;
    auto& slot = r.members[number];
    old = slot;
    slot = me;
  }
  printf("media: %s (node %u) of room %s on port %u\n", number.c_str(), node_id, room.c_str(), port);
  return port;  // `old` (a previous peer of the same member) goes here, outside the lock
}

void MediaServer::Leave(const std::string& room, const std::string& number) {
  std::shared_ptr<Member> old;
  {
    std::lock_guard<std::mutex> g(impl_->m);
    auto r = impl_->rooms.find(room);
    if (r == impl_->rooms.end()) return;
    auto it = r->second.members.find(number);
    if (it == r->second.members.end()) return;
    old = it->second;
    r->second.members.erase(it);
    r->second.shown.erase(number);
    r->second.closing = r->second.members.empty();
  }
  printf("media: %s left room %s\n", number.c_str(), room.c_str());
}

void MediaServer::SetShown(const std::string& room, const std::string& number, bool shown) {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->rooms[room].shown[number] = shown;
}

void MediaServer::SetDeskSenders(const std::string& room, const std::set<std::string>& numbers) {
  std::lock_guard<std::mutex> g(impl_->m);
  RoomMedia& r = impl_->rooms[room];
  r.desk_senders = numbers;
  r.desk_former.insert(numbers.begin(), numbers.end());
}

void MediaServer::SwapPositions(const std::string& room, int a, int b) {
  std::lock_guard<std::mutex> g(impl_->m);
  auto r = impl_->rooms.find(room);
  if (r == impl_->rooms.end() || a == b || r->second.swaps.size() >= 64) return;
  r->second.swaps.emplace_back(a, b);
}

MediaRoster::FocusChange MediaServer::SetFocus(const std::string& room, const std::string& number) {
  FocusChange c;
  std::lock_guard<std::mutex> g(impl_->m);
  auto r = impl_->rooms.find(room);
  if (r == impl_->rooms.end()) return c;
  RoomMedia& rm = r->second;
  c.previous = rm.focus;
  rm.focus = number.empty() || !rm.members.count(number) ? std::string() : number;
  c.focused = rm.focus;
  // The sizes follow the shown count of the last mosaic (the enlarged member among them).
  const int n = std::max<int>(1, static_cast<int>(rm.order.size()));
  const int w = impl_->cfg.mosaic_width, h = impl_->cfg.mosaic_height;
  const auto grid = MosaicLayout(n, w, h);
  const auto big = MosaicFocusLayout(n, w, h);
  if (!c.focused.empty() && n > 1) {
    c.focused_w = big[0].width;
    c.focused_h = big[0].height;
  } else if (!c.focused.empty()) {
    c.focused_w = grid[0].width;
    c.focused_h = grid[0].height;
  }
  if (!c.previous.empty()) {
    const MosaicTile& t = !c.focused.empty() && n > 1 ? big[1] : grid[0];
    c.previous_w = t.width;
    c.previous_h = t.height;
  }
  printf("media: room %s enlarges \"%s\" (before \"%s\")\n", room.c_str(), c.focused.c_str(),
         c.previous.c_str());
  return c;
}

MediaStats MediaServer::Stats() const {
  MediaStats s;
  s.frames_encoded = impl_->frames.load();
  s.bytes_sent_video = impl_->vbytes.load();
  s.bytes_sent_audio = impl_->abytes.load();
  s.bytes_recv = impl_->rbytes.load();
  s.audio_forwarded = impl_->afwd.load();
  s.desk_forwarded = impl_->dfwd.load();
  s.desk_refused = impl_->desk_refused.load();
  s.pictures_decoded = impl_->decoded.load();
  s.mosaic_cpu_ms = impl_->cpu_us.load() / 1000.0;
  std::lock_guard<std::mutex> g(impl_->m);
  for (const auto& r : impl_->rooms)
    for (const auto& kv : r.second.members) {
      s.handshakes_refused +=
          KpRtc_GetStats(Protocol_Transport(kv.second->peer.get())).route_handshake_refused;
      s.audio_received += kv.second->peer->GetAudioReceived();
    }
  return s;
}

}  // namespace zovavir
