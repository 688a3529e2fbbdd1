// Messages caused by what a peer sends are printed for the first few of a kind and then for every
// thousandth, so that a flood of bad slices cannot flood the log.
#pragma once

#include <atomic>
#include <cstdint>

namespace ferrit {

// Counts one more event of a kind; true when this one is to be printed.
inline bool DropLogged(std::atomic<uint64_t>& count) {
  const uint64_t n = count.fetch_add(1, std::memory_order_relaxed) + 1;
  return n <= 10 || n % 1000 == 0;
}

}  // namespace ferrit
