// Audio path: Opus encoding of the host's 20 ms blocks, the speaking status and level carried in
// every packet, per-pipe decoding with one packet of lag and in-band FEC, delivery of decoded
// blocks to the host, and the current-speaker list (emMsgType 68).
#include <opus/opus.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "codecext/opus_ext.h"
#include "sdk_media.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 3840;  // 20 ms of 48 kHz 16-bit stereo
// COpusDecoder::Decode rejects payload lengths above the same 2048, so raising this value alone
// would make receivers refuse the larger frames.
constexpr int kMaxPayload = 2048;
constexpr size_t kMaxEncodeBlocks = 50;    // "eaudio": one second
constexpr size_t kMaxDecodedBlocks = 100;  // "raudio": two seconds

// State of one receive pipe. The mutex covers codec, out and last_sender, while reset and started
// are atomics so that SDK_Audio_ResetDecoders can set them without waiting for a decode in
// progress.
struct Decoder {
  std::mutex m;
  std::atomic<int> reset{0}, started{0};
  COpusDecoder codec;
  std::vector<uint8_t> out;
  // Feeds the log line about a changed sender; a change by itself does not reopen the codec.
  uint16_t last_sender = 0;
};

// State shared by the module's threads. enc_m guards enc_q, recv_m guards recv_q, and spk_m guards
// heard and the last_* and speaking_reported fields. initialised doubles as the run flag that both
// worker loops test.
struct AudioModule {
  std::atomic<int> initialised{0};
  int channels = 2;
  int pipes = 2;
  OpusEncoder* enc = nullptr;
  std::mutex enc_m;
  std::condition_variable enc_cv;
  std::deque<std::vector<uint8_t>> enc_q;
  std::thread enc_t, recv_t;
  std::mutex recv_m;
  std::condition_variable recv_cv;
  std::deque<std::pair<int, std::vector<uint8_t>>> recv_q;
  Decoder dec[4];
  std::atomic<uint8_t> level{0};
  // Speaking state (written by the encode thread's send, read by pulls).
  std::atomic<int> voice{0}, silence{0}, status{0};
  std::mutex spk_m;
  std::map<uint16_t, int> heard;
  uint8_t last_count = 0;
  uint16_t last_ids[4] = {0, 0, 0, 0};
  int last_status = 0;
  bool speaking_reported = false;
  uint32_t last_change = 0;
};

AudioModule g_audio;

// Builds the 10-byte record: the count, a zero byte, then four 16-bit ids in host byte order. The
// own id goes after the remote ones and is left out when four are already listed. With remote ids
// 5 and 9, own id 7 and speaking_reported set, the record holds count 3 and ids 5, 9, 7, 0.
void PushSpeakers() {
  // Caller holds spk_m.
  uint8_t rec[10] = {0};
  uint8_t cnt = g_audio.last_count;
  uint16_t ids[4];
  std::memcpy(ids, g_audio.last_ids, sizeof ids);
  stTVPhoneDev* dev = g_pTVPhoneDev;
  const uint16_t own = dev ? dev->node_id : 0;
  if (cnt < 4 && g_audio.speaking_reported) ids[cnt++] = own;
  rec[0] = cnt;
  std::memcpy(rec + 2, ids, 8);
  printf("spk_info:: push=>cnt=%d; nodeid .%d-%d-%d-%d; myid=%d\n", cnt, ids[0], ids[1], ids[2], ids[3], own);
  SDK_MsgRouter_Push(emMsgType_CurSpeakerIdInfo, nullptr, 0, 0, rec, 10);
}

// Encodes one block and sends it behind an 8-byte header: payload length, then the encoder's final
// range, both big-endian. Decode relies on this layout at the other end. Runs on the encode thread
// with no queue lock held.
void EncodeAndSend(const uint8_t* block) {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  if (!dev || !dev->media_running.load()) return;
  uint8_t pkt[8 + kMaxPayload];
  const int16_t* pcm = reinterpret_cast<const int16_t*>(block);
  int n;
  {
    opus_kp_note_frame(pcm, 960, g_audio.channels);
    n = opus_encode(g_audio.enc, pcm, 960, pkt + 8, kMaxPayload);
  }
  if (n <= 0) {
    printf("audio encoder fail \n");
    return;
  }
  opus_uint32 range = 0;
  opus_encoder_ctl(g_audio.enc, OPUS_GET_FINAL_RANGE(&range));
  for (int i = 0; i < 4; ++i) {
    // A payload of 300 bytes (0x12C) gives length bytes 0, 0, 1, 44.
    pkt[i] = static_cast<uint8_t>(uint32_t(n) >> (24 - 8 * i));
    pkt[4 + i] = static_cast<uint8_t>(range >> (24 - 8 * i));
  }
  // Stored after the encode, so SDK_Audio_Level returns the value read for the latest block
  // encoded.
  g_audio.level = g_get_cur_pak_Q8();
  SDK_Udp_SendMedia(pkt, n + 8, kMediaKindAudio, 0, SDK_Tick(), 2);
}

void EncProc() {
  SDK_ThreadBanner("sdk_tvp_audio", "SDK_Audio_EncProc", __LINE__);
  for (;;) {
    std::vector<uint8_t> b;
    {
      std::unique_lock<std::mutex> l(g_audio.enc_m);
      g_audio.enc_cv.wait(l, [] { return !g_audio.initialised.load() || !g_audio.enc_q.empty(); });
      // The flag is tested before the queue, so on a stop the blocks still waiting are dropped,
      // not encoded.
      if (!g_audio.initialised.load()) break;
      b = std::move(g_audio.enc_q.front());
      g_audio.enc_q.pop_front();
    }
    // Called outside enc_m, so SDK_Audio_PutCaptured does not have to wait for an Opus encode to
    // finish.
    EncodeAndSend(b.data());
  }
  printf("exit SDK_Audio_EncProc thread ..........\n");
}

// Hands decoded blocks to the host from a thread of its own, so a slow callback holds up neither
// the decoder nor the caller of SDK_Audio_OnNetPacket. The buffer passed to the callback is freed
// when the loop iteration ends, so the host must copy what it wants to keep.
void RecvProc() {
  SDK_ThreadBanner("sdk_tvp_audio", "SDK_Audio_RecvProc", __LINE__);
  for (;;) {
    std::pair<int, std::vector<uint8_t>> r;
    {
      std::unique_lock<std::mutex> l(g_audio.recv_m);
      g_audio.recv_cv.wait(l, [] { return !g_audio.initialised.load() || !g_audio.recv_q.empty(); });
      if (!g_audio.initialised.load()) break;
      r = std::move(g_audio.recv_q.front());
      g_audio.recv_q.pop_front();
    }
    stTVPhoneDev* dev = g_pTVPhoneDev;
    if (dev && dev->audio.audio_cb && r.first < g_audio.pipes)
      dev->audio.audio_cb(r.second.data(), kBlock, r.first, dev->audio.audio_user);
  }
  printf("exit SDK_Audio_RecvProc thread ..........\n");
}

void PushDecoded(int pipe, const uint8_t* block) {
  {
    std::lock_guard<std::mutex> l(g_audio.recv_m);
    // On overflow the whole backlog goes, along with the new block: the host skips about two
    // seconds and resumes near live instead of staying that far behind. The encode queue differs,
    // as it drops just its oldest block.
    if (g_audio.recv_q.size() >= kMaxDecodedBlocks) {
      printf("[mutex]--audio recv rf is full .......");
      g_audio.recv_q.clear();
      return;
    }
    g_audio.recv_q.emplace_back(pipe, std::vector<uint8_t>(block, block + kBlock));
  }
  g_audio.recv_cv.notify_one();
}

// Common path for network packets and recordings. It holds the pipe's mutex throughout and takes
// recv_m inside it through PushDecoded, so code holding recv_m must not call in here.
void Decode(const uint8_t* body, int n, bool lost, int pipe, uint16_t sender) {
  if (pipe < 0 || pipe >= g_audio.pipes) return;
  Decoder& d = g_audio.dec[pipe];
  std::lock_guard<std::mutex> l(d.m);
  if (!g_audio.initialised.load()) {
    printf("audio mdl has been closed !!!\n");
    return;
  }
  if (sender != d.last_sender)
    printf("anti: uid_switch in tvplib !!!=> pipeno=%u; uid switch from %u--->%u\n", pipe, d.last_sender,
           sender);
  d.last_sender = sender;
  // exchange takes the request exactly once. The codec is reopened here, under d.m, and not by the
  // thread that asked, so it cannot be destroyed in the middle of a decode.
  if (d.reset.exchange(0)) {
    printf("[%d]ready to reset audio decoder:..SampleRate=%d\n", pipe, kRate);
    d.codec.Close();
    d.codec.Open(kRate, 1, g_audio.channels, sender);
  }
  // Until a body of at least 3 bytes arrives, packets are ignored, so losses with no body before
  // the stream begins produce no concealment audio.
  if (!d.started.load()) {
    if (n < 3) return;
    d.started = 1;
  }
  // A packet lost on the way carries no body: the decoder is still told, so that it conceals
  // the frame or recovers it from the next packet's redundancy, in the frame's own turn.
  static const uint8_t kNoFrame[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  // Eight zero bytes form a header announcing an empty payload, which passes the length checks in
  // COpusDecoder::Decode and still moves its one-packet lag forward.
  if (lost) {
    body = kNoFrame;
    n = 8;
  } else if (n < 8 || uint32_t(n) != ((uint32_t(body[2]) << 8 | body[3]) + 8u)) {
    // A body is one AudioFrame: its length must match the payload length it announces.
    printf("eaudio: is invalid....: %d; pipe=%d\n", n, pipe);
    return;
  }
  int r = d.codec.Decode(body, n, d.out.data(), static_cast<int>(d.out.size()), lost, sender);
  // A negative result means the codec is closed or refused the header. Reopening discards its
  // history, so the next packet is again held back without output.
  if (r < 0) {
    printf("[%d]Restart opus decoder .......numbytes=%d\n", pipe, n);
    d.codec.Close();
    d.codec.Open(kRate, 1, g_audio.channels, sender);
    return;
  }
  // Zero is normal for the first packet after an open, which is stored until its successor
  // arrives. An Opus decoding error also ends here.
  if (r == 0) return;
  if (n == 9 && !lost) std::memset(d.out.data(), 0, static_cast<size_t>(r));
  // RecvProc announces kBlock bytes to the host and PushDecoded copies that many, so a result of
  // another length must not be queued.
  if (r == kBlock)
    PushDecoded(pipe, d.out.data());
  else
    printf("eaudio: len is error:%d--%d; pipe_num=%d\n", r, kBlock, pipe);
}

}  // namespace

// ---- COpusDecoder ------------------------------------------------------------------------

int COpusDecoder::Open(int rate, int fec, int channels, uint16_t sender) {
  // Closing first lets the same object be reopened without leaking the old decoder. If opening
  // then fails, dec_ stays null and Decode returns -1.
  Close();
  int err = 0;
  if (rate != 8000 && rate != 12000 && rate != 16000 && rate != 24000 && rate != 48000) {
    printf("error freq: %d\n", rate);
    return 1;
  }
  dec_ = opus_decoder_create(rate, channels, &err);
  if (err != OPUS_OK || !dec_) {
    printf("Cannot create decoder: %s\n", opus_strerror(err));
    dec_ = nullptr;
    return 1;
  }
  channels_ = channels;
  slot_len_[0] = slot_len_[1] = 0;
  toggle_ = 0;
  count_ = 0;
  prev_lost_ = false;
  // 20 ms at the chosen rate, 960 samples at 48000 Hz: the length to conceal or recover if a loss
  // comes before a frame has been decoded.
  last_duration_ = rate / 50;
  pcm_.assign(static_cast<size_t>(96000) * channels, 0);
  (void)fec;
  (void)sender;
  return 0;
}

void COpusDecoder::Close() {
  if (dec_) opus_decoder_destroy(dec_);
  dec_ = nullptr;
}

// Stores the new packet and outputs the one before it, so a loss can be repaired from its
// successor. For A, B lost, C, D: A returns 0, the loss of B returns A, C returns B rebuilt from
// C's redundancy, and D returns C. Returns bytes written, 0 for no output, or -1 for a bad call or
// header.
int COpusDecoder::Decode(const uint8_t* frame, int len, uint8_t* out, int capacity, bool lost, uint16_t) {
  if (!dec_ || !frame || len < 8) return -1;
  const uint32_t n = uint32_t(frame[0]) << 24 | uint32_t(frame[1]) << 16 | uint32_t(frame[2]) << 8 | frame[3];
  // The first test bounds the copy into the slot and also keeps n + 8 from wrapping in the second.
  if (n > 2048 || n + 8 > uint32_t(len)) {
    printf("Invalid payload length: %d\n", static_cast<int>(n));
    return -1;
  }
  const int cur = toggle_;
  std::memcpy(slot_[cur], frame + 8, n);
  slot_len_[cur] = lost ? 0 : static_cast<int>(n);
  const bool cur_lost = slot_len_[cur] == 0;
  int result = 0;
  if (count_ > 0) {
    int samples;
    // The held frame is missing, so the new packet is decoded in FEC mode to rebuild it. If the
    // new one is lost too, the null pointer makes Opus conceal instead. C itself stays in its slot
    // and is decoded normally on the next call.
    if (prev_lost_) {
      printf("audio:: opus fec +++\n");
      samples =
          opus_decode(dec_, cur_lost ? nullptr : slot_[cur], slot_len_[cur], pcm_.data(), last_duration_, 1);
    } else {
      const int prev = 1 - cur;
      samples = opus_decode(dec_, slot_len_[prev] ? slot_[prev] : nullptr, slot_len_[prev], pcm_.data(),
                            96000 / 2, 0);
    }
    if (samples < 0) {
      printf("error decoding frame: %s\n", opus_strerror(samples));
    } else {
      // Opus needs the exact duration of the missing audio for FEC and concealment, so the length
      // of the last good frame is remembered. For 960 stereo samples the byte count is 960 * 2 * 2
      // = 3840.
      last_duration_ = samples;
      const int bytes = samples * channels_ * 2;
      if (bytes <= capacity) {
        std::memcpy(out, pcm_.data(), static_cast<size_t>(bytes));
        result = bytes;
      }
    }
  }
  // The state advances even after a decoding error, which keeps the slots in step with the
  // packets.
  prev_lost_ = cur_lost;
  count_++;
  toggle_ = 1 - toggle_;
  return result;
}

// ---- module ------------------------------------------------------------------------------

int SDK_Audio_Init() {
  if (g_audio.initialised.load()) return 0;
  stTVPhoneDev* dev = g_pTVPhoneDev;
  printf("use opus audio codec........\n");
  // One or two channels are accepted from the device; other values, or no device, give stereo.
  // Pipes are clamped to 1 to 4 because dec has four entries.
  g_audio.channels = dev && dev->audio.channels > 0 && dev->audio.channels <= 2 ? dev->audio.channels : 2;
  g_audio.pipes = dev ? std::min(4, std::max(1, dev->audio_pipes)) : 2;
  printf("SampleRate=%d; channels=%d\n", kRate, g_audio.channels);
  for (int i = 0; i < g_audio.pipes; ++i) {
    g_audio.dec[i].codec.Open(kRate, 1, g_audio.channels, 0);
    g_audio.dec[i].out.assign(static_cast<size_t>(96000) * g_audio.channels * 2, 0);
  }
  int err = 0;
  g_audio.enc = opus_encoder_create(kRate, g_audio.channels, OPUS_APPLICATION_AUDIO, &err);
  if (err != OPUS_OK || !g_audio.enc) {
    printf("Cannot create encoder: %s\n", opus_strerror(err));
    return -1;
  }
  OpusEncoder* e = g_audio.enc;
  opus_encoder_ctl(e, OPUS_SET_BITRATE(96000));
  opus_encoder_ctl(e, OPUS_SET_BANDWIDTH(OPUS_AUTO));
  opus_encoder_ctl(e, OPUS_SET_VBR(1));
  opus_encoder_ctl(e, OPUS_SET_VBR_CONSTRAINT(0));
  opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(10));
  // The redundancy requested here is what COpusDecoder uses after a loss. Opus adds it only when
  // the expected loss set below is above zero, so the two settings belong together.
  opus_encoder_ctl(e, OPUS_SET_INBAND_FEC(1));
  opus_encoder_ctl(e, OPUS_SET_FORCE_CHANNELS(OPUS_AUTO));
  opus_encoder_ctl(e, OPUS_SET_DTX(1));
  opus_encoder_ctl(e, OPUS_SET_PACKET_LOSS_PERC(20));
  opus_encoder_ctl(e, OPUS_SET_LSB_DEPTH(16));
  opus_encoder_ctl(e, OPUS_SET_EXPERT_FRAME_DURATION(OPUS_FRAMESIZE_ARG));
  // Must be set before the threads start, since both loops exit when they see zero, and after the
  // codecs are created, since it opens the way for PutCaptured and Decode.
  g_audio.initialised = 1;
  g_audio.recv_t = std::thread(RecvProc);
  g_audio.enc_t = std::thread(EncProc);
  g_audio.recv_t.detach();  // both run for the life of the process
  g_audio.enc_t.detach();
  SDK_Audio_ResetDecBuf();
  return 0;
}

// Clears the flag while holding both queue mutexes, so a worker cannot test its condition and then
// sleep through the notification. The threads are detached: this returns without waiting for them
// to finish.
void SDK_Audio_StopThreads() {
  {
    std::lock_guard<std::mutex> e(g_audio.enc_m);
    std::lock_guard<std::mutex> r(g_audio.recv_m);
    g_audio.initialised = 0;
  }
  g_audio.enc_cv.notify_all();
  g_audio.recv_cv.notify_all();
}

// Accepts exactly one 3840-byte block and returns its length, or 0 if it was refused. The data is
// copied, so the caller may reuse its buffer at once.
int SDK_Audio_PutCaptured(const void* pcm, int len) {
  if (!g_audio.initialised.load() || !pcm || len != kBlock) return 0;
  // Restarts the count that SDK_Audio_UpdateMyStatus keeps while the microphone is muted.
  if (g_pTVPhoneDev) g_pTVPhoneDev->mute_counter = 0;
  const uint8_t* p = static_cast<const uint8_t*>(pcm);
  {
    std::lock_guard<std::mutex> l(g_audio.enc_m);
    // Dropping the oldest block keeps the delay at no more than 50 blocks while still taking the
    // newest sound.
    if (g_audio.enc_q.size() >= kMaxEncodeBlocks) g_audio.enc_q.pop_front();
    g_audio.enc_q.emplace_back(p, p + len);
  }
  g_audio.enc_cv.notify_one();
  return len;
}

// Byte 0 of the record tells whether a body follows; zero reports a loss to Decode. The sender is
// noted as heard before the record is examined, so a lost packet counts too. Id 0 is not noted, as
// it marks an unused place in the list.
void SDK_Audio_OnNetPacket(const uint8_t* record, int len, int pipe, uint16_t sender) {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  if (dev && dev->private_room && dev->role_type != 1) return;
  if (sender != 0) {
    std::lock_guard<std::mutex> l(g_audio.spk_m);
    // The record holds four ids: the first four distinct senders, ascending, are kept.
    if (g_audio.heard.size() < 4 || g_audio.heard.count(sender)) g_audio.heard[sender] = 1;
  }
  if (!record || len < 1) return;
  const bool present = record[0] != 0;
  Decode(record + 1, len - 1, !present, pipe, sender);
}

// Recorded frames start directly at the length header, without the presence byte. They go through
// pipe 0 and so share its codec history with live packets on that pipe.
void SDK_Audio_DecodeRecording(const uint8_t* frame, int len) {
  if (frame && len > 0) Decode(frame, len, false, 0, 0);
}

// Two thresholds with a gap keep the status from flickering. The sixth level of 150 or more
// without one of 120 or less between them turns it on; the 101st quiet level without a loud one
// turns it off. Levels from 121 to 149 change nothing. The cap of 200 stops the counters growing.
void SDK_Audio_UpdateSpeaking(uint8_t level) {
  if (level >= 150) {
    g_audio.voice = std::min(200, g_audio.voice.load() + 1);
    g_audio.silence = 0;
    if (g_audio.voice.load() > 5) g_audio.status = 1;
  } else if (level <= 120) {
    g_audio.voice = 0;
    g_audio.silence = std::min(200, g_audio.silence.load() + 1);
    if (g_audio.silence.load() > 100) g_audio.status = 0;
  }
}

uint8_t SDK_Audio_Level() {
  return g_audio.level.load();
}
uint8_t SDK_Audio_SpeakingStatus() {
  return static_cast<uint8_t>(g_audio.status.load());
}

// Empties heard, which begins a new collection period, so SDK_Audio_CheckSpeakers has to run
// before this to see the senders of the period just ended.
void SDK_Audio_UpdateMyStatus() {
  std::lock_guard<std::mutex> l(g_audio.spk_m);
  g_audio.heard.clear();
  stTVPhoneDev* dev = g_pTVPhoneDev;
  if (dev && dev->mic_muted.load()) {
    // With the microphone muted and no new captured block, 101 calls raise the counter to 101 and
    // the next one clears the speaking state. Without this the status would stay frozen, as no
    // levels arrive to lower it.
    if (dev->mute_counter.load() > 100) {
      g_audio.voice = 0;
      g_audio.silence = 0;
      g_audio.status = 0;
    } else {
      dev->mute_counter++;
    }
  }
  const int st = g_audio.status.load();
  if (st != g_audio.last_status) {
    // Set before PushSpeakers, which reads it to decide whether to add the own id.
    g_audio.speaking_reported = st == 1;
    const uint32_t now = SDK_Tick();
    printf("spk_info:: [%s]----:gap=%u; myself speaking status changed to => %d\n", SDK_AscTime().c_str(),
           now - g_audio.last_change, st);
    g_audio.last_change = now;
    PushSpeakers();
    g_audio.last_status = st;
  }
}

void SDK_Audio_CheckSpeakers() {
  std::lock_guard<std::mutex> l(g_audio.spk_m);
  uint16_t ids[4] = {0, 0, 0, 0};
  uint8_t cnt = 0;
  // The map iterates in ascending id order, so hearing 9 then 5 gives the same 5, 9 as the
  // reverse, and arrival order alone does not trigger a push.
  for (const auto& kv : g_audio.heard) {
    if (cnt == 4) break;
    ids[cnt++] = kv.first;
  }
  if (cnt == g_audio.last_count && std::memcmp(ids, g_audio.last_ids, sizeof(uint16_t) * cnt) == 0) return;
  g_audio.last_count = cnt;
  // Copies the whole zero-filled array, so ids left from a longer earlier list do not reach the
  // record.
  std::memcpy(g_audio.last_ids, ids, sizeof ids);
  PushSpeakers();
}

// Drops undelivered blocks and forgets the speakers without pushing an empty list to the host. The
// codecs keep their state; SDK_Audio_ResetDecoders covers those. recv_m is released before spk_m
// is taken, so the two are not nested.
void SDK_Audio_ResetDecBuf() {
  printf("reset audio decbuf ...\n");
  {
    std::lock_guard<std::mutex> l(g_audio.recv_m);
    g_audio.recv_q.clear();
  }
  std::lock_guard<std::mutex> l(g_audio.spk_m);
  g_audio.heard.clear();
  g_audio.last_count = 0;
  std::memset(g_audio.last_ids, 0, sizeof g_audio.last_ids);
  g_audio.voice = 0;
  g_audio.silence = 0;
  g_audio.status = 0;
  g_audio.last_status = 0;
  g_audio.speaking_reported = false;
}

// Just raises flags; Decode reopens a pipe's codec when its next packet arrives, and then waits
// for a body of at least 3 bytes.
void SDK_Audio_ResetDecoders() {
  for (int i = 0; i < 4; ++i) {
    g_audio.dec[i].reset = 1;
    g_audio.dec[i].started = 0;
  }
}
