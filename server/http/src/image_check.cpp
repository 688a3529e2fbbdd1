#include "image_check.h"

#include <png.h>
#include <turbojpeg.h>

#include <cstring>
#include <vector>

namespace zovavir::http {

namespace {

bool SaneSize(long w, long h) {
  return w > 0 && h > 0 && w <= kMaxAvatarSide && h <= kMaxAvatarSide && w * h <= kMaxAvatarPixels;
}

bool DecodesAsJpeg(const std::string& b) {
  tjhandle tj = tjInitDecompress();
  if (!tj) return false;
  const auto* src = reinterpret_cast<const unsigned char*>(b.data());
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  bool ok = tjDecompressHeader3(tj, src, static_cast<unsigned long>(b.size()), &w, &h, &subsamp,
                                &colorspace) == 0 &&
            SaneSize(w, h);
  if (ok) {
    std::vector<unsigned char> gray(static_cast<size_t>(w) * h);
    // A truncated or corrupt stream fails here (warnings such as a missing end marker count).
    ok = tjDecompress2(tj, src, static_cast<unsigned long>(b.size()), gray.data(), w, w, h, TJPF_GRAY,
                       TJFLAG_STOPONWARNING) == 0;
  }
  tjDestroy(tj);
  return ok;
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
  image.format = PNG_FORMAT_GRAY;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  const bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

}  // namespace

bool IsDecodableAvatar(const std::string& b) {
  if (b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8 &&
      static_cast<unsigned char>(b[2]) == 0xFF)
    return DecodesAsJpeg(b);
  if (b.size() >= 8 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) return DecodesAsPng(b);
  return false;
}

}  // namespace zovavir::http
