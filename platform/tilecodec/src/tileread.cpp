// Tile decoder over libde265: one stand-alone HEVC picture per call, cropped to the true size.
#include <libde265/de265.h>

#include <cstring>

#include "tilecodec/tilecodec.h"

// Owns one libde265 context that serves every call; resetting it around each tile keeps the tiles
// independent.
struct TilereadHandle {
  de265_decoder_context* ctx = nullptr;
};

extern "C" {

TilereadHandle* Tileread_Create(void) {
  de265_decoder_context* ctx = de265_new_decoder();
  if (!ctx) return nullptr;
  de265_set_parameter_bool(ctx, DE265_DECODER_PARAM_SUPPRESS_FAULTY_PICTURES, 1);
  auto* h = new TilereadHandle;
  h->ctx = ctx;
  return h;
}

// Returns the true tile size, with packed I420 in out, or 0x0 on failure. After a failure out may
// already hold some planes.
TilereadSize Tileread_DecodeTile(TilereadHandle* handle, const uint8_t* data, int len, uint8_t* out,
                                 int capacity) {
  const TilereadSize none{0, 0};
  if (!handle || !data || !out || len <= 4 || capacity <= 0) return none;
  const int w = data[0] | (data[1] << 8);
  const int h = data[2] | (data[3] << 8);
  if (w <= 0 || h <= 0 || (w & 1) || (h & 1)) return none;
  // Computed in 64 bits because the prefix can claim sides up to 65534. A 64x64 tile needs 6144
  // bytes.
  if (static_cast<long long>(w) * h * 3 / 2 > capacity) return none;

  de265_decoder_context* ctx = handle->ctx;
  de265_reset(ctx);
  if (!de265_isOK(de265_push_data(ctx, data + 4, len - 4, 0, nullptr))) return none;
  // Marks the end of the input, so the decoder finishes the picture instead of waiting for more
  // data.
  de265_flush_data(ctx);
  const de265_image* img = nullptr;
  int more = 1;
  // Each step may do only part of the work, so it repeats until a picture appears or nothing is
  // left; the guard bounds the number of steps.
  for (int guard = 0; more && !img && guard < 100000; ++guard) {
    const de265_error err = de265_decode(ctx, &more);
    if (err == DE265_ERROR_WAITING_FOR_INPUT_DATA) break;
    img = de265_get_next_picture(ctx);
    if (!de265_isOK(err) && !img && !more) break;
  }
  if (!img) img = de265_get_next_picture(ctx);
  TilereadSize result = none;
  // The prefix and the stream are separate claims. The decoded planes must cover the claimed size
  // in 8-bit 4:2:0, or the copy below would read past them.
  if (img && de265_get_chroma_format(img) == de265_chroma_420 && de265_get_bits_per_pixel(img, 0) == 8 &&
      de265_get_bits_per_pixel(img, 1) == 8 && de265_get_bits_per_pixel(img, 2) == 8 &&
      de265_get_image_width(img, 0) >= w && de265_get_image_height(img, 0) >= h &&
      de265_get_image_width(img, 1) >= w / 2 && de265_get_image_height(img, 1) >= h / 2 &&
      de265_get_image_width(img, 2) >= w / 2 && de265_get_image_height(img, 2) >= h / 2) {
    uint8_t* dst = out;
    for (int c = 0; c < 3; ++c) {
      int stride = 0;
      const uint8_t* src = de265_get_image_plane(img, c, &stride);
      const int cw = c ? w / 2 : w, ch = c ? h / 2 : h;
      // A null dst marks the failure for the check after the loop.
      if (!src || stride < cw) {
        dst = nullptr;
        break;
      }
      for (int y = 0; y < ch; ++y) {
        std::memcpy(dst, src + static_cast<size_t>(y) * stride, cw);
        dst += cw;
      }
    }
    if (dst) result = TilereadSize{w, h};
  }
  // The image belongs to the decoder, so the reset has to follow the copy.
  de265_reset(ctx);
  return result;
}

void Tileread_Release(TilereadHandle* handle) {
  if (!handle) return;
  de265_free_decoder(handle->ctx);
  delete handle;
}

}  // extern "C"
