// Signalling differences of the older builds, checked inside the library.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "sdk_internal.h"

namespace sig = ostrel::sig;

namespace {

// The create-node request: the common 57 bytes, then the August URLs, then the test servers.
TEST(OlderBuildCore, CreateNodeRequestLengthAndLayout) {
  auto dev = std::make_unique<stTVPhoneDev>();
  std::memset(dev->rtmp_push_url, 'p', 512);  // a URL of the longest kept length
  std::strcpy(dev->rtmp_get_url, "rtmp://get");
  sig::CreateNodeReq r;
  r.own = "12345";
  r.public_ip = "10.0.0.1";
  r.public_port = 0x1234;
  r.local_ip = "192.168.1.2";
  r.local_port = 0x5678;
  r.create_cnt = 7;
  r.is_live = 1;  // settings of the current build do not travel
  for (size_t servers : {0u, 2u}) {
    r.test_servers.assign(servers, "1.2.3.4");
    sig::Bytes b = SDK_Manage_CreateNodeBytes(dev.get(), r);
    sig::Bytes cur = sig::Build(r);
    ASSERT_GE(b.size(), 58u);
    EXPECT_TRUE(std::equal(b.begin(), b.begin() + 55, cur.begin()));
    EXPECT_EQ(b[55], 0);
    EXPECT_EQ(b[56], 0);
    size_t count_at = kJuneBuild ? 57 : 1081;
    ASSERT_EQ(b.size(), count_at + 1 + 16 * servers) << servers;
    EXPECT_EQ(b[count_at], servers);
    if (servers) EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[count_at + 1])), "1.2.3.4");
    if (!kJuneBuild) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[57]), 512), std::string(512, 'p'));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[569])), "rtmp://get");
      EXPECT_EQ(b[1080], 0);
    }
  }
}

}  // namespace
