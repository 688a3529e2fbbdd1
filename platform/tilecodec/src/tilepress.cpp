// Tile encoder over x265: one encoder per padded tile size, a few kept open.
#include <x265.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <list>
#include <vector>

#include "tilecodec/tilecodec.h"

namespace {

constexpr int kCtu = 16;  // every x265 encoder of the process shares this block size
// Open encoders kept, least recently used dropped first. Opening one costs milliseconds and
// x265 keeps some of its memory after closing, so tiles reuse an open encoder somewhat larger
// than they need (at most twice the area) before a new one is opened.
constexpr size_t kMaxEncoders = 6;
// Bytes in front of the stream that carry the true tile width and height, which the padded picture
// inside cannot tell.
constexpr int kPrefix = 4;

// Integer division drops the remainder after adding 15, so 18 gives 32, 136 gives 144 and 16 stays
// 16. The max keeps tiny or zero input at one whole block.
int RoundUp16(int v) {
  return std::max(kCtu, (v + kCtu - 1) / kCtu * kCtu);
}

// One open encoder with the picture header used to feed it. Copies share the same two pointers and
// nothing is freed on destruction, so exactly one copy may be handed to TilepressHandle::Close.
// The size is the padded one, not that of a tile.
struct SizedEncoder {
  int width = 0;
  int height = 0;
  x265_encoder* encoder = nullptr;
  x265_picture* picture = nullptr;
};

}  // namespace

struct TilepressHandle {
  // Width and height here are upper limits for a tile; qp and parallel are read each time Get
  // opens an encoder.
  TilepressParams params{};
  const x265_api* api = nullptr;
  std::list<SizedEncoder> encoders;  // most recently used first
  // Scratch I420 picture reused from call to call. The planes of the x265 picture point into it,
  // so it must not be resized between filling them and encoding.
  std::vector<uint8_t> padded;

  ~TilepressHandle() {
    for (auto& e : encoders)
      Close(e);
  }

  // Also accepts a half-built entry, which is how Get cleans up after a failed open. The pointers
  // are nulled, so a second call on the same entry does nothing.
  void Close(SizedEncoder& e) {
    if (e.picture) api->picture_free(e.picture);
    if (e.encoder) {
      // x265 frees part of its per-frame state only when the stream is flushed.
      x265_nal* nals = nullptr;
      uint32_t count = 0;
      // A null input picture asks x265 to flush. The loop ends once nothing more comes out or an
      // error is returned, and after 8 rounds at the latest.
      for (int i = 0; i < 8 && api->encoder_encode(e.encoder, &nals, &count, nullptr, nullptr) > 0; ++i) {
      }
      api->encoder_close(e.encoder);
    }
    e.picture = nullptr;
    e.encoder = nullptr;
  }

  // Returns an encoder of at least w x h, moved or inserted at the front of the list, or null when
  // none can be opened. The list keeps ownership, and the pointer lasts until that entry is closed
  // and removed.
  SizedEncoder* Get(int w, int h) {
    auto best = encoders.end();
    for (auto it = encoders.begin(); it != encoders.end(); ++it) {
      if (it->width < w || it->height < h) continue;
      const long long area = static_cast<long long>(it->width) * it->height;
      // Limits wasted padding. A 64x48 request has 3072 pixels, so an open 96x64 encoder (6144)
      // may serve it but a 128x64 one (8192) may not.
      if (area > 2LL * w * h) continue;
      if (best == encoders.end() || area < static_cast<long long>(best->width) * best->height) best = it;
    }
    if (best != encoders.end()) {
      // Splicing relinks the node without copying it, which marks the encoder as most recently
      // used.
      encoders.splice(encoders.begin(), encoders, best);
      return &encoders.front();
    }
    x265_param* p = api->param_alloc();
    if (!p) return nullptr;
    SizedEncoder e;
    bool ok = api->param_default_preset(p, "ultrafast", "zerolatency") == 0;
    if (ok) {
      p->sourceWidth = w;
      p->sourceHeight = h;
      p->internalCsp = X265_CSP_I420;
      p->fpsNum = 25;
      p->fpsDenom = 1;
      p->maxCUSize = kCtu;
      p->minCUSize = 8;
      p->maxTUSize = kCtu;
      // With a key picture every frame, no B-frames and no look-ahead, each tile stands alone and
      // comes out of the same call that took it in.
      p->keyframeMax = 1;
      p->keyframeMin = 1;
      p->bframes = 0;
      p->lookaheadDepth = 0;
      // Parameter sets are written with every key picture, since the decoder is reset between
      // tiles and remembers none from an earlier one.
      p->bRepeatHeaders = 1;
      p->bAnnexB = 1;
      p->bEmitInfoSEI = 0;
      p->bEmitHRDSEI = 0;
      p->logLevel = X265_LOG_NONE;
      p->frameNumThreads = 1;
      // Without parallel, x265 gets no worker pool and no wavefront rows.
      if (!params.parallel) {
        p->numaPools = "none";
        p->bEnableWavefront = 0;
      }
      p->rc.rateControlMode = X265_RC_CQP;
      p->rc.qp = params.qp;
      e.width = w;
      e.height = h;
      e.encoder = api->encoder_open(p);
      ok = e.encoder != nullptr;
    }
    if (ok) {
      e.picture = api->picture_alloc();
      ok = e.picture != nullptr;
      // Needs the parameters the encoder was opened with, so it has to run before param_free.
      if (ok) api->picture_init(p, e.picture);
    }
    api->param_free(p);
    if (!ok) {
      Close(e);
      std::printf("tilepress: cannot open an encoder for %dx%d\n", w, h);
      return nullptr;
    }
    // Eviction waits until the new encoder is complete, so a failed open costs no cached one. For
    // a moment one more than kMaxEncoders is open.
    if (encoders.size() >= kMaxEncoders) {
      Close(encoders.back());
      encoders.pop_back();
    }
    encoders.push_front(e);
    return &encoders.front();
  }
};

extern "C" {

// Checks the settings and allocates the handle only; encoders are opened by Get when the first
// tile of a size arrives. Null means refused settings or no 8-bit x265 build.
TilepressHandle* x265_init_hevc_encoder_handler(const TilepressParams* params) {
  if (!params || params->width < 2 || params->height < 2 || params->width > 16384 || params->height > 16384 ||
      params->qp < 0 || params->qp > 51 || params->intra_only != 1 || params->bframes != 0 ||
      params->lookahead != 0) {
    return nullptr;
  }
  const x265_api* api = x265_api_get(8);
  if (!api) return nullptr;
  auto* h = new TilepressHandle;
  h->params = *params;
  h->api = api;
  return h;
}

// Returns the number of bytes written to out, prefix included, or -1. Sides must be even because
// chroma is stored at half size, and the input is tightly packed I420.
int x265_encoder_picture(TilepressHandle* handle, const uint8_t* i420, int width, int height, uint8_t* out,
                         int capacity) {
  if (!handle || !i420 || !out || width <= 0 || height <= 0 || (width & 1) || (height & 1) ||
      width > handle->params.width || height > handle->params.height || capacity <= kPrefix) {
    return -1;
  }
  SizedEncoder* enc = handle->Get(RoundUp16(width), RoundUp16(height));
  if (!enc) return -1;
  // Padding goes by the size of the encoder, which may exceed the rounded tile size when Get
  // reuses a larger one.
  const int pw = enc->width;
  const int ph = enc->height;

  // Padded copy: edge pixels repeated to the right and below.
  handle->padded.resize(static_cast<size_t>(pw) * ph * 3 / 2);
  uint8_t* dst = handle->padded.data();
  const uint8_t* planes[3] = {i420, i420 + width * height,
                              i420 + width * height + (width / 2) * (height / 2)};
  uint8_t* dplanes[3] = {dst, dst + pw * ph, dst + pw * ph + (pw / 2) * (ph / 2)};
  for (int c = 0; c < 3; ++c) {
    const int sw = c ? width / 2 : width, sh = c ? height / 2 : height;
    const int dw = c ? pw / 2 : pw, dh = c ? ph / 2 : ph;
    for (int y = 0; y < dh; ++y) {
      // Clamping the row repeats the last one downwards. For an 18x10 tile in a 32x16 encoder,
      // luma rows 10 to 15 copy row 9, and columns 18 to 31 repeat column 17.
      const uint8_t* srow = planes[c] + std::min(y, sh - 1) * sw;
      uint8_t* drow = dplanes[c] + y * dw;
      std::memcpy(drow, srow, sw);
      if (dw > sw) std::memset(drow + sw, srow[sw - 1], dw - sw);
    }
    enc->picture->planes[c] = dplanes[c];
    enc->picture->stride[c] = dw;
  }
  enc->picture->sliceType = X265_TYPE_IDR;

  x265_nal* nals = nullptr;
  uint32_t count = 0;
  int r = handle->api->encoder_encode(enc->encoder, &nals, &count, enc->picture, nullptr);
  if (r < 0) return -1;
  if (count == 0) {
    // Should not happen without look-ahead; drain this encoder and open a fresh one next time.
    r = handle->api->encoder_encode(enc->encoder, &nals, &count, nullptr, nullptr);
    handle->Close(*enc);
    handle->encoders.pop_front();
    if (r < 0 || count == 0) return -1;
  }
  // The whole size is summed before the first write, so a buffer that is too small is left
  // untouched.
  size_t total = kPrefix;
  for (uint32_t i = 0; i < count; ++i)
    total += nals[i].sizeBytes;
  if (total > static_cast<size_t>(capacity)) return -1;
  // Little-endian, low byte first: a width of 960 (0x03C0) is stored as C0 03.
  out[0] = width & 0xFF;
  out[1] = (width >> 8) & 0xFF;
  out[2] = height & 0xFF;
  out[3] = (height >> 8) & 0xFF;
  size_t pos = kPrefix;
  for (uint32_t i = 0; i < count; ++i) {
    std::memcpy(out + pos, nals[i].payload, nals[i].sizeBytes);
    pos += nals[i].sizeBytes;
  }
  return static_cast<int>(pos);
}

void x265_release_hevc_encoder_handler(TilepressHandle* handle) {
  delete handle;
}

}  // extern "C"
