/*
 * Turns raw findings about video nodes into a camera list, and settles formats and row layouts
 * without opening a video device. ScanSysfs builds node records from small text files, using
 * ParseHexId for the USB ids, and SelectCameras filters and orders such records whichever scan
 * produced them. ChooseFormat and PackYuyv serve the other end, before and during streaming. The
 * functions keep no state between calls, and failure shows in the return value: an empty list or
 * string, -1, false or kLensorRefused.
 */
#include "v4l2_util.h"

#include <dirent.h>
#include <limits.h>
#include <linux/videodev2.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace lensor_v4l2 {

namespace {

// The number at the end of "video12", or a large value when there is none.
long NodeNumber(const std::string& sysname) {
  size_t i = sysname.size();
  while (i > 0 && sysname[i - 1] >= '0' && sysname[i - 1] <= '9')
    --i;
  // Nine digits fit even a 32-bit long (999999999 is below 2147483647), so strtol cannot overflow.
  // For "video12", i stops at 5 and the result is 12.
  if (i == sysname.size() || sysname.size() - i > 9) return LONG_MAX;
  return std::strtol(sysname.c_str() + i, nullptr, 10);
}

// A missing file and an empty line both give an empty string, which ParseHexId turns into -1.
std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::string();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
    line.pop_back();
  return line;
}

bool IsDir(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (!d) return false;
  closedir(d);
  return true;
}

}  // namespace

std::vector<CameraInfo> SelectCameras(std::vector<NodeRecord> nodes) {
  nodes.erase(
      std::remove_if(nodes.begin(), nodes.end(),
                     [](const NodeRecord& n) { return !n.capture || n.index != 0 || n.devnode.empty(); }),
      nodes.end());
  // Names without a usable number compare as LONG_MAX and go last, ordered among themselves by
  // name.
  std::stable_sort(nodes.begin(), nodes.end(), [](const NodeRecord& a, const NodeRecord& b) {
    long na = NodeNumber(a.sysname), nb = NodeNumber(b.sysname);
    if (na != nb) return na < nb;
    return a.sysname < b.sysname;
  });
  std::vector<CameraInfo> out;
  for (const NodeRecord& n : nodes) {
    std::string name = n.name.empty() ? n.sysname : n.name;
    out.push_back(CameraInfo::Make(name, n.devnode, n.vendor, n.product, false));
  }
  return out;
}

int ParseHexId(const std::string& text) {
  std::string t = text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' '))
    t.pop_back();
  // Four digits at most keep the value within 0xffff. "1d6b" runs through 1, 29, 470 and 7531.
  if (t.empty() || t.size() > 4) return -1;
  int value = 0;
  for (char c : t) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return -1;
    value = value * 16 + d;
  }
  return value;
}

std::string DisplayNameFor(int vendor, int product) {
  char buf[40];
  // The masks keep each id to four digits, so the text is always 21 characters and fits the
  // buffer.
  std::snprintf(buf, sizeof(buf), "usb#vid_%04x&pid_%04x", vendor & 0xffff, product & 0xffff);
  return buf;
}

// Records come in directory order, which is arbitrary; SelectCameras does the sorting.
std::vector<NodeRecord> ScanSysfs(const std::string& sysRoot, const std::string& devRoot) {
  std::vector<NodeRecord> out;
  const std::string classDir = sysRoot + "/class/video4linux";
  DIR* d = opendir(classDir.c_str());
  if (!d) return out;
  std::string rootReal;
  {
    char* r = realpath(sysRoot.c_str(), nullptr);
    if (r) {
      rootReal = r;
      free(r);
    }
  }
  while (dirent* e = readdir(d)) {
    std::string sysname = e->d_name;
    // Skips "." and ".." as well as other kinds of node in the same class folder.
    if (sysname.compare(0, 5, "video") != 0) continue;
    NodeRecord rec;
    rec.sysname = sysname;
    rec.devnode = devRoot + "/" + sysname;
    const std::string nodeDir = classDir + "/" + sysname;
    rec.name = ReadLine(nodeDir + "/name");
    std::string idx = ReadLine(nodeDir + "/index");
    rec.index = idx.empty() ? 0 : std::atoi(idx.c_str());
    // Walk up from the device the node belongs to until a folder carries the USB ids.
    char* real = realpath((nodeDir + "/device").c_str(), nullptr);
    if (real) {
      std::string dir = real;
      free(real);
      // The link usually leads to a USB interface folder such as ".../1-2/1-2:1.0", while the ids
      // lie one level up in ".../1-2". The walk stops at the sysfs root, or after eight levels,
      // and the ids then stay 0.
      for (int depth = 0; depth < 8 && !dir.empty() && dir != rootReal && dir != "/"; ++depth) {
        int vid = ParseHexId(ReadLine(dir + "/idVendor"));
        int pid = ParseHexId(ReadLine(dir + "/idProduct"));
        if (vid >= 0 && pid >= 0) {
          rec.vendor = vid;
          rec.product = pid;
          break;
        }
        size_t slash = dir.find_last_of('/');
        if (slash == std::string::npos) break;
        dir.resize(slash);
        if (!IsDir(dir)) break;
      }
    }
    out.push_back(rec);
  }
  closedir(d);
  return out;
}

FormatChoice ChooseFormat(const std::vector<OfferedSize>& offered, int width, int height, bool mjpeg) {
  auto has = [&](uint32_t fourcc) {
    return std::any_of(offered.begin(), offered.end(), [&](const OfferedSize& o) {
      return o.fourcc == fourcc && o.width == width && o.height == height;
    });
  };
  const bool hasMjpeg = has(V4L2_PIX_FMT_MJPEG);
  const bool hasYuyv = has(V4L2_PIX_FMT_YUYV);
  // The order of these returns is the order of preference; the size must match exactly, as nothing
  // here scales.
  if (mjpeg && hasMjpeg) return {kLensorMjpeg, V4L2_PIX_FMT_MJPEG};
  if (hasYuyv) return {kLensorUncompressed, V4L2_PIX_FMT_YUYV};
  if (hasMjpeg) return {kLensorMjpeg, V4L2_PIX_FMT_MJPEG};
  return {kLensorRefused, 0};
}

bool PackYuyv(const uint8_t* src, size_t srcBytes, int width, int height, int stride, uint8_t* dst) {
  if (!src || !dst || width <= 0 || height <= 0) return false;
  const size_t row = static_cast<size_t>(width) * 2;
  if (stride < 0 || static_cast<size_t>(stride) < row) return false;
  // The last row needs no padding: 640x480 with a stride of 1344 needs 1344 x 479 + 1280 = 645056
  // bytes, not 645120. dst must hold width x height x 2 bytes.
  const size_t need = static_cast<size_t>(stride) * (height - 1) + row;
  if (srcBytes < need) return false;
  for (int y = 0; y < height; ++y)
    std::memcpy(dst + row * y, src + static_cast<size_t>(stride) * y, row);
  return true;
}

}  // namespace lensor_v4l2
