// The face check of the face-authorisation request: decodes the JPEG and looks for a frontal
// face with an OpenCV cascade.
#pragma once

#include <memory>
#include <string>

namespace zovavir::http {

class FaceDetector {
 public:
  // Loads the cascade file; nullptr (with *error) when it cannot be loaded.
  static std::unique_ptr<FaceDetector> Load(const std::string& cascadePath, std::string* error);
  ~FaceDetector();

  enum class Result { kFace, kNoFace, kBadImage };
  // kBadImage also for a JPEG that is not plain sequential Huffman coding (progressive,
  // arithmetic, more scans than components). Safe from any thread.
  Result Check(const std::string& jpeg);

 private:
  FaceDetector();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zovavir::http
