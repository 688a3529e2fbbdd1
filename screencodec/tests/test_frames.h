// Synthetic screen content for codec tests and benchmarks: packed 24-bit rows (blue, green, red).
#pragma once

#include <cstdint>
#include <vector>

namespace framlo_test {

enum class ScreenKind { kStaticText, kTyping, kScrolling, kMovingWindow, kVideoInWindow };

class SyntheticScreen {
 public:
  SyntheticScreen(ScreenKind kind, int width, int height);
  // Frame number `index` of the sequence (width x height x 3 bytes).
  const std::vector<uint8_t>& Frame(int index);
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  void DrawText(std::vector<uint8_t>& img, int w, int h, int y_offset, int max_chars);
  ScreenKind kind_;
  int width_, height_;
  std::vector<uint8_t> page_;  // tall document for scrolling
  std::vector<uint8_t> frame_;
};

// A record handed to an encoder's send callback, with its flags.
struct Record {
  std::vector<uint8_t> bytes;
  bool isFrameData, bpgMode, keyOrFull, lastOfFrame;
};
// Send callback appending every record to the std::vector<Record> given as user pointer.
void CollectRecord(unsigned char* data, unsigned int len, bool isFrameData, bool bpgMode, bool keyOrFull,
                   bool lastOfFrame, void* user);

// PSNR in dB of the luma of two contiguous I420 pictures of width x height.
double LumaPsnr(const uint8_t* a, const uint8_t* b, int width, int height);
// PSNR over all three planes.
double I420Psnr(const uint8_t* a, const uint8_t* b, int width, int height);

}  // namespace framlo_test
