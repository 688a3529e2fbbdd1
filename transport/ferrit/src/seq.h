// Data numbers are serial numbers: they wrap after 0xFFFFFFFF to 1, and are compared as such.
#pragma once

#include <cstdint>

namespace ferrit {

// Serial-number order of data numbers.
inline bool SeqLess(uint32_t a, uint32_t b) {
  return static_cast<int32_t>(a - b) < 0;
}
inline bool SeqLessEq(uint32_t a, uint32_t b) {
  return !SeqLess(b, a);
}
// The number after a: the slicer never uses 0, so 0xFFFFFFFF is followed by 1.
inline uint32_t SeqNext(uint32_t a) {
  return a == 0xFFFFFFFFu ? 1u : a + 1u;
}
struct SeqCmp {
  bool operator()(uint32_t a, uint32_t b) const { return SeqLess(a, b); }
};

}  // namespace ferrit
