// The tile codec under the screen codec's tile mode.
//
// Tilepress codes one I420 picture ("tile") of any even size up to the size it was created for
// as a stand-alone HEVC image; Tileread turns such an image back into the I420 tile.
//
// Tile data format (ours): 4-byte prefix with the tile's true width and height (unsigned 16-bit
// little-endian each), then an Annex B HEVC stream of one intra picture carrying its own
// parameter sets. Pictures smaller than 16 pixels, or not multiples of 16, are coded padded by
// repeating their edge pixels; the decoder crops back to the prefix's size.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Encoder parameters: the largest tile, then the coding set-up.
typedef struct TilepressParams {
  int width;       // largest tile width in pixels
  int height;      // largest tile height in pixels
  int intra_only;  // 1: every tile a stand-alone intra picture (the only supported value)
  int bframes;     // 0 (the only supported value)
  int lookahead;   // 0 (the only supported value)
  int parallel;    // 1: let the HEVC encoder use its worker threads; 0: code on the calling thread
  int qp;          // constant quantiser, 0..51
} TilepressParams;

typedef struct TilepressHandle TilepressHandle;

// A new tile encoder, or null when the parameters are out of range or the encoder cannot start.
TilepressHandle* x265_init_hevc_encoder_handler(const TilepressParams* params);

// Codes the contiguous I420 picture `i420` (Y of width x height, then U and V of width/2 x height/2)
// into `out`. Returns the number of bytes written, or -1 when the size is odd, zero, larger than the
// handle allows, the result does not fit `capacity`, or the encoder fails.
int x265_encoder_picture(TilepressHandle* handle, const uint8_t* i420, int width, int height, uint8_t* out,
                         int capacity);

void x265_release_hevc_encoder_handler(TilepressHandle* handle);

typedef struct TilereadHandle TilereadHandle;

typedef struct TilereadSize {
  int width;
  int height;
} TilereadSize;

// A new tile decoder, or null.
TilereadHandle* Tileread_Create(void);

// Decodes one tile's data into `out` as contiguous I420 of the tile's size. Returns that size, or
// {0, 0} when the data is malformed, does not decode to one 8-bit 4:2:0 picture at least as large as
// the prefix says, or the tile does not fit `capacity` bytes.
TilereadSize Tileread_DecodeTile(TilereadHandle* handle, const uint8_t* data, int len, uint8_t* out,
                                 int capacity);

void Tileread_Release(TilereadHandle* handle);

#ifdef __cplusplus
}
#endif
