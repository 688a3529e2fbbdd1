// H.264 desktop decoder: FFmpeg decodes each packet, the playout queue paces the pictures.
#pragma once

#include <cstdint>
#include <vector>

#include "desk_anti_jitter_queue.h"
#include "framlo/desk_codec.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace framlo {

class DeskX264Decoder : public DeskDecoder {
 public:
  // With `start_playout` false the queue plays only through Queue().DrainOnce() (tests).
  explicit DeskX264Decoder(bool start_playout = true);
  ~DeskX264Decoder() override;

  bool Init(int width, int height) override;
  void Decode(const void* data, int len) override;
  void ClearAnti();

  DeskAntiJitterQueue& Queue() { return m_queue; }

 private:
  static void Forward(void* ctx, uint8_t* data, int width, int height, uint32_t timestamp);
  void QueueFrame(uint32_t timestamp);

  int m_width = 0;
  int m_height = 0;
  std::vector<uint8_t> m_input;    // packet plus zeroed padding
  std::vector<uint8_t> m_picture;  // contiguous I420
  AVCodecContext* m_context = nullptr;
  AVFrame* m_frame = nullptr;
  AVPacket* m_packet = nullptr;
  int m_dropLog = 0;
  DeskAntiJitterQueue m_queue;
};

}  // namespace framlo
