/*
 * Decodes JPEG pictures of several chroma layouts into I420 and compresses planar YUV to JPEG,
 * using libjpeg-turbo. DecodeToI420 reads the header first, decompresses into the member work
 * buffer, then copies or resamples the chroma planes into the caller's buffer. The decompressor
 * handle and the work buffer are reused between calls, so one object must not decode on two
 * threads at once. Encoding uses a handle of its own, and its output is released with FreeJpeg.
 */
#include "JpegCodec.h"

#include <turbojpeg.h>

#include <cstdio>
#include <cstring>

#include "libyuv.h"

namespace {
// Pictures above this many pixels are refused (a damaged header must not make us allocate).
constexpr long kMaxPixels = 4096L * 4096L;
}  // namespace

// 6220800 bytes hold three full planes of 1920 x 1080, so pictures up to that size need no growth
// even without chroma subsampling.
JpegCodec::JpegCodec() : work_(1920 * 1080 * 3) {}

JpegCodec::~JpegCodec() {
  if (decompressor_) tjDestroy(static_cast<tjhandle>(decompressor_));
}

int JpegCodec::ReadHeader(const uint8_t* jpeg, int jpegSize, int* width, int* height, int* subsampling) {
  if (!jpeg || jpegSize <= 0) return -1;
  // Created on first use and kept; if creation fails, the next call tries again.
  if (!decompressor_) decompressor_ = tjInitDecompress();
  if (!decompressor_) return -1;
  int w = 0, h = 0, sub = -1, colorspace = -1;
  if (tjDecompressHeader3(static_cast<tjhandle>(decompressor_), jpeg, static_cast<unsigned long>(jpegSize),
                          &w, &h, &sub, &colorspace) != 0)
    return -1;
  // The outputs are written only after the header was read, and a null pointer means the caller
  // does not want that value.
  if (width) *width = w;
  if (height) *height = h;
  if (subsampling) *subsampling = sub;
  return 0;
}

int JpegCodec::DecodeToI420(const uint8_t* jpeg, int jpegSize, uint8_t* dst, int* yuvSize, int* subsampling,
                            int dstWidth, int dstHeight) {
  int w = 0, h = 0, sub = -1;
  if (ReadHeader(jpeg, jpegSize, &w, &h, &sub) != 0) {
    std::printf("compress to jpeg failed: %s\n", tjGetErrorStr2(static_cast<tjhandle>(decompressor_)));
    return -1;
  }
  if (subsampling) *subsampling = sub;
  // This size follows the JPEG's own chroma layout, not the I420 written to dst: 1920 x 1080 gives
  // 3110400 for 4:2:0 but 4147200 for 4:2:2. It is reported before dst and the dimensions are
  // checked, and is 0 for an unknown layout or too many pixels.
  const unsigned long padded =
      (sub >= 0 && static_cast<long>(w) * h <= kMaxPixels) ? tjBufSizeYUV2(w, 2, h, sub) : 0;
  if (yuvSize) *yuvSize = static_cast<int>(padded);
  if (!dst) {
    std::printf("malloc buffer for rgb failed.\n");
    return -1;
  }
  // Nothing is scaled to fit: the picture must have exactly the expected size, and even sides
  // because I420 chroma is half as wide and high.
  if (w != dstWidth || h != dstHeight || (w & 1) || (h & 1) || w <= 0 || h <= 0 ||
      static_cast<long>(w) * h > kMaxPixels) {
    std::printf("jpeg picture is %dx%d, expected %dx%d\n", w, h, dstWidth, dstHeight);
    return -1;
  }
  tjhandle tj = static_cast<tjhandle>(decompressor_);
  // Decode into the work buffer first, so that a picture that fails halfway leaves dst as it was.
  const int cw = sub == TJSAMP_GRAY ? 0 : tjPlaneWidth(1, w, sub);
  const int ch = sub == TJSAMP_GRAY ? 0 : tjPlaneHeight(1, h, sub);
  if (cw < 0 || ch < 0) return -1;
  const size_t luma = static_cast<size_t>(w) * h, chroma = static_cast<size_t>(cw) * ch;
  // The buffer only grows. A 1280 x 720 picture in 4:2:2 needs 921600 + 2 x 460800 = 1843200
  // bytes.
  if (work_.size() < luma + 2 * chroma) work_.resize(luma + 2 * chroma);
  unsigned char* planes[3] = {work_.data(), chroma ? work_.data() + luma : nullptr,
                              chroma ? work_.data() + luma + chroma : nullptr};
  int strides[3] = {w, cw, cw};
  if (tjDecompressToYUVPlanes(tj, jpeg, jpegSize, planes, w, strides, h, 0) != 0 &&
      tjGetErrorCode(tj) != TJERR_WARNING) {
    // Warnings (stray bytes before a marker, common with USB cameras) still give a whole picture.
    std::printf("compress to jpeg failed: %s\n", tjGetErrorStr2(tj));
    return -1;
  }
  uint8_t* up = dst + luma;
  uint8_t* vp = up + (w / 2) * (h / 2);
  std::memcpy(dst, planes[0], luma);
  if (sub == TJSAMP_GRAY) {
    // A grey JPEG has no chroma planes; 128 is neutral, so the picture stays grey.
    std::memset(up, 128, static_cast<size_t>(w / 2) * (h / 2) * 2);
  } else if (sub == TJSAMP_420) {
    std::memcpy(up, planes[1], chroma);
    std::memcpy(vp, planes[2], chroma);
  } else if (sub == TJSAMP_422) {
    // Every other chroma row.
    for (int i = 0; i < h / 2; ++i) {
      std::memcpy(up + i * (w / 2), planes[1] + 2 * i * cw, w / 2);
      std::memcpy(vp + i * (w / 2), planes[2] + 2 * i * cw, w / 2);
    }
  } else {
    // The remaining layouts are averaged down to half size: 4:4:4 at 1280 x 720 goes from full
    // planes to 640 x 360.
    libyuv::ScalePlane(planes[1], cw, cw, ch, up, w / 2, w / 2, h / 2, libyuv::kFilterBox);
    libyuv::ScalePlane(planes[2], cw, cw, ch, vp, w / 2, w / 2, h / 2, libyuv::kFilterBox);
  }
  return 0;
}

int JpegCodec::EncodeI420ToJpeg(const uint8_t* yuv, int yuvSize, int width, int height, int subsampling,
                                uint8_t** jpeg, unsigned long* jpegSize, int quality) {
  if (!yuv || !jpeg || !jpegSize || width <= 0 || height <= 0 || subsampling < 0 || subsampling >= TJ_NUMSAMP)
    return -1;
  const unsigned long expected = tjBufSizeYUV2(width, 1, height, subsampling);
  // The size must match the layout exactly, for example 460800 for 640 x 480 in 4:2:0; a mismatch
  // returns -2, apart from the -1 for bad arguments.
  if (yuvSize < 0 || expected != static_cast<unsigned long>(yuvSize)) {
    std::printf("we detect yuv size: %lu, but you give: %d, check again.\n", expected, yuvSize);
    return -2;
  }
  tjhandle tj = tjInitCompress();
  if (!tj) return -1;
  // Without a no-realloc flag the library may allocate or replace *jpeg, so it must start as null
  // or as a TurboJPEG buffer.
  int result = tjCompressFromYUV(tj, yuv, width, 1, height, subsampling, jpeg, jpegSize, quality, 0);
  if (result != 0) std::printf("compress to jpeg failed: %s\n", tjGetErrorStr2(tj));
  tjDestroy(tj);
  return result;
}

void JpegCodec::FreeJpeg(uint8_t* jpeg) {
  // The memory comes from TurboJPEG's allocator and has to go back through tjFree, not free or
  // delete.
  if (jpeg) tjFree(jpeg);
}
