// The parts of the V4L2 back end that need no device: picking camera nodes, choosing a format,
// repacking rows, reading sysfs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Lensor.h"

namespace lensor_v4l2 {

// One /dev/videoN node as the enumeration found it.
struct NodeRecord {
  std::string devnode;  // "/dev/video0"
  std::string sysname;  // "video0"
  std::string name;     // the driver's card name (sysfs "name")
  int index = 0;        // sysfs "index": 0 for a device's first node, 1.. for metadata nodes
  int vendor = 0;       // USB ids, 0 when the camera is not on USB
  int product = 0;
  bool capture = true;  // the node can capture video (VIDIOC_QUERYCAP)
};

// The camera list: capture nodes with index 0, ordered by the device number (video2 before
// video10). A name that is empty becomes the node's sysname.
std::vector<CameraInfo> SelectCameras(std::vector<NodeRecord> nodes);

// "046d" or "046d\n" -> 0x046d; -1 for anything that is not 1 to 4 hexadecimal digits.
int ParseHexId(const std::string& text);

// "usb#vid_046d&pid_0825".
std::string DisplayNameFor(int vendor, int product);

// Reads the nodes under sysRoot/class/video4linux (sysRoot is "/sys" on a real system); the
// device nodes are named devRoot/<sysname>. The USB ids come from the nearest parent folder that
// has idVendor and idProduct.
std::vector<NodeRecord> ScanSysfs(const std::string& sysRoot, const std::string& devRoot);

struct OfferedSize {
  uint32_t fourcc;
  int width;
  int height;
};

struct FormatChoice {
  int result;  // LensorResolutionResult
  uint32_t fourcc;
};

// MJPEG asked: MJPEG at exactly that size gives 1, else YUYV at that size gives 2. MJPEG not
// asked: YUYV at that size gives 2; a size offered only as MJPEG gives 1 (not accepted without
// MJPEG). Nothing at that size: 0.
FormatChoice ChooseFormat(const std::vector<OfferedSize>& offered, int width, int height, bool mjpeg);

// Copies a YUYV picture whose rows lie `stride` bytes apart into packed rows of width x 2 bytes.
// False (dst untouched) when the stride is shorter than a row or srcBytes cannot hold the picture.
bool PackYuyv(const uint8_t* src, size_t srcBytes, int width, int height, int stride, uint8_t* dst);

}  // namespace lensor_v4l2
