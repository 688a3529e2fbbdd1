// zovavir-server's media side: one transport peer (CProtocol) per member of a room.
//
// Audio is forwarded per pipe, never mixed: every 20 ms the server takes one packet from each
// member, picks at most four speakers of the room by their speaking status and level, and sends
// each of them to every other member on a pipe of its own, with the speaker's node id as the
// sender. Desk messages go unchanged to the other members. Camera pictures are decoded, composed
// into one mosaic per room (a grid of the members the room shows, each picture kept in proportion), encoded
// once with x264 and sent to every member; a tile descriptor goes before each key frame, and a member whose
// transport has just become ready gets a key frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zovavir/media_roster.h"

namespace zovavir {

struct MediaConfig {
  int mosaic_width = 1280;
  int mosaic_height = 720;
  int fps = 25;
  // Impairment of every outgoing datagram of the media peers ("loss=5,delay=20", empty = none).
  std::string impair;
  // The audio rounds run every 20 ms on a thread of their own; false: only when AudioRound is
  // called (tests that order packets against the rounds).
  bool audio_thread = true;
};

// One decoded camera tile as placed in the mosaic (also what the descriptor lists).
struct MosaicTile {
  uint16_t node = 0;
  int x = 0, y = 0, width = 0, height = 0;
  std::string name;
};
// The grid for n shown members on a w x h canvas: 16:9 tiles in the given order, even-aligned, the
// rows centred in the canvas and a last row that is not full centred in its row.
std::vector<MosaicTile> MosaicLayout(int n, int w, int h);
// The layout with one member enlarged: tile 0 is the largest 16:9 tile left of a column on the right
// (a quarter of the width), where the others stand one above the other, each 16:9.
std::vector<MosaicTile> MosaicFocusLayout(int n, int w, int h);
// The descriptor of a mosaic: start code, NAL 0x19, count and one 44-byte entry per tile. With
// `enlarged` the NAL byte carries the layout-mode bit (0x80): the first tile is the enlarged one.
std::string MosaicDescriptor(const std::vector<MosaicTile>& tiles, bool enlarged = false);

// A key frame a member asked for (its pipe dropped late pictures) is made once the mosaic's last
// key frame is kMosaicAskedKeyAfter old, and at most once per kMosaicAskedKeyEvery (the mosaic's
// own key-frame interval): one encoder serves the whole room, so a member on a lossy path gets its
// key frame a second after the last one (never later than the mosaic's own next one) but cannot
// make the room's key frames come more often than in a clean run (a periodic key frame that answers a waiting
// request counts as one asked for). Times of none are the clock's epoch. How these relate to the
// pipe's re-ask and the other encoders' spacing: kKeyRequestEvery in platform/pipes/src/Sluice.cpp.
constexpr std::chrono::milliseconds kMosaicAskedKeyAfter{1000};
constexpr std::chrono::milliseconds kMosaicAskedKeyEvery{2000};
bool MosaicKeyRequestDue(std::chrono::steady_clock::time_point now,
                         std::chrono::steady_clock::time_point lastKey,
                         std::chrono::steady_clock::time_point lastAskedKey);

// One audio packet as a member sends it: the 8-byte header (node id, level, speaking status,
// number) and one AudioFrame (payload length N, final range, N Opus bytes, N <= 2048).
struct AudioPacketView {
  uint16_t node = 0;
  uint8_t level = 0, speaking = 0;
  uint32_t number = 0;
  const uint8_t* frame = nullptr;  // the AudioFrame
  size_t frame_len = 0;
};
bool ParseAudioPacket(const uint8_t* p, size_t n, AudioPacketView* out);

// A member heard in one 20 ms round, as its packet reported itself.
struct SpeakerCandidate {
  uint16_t node = 0;
  uint8_t level = 0, speaking = 0;
};
// The order in which heard members become the room's speakers: speaking ones first, then the
// louder, then the lower node id. The caller forwards the first four.
bool SpeakerRanksBefore(const SpeakerCandidate& a, const SpeakerCandidate& b);

struct MediaStats {
  uint64_t frames_encoded = 0, bytes_sent_video = 0, bytes_sent_audio = 0, bytes_recv = 0;
  uint64_t audio_forwarded = 0, desk_forwarded = 0, pictures_decoded = 0;
  uint64_t desk_refused = 0;  // desk pictures from members without the right, bad resolutions
  double mosaic_cpu_ms = 0;   // thread CPU time spent decoding, composing and encoding
  // Hand-shakes the media peers of the members now in rooms refused: sent from a host other than
  // the member's signalling connection, or from a new address once the session was established.
  uint64_t handshakes_refused = 0;
  // Voice packets the transports of the members now in rooms have taken in, before the audio
  // rounds pull them.
  uint64_t audio_received = 0;
};

class MediaServer : public MediaRoster {
 public:
  MediaServer();
  ~MediaServer() override;
  bool Start(const MediaConfig& config, std::string* error);
  void Stop();

  uint16_t Join(const std::string& room, const std::string& number, uint16_t node_id, const std::string& name,
                const std::string& peer_ip) override;
  void Leave(const std::string& room, const std::string& number) override;
  void SetShown(const std::string& room, const std::string& number, bool shown) override;
  void SetDeskSenders(const std::string& room, const std::set<std::string>& numbers) override;
  void SwapPositions(const std::string& room, int a, int b) override;
  FocusChange SetFocus(const std::string& room, const std::string& number) override;

  MediaStats Stats() const;
  // One audio round now: every member's next packet is taken and forwarded. For a server started
  // without its audio thread.
  void AudioRound();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zovavir
