#include "protocol/AudioJitter.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Pulls until nothing is due; "L" for a loss, else the body.
std::vector<std::string> Drain(AudioJitter& j, int maxPulls = 100) {
  std::vector<std::string> out;
  bool present;
  std::string body;
  uint16_t node;
  for (int i = 0; i < maxPulls && j.Pull(&present, &body, &node); ++i)
    out.push_back(present ? body : "L");
  return out;
}

void Push(AudioJitter& j, uint16_t seq) {
  const std::string b = std::to_string(seq);
  j.Push(seq, 7, b.data(), b.size());
}

TEST(AudioJitter, PlaysInOrderAndMarksLosses) {
  struct Case {
    std::vector<uint16_t> pushed;
    std::vector<std::string> want;  // pulls until the stream stops for refill
  } cases[] = {
      {{1, 2, 3}, {"1", "2", "3", "L", "L", "L", "L", "L"}},
      {{3, 1, 2}, {"1", "2", "3", "L", "L", "L", "L", "L"}},  // reordered on the way
      {{1, 2, 4}, {"1", "2", "L", "4", "L", "L", "L", "L", "L"}},
      {{1, 1, 2}, {"1", "2", "L", "L", "L", "L", "L"}},               // duplicate
      {{65535, 0, 1}, {"65535", "0", "1", "L", "L", "L", "L", "L"}},  // across the wrap
      {{5}, {}},                                                      // not enough to start
  };
  for (const Case& c : cases) {
    AudioJitter j;
    for (uint16_t s : c.pushed)
      Push(j, s);
    EXPECT_EQ(Drain(j), c.want);
    EXPECT_FALSE(j.Playing());
  }
}

TEST(AudioJitter, LatePacketsAndDepthLimit) {
  AudioJitter j;
  Push(j, 10);
  Push(j, 11);
  bool present;
  std::string body;
  uint16_t node;
  ASSERT_TRUE(j.Pull(&present, &body, &node));
  EXPECT_EQ(body, "10");
  EXPECT_EQ(node, 7);
  Push(j, 9);  // too late
  ASSERT_TRUE(j.Pull(&present, &body, &node));
  EXPECT_EQ(body, "11");
  for (uint16_t s = 12; s < 12 + 40; ++s)
    Push(j, s);
  EXPECT_EQ(j.Depth(), AudioJitter::kMaxDepth);
  ASSERT_TRUE(j.Pull(&present, &body, &node));
  EXPECT_TRUE(present);
  EXPECT_EQ(body, std::to_string(12 + 40 - AudioJitter::kMaxDepth));
  j.Reset();
  EXPECT_EQ(j.Depth(), 0u);
  EXPECT_FALSE(j.Pull(&present, &body, &node));
}

// A sender that stops (microphone off) and starts again, going on with its numbers or counting
// anew: every packet it sends is played, in order. Packets for turns that were played before
// the stream ran dry are stale copies and are not played again.
TEST(AudioJitter, NoPacketIsLostAfterAPause) {
  struct Case {
    const char* what;
    uint16_t talk;         // packets before the pause, numbered from 0
    int pausePulls;        // pulls with nothing coming in
    uint16_t resumeAt;     // first number after the pause
    int staleDuringPause;  // a copy of this already played number comes in during the pause (-1: none)
  } cases[] = {
      {"pause of 60 ms, numbers go on", 50, 3, 50, -1},
      {"pause of 200 ms, numbers go on", 50, 10, 50, -1},
      {"pause of 2 s, numbers go on", 50, 100, 50, -1},
      {"counting anew 60 ms later", 50, 3, 0, -1},
      {"counting anew 200 ms later", 50, 10, 0, -1},
      {"counting anew 200 ms after a short talk", 15, 10, 0, -1},
      {"counting anew 400 ms after a short talk", 15, 20, 0, -1},
      {"counting anew 2 s later", 50, 100, 0, -1},
      {"pause of 200 ms with a stale copy", 50, 10, 50, 45},
      {"pause of 60 ms with a stale copy", 50, 3, 50, 48},
  };
  for (const Case& c : cases) {
    AudioJitter j;
    std::vector<std::string> sent, played;
    auto send = [&](uint16_t seq, const std::string& tag) {
      const std::string b = tag + std::to_string(seq);
      j.Push(seq, 7, b.data(), b.size());
      if (tag != "stale") sent.push_back(b);
    };
    auto pull = [&] {
      bool present;
      std::string body;
      uint16_t node;
      if (j.Pull(&present, &body, &node) && present) played.push_back(body);
    };
    for (uint16_t s = 0; s < c.talk; ++s) {
      send(s, "a");
      pull();
    }
    for (int k = 0; k < c.pausePulls; ++k) {
      if (k == c.pausePulls / 2 && c.staleDuringPause >= 0)
        send(static_cast<uint16_t>(c.staleDuringPause), "stale");
      pull();
    }
    for (uint16_t s = c.resumeAt; s < c.resumeAt + 50; ++s) {
      send(s, "b");
      pull();
    }
    for (int k = 0; k < 10; ++k)
      pull();
    EXPECT_EQ(played, sent) << c.what;
  }
}

// A stream that ran dry while its packets were held up on the way plays them when they come,
// and a sender far behind what was played (counting anew) is followed.
TEST(AudioJitter, PacketsHeldUpOnTheWayArePlayedAfterTheRefill) {
  AudioJitter j;
  Push(j, 1);
  Push(j, 2);
  EXPECT_EQ(Drain(j), (std::vector<std::string>{"1", "2", "L", "L", "L", "L", "L"}));  // 3..7 lost
  for (uint16_t s = 3; s <= 9; ++s)
    Push(j, s);
  EXPECT_EQ(Drain(j), (std::vector<std::string>{"3", "4", "5", "6", "7", "8", "9", "L", "L", "L", "L", "L"}));
  Push(j, 60000);  // far behind what was played last (9): counting anew
  Push(j, 60001);
  EXPECT_EQ(Drain(j, 2), (std::vector<std::string>{"60000", "60001"}));
}

// A stream paced one packet per pull: a burst after a stall deepens the buffer, and it comes
// back to a short delay by leaving packets out, while a steady stream plays every packet.
TEST(AudioJitter, DeepBufferShrinksBackAndSteadyStreamPlaysEverything) {
  for (const size_t burst : {size_t{0}, size_t{12}}) {
    AudioJitter j;
    uint16_t seq = 0;
    Push(j, seq++);
    Push(j, seq++);
    for (size_t k = 0; k < burst; ++k)
      Push(j, seq++);
    int present = 0, lost = 0;
    for (int pull = 0; pull < 600; ++pull) {
      bool p;
      std::string body;
      uint16_t node;
      ASSERT_TRUE(j.Pull(&p, &body, &node));
      (p ? present : lost)++;
      Push(j, seq++);
    }
    EXPECT_EQ(lost, 0) << "burst " << burst;
    EXPECT_LE(j.Depth(), AudioJitter::kHighDepth + 1) << "burst " << burst;
    // Left out: only what the burst added beyond the high mark.
    const int left = static_cast<int>(seq) - static_cast<int>(j.Depth()) - present;
    if (burst == 0)
      EXPECT_EQ(left, 0);
    else
      EXPECT_GE(left, static_cast<int>(burst + 2 - AudioJitter::kHighDepth - 1));
  }
}

// After a stall of the puller, or a jump of the sender's numbers, play comes back to the
// packets that keep coming one per pull: the turn it waited for is never left behind a queue
// that only moves on (every pull a loss, the stream silent for good).
TEST(AudioJitter, PlayComesBackAfterAStallOrAJump) {
  struct Case {
    const char* what;
    int stalled;    // packets that come in while nobody pulls
    bool headLost;  // the packet due next is lost on the way
    uint16_t jump;  // the sender's numbers move on by this much afterwards
  } cases[] = {
      {"stall of 40 with the next packet lost", 40, true, 0},
      {"stall of 40", 40, false, 0},
      {"stall of 26 with the next packet lost", 26, true, 0},
      {"jump of 1000", 0, false, 1000},
      {"jump of 30", 0, false, 30},
  };
  for (const Case& c : cases) {
    AudioJitter j;
    uint16_t seq = 100;
    Push(j, seq++);
    Push(j, seq++);
    bool p;
    std::string body;
    uint16_t node;
    ASSERT_TRUE(j.Pull(&p, &body, &node));  // playing
    if (c.headLost) seq++;
    for (int k = 0; k < c.stalled; ++k)
      Push(j, seq++);
    seq = static_cast<uint16_t>(seq + c.jump);
    std::string seen;
    int firstPresent = -1;
    for (int pull = 0; pull < 200; ++pull) {
      Push(j, seq++);
      ASSERT_TRUE(j.Pull(&p, &body, &node)) << c.what << " at pull " << pull;
      seen += p ? "P" : "L";
      if (p && firstPresent < 0 && pull > 0) firstPresent = pull;
    }
    EXPECT_GE(firstPresent, 0) << c.what << ": " << seen;
    EXPECT_LE(firstPresent, static_cast<int>(AudioJitter::kMaxDepth) + 2) << c.what << ": " << seen;
    EXPECT_EQ(seen.substr(seen.size() - 50), std::string(50, 'P')) << c.what << ": " << seen;
  }
}

// What a relay forwarding the stream needs of each packet: the losses just before it that stay
// losses. Turns given out on an empty buffer and then taken back by a late packet, or left out
// while the sender paused, do not count; a packet lost on the way does, wherever play stood.
// Script: a number is a packet coming in, "." a pull; each pull shows "body/lost", "L" for a
// loss or "-" when nothing is due.
TEST(AudioJitter, LossesBeforeEachPacketAreThoseThatStay) {
  struct Case {
    const char* what;
    const char* script;
    const char* want;
  } cases[] = {
      {"lost among queued packets", "1 2 4 . . . .", "1/0 2/0 L 4/1"},
      {"late, taken back", "1 2 . . . 3 .", "1/0 2/0 L 3/0"},
      {"late by three pulls, taken back", "1 2 . . . . . 3 .", "1/0 2/0 L L L 3/0"},
      {"lost, and the next late", "1 2 . . . . 4 .", "1/0 2/0 L L 4/1"},
      {"a pause past the refill", "1 2 . . . . . . . . 3 4 . .", "1/0 2/0 L L L L L - 3/0 4/0"},
      {"lost in a pause past the refill", "1 2 . . . . . . . . 4 5 . .", "1/0 2/0 L L L L L - 4/1 5/0"},
      {"a sender counting anew", "50 51 . . . 1 2 . .", "50/0 51/0 L 1/0 2/0"},
  };
  for (const Case& c : cases) {
    AudioJitter j;
    std::istringstream in(c.script);
    std::string tok, got;
    while (in >> tok) {
      if (tok != ".") {
        Push(j, static_cast<uint16_t>(std::stoi(tok)));
        continue;
      }
      bool present;
      std::string body;
      uint16_t node;
      std::string shown = "-";
      if (j.Pull(&present, &body, &node)) shown = present ? body + "/" + std::to_string(j.LostBefore()) : "L";
      got += (got.empty() ? "" : " ") + shown;
    }
    EXPECT_EQ(got, c.want) << c.what;
  }
}

}  // namespace
