// Reading the zone list that comes with each picture of the video callback.
//
// The list is [own node id, 16-bit little-endian][tile count, 1 byte][line flag, 1 byte] and one
// 28-byte entry per tile: node, width, height, x, y (16-bit, host order), flags, the member's
// name (16 bytes, not always terminated) and a pad byte. The callback gives no length with it,
// so the count byte is what bounds it: read tiles only through these helpers, never at a fixed
// offset.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ostrel {

struct ZoneTile {
  uint16_t node = 0, width = 0, height = 0, x = 0, y = 0;
  uint8_t flags = 0;
  std::string name;
};

// Number of tiles the list holds (0 for no list).
inline int ZoneCount(const void* zones) {
  return zones ? static_cast<const uint8_t*>(zones)[2] : 0;
}

// The own node id the list was built for (0 for no list).
inline uint16_t ZoneOwnNode(const void* zones) {
  if (!zones) return 0;
  uint16_t n;
  std::memcpy(&n, zones, 2);
  return n;
}

// Tile `i` of the list; false (and `out` untouched) when the list holds no such tile.
inline bool ZoneAt(const void* zones, int i, ZoneTile* out) {
  if (!zones || !out || i < 0 || i >= ZoneCount(zones)) return false;
  const uint8_t* e = static_cast<const uint8_t*>(zones) + 4 + 28 * i;
  uint16_t f[5];
  std::memcpy(f, e, sizeof f);
  out->node = f[0];
  out->width = f[1];
  out->height = f[2];
  out->x = f[3];
  out->y = f[4];
  out->flags = e[10];
  const char* name = reinterpret_cast<const char*>(e + 11);
  out->name.assign(name, strnlen(name, 16));
  return true;
}

// Every tile of the list.
inline std::vector<ZoneTile> ZoneTiles(const void* zones) {
  std::vector<ZoneTile> out(static_cast<size_t>(ZoneCount(zones)));
  for (size_t i = 0; i < out.size(); ++i)
    ZoneAt(zones, static_cast<int>(i), &out[i]);
  return out;
}

}  // namespace ostrel
