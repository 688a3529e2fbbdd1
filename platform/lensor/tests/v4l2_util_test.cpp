// The V4L2 back end's device-free pieces: node selection, ids, format choice, row packing and a
// sysfs tree laid out in a temporary folder.
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "test_env.h"
#include "v4l2_util.h"

using namespace lensor_v4l2;

// Five records go in and three come out: video3 is dropped for its index 1, video5 for its false
// capture flag. The input is out of order on purpose. Device order is numeric, so video10 comes
// after video2, where a plain text sort would put it before.
TEST(V4l2Util, SelectCamerasKeepsCaptureNodesInDeviceOrder) {
  std::vector<NodeRecord> nodes = {
      {"/dev/video10", "video10", "Cam C", 0, 0x046d, 0x0825, true},
      {"/dev/video3", "video3", "Cam B meta", 1, 0x0c45, 0x6366, true},  // metadata node
      {"/dev/video2", "video2", "Cam B", 0, 0x0c45, 0x6366, true},
      {"/dev/video0", "video0", "", 0, 0, 0, true},            // no name: sysname shown
      {"/dev/video5", "video5", "m2m codec", 0, 0, 0, false},  // not a capture device
  };
  std::vector<CameraInfo> cams = SelectCameras(nodes);
  ASSERT_EQ(cams.size(), 3u);
  EXPECT_EQ(cams[0].devicePath(), "/dev/video0");
  EXPECT_EQ(cams[0].deviceName(), "video0");
  EXPECT_EQ(cams[1].deviceName(), "Cam B");
  // The ids become lower-case hex padded to four digits, so 0x0c45 reads 0c45.
  EXPECT_EQ(cams[1].displayName(), "usb#vid_0c45&pid_6366");
  EXPECT_EQ(cams[2].devicePath(), "/dev/video10");
  EXPECT_EQ(cams[2].displayName(), "usb#vid_046d&pid_0825");
  EXPECT_FALSE(cams[2].isSynthetic());
}

// The accepted texts hold one or four hex digits, with or without the newline that ends a sysfs
// file. The largest id is 0xffff, so -1 can't be mistaken for one. Empty text, a fifth digit, a 0x
// prefix and a non-hex letter all give -1.
TEST(V4l2Util, ParseHexId) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"046d", 0x046d}, {"046d\n", 0x046d}, {"FFFF", 0xffff}, {"1", 1},
               {"", -1},         {"12345", -1},      {"0x12", -1},     {"g0", -1}};
  for (const Case& c : cases)
    EXPECT_EQ(ParseHexId(c.text), c.value) << c.text;
}

// The size must match an offer exactly: 320x240 is refused although larger pictures are on offer.
// Where a size comes in both formats, as 1280x720 does, the mjpeg flag decides. With one usable
// format that format is returned whatever the flag says, so a caller has to read the result. A
// refusal carries fourcc 0.
TEST(V4l2Util, ChooseFormat) {
  const std::vector<OfferedSize> offered = {{V4L2_PIX_FMT_MJPEG, 1920, 1080},
                                            {V4L2_PIX_FMT_YUYV, 1280, 720},
                                            {V4L2_PIX_FMT_MJPEG, 1280, 720},
                                            {V4L2_PIX_FMT_YUYV, 640, 480},
                                            {V4L2_PIX_FMT_NV12, 800, 600}};
  struct Case {
    int w, h;
    bool mjpeg;
    int result;
    uint32_t fourcc;
  } cases[] = {
      {1920, 1080, true, kLensorMjpeg, V4L2_PIX_FMT_MJPEG},
      {1920, 1080, false, kLensorMjpeg, V4L2_PIX_FMT_MJPEG},  // only MJPEG: not accepted without it
      {1280, 720, true, kLensorMjpeg, V4L2_PIX_FMT_MJPEG},
      {1280, 720, false, kLensorUncompressed, V4L2_PIX_FMT_YUYV},
      {640, 480, true, kLensorUncompressed, V4L2_PIX_FMT_YUYV},  // MJPEG asked, falls back to YUYV
      {800, 600, true, kLensorRefused, 0},                       // a format we do not take
      {320, 240, false, kLensorRefused, 0},
  };
  for (const Case& c : cases) {
    FormatChoice f = ChooseFormat(offered, c.w, c.h, c.mjpeg);
    EXPECT_EQ(f.result, c.result) << c.w << "x" << c.h << " mjpeg " << c.mjpeg;
    EXPECT_EQ(f.fourcc, c.fourcc) << c.w << "x" << c.h << " mjpeg " << c.mjpeg;
  }
}

TEST(V4l2Util, PackYuyvDropsRowPadding) {
  const int w = 4, h = 3, stride = 12;  // 8 bytes of picture and 4 of padding a row
  std::vector<uint8_t> src(stride * h);
  // Each source byte holds its own offset (0 to 35, no repeats), so a byte copied from the wrong
  // place shows up. Row 1 must start with 12, the stride, and not with 8.
  for (size_t i = 0; i < src.size(); ++i)
    src[i] = static_cast<uint8_t>(i);
  // 0xEE lies above every source value, so a byte that was never written fails the comparison too.
  std::vector<uint8_t> dst(w * h * 2, 0xEE);
  ASSERT_TRUE(PackYuyv(src.data(), src.size(), w, h, stride, dst.data()));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 2; ++x)
      EXPECT_EQ(dst[y * w * 2 + x], src[y * stride + x]);
  // The last row needs no padding after it.
  EXPECT_TRUE(PackYuyv(src.data(), stride * (h - 1) + w * 2, w, h, stride, dst.data()));
  std::vector<uint8_t> untouched(dst.size(), 0x11);
  // The smallest valid source is 2 full strides plus one picture row: 12 * 2 + 8 = 32 bytes. With
  // 31 the call must refuse.
  EXPECT_FALSE(PackYuyv(src.data(), stride * (h - 1) + w * 2 - 1, w, h, stride, untouched.data()));
  // A stride of 6 is shorter than the 8 bytes of a row, so rows would overlap.
  EXPECT_FALSE(PackYuyv(src.data(), src.size(), w, h, w * 2 - 2, untouched.data()));
  // Both refusals must come before the first byte is written.
  EXPECT_EQ(untouched, std::vector<uint8_t>(dst.size(), 0x11));
}

namespace {
// The temporary stream closes at the end of the statement, so the text is on disk before the scan
// reads it. The folder must exist already.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}
// An ASSERT needs a function returning void, and a failure leaves only this helper, not the
// calling test.
void MakeDirs(const std::string& path) {
  std::string cmd = "mkdir -p '" + path + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}
}  // namespace

TEST(V4l2Util, ScanSysfsReadsNamesIndexAndUsbIds) {
  // mkdtemp replaces the X characters in place, so this has to be a writable array.
  char tmpl[] = "/tmp/lensor-sysfs-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  // A USB camera with a capture node and a metadata node, and a platform device without ids.
  const std::string usb = root + "/devices/pci0000:00/usb1/1-2";
  MakeDirs(usb + "/1-2:1.0/video4linux/video0");
  MakeDirs(usb + "/1-2:1.0/video4linux/video1");
  MakeDirs(root + "/devices/platform/vivid.0/video4linux/video7");
  MakeDirs(root + "/class/video4linux");
  WriteFile(usb + "/idVendor", "046d\n");
  WriteFile(usb + "/idProduct", "0825\n");
  WriteFile(usb + "/1-2:1.0/video4linux/video0/name", "UVC Camera (046d:0825)\n");
  WriteFile(usb + "/1-2:1.0/video4linux/video0/index", "0\n");
  WriteFile(usb + "/1-2:1.0/video4linux/video1/name", "UVC Camera (046d:0825)\n");
  WriteFile(usb + "/1-2:1.0/video4linux/video1/index", "1\n");
  // video7 gets no index file and is still selected below, so a missing index must not rule a node
  // out.
  WriteFile(root + "/devices/platform/vivid.0/video4linux/video7/name", "vivid\n");
  // The target is relative to class/video4linux, so two steps up reach the root wherever the
  // temporary folder lies.
  ASSERT_EQ(symlink("../../devices/pci0000:00/usb1/1-2/1-2:1.0/video4linux/video0",
                    (root + "/class/video4linux/video0").c_str()),
            0);
  ASSERT_EQ(symlink("../../devices/pci0000:00/usb1/1-2/1-2:1.0/video4linux/video1",
                    (root + "/class/video4linux/video1").c_str()),
            0);
  ASSERT_EQ(symlink("../../devices/platform/vivid.0/video4linux/video7",
                    (root + "/class/video4linux/video7").c_str()),
            0);
  // From inside video0 three steps up lead to 1-2, so the link ends at the interface folder
  // 1-2:1.0. The id files lie one level above that.
  for (const char* n : {"video0", "video1"})
    ASSERT_EQ(symlink("../../../1-2:1.0", (usb + "/1-2:1.0/video4linux/" + n + "/device").c_str()), 0);
  ASSERT_EQ(
      symlink("../../../vivid.0", (root + "/devices/platform/vivid.0/video4linux/video7/device").c_str()), 0);

  std::vector<NodeRecord> nodes = ScanSysfs(root, "/dev");
  // The scan reports the metadata node as well; dropping it is left to SelectCameras.
  ASSERT_EQ(nodes.size(), 3u);
  std::vector<CameraInfo> cams = SelectCameras(nodes);
  ASSERT_EQ(cams.size(), 2u);
  EXPECT_EQ(cams[0].deviceName(), "UVC Camera (046d:0825)");
  EXPECT_EQ(cams[0].devicePath(), "/dev/video0");
  EXPECT_EQ(cams[0].displayName(), "usb#vid_046d&pid_0825");
  EXPECT_EQ(cams[1].deviceName(), "vivid");
  EXPECT_EQ(cams[1].displayName(), "usb#vid_0000&pid_0000");
  corvane::testing::RemoveTree(root);
}

TEST(V4l2Util, ScanSysfsWithoutTheClassFolderFindsNothing) {
  EXPECT_TRUE(ScanSysfs("/nonexistent-sysfs-root", "/dev").empty());
}
