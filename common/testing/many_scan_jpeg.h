// A grey progressive JPEG that repeats one scan as often as asked: a DC scan, then `scans - 1`
// identical AC scans that each code every block as "end of block". Each repeat takes a few bytes
// but makes a decoder walk every block of the picture again, and decoders take the repeats
// without a warning. Tests and benchmarks build the pictures with it; nothing is stored.
#pragma once

#include <cstdint>
#include <string>

namespace corvane_testing {

inline std::string ManyScanJpeg(int width, int height, int scans) {
  std::string j;
  auto put = [&j](std::initializer_list<int> bytes) {
    for (int b : bytes)
      j.push_back(static_cast<char>(b));
  };
  auto segment = [&](int marker, const std::string& body) {
    const size_t len = body.size() + 2;
    put({0xFF, marker, int(len >> 8), int(len & 0xFF)});
    j += body;
  };
  put({0xFF, 0xD8});
  segment(0xDB, std::string(1, '\0') + std::string(64, '\1'));  // quantisation table 0, all ones
  segment(0xC2, std::string{8, char(height >> 8), char(height & 0xFF), char(width >> 8), char(width & 0xFF),
                            1, 1, 0x11, 0});
  // DC table 0: one code "0" for difference category 0; AC table 0: one code "0" for an
  // end-of-block run of 2^14 + 14 further bits.
  std::string dc(17, '\0'), ac(17, '\0');
  dc[0] = 0x00;
  dc[1] = 1;
  dc += '\0';
  ac[0] = 0x10;
  ac[1] = 1;
  ac += char(0xE0);
  segment(0xC4, dc + ac);
  const long blocks = long((width + 7) / 8) * ((height + 7) / 8);
  auto data = [&j](const std::string& bits) {  // '0'/'1' text to bytes, padded with ones, stuffed
    for (size_t i = 0; i < bits.size(); i += 8) {
      int b = 0;
      for (size_t k = 0; k < 8; ++k)
        b = (b << 1) | (i + k < bits.size() ? bits[i + k] - '0' : 1);
      j.push_back(static_cast<char>(b));
      if (b == 0xFF) j.push_back('\0');
    }
  };
  segment(0xDA, std::string{1, 1, 0x00, 0, 0, 0});  // DC first scan
  data(std::string(static_cast<size_t>(blocks), '0'));
  std::string runs;
  for (long left = blocks; left > 0; left -= 32767)
    runs += "0" + std::string(14, '1');  // a run of 32767 blocks
  for (int s = 1; s < scans; ++s) {
    segment(0xDA, std::string{1, 1, 0x00, 1, 63, 0});  // AC first scan, coefficients 1..63
    data(runs);
  }
  put({0xFF, 0xD9});
  return j;
}

// The largest number of scans whose picture stays within `bytes` (a few bytes spare).
inline int ScansWithin(int width, int height, size_t bytes) {
  const size_t base = ManyScanJpeg(width, height, 1).size();
  const size_t each = ManyScanJpeg(width, height, 2).size() - base;
  return bytes > base ? int((bytes - base) / each) + 1 : 1;
}

}  // namespace corvane_testing
