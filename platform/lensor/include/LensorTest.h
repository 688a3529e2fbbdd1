// The synthetic test camera of Lensor: its settings, plugging and the stamp every picture carries.
//
// A synthetic camera draws a moving picture (colour bars that scroll and a bright square that
// travels across) and writes a stamp into its top rows: the frame counter (from 1) and the tick
// (corvane::TickMs64) at which the picture was made, as three rows of 32 black or white blocks.
// ReadLensorStamp reads it back from the luma of a picture of any size that keeps the proportions
// (scaled, mirrored, converted), so tests can follow a picture through a whole pipeline.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Lensor.h"

struct LensorSyntheticMode {
  int width;
  int height;
  bool mjpeg;
};

// How the synthetic camera delivers its pictures.
enum class LensorSyntheticOutput {
  kNegotiated,     // JPEG (4:2:2) when the accepted size was MJPEG, YUY2 otherwise
  kI420,           // width x height x 3 / 2
  kBgr24BottomUp,  // width x height x 3, rows bottom-up
  kYuy2_960x576,   // always a 960 x 576 YUY2 picture, whatever size was accepted
};

struct LensorSyntheticConfig {
  std::string name = "Corvane Test Camera";
  int vendor = 0x1d6b;  // reported in displayName
  int product = 0x0102;
  // Sizes the camera offers. Empty: 1920x1080, 1280x720, 800x600, 640x480 and 320x240, each in
  // MJPEG and uncompressed.
  std::vector<LensorSyntheticMode> modes;
  int fps = 30;  // pictures per second
  LensorSyntheticOutput output = LensorSyntheticOutput::kNegotiated;
  int corrupt_jpeg_frames = 0;  // this many first JPEG pictures are damaged (-1: all of them)
  int corrupt_jpeg_from = 0;    // from this picture on every JPEG picture is damaged (0: none)
  int stop_latency_ms = 0;      // how long a stop takes once asked for
  bool start_fails = false;     // StartCapture returns false
};

// Replaces the synthetic cameras (and lists them instead of devices) until
// Lensor_ResetTestCameras. Index i of the list is "synthetic:i".
void Lensor_SetTestCameras(const std::vector<LensorSyntheticConfig>& cameras);
void Lensor_ResetTestCameras();

// Takes synthetic camera `index` away (its capture ends, ProcessEvent reports it lost, the
// device monitors report a removal) or brings it back (the monitors report an addition).
void Lensor_UnplugTestCamera(int index);
void Lensor_PlugTestCamera(int index);

struct LensorStamp {
  uint32_t counter = 0;
  uint64_t tick_ms = 0;
};

// Writes the stamp into the luma plane (stride bytes a row).
void WriteLensorStamp(uint8_t* luma, int width, int height, int stride, const LensorStamp& stamp);

// Reads a stamp from a luma plane; mirrored pictures are read right to left. False when the top
// rows carry no stamp (the check row does not match).
bool ReadLensorStamp(const uint8_t* luma, int width, int height, int stride, bool mirrored,
                     LensorStamp* stamp);

// Reads a stamp from a picture shown in a wall, whose first blocks of the top two rows (their
// last ones when mirrored) may be covered, as by a name drawn there. The counter comes from the tick's
// low word and the check word and must agree with the middle 24 blocks of the first row; the
// tick's high word is the reader's own (`now_ms`, the same clock as the writer's).
bool ReadShownLensorStamp(const uint8_t* luma, int width, int height, int stride, bool mirrored,
                          uint64_t now_ms, LensorStamp* stamp);

// A camera found in a wall: where its picture stands and its stamp.
struct ShownLensorCamera {
  int x = 0, y = 0, width = 0, height = 0;
  LensorStamp stamp;
};

// Finds the synthetic cameras a wall shows in the area (x, y, width, height) of a luma picture,
// which must lie inside it. The wall shows the room's picture: 16:9 tiles in rows standing in the
// middle, a last row that is not full centred, each camera kept in its shape inside its tile (bars
// at two sides); plain grids of the whole area are read too. The grid that reads most stamps wins.
std::vector<ShownLensorCamera> FindShownLensorCameras(const uint8_t* luma, int stride, int x, int y, int width,
                                                      int height, uint64_t now_ms);
