// What a JPEG stream is made of, read from its markers without decoding it: the frame (size,
// components, coding process) and the number of scans.
//
// Decoding time grows with the number of scans, each of which may revisit every block of the
// picture, and a progressive stream may repeat its scans as often as it likes: a megabyte can
// hold tens of thousands of them. Everything that decodes pictures from other people (the
// server's face check and avatar uploads, the client's avatars) reads the shape first and
// refuses what it does not need. The walk itself costs one pass over the bytes.
#pragma once

#include <cstddef>

namespace corvane {

struct JpegShape {
  bool valid = false;         // a start marker, one frame header, well-formed segments
  bool complete = false;      // the end marker was reached
  bool progressive = false;   // SOF2, SOF6, SOF10, SOF14
  bool arithmetic = false;    // arithmetic coding (SOF9..SOF15)
  bool lossless = false;      // SOF3, SOF7, SOF11, SOF15
  bool hierarchical = false;  // SOF5..SOF7, SOF13..SOF15
  int width = 0, height = 0, components = 0;
  // Scans counted; the walk stops once it passes `maxScans` (then scans == maxScans + 1).
  int scans = 0;

  // A plain sequential Huffman picture (SOF0 or SOF1), each component in one scan at most.
  bool Sequential() const {
    return valid && !progressive && !arithmetic && !lossless && !hierarchical && scans <= components;
  }
};

// Reads the markers of `data` (stops early once more than `maxScans` scans were seen).
JpegShape ReadJpegShape(const void* data, size_t size, int maxScans);

// Most scans a progressive picture we accept may have. Encoders write about ten (one per
// component and refinement step); no sensible script needs more than a few dozen.
inline constexpr int kMaxJpegScans = 64;

}  // namespace corvane
