/*
 * Finds the host's byte order from the first byte of a stored 1 and caches it for later queries.
 */
#include "byte_order.h"

#include <atomic>

namespace ferrit {
namespace {
// 0 unknown, 1 little-endian, 2 big-endian.
std::atomic<int> g_byteOrder{0};
}  // namespace

CPAD::CPAD() {
  const uint32_t one = 1;
  uint8_t first = 0;
  std::memcpy(&first, &one, 1);
  m_little = first == 1;
  // Relaxed order suffices: every probe stores the same value.
  g_byteOrder.store(m_little ? 1 : 2, std::memory_order_relaxed);
}

bool HostIsLittleEndian() {
  int v = g_byteOrder.load(std::memory_order_relaxed);
  if (v == 0) {
    CPAD probe;
    return probe.littleEndian();
  }
  return v == 1;
}

}  // namespace ferrit
