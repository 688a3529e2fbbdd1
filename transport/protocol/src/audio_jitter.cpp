#include "protocol/AudioJitter.h"

#include <algorithm>

namespace {
inline int16_t Serial(uint16_t a, uint16_t b) {
  return static_cast<int16_t>(static_cast<uint16_t>(a - b));
}
}  // namespace

void AudioJitter::Push(uint16_t seq, uint16_t node, const char* body, size_t len) {
  if (playing_ && Serial(seq, next_) < 0) {
    // The turns given out as losses on an empty buffer stood for nothing that was played: a
    // sender that paused comes back with their numbers, and they are taken back.
    const uint16_t emptyFrom = static_cast<uint16_t>(next_ - emptyTurns_);
    const int back = Serial(seq, emptyFrom);
    if (emptyTurns_ > 0 && back >= 0) {
      lostSince_ -= emptyTurns_ - back;
      next_ = seq;
      emptyTurns_ = back;
    } else if (emptyTurns_ > 0) {
      // Behind what was played while nothing is queued: a sender counting anew (or a stale
      // copy); the refill tells the two apart.
      lostSince_ -= emptyTurns_;
      next_ = emptyFrom;
      emptyTurns_ = 0;
      playing_ = false;
    } else {
      return;  // too late for its turn
    }
  }
  for (const Packet& p : q_)
    if (p.seq == seq) return;  // duplicate
  q_.push_back(Packet{seq, node, std::string(body, len)});
  if (q_.size() > kMaxDepth) {
    // Too much queued: the oldest packet goes.
    auto oldest = std::min_element(
        q_.begin(), q_.end(), [&](const Packet& a, const Packet& b) { return Serial(a.seq, b.seq) < 0; });
    // Play goes on after the packet left out: a turn still waiting in front of it (lost on
    // the way) would otherwise stay behind the queue for good, each pull a loss.
    if (playing_ && Serial(oldest->seq, next_) >= 0) next_ = static_cast<uint16_t>(oldest->seq + 1);
    q_.erase(oldest);
  }
}

bool AudioJitter::Pull(bool* present, std::string* body, uint16_t* node) {
  if (!playing_) {
    // The turns before next_ were played (or lost among packets that were) before the stream
    // ran dry: a packet for one of them is a stale copy when the stream goes on after it. When
    // every queued packet is behind, the sender started counting anew, and they are played.
    const bool goesOn =
        std::any_of(q_.begin(), q_.end(), [&](const Packet& p) { return Serial(p.seq, next_) >= 0; });
    if (played_ && goesOn)
      q_.erase(
          std::remove_if(q_.begin(), q_.end(), [&](const Packet& p) { return Serial(p.seq, next_) < 0; }),
          q_.end());
    if (q_.size() < kStartDepth) return false;
    auto oldest = std::min_element(
        q_.begin(), q_.end(), [&](const Packet& a, const Packet& b) { return Serial(a.seq, b.seq) < 0; });
    // Turns between the last one given out and the oldest packet are left out by the refill;
    // their packets were lost on the way (a stream that counts anew or jumps is not counted).
    const int gap = Serial(oldest->seq, next_);
    lostSince_ = played_ && gap >= 0 && gap <= static_cast<int>(kMaxDepth) ? lostSince_ + gap : 0;
    next_ = oldest->seq;
    playing_ = true;
    played_ = true;
    empties_ = 0;
    emptyTurns_ = 0;
    high_ = 0;
  }
  q_.erase(std::remove_if(q_.begin(), q_.end(), [&](const Packet& p) { return Serial(p.seq, next_) < 0; }),
           q_.end());
  if (!q_.empty()) {
    // A stream that jumped ahead (its sender started counting anew) is followed at once: no
    // packet more than the whole depth behind the oldest queued one can still come in time.
    auto oldest = std::min_element(
        q_.begin(), q_.end(), [&](const Packet& a, const Packet& b) { return Serial(a.seq, b.seq) < 0; });
    if (Serial(oldest->seq, next_) > static_cast<int>(kMaxDepth)) next_ = oldest->seq;
  }
  for (auto it = q_.begin(); it != q_.end(); ++it) {
    if (it->seq != next_) continue;
    *present = true;
    body->swap(it->body);
    *node = lastNode_ = it->node;
    q_.erase(it);
    next_++;
    empties_ = 0;
    emptyTurns_ = 0;
    lostBefore_ = lostSince_;
    lostSince_ = 0;
    if (q_.size() <= kHighDepth) {
      high_ = 0;
    } else if (++high_ >= (q_.size() > 2 * kHighDepth ? kShrinkAfter / 5 : kShrinkAfter)) {
      // Too deep for too long (far too deep: a tenth of a second): the next packet is left out.
      q_.erase(std::remove_if(q_.begin(), q_.end(), [&](const Packet& p) { return p.seq == next_; }),
               q_.end());
      next_++;
      high_ = 0;
    }
    return true;
  }
  if (q_.empty() && ++empties_ > kMaxEmptyPulls) {
    // Wait to refill, from the first turn given out on the empty buffer: a sender that paused
    // goes on with those numbers, and none of its packets is lost.
    next_ = static_cast<uint16_t>(next_ - emptyTurns_);
    lostSince_ -= emptyTurns_;
    emptyTurns_ = 0;
    playing_ = false;
    return false;
  }
  emptyTurns_ = q_.empty() ? emptyTurns_ + 1 : 0;
  lostSince_++;
  *present = false;
  body->clear();
  *node = lastNode_;
  next_++;
  return true;
}

void AudioJitter::Reset() {
  q_.clear();
  playing_ = false;
  played_ = false;
  empties_ = 0;
  emptyTurns_ = 0;
  high_ = 0;
  lostSince_ = 0;
  lostBefore_ = 0;
}
