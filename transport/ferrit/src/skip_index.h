// SkipIndex: which buffered key frame is complete, kept up to date as slices come and go.
//
// The receiver skips ahead to the first key frame whose slices are all buffered. Searching the
// reorder buffer for it on every receive step costs time in proportion to the buffer (and, with
// long frames, to the buffer times the frame length), which a stream that starts with a loss
// pays again for every datagram. The index instead keeps the runs of consecutive buffered
// numbers; each key frame's first slice waits in its run until the run reaches the frame's last
// number, and then moves to the set of complete frames. Inserting or removing a slice costs a
// few map operations; runs that join hand over the smaller run's waiting frames.
//
// Slices leave the reorder buffer only from its front (delivery in order, skipping ahead), which
// is all EraseFront supports. Numbers are serial numbers that wrap from 0xFFFFFFFF to 1.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>
#include <set>

#include "seq.h"

namespace ferrit {

// The number `k` places after `no` (0 is never used).
inline uint32_t SeqAdvance(uint32_t no, uint32_t k) {
  uint64_t e = static_cast<uint64_t>(no) + k;
  if (e > 0xFFFFFFFFull) e -= 0xFFFFFFFFull;
  return static_cast<uint32_t>(e);
}

class SkipIndex {
 public:
  // Slice `no` was buffered (it was not before). A key frame's first slice names how many slices
  // follow it (`remaining`).
  void Insert(uint32_t no, bool keyFirst, uint16_t remaining) {
    auto right = runs_.upper_bound(no);
    auto cur = runs_.end();
    if (right != runs_.begin()) {
      auto left = std::prev(right);
      if (SeqNext(left->second.last) == no) {
        left->second.last = no;
        cur = left;
      }
    }
    if (cur == runs_.end()) cur = runs_.emplace_hint(right, no, Run{no, {}});
    if (right != runs_.end() && right->first == SeqNext(no)) {
      Run& r = right->second;
      Run& c = cur->second;
      c.last = r.last;
      if (c.waiting.size() < r.waiting.size()) c.waiting.swap(r.waiting);
      for (const auto& w : r.waiting)
        c.waiting.emplace(w.first, w.second);
      work_ += r.waiting.size();
      runs_.erase(right);
    }
    Run& c = cur->second;
    if (keyFirst) c.waiting.emplace(SeqAdvance(no, remaining), no);
    while (!c.waiting.empty() && SeqLessEq(c.waiting.begin()->first, c.last)) {
      complete_.insert(c.waiting.begin()->second);
      c.waiting.erase(c.waiting.begin());
      work_++;
    }
    work_++;
  }

  // The lowest buffered slice `no` was removed.
  void EraseFront(uint32_t no, bool keyFirst, uint16_t remaining) {
    work_++;
    if (runs_.empty() || runs_.begin()->first != no) return;  // not the front: nothing indexed
    auto node = runs_.extract(runs_.begin());
    Run& r = node.mapped();
    if (keyFirst && !complete_.erase(no)) {
      auto range = r.waiting.equal_range(SeqAdvance(no, remaining));
      for (auto it = range.first; it != range.second; ++it) {
        if (it->second == no) {
          r.waiting.erase(it);
          break;
        }
      }
    }
    if (r.last == no) return;  // the run is gone
    node.key() = SeqNext(no);
    runs_.insert(std::move(node));
  }

  void Clear() {
    runs_.clear();
    complete_.clear();
  }

  // The first complete key frame's first number.
  bool First(uint32_t* no) const {
    if (complete_.empty()) return false;
    *no = *complete_.begin();
    return true;
  }

  // Elementary steps taken so far (for tests of the cost).
  uint64_t Work() const { return work_; }

 private:
  struct Run {
    uint32_t last;  // the run covers its key .. last
    std::multimap<uint32_t, uint32_t, SeqCmp>
        waiting;  // last number -> first number of frames still missing slices
  };
  std::map<uint32_t, Run, SeqCmp> runs_;
  std::set<uint32_t, SeqCmp> complete_;
  uint64_t work_ = 0;
};

}  // namespace ferrit
