// H.264 desktop encoder: one x264 frame per captured frame, with a seven-step quality ladder.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "framlo/desk_codec.h"

extern "C" {
#include <x264.h>
}

namespace framlo {

struct DeskQualityStep {
  int quantiser;
  int vbv;  // kbit/s, also the VBV buffer in kbit
};

// Step `index` (0 best .. 6) of the ladder for an encoder `width` pixels wide.
DeskQualityStep DeskLadderStep(int index, int width);
// Ladder index for a quantiser request from the call SDK (22..34; other values are clamped).
int DeskLadderIndex(int qp);

class DeskX264Encoder : public DeskEncoder {
 public:
  DeskX264Encoder();
  ~DeskX264Encoder() override;

  bool Init(int mode, int width, int height) override;
  bool Encode(unsigned char* pixels, int cursorX, int cursorY, int width, int height,
              unsigned int timestamp) override;
  int SetQp(int qp) override;
  void ForceKeyFrame() override;

  // The step Encode will use next (for tests and statistics).
  DeskQualityStep CurrentStep() const;

 private:
  bool Open(const DeskQualityStep& step);
  void Close();

  static uint64_t Pack(const DeskQualityStep& s) {
    return (uint64_t(uint32_t(s.quantiser)) << 32) | uint32_t(s.vbv);
  }
  static DeskQualityStep Unpack(uint64_t v) { return {int(v >> 32), int(v & 0xFFFFFFFF)}; }

  int m_width = 0;
  int m_height = 0;
  std::vector<uint8_t> m_work;    // converted input frame
  std::vector<uint8_t> m_packet;  // record being assembled
  x264_t* m_encoder = nullptr;
  x264_picture_t m_picture{};
  bool m_pictureAllocated = false;
  std::atomic<uint64_t> m_step;  // quantiser and VBV, stored together
  std::atomic<bool> m_forceKey{false};
};

}  // namespace framlo
