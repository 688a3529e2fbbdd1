// Framlo, the screen codec: turns captured desktop frames into desk records and records back into
// I420 pictures.
//
// Two implementations of each side: an H.264 codec for whole frames (type 0, with paced playout on
// the viewer side) and a tile codec that sends only the changed rectangles of the screen, each as a
// stand-alone HEVC picture (type 1). Nothing here talks to the network.
//
// Records handed to the send callback (byte layouts):
//   resolution record, 4 bytes:  width u16 LE, height u16 LE (low 16 bits)
//   H.264 packet:                timestamp u32 BE, then every NAL unit of one frame (Annex B)
//   tile packet:                 timestamp u32 BE, flags u8, tile x u16 LE, tile y u16 LE,
//                                [cursor x u16 LE, cursor y u16 LE]   when flags bit 3,
//                                [screen w u16 LE, screen h u16 LE]   when flags bit 2,
//                                tile data (see tilecodec.h)
//     flags: bit 0 first tile of an update, bit 1 last tile, bit 2 screen size present,
//            bit 3 cursor present. Bits 2 and 3 appear only on a first tile.
//   cursor-only packet, 13 bytes: a tile packet with flags 0x0B, tile position 0, 0 and no data.
//
// Threads: the send callback runs on the thread calling Encode; the show-image callback runs on the
// H.264 decoder's playout thread, or inside the tile decoder's Decode. Pictures passed to the
// show-image callback are I420 (Y, then U and V at half width and height) owned by the decoder
// and valid only during the call. No exception leaves the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#define FRAMLO_API __attribute__((visibility("default")))

// Receives every record an encoder produces; `data` is valid only during the call.
typedef void (*DeskSendCallback)(unsigned char* data, unsigned int len, bool isFrameData, bool bpgMode,
                                 bool keyOrFull, bool lastOfFrame, void* user);
// Receives every decoded picture.
typedef void (*DeskShowImageCallback)(unsigned char* i420, int cursorX, int cursorY, int width, int height,
                                      uint32_t timestamp, void* user);

enum DeskEncoderTypeE : int { DESK_ENCODER_X264 = 0, DESK_ENCODER_BPG = 1 };
enum DeskDecoderTypeE : int { DESK_DECODER_X264 = 0, DESK_DECODER_BPG = 1 };

// Sizes and flags of the records.
constexpr unsigned kDeskResolutionRecordSize = 4;
constexpr unsigned kDeskX264HeaderSize = 4;
constexpr unsigned kDeskTileHeaderMin = 9;
constexpr unsigned kDeskTileHeaderMax = 17;
constexpr unsigned kDeskCursorPacketSize = 13;
constexpr uint8_t kDeskTileFirst = 0x01;
constexpr uint8_t kDeskTileLast = 0x02;
constexpr uint8_t kDeskTileSize = 0x04;
constexpr uint8_t kDeskTileCursor = 0x08;

// A callback with its user pointer, read and replaced as one pair.
template <typename Fn>
class DeskCallbackSlot {
 public:
  DeskCallbackSlot() = default;
  DeskCallbackSlot(const DeskCallbackSlot& other) : fn_(other.Get().first), user_(other.Get().second) {}
  DeskCallbackSlot& operator=(const DeskCallbackSlot& other) {
    if (this != &other) {
      const auto pair = other.Get();
      Set(pair.first, pair.second);
    }
    return *this;
  }
  void Set(Fn fn, void* user) {
    std::lock_guard<std::mutex> lock(lock_);
    fn_ = fn;
    user_ = user;
  }
  std::pair<Fn, void*> Get() const {
    std::lock_guard<std::mutex> lock(lock_);
    return {fn_, user_};
  }

 private:
  mutable std::mutex lock_;
  Fn fn_ = nullptr;
  void* user_ = nullptr;
};

class FRAMLO_API DeskEncoder {
 public:
  DeskEncoder();
  DeskEncoder(const DeskEncoder& other);
  DeskEncoder& operator=(const DeskEncoder& other);
  virtual ~DeskEncoder();

  // Prepares the encoder for frames of width x height; false when the coding library cannot start.
  virtual bool Init(int mode, int width, int height) = 0;
  // Encodes one frame of packed 24-bit pixels (blue, green, red; rows top-down, stride width x 3).
  // A timestamp of 0 stands for the current millisecond tick. False when no record was produced.
  virtual bool Encode(unsigned char* pixels, int cursorX, int cursorY, int width, int height,
                      unsigned int timestamp) = 0;
  virtual int SetQp(int qp) = 0;
  virtual void ForceKeyFrame() = 0;

  // Stores the callback and its user pointer, replacing earlier ones.
  void SetSendCallback(DeskSendCallback fn, void* user);

 protected:
  void SendDeskEncodeData(unsigned char* data, unsigned int len, bool keyOrFull, bool bpgMode,
                          bool lastOfFrame);
  void SendDeskResolution(int width, int height, bool bpgMode);

 private:
  DeskCallbackSlot<DeskSendCallback> m_send;
};

class FRAMLO_API DeskDecoder {
 public:
  DeskDecoder();
  DeskDecoder(const DeskDecoder& other);
  DeskDecoder& operator=(const DeskDecoder& other);
  virtual ~DeskDecoder();

  // Prepares pictures of up to width x height; false when the decoding library cannot start.
  virtual bool Init(int width, int height) = 0;
  // Takes exactly one H.264 packet or tile packet as the encoder produced it. Malformed records
  // are dropped with a log line. For the H.264 decoder, (nullptr, 0) empties the playout queue.
  virtual void Decode(const void* data, int len) = 0;

  void SetShowImageCallback(DeskShowImageCallback fn, void* user);

 protected:
  void ShowDecodeImage(unsigned char* i420, int cursorX, int cursorY, int width, int height,
                       uint32_t timestamp);

 private:
  DeskCallbackSlot<DeskShowImageCallback> m_show;
};

// 0: H.264, 1: tiles; any other value gives an empty pointer.
FRAMLO_API std::shared_ptr<DeskEncoder> CreateDeskEncoder(DeskEncoderTypeE type);
FRAMLO_API std::shared_ptr<DeskDecoder> CreateDeskDecoder(DeskDecoderTypeE type);

// A tile packet header as read from the wire.
struct DeskBpgTileHeader {
  uint32_t timestamp = 0;
  uint8_t flags = 0;
  int x = 0, y = 0;
  bool hasCursor = false, hasSize = false;
  int cursorX = 0, cursorY = 0;
  int screenWidth = 0, screenHeight = 0;
  unsigned headerLength = 0;  // 9, 13 or 17
};

// Reads the header of a tile packet of `len` bytes. Returns false when the packet is shorter than
// its flags say. On a later tile (bit 0 clear) bits 2 and 3 are ignored and the header is 9 bytes.
FRAMLO_API bool ParseDeskBpgTileHeader(const uint8_t* data, size_t len, DeskBpgTileHeader* out);
