// The small jitter buffer behind each audio stream of CProtocol.
//
// Packets carry a 16-bit sequence number. Playing starts once kStartDepth packets are queued;
// each Pull then yields the next number's packet or a loss (presence 0). After kMaxEmptyPulls
// pulls of an empty buffer the stream waits to refill. The turns given out as losses on an empty
// buffer are taken back when their packets come (a sender that paused goes on with them); after
// the refill, packets whose turn was played before it are dropped when the stream goes on after
// them, and played when all are behind (a sender counting anew); a packet behind what was played
// that comes while the buffer is empty ends play for such a refill. Packets too late for their
// turn, or
// beyond kMaxDepth, are dropped; play then goes on after the packet dropped, and a stream whose
// numbers jump more than kMaxDepth ahead is followed at once. A buffer that has stayed deeper than kHighDepth
// for kShrinkAfter pulls (a burst after a stall) leaves out one packet, five times as often while it is more
// than twice that deep, so that it comes back to a short delay instead of keeping the burst's delay for good.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class AudioJitter {
 public:
  static constexpr size_t kStartDepth = 2;
  static constexpr size_t kMaxDepth = 25;  // half a second
  static constexpr int kMaxEmptyPulls = 5;
  static constexpr size_t kHighDepth = 4;
  static constexpr int kShrinkAfter = 25;  // half a second

  void Push(uint16_t seq, uint16_t node, const char* body, size_t len);
  // False when nothing is to be played now. Otherwise *present tells a packet from a loss.
  bool Pull(bool* present, std::string* body, uint16_t* node);
  // After a Pull that gave a packet: the turns just before it given out as losses that stay
  // losses (its sender's packets lost on the way), counted since the packet given before it or
  // since play began. Turns taken back, and turns closed up to shorten the delay or to follow a
  // jump, are not counted. A relay that forwards the stream leaves as many numbers out before
  // this packet, so that a late packet goes out in its own turn and a lost one stays a gap.
  int LostBefore() const { return lostBefore_; }
  void Reset();
  size_t Depth() const { return q_.size(); }
  bool Playing() const { return playing_; }

 private:
  struct Packet {
    uint16_t seq;
    uint16_t node;
    std::string body;
  };
  std::vector<Packet> q_;  // a handful of packets, kept unordered
  bool playing_ = false;
  bool played_ = false;  // turns up to next_ have been given out since the last Reset
  uint16_t next_ = 0;
  int empties_ = 0;
  int emptyTurns_ = 0;  // turns just before next_ given out as losses on an empty buffer
  int high_ = 0;        // pulls in a row that left more than kHighDepth packets queued
  int lostSince_ = 0;   // turns given out as losses since the last packet given
  int lostBefore_ = 0;  // lostSince_ as it stood when the last packet was given
  uint16_t lastNode_ = 0;
};
