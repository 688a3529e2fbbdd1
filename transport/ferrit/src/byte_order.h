// Byte-order probe: decides once per process whether the host is little-endian.
#pragma once

#include <cstdint>
#include <cstring>

namespace ferrit {

// Probe object created by each engine; its constructor settles the library-wide flag.
class CPAD {
 public:
  CPAD();
  bool littleEndian() const { return m_little; }

 private:
  bool m_little;
};

bool HostIsLittleEndian();

}  // namespace ferrit
