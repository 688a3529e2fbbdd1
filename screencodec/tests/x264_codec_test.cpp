// H.264 desktop encoder and decoder.
#include <gtest/gtest.h>

#include <vector>

#include "corvane/tick.h"
#include "desk_common.h"
#include "desk_x264_decoder.h"
#include "desk_x264_encoder.h"
#include "test_frames.h"

namespace {

using framlo::DeskQualityStep;
using framlo_test::ScreenKind;
using framlo_test::SyntheticScreen;

using framlo_test::Record;
// Every encoder here sends through this, so the user pointer given beside it must be a
// std::vector<Record> that outlives the Encode calls.
constexpr auto Collect = framlo_test::CollectRecord;

// One picture as the decoder delivered it, with its own copy of the pixels.
struct Shown {
  std::vector<uint8_t> i420;
  int width, height;
  uint32_t timestamp;
};

// Appends rather than replaces, so a test can count pictures as well as inspect them. The I420
// bytes are copied because the vector is read after the callback has returned; cx and cy are
// ignored.
void KeepLast(unsigned char* i420, int cx, int cy, int width, int height, uint32_t ts, void* user) {
  auto* out = static_cast<std::vector<Shown>*>(user);
  out->push_back({std::vector<uint8_t>(i420, i420 + framlo::I420Size(width, height)), width, height, ts});
}

// Each request goes through a live encoder. For example qp 26 is step 2: quantiser 28 at width
// 1596, which is still below the 1600 boundary, but 30 at width 1600.
TEST(DeskX264Encoder, QualityLadder) {
  struct Case {
    int qp, width, quantiser, vbv;
  } cases[] = {
      {22, 1536, 23, 6000}, {23, 1536, 23, 6000}, {24, 1536, 26, 4200}, {28, 1536, 30, 3400},
      {34, 1536, 36, 2300}, {22, 1600, 23, 7800}, {34, 1600, 38, 3000}, {26, 1596, 28, 3600},
      {26, 1600, 30, 4700}, {21, 1536, 23, 6000}, {35, 1600, 38, 3000},  // out of range: clamped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "qp " << c.qp << " width " << c.width);
    // A fresh encoder per case, since the check of the starting step would fail on one that had
    // already taken a SetQp.
    framlo::DeskX264Encoder enc;
    ASSERT_TRUE(enc.Init(0, c.width, 64));
    EXPECT_EQ(enc.CurrentStep().quantiser, c.width >= 1600 ? 30 : 28);  // starts at step 2
    // The return value echoes the request even when the step is clamped: 21 comes back as 21 while
    // step 0 is used.
    EXPECT_EQ(enc.SetQp(c.qp), c.qp);
    EXPECT_EQ(enc.CurrentStep().quantiser, c.quantiser);
    EXPECT_EQ(enc.CurrentStep().vbv, c.vbv);
  }
}

TEST(DeskX264Encoder, EveryLadderStepOfBothColumns) {
  // Quantiser and VBV of steps 0..6, below 1600 pixels wide and from 1600 on.
  const DeskQualityStep narrow[7] = {{23, 6000}, {26, 4200}, {28, 3600}, {30, 3400},
                                     {32, 3000}, {34, 2700}, {36, 2300}};
  const DeskQualityStep wide[7] = {{23, 7800}, {28, 5500}, {30, 4700}, {32, 4400},
                                   {34, 3900}, {36, 3500}, {38, 3000}};
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    // 1599 and 1600 sit on either side of the column switch, so an off-by-one in the width
    // comparison shows up here.
    for (int width : {16, 1599}) {
      EXPECT_EQ(framlo::DeskLadderStep(i, width).quantiser, narrow[i].quantiser);
      EXPECT_EQ(framlo::DeskLadderStep(i, width).vbv, narrow[i].vbv);
    }
    for (int width : {1600, 1920}) {
      EXPECT_EQ(framlo::DeskLadderStep(i, width).quantiser, wide[i].quantiser);
      EXPECT_EQ(framlo::DeskLadderStep(i, width).vbv, wide[i].vbv);
    }
  }
  // Requests 22..34 map pairwise onto the steps; 34 shares step 6 with 32 and 33.
  const int index[13] = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6};
  // index[qp - 22] is the expected step: 32 and 33 read entries 10 and 11, step 5, and only 34
  // reaches step 6.
  for (int qp = 22; qp <= 34; ++qp)
    EXPECT_EQ(framlo::DeskLadderIndex(qp), index[qp - 22]) << qp;
}

TEST(DeskX264Encoder, ResolutionRecordBeforeEveryKeyFrame) {
  // Pins the tick, so that the frame encoded with timestamp 0 can be checked against an exact
  // value.
  corvane::ManualClock clock(777000);
  SyntheticScreen screen(ScreenKind::kTyping, 320, 192);
  framlo::DeskX264Encoder enc;
  ASSERT_TRUE(enc.Init(0, 320, 192));
  std::vector<Record> got;
  enc.SetSendCallback(Collect, &got);

  ASSERT_TRUE(enc.Encode(const_cast<uint8_t*>(screen.Frame(0).data()), 5, 5, 320, 192, 1234));
  ASSERT_EQ(got.size(), 2u);
  // Width then height, each 16-bit little-endian: 320 is 0x0140, sent as 40 01, and 192 is 0x00C0,
  // sent as C0 00.
  EXPECT_EQ(got[0].bytes, (std::vector<uint8_t>{0x40, 0x01, 0xC0, 0x00}));
  EXPECT_FALSE(got[0].isFrameData);
  EXPECT_FALSE(got[0].bpgMode);
  EXPECT_TRUE(got[1].isFrameData && got[1].keyOrFull && got[1].lastOfFrame && !got[1].bpgMode);
  // Unlike the resolution record, the timestamp is big-endian. It fills bytes 0 to 3, so the H.264
  // data starts at byte 4.
  EXPECT_EQ(framlo::GetU32BE(got[1].bytes.data()), 1234u);
  // Annex B start code right after the timestamp.
  EXPECT_EQ(got[1].bytes[4], 0);
  EXPECT_EQ(got[1].bytes[5], 0);

  got.clear();
  ASSERT_TRUE(enc.Encode(const_cast<uint8_t*>(screen.Frame(1).data()), 5, 5, 320, 192, 0));
  // A frame that is not a key frame travels alone, without a resolution record.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].keyOrFull);
  EXPECT_EQ(framlo::GetU32BE(got[0].bytes.data()), 777000u);  // timestamp 0: the tick

  got.clear();
  enc.ForceKeyFrame();
  ASSERT_TRUE(enc.Encode(const_cast<uint8_t*>(screen.Frame(2).data()), 5, 5, 320, 192, 50));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].bytes.size(), 4u);
  EXPECT_TRUE(got[1].keyOrFull);

  // The 60-frame interval restarts at the forced key frame.
  int keys = 0, firstKey = -1;
  // The forced key frame opens the interval and i = 0 is the frame after it, so the 60th frame
  // after it is i = 59. Running to i = 60 also shows that the next frame is not a key frame again.
  for (int i = 0; i < 61; ++i) {
    got.clear();
    ASSERT_TRUE(enc.Encode(const_cast<uint8_t*>(screen.Frame(3 + i).data()), 5, 5, 320, 192, 60 + i));
    // The picture is the last record whether or not a resolution record precedes it.
    if (got.back().keyOrFull) {
      ++keys;
      if (firstKey < 0) firstKey = i;
      EXPECT_EQ(got.size(), 2u);
    }
  }
  EXPECT_EQ(keys, 1);
  EXPECT_EQ(firstKey, 59);

  // A new quality step takes effect with a fresh key frame.
  got.clear();
  // At this width 34 moves the encoder from its starting step 2 to step 6, so the step really
  // changes.
  enc.SetQp(34);
  ASSERT_TRUE(enc.Encode(const_cast<uint8_t*>(screen.Frame(70).data()), 5, 5, 320, 192, 500));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[1].keyOrFull);
}

// Encodes `frames` frames of `kind` and decodes them; returns the lowest luma PSNR and the shown sizes.
double RoundTrip(ScreenKind kind, int w, int h, int frames, int encWidth = 0, int encHeight = 0) {
  // Without an encoder width the frame size is used for both dimensions, and a height given alone
  // is overwritten.
  if (!encWidth) encWidth = w, encHeight = h;
  SyntheticScreen screen(kind, w, h);
  framlo::DeskX264Encoder enc;
  EXPECT_TRUE(enc.Init(0, encWidth, encHeight));
  std::vector<Record> records;
  enc.SetSendCallback(Collect, &records);
  // Without its own playout the queue moves only when the loop calls DrainOnce, which keeps the
  // count of shown pictures exact.
  framlo::DeskX264Decoder dec(/*start_playout=*/false);
  EXPECT_TRUE(dec.Init(1920, 1080));
  // The empty wait lets DrainOnce run without pausing for the frame timestamps.
  dec.Queue().SetWaitForTest([](uint32_t) {});
  std::vector<Shown> shown;
  dec.SetShowImageCallback(KeepLast, &shown);
  // Starts above the thresholds the callers use, and is returned unchanged when no frame is
  // measured.
  double worst = 99;
  std::vector<uint8_t> ref(framlo::I420Size(encWidth, encHeight)), tmp(framlo::I420Size(w, h));
  for (int i = 0; i < frames; ++i) {
    records.clear();
    shown.clear();
    const auto& f = screen.Frame(i);
    EXPECT_TRUE(enc.Encode(const_cast<uint8_t*>(f.data()), 0, 0, w, h, 1000 + 55 * i));
    // Resolution records are not passed on; the decoder has to find the picture size in the H.264
    // stream itself.
    for (const auto& r : records)
      if (r.isFrameData) dec.Decode(r.bytes.data(), static_cast<int>(r.bytes.size()));
    dec.Queue().DrainOnce();
    EXPECT_EQ(shown.size(), 1u);
    // Leaves before shown[0] is read from an empty vector; 0 also fails any PSNR threshold of the
    // caller.
    if (shown.empty()) return 0;
    EXPECT_EQ(shown[0].width, encWidth);
    EXPECT_EQ(shown[0].height, encHeight);
    EXPECT_EQ(shown[0].timestamp, 1000u + 55 * i);
    // A frame scaled from another width has no reference of matching size, so only its count, size
    // and timestamp are checked.
    if (encWidth != w) continue;
    framlo::ConvertDeskFrameToI420(f.data(), w * 3, ref.data(), w, h);
    worst = std::min(worst, framlo_test::LumaPsnr(ref.data(), shown[0].i420.data(), w, h));
  }
  return worst;
}

TEST(DeskX264Codec, ScreenContentSurvivesTheRoundTrip) {
  // Step 2 of the ladder (rate factor 28) on screen content.
  EXPECT_GT(RoundTrip(ScreenKind::kStaticText, 640, 360, 3), 31.0);
  // Eight frames bring in pictures predicted from earlier ones, and the lowest PSNR counts, so
  // quality lost along the way is noticed.
  EXPECT_GT(RoundTrip(ScreenKind::kScrolling, 640, 360, 8), 30.0);
  EXPECT_GT(RoundTrip(ScreenKind::kMovingWindow, 640, 360, 8), 35.0);
}

// The returned PSNR is ignored; the checks that matter are the size and timestamp expectations
// inside RoundTrip.
TEST(DeskX264Codec, SmallerFramesAreScaledToTheEncoderSize) {
  RoundTrip(ScreenKind::kStaticText, 480, 272, 2, 640, 360);
  RoundTrip(ScreenKind::kStaticText, 640, 300, 2, 640, 360);  // same width, other height
}

TEST(DeskX264Codec, ColoursKeepTheirPlaces) {
  // A pure red frame must come out with V high and U low, and the right luma.
  std::vector<uint8_t> red(64 * 64 * 3);
  for (size_t i = 0; i < red.size(); i += 3)
    red[i] = 0, red[i + 1] = 0, red[i + 2] = 255;
  std::vector<uint8_t> i420(framlo::I420Size(64, 64));
  framlo::ConvertDeskFrameToI420(red.data(), 64 * 3, i420.data(), 64, 64);
  // Limited-range luma: 16 + 0.257 * 255 is about 81.5.
  EXPECT_NEAR(i420[0], 82, 2);              // BT.601 luma of red
  // U starts after the 4096 luma bytes and V another 32 * 32 = 1024 bytes on, at 5120. Neutral
  // chroma is 128.
  EXPECT_LT(i420[64 * 64], 128);            // U
  EXPECT_GT(i420[64 * 64 + 32 * 32], 200);  // V
}

TEST(DeskX264Codec, ColoursSurviveTheRoundTrip) {
  // Red on the left, blue on the right, green in the bottom band: after encoding and decoding, each
  // area keeps the chroma the converter gives it (U the blue difference, V the red difference).
  const int w = 320, h = 192;
  std::vector<uint8_t> frame(w * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &frame[(y * w + x) * 3];  // blue, green, red
      // The colour edges at y = 128 and x = 160 are multiples of 16, so they lie on macroblock
      // borders and no macroblock mixes two colours.
      if (y >= 128) {
        p[0] = 0, p[1] = 200, p[2] = 0;
      } else if (x < w / 2) {
        p[0] = 0, p[1] = 0, p[2] = 220;
      } else {
        p[0] = 220, p[1] = 0, p[2] = 0;
      }
    }
  std::vector<uint8_t> ref(framlo::I420Size(w, h));
  framlo::ConvertDeskFrameToI420(frame.data(), w * 3, ref.data(), w, h);

  framlo::DeskX264Encoder enc;
  ASSERT_TRUE(enc.Init(0, w, h));
  std::vector<Record> records;
  enc.SetSendCallback(Collect, &records);
  framlo::DeskX264Decoder dec(false);
  ASSERT_TRUE(dec.Init(w, h));
  dec.Queue().SetWaitForTest([](uint32_t) {});
  std::vector<Shown> shown;
  dec.SetShowImageCallback(KeepLast, &shown);
  ASSERT_TRUE(enc.Encode(frame.data(), 0, 0, w, h, 100));
  for (const auto& r : records)
    if (r.isFrameData) dec.Decode(r.bytes.data(), static_cast<int>(r.bytes.size()));
  dec.Queue().DrainOnce();
  ASSERT_EQ(shown.size(), 1u);
  // The planes are contiguous: 61440 luma bytes, then U and V of 160 * 96 = 15360 bytes each, so V
  // starts at 76800.
  const uint8_t* u = shown[0].i420.data() + w * h;
  const uint8_t* v = u + (w / 2) * (h / 2);
  const uint8_t* refU = ref.data() + w * h;
  const uint8_t* refV = refU + (w / 2) * (h / 2);
  struct Spot {
    const char* name;
    int x, y;  // in chroma samples
  } spots[] = {{"red", 40, 30}, {"blue", 120, 30}, {"green", 80, 80}};
  for (const auto& s : spots) {
    SCOPED_TRACE(s.name);
    // Chroma is halved both ways, so the red spot (40, 30) stands for pixel (80, 60) and has index
    // 30 * 160 + 40 = 4840.
    const int i = s.y * (w / 2) + s.x;
    EXPECT_NEAR(u[i], refU[i], 6);
    EXPECT_NEAR(v[i], refV[i], 6);
  }
  // Checks the reference itself: if the converter swapped U and V for both the reference and the
  // encoder, the comparisons above would still agree.
  EXPECT_GT(refV[30 * (w / 2) + 40], 200);   // red: V high
  EXPECT_GT(refU[30 * (w / 2) + 120], 200);  // blue: U high
  EXPECT_GT(framlo_test::I420Psnr(ref.data(), shown[0].i420.data(), w, h), 35.0);
}

TEST(DeskX264Decoder, BadPacketsAreDropped) {
  SyntheticScreen screen(ScreenKind::kStaticText, 640, 360);
  framlo::DeskX264Encoder enc;
  ASSERT_TRUE(enc.Init(0, 640, 360));
  std::vector<Record> records;
  enc.SetSendCallback(Collect, &records);
  // The first frame is a key frame, so records[0] is the resolution record and records[1] the
  // picture used below.
  ASSERT_TRUE(enc.Encode(const_cast<uint8_t*>(screen.Frame(0).data()), 0, 0, 640, 360, 10));

  framlo::DeskX264Decoder small(false);
  ASSERT_TRUE(small.Init(320, 180));  // pictures larger than this do not fit
  std::vector<Shown> shown;
  small.SetShowImageCallback(KeepLast, &shown);
  small.Queue().SetWaitForTest([](uint32_t) {});
  const uint8_t tiny[3] = {0, 0, 1};
  // Three bytes cannot even hold the four-byte timestamp.
  small.Decode(tiny, 3);
  small.Decode(tiny, 4);
  // A well-formed key frame, refused only because 640x360 exceeds the 320x180 given to Init.
  small.Decode(records[1].bytes.data(), static_cast<int>(records[1].bytes.size()));
  // With no zero byte in it, the junk holds no Annex B start code.
  std::vector<uint8_t> junk(200, 0xA5);
  small.Decode(junk.data(), static_cast<int>(junk.size()));
  // Drained before the check, because a picture wrongly accepted would sit unseen in the queue
  // until then.
  small.Queue().DrainOnce();
  EXPECT_TRUE(shown.empty());

  framlo::DeskX264Decoder dec(false);
  ASSERT_TRUE(dec.Init(640, 360));
  dec.SetShowImageCallback(KeepLast, &shown);
  dec.Queue().SetWaitForTest([](uint32_t) {});
  std::vector<uint8_t> huge(640 * 360 * 2, 0);
  dec.Decode(huge.data(), static_cast<int>(huge.size()));  // longer than the input buffer
  // The good packet must still decode after the oversized one. The count of 1 shows that the
  // refused packet queued nothing and that the decoder stayed usable.
  dec.Decode(records[1].bytes.data(), static_cast<int>(records[1].bytes.size()));
  EXPECT_EQ(dec.Queue().Queued(), 1u);
  dec.Decode(nullptr, 0);  // empties the playout queue
  EXPECT_EQ(dec.Queue().Queued(), 0u);
}

}  // namespace
