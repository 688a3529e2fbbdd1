// The back ends behind Lensor: one object per opened camera.
#pragma once

#include <string>

#include "Lensor.h"

class LensorBackend {
 public:
  virtual ~LensorBackend() = default;
  virtual int SetResolution(int width, int height, bool mjpeg) = 0;
  virtual bool Start(Lensor::FrameFn fn) = 0;
  virtual void RequestStop() = 0;
  virtual bool Stopped() = 0;
  virtual bool Lost() = 0;
};

std::unique_ptr<LensorBackend> MakeV4l2Backend(const CameraInfo& info);
std::unique_ptr<LensorBackend> MakeSyntheticBackend(const CameraInfo& info);

namespace lensor_internal {

// The synthetic cameras listed now (empty when devices are listed), as "synthetic:i" entries.
std::vector<CameraInfo> SyntheticCameraList(bool noDevices);
// -1 follow the environment, 0 devices only, N synthetic cameras.
int EffectiveTestCameraMode();
// Hot-plug of synthetic cameras, for the device monitors.
void AddSyntheticListener(void* key, std::function<void(bool, const std::string&)> fn);
void RemoveSyntheticListener(void* key);

}  // namespace lensor_internal
