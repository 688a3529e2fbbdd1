// Two ostrel-cli clients with synthetic cameras and voices meet peer to peer on 127.0.0.1: the
// signalling server gives them each other's local (way 1) or public (way 2) media address, and
// no media relay runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <regex>

#include "cli_process.h"
#include "corvane/datadir.h"
#include "zovavir/media_roster.h"
#include "zovavir/signalling.h"

namespace {

const std::vector<std::string> kPeers = {"13900000001", "13900000002"};

class PeerToPeer : public ::testing::TestWithParam<int> {
 protected:
  void TearDown() override {
    for (auto& c : clients_)
      c->CloseInput();
    // Each member ends through the SDK's own close, which exits with 0 (a sanitizer's report
    // would end it otherwise).
    for (auto& c : clients_)
      EXPECT_EQ(c->WaitExit(10000), 0) << c->Dump();
    clients_.clear();
    signalling_.Stop();
  }
  zovavir::SignallingServer signalling_;
  std::vector<std::unique_ptr<CliProcess>> clients_;
};

TEST_P(PeerToPeer, PicturesAndVoicesGoStraightBetweenTheTwoMembers) {
  ASSERT_EQ(zovavir::MediaRosterSlot().load(), nullptr);  // no relay in this process
  zovavir::SignallingConfig sc;
  sc.transport_way = GetParam();
  sc.nat_wait_ms = 5000;  // the public addresses come from the keep-alives
  std::string error;
  ASSERT_TRUE(signalling_.Start(sc, &error)) << error;
  for (size_t i = 0; i < kPeers.size(); ++i) {
    std::vector<std::string> args = {"--port",   std::to_string(signalling_.port()),
                                     "--number", kPeers[i],
                                     "--room",   "4711",
                                     "--camera", "1",
                                     "--voice",  "1",
                                     "--tag",    std::to_string(i + 1)};
    if (i == 0) args.push_back("--host");
    clients_.push_back(std::make_unique<CliProcess>(
        args, std::vector<std::string>{},
        corvane::DataPath("p2p-" + std::to_string(GetParam()) + "-" + kPeers[i] + ".log")));
    ASSERT_GE(clients_.back()->WaitFor("MSG 15 emMsgType_CalledAnswer"), 0) << clients_.back()->Dump();
  }
  // Node ids 1 and 2, in joining order.
  for (size_t i = 0; i < clients_.size(); ++i) {
    CliProcess& c = *clients_[i];
    const size_t other = 1 - i;
    const std::string node = std::to_string(other + 1);
    // The peer's own picture (its one-tile descriptor) and its tone arrive.
    ASSERT_GE(c.WaitFor("TILE node=" + node + " tag=" + std::to_string(other + 1) + " ", 30000), 0)
        << "client " << i << "\n"
        << c.Dump();
    // The pitch is read from one block by its zero crossings; a block concealed after a late
    // packet can read twice as high, so the peer's tone counts once one onset reads right.
    const int want = 300 + 100 * static_cast<int>(other + 1);
    std::string heard;
    bool right = false;
    for (int onset = 0; onset < 5 && !right; ++onset) {
      const int at = c.WaitFor("TONE pipe=", 30000);
      ASSERT_GE(at, 0) << heard << c.Dump();
      std::smatch m;
      const std::string l = c.lines()[at];
      ASSERT_TRUE(std::regex_search(l, m, std::regex("hz=(\\d+)"))) << l;
      heard += l + "\n";
      right = std::abs(std::stoi(m[1]) - want) <= 40;
    }
    EXPECT_TRUE(right) << heard;
  }
  EXPECT_GE(signalling_.KeepAliveCount(kPeers[0]), 2u);
  EXPECT_GE(signalling_.KeepAliveCount(kPeers[1]), 2u);
}

INSTANTIATE_TEST_SUITE_P(Ways, PeerToPeer, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return p.param == 1 ? std::string("Local") : std::string("Public");
                         });

}  // namespace
