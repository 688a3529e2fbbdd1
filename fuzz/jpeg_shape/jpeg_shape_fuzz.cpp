// Fuzz target: a picture sent as an avatar. The marker walk must stay within the bytes and agree
// with itself when stopped early; what the avatar rule keeps must be a sequential JPEG.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "corvane/jpeg_shape.h"
#include "image_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const corvane::JpegShape all = corvane::ReadJpegShape(data, size, 1 << 30);
  const corvane::JpegShape bounded = corvane::ReadJpegShape(data, size, corvane::kMaxJpegScans);
  if (all.scans <= corvane::kMaxJpegScans && (all.scans != bounded.scans || all.valid != bounded.valid))
    abort();
  if (size > (1u << 20)) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (auto kept = zovavir::http::AvatarToKeep(bytes); kept && bytes[0] == '\xFF') {
    const corvane::JpegShape shape = corvane::ReadJpegShape(kept->data(), kept->size(), 1 << 30);
    if (!shape.Sequential() || shape.width != all.width || shape.height != all.height) abort();
  }
  return 0;
}
