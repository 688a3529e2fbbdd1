// Tile desktop encoder and decoder.
#include <gtest/gtest.h>

#include <vector>

#include "desk_bpg_decoder.h"
#include "desk_bpg_encoder.h"
#include "desk_common.h"
#include "test_frames.h"

namespace {

using framlo::DeskBpgDecoder;
using framlo::DeskBpgEncoder;
using framlo::TileRect;
using framlo_test::ScreenKind;
using framlo_test::SyntheticScreen;

using framlo_test::Record;
constexpr auto Collect = framlo_test::CollectRecord;

struct Shown {
  int count = 0;
  int width = 0, height = 0, cursorX = 0, cursorY = 0;
  uint32_t timestamp = 0;
  std::vector<uint8_t> i420;
};

void KeepShown(unsigned char* i420, int cx, int cy, int width, int height, uint32_t ts, void* user) {
  auto* s = static_cast<Shown*>(user);
  ++s->count;
  s->width = width, s->height = height, s->cursorX = cx, s->cursorY = cy, s->timestamp = ts;
  s->i420.assign(i420, i420 + static_cast<size_t>(width) * height * 3 / 2);
}

// Encoder and decoder wired together; every record goes to the decoder.
struct Link {
  DeskBpgEncoder enc;
  DeskBpgDecoder dec;
  std::vector<Record> records;
  Shown shown;
  int width, height;

  Link(int w, int h) : width(w), height(h) {
    EXPECT_TRUE(enc.Init(0, w, h));
    EXPECT_TRUE(dec.Init(1920, 1080));
    enc.SetSendCallback(Collect, &records);
    dec.SetShowImageCallback(KeepShown, &shown);
  }
  bool Send(const std::vector<uint8_t>& frame, int cx = 0, int cy = 0, uint32_t ts = 1) {
    records.clear();
    const bool r = enc.Encode(const_cast<uint8_t*>(frame.data()), cx, cy, width, height, ts);
    for (const auto& rec : records)
      if (rec.isFrameData) dec.Decode(rec.bytes.data(), static_cast<int>(rec.bytes.size()));
    return r;
  }
  std::vector<Record> Tiles() const {
    std::vector<Record> t;
    for (const auto& r : records)
      if (r.isFrameData) t.push_back(r);
    return t;
  }
  double Psnr(const std::vector<uint8_t>& frame) const {
    std::vector<uint8_t> ref(framlo::I420Size(width, height));
    framlo::ConvertDeskFrameToI420(frame.data(), width * 3, ref.data(), width, height);
    EXPECT_EQ(shown.width, width);
    EXPECT_EQ(shown.height, height);
    if (shown.width != width || shown.height != height) return 0;
    return framlo_test::I420Psnr(ref.data(), shown.i420.data(), width, height);
  }
};

std::vector<uint8_t> Solid(int w, int h, uint8_t v) {
  return std::vector<uint8_t>(static_cast<size_t>(w) * h * 3, v);
}

void Paint(std::vector<uint8_t>& f, int w, int x0, int y0, int x1, int y1, uint8_t v) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      for (int k = 0; k < 3; ++k)
        f[(static_cast<size_t>(y) * w + x) * 3 + k] = static_cast<uint8_t>(v + k * 20);
}

TEST(TileGeometry, MergeAndQuadrants) {
  std::vector<TileRect> list = {
      {0, 0, 10, 10}, {10, 0, 10, 10}, {20, 0, 10, 10}, {40, 0, 10, 10}, {0, 10, 30, 10}};
  std::vector<TileRect> out;
  framlo::MergeTileRects(list, out);
  // Three in a row join, then the joined row and the one below stack.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (TileRect{40, 0, 10, 10}));
  EXPECT_EQ(out[1], (TileRect{0, 0, 30, 20}));

  auto q = framlo::QuadrantRects(1364, 768);
  EXPECT_EQ(q[0], (TileRect{0, 0, 682, 384}));
  EXPECT_EQ(q[3], (TileRect{682, 384, 682, 384}));
  q = framlo::QuadrantRects(1366, 770);  // odd halves: the left and top parts are the smaller
  EXPECT_EQ(q[0], (TileRect{0, 0, 682, 384}));
  EXPECT_EQ(q[1], (TileRect{682, 0, 684, 384}));
  EXPECT_EQ(q[3], (TileRect{682, 384, 684, 386}));
}

TEST(TileGeometry, MergingKeepsEveryChangedCellAndAddsNone) {
  // Changed mid cells of a 16 x 8 grid (cells of 10 x 10), listed the way change detection lists
  // them: coarse cell by coarse cell, and inside each its mid cells row by row.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (int round = 0; round < 300; ++round) {
    const int density = 1 + round % 9;  // of 10
    bool cell[8][16] = {};
    std::vector<TileRect> list;
    for (int cr = 0; cr < 4; ++cr)
      for (int cc = 0; cc < 8; ++cc)
        for (int k = 0; k < 4; ++k) {
          const int r = 2 * cr + k / 2, c = 2 * cc + k % 2;
          if (static_cast<int>(next() % 10) >= density) continue;
          cell[r][c] = true;
          list.push_back({c * 10, r * 10, 10, 10});
        }
    std::vector<TileRect> out;
    framlo::MergeTileRects(list, out);
    int covered[8][16] = {};
    for (const auto& t : out) {
      ASSERT_TRUE(t.x % 10 == 0 && t.y % 10 == 0 && t.width % 10 == 0 && t.height % 10 == 0);
      for (int r = t.y / 10; r < (t.y + t.height) / 10; ++r)
        for (int c = t.x / 10; c < (t.x + t.width) / 10; ++c)
          if (r < 8 && c < 16) ++covered[r][c];
    }
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 16; ++c)
        ASSERT_EQ(covered[r][c], cell[r][c] ? 1 : 0) << "round " << round << " cell " << r << "," << c;
  }
}

// Change detection of an encoder at `w` x `h`: the frame `base`, then `changed`. Returns false
// for a full update, else true with the rectangles.
bool DetectAfter(const std::vector<uint8_t>& base, const std::vector<uint8_t>& changed, int w, int h,
                 std::vector<TileRect>& out) {
  DeskBpgEncoder enc;
  EXPECT_TRUE(enc.Init(0, w, h));
  enc.SetScreenSize(w, h);
  std::vector<TileRect> ignored;
  enc.DetectChangedTiles(cv::Mat(h, w, CV_8UC3, const_cast<uint8_t*>(base.data())), ignored);
  out.clear();
  return enc.DetectChangedTiles(cv::Mat(h, w, CV_8UC3, const_cast<uint8_t*>(changed.data())), out);
}

// 1280 x 512: fine cells 10 x 8, mid cells 40 x 32, coarse cells 80 x 64, the grids fit exactly.
constexpr int kGridW = 1280, kGridH = 512;

TEST(DeskBpgEncoder, ThreeOrFourChangedMidCellsSendTheCoarseCell) {
  const auto base = Solid(kGridW, kGridH, 100);
  // Coarse cell (row 1, column 2) spans x 160..240, y 64..128; its mid cells 0..3 row by row.
  auto midAt = [](int k) { return TileRect{160 + 40 * (k % 2), 64 + 32 * (k / 2), 40, 32}; };
  struct Case {
    std::vector<int> mids;
    std::vector<TileRect> tiles;
  } cases[] = {
      {{0}, {midAt(0)}},
      {{3}, {midAt(3)}},
      {{0, 1}, {{160, 64, 80, 32}}},
      {{0, 2}, {{160, 64, 40, 64}}},
      {{1, 2}, {midAt(1), midAt(2)}},
      {{0, 1, 2}, {{160, 64, 80, 64}}},
      {{1, 2, 3}, {{160, 64, 80, 64}}},
      {{0, 1, 2, 3}, {{160, 64, 80, 64}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mids.size() << " mid cells, first " << c.mids[0]);
    auto changed = base;
    for (int k : c.mids) {
      const TileRect m = midAt(k);
      Paint(changed, kGridW, m.x + 3, m.y + 3, m.x + 7, m.y + 7, 0);
    }
    std::vector<TileRect> out;
    ASSERT_TRUE(DetectAfter(base, changed, kGridW, kGridH, out));
    EXPECT_EQ(out, c.tiles);
  }
}

TEST(DeskBpgEncoder, FullUpdateFromFortyPerCentOfTheScreen) {
  // Whole coarse cells from the top-left, row by row: 51 of 128 are 39.8 %, 52 are 40.6 %.
  const auto base = Solid(kGridW, kGridH, 100);
  for (int cells : {1, 16, 51, 52, 60}) {
    SCOPED_TRACE(cells);
    auto changed = base;
    for (int i = 0; i < cells; ++i)
      Paint(changed, kGridW, (i % 16) * 80, (i / 16) * 64, (i % 16) * 80 + 80, (i / 16) * 64 + 64, 0);
    std::vector<TileRect> out;
    const bool partial = DetectAfter(base, changed, kGridW, kGridH, out);
    EXPECT_EQ(partial, cells < 52);
    if (!partial) continue;
    double area = 0;
    for (const auto& t : out)
      area += double(t.width) * t.height;
    EXPECT_EQ(area, cells * 80.0 * 64.0);
  }
}

TEST(DeskBpgEncoder, QuietBlockLookedForInRowsZeroToFiveAndColumnsZeroToThirteen) {
  // A small change in one mid cell of every coarse cell but the 2 x 2 block at (row, column):
  // little area, so only the quiet-block rule decides.
  const auto base = Solid(kGridW, kGridH, 100);
  struct Case {
    int row, col;
    bool partial;
  } cases[] = {{0, 0, true},  {5, 0, true},  {0, 13, true},  {5, 13, true},  {3, 7, true},
               {6, 0, false}, {6, 7, false}, {0, 14, false}, {4, 14, false}, {6, 14, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "quiet block at " << c.row << "," << c.col);
    auto changed = base;
    for (int r = 0; r < 8; ++r)
      for (int col = 0; col < 16; ++col) {
        const bool quiet = (r == c.row || r == c.row + 1) && (col == c.col || col == c.col + 1);
        if (!quiet) Paint(changed, kGridW, col * 80 + 2, r * 64 + 2, col * 80 + 6, r * 64 + 6, 0);
      }
    std::vector<TileRect> out;
    EXPECT_EQ(DetectAfter(base, changed, kGridW, kGridH, out), c.partial);
  }
}

TEST(DeskBpgEncoder, RefusesSizesNotMultipleOfFour) {
  DeskBpgEncoder enc;
  ASSERT_TRUE(enc.Init(0, 1368, 768));
  auto frame = Solid(1368, 768, 9);
  EXPECT_FALSE(enc.Encode(frame.data(), 0, 0, 1366, 768, 1));
  EXPECT_TRUE(enc.Encode(frame.data(), 0, 0, 1364, 768, 1));
  EXPECT_EQ(enc.CellWidth(), 11);
  EXPECT_EQ(enc.CellHeight(), 12);
}

TEST(DeskBpgCodec, FullUpdateThenPartialUpdates) {
  SyntheticScreen screen(ScreenKind::kStaticText, 640, 480);
  Link link(640, 480);
  auto frame = screen.Frame(0);
  ASSERT_TRUE(link.Send(frame, 0, 0, 42));
  // Resolution record, then four quadrants.
  ASSERT_EQ(link.records.size(), 5u);
  EXPECT_FALSE(link.records[0].isFrameData);
  EXPECT_TRUE(link.records[0].bpgMode);
  EXPECT_EQ(link.records[0].bytes, (std::vector<uint8_t>{0x80, 0x02, 0xE0, 0x01}));
  auto tiles = link.Tiles();
  ASSERT_EQ(tiles.size(), 4u);
  EXPECT_EQ(tiles[0].bytes[4], kDeskTileFirst | kDeskTileSize);
  EXPECT_EQ(tiles[1].bytes[4], 0);
  EXPECT_EQ(tiles[3].bytes[4], kDeskTileLast);
  for (const auto& t : tiles)
    EXPECT_TRUE(t.keyOrFull);
  EXPECT_TRUE(tiles[3].lastOfFrame);
  EXPECT_FALSE(tiles[0].lastOfFrame);
  EXPECT_EQ(link.shown.count, 1);  // shown once, after the fourth tile
  EXPECT_EQ(link.shown.timestamp, 42u);
  EXPECT_GT(link.Psnr(frame), 32.0);

  // Nothing changed: nothing sent.
  EXPECT_FALSE(link.Send(frame));
  EXPECT_TRUE(link.records.empty());

  // A change inside one mid cell (cells of 5 x 8 pixels, mid cells of 20 x 32).
  Paint(frame, 640, 204, 100, 210, 110, 0);
  ASSERT_TRUE(link.Send(frame));
  tiles = link.Tiles();
  ASSERT_EQ(tiles.size(), 1u);
  EXPECT_EQ(tiles[0].bytes[4], kDeskTileFirst | kDeskTileLast);
  EXPECT_FALSE(tiles[0].keyOrFull);
  EXPECT_EQ(framlo::GetU16LE(&tiles[0].bytes[5]), 200u);
  EXPECT_EQ(framlo::GetU16LE(&tiles[0].bytes[7]), 96u);
  EXPECT_EQ(framlo::GetU16LE(&tiles[0].bytes[9 + 0]), 20u);  // tile data prefix: width
  EXPECT_EQ(framlo::GetU16LE(&tiles[0].bytes[9 + 2]), 32u);
  EXPECT_GT(link.Psnr(frame), 32.0);

  // Two neighbouring mid cells of one row merge into one tile twice as wide.
  Paint(frame, 640, 335, 300, 345, 310, 50);
  ASSERT_TRUE(link.Send(frame));
  tiles = link.Tiles();
  ASSERT_EQ(tiles.size(), 1u);
  EXPECT_EQ(framlo::GetU16LE(&tiles[0].bytes[5]), 320u);
  EXPECT_EQ(framlo::GetU16LE(&tiles[0].bytes[9]), 40u);
  EXPECT_GT(link.Psnr(frame), 32.0);

  // A bar over ten mid cells of one mid row (six coarse cells): one tile as wide as the ten, and
  // every changed pixel reaches the viewer.
  Paint(frame, 640, 100, 200, 300, 210, 160);
  ASSERT_TRUE(link.Send(frame));
  tiles = link.Tiles();
  ASSERT_EQ(tiles.size(), 1u);
  EXPECT_EQ(framlo::GetU16LE(&tiles[0].bytes[5]), 100u);
  EXPECT_EQ(framlo::GetU16LE(&tiles[0].bytes[7]), 192u);
  EXPECT_EQ(framlo::GetU16LE(&tiles[0].bytes[9]), 200u);
  EXPECT_EQ(framlo::GetU16LE(&tiles[0].bytes[11]), 32u);
  EXPECT_GT(link.Psnr(frame), 32.0);

  // Three mid cells of one coarse cell (an L: both top mid cells and the bottom-left one): the
  // whole coarse cell (40 x 64).
  Paint(frame, 640, 0, 0, 30, 10, 90);
  Paint(frame, 640, 0, 40, 10, 50, 90);
  ASSERT_TRUE(link.Send(frame, 0, 0, 7));
  tiles = link.Tiles();
  ASSERT_EQ(tiles.size(), 1u);
  EXPECT_EQ(framlo::GetU16LE(&tiles[0].bytes[9]), 40u);
  EXPECT_EQ(framlo::GetU16LE(&tiles[0].bytes[11]), 64u);
  EXPECT_GT(link.Psnr(frame), 32.0);

  // The cursor alone moved: the cursor-only packet, shown with the canvas.
  ASSERT_TRUE(link.Send(frame, 300, 200, 8));
  ASSERT_EQ(link.records.size(), 1u);
  EXPECT_EQ(link.records[0].bytes.size(), kDeskCursorPacketSize);
  EXPECT_EQ(link.shown.cursorX, 300);
  EXPECT_EQ(link.shown.cursorY, 200);

  // Content and cursor change together: the first tile carries the cursor.
  Paint(frame, 640, 600, 440, 610, 450, 10);
  ASSERT_TRUE(link.Send(frame, 310, 210, 9));
  tiles = link.Tiles();
  ASSERT_EQ(tiles.size(), 1u);
  EXPECT_EQ(tiles[0].bytes[4], kDeskTileFirst | kDeskTileLast | kDeskTileCursor);
  EXPECT_EQ(link.shown.cursorX, 310);
}

TEST(DeskBpgCodec, WidespreadChangesSendAFullUpdate) {
  Link link(640, 480);
  auto frame = Solid(640, 480, 128);
  ASSERT_TRUE(link.Send(frame));
  // One small change in every other coarse cell: no quiet 2 x 2 block anywhere.
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 16; ++c)
      if ((r + c) % 2 == 0) Paint(frame, 640, c * 40 + 2, r * 60 + 2, c * 40 + 6, r * 60 + 6, 10);
  ASSERT_TRUE(link.Send(frame));
  EXPECT_EQ(link.Tiles().size(), 4u);
  EXPECT_TRUE(link.Tiles()[0].keyOrFull);

  // Half the screen changes: full update by area.
  Paint(frame, 640, 0, 0, 640, 240, 200);
  ASSERT_TRUE(link.Send(frame));
  EXPECT_EQ(link.Tiles().size(), 4u);

  // A quiet block only at the last coarse column pair or row pair is not looked for.
  frame = Solid(640, 480, 60);
  ASSERT_TRUE(link.Send(frame));
  auto changed = frame;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 16; ++c)
      if (c < 14) Paint(changed, 640, c * 40 + 2, r * 60 + 2, c * 40 + 4, r * 60 + 4, 0);
  ASSERT_TRUE(link.Send(changed));
  EXPECT_EQ(link.Tiles().size(), 4u);
  EXPECT_TRUE(link.Tiles()[0].keyOrFull);

  // ForceKeyFrame: the next frame is a full update even when unchanged.
  link.enc.ForceKeyFrame();
  ASSERT_TRUE(link.Send(changed));
  EXPECT_EQ(link.records.size(), 5u);
  EXPECT_GT(link.Psnr(changed), 35.0);
}

TEST(DeskBpgCodec, EdgeTilesOfEverySizeRoundTrip) {
  // 1368 x 772: fine cells 11 x 13, so the last mid column is 4 pixels wide and the last mid
  // rows are cut at the bottom edge.
  SyntheticScreen screen(ScreenKind::kMovingWindow, 1368, 772);
  Link link(1368, 772);
  auto frame = screen.Frame(0);
  ASSERT_TRUE(link.Send(frame));
  struct Change {
    int x0, y0, x1, y1;
    int tileX, tileW;
  } changes[] = {
      {1365, 10, 1368, 20, 1364, 4},     // 4-pixel-wide right edge
      {1320, 760, 1330, 772, 1320, 44},  // bottom edge
      {1364, 764, 1368, 772, 1364, 4},   // corner
      {700, 300, 704, 304, 660, 44},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0);
    Paint(frame, 1368, c.x0, c.y0, c.x1, c.y1, static_cast<uint8_t>(c.x0 & 0xFF));
    ASSERT_TRUE(link.Send(frame));
    auto tiles = link.Tiles();
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(framlo::GetU16LE(&tiles[0].bytes[5]), static_cast<unsigned>(c.tileX));
    EXPECT_EQ(framlo::GetU16LE(&tiles[0].bytes[9]), static_cast<unsigned>(c.tileW));
    EXPECT_GT(link.Psnr(frame), 30.0);
  }
}

TEST(DeskBpgDecoder, PasteRejectsTilesOutsideTheCanvas) {
  std::vector<uint8_t> canvas(1920 * 1080 * 3 / 2, 0), tile(64 * 64 * 3 / 2, 7);
  EXPECT_FALSE(framlo::PasteTile(tile.data(), canvas.data(), 1918, 0, 4, 4, 1920, 1080));
  EXPECT_FALSE(framlo::PasteTile(tile.data(), canvas.data(), 0, 0, 5, 4, 1920, 1080));
  EXPECT_FALSE(framlo::PasteTile(tile.data(), canvas.data(), 1, 0, 4, 4, 1920, 1080));
  EXPECT_FALSE(framlo::PasteTile(tile.data(), canvas.data(), 0, 1078, 4, 4, 1920, 1080));
  EXPECT_TRUE(framlo::PasteTile(tile.data(), canvas.data(), 1916, 1076, 4, 4, 1920, 1080));
  EXPECT_EQ(canvas[1076 * 1920 + 1916], 7);
  EXPECT_EQ(canvas[1076 * 1920 + 1915], 0);
}

TEST(DeskBpgDecoder, HostileHeadersAreDropped) {
  Link link(64, 64);
  auto frame = Solid(64, 64, 77);
  ASSERT_TRUE(link.Send(frame));
  ASSERT_EQ(link.shown.count, 1);
  const auto first = link.Tiles()[0].bytes;  // 17-byte header: size present

  // A screen size far beyond what a canvas may take, odd or zero: dropped, canvas kept.
  for (auto size : {std::pair<int, int>{65534, 65534}, {8190, 8190}, {63, 64}, {0, 64}}) {
    auto bad = first;
    framlo::PutU16LE(&bad[9], size.first);
    framlo::PutU16LE(&bad[11], size.second);
    bad[4] |= kDeskTileLast;
    link.dec.Decode(bad.data(), static_cast<int>(bad.size()));
    EXPECT_EQ(link.dec.CanvasWidth(), 64);
  }
  EXPECT_EQ(link.shown.count, 1);
  // Truncated headers.
  for (size_t n : {0, 4, 8, 12})
    link.dec.Decode(first.data(), static_cast<int>(n));
  EXPECT_EQ(link.shown.count, 1);

  // A first tile with the current size still blanks the canvas; later tiles without the last flag
  // change the canvas but show nothing.
  auto blankOnly = std::vector<uint8_t>(first.begin(), first.begin() + 13);
  blankOnly[4] = kDeskTileFirst | kDeskTileSize;
  link.dec.Decode(blankOnly.data(), static_cast<int>(blankOnly.size()));
  EXPECT_EQ(link.shown.count, 1);
  EXPECT_EQ(link.dec.Canvas()[0], 0);
  const auto second = link.Tiles()[1].bytes;
  link.dec.Decode(second.data(), static_cast<int>(second.size()));
  EXPECT_EQ(link.shown.count, 1);
  EXPECT_NE(link.dec.Canvas()[32], 0);
}

}  // namespace
