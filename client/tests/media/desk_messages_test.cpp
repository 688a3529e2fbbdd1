// Desk messages as bytes: the types of codec records, cursor, state and resolution records, the
// whiteboard command stream (across messages, cut off, unknown opcodes) and the canvas.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeskMessages.h"

using namespace deskmsg;
using Bytes = std::vector<uint8_t>;

// For a picture record the bpg flag picks the pair of types: with it, last chooses 22 over 21 and
// key has no effect; without it, key chooses 31 over 30 and last has no effect. A record that is
// no frame gets 20 or 32 from bpg alone.
TEST(DeskMessages, RecordFlagsGiveTheType) {
  struct Row {
    bool frame, bpg, key, last;
    int type;
  } rows[] = {
      {true, true, false, true, 22},   {true, true, true, true, 22},    {true, true, false, false, 21},
      {true, true, true, false, 21},   {true, false, true, false, 31},  {true, false, true, true, 31},
      {true, false, false, true, 30},  {true, false, false, false, 30}, {false, true, true, true, 20},
      {false, true, false, false, 20}, {false, false, true, true, 32},  {false, false, false, false, 32},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(TypeForRecord(r.frame, r.bpg, r.key, r.last), r.type) << r.frame << r.bpg << r.key << r.last;
  }
  // The flag runs opposite to bpg above: true gives 32, the type of a non-frame record whose bpg
  // flag is false.
  EXPECT_EQ(StateType(true), 32);
  EXPECT_EQ(StateType(false), 20);
}

TEST(DeskMessages, CursorAndRecords) {
  // Each coordinate takes two bytes, low byte first: 300 is 0x012C, sent as 2C 01.
  EXPECT_EQ(EncodeCursor(300, 2), (Bytes{0x2C, 0x01, 0x02, 0x00}));
  // Values outside 0 to 65535 are clamped, not wrapped: 70000 becomes 65535, where plain
  // truncation would give 4464.
  EXPECT_EQ(EncodeCursor(-5, 70000), (Bytes{0x00, 0x00, 0xFF, 0xFF}));
  int x = 0, y = 0;
  const Bytes c{0x2C, 0x01, 0x02, 0x00};
  ASSERT_TRUE(ParseCursor(c.data(), 4, &x, &y));
  EXPECT_EQ(x, 300);
  EXPECT_EQ(y, 2);
  EXPECT_FALSE(ParseCursor(c.data(), 3, &x, &y));
  EXPECT_FALSE(ParseCursor(c.data(), 5, &x, &y));

  // A 4-byte state-type payload is a resolution record, a 1-byte one a state; nothing else.
  const Bytes res{0x80, 0x07, 0x38, 0x04};
  bool active = false;
  int w = 0, h = 0;
  EXPECT_FALSE(ParseState(res.data(), 4, &active));
  // Low byte first again: 80 07 is 0x0780, or 1920, and 38 04 is 0x0438, or 1080.
  ASSERT_TRUE(ParseResolution(res.data(), 4, &w, &h));
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1080);
  const Bytes on{1}, off{0};
  ASSERT_TRUE(ParseState(on.data(), 1, &active));
  EXPECT_TRUE(active);
  // active is still true from the parse before, so reading false afterwards proves that the call
  // wrote it.
  ASSERT_TRUE(ParseState(off.data(), 1, &active));
  EXPECT_FALSE(active);
  EXPECT_FALSE(ParseResolution(on.data(), 1, &w, &h));
  const Bytes two{1, 0};
  EXPECT_FALSE(ParseState(two.data(), 2, &active));
  EXPECT_FALSE(ParseResolution(two.data(), 2, &w, &h));
}

// The rows fit a limit of 7680 on the longer side and 4320 on the shorter, in either orientation.
// A limit on the pixel count would not do: 4321 x 4321 has fewer pixels than 7680 x 4320 and is
// still refused.
TEST(DeskMessages, ResolutionRecordsBeyondAScreenAreRefused) {
  const struct {
    int w, h;
    bool ok;
  } rows[] = {
      {1920, 1080, true},  {7680, 4320, true},  {4320, 7680, true},   {1, 1, true},
      {7681, 1080, false}, {1080, 7681, false}, {4321, 4321, false},  {8192, 8192, false},
      {0, 1080, false},    {1920, 0, false},    {65535, 65535, false},
  };
  for (const auto& r : rows) {
    const Bytes rec{static_cast<uint8_t>(r.w & 0xFF), static_cast<uint8_t>(r.w >> 8),
                    static_cast<uint8_t>(r.h & 0xFF), static_cast<uint8_t>(r.h >> 8)};
    // A 16-bit field cannot yield -1, so finding it after the call shows that the output was left
    // alone.
    int w = -1, h = -1;
    EXPECT_EQ(ParseResolution(rec.data(), 4, &w, &h), r.ok) << r.w << "x" << r.h;
    if (r.ok) {
      EXPECT_EQ(w, r.w);
      EXPECT_EQ(h, r.h);
    } else {
      EXPECT_EQ(w, -1) << r.w << "x" << r.h;  // nothing written on a refusal
    }
  }
}

// Type 0 takes exactly 4 bytes, types 20 and 32 take 1 or 4, and types 10, 21, 22, 30 and 31 are
// tested for being non-empty or accepted at a given length. Type 11 is refused at 3 bytes and
// accepted at 8.
TEST(DeskMessages, ValidateTable) {
  // Eight bytes cover the longest length in the table, so no row announces more than the buffer
  // holds.
  const Bytes b(8, 1);
  struct Row {
    int type, len;
    Check want;
  } rows[] = {
      {0, 4, Check::kOk},           {0, 3, Check::kBadLength},    {0, 5, Check::kBadLength},
      {10, 1, Check::kOk},          {10, 0, Check::kEmpty},       {11, 3, Check::kBadLength},
      {11, 8, Check::kOk},          {20, 1, Check::kOk},          {20, 4, Check::kOk},
      {20, 2, Check::kBadLength},   {32, 3, Check::kBadLength},   {32, 1, Check::kOk},
      {21, 1, Check::kOk},          {22, 0, Check::kEmpty},       {30, 8, Check::kOk},
      {31, 8, Check::kOk},          {1, 4, Check::kUnknownType},  {-1, 4, Check::kUnknownType},
      {33, 4, Check::kUnknownType}, {12, 4, Check::kUnknownType},
  };
  for (const Row& r : rows)
    EXPECT_EQ(Validate(r.type, b.data(), r.len), r.want) << r.type << "/" << r.len;
  // A null pointer counts as empty even when the length says 4.
  EXPECT_EQ(Validate(10, nullptr, 4), Check::kEmpty);
}

TEST(DeskMessages, CommandBytes) {
  // The top three bits hold the opcode and the low five the value: 0xAA is 101 01010, opcode 5
  // with value 10.
  EXPECT_EQ(CommandByte(kOpPenWidth, 10), 0xAA);
  EXPECT_EQ(CommandByte(kOpClear, 0), kClearCommand);
  EXPECT_EQ(CommandByte(kOpPenWidth, 33), CommandByte(kOpPenWidth, 1));  // five bits only
  EXPECT_EQ(EncodeDrawSettings(10, 3, 14), (Bytes{0xAA, 0x83, 0xCE}));
  Bytes p;
  AppendPoint(&p, 300, 2);
  // Points are sent high byte first, unlike the cursor record: 300 is 01 2C here.
  EXPECT_EQ(p, (Bytes{0x01, 0x2C, 0x00, 0x02}));
  p.clear();
  // x has 13 bits, so 9000 is clamped to 8191 (0x1FFF). Unclamped, its high byte would be 0x23,
  // whose top bits read as the pen command 0x20. The negative y becomes 0.
  AppendPoint(&p, 9000, -1);  // x keeps out of the opcode bits
  EXPECT_EQ(p, (Bytes{0x1F, 0xFF, 0x00, 0x00}));
  // The first flag picks the pen (0x20) or the eraser (0x40), and the second puts that byte in
  // front: 1 + 3 x 4 = 13 bytes, or 12 without it.
  EXPECT_EQ(EncodeSegment({{1, 2}, {3, 4}, {5, 6}}, true, true),
            (Bytes{0x20, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6}));
  EXPECT_EQ(EncodeSegment({{1, 2}, {3, 4}, {5, 6}}, false, true)[0], 0x40);
  EXPECT_EQ(EncodeSegment({{1, 2}, {3, 4}, {5, 6}}, true, false).size(), 12u);
}

namespace {
// Turns every callback into a line of text, so one comparison checks values and order together.
// The callbacks capture this, so a Recorder must outlive the reader that uses them.
struct Recorder {
  std::vector<std::string> log;
  DrawCommandReader::Handler Handler(int scale = 1) {
    DrawCommandReader::Handler h;
    h.segment = [this](const std::vector<QPoint>& pts, bool pen, bool nl) {
      std::string s = std::string(pen ? "pen" : "eraser") + (nl ? "+new" : "");
      for (const QPoint& p : pts)
        s += " " + std::to_string(p.x()) + "," + std::to_string(p.y());
      log.push_back(s);
    };
    h.clear = [this] { log.push_back("clear"); };
    h.penColor = [this](int v) { log.push_back("color " + std::to_string(v)); };
    h.penWidth = [this](int v) { log.push_back("pen " + std::to_string(v)); };
    h.eraserWidth = [this](int v) { log.push_back("eraser " + std::to_string(v)); };
    // With scale 1 the member stays unset, so those tests also cover a handler that has no scale
    // function.
    if (scale != 1) h.scale = [scale](int x, int y) { return QPoint(x * scale, y * scale); };
    return h;
  }
};
}  // namespace

// The reader keeps its waiting points, its tool and its new-line mark between calls to Feed, and
// reports a segment whenever three points are complete.
TEST(DeskMessages, ReaderCommandsAndSegments) {
  Recorder r;
  DrawCommandReader reader(r.Handler());
  const Bytes clear{0x60};
  EXPECT_TRUE(reader.Feed(clear.data(), 1));
  EXPECT_EQ(r.log, (std::vector<std::string>{"clear"}));
  r.log.clear();

  // Settings, an unused opcode 7, then a pen line; the segment splits over two messages.
  const Bytes a{0xAA, 0x83, 0xCE, 0xFF, 0x20, 0x01, 0x2C, 0x00, 0x02, 0x00, 0x05, 0x00, 0x06};
  EXPECT_TRUE(reader.Feed(a.data(), static_cast<int>(a.size())));
  // 0x20 starts a pen line, and (300,2) and (5,6) follow: one point short of a segment.
  EXPECT_EQ(reader.PendingPoints(), 2u);
  EXPECT_EQ(r.log, (std::vector<std::string>{"pen 10", "color 3", "eraser 14"}));
  const Bytes b{0x00, 0x07, 0x00, 0x08, 0x00, 0x09, 0x00, 0x0A};
  EXPECT_TRUE(reader.Feed(b.data(), static_cast<int>(b.size())));
  // Three settings and one segment make four entries, so opcode 7 added none.
  ASSERT_EQ(r.log.size(), 4u);
  EXPECT_EQ(r.log[3], "pen+new 300,2 5,6 7,8");
  // (7,8) completed the segment, which leaves (9,10) to begin the next one.
  EXPECT_EQ(reader.PendingPoints(), 1u);
  // The next segment continues the line: no new-line mark.
  const Bytes c{0x00, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x02};
  reader.Feed(c.data(), static_cast<int>(c.size()));
  EXPECT_EQ(r.log.back(), "pen 9,10 1,1 2,2");
  // An eraser line.
  const Bytes e{0x40, 0, 1, 0, 1, 0, 2, 0, 2, 0, 3, 0, 3};
  reader.Feed(e.data(), static_cast<int>(e.size()));
  EXPECT_EQ(r.log.back(), "eraser+new 1,1 2,2 3,3");
  EXPECT_FALSE(reader.IsPen());
}

TEST(DeskMessages, ReaderStopsAtCutOffPoint) {
  Recorder r;
  DrawCommandReader reader(r.Handler(2));
  // A clear, then a point missing its last byte: the clear is carried out, the point is dropped.
  const Bytes cut{0x60, 0x20, 0x00, 0x01, 0x00};
  // After 0x20 only three of a point's four bytes are left.
  EXPECT_FALSE(reader.Feed(cut.data(), static_cast<int>(cut.size())));
  EXPECT_EQ(r.log, (std::vector<std::string>{"clear"}));
  EXPECT_EQ(reader.PendingPoints(), 0u);
  // The 0x20 was carried out before the cut, so its mark waits for the next segment.
  EXPECT_TRUE(reader.NewLineMark());
  // The scale applies to every point.
  const Bytes pts{0, 1, 0, 1, 0, 2, 0, 2, 0, 3, 0, 3};
  // The cut-off bytes must not be joined to this message: they would shift every coordinate after
  // them.
  reader.Feed(pts.data(), static_cast<int>(pts.size()));
  EXPECT_EQ(r.log.back(), "pen+new 2,2 4,4 6,6");
  EXPECT_TRUE(reader.Feed(nullptr, 0));
}

TEST(DeskMessages, CanvasRoundTripAndRefusals) {
  QImage canvas(8, 4, QImage::Format_RGBA8888);
  canvas.fill(QColor(255, 255, 255, 0));
  canvas.setPixelColor(3, 2, QColor(200, 10, 20, 255));
  const QByteArray packed = EncodeCanvas(canvas);
  ASSERT_GE(packed.size(), 4);
  // Big-endian plain length first.
  EXPECT_EQ(static_cast<uint8_t>(packed[3]), 8 * 4 * 4);
  const auto* p = reinterpret_cast<const uint8_t*>(packed.constData());
  const QImage back = DecodeCanvas(p, packed.size(), 8, 4);
  ASSERT_FALSE(back.isNull());
  EXPECT_EQ(back.pixelColor(3, 2), QColor(200, 10, 20, 255));
  EXPECT_EQ(back.pixelColor(0, 0).alpha(), 0);

  // The height is 9 because 4 x 8 would need the same 128 bytes as 8 x 4; 4 x 9 needs 144.
  EXPECT_TRUE(DecodeCanvas(p, packed.size(), 4, 8 + 1).isNull());  // size differs
  EXPECT_TRUE(DecodeCanvas(p, packed.size() - 3, 8, 4).isNull());  // stream cut off
  EXPECT_TRUE(DecodeCanvas(p, 3, 8, 4).isNull());
  EXPECT_TRUE(DecodeCanvas(p, packed.size(), 0, 4).isNull());
  // A canvas one pixel wider than any screen is refused even when well formed.
  for (const int w : {7680, 7681}) {
    QImage wide(w, 1, QImage::Format_RGBA8888);
    wide.fill(Qt::white);
    const QByteArray row = EncodeCanvas(wide);
    // The 7680 row must decode, which shows that the width alone causes the refusal at 7681.
    EXPECT_EQ(DecodeCanvas(reinterpret_cast<const uint8_t*>(row.constData()), row.size(), w, 1).isNull(),
              w > 7680)
        << w;
  }
  // A huge announced length is refused before anything is allocated.
  QByteArray huge = packed;
  // Changing the top length byte announces 0x7F000080 bytes, about 2 GB, instead of 128.
  huge[0] = static_cast<char>(0x7F);
  EXPECT_TRUE(DecodeCanvas(reinterpret_cast<const uint8_t*>(huge.constData()), huge.size(), 8, 4).isNull());
  QByteArray garbage = packed;
  // Starting at 4 keeps the announced length correct, so the refusal must come from the damaged
  // stream.
  for (int i = 4; i < garbage.size(); ++i)
    garbage[i] = static_cast<char>(0x55);
  EXPECT_TRUE(
      DecodeCanvas(reinterpret_cast<const uint8_t*>(garbage.constData()), garbage.size(), 8, 4).isNull());
}
