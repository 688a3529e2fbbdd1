/*
 * Decodes timestamped H.264 packets and shows the pictures through a queue. Decode copies a packet
 * into a padded buffer and feeds FFmpeg, QueueFrame packs each picture into contiguous I420 and
 * pushes it, and the queue calls Forward, which passes it to the show callback. Packets are
 * ignored until Init has succeeded.
 */
#include "desk_x264_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cstdio>
#include <cstring>

#include "desk_common.h"

namespace framlo {

DeskX264Decoder::DeskX264Decoder(bool start_playout) : m_queue(start_playout) {}

DeskX264Decoder::~DeskX264Decoder() {
  // The queue is stopped first because its callback uses this object. The FFmpeg free functions
  // accept null pointers, so this also works when Init never ran or failed halfway.
  m_queue.Stop();
  m_queue.Clear();
  av_frame_free(&m_frame);
  av_packet_free(&m_packet);
  avcodec_free_context(&m_context);
}

// `ctx` is the object registered in Init. The cursor is reported as 0, 0 because these packets
// carry no position.
void DeskX264Decoder::Forward(void* ctx, uint8_t* data, int width, int height, uint32_t timestamp) {
  static_cast<DeskX264Decoder*>(ctx)->ShowDecodeImage(data, 0, 0, width, height, timestamp);
}

bool DeskX264Decoder::Init(int width, int height) {
  if (m_context || width <= 0 || height <= 0 || width > 8192 || height > 8192) return false;
  m_queue.SetShowCallback(&DeskX264Decoder::Forward, this);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec) return false;
  m_context = avcodec_alloc_context3(codec);
  if (!m_context) return false;
  // One thread and low delay keep FFmpeg from holding pictures back, as frame threading would.
  m_context->thread_count = 1;
  m_context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (avcodec_open2(m_context, codec, nullptr) < 0) {
    avcodec_free_context(&m_context);
    return false;
  }
  m_frame = av_frame_alloc();
  m_packet = av_packet_alloc();
  if (!m_frame || !m_packet) return false;
  m_width = width;
  m_height = height;
  const size_t frame = static_cast<size_t>(width) * height * 3 / 2;
  // Sets the largest packet Decode accepts: at 640 x 480 that is 460800 bytes, timestamp included.
  m_input.assign(frame + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  m_picture.assign(I420Size(width, height), 0);
  return true;
}

void DeskX264Decoder::ClearAnti() {
  std::printf("enter ------------>DeskX264Decoder::ClearAnti()\n");
  m_queue.Clear();
}

void DeskX264Decoder::Decode(const void* data, int len) {
  // A null pointer with length 0 is a request to empty the queue, not a packet, and is honoured
  // even before Init.
  if (!data && len == 0) {
    ClearAnti();
    return;
  }
  if (!m_context) return;
  // A packet needs its timestamp and at least one byte of H.264, and must fit the input buffer.
  if (!data || len <= static_cast<int>(kDeskX264HeaderSize) ||
      static_cast<size_t>(len) + AV_INPUT_BUFFER_PADDING_SIZE > m_input.size()) {
    if (LogEvery(m_dropLog, 100)) std::printf("DeskX264Decoder::Decode: packet of %d bytes dropped\n", len);
    return;
  }
  std::memcpy(m_input.data(), data, len);
  // FFmpeg's bit readers may read past the end of the packet, so the padding must exist and be
  // zero.
  std::memset(m_input.data() + len, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  const uint32_t timestamp = GetU32BE(m_input.data());
  m_packet->data = m_input.data() + kDeskX264HeaderSize;
  m_packet->size = len - static_cast<int>(kDeskX264HeaderSize);
  const int sent = avcodec_send_packet(m_context, m_packet);
  // The packet only borrows m_input, so this resets its fields without freeing the buffer.
  av_packet_unref(m_packet);
  if (sent < 0) return;
  // One packet can yield no picture or several; those from this call share its timestamp.
  while (avcodec_receive_frame(m_context, m_frame) == 0) {
    QueueFrame(timestamp);
    av_frame_unref(m_frame);
  }
}

void DeskX264Decoder::QueueFrame(uint32_t timestamp) {
  const int w = m_frame->width, h = m_frame->height;
  if (m_frame->format != AV_PIX_FMT_YUV420P && m_frame->format != AV_PIX_FMT_YUVJ420P) return;
  // The size may differ from the one given to Init as long as the picture fits: a decoder set up
  // for 1920 x 1080 also takes 1080 x 1920.
  if (w <= 0 || h <= 0 || I420Size(w, h) > m_picture.size()) {
    if (LogEvery(m_dropLog, 100)) {
      std::printf("DeskX264Decoder::Decode: picture %dx%d larger than %dx%d, dropped\n", w, h, m_width,
                  m_height);
    }
    return;
  }
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  uint8_t* dst = m_picture.data();
  // Copied row by row because FFmpeg's line size can be larger than the picture width.
  for (int y = 0; y < h; ++y, dst += w)
    std::memcpy(dst, m_frame->data[0] + y * m_frame->linesize[0], w);
  for (int c = 1; c < 3; ++c)
    for (int y = 0; y < ch; ++y, dst += cw)
      std::memcpy(dst, m_frame->data[c] + y * m_frame->linesize[c], cw);
  m_queue.Push(timestamp, 0, w, h, m_picture.data(), static_cast<int>(I420Size(w, h)));
}

}  // namespace framlo
