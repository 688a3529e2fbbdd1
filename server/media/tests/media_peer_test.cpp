// Each member's media peer takes hand-shakes only from the host of the member's signalling
// connection, and keeps the address it was established with.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "protocol/Protocol.h"
#include "zovavir/media.h"

namespace {

template <typename Pred>
bool WaitFor(Pred p, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!p() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return p();
}

void Dial(CProtocol& c, uint16_t port) {
  c.AddPeerNodes("127.0.0.1", port);
  c.AddRecvFromNodes("127.0.0.1", port);
  ASSERT_TRUE(c.Start());
}

TEST(MediaPeer, HandshakesOnlyFromTheMembersHost) {
  zovavir::MediaServer media;
  zovavir::MediaConfig mc;
  mc.mosaic_width = 320;
  mc.mosaic_height = 180;
  std::string error;
  ASSERT_TRUE(media.Start(mc, &error)) << error;
  // A member whose signalling connection came from elsewhere, and one from this host.
  const uint16_t far = media.Join("room", "100", 1, "far", "127.0.0.2");
  const uint16_t near = media.Join("room", "101", 2, "near", "127.0.0.1");
  EXPECT_EQ(media.Join("room", "102", 3, "bad", "no address"), 0);
  ASSERT_NE(far, 0);
  ASSERT_NE(near, 0);

  CProtocol stranger(0), member(0), other(0);
  Dial(stranger, far);
  ASSERT_TRUE(WaitFor([&] { return media.Stats().handshakes_refused >= 1; }));
  EXPECT_FALSE(stranger.getConsultFlag());

  Dial(member, near);
  ASSERT_TRUE(WaitFor([&] { return member.getConsultFlag(); }));
  // Established: another port of the same host cannot take the member's session over.
  const uint64_t refused = media.Stats().handshakes_refused;
  Dial(other, near);
  ASSERT_TRUE(WaitFor([&] { return media.Stats().handshakes_refused > refused; }));
  EXPECT_FALSE(other.getConsultFlag());
  EXPECT_TRUE(member.getConsultFlag());
  stranger.Stop();
  member.Stop();
  other.Stop();
  media.Stop();
}

}  // namespace
