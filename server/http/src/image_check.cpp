/*
 * Decides whether uploaded bytes are a picture to keep, and hands back the bytes to store. The
 * leading signature picks the path: a JPEG is measured, decoded in full and encoded anew, while a
 * PNG is decoded only as a test and returned unchanged. On both paths the size from the header is
 * checked before a pixel buffer is allocated. A failure at any step yields an empty optional.
 */
#include "image_check.h"

#include <png.h>
#include <turbojpeg.h>

#include <cstring>
#include <vector>

#include "corvane/jpeg_shape.h"

namespace zovavir::http {

namespace {

constexpr int kKeptQuality = 90;

// The sides are checked before the product, so w * h is at most 4096 * 4096 = 16777216 and cannot
// overflow a long. 4096 x 2048 is exactly the pixel limit and passes; 4096 x 2049 does not.
bool SaneSize(long w, long h) {
  return w > 0 && h > 0 && w <= kMaxAvatarSide && h <= kMaxAvatarSide && w * h <= kMaxAvatarPixels;
}

std::optional<std::string> KeptJpeg(const std::string& b) {
  const auto* src = reinterpret_cast<const unsigned char*>(b.data());
  const auto size = static_cast<unsigned long>(b.size());
  // The scans are counted before anything is decoded: a repeated progression decodes without a
  // warning, each repeat revisiting every block.
  const corvane::JpegShape shape = corvane::ReadJpegShape(src, size, corvane::kMaxJpegScans);
  if (!shape.valid || !shape.complete || shape.scans > corvane::kMaxJpegScans ||
      (!shape.progressive && !shape.Sequential()) || !SaneSize(shape.width, shape.height))
    return std::nullopt;
  tjhandle tj = tjInitDecompress();
  if (!tj) return std::nullopt;
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  // The size is checked again as the decoder reads it, because these values, not those in shape,
  // set the buffer size and the decode below.
  bool ok = tjDecompressHeader3(tj, src, size, &w, &h, &subsamp, &colorspace) == 0 && SaneSize(w, h);
  const bool gray = subsamp == TJSAMP_GRAY;
  const int format = gray ? TJPF_GRAY : TJPF_RGB;
  std::vector<unsigned char> pixels;
  if (ok) {
    pixels.resize(static_cast<size_t>(w) * h * tjPixelSize[format]);
    // A truncated or corrupt stream fails here (warnings such as a missing end marker count).
    ok = tjDecompress2(tj, src, size, pixels.data(), w, 0, h, format,
                       TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) == 0;
  }
  tjDestroy(tj);
  if (!ok) return std::nullopt;
  tjhandle enc = tjInitCompress();
  if (!enc) return std::nullopt;
  // A subsampling outside this list cannot be handed to the encoder, so such a picture is stored
  // as 4:2:0.
  const bool known = subsamp == TJSAMP_444 || subsamp == TJSAMP_422 || subsamp == TJSAMP_420 ||
                     subsamp == TJSAMP_GRAY || subsamp == TJSAMP_440 || subsamp == TJSAMP_411;
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  std::optional<std::string> kept;
  if (tjCompress2(enc, pixels.data(), w, 0, h, format, &out, &out_size, known ? subsamp : TJSAMP_420,
                  kKeptQuality, 0) == 0)
    kept.emplace(reinterpret_cast<const char*>(out), out_size);
  // The encoder allocated this buffer; kept already holds its own copy, and tjFree accepts null
  // after a failed encode.
  tjFree(out);
  tjDestroy(enc);
  return kept;
}

bool DecodesAsPng(const std::string& b) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, b.data(), b.size())) return false;
  if (!SaneSize(image.width, image.height)) {
    png_image_free(&image);
    return false;
  }
  // The pixels are thrown away, so one gray byte per pixel is enough to make libpng read the whole
  // image.
  image.format = PNG_FORMAT_GRAY;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  const bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

}  // namespace

std::optional<std::string> AvatarToKeep(const std::string& b) {
  if (b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8 &&
      static_cast<unsigned char>(b[2]) == 0xFF)
    return KeptJpeg(b);
  if (b.size() >= 8 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 && DecodesAsPng(b)) return b;
  return std::nullopt;
}

}  // namespace zovavir::http
