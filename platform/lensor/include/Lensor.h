// Lensor: local camera capture.
//
// CameraInfo::availableCameras() lists the cameras attached now; the position in the list is the
// camera index used everywhere in the client. A Lensor object opens one of them:
//
//   Lensor cam(info);
//   cam.SetViewFinderResolution(1280, 720, true);   // 1: MJPEG, 2: uncompressed, else refused
//   cam.PresentFrameNotify(fn);                      // fn(data, length, fourcc) on the capture thread
//   cam.StartCapture();
//   ...
//   cam.StartStop();  while (!cam.Getstopflag()) { sleep 100 ms; cam.StartStop(); }
//
// Pictures reach the callback on the library's capture thread; the bytes are valid only during
// the call. Their length tells the format: width x height x 2 is packed YUY2 (V4L2 "YUYV"),
// width x height x 3 / 2 is I420, width x height x 3 is 24-bit BGR with the rows bottom-up, any
// other length is one JPEG picture. The third value is the FourCC of the delivered format
// (LensorFourcc below), so a caller never has to rely on the length alone.
//
// Two back ends: V4L2 devices (names and USB ids from udev, MJPEG and YUYV, mmap streaming) and a
// synthetic test camera. The synthetic camera is listed instead of devices when none exist, or
// when ZOVAVIR_TEST_CAMERA (or Lensor_SetTestCameraMode) asks for it:
//   unset or empty  devices; one synthetic camera when no device exists
//   "0" or "off"    devices only, never a synthetic camera
//   "1" .. "8"      that many synthetic cameras and no devices
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// FourCC codes of the delivered formats (the same values as V4L2's).
constexpr unsigned long LensorFourcc(char a, char b, char c, char d) {
  return static_cast<unsigned long>(static_cast<uint8_t>(a)) |
         (static_cast<unsigned long>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<unsigned long>(static_cast<uint8_t>(c)) << 16) |
         (static_cast<unsigned long>(static_cast<uint8_t>(d)) << 24);
}
constexpr unsigned long kLensorFourccMjpeg = LensorFourcc('M', 'J', 'P', 'G');
constexpr unsigned long kLensorFourccYuyv = LensorFourcc('Y', 'U', 'Y', 'V');
constexpr unsigned long kLensorFourccI420 = LensorFourcc('Y', 'U', '1', '2');
constexpr unsigned long kLensorFourccBgr24BottomUp = LensorFourcc('B', 'G', 'R', '3');

// Results of SetViewFinderResolution.
enum LensorResolutionResult {
  kLensorRefused = 0,       // the size is not offered (in any format the call allows)
  kLensorMjpeg = 1,         // accepted; pictures come as JPEG
  kLensorUncompressed = 2,  // accepted; pictures come as YUY2 (or another raw format)
  kLensorDeviceError = -1,  // the device could not be opened or configured
};

class CameraInfo {
 public:
  CameraInfo();
  CameraInfo(const CameraInfo& other);
  CameraInfo& operator=(const CameraInfo& other);
  ~CameraInfo();

  // The cameras attached now, in a stable order (device number; synthetic cameras by index).
  static std::vector<CameraInfo> availableCameras();

  // The name shown in camera lists (UTF-8 on this platform).
  std::string deviceName() const;
  // "usb#vid_VVVV&pid_PPPP" with the USB ids in lower-case hexadecimal.
  std::string displayName() const;

  // Where the camera lives: "/dev/videoN", or "synthetic:N" for the test camera.
  std::string devicePath() const;
  bool isSynthetic() const;
  int vendorId() const;
  int productId() const;
  bool isNull() const;

  // Used by the enumeration and by tests.
  static CameraInfo Make(const std::string& name, const std::string& path, int vendor, int product,
                         bool synthetic);

 private:
  std::string name_;
  std::string path_;
  int vendor_ = 0;
  int product_ = 0;
  bool synthetic_ = false;
};

class LensorBackend;

class Lensor {
 public:
  using FrameFn = std::function<void(unsigned char* data, int length, unsigned long fourcc)>;

  explicit Lensor(const CameraInfo& info);
  ~Lensor();  // stops the capture (and waits for the capture thread) and releases the camera
  Lensor(const Lensor&) = delete;
  Lensor& operator=(const Lensor&) = delete;

  // Asks for width x height, in MJPEG when mjpeg is true (falling back to an uncompressed format
  // at that size), in an uncompressed format only when mjpeg is false. See LensorResolutionResult.
  int SetViewFinderResolution(int width, int height, bool mjpeg);

  // The frame callback; set it before StartCapture.
  void PresentFrameNotify(FrameFn fn);

  // Remembers the native window that device events concern (see LensorDeviceMonitor).
  void BindEventNotifyWindow(long window);
  long EventNotifyWindow() const;

  // Starts the capture thread. False when no size was accepted or the device refused to stream.
  bool StartCapture();

  // Asks the capture to stop; may be called again while stopping. Never blocks for long.
  void StartStop();

  // True once the capture has stopped (or never started) and no further picture will arrive.
  bool Getstopflag();

  // Called after a device was removed: true when this object's camera is the one that was lost.
  bool ProcessEvent();

  const CameraInfo& Info() const;

 private:
  CameraInfo info_;
  long window_ = 0;
  FrameFn fn_;
  std::unique_ptr<LensorBackend> backend_;
};

// Watches cameras coming and going. On V4L2 a udev monitor on the "video4linux" subsystem; the
// synthetic cameras report Lensor_UnplugTestCamera / Lensor_PlugTestCamera. The callback runs on
// the monitor's own thread: added is true for a new camera, false for a removed one.
class LensorDeviceMonitor {
 public:
  using EventFn = std::function<void(bool added, const std::string& devicePath)>;

  explicit LensorDeviceMonitor(EventFn fn);
  ~LensorDeviceMonitor();  // stops the thread; no callback runs after it returns
  LensorDeviceMonitor(const LensorDeviceMonitor&) = delete;
  LensorDeviceMonitor& operator=(const LensorDeviceMonitor&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Which cameras are listed: -1 follows ZOVAVIR_TEST_CAMERA (the default), 0 devices only, 1..8
// that many synthetic cameras. For a client setting that chooses the test camera.
void Lensor_SetTestCameraMode(int mode);
