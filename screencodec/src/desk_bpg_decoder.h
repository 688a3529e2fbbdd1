// Tile desktop decoder: keeps an I420 canvas of the remote screen, pastes each decoded tile and
// shows the canvas after the last tile of an update.
#pragma once

#include <cstdint>
#include <vector>

#include "framlo/desk_codec.h"
#include "tilecodec/tilecodec.h"

namespace framlo {

// Pastes a contiguous I420 tile into an I420 canvas. Nothing happens (false) when a position or
// size is odd or the tile reaches past the canvas.
bool PasteTile(const uint8_t* tile, uint8_t* canvas, int x, int y, int tileWidth, int tileHeight,
               int canvasWidth, int canvasHeight);

class DeskBpgDecoder : public DeskDecoder {
 public:
  // Largest canvas a peer may ask for.
  static constexpr int kMaxSide = 8192;
  static constexpr long long kMaxArea = 4096LL * 4096;

  DeskBpgDecoder() = default;
  ~DeskBpgDecoder() override;

  bool Init(int width, int height) override;
  void Decode(const void* data, int len) override;

  int CanvasWidth() const { return m_canvasWidth; }
  const std::vector<uint8_t>& Canvas() const { return m_canvas; }

 private:
  bool ResizeCanvas(int width, int height);

  TilereadHandle* m_tileread = nullptr;
  std::vector<uint8_t> m_tile;
  std::vector<uint8_t> m_canvas;
  int m_canvasWidth = 0, m_canvasHeight = 0;
  int m_cursorX = 0, m_cursorY = 0;
  int m_dropLog = 0;
};

}  // namespace framlo
