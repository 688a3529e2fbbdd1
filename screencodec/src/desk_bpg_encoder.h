// Tile desktop encoder: sends only the rectangles of the screen that changed since the last frame,
// each coded as a stand-alone HEVC picture.
//
// Change detection compares position-weighted pixel sums over three nested grids (128 x 64 fine
// cells, 32 x 16 mid cells, 16 x 8 coarse cells). A coarse cell with three or four changed mid
// cells is sent whole, otherwise its changed mid cells are; neighbours are merged. Widespread
// changes (no quiet 2 x 2 block of coarse cells, or 40 % of the screen or more) send a full update
// of four quadrant tiles.
#pragma once

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <vector>

#include "framlo/desk_codec.h"
#include "tilecodec/tilecodec.h"

namespace framlo {

struct TileRect {
  int x, y, width, height;
  bool operator==(const TileRect& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height;
  }
};

// Merges neighbours: runs in a row first, then rectangles stacked in a column.
void MergeTileRects(std::vector<TileRect>& list, std::vector<TileRect>& output);
// The four quadrants of a width x height screen: top-left, top-right, bottom-left, bottom-right.
std::vector<TileRect> QuadrantRects(int width, int height);

class DeskBpgEncoder : public DeskEncoder {
 public:
  static constexpr int kFineCols = 128, kFineRows = 64;
  static constexpr int kMidCols = 32, kMidRows = 16;
  static constexpr int kCoarseCols = 16, kCoarseRows = 8;
  static constexpr int kDefaultQp = 23;

  DeskBpgEncoder();
  ~DeskBpgEncoder() override;

  bool Init(int mode, int width, int height) override;
  bool Encode(unsigned char* pixels, int cursorX, int cursorY, int width, int height,
              unsigned int timestamp) override;
  int SetQp(int qp) override { return 0; }
  void ForceKeyFrame() override;

  // Internal steps, open for tests.
  void SetScreenSize(int width, int height);
  void ComputeCellSums(const cv::Mat& frame, cv::Mat& fine, cv::Mat& mid, cv::Mat& coarse) const;
  bool DetectChangedTiles(const cv::Mat& frame, std::vector<TileRect>& output);
  int CellWidth() const { return m_cellW; }
  int CellHeight() const { return m_cellH; }

 private:
  int EncodeTile(bool cursorPresent, bool sizePresent, bool first, bool last, int cursorX, int cursorY,
                 const TileRect& tile, uint32_t timestamp);
  int CodeTile(uint8_t* out, int width, int height);

  TilepressHandle* m_tilepress = nullptr;
  std::atomic<bool> m_forceFull{false};
  std::vector<uint8_t> m_i420;
  std::vector<uint8_t> m_packet;
  int m_codedCapacity = 0;
  int m_initWidth = 0, m_initHeight = 0;
  int m_screenWidth = 0, m_screenHeight = 0;
  int m_cellW = 0, m_cellH = 0;
  cv::Mat m_fine, m_mid, m_coarse;
  int m_lastCursorX = 0, m_lastCursorY = 0;
};

}  // namespace framlo
