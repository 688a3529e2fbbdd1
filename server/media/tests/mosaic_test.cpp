// The mosaic grid and its descriptor, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "zovavir/media.h"

namespace {

// Every tile is 16:9, the rows stand in the middle and a last row that is not full is centred.
TEST(Mosaic, GridTilesAreSixteenByNineAndCentred) {
  struct Rect {
    int x, y, w, h;
  };
  struct Case {
    int n;
    std::vector<Rect> tiles;
  } cases[] = {
      {1, {{0, 0, 1280, 720}}},
      {2, {{0, 180, 640, 360}, {640, 180, 640, 360}}},
      {3, {{0, 0, 640, 360}, {640, 0, 640, 360}, {320, 360, 640, 360}}},
      {4, {{0, 0, 640, 360}, {640, 0, 640, 360}, {0, 360, 640, 360}, {640, 360, 640, 360}}},
      {5, {{0, 120, 426, 240}, {426, 120, 426, 240}, {852, 120, 426, 240}, {214, 360, 426, 240},
           {640, 360, 426, 240}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    const auto t = zovavir::MosaicLayout(c.n, 1280, 720);
    ASSERT_EQ(t.size(), c.tiles.size());
    for (size_t i = 0; i < t.size(); ++i) {
      EXPECT_EQ(t[i].x, c.tiles[i].x) << i;
      EXPECT_EQ(t[i].y, c.tiles[i].y) << i;
      EXPECT_EQ(t[i].width, c.tiles[i].w) << i;
      EXPECT_EQ(t[i].height, c.tiles[i].h) << i;
    }
  }
  for (int n : {6, 7, 9, 10, 16, 25}) {
    SCOPED_TRACE(n);
    for (const auto& t : zovavir::MosaicLayout(n, 1920, 1080)) {
      EXPECT_NEAR(t.width * 9.0 / (t.height * 16.0), 1.0, 0.02);
      EXPECT_EQ((t.x | t.y | t.width | t.height) & 1, 0);
      EXPECT_GE(t.x, 0);
      EXPECT_GE(t.y, 0);
      EXPECT_LE(t.x + t.width, 1920);
      EXPECT_LE(t.y + t.height, 1080);
    }
  }
  EXPECT_TRUE(zovavir::MosaicLayout(0, 1280, 720).empty());
}

TEST(Mosaic, EnlargedLayoutKeepsEveryTileInsideAndApart) {
  for (int n : {1, 2, 3, 4, 5, 9, 25}) {
    SCOPED_TRACE(n);
    const auto t = zovavir::MosaicFocusLayout(n, 1280, 720);
    ASSERT_EQ(static_cast<int>(t.size()), n);
    if (n == 1) {
      EXPECT_EQ(t[0].width, 1280);
      continue;
    }
    // The enlarged member: 960 x 540 in the middle of the left 960 x 720.
    EXPECT_EQ(t[0].x, 0);
    EXPECT_EQ(t[0].y, 90);
    EXPECT_EQ(t[0].width, 960);
    EXPECT_EQ(t[0].height, 540);
    for (int i = 1; i < n; ++i) {
      EXPECT_GE(t[i].x, 960);
      EXPECT_LE(t[i].x + t[i].width, 1280);
      EXPECT_NEAR(t[i].width * 9.0 / (t[i].height * 16.0), 1.0, 0.05);
      EXPECT_LE(t[i].height, 180);
      EXPECT_EQ(t[i].y, (i - 1) * t[i].height);
      EXPECT_LE(t[i].y + t[i].height, 720);
    }
  }
  EXPECT_EQ(zovavir::MosaicFocusLayout(3, 1280, 720)[1].width, 320);
  // The descriptor marks the enlarged layout in the NAL byte.
  const std::string d = zovavir::MosaicDescriptor(zovavir::MosaicFocusLayout(3, 1280, 720), true);
  EXPECT_EQ(static_cast<uint8_t>(d[4]), 0x99);
  EXPECT_EQ(d[5], 3);
}

TEST(Speakers, SpeakingFirstThenLouderThenLowerNode) {
  using zovavir::SpeakerCandidate;
  struct Case {
    const char* what;
    std::vector<SpeakerCandidate> heard;  // node, level, speaking
    std::vector<uint16_t> first4;
  } cases[] = {
      {"speaking beats loud", {{1, 250, 0}, {2, 10, 1}, {3, 200, 0}, {4, 5, 1}, {5, 100, 0}}, {2, 4, 1, 3}},
      {"louder first", {{7, 20, 1}, {8, 90, 1}, {9, 50, 1}}, {8, 9, 7}},
      {"ties by node", {{6, 40, 0}, {3, 40, 0}, {5, 40, 0}, {4, 40, 0}, {2, 40, 0}}, {2, 3, 4, 5}},
      {"the quiet fifth is left out",
       {{1, 9, 0}, {2, 8, 0}, {3, 7, 0}, {4, 6, 0}, {5, 200, 1}},
       {5, 1, 2, 3}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::sort(c.heard.begin(), c.heard.end(), zovavir::SpeakerRanksBefore);
    std::vector<uint16_t> got;
    for (size_t i = 0; i < c.heard.size() && i < 4; ++i)
      got.push_back(c.heard[i].node);
    EXPECT_EQ(got, c.first4);
  }
}

TEST(Mosaic, DescriptorLayout) {
  auto tiles = zovavir::MosaicLayout(2, 1280, 720);
  tiles[0].node = 0x0102;
  tiles[0].name = "alice";
  tiles[1].node = 7;
  tiles[1].name = "a-name-longer-than-fifteen";
  const std::string d = zovavir::MosaicDescriptor(tiles);
  ASSERT_EQ(d.size(), 6u + 2 * 44);
  EXPECT_EQ(d.substr(0, 6), std::string("\0\0\0\1\x19\x02", 6));
  const auto* e = reinterpret_cast<const uint8_t*>(d.data()) + 6;
  const uint8_t first[12] = {2, 0x01, 0x02, 0, 0x02, 0x80, 0x01, 0x68, 0, 0, 0, 0xB4};
  EXPECT_EQ(0, memcmp(e, first, 12));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 12)), "alice");
  const uint8_t* s = e + 44;
  EXPECT_EQ(s[1] << 8 | s[2], 7);
  EXPECT_EQ(s[8] << 8 | s[9], 640);  // x
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s + 12), 15), "a-name-longer-t");
  EXPECT_EQ(s[27], 0);  // the name keeps its terminating zero
  // More than 25 tiles are cut to what the receivers accept.
  EXPECT_EQ(zovavir::MosaicDescriptor(zovavir::MosaicLayout(30, 1920, 1080)).size(), 6u + 25 * 44);
}

// Grants, withdrawals, joins and leaves arrive on the signalling threads while the mosaic
// thread builds the room's picture; the room's map of shown members must not be read there
// unguarded (a ThreadSanitizer build reports the race; a plain build may crash on it).
TEST(Mosaic, ShownMembersChangeWhileTheMosaicIsBuilt) {
  zovavir::MediaServer media;
  zovavir::MediaConfig cfg;
  cfg.mosaic_width = 160;
  cfg.mosaic_height = 96;
  cfg.fps = 60;
  std::string error;
  ASSERT_TRUE(media.Start(cfg, &error)) << error;
  const std::string room = "00000000777";
  ASSERT_NE(media.Join(room, "00000000001", 1, "a", ""), 0);
  ASSERT_NE(media.Join(room, "00000000002", 2, "b", ""), 0);
  std::atomic<bool> stop{false};
  std::thread grants([&] {
    for (int i = 0; !stop.load(); ++i) {
      media.SetShown(room, "0000000" + std::to_string(1000 + i % 50), i % 3 != 0);
      media.SetShown(room, "00000000001", i % 2 == 0);
    }
  });
  for (int i = 0; i < 6; ++i) {
    ASSERT_NE(media.Join(room, "00000000003", 3, "c", ""), 0);
    media.SetShown(room, "00000000003", true);
    media.Leave(room, "00000000003");
  }
  stop = true;
  grants.join();
  media.Stop();
}

}  // namespace

namespace {

// The host's double click: who is enlarged now and before, and the tile sizes each is asked for.
TEST(Mosaic, EnlargingAMemberNamesWhoChangesAndTheirSizes) {
  zovavir::MediaServer media;
  zovavir::MediaConfig cfg;
  std::string error;
  ASSERT_TRUE(media.Start(cfg, &error)) << error;
  const std::string room = "00000000778";
  EXPECT_TRUE(media.SetFocus(room, "00000000001").focused.empty());  // no such room yet
  ASSERT_NE(media.Join(room, "00000000001", 1, "a", ""), 0);
  ASSERT_NE(media.Join(room, "00000000002", 2, "b", ""), 0);
  auto c = media.SetFocus(room, "00000000001");
  EXPECT_EQ(c.focused, "00000000001");
  EXPECT_EQ(c.previous, "");
  EXPECT_EQ(c.focused_w, 1280);  // nobody shown yet: the whole picture
  c = media.SetFocus(room, "00000000002");
  EXPECT_EQ(c.focused, "00000000002");
  EXPECT_EQ(c.previous, "00000000001");
  c = media.SetFocus(room, "00000000009");  // not in the room: back to the grid
  EXPECT_EQ(c.focused, "");
  EXPECT_EQ(c.previous, "00000000002");
  EXPECT_GT(c.previous_w, 0);
  EXPECT_TRUE(media.SetFocus(room, "").previous.empty());
  media.Stop();
}

}  // namespace
