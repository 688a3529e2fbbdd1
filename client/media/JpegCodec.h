// JPEG to I420 and back over TurboJPEG.
//
// One JpegCodec keeps a decompressor and a work buffer; use it from one thread at a time (the
// camera pipeline keeps its own on the capture thread). Encoding keeps no state.
#pragma once

#include <cstdint>
#include <vector>

class JpegCodec {
 public:
  JpegCodec();
  ~JpegCodec();
  JpegCodec(const JpegCodec&) = delete;
  JpegCodec& operator=(const JpegCodec&) = delete;

  // Reads the picture size and subsampling (TurboJPEG's TJSAMP values). 0, or -1 for no JPEG.
  int ReadHeader(const uint8_t* jpeg, int jpegSize, int* width, int* height, int* subsampling);

  // Decodes into dst, an I420 picture of dstWidth x dstHeight. Before anything else the header is
  // read and *subsampling and *yuvSize (TurboJPEG's planar size with rows padded to 2) reported.
  // Returns 0 on success, -1 when dst is null, the picture is not exactly dstWidth x dstHeight
  // (or has an odd size), or the data does not decode. 4:2:2 pictures (what cameras send) keep
  // every other chroma row; other samplings are brought to 4:2:0 by scaling their chroma planes.
  int DecodeToI420(const uint8_t* jpeg, int jpegSize, uint8_t* dst, int* yuvSize, int* subsampling,
                   int dstWidth, int dstHeight);

  // Encodes a planar YUV picture (rows unpadded, in the given TurboJPEG subsampling; 2 is 4:2:0)
  // at quality 1..100. *jpeg receives a buffer from the library when it is null (free it with
  // FreeJpeg). 0 on success; -2 when yuvSize is not the size of such a picture (the outputs are
  // left as they were); another negative value when the encoder fails.
  static int EncodeI420ToJpeg(const uint8_t* yuv, int yuvSize, int width, int height, int subsampling,
                              uint8_t** jpeg, unsigned long* jpegSize, int quality);
  static void FreeJpeg(uint8_t* jpeg);

 private:
  void* decompressor_ = nullptr;
  std::vector<uint8_t> work_;
};
