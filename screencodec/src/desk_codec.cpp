/*
 * Holds what the codecs have in common: the base classes that pass packets and pictures on to the
 * registered callbacks, the factories that pick a codec by type, the I420 conversion, and the
 * parser for the tile header that DeskBpgEncoder writes. Encoders hand their output to the Send
 * methods and decoders to ShowDecodeImage; without a callback the output is dropped.
 */
#include "framlo/desk_codec.h"

#include <libyuv/convert.h>

#include <cstdio>

#include "desk_bpg_decoder.h"
#include "desk_bpg_encoder.h"
#include "desk_common.h"
#include "desk_x264_decoder.h"
#include "desk_x264_encoder.h"

namespace framlo {

// The three planes lie back to back. Example: 6 x 4 has 24 bytes of Y, then U at offset 24 and V
// at offset 30 with 3 x 2 bytes each, 36 in total.
void ConvertDeskFrameToI420(const uint8_t* pixels, int src_stride, uint8_t* i420, int width, int height) {
  const int cw = (width + 1) / 2;
  const int ch = (height + 1) / 2;
  uint8_t* y = i420;
  uint8_t* u = y + static_cast<size_t>(width) * height;
  uint8_t* v = u + static_cast<size_t>(cw) * ch;
  // libyuv's RGB24 is blue, green, red in memory: the byte order of the captured rows.
  libyuv::RGB24ToI420(pixels, src_stride, y, width, u, cw, v, cw, width, height);
}

// With `every` = 100, calls 1, 101 and 201 return true. `every` must not be zero.
bool LogEvery(int& counter, int every) {
  const bool log = counter % every == 0;
  ++counter;
  return log;
}

}  // namespace framlo

DeskEncoder::DeskEncoder() = default;
DeskEncoder::DeskEncoder(const DeskEncoder& other) = default;
DeskEncoder& DeskEncoder::operator=(const DeskEncoder& other) = default;
DeskEncoder::~DeskEncoder() = default;

void DeskEncoder::SetSendCallback(DeskSendCallback fn, void* user) {
  m_send.Set(fn, user);
}

// The literal true marks coded data, as opposed to a resolution record. The encoders reuse the
// buffer behind `data`, so a callback that keeps the bytes must copy them before it returns.
void DeskEncoder::SendDeskEncodeData(unsigned char* data, unsigned int len, bool keyOrFull, bool bpgMode,
                                     bool lastOfFrame) {
  const auto [fn, user] = m_send.Get();
  if (fn) fn(data, len, true, bpgMode, keyOrFull, lastOfFrame, user);
}

// Sends width and height as two little-endian 16-bit values; 1920 becomes the bytes 0x80 0x07. The
// record lives on the stack and is gone once the callback has returned.
void DeskEncoder::SendDeskResolution(int width, int height, bool bpgMode) {
  const auto [fn, user] = m_send.Get();
  if (!fn) return;
  uint8_t record[kDeskResolutionRecordSize];
  framlo::PutU16LE(record, static_cast<unsigned>(width) & 0xFFFF);
  framlo::PutU16LE(record + 2, static_cast<unsigned>(height) & 0xFFFF);
  fn(record, kDeskResolutionRecordSize, false, bpgMode, false, false, user);
}

DeskDecoder::DeskDecoder() = default;
DeskDecoder::DeskDecoder(const DeskDecoder& other) = default;
DeskDecoder& DeskDecoder::operator=(const DeskDecoder& other) = default;
DeskDecoder::~DeskDecoder() = default;

void DeskDecoder::SetShowImageCallback(DeskShowImageCallback fn, void* user) {
  m_show.Set(fn, user);
}

void DeskDecoder::ShowDecodeImage(unsigned char* i420, int cursorX, int cursorY, int width, int height,
                                  uint32_t timestamp) {
  const auto [fn, user] = m_show.Get();
  if (fn) fn(i420, cursorX, cursorY, width, height, timestamp, user);
}

std::shared_ptr<DeskEncoder> CreateDeskEncoder(DeskEncoderTypeE type) {
  // The switch works on the int value, so a number outside the known types ends in the default
  // branch and yields a null pointer, which the caller has to check for.
  switch (static_cast<int>(type)) {
    case DESK_ENCODER_X264:
      return std::make_shared<framlo::DeskX264Encoder>();
    case DESK_ENCODER_BPG:
      return std::make_shared<framlo::DeskBpgEncoder>();
    default:
      return nullptr;
  }
}

std::shared_ptr<DeskDecoder> CreateDeskDecoder(DeskDecoderTypeE type) {
  switch (static_cast<int>(type)) {
    case DESK_DECODER_X264:
      return std::make_shared<framlo::DeskX264Decoder>();
    case DESK_DECODER_BPG:
      return std::make_shared<framlo::DeskBpgDecoder>();
    default:
      return nullptr;
  }
}

// Fills `out` only on success. Cursor and size are read only when the packet is marked first;
// headerLength is then the offset at which the coded picture starts.
bool ParseDeskBpgTileHeader(const uint8_t* data, size_t len, DeskBpgTileHeader* out) {
  if (!data || !out || len < kDeskTileHeaderMin) return false;
  DeskBpgTileHeader h;
  h.timestamp = framlo::GetU32BE(data);
  h.flags = data[4];
  h.x = static_cast<int>(framlo::GetU16LE(data + 5));
  h.y = static_cast<int>(framlo::GetU16LE(data + 7));
  unsigned pos = kDeskTileHeaderMin;
  if (h.flags & kDeskTileFirst) {
    h.hasCursor = (h.flags & kDeskTileCursor) != 0;
    h.hasSize = (h.flags & kDeskTileSize) != 0;
    // The length is checked once for both optional fields before either is read: with cursor and
    // size present, 8 bytes beyond the minimum are needed.
    const unsigned need = pos + (h.hasCursor ? 4 : 0) + (h.hasSize ? 4 : 0);
    if (len < need) return false;
    if (h.hasCursor) {
      h.cursorX = static_cast<int>(framlo::GetU16LE(data + pos));
      h.cursorY = static_cast<int>(framlo::GetU16LE(data + pos + 2));
      pos += 4;
    }
    if (h.hasSize) {
      h.screenWidth = static_cast<int>(framlo::GetU16LE(data + pos));
      h.screenHeight = static_cast<int>(framlo::GetU16LE(data + pos + 2));
      pos += 4;
    }
  }
  h.headerLength = pos;
  *out = h;
  return true;
}
