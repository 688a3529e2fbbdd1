/*
 * Rebuilds the screen from tile packets on a persistent I420 canvas. Decode parses the header,
 * applies cursor and size changes, decodes the tile into a scratch buffer and pastes it at its
 * position; the canvas is shown once the last tile of an update arrives. Canvas and cursor carry
 * over between packets, so areas without new tiles keep their earlier content. Init must succeed
 * before Decode does anything.
 */
#include "desk_bpg_decoder.h"

#include <cstdio>
#include <cstring>

#include "desk_common.h"

namespace framlo {

// Copies a packed I420 tile into a packed I420 canvas, plane by plane. Returns false with the
// canvas untouched when the tile does not fit entirely.
bool PasteTile(const uint8_t* tile, uint8_t* canvas, int x, int y, int tw, int th, int cw, int ch) {
  // The OR has its low bit set if any value is odd; odd positions or sizes would not map to whole
  // chroma samples.
  if ((x | y | tw | th | cw | ch) & 1) return false;
  if (x < 0 || y < 0 || tw <= 0 || th <= 0 || x + tw > cw || y + th > ch) return false;
  for (int r = 0; r < th; ++r)
    std::memcpy(canvas + static_cast<size_t>(y + r) * cw + x, tile + static_cast<size_t>(r) * tw, tw);
  const uint8_t* tu = tile + static_cast<size_t>(tw) * th;
  const uint8_t* tv = tu + static_cast<size_t>(tw / 2) * (th / 2);
  uint8_t* cu = canvas + static_cast<size_t>(cw) * ch;
  uint8_t* cv = cu + static_cast<size_t>(cw / 2) * (ch / 2);
  for (int k = 0; k < th / 2; ++k) {
    // On a 1920 wide canvas, a tile at 64,32 starts its chroma at 960 * 16 + 32 = 15392.
    const size_t dst = static_cast<size_t>(cw / 2) * (y / 2 + k) + x / 2;
    std::memcpy(cu + dst, tu + static_cast<size_t>(k) * (tw / 2), tw / 2);
    std::memcpy(cv + dst, tv + static_cast<size_t>(k) * (tw / 2), tw / 2);
  }
  return true;
}

DeskBpgDecoder::~DeskBpgDecoder() {
  if (m_tileread) Tileread_Release(m_tileread);
}

// Works once per object: a second call returns false and keeps the canvas. After a failed call
// nothing is held, so it can be tried again.
bool DeskBpgDecoder::Init(int width, int height) {
  if (m_tileread) return false;
  m_tileread = Tileread_Create();
  if (!m_tileread) return false;
  if (!ResizeCanvas(width, height)) {
    Tileread_Release(m_tileread);
    m_tileread = nullptr;
    return false;
  }
  return true;
}

// All limits are checked before anything changes, so a refused size leaves the old canvas in use.
// An accepted one zeroes the canvas even if the size is the same. The scratch tile is as large as
// the canvas, enough for any tile that can be pasted.
bool DeskBpgDecoder::ResizeCanvas(int width, int height) {
  if (width <= 0 || height <= 0 || (width & 1) || (height & 1) || width > kMaxSide || height > kMaxSide ||
      static_cast<long long>(width) * height > kMaxArea) {
    return false;
  }
  const size_t size = static_cast<size_t>(width) * height * 3 / 2;
  m_canvasWidth = width;
  m_canvasHeight = height;
  m_tile.assign(size, 0);
  m_canvas.assign(size, 0);
  return true;
}

void DeskBpgDecoder::Decode(const void* data, int len) {
  if (!m_tileread || !data || len <= 0) return;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  DeskBpgTileHeader h;
  if (!ParseDeskBpgTileHeader(bytes, static_cast<size_t>(len), &h)) {
    if (LogEvery(m_dropLog, 100))
      std::printf("DeskBpgDecoder::Decode: truncated tile packet of %d bytes\n", len);
    return;
  }
  if (h.flags & kDeskTileFirst) {
    if (h.hasCursor) {
      m_cursorX = h.cursorX;
      m_cursorY = h.cursorY;
    }
    if (h.hasSize) {
      if (!ResizeCanvas(h.screenWidth, h.screenHeight)) {
        if (LogEvery(m_dropLog, 100))
          std::printf("DeskBpgDecoder::Decode: screen size %dx%d refused\n", h.screenWidth, h.screenHeight);
        return;
      }
    } else if ((h.flags & kDeskTileLast) && (len == 9 || len == 13)) {
      // 9 or 13 bytes are a bare header, without or with a cursor, so the unchanged canvas is
      // shown again with the current cursor.
      ShowDecodeImage(m_canvas.data(), m_cursorX, m_cursorY, m_canvasWidth, m_canvasHeight, h.timestamp);
      return;
    }
  }
  const int dataLen = len - static_cast<int>(h.headerLength);
  if (dataLen > 0) {
    const TilereadSize s = Tileread_DecodeTile(m_tileread, bytes + h.headerLength, dataLen, m_tile.data(),
                                               static_cast<int>(m_tile.size()));
    // A width of 0 means the tile failed to decode; its area keeps the old pixels.
    if (s.width > 0 && !PasteTile(m_tile.data(), m_canvas.data(), h.x, h.y, s.width, s.height, m_canvasWidth,
                                  m_canvasHeight)) {
      if (LogEvery(m_dropLog, 100))
        std::printf("DeskBpgDecoder::Decode: tile %dx%d at %d,%d outside the canvas\n", s.width, s.height,
                    h.x, h.y);
    }
  }
  // Reached even when this tile was dropped, so an update still ends with a picture.
  if (h.flags & kDeskTileLast) {
    ShowDecodeImage(m_canvas.data(), m_cursorX, m_cursorY, m_canvasWidth, m_canvasHeight, h.timestamp);
  }
}

}  // namespace framlo
