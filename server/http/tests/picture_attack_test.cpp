// Hostile pictures against the real zovavir-server process: progressive JPEGs that repeat one
// scan thousands of times, sent as face sign-in pictures and as avatars.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "corvane/jpeg_shape.h"
#include "many_scan_jpeg.h"
#include "raw_http.h"
#include "server_process.h"

using nlohmann::json;

namespace {

const char kDemoPassword[] = "picture-test";

json PostJson(int port, const std::string& path, const json& body, int seconds = 60) {
  corvane_testing::RawHttp e(port, "POST", path, "application/json", body.dump());
  auto answer = e.Answer(seconds);
  return answer ? json::parse(*answer, nullptr, false) : json();
}

json SignInBody(const std::string& account) {
  return {{"ntspheader", {{"token", ""}}},
          {"user", {{"username", account}, {"password", kDemoPassword}}},
          {"type", 0}};
}

std::string ColourJpeg(int w, int h, int flags) {
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < rgb.size(); ++i)
    rgb[i] = static_cast<unsigned char>((i * 13) & 0xFF);
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 80, flags);
  std::string jpeg(reinterpret_cast<char*>(out), size);
  tjFree(out);
  tjDestroy(tj);
  return jpeg;
}

class PictureAttack : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.ready()) << server_.Log(); }
  corvane_testing::ServerProcess server_{ZOVAVIR_SERVER_BIN, kDemoPassword};
};

// Two face sign-in pictures of a megabyte each, progressive, repeating one scan tens of thousands
// of times: they are refused from their markers, and a password sign-in sent behind them is
// answered. (Decoded, each would keep a thread busy for minutes.)
TEST_F(PictureAttack, ManyScanFacePicturesNeitherDecodeNorHoldUpSignIn) {
  const int side = 4096;
  const std::string jpeg =
      corvane_testing::ManyScanJpeg(side, side, corvane_testing::ScansWithin(side, side, 1000000));
  const std::string form = corvane_testing::FaceSignInForm(jpeg);
  const int port = server_.http_port();
  std::vector<std::unique_ptr<corvane_testing::RawHttp>> faces;
  for (int i = 0; i < 2; ++i)
    faces.push_back(std::make_unique<corvane_testing::RawHttp>(
        port, "POST", "/user/faceSignInAuthorize", "application/x-www-form-urlencoded;charset=utf-8", form));
  // Sign-ins one after the other: the later ones arrive once the pictures are surely read.
  for (int i = 0; i < 3; ++i) {
    const json signed_in = PostJson(port, "/duz/tvmuser/login", SignInBody("alice@demo"), 30);
    ASSERT_TRUE(signed_in.is_object()) << "no answer to password sign-in " << i << " within 30 s";
    EXPECT_EQ(signed_in["ntspheader"].value("code", -1), 200) << signed_in.dump();
  }
  for (auto& f : faces) {
    const auto answer = f->Answer(30);
    ASSERT_TRUE(answer) << "no answer to a face picture within 30 s";
    EXPECT_EQ(json::parse(*answer, nullptr, false).value("code", -1), 400) << *answer;
  }
}

// Avatars: a picture of thousands of scans is refused by both upload paths; a plain progressive
// picture is taken and served back as one sequential scan per component of the same size.
TEST_F(PictureAttack, ManyScanAvatarsAreRefusedAndKeptAvatarsAreSequential) {
  const int port = server_.http_port();
  const json signed_in = PostJson(port, "/duz/tvmuser/login", SignInBody("alice@demo"));
  ASSERT_EQ(signed_in["ntspheader"].value("code", -1), 200) << signed_in.dump();
  const std::string token = signed_in["data"].value("token", "");
  const int64_t id = signed_in["data"]["user"].value("id", int64_t(0));
  auto upload = [&](const std::string& jpeg) {
    const json j =
        PostJson(port, "/duz/upload/imgUpload",
                 {{"ntspheader", {{"token", token}}}, {"imgbase64Str", corvane_testing::Base64(jpeg)}}, 30);
    return j.is_object() ? j["ntspheader"].value("code", -1) : -1;
  };
  auto change = [&](const std::string& jpeg) {
    const json j = PostJson(
        port, "/zovavir/users/changeheader",
        {{"username", "alice@demo"}, {"password", kDemoPassword}, {"value", corvane_testing::Base64(jpeg)}},
        30);
    return j.is_object() ? j["ntspheader"].value("code", -1) : -1;
  };
  const std::string hostile = corvane_testing::ManyScanJpeg(96, 96, 5000);
  EXPECT_EQ(upload(hostile), 400);
  EXPECT_EQ(change(hostile), 2);

  const std::string progressive = ColourJpeg(120, 80, TJFLAG_PROGRESSIVE);
  ASSERT_GT(corvane::ReadJpegShape(progressive.data(), progressive.size(), 1000).scans, 3);
  auto served = [&] {
    corvane_testing::RawHttp get(port, "GET", "/avatar/" + std::to_string(id) + ".jpg", "text/plain", "");
    return get.Answer(30).value_or("");
  };
  for (int path = 0; path < 2; ++path) {
    SCOPED_TRACE(path == 0 ? "imgUpload" : "changeheader");
    EXPECT_EQ(path == 0 ? upload(progressive) : change(progressive), path == 0 ? 200 : 0);
    const std::string kept = served();
    const corvane::JpegShape shape = corvane::ReadJpegShape(kept.data(), kept.size(), 1000);
    EXPECT_TRUE(shape.Sequential() && shape.complete) << shape.scans << " scans, " << kept.size() << " bytes";
    EXPECT_EQ(shape.width, 120);
    EXPECT_EQ(shape.height, 80);
  }
}

}  // namespace
