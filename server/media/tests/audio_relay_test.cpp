// The server relays a speaker's voice to the other members packet by packet: a packet the
// speaker's side lost stays a gap in what the other members receive, in its own turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "protocol/Protocol.h"
#include "trellin/KpRtc.h"
#include "zovavir/media.h"

namespace {

template <typename Pred>
bool WaitFor(Pred p, int ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!p() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return p();
}

// One voice packet as a member's call SDK sends it (node, level, speaking, number, then one
// AudioFrame) whose Opus bytes carry `counter`.
std::string VoicePacket(uint16_t node, uint32_t counter) {
  std::string b(8 + 8 + 4, '\0');
  b[0] = static_cast<char>(node & 0xFF);
  b[1] = static_cast<char>(node >> 8);
  b[2] = 40;  // level
  b[3] = 1;   // speaking
  std::memcpy(&b[4], &counter, 4);
  b[8 + 3] = 4;  // AudioFrame: 4 payload bytes (big-endian length), final range, payload
  std::memcpy(&b[16], &counter, 4);
  return b;
}

// A listening member at the transport's level: it sees every relayed packet with the stream's
// sequence number.
struct Listener {
  struct Packet {
    uint16_t seq;
    uint32_t counter;
  };
  std::mutex m;
  std::vector<Packet> packets;
  static void OnPacket(void* ctx, unsigned int, const char* d, unsigned int len, unsigned short,
                       unsigned char) {
    // Stream id, 0, sequence (little-endian), then the AudioFrame as the speaker sent it.
    if (len != 4 + 8 + 4) return;
    Packet p;
    p.seq = static_cast<uint16_t>(static_cast<uint8_t>(d[2]) | static_cast<uint8_t>(d[3]) << 8);
    std::memcpy(&p.counter, d + 12, 4);
    auto* l = static_cast<Listener*>(ctx);
    std::lock_guard<std::mutex> lock(l->m);
    l->packets.push_back(p);
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(m);
    return packets.size();
  }
  bool Has(uint32_t atLeast) {
    std::lock_guard<std::mutex> lock(m);
    return std::any_of(packets.begin(), packets.end(), [&](const Packet& p) { return p.counter >= atLeast; });
  }
};

// The server's audio rounds run by hand, so that each case puts the speaker's packets before or
// after the rounds that wait for them. Steps: 's' the speaker sends its next packet, 'x' it loses
// its next packet (the number is used up, as by a packet lost on the way), 'e' one round, 'w'
// rounds until the last packet sent has reached the listener (spaces only group the steps).
TEST(AudioRelay, APacketLostBeforeTheServerStaysAGapForTheOtherMembers) {
  zovavir::MediaServer media;
  zovavir::MediaConfig mc;
  mc.mosaic_width = 320;
  mc.mosaic_height = 180;
  mc.audio_thread = false;
  std::string error;
  ASSERT_TRUE(media.Start(mc, &error)) << error;
  const uint16_t speakerPort = media.Join("room", "100", 1, "speaker", "127.0.0.1");
  const uint16_t listenerPort = media.Join("room", "101", 2, "listener", "127.0.0.1");
  ASSERT_NE(speakerPort, 0);
  ASSERT_NE(listenerPort, 0);

  CProtocol speaker(0);
  speaker.SetMyNodeID(1);
  ASSERT_TRUE(speaker.Start());
  speaker.AddPeerNodes("127.0.0.1", speakerPort);
  speaker.AddRecvFromNodes("127.0.0.1", speakerPort);

  Listener listener;
  CKPRtc* rtc = CKPRtc::CreateKpRtcInstance(0);
  ASSERT_NE(rtc, nullptr);
  for (uint8_t pipe : {2, 4, 5})
    rtc->CreateUnReliablePipe(&listener, &Listener::OnPacket, pipe);
  rtc->SetMyNodeID(2);
  rtc->Start();
  rtc->AddPeerNodes("127.0.0.1", listenerPort);
  rtc->AddRecvFromNodes("127.0.0.1", listenerPort);
  ASSERT_TRUE(WaitFor([&] { return speaker.getConsultFlag() && rtc->getConsultFlag(); }));

  constexpr uint8_t kStream = 2;
  uint64_t sent = 0;
  auto speak = [&](uint32_t counter) {
    const std::string b = VoicePacket(1, counter);
    ASSERT_TRUE(speaker.SendAudio(b.data(), static_cast<uint32_t>(b.size()), E_BPG, kStream));
    sent++;
  };
  // Rounds until the listener has `counter`. Each round runs only once the server holds every
  // packet sent so far and the listener every packet forwarded so far: the rounds that find the
  // speaker's buffer empty are the ones the case runs, however slow the machine is.
  auto roundsUntil = [&](uint32_t counter) -> bool {
    if (!WaitFor([&] { return media.Stats().audio_received >= sent; })) {
      ADD_FAILURE() << "the server took in " << media.Stats().audio_received << " of " << sent << " packets";
      return false;
    }
    return WaitFor([&] {
      if (listener.Has(counter)) return true;
      if (listener.Count() < media.Stats().audio_forwarded) return false;  // one still on its way
      media.AudioRound();
      return listener.Has(counter);
    });
  };
  // Until the listener hears the speaker, a packet a round.
  uint32_t warm = 0;
  ASSERT_TRUE(WaitFor([&] {
    speak(warm++);
    media.AudioRound();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return listener.Has(0);
  }));

  struct Case {
    const char* what;
    const char* steps;
    bool gap;  // the listener's stream has a gap where the speaker's has one
  } cases[] = {
      {"a packet one round late", "sswsw e swswsw", false},
      {"a packet three rounds late", "sswsw eee swswsw", false},
      {"the speaker held up past the refill", "sswsw eeeeeeee sswsw", false},
      {"a packet lost, the next on time", "sswsw x swsw", true},
      {"a packet lost, the next two rounds late", "sswsw x ee swsw", true},
      {"a packet lost, the next past the refill", "sswsw x eeeeeeee sswsw", true},
  };
  uint32_t base = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t counter = base;
    for (const char* st = c.steps; *st; ++st) {
      switch (*st) {
        case 's':
          speak(counter++);
          break;
        case 'x':
          ASSERT_TRUE(speaker.SkipAudio(kStream));
          counter++;
          break;
        case 'e':
          media.AudioRound();
          break;
        case 'w':
          ASSERT_TRUE(roundsUntil(counter - 1)) << "packet " << counter - 1 << " never relayed";
          break;
      }
    }
    // Every two packets of the case the listener got are as far apart in its stream as they
    // were in the speaker's: a gap stays a gap, and a late packet keeps its own turn.
    std::vector<Listener::Packet> got;
    {
      std::lock_guard<std::mutex> lock(listener.m);
      for (const auto& p : listener.packets)
        if (p.counter >= base && p.counter < counter) got.push_back(p);
    }
    ASSERT_GE(got.size(), 2u);
    int acrossGaps = 0;
    for (size_t i = 1; i < got.size(); ++i) {
      const uint32_t apart = got[i].counter - got[i - 1].counter;
      EXPECT_EQ(static_cast<uint16_t>(got[i].seq - got[i - 1].seq), apart)
          << "packets " << got[i - 1].counter << " and " << got[i].counter;
      if (apart > 1) acrossGaps++;
    }
    EXPECT_EQ(acrossGaps, c.gap ? 1 : 0);
    base += 1000;
  }

  // Outside the room's streams: not a registered stream id.
  EXPECT_FALSE(speaker.SkipAudio(9));
  rtc->Stop();
  CKPRtc::DeleteKpRtcInstance(rtc);
  speaker.Stop();
  media.Stop();
  EXPECT_FALSE(speaker.SkipAudio(kStream));  // stopped
}

}  // namespace
