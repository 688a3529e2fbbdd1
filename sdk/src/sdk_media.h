// Declarations shared by the SDK's media sources: the UDP media framing and desk queues
// (sdk_net_udp), the media interface's send path (sdk_p2pinterface), the audio path
// (sdk_tvp_audio), the camera encoder (sdk_tvp_x264), video receive and playout
// (sdk_tvp_video), video quality control (sdk_tvp_qos) and the compositor (sdk_tvp_ol).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ostrel/meeting_codes.h"
#include "sdk_internal.h"

// The older builds (kOlderBuild, sdk_internal.h) send audio packets without the level header,
// have a smaller video send buffer, no compositor (every decoded picture goes straight to the
// host) and no message types above 63.

// ---- UDP media framing and desk queues (sdk_net_udp.cpp) -----------------------------------
enum { kMediaKindAudio = 2, kMediaKindVideo = 3, kMediaKindDesk = 4 };
constexpr uint32_t kVideoSendBuffer = kOlderBuild ? 512000 : 1048576;
constexpr uint32_t kAudioSendBuffer = 192000;

// The UDP media socket: bound to a free port (stored as the device record's av_udp_port) and
// the NAT keep-alive sender started; 1 / 0. Close stops the sender and closes the socket.
int SDK_Udp_Start();
void SDK_Udp_Close();
void SDK_DeskQueue_Create();
int SDK_DeskQueue_PushSend(int type, const void* data, int len);
void SDK_DeskQueue_PushRecv(const uint8_t* msg, int len);
// Stopping the workers (run 0) keeps what is queued: a message once accepted waits until the
// media path is ready again. Only the end of a call discards it.
void SDK_DeskQueue_SetRun(int run);
void SDK_DeskQueue_Discard();
// Wakes the send worker after the media path became ready.
void SDK_DeskQueue_Wake();
size_t SDK_DeskQueue_Pending();
// The desk codec in use: 0 H.264, 1 tile, 2 none yet (set by the desk messages sent).
int SDK_Desk_CodecKind();
// Transport frame type and desk codec of a desk message type.
void SDK_Desk_Classify(int type, int* frame_type, int* codec);
// Frames one audio, video or desk frame and hands it to the media interface; 1 sent, 0 dropped.
int SDK_Udp_SendMedia(const void* data, int len, int kind, int frame_type, uint32_t tick, int codec);
// The 8-byte audio packet header.
void SDK_Udp_AudioHeader(uint8_t out[8], uint16_t node, uint8_t level, uint8_t speaking, uint32_t seq);

// ---- media interface (sdk_p2pinterface.cpp) ------------------------------------------------
// kind: 0 video, 1 desk, 2 audio. Returns 1 when handed to the transport.
int SDK_P2PInf_SendData(int kind, const void* data, int len, int frame_type, int codec);
// Tests: every frame the media path sends goes to this function instead of the transport.
typedef void (*SDK_P2PInf_SendHook)(int kind, const uint8_t* data, int len, int frame_type, int codec);
void SDK_P2PInf_SetSendHook(SDK_P2PInf_SendHook fn);
bool SDK_P2PInf_SendVideoWanted();
// True when a desk message handed to the transport now is sent: the media path runs and the
// transport has consulted its peer.
bool SDK_P2PInf_DeskPathReady();
// MyNodeId of a stored route table (bytes 13 and 14, copied as received).
uint16_t SDK_P2PInf_TableNodeId(const uint8_t* table);
// Stops the current transport object, if any (the UDP media socket is being set up again).
void SDK_P2PInf_StopProtocol();
void SDK_P2PInf_OnQualityAdjust(int first, int second, int up);

// ---- audio path (sdk_tvp_audio.cpp) --------------------------------------------------------
int SDK_Audio_Init();
// Ends the encode and playback threads (a process that goes on without the SDK's audio; the
// SDK's own end does not need it). SDK_Audio_Init starts them again.
void SDK_Audio_StopThreads();
int SDK_Audio_PutCaptured(const void* pcm, int len);
// record: presence byte then one AudioFrame.
void SDK_Audio_OnNetPacket(const uint8_t* record, int len, int pipe, uint16_t sender);
// One AudioFrame of the private room's recording, decoded on pipe 0 as a packet from sender 0.
void SDK_Audio_DecodeRecording(const uint8_t* frame, int len);
void SDK_Audio_ResetDecBuf();
void SDK_Audio_ResetDecoders();
void SDK_Audio_UpdateMyStatus();
void SDK_Audio_CheckSpeakers();
uint8_t SDK_Audio_Level();
uint8_t SDK_Audio_SpeakingStatus();
// Updates the speaking status from one packet level (done for every packet sent).
void SDK_Audio_UpdateSpeaking(uint8_t level);

// One pipe's Opus decoder with one packet of lag and in-band FEC.
struct OpusDecoder;
class COpusDecoder {
 public:
  ~COpusDecoder() { Close(); }
  int Open(int rate, int fec, int channels, uint16_t sender);
  // Returns PCM bytes written into out, 0, or -1.
  int Decode(const uint8_t* frame, int len, uint8_t* out, int capacity, bool lost, uint16_t sender);
  void Close();

 private:
  OpusDecoder* dec_ = nullptr;
  int channels_ = 2;
  uint8_t slot_[2][2048];
  int slot_len_[2] = {0, 0};
  int toggle_ = 0;
  uint32_t count_ = 0;
  bool prev_lost_ = false;
  int last_duration_ = 960;
  std::vector<int16_t> pcm_;
};

// ---- camera encoder (sdk_tvp_x264.cpp) ------------------------------------------------------
struct x264_t;
struct KPX264Ladder {
  int vbv;
  int qp;
};
extern const KPX264Ladder QualityLadder[15];
// The rate-control values of a ladder index for an encode width and room kind.
void KPX264_LadderValues(int index, int width, bool vip, int* qp, int* vbv);
// 50 bytes of descriptor: start code, NAL 0x19, count 1, one 44-byte entry.
std::string KPX264_BuildDummyFrame(uint16_t node, uint8_t info, int width, int height, const char* name);

class KPX264Encoder {
 public:
  KPX264Encoder(int width, int height, int csp);
  ~KPX264Encoder();
  int start();
  int stop();
  void putYuvFrame(const void* frame, int len, int info);
  void RequestIdr();
  void SetEnable(bool v);
  void StepQuality(bool up);
  void ChangYuvSize(int w, int h);
  void ResetEncSize(int w, int h);
  void StopTrans();
  bool running() const { return running_.load() != 0; }
  bool enabled() const { return enabled_.load() != 0; }  // false while the camera's flow is closed
  int ladder() const { return index_.load(); }
  int qp() const { return qp_.load(); }
  int vbv() const { return vbv_.load(); }
  // Tests: encodes every queued frame on the caller's thread instead of the encode thread.
  void SetSynchronous(bool v) { sync_ = v; }
  void EncodeQueued();

 private:
  struct Item {
    uint32_t tick;
    int info;
    std::vector<uint8_t> data;
  };
  bool Open(int vbv);
  void Close();
  void Thread();
  void EncodeOne(Item& it);
  std::atomic<int> running_{0}, enabled_{1}, qp_{30}, vbv_{1600}, index_{7}, reconfig_{0};
  int in_w_, in_h_, csp_, enc_w_ = 800, enc_h_ = 600, last_info_ = -1;
  int open_w_ = 0, open_h_ = 0;
  bool sync_ = false;
  x264_t* enc_ = nullptr;
  CSysTools lock_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Item> q_;
  std::thread thread_;
  std::vector<uint8_t> scaled_, out_;
  uint32_t frames_ = 0;
  // A key frame is wanted: the next picture that may be one is coded as one.
  std::atomic<bool> idr_wanted_{false};
  // When the last key frame (asked for or periodic) was coded, on the SDK tick; encode thread.
  uint32_t last_key_tick_ = 0;
  bool have_key_ = false;
};

// Key frames asked for come at least this far after the previous key frame (ms): every request
// of the same loss, and requests from several receivers, make one. How this relates to the
// pipe's re-ask and the other encoders' spacing: kKeyRequestEvery in platform/pipes/src/Sluice.cpp.
constexpr uint32_t kKPX264IdrSpacingMs = 1000;

KPX264Encoder* SDK_Video_Encoder();

// ---- video receive, decode and playout (sdk_tvp_video.cpp) ---------------------------------
struct VideoZone {
  uint16_t node, width, height, x, y;
  uint8_t flags;
  char name[16];
  uint8_t pad;
};
static_assert(sizeof(VideoZone) == 28, "VideoZone is 28 bytes");
// Builds the VideoZone records of a received descriptor (the payload after the 4-byte tick).
// Empty when the descriptor is malformed.
std::vector<uint8_t> SDK_Video_ZonesFromDummy(const uint8_t* p, size_t n, uint16_t own_node);
// True when every zone lies inside a picture of w x h.
bool SDK_Video_ZonesFit(const std::vector<uint8_t>& zones, int w, int h);

struct VideoEntry {
  uint32_t tick = 0, arrival = 0;
  int width = 0, height = 0;
  std::vector<uint8_t> zones, picture;
};
// The pause before playing an entry (ms, before the time since the last play is taken off).
uint32_t VideoBuffer_Pause(uint32_t prev_tick, uint32_t entry_tick, uint32_t newest_tick, uint32_t gap);

class VideoBuffer {
 public:
  // Without its own play thread (tests) pictures are played only by PlayOnce.
  explicit VideoBuffer(bool play_thread = true);
  ~VideoBuffer();
  void Put(uint32_t tick, int w, int h, const uint8_t* zones, int zlen, const uint8_t* pic, int plen);
  void Clear();
  uint32_t GetBufferedTime();
  size_t Size();
  // Tests: plays one entry if one is due; returns the pause it waited (-1 when none).
  int PlayOnce();
  void SetSink(std::function<void(VideoEntry&)> fn) { sink_ = std::move(fn); }
  // The pause the last played entry was given by the pacing rule (ms, before the time since the
  // previous play is taken off and before the 120 ms cap).
  uint32_t LastPause() const { return last_pause_.load(); }

 private:
  void Loop();
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<VideoEntry> list_;
  bool started_ = false;
  uint32_t first_tick_ = 0, last_gap_ = 50, last_put_tick_ = 0, prev_played_ = 0, last_play_ = 0;
  bool have_prev_ = false;
  std::atomic<int> running_{1};
  std::atomic<uint32_t> last_pause_{0};
  std::thread thread_;
  std::function<void(VideoEntry&)> sink_;
};

int SDK_Video_Init();
void SDK_Video_OnNetFrame(const uint8_t* frame, int len);
void SDK_Video_PrepareToTrans(int value);
void SDK_Video_StopTrans();
void SDK_Video_ClearBuffer();
// The received-video mark: set by every frame that arrives, cleared after a relogin.
void SDK_Video_ClearReceived();
bool SDK_Video_Received();
uint32_t SDK_Video_BufferedTime();
// Tests: decodes one received frame (tick + payload) at once, as the decode thread does.
void SDK_Video_DecodeFrame(const uint8_t* frame, int len);
// The decode thread's backlog rule for one frame taken while `queued` frames waited (itself
// included): from 45 on it drops (and sets *drop_mode); dropping ends at a descriptor with tiles
// once the queue has run empty (*drop_mode cleared meanwhile). Descriptors are always decoded.
// Returns true when the frame is to be decoded.
bool SDK_Video_BacklogStep(bool* dropping, int* drop_mode, size_t queued, bool descriptor, int count);

// ---- video quality control (sdk_tvp_qos.cpp) -----------------------------------------------
class CTvpVideoQos {
 public:
  typedef std::function<void(int, int, int)> Callback;
  CTvpVideoQos();
  virtual ~CTvpVideoQos() = default;
  void SetCallback(Callback cb) { cb_ = std::move(cb); }
  void SetMaxLevel(int m);
  void Reset();
  void SetSpeed(int s);
  int GetSpeed();
  // The camera pictures the transport has dropped so far for their age (a running total); the
  // next video check steps the quality down when it has grown. Any thread.
  void SetLiveDrops(uint64_t total) { live_drops_.store(total); }
  void ReportSend(int frame_type, int len, bool is_video, uint32_t queued);
  // The transport closed the camera's flow on the frame just sent: its queue is past about a
  // second of sending. The checks before each frame never see that queue (no frame follows
  // while the flow is closed, and it reopens at half of it), so it counts as a congested check
  // now. On the video send path.
  void ReportFlowClosed(uint32_t queued);
  unsigned qp() const { return qp_; }

  // Video check timing: a check every kCheckMs of sending; a down decision at most every
  // kDownEveryMs; no up decision within the up hold of the last down: kUpHoldMs, doubled up to
  // kUpHoldMaxMs each time a down follows an up within kFailedUpMs (the step tried was too
  // high), back to kUpHoldMs on a down that follows neither an up nor another down within
  // kFailedUpMs.
  static constexpr uint32_t kCheckMs = 500;
  static constexpr uint32_t kDownEveryMs = 1000;
  static constexpr uint32_t kUpHoldMs = 10000;
  static constexpr uint32_t kUpHoldMaxMs = 60000;
  static constexpr uint32_t kFailedUpMs = 5000;
  // The camera queue, in ms of sending at the transport's speed, from which quality goes down.
  static constexpr uint32_t kDownQueueMs = 300;

 private:
  // Why a video check found the stream not getting through (0 when it did).
  enum Congestion { kClear = 0, kQueue, kDrops, kRate, kFlow };
  void CheckVideo(uint32_t queue, bool flow_closed);
  void CheckDesk(uint32_t queue);
  void QualityDown(unsigned step);
  void QualityUp(unsigned step);
  // Camera bytes handed to the transport per ms over the last checks since the last down;
  // -1 while they cover less than kRateWindowMinMs.
  double CodedRate() const;
  std::mutex m_;
  Callback cb_;
  int speed_ = 50;
  unsigned qp_ = 26, up_desk_ = 0;
  uint8_t desk_frames_ = 0;
  int level_ = 1;
  SDK_Elapsed clock_{};
  uint32_t last_check_ = 0;
  bool checked_ = false;
  int up_trend_ = 0;
  uint32_t last_down_ = 0;
  bool downed_ = false;
  int max_level_ = 2;
  unsigned check_count_ = 0;
  uint32_t up_hold_ = kUpHoldMs;
  uint32_t last_up_ = 0;
  bool upped_ = false;
  std::atomic<uint64_t> live_drops_{0};
  uint64_t drops_seen_ = 0;
  // Coded bytes of the video frames since the last check, and per check interval the bytes and
  // the ms it lasted (the last kRateSlots intervals since the last down).
  static constexpr int kRateSlots = 4;
  static constexpr uint32_t kRateWindowMinMs = 1500;
  uint64_t bytes_since_check_ = 0;
  uint64_t slot_bytes_[kRateSlots] = {};
  uint32_t slot_ms_[kRateSlots] = {};
  int slot_next_ = 0;
};

// ---- compositor (sdk_tvp_ol.cpp) -----------------------------------------------------------
int SDK_OL_Init(TVP_VideoCallback cb, void* user, int width, int height);
void SDK_OL_UnInit();
void SDK_OL_UpdateRecvVideo(VideoEntry& e);
int SDK_OL_UpdatePreView(const void* frame, int len);
void SDK_OL_SetIsLine(int v);
void SDK_OL_ReSetPreviewSize(int w, int h);
// Swaps two places of the tile order; false when a place is not below the tile count of the
// last picture given to the host.
bool SDK_OL_SwitchPos(int a, int b);
void SDK_OL_OnLineInfo(const std::string& number, const std::string& name, int node, bool online);
void SDK_OL_UpdateLineInfo(const std::string* number, int node, int status);
void SDK_OL_SyncUserInfo(bool begin);
int SDK_OL_OthersOnLine();
// Tests: runs one pump cycle at once.
void SDK_OL_PumpOnce();
