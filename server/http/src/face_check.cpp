#include "face_check.h"

#include <turbojpeg.h>

#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <vector>

#include "corvane/jpeg_shape.h"

namespace zovavir::http {

namespace {
constexpr int kMaxSide = 4096;
}

struct FaceDetector::Impl {
  std::mutex mutex;
  cv::CascadeClassifier cascade;
};

FaceDetector::FaceDetector() : impl_(std::make_unique<Impl>()) {}
FaceDetector::~FaceDetector() = default;

std::unique_ptr<FaceDetector> FaceDetector::Load(const std::string& cascadePath, std::string* error) {
  std::unique_ptr<FaceDetector> d(new FaceDetector());
  bool ok = false;
  try {
    ok = d->impl_->cascade.load(cascadePath);
  } catch (const cv::Exception& e) {
    if (error) *error = e.what();
    return nullptr;
  }
  if (!ok) {
    if (error) *error = "cannot load " + cascadePath;
    return nullptr;
  }
  return d;
}

FaceDetector::Result FaceDetector::Check(const std::string& jpeg) {
  auto* src = reinterpret_cast<const unsigned char*>(jpeg.data());
  const auto size = static_cast<unsigned long>(jpeg.size());
  // The client sends one small sequential picture. Anything else (progressive or arithmetic
  // coding, more scans than components) is refused from its markers, before any decoding: a
  // progressive picture may repeat its scans by the ten thousand, each costing a pass over the
  // whole picture.
  if (!corvane::ReadJpegShape(src, size, corvane::kMaxJpegScans).Sequential()) return Result::kBadImage;
  tjhandle tj = tjInitDecompress();
  if (!tj) return Result::kBadImage;
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj, src, size, &width, &height, &subsamp, &colorspace) != 0 || width <= 0 ||
      height <= 0 || width > kMaxSide || height > kMaxSide) {
    tjDestroy(tj);
    return Result::kBadImage;
  }
  cv::Mat gray(height, width, CV_8UC1);
  const int rc = tjDecompress2(tj, src, size, gray.data, width, width, height, TJPF_GRAY, TJFLAG_LIMITSCANS);
  tjDestroy(tj);
  if (rc != 0) return Result::kBadImage;
  cv::equalizeHist(gray, gray);
  std::vector<cv::Rect> faces;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->cascade.detectMultiScale(gray, faces, 1.1, 3, 0, cv::Size(width / 8, height / 8));
  }
  return faces.empty() ? Result::kNoFace : Result::kFace;
}

}  // namespace zovavir::http
