// Three ostrel-cli clients with synthetic cameras and voices meet through the signalling and
// media sides of zovavir-server, all on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <chrono>

#include "cli_process.h"
#include "corvane/datadir.h"
#include "zovavir/media.h"
#include "zovavir/signalling.h"

namespace {

const std::string kRoom = "765";
const std::vector<std::string> kNumbers = {"13800000001", "13800000002", "13800000003"};

int ToneOf(int tag) {
  return 300 + 100 * (tag % 16);
}

// The nodes of a tile list line ("VIDEO WxH count=N zones=node@x,y,wxh;..."), in its order.
std::vector<int> NodesOf(const std::string& line) {
  std::vector<int> nodes;
  const size_t at = line.find("zones=");
  if (at == std::string::npos) return nodes;
  const std::string zones = line.substr(at + 6);
  const std::regex node("(\\d+)@");
  for (std::sregex_iterator it(zones.begin(), zones.end(), node), end; it != end; ++it)
    nodes.push_back(std::stoi((*it)[1]));
  return nodes;
}

// The tile list of `nodes` at the places of `grid`, in order.
template <typename Grid>
std::string Zones(const std::vector<int>& nodes, const Grid& grid) {
  std::ostringstream z;
  for (size_t k = 0; k < nodes.size() && k < grid.size(); ++k)
    z << nodes[k] << "@" << grid[k].x << "," << grid[k].y << "," << grid[k].width << "x" << grid[k].height << ";";
  return z.str();
}

class Meeting : public ::testing::Test {
 protected:
  void Start(const std::string& impair) {
    zovavir::SignallingConfig sc;
    std::string error;
    ASSERT_TRUE(signalling_.Start(sc, &error)) << error;
    zovavir::MediaConfig mc;
    mc.impair = impair;
    ASSERT_TRUE(media_.Start(mc, &error)) << error;
    zovavir::MediaRosterSlot().store(&media_);
    for (size_t i = 0; i < kNumbers.size(); ++i) {
      std::vector<std::string> args = {
          "--port", std::to_string(signalling_.port()), "--number", kNumbers[i], "--room",  kRoom,
          "--name", "member" + std::to_string(i + 1),   "--camera", "1",         "--voice", "1"};
      if (i == 0) args.push_back("--host");
      clients_.push_back(std::make_unique<CliProcess>(args, std::vector<std::string>{},
                                                      corvane::DataPath("cli-" + kNumbers[i] + ".log")));
      ASSERT_GE(clients_.back()->WaitFor("MSG 15 emMsgType_CalledAnswer"), 0) << clients_.back()->Dump();
    }
    // Node ids as the room announces them ("number:node:...").
    for (auto& c : clients_)
      ASSERT_GE(c->WaitFor("emMsgType_OnLineUserCnt 3"), 0) << c->Dump();
    const std::regex entry("(\\d{11}):(\\d+):role");
    for (auto& c : clients_)
      for (const auto& l : c->lines())
        for (std::sregex_iterator it(l.begin(), l.end(), entry), end; it != end; ++it)
          node_[(*it)[1]] = std::stoi((*it)[2]);
    ASSERT_EQ(node_.size(), kNumbers.size()) << clients_[2]->Dump();
  }

  void TearDown() override {
    for (auto& c : clients_)
      c->CloseInput();
    // Each member ends through the SDK's own close, which exits with 0 (a sanitizer's report
    // would end it otherwise).
    for (auto& c : clients_)
      EXPECT_EQ(c->WaitExit(10000), 0) << c->Dump();
    clients_.clear();
    zovavir::MediaRosterSlot().store(nullptr);
    media_.Stop();
    signalling_.Stop();
  }

  // Waits until client i has seen every member's pattern in its tile and every other member's
  // tone.
  void ExpectPicturesAndVoices(size_t i) {
    CliProcess& c = *clients_[i];
    for (size_t k = 0; k < kNumbers.size(); ++k) {
      const int node = node_[kNumbers[k]];
      ASSERT_GE(c.WaitFor("TILE node=" + std::to_string(node) + " tag=" + std::to_string(k + 1) + " ", 30000),
                0)
          << "client " << i << " never saw member " << k << "\n"
          << c.Dump();
    }
    std::set<int> want;
    for (size_t k = 0; k < kNumbers.size(); ++k)
      if (k != i) want.insert(ToneOf(static_cast<int>(k + 1)));
    const std::regex tone("TONE pipe=(\\d) hz=(\\d+)");
    for (int tries = 0; !want.empty() && tries < 200; ++tries) {
      int at = c.WaitFor("TONE pipe=", 20000);
      ASSERT_GE(at, 0) << c.Dump();
      std::smatch m;
      const std::string l = c.lines()[at];
      ASSERT_TRUE(std::regex_search(l, m, tone)) << l;
      const int hz = std::stoi(m[2]);
      for (int w : want)
        if (std::abs(hz - w) <= 40) {
          want.erase(w);
          break;
        }
      EXPECT_GT(std::abs(hz - ToneOf(static_cast<int>(i + 1))), 40)
          << "client " << i << " hears itself: " << l;
    }
    EXPECT_TRUE(want.empty()) << "client " << i << " misses tones\n" << c.Dump();
  }

  zovavir::SignallingServer signalling_;
  zovavir::MediaServer media_;
  std::vector<std::unique_ptr<CliProcess>> clients_;
  std::map<std::string, int> node_;
};

TEST_F(Meeting, CompositePicturesVoicesSpeakersAndDeskMessagesReachEveryMember) {
  Start("");
  const auto grid = zovavir::MosaicLayout(3, 1280, 720);
  // The tile list names the members at the places of the grid. A member keeps the place it was
  // given when its first picture came, so the order is the order of arrival: the same for
  // every member, each member once.
  std::vector<int> placed;
  for (size_t i = 0; i < clients_.size(); ++i) {
    CliProcess& c = *clients_[i];
    const int at = c.WaitFor("VIDEO 1280x720 count=3 zones=", 30000);
    ASSERT_GE(at, 0) << c.Dump();
    const std::vector<int> nodes = NodesOf(c.lines()[at]);
    if (placed.empty()) placed = nodes;
    EXPECT_EQ(nodes, placed) << "client " << i << ": " << c.lines()[at];
    std::vector<int> all;
    for (const auto& n : kNumbers)
      all.push_back(node_[n]);
    std::vector<int> sorted = nodes;
    std::sort(sorted.begin(), sorted.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(sorted, all) << c.lines()[at];
    EXPECT_NE(c.lines()[at].find("zones=" + Zones(nodes, grid)), std::string::npos) << c.lines()[at];
    ExpectPicturesAndVoices(i);
  }
  // The current speakers: every other member is named (the list may add the client itself).
  for (size_t i = 0; i < clients_.size(); ++i) {
    CliProcess& c = *clients_[i];
    auto names_others = [&](const std::string& l) {
      const size_t at = l.find("emMsgType_CurSpeakerIdInfo");
      if (at == std::string::npos) return false;
      const std::string ids = l.substr(at + 26);
      for (size_t k = 0; k < kNumbers.size(); ++k) {
        if (k == i) continue;
        const std::regex has("[ ,]" + std::to_string(node_[kNumbers[k]]) + "(,|$)");
        if (!std::regex_search(ids, has)) return false;
      }
      return true;
    };
    bool found = false;
    for (const auto& l : c.lines())
      found = found || names_others(l);
    for (int tries = 0; !found && tries < 50; ++tries) {
      const int at = c.WaitFor("MSG 68 emMsgType_CurSpeakerIdInfo", 20000);
      ASSERT_GE(at, 0) << c.Dump();
      found = names_others(c.lines()[at]);
    }
    EXPECT_TRUE(found) << "client " << i << "\n" << c.Dump();
  }
  // A desk message reaches the other members unchanged, and not its sender.
  clients_[0]->Send("desk 11 canvas-bytes-0123456789");
  for (size_t i = 1; i < clients_.size(); ++i)
    EXPECT_GE(clients_[i]->WaitFor("DESK 11 canvas-bytes-0123456789", 20000), 0) << clients_[i]->Dump();
  EXPECT_LT(clients_[0]->Find("DESK 11"), 0);
  // The host withdraws the third member's video: the grid follows with the two others.
  // The two others keep their order.
  clients_[0]->Send("revoke " + kNumbers[2]);
  const auto two = zovavir::MosaicLayout(2, 1280, 720);
  std::vector<int> left = placed;
  left.erase(std::remove(left.begin(), left.end(), node_[kNumbers[2]]), left.end());
  for (auto& c : clients_)
    EXPECT_GE(c->WaitFor("VIDEO 1280x720 count=2 zones=" + Zones(left, two), 20000), 0) << c->Dump();
  // The host swaps the two places: the tile list every member receives follows.
  clients_[0]->Send("swap 0 1");
  std::reverse(left.begin(), left.end());
  for (auto& c : clients_)
    EXPECT_GE(c->WaitFor("VIDEO 1280x720 count=2 zones=" + Zones(left, two), 20000), 0) << c->Dump();
  EXPECT_GE(clients_[0]->Find("CMD swap ret=0"), 0);
  const auto s = media_.Stats();
  EXPECT_GT(s.frames_encoded, 0u);
  EXPECT_GT(s.audio_forwarded, 0u);
  EXPECT_EQ(s.desk_forwarded, 2u);
}

TEST_F(Meeting, PicturesAndVoicesStillFlowWithFivePerCentLoss) {
  Start("loss=5,seed=7");
  for (size_t i = 0; i < clients_.size(); ++i)
    ExpectPicturesAndVoices(i);
}

// The host's enlarge requests arrive on the signalling threads while the mosaic thread places the
// members anew on every picture; the room's order is shared between them (a ThreadSanitizer build
// reports the race when the mosaic rewrites it outside the room lock). Pictures keep coming.
TEST_F(Meeting, EnlargeRequestsWhileTheMosaicPlacesMembers) {
  Start("");
  ASSERT_GE(clients_[0]->WaitFor("VIDEO 1280x720 count=3", 30000), 0) << clients_[0]->Dump();
  std::string room;
  for (const std::string& r : {kRoom, std::string(11 - kRoom.size(), '0') + kRoom})
    if (room.empty() && !media_.SetFocus(r, kNumbers[1]).focused.empty()) room = r;
  ASSERT_FALSE(room.empty());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
    const auto c = media_.SetFocus(room, kNumbers[i % 3]);
    ASSERT_EQ(c.focused, kNumbers[i % 3]);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  media_.SetFocus(room, "");
  const uint64_t before = media_.Stats().frames_encoded;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (media_.Stats().frames_encoded < before + 10 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(media_.Stats().frames_encoded, before + 10);
}

// Desk messages sent as soon as the sender sees everyone in the room, while the members'
// transports are still coming up, reach every other member, in order: the server keeps each
// member's copy until the member can receive, and the member's reliable pipe takes them from
// the first one on.
TEST_F(Meeting, DeskMessagesSentAtOnceReachEveryMemberStillComingUp) {
  Start("");
  for (int k = 0; k < 5; ++k)
    clients_[0]->Send("desk 11 early-" + std::to_string(k));
  for (size_t i = 1; i < clients_.size(); ++i)
    for (int k = 0; k < 5; ++k)
      EXPECT_GE(clients_[i]->WaitFor("DESK 11 early-" + std::to_string(k), 30000), 0)
          << "client " << i << " misses desk message " << k << "\n"
          << clients_[i]->Dump();
  EXPECT_EQ(media_.Stats().desk_forwarded, 10u);
  EXPECT_LT(clients_[0]->Find("DESK 11"), 0);
}

// Only the holder of the desktop-share right puts pictures on the others' screens; a member
// without it may still annotate (strokes pass), and a resolution beyond any screen is dropped.
// Each check sends a marker that passes after the message that must not: one sender's desk
// messages keep their order, so the marker's arrival shows the other was not forwarded.
TEST_F(Meeting, DeskPicturesPassOnlyFromTheHolderOfTheRight) {
  Start("");
  // Messages of different senders come in any order: a line may stand before one waited for.
  clients_[0]->Send("grant " + kNumbers[1] + " desk");
  for (auto& c : clients_)
    ASSERT_GE(c->WaitFor("MSG 40 emMsgType_MemberAuthorize " + kNumbers[1] + " desk 1", 20000), 0) << c->Dump();
  clients_[2]->Send("desk 31 takeover-key");
  clients_[2]->Send("desk 20 X");  // "sharing started"
  clients_[2]->Send("desk 10 viewer-stroke");
  clients_[1]->Send("desk 32 ABCD");  // 16961 x 17475: no screen is that large
  clients_[1]->Send("desk 31 shared-key");
  for (size_t i : {0u, 1u}) {
    ASSERT_TRUE(clients_[i]->Seen("DESK 10 viewer-stroke")) << clients_[i]->Dump();
    EXPECT_LT(clients_[i]->Find("DESK 31 takeover-key"), 0) << clients_[i]->Dump();
    EXPECT_LT(clients_[i]->Find("DESK 20 X"), 0) << clients_[i]->Dump();
  }
  for (size_t i : {0u, 2u}) {
    ASSERT_TRUE(clients_[i]->Seen("DESK 31 shared-key")) << clients_[i]->Dump();
    EXPECT_LT(clients_[i]->Find("DESK 32 ABCD"), 0) << clients_[i]->Dump();
  }
  EXPECT_GE(media_.Stats().desk_refused, 2u);
  // The right moves on: the new holder's pictures pass, the former holder's no longer do.
  clients_[0]->Send("grant " + kNumbers[2] + " desk");
  for (auto& c : clients_)
    ASSERT_GE(c->WaitFor("MSG 40 emMsgType_MemberAuthorize " + kNumbers[2] + " desk 1", 20000), 0) << c->Dump();
  clients_[1]->Send("desk 31 stale-key");
  clients_[1]->Send("desk 10 former-stroke");
  clients_[2]->Send("desk 31 second-share");
  ASSERT_TRUE(clients_[0]->Seen("DESK 10 former-stroke")) << clients_[0]->Dump();
  EXPECT_LT(clients_[0]->Find("DESK 31 stale-key"), 0) << clients_[0]->Dump();
  EXPECT_TRUE(clients_[0]->Seen("DESK 31 second-share")) << clients_[0]->Dump();
}

}  // namespace
