// Interface and record formats shared by both codecs.
#include <gtest/gtest.h>

#include <vector>

#include "desk_bpg_encoder.h"
#include "framlo/desk_codec.h"
#include "test_frames.h"

namespace {

using framlo_test::Record;
constexpr auto Collect = framlo_test::CollectRecord;

// Stub overrides make the interface concrete, so these tests exercise only the base class's
// callback and record sending. The using-declarations let a test call the two send helpers
// directly.
class ProbeEncoder : public DeskEncoder {
 public:
  bool Init(int, int, int) override { return true; }
  bool Encode(unsigned char*, int, int, int, int, unsigned int) override { return false; }
  int SetQp(int) override { return 0; }
  void ForceKeyFrame() override {}
  using DeskEncoder::SendDeskEncodeData;
  using DeskEncoder::SendDeskResolution;
};

// Casting 2 and -1 to the enum types reaches values outside the two kinds; the factories must
// answer with null, not fall back to a codec.
TEST(DeskRecords, FactoriesMakeOnlyTheTwoKinds) {
  EXPECT_NE(CreateDeskEncoder(DESK_ENCODER_X264), nullptr);
  EXPECT_NE(CreateDeskEncoder(DESK_ENCODER_BPG), nullptr);
  EXPECT_EQ(CreateDeskEncoder(static_cast<DeskEncoderTypeE>(2)), nullptr);
  EXPECT_EQ(CreateDeskEncoder(static_cast<DeskEncoderTypeE>(-1)), nullptr);
  EXPECT_NE(CreateDeskDecoder(DESK_DECODER_X264), nullptr);
  EXPECT_NE(CreateDeskDecoder(DESK_DECODER_BPG), nullptr);
  EXPECT_EQ(CreateDeskDecoder(static_cast<DeskDecoderTypeE>(2)), nullptr);
}

// Width 70000 does not fit 16 bits: 70000 - 65536 = 4464 = 0x1170, stored low byte first as 0x70
// 0x11.
TEST(DeskRecords, ResolutionRecordKeepsLow16BitsAndCallbackFlags) {
  ProbeEncoder enc;
  std::vector<Record> got;
  enc.SendDeskResolution(70000, 864, true);  // no callback yet: nothing
  enc.SetSendCallback(Collect, &got);
  enc.SendDeskResolution(70000, 864, true);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, (std::vector<uint8_t>{0x70, 0x11, 0x60, 0x03}));  // 4464, 864
  EXPECT_FALSE(got[0].isFrameData);
  EXPECT_TRUE(got[0].bpgMode);
  EXPECT_FALSE(got[0].keyOrFull);
  EXPECT_FALSE(got[0].lastOfFrame);

  uint8_t data[3] = {1, 2, 3};
  enc.SendDeskEncodeData(data, 3, /*keyOrFull=*/true, /*bpgMode=*/false, /*lastOfFrame=*/false);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[1].isFrameData);
  EXPECT_FALSE(got[1].bpgMode);
  EXPECT_TRUE(got[1].keyOrFull);
  EXPECT_FALSE(got[1].lastOfFrame);

  // A replaced callback takes the next record.
  std::vector<Record> other;
  enc.SetSendCallback(Collect, &other);
  enc.SendDeskEncodeData(data, 3, false, false, true);
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(other.size(), 1u);
}

TEST(DeskRecords, CursorOnlyPacketBytes) {
  framlo::DeskBpgEncoder enc;
  ASSERT_TRUE(enc.Init(0, 64, 64));
  std::vector<uint8_t> frame(64 * 64 * 3, 200);
  // Encoded before a callback is attached, so the full update leaves nothing in `got` but gives
  // the encoder a picture and cursor position to compare with.
  ASSERT_TRUE(enc.Encode(frame.data(), 0, 0, 64, 64, 500));  // first frame: full update
  std::vector<Record> got;
  enc.SetSendCallback(Collect, &got);
  EXPECT_FALSE(enc.Encode(frame.data(), 0, 0, 64, 64, 900));  // nothing changed
  EXPECT_TRUE(got.empty());
  ASSERT_TRUE(enc.Encode(frame.data(), 300, 200, 64, 64, 1000));
  ASSERT_EQ(got.size(), 1u);
  // Timestamp 1000 is big-endian (0x03E8), then come flags 0x0B and a zero tile position. The
  // cursor is little-endian: 300 = 0x012C gives 0x2C 0x01. No tile data follows the 13 bytes.
  EXPECT_EQ(got[0].bytes, (std::vector<uint8_t>{0x00, 0x00, 0x03, 0xE8, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x2C,
                                                0x01, 0xC8, 0x00}));
  EXPECT_TRUE(got[0].isFrameData);
  EXPECT_TRUE(got[0].bpgMode);
  EXPECT_FALSE(got[0].keyOrFull);
  EXPECT_TRUE(got[0].lastOfFrame);
}

TEST(DeskRecords, TileHeaderParsing) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool ok;
    unsigned header;
  };
  // A header takes 9 bytes, plus 4 for a cursor (bit 3) and 4 for a screen size (bit 2), both read
  // only if bit 0 marks a first tile: 0x0D gives 9 + 4 + 4 = 17. The failing rows are one byte
  // short; a byte past the header is not counted.
  const std::vector<Case> cases = {
      {{0, 0, 0, 1, 0x03, 4, 0, 6, 0}, true, 9},
      {{0, 0, 0, 1, 0x03, 4, 0, 6, 0, 1}, true, 9},
      {{0, 0, 0, 1, 0x0B, 4, 0, 6, 0, 1, 0, 2, 0}, true, 13},
      {{0, 0, 0, 1, 0x0B, 4, 0, 6, 0, 1, 0, 2}, false, 0},
      {{0, 0, 0, 1, 0x05, 4, 0, 6, 0, 0x80, 7, 0x38, 4}, true, 13},
      {{0, 0, 0, 1, 0x0D, 4, 0, 6, 0, 1, 0, 2, 0, 0x80, 7, 0x38, 4}, true, 17},
      {{0, 0, 0, 1, 0x0D, 4, 0, 6, 0, 1, 0, 2, 0, 0x80, 7, 0x38}, false, 0},
      {{0, 0, 0, 1, 0x0C, 4, 0, 6, 0}, true, 9},  // later tile: bits 2 and 3 not looked at
      {{0, 0, 0, 1, 0x01, 4, 0, 6}, false, 0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    DeskBpgTileHeader h;
    const bool ok = ParseDeskBpgTileHeader(cases[i].bytes.data(), cases[i].bytes.size(), &h);
    EXPECT_EQ(ok, cases[i].ok);
    if (ok) {
      EXPECT_EQ(h.headerLength, cases[i].header);
      EXPECT_EQ(h.timestamp, 1u);
      EXPECT_EQ(h.x, 4);
      EXPECT_EQ(h.y, 6);
    }
  }
  DeskBpgTileHeader h;
  // With both optional parts present, the cursor precedes the screen size; 0x80 7 is 0x0780 =
  // 1920.
  const std::vector<uint8_t> both = {0, 0, 0, 9, 0x0F, 4, 0, 6, 0, 1, 0, 2, 0, 0x80, 7, 0x38, 4};
  ASSERT_TRUE(ParseDeskBpgTileHeader(both.data(), both.size(), &h));
  EXPECT_EQ(h.cursorX, 1);
  EXPECT_EQ(h.cursorY, 2);
  EXPECT_EQ(h.screenWidth, 1920);
  EXPECT_EQ(h.screenHeight, 1080);
}

}  // namespace
