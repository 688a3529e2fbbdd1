/*
 * Decides which cameras are listed and passes each Lensor call on to a back end chosen from the
 * CameraInfo: null, synthetic or V4L2. The list depends on the mode set in code, the environment
 * variable and whether test cameras were configured. A CameraInfo is a plain value; for a
 * synthetic camera its path is what leads the back end to its settings.
 */
#include "Lensor.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "backend.h"
#include "v4l2_util.h"

namespace lensor_internal {
std::vector<CameraInfo> V4l2Cameras();
bool SyntheticOnly();
}  // namespace lensor_internal

namespace {
std::atomic<int> g_testMode{-1};
}

void Lensor_SetTestCameraMode(int mode) {
  // Clamped to -1..8: -5 becomes -1 and 12 becomes 8.
  g_testMode = mode < -1 ? -1 : (mode > 8 ? 8 : mode);
}

namespace lensor_internal {

int EffectiveTestCameraMode() {
  int mode = g_testMode.load();
  // A mode set in code, 0 included, wins over the environment.
  if (mode >= 0) return mode;
  const char* env = std::getenv("ZOVAVIR_TEST_CAMERA");
  if (!env || !*env) return -1;
  if (std::strcmp(env, "off") == 0) return 0;
  char* end = nullptr;
  long n = std::strtol(env, &end, 10);
  // The whole text must be a number of 0 or more: "3x" and "-2" count as unset, while "12" is cut
  // to 8 below.
  if (end == env || *end != '\0' || n < 0) return -1;
  return n > 8 ? 8 : static_cast<int>(n);
}

}  // namespace lensor_internal

CameraInfo::CameraInfo() = default;
CameraInfo::CameraInfo(const CameraInfo& other) = default;
CameraInfo& CameraInfo::operator=(const CameraInfo& other) = default;
CameraInfo::~CameraInfo() = default;

std::vector<CameraInfo> CameraInfo::availableCameras() {
  const int mode = lensor_internal::EffectiveTestCameraMode();
  // Configured test cameras replace the devices even when the mode is 0.
  if (lensor_internal::SyntheticOnly() || mode > 0) return lensor_internal::SyntheticCameraList(true);
  std::vector<CameraInfo> cams = lensor_internal::V4l2Cameras();
  // Mode 0 does not get here, so it can return an empty list.
  if (cams.empty() && mode < 0) return lensor_internal::SyntheticCameraList(true);
  return cams;
}

std::string CameraInfo::deviceName() const {
  return name_;
}
std::string CameraInfo::displayName() const {
  return lensor_v4l2::DisplayNameFor(vendor_, product_);
}
std::string CameraInfo::devicePath() const {
  return path_;
}
bool CameraInfo::isSynthetic() const {
  return synthetic_;
}
int CameraInfo::vendorId() const {
  return vendor_;
}
int CameraInfo::productId() const {
  return product_;
}
bool CameraInfo::isNull() const {
  return path_.empty();
}

CameraInfo CameraInfo::Make(const std::string& name, const std::string& path, int vendor, int product,
                            bool synthetic) {
  CameraInfo c;
  c.name_ = name;
  c.path_ = path;
  c.vendor_ = vendor;
  c.product_ = product;
  c.synthetic_ = synthetic;
  return c;
}

namespace {

// A camera object for an empty CameraInfo: refuses everything.
class NullBackend : public LensorBackend {
 public:
  int SetResolution(int, int, bool) override { return kLensorDeviceError; }
  bool Start(Lensor::FrameFn) override { return false; }
  void RequestStop() override {}
  // Lets a loop that waits for Getstopflag end at once.
  bool Stopped() override { return true; }
  bool Lost() override { return true; }
};

}  // namespace

Lensor::Lensor(const CameraInfo& info) : info_(info) {
  if (info.isNull())
    backend_ = std::make_unique<NullBackend>();
  else if (info.isSynthetic())
    backend_ = MakeSyntheticBackend(info);
  else
    backend_ = MakeV4l2Backend(info);
}

// backend_ is declared last and so destroyed first, while the other members still exist.
Lensor::~Lensor() = default;

int Lensor::SetViewFinderResolution(int width, int height, bool mjpeg) {
  return backend_->SetResolution(width, height, mjpeg);
}

void Lensor::PresentFrameNotify(FrameFn fn) {
  fn_ = std::move(fn);
}

void Lensor::BindEventNotifyWindow(long window) {
  window_ = window;
}

long Lensor::EventNotifyWindow() const {
  return window_;
}

bool Lensor::StartCapture() {
  // The back end gets a copy of the callback, so one set later does not reach a running capture.
  return backend_->Start(fn_);
}

void Lensor::StartStop() {
  backend_->RequestStop();
}

bool Lensor::Getstopflag() {
  return backend_->Stopped();
}

bool Lensor::ProcessEvent() {
  return backend_->Lost();
}

const CameraInfo& Lensor::Info() const {
  return info_;
}
