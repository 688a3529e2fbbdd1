// The synthetic camera and voice of ostrel-cli, and the readers that recognise them in what the
// SDK hands back.
//
// Camera: an I420 picture whose upper part carries two rows of 24 black or white cells: row 0 a
// 4-bit marker (1010), the member's tag (8 bits) and a frame counter (12 bits); row 1 the
// capture time (milliseconds of the wall clock, low 24 bits). A bar moves across the lower
// part. The cells are large enough to survive scaling into a mosaic tile and two encodings. The
// member's name stands between the cells and the bar (DrawName).
//
// Voice: a sine tone per member (300 Hz + 100 Hz x tag % 16), on for the first 200 ms of every
// wall-clock second, so the receiver can time its onset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel_cli {

struct PatternInfo {
  int tag = 0;
  int counter = 0;
  uint32_t time24 = 0;
};

uint32_t WallMs24();  // wall-clock milliseconds, low 24 bits
void DrawPattern(uint8_t* i420, int w, int h, int tag, int counter, uint32_t time24);
// The member's name as the overlay's glyph codes (GB18030 from UTF-8, cut to 99 bytes at a
// character boundary); empty for an empty name or one that starts with "@" (never shown).
std::string NameOverlayBytes(const std::string& utf8);
// Writes the name (overlay bytes) white on a dark band at the left edge just below the pattern's
// cell rows: a third of the picture down, where no panel of the meeting window covers it.
void DrawName(uint8_t* i420, int w, int h, const std::string& overlayBytes);
// Where DrawName puts the text's top-left corner on a w x h picture.
void NamePlace(int w, int h, int* x, int* y);
// Reads a pattern inside the rectangle (x, y, rw, rh) of a w-wide I420 picture.
bool ReadPattern(const uint8_t* i420, int w, int h, int x, int y, int rw, int rh, PatternInfo* out);
// Milliseconds from a 24-bit capture time to now (wrap-aware).
int AgeMs(uint32_t time24, uint32_t now24);

int ToneHz(int tag);
// One 20 ms block (960 stereo frames) of the member's voice starting at wall time `ms`.
void ToneBlock(int16_t* out, int tag, uint64_t start_ms);
// Dominant frequency (zero crossings) and RMS of a 20 ms stereo block.
void Analyse(const int16_t* pcm, int frames, double* hz, double* rms);

}  // namespace ostrel_cli
