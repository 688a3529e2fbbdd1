/*
 * Turns a captured frame into tile packets. Encode compares weighted cell sums with those stored
 * from the previous frame, merges the changed cells into rectangles, clips these to the frame,
 * then converts, codes and sends them one after another. A first frame, a new size, a forced
 * update or too much change replaces the rectangles with four quadrants. The tiles share one I420
 * buffer and one packet buffer, so a packet has to be handed out before the next tile is coded.
 * Init must succeed first, because it fixes the largest frame these buffers can take.
 */
#include "desk_bpg_encoder.h"

#include <cstdio>
#include <cstring>

#include "corvane/tick.h"
#include "desk_common.h"

namespace framlo {

namespace {

int CeilDiv(int a, int b) {
  return (a + b - 1) / b;
}

}  // namespace

// Works in place on `list` and appends to `output`. The row pass joins only entries that directly
// follow each other in the list, so the input order matters. Example: {0,0,40,32}, {40,0,40,32},
// {0,32,80,32} becomes {0,0,80,32} plus {0,32,80,32} after the row pass, and {0,0,80,64} after the
// column pass.
void MergeTileRects(std::vector<TileRect>& list, std::vector<TileRect>& output) {
  const size_t n = list.size();
  std::vector<bool> flagged(n, false);
  // Runs in a row.
  size_t i = 0;
  // The test for n > 0 comes first because n is unsigned: for an empty list n - 1 would wrap to a
  // huge value.
  while (n > 0 && i < n - 1) {
    size_t j = i + 1;
    while (j < n && list[j].y == list[i].y && list[j].height == list[i].height &&
           list[i].x + list[i].width == list[j].x) {
      list[i].width += list[j].width;
      flagged[j] = true;
      ++j;
    }
    i = j;
  }
  // Stacks in a column.
  for (size_t a = 0; n > 0 && a < n - 1; ++a) {
    if (flagged[a]) continue;
    for (size_t b = a + 1; b < n; ++b) {
      if (flagged[b]) continue;
      if (list[b].x == list[a].x && list[b].width == list[a].width &&
          list[a].y + list[a].height == list[b].y) {
        // The later rectangle takes over the earlier one, so the outer loop meets the grown
        // rectangle again at index b and a stack of three or more collapses into one.
        list[b].x = list[a].x;
        list[b].y = list[a].y;
        list[b].height += list[a].height;
        flagged[a] = true;
      }
    }
  }
  for (size_t k = 0; k < n; ++k)
    if (!flagged[k]) output.push_back(list[k]);
}

// An odd half is split unevenly so that every quadrant starts on an even pixel, as the 2 x 2
// chroma blocks of I420 need. Example: width 1366 has the half 683, which gives 682 on the left
// and 684 on the right.
std::vector<TileRect> QuadrantRects(int width, int height) {
  int hw = width / 2, hh = height / 2;
  int left = hw, right = hw, top = hh, bottom = hh;
  if (hw & 1) left = hw - 1, right = hw + 1;
  if (hh & 1) top = hh - 1, bottom = hh + 1;
  return {{0, 0, left, top}, {left, 0, right, top}, {0, top, left, bottom}, {left, top, right, bottom}};
}

DeskBpgEncoder::DeskBpgEncoder() = default;

DeskBpgEncoder::~DeskBpgEncoder() {
  if (m_tilepress) x265_release_hevc_encoder_handler(m_tilepress);
}

bool DeskBpgEncoder::Init(int mode, int width, int height) {
  if (m_tilepress || width < 4 || height < 4 || width > 16384 || height > 16384) return false;
  TilepressParams params{width, height, 1, 0, 0, 1, kDefaultQp};
  m_tilepress = x265_init_hevc_encoder_handler(&params);
  if (!m_tilepress) return false;
  std::printf("############################################################## in bpg mode: def_qp=%d\n",
              kDefaultQp);
  // The largest accepted size, 16384 x 16384, gives 402653184 bytes, which still fits an int. The
  // packet buffer adds room for the longest tile header on top.
  const int size = static_cast<int>(width * height * 1.5);
  m_i420.assign(size, 0);
  m_packet.assign(size + kDeskTileHeaderMax, 0);
  m_codedCapacity = size;
  m_initWidth = width;
  m_initHeight = height;
  m_fine = cv::Mat::zeros(kFineRows, kFineCols, CV_64FC3);
  m_mid = cv::Mat::zeros(kMidRows, kMidCols, CV_64FC3);
  m_coarse = cv::Mat::zeros(kCoarseRows, kCoarseCols, CV_64FC3);
  return true;
}

void DeskBpgEncoder::ForceKeyFrame() {
  // Encode replaces the stored sums on a forced update; only the flag crosses threads.
  m_forceFull.store(true);
}

// Cell sizes are rounded up so that the grid reaches the right and bottom edges. Example: 1920 x
// 1080 gives cells of 15 x 17; 64 rows of 17 span 1088 lines, so the last row is cut short,
// whereas 16 would leave 56 lines unwatched. Stored sums from another cell size can't be compared,
// so Encode recomputes them right after this call.
void DeskBpgEncoder::SetScreenSize(int width, int height) {
  m_screenWidth = width;
  m_screenHeight = height;
  m_cellW = CeilDiv(width, kFineCols);
  m_cellH = CeilDiv(height, kFineRows);
}

void DeskBpgEncoder::ComputeCellSums(const cv::Mat& frame, cv::Mat& fine, cv::Mat& mid,
                                     cv::Mat& coarse) const {
  fine.create(kFineRows, kFineCols, CV_64FC3);
  mid.create(kMidRows, kMidCols, CV_64FC3);
  coarse.create(kCoarseRows, kCoarseCols, CV_64FC3);
  const int cw = m_cellW, ch = m_cellH;
  const int W = m_screenWidth, H = m_screenHeight;
  for (int cr = 0; cr < kCoarseRows; ++cr) {
    for (int cc = 0; cc < kCoarseCols; ++cc) {
      // The weight runs on through the whole coarse cell, so pixels that merely trade places still
      // alter the sum: 10, 20 gives 10 + 40 = 50, while 20, 10 gives 20 + 20 = 40. At 16384 x
      // 16384 it reaches 2097152; times 255 that fits 32 bits, and the sums stay below 2^53, so
      // the doubles are exact and can be compared with !=.
      uint32_t counter = 0;
      cv::Vec3d coarseSum(0, 0, 0);
      for (int mr = 2 * cr; mr < 2 * cr + 2; ++mr) {
        for (int mc = 2 * cc; mc < 2 * cc + 2; ++mc) {
          cv::Vec3d midSum(0, 0, 0);
          for (int fr = 4 * mr; fr < 4 * mr + 4; ++fr) {
            for (int fc = 4 * mc; fc < 4 * mc + 4; ++fc) {
              const int x0 = cw * fc, y0 = ch * fr;
              // Cells at the edge are clipped, and cells wholly past it keep a sum of zero in each
              // frame. At width 1000 the cells are 8 wide, so columns 125 to 127 are empty.
              const int x1 = std::min(x0 + cw, W), y1 = std::min(y0 + ch, H);
              uint64_t s0 = 0, s1 = 0, s2 = 0;
              for (int y = y0; y < y1; ++y) {
                const uint8_t* p = frame.ptr<uint8_t>(y) + 3 * x0;
                for (int x = x0; x < x1; ++x, p += 3) {
                  ++counter;
                  s0 += uint32_t(p[0]) * counter;
                  s1 += uint32_t(p[1]) * counter;
                  s2 += uint32_t(p[2]) * counter;
                }
              }
              const cv::Vec3d f{static_cast<double>(s0), static_cast<double>(s1), static_cast<double>(s2)};
              fine.at<cv::Vec3d>(fr, fc) = f;
              midSum += f;
            }
          }
          mid.at<cv::Vec3d>(mr, mc) = midSum;
          coarseSum += midSum;
        }
      }
      coarse.at<cv::Vec3d>(cr, cc) = coarseSum;
    }
  }
}

// Returns true when the rectangles in `output` describe the change, which includes an empty list
// for an unchanged screen. False asks the caller for a full update and leaves `output` alone.
bool DeskBpgEncoder::DetectChangedTiles(const cv::Mat& frame, std::vector<TileRect>& output) {
  cv::Mat fine, mid, coarse;
  ComputeCellSums(frame, fine, mid, coarse);
  bool changed[kCoarseRows][kCoarseCols];
  for (int r = 0; r < kCoarseRows; ++r)
    for (int c = 0; c < kCoarseCols; ++c)
      changed[r][c] = coarse.at<cv::Vec3d>(r, c) != m_coarse.at<cv::Vec3d>(r, c);

  bool quiet = false;
  for (int r = 0; r < kCoarseRows - 2 && !quiet; ++r)
    for (int c = 0; c < kCoarseCols - 2 && !quiet; ++c)
      quiet = !changed[r][c] && !changed[r][c + 1] && !changed[r + 1][c] && !changed[r + 1][c + 1];

  bool result = false;
  if (quiet) {
    const int midW = 4 * m_cellW, midH = 4 * m_cellH;
    const int coarseW = 8 * m_cellW, coarseH = 8 * m_cellH;
    std::vector<TileRect> coarseList, midList;
    for (int r = 0; r < kCoarseRows; ++r) {
      for (int c = 0; c < kCoarseCols; ++c) {
        if (!changed[r][c]) continue;
        std::vector<TileRect> mids;
        for (int mr = 2 * r; mr < 2 * r + 2; ++mr)
          for (int mc = 2 * c; mc < 2 * c + 2; ++mc)
            if (mid.at<cv::Vec3d>(mr, mc) != m_mid.at<cv::Vec3d>(mr, mc))
              mids.push_back({mc * midW, mr * midH, midW, midH});
        // Example at 1920 x 1080: mid cells are 60 x 68 and coarse cells 120 x 136, so three
        // changed mid cells go out as a single 120 x 136 tile instead of three small ones.
        if (mids.size() >= 3) {
          coarseList.push_back({c * coarseW, r * coarseH, coarseW, coarseH});
        } else {
          midList.insert(midList.end(), mids.begin(), mids.end());
        }
      }
    }
    double area = 0;
    for (const auto& t : midList)
      area += double(t.width) * t.height;
    for (const auto& t : coarseList)
      area += double(t.width) * t.height;
    // The area counts cells before clipping. At 1920 x 1080 the limit is 829440 pixels: 50 whole
    // coarse cells of 16320 pixels stay below it, 51 do not.
    if (0.4 * m_screenWidth * m_screenHeight > area) {
      MergeTileRects(midList, output);
      MergeTileRects(coarseList, output);
      result = true;
    }
  }
  // The new sums are stored even when the result is false, because the full update that follows
  // shows this same frame. The assignment shares the matrix buffers instead of copying them.
  m_fine = fine;
  m_mid = mid;
  m_coarse = coarse;
  return result;
}

// Expects the tile in m_i420 already, and `out` pointing into m_packet, since the room left is
// measured from there. An empty result counts as a failure, like an error.
int DeskBpgEncoder::CodeTile(uint8_t* out, int width, int height) {
  const int capacity = static_cast<int>(m_packet.data() + m_packet.size() - out);
  const int n = x265_encoder_picture(m_tilepress, m_i420.data(), width, height, out,
                                     std::min(capacity, m_codedCapacity));
  return n > 0 && n <= m_codedCapacity ? n : -1;
}

// Builds the packet of an update's first tile and returns its total length, or -1. The cursor
// comes before the screen size; ParseDeskBpgTileHeader reads them in that order.
int DeskBpgEncoder::EncodeTile(bool cursorPresent, bool sizePresent, bool first, bool last, int cursorX,
                               int cursorY, const TileRect& tile, uint32_t timestamp) {
  uint8_t* p = m_packet.data();
  PutU32BE(p, timestamp);
  p[4] = (first ? kDeskTileFirst : 0) | (last ? kDeskTileLast : 0) | (sizePresent ? kDeskTileSize : 0) |
         (cursorPresent ? kDeskTileCursor : 0);
  PutU16LE(p + 5, tile.x);
  PutU16LE(p + 7, tile.y);
  int pos = kDeskTileHeaderMin;
  if (cursorPresent) {
    PutU16LE(p + pos, static_cast<unsigned>(cursorX));
    PutU16LE(p + pos + 2, static_cast<unsigned>(cursorY));
    pos += 4;
  }
  if (sizePresent) {
    PutU16LE(p + pos, m_screenWidth);
    PutU16LE(p + pos + 2, m_screenHeight);
    pos += 4;
  }
  const int n = CodeTile(p + pos, tile.width, tile.height);
  return n < 0 ? -1 : pos + n;
}

// The result tells whether at least one packet was sent, so an unchanged frame with a resting
// cursor also returns false. Rows in `pixels` must be packed without padding, width * 3 bytes
// each.
bool DeskBpgEncoder::Encode(unsigned char* pixels, int cursorX, int cursorY, int width, int height,
                            unsigned int timestamp) {
  if (!m_tilepress || !pixels || width <= 0 || height <= 0) return false;
  if (width % 4 || height % 4) return false;
  if (width > m_initWidth || height > m_initHeight) {
    std::printf("DeskBpgEncoder::Encode: frame %dx%d larger than %dx%d, refused\n", width, height,
                m_initWidth, m_initHeight);
    return false;
  }
  if (timestamp == 0) timestamp = corvane::TickMs();
  const cv::Mat frame(height, width, CV_8UC3, pixels);

  std::vector<TileRect> rects;
  bool full = false;
  bool sizeChanged = false;
  // The stored size starts as 0 x 0, so the first frame takes the size-change branch and the
  // stored sums are filled before anything is compared with them.
  if (width == m_screenWidth && height == m_screenHeight) {
    // Reading and clearing in one step keeps a request that arrives just afterwards for the next
    // frame.
    if (!m_forceFull.exchange(false)) {
      full = !DetectChangedTiles(frame, rects);
    } else {
      ComputeCellSums(frame, m_fine, m_mid, m_coarse);
      full = true;
    }
  } else {
    SetScreenSize(width, height);
    m_forceFull.store(false);
    ComputeCellSums(frame, m_fine, m_mid, m_coarse);
    full = true;
    sizeChanged = true;
  }
  if (full) rects = QuadrantRects(width, height);

  const bool cursorChanged = cursorX != m_lastCursorX || cursorY != m_lastCursorY;
  m_lastCursorX = cursorX;
  m_lastCursorY = cursorY;

  // Tiles cut back at the screen edge and rounded down to even sizes; empty ones are left out.
  std::vector<TileRect> tiles;
  for (const auto& r : rects) {
    // Example: at 1920 x 1080 the last coarse row starts at 952, so its height shrinks from 136 to
    // 128. A rectangle wholly outside gets a size of zero or less and is dropped by the test
    // below.
    TileRect t{r.x, r.y, std::min(r.width, width - r.x) & ~1, std::min(r.height, height - r.y) & ~1};
    if (t.x >= 0 && t.y >= 0 && t.width > 0 && t.height > 0) tiles.push_back(t);
  }

  int sent = 0;
  for (size_t i = 0; i < tiles.size(); ++i) {
    const TileRect& t = tiles[i];
    const bool last = i + 1 == tiles.size();
    ConvertDeskFrameToI420(pixels + (static_cast<size_t>(t.y) * width + t.x) * 3, width * 3, m_i420.data(),
                           t.width, t.height);
    int len;
    if (i == 0) {
      len = EncodeTile(cursorChanged, full, true, last, cursorX, cursorY, t, timestamp);
      // The resolution record goes out ahead of the tile, so the receiver learns the size before
      // the first picture of a full update.
      if (len > 0 && full) SendDeskResolution(m_screenWidth, m_screenHeight, true);
    } else {
      uint8_t* p = m_packet.data();
      PutU32BE(p, timestamp);
      // Neither the cursor nor the size flag is set here, as the parser looks at them only in a
      // packet marked first.
      p[4] = last ? kDeskTileLast : 0;
      PutU16LE(p + 5, t.x);
      PutU16LE(p + 7, t.y);
      const int n = CodeTile(p + kDeskTileHeaderMin, t.width, t.height);
      len = n < 0 ? -1 : static_cast<int>(kDeskTileHeaderMin) + n;
    }
    if (len < 0) {
      // The update is incomplete; the next frame repairs it with a full update.
      std::printf("DeskBpgEncoder::Encode: tile %dx%d at %d,%d could not be coded\n", t.width, t.height, t.x,
                  t.y);
      m_forceFull.store(true);
      return sent > 0;
    }
    SendDeskEncodeData(m_packet.data(), static_cast<unsigned>(len), full, true, last);
    ++sent;
  }

  // Nothing on the screen changed but the cursor moved: a packet with a header and no picture
  // carries the new position. It is marked first so that the parser reads the cursor, and last
  // because no tile follows.
  if (cursorChanged && !sizeChanged && tiles.empty()) {
    uint8_t* p = m_packet.data();
    PutU32BE(p, timestamp);
    p[4] = kDeskTileFirst | kDeskTileLast | kDeskTileCursor;
    PutU16LE(p + 5, 0);
    PutU16LE(p + 7, 0);
    PutU16LE(p + 9, static_cast<unsigned>(cursorX));
    PutU16LE(p + 11, static_cast<unsigned>(cursorY));
    SendDeskEncodeData(p, kDeskCursorPacketSize, false, true, true);
    ++sent;
  }
  return sent > 0;
}

}  // namespace framlo
