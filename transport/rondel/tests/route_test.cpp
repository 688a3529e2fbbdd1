#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "rondel/CP2PRoute.h"
#include "slice_sink.h"

namespace {

AVDSlice MakeSlice(uint8_t type, uint16_t payloadLen, uint8_t fill = 0x5A) {
  AVDSlice s;
  memset(&s, 0, sizeof(s));
  s.dataNo = 0x01020304;
  s.index = 0x0506;
  s.remaining = 0x0708;
  s.nodeId = 0x7777;
  s.pipeFlags = 0x13;
  s.gapStamp = 0x28;
  s.type = type;
  s.payloadLen = payloadLen;
  for (uint16_t i = 0; i < payloadLen; ++i)
    s.payload[i] = static_cast<uint8_t>(fill + i);
  return s;
}

void Recrc(std::vector<uint8_t>& d) {
  const uint16_t c = Route_Crc16(d.data() + 2, d.size() - 2);
  d[0] = static_cast<uint8_t>(c);
  d[1] = static_cast<uint8_t>(c >> 8);
}

TEST(RouteDatagram, CrcCheckValue) {
  const char* digits = "123456789";
  EXPECT_EQ(Route_Crc16(reinterpret_cast<const uint8_t*>(digits), 9), 0x29B1);
}

TEST(RouteDatagram, ScramblesOnlyHeaderBytesBelowPayloadLength) {
  for (uint16_t n : {0, 8, 13, 1400}) {
    AVDSlice s = MakeSlice(kSliceData, n);
    uint8_t out[kRouteDatagramMax];
    const size_t len = Route_EncodeDatagram(s, 0x0102, 2, out);
    ASSERT_EQ(len, 16u + n);
    const uint8_t plain[14] = {0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x08,
                               0x07, 0x02, 0x01, 0x13, 0x28, 0x00, 0x46};
    // A scrambled header byte depends on the payload byte at its position.
    AVDSlice other = MakeSlice(kSliceData, n, 0x11);
    uint8_t out2[kRouteDatagramMax];
    Route_EncodeDatagram(other, 0x0102, 2, out2);
    for (size_t i = 0; i < 14; ++i) {
      if (i < 13 && i < n) {
        // ... exactly through payload byte i: the table's share cancels between the two.
        EXPECT_EQ(out[2 + i] ^ out2[2 + i], static_cast<uint8_t>((0x5A + i) ^ (0x11 + i)))
            << "n=" << n << " i=" << i;
      } else {
        EXPECT_EQ(out[2 + i], plain[i]) << "n=" << n << " i=" << i;
        EXPECT_EQ(out2[2 + i], plain[i]) << "n=" << n << " i=" << i;
      }
    }
    EXPECT_EQ(out[0] | (out[1] << 8), Route_Crc16(out + 2, len - 2));
    AVDSlice back;
    ASSERT_EQ(Route_DecodeDatagram(out, len, &back), kRouteOk);
    EXPECT_EQ(back.dataNo, s.dataNo);
    EXPECT_EQ(back.index, s.index);
    EXPECT_EQ(back.remaining, s.remaining);
    EXPECT_EQ(back.nodeId, 0x0102);  // the route's own node id, whatever the slice held
    EXPECT_EQ(back.pipeFlags, s.pipeFlags);
    EXPECT_EQ(back.gapStamp, s.gapStamp);
    EXPECT_EQ(back.routeCode, 2);
    EXPECT_EQ(back.payloadLen, n);
    EXPECT_EQ(0, memcmp(back.payload, s.payload, n));
  }
}

TEST(RouteDatagram, RefusesBadInput) {
  AVDSlice s = MakeSlice(kSliceData, 20);
  uint8_t out[kRouteDatagramMax];
  const size_t len = Route_EncodeDatagram(s, 1, 0, out);
  AVDSlice back;
  std::vector<uint8_t> d(out, out + len);

  EXPECT_EQ(Route_DecodeDatagram(d.data(), 15, &back), kRouteBadLength);
  std::vector<uint8_t> big(kRouteDatagramMax + 1, 0);
  EXPECT_EQ(Route_DecodeDatagram(big.data(), big.size(), &back), kRouteBadLength);

  std::vector<uint8_t> crc = d;
  crc[0] ^= 1;
  EXPECT_EQ(Route_DecodeDatagram(crc.data(), crc.size(), &back), kRouteBadCrc);

  std::vector<uint8_t> code = d;
  code[15] = 0x40 | 0x80;
  Recrc(code);
  EXPECT_EQ(Route_DecodeDatagram(code.data(), code.size(), &back), kRouteBadCode);

  // Code byte 0x47 unscrambles with code 3.
  uint8_t out3[kRouteDatagramMax];
  const size_t len3 = Route_EncodeDatagram(s, 1, 3, out3);
  EXPECT_EQ(out3[15], 0x47);
  ASSERT_EQ(Route_DecodeDatagram(out3, len3, &back), kRouteOk);
  EXPECT_EQ(back.dataNo, s.dataNo);

  for (uint8_t t : {7, 10, 255}) {
    AVDSlice bad = MakeSlice(t, 0);
    const size_t n = Route_EncodeDatagram(bad, 1, 1, out);
    EXPECT_EQ(Route_DecodeDatagram(out, n, &back), kRouteBadType) << int(t);
  }
}

template <typename Pred>
bool WaitUntil(Pred p) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    if (p()) return true;
    std::this_thread::yield();
  }
  return false;
}

// Sends a raw datagram from a socket of its own.
void SendRaw(CP2PNetwork& net, unsigned short port, const uint8_t* d, size_t n) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const unsigned int len = static_cast<unsigned int>(n);
  net.SendUData(reinterpret_cast<sockaddr*>(&to), reinterpret_cast<char*>(const_cast<uint8_t*>(d)), len);
}

TEST(Route, PeerIsLearnedOnlyFromHandshake) {
  SliceSink ua, ub;  // outlive the routes that call them
  CP2PRoute a, b;
  a.InitUDP(0);
  b.InitUDP(0);
  a.SetCallbackForUpperLayer(&ua, &SliceSink::On);
  b.SetCallbackForUpperLayer(&ub, &SliceSink::On);
  a.SetMyNodeID(11);
  b.SetMyNodeID(22);
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  b.setConsult(false);
  a.AddPeerNodes(1, "127.0.0.1", b.GetLocalPort());

  // b knows no peer yet: a's data is refused.
  AVDSlice data = MakeSlice(kSliceData, 100);
  a.SendData(&data);
  ASSERT_TRUE(WaitUntil([&] { return b.GetStats().foreign_source == 1; }));
  EXPECT_EQ(ub.Count(), 0u);

  // a's probe names a as b's peer; b can answer and a's data now passes.
  a.AddRecvFromNodes("127.0.0.1", b.GetLocalPort());
  ASSERT_TRUE(ub.WaitFor(1));
  EXPECT_EQ(ub.got[0].type, kSliceHandshake);
  EXPECT_EQ(ub.got[0].payloadLen, 8);
  EXPECT_EQ(ub.got[0].nodeId, 11);
  EXPECT_EQ(ntohs(b.GetPeerIP().sin_port), a.GetLocalPort());
  EXPECT_TRUE(b.GetSessionState());
  a.SendData(&data);
  ASSERT_TRUE(ub.WaitFor(2));
  EXPECT_EQ(ub.got[1].type, kSliceData);
  EXPECT_EQ(0, memcmp(ub.got[1].payload, data.payload, 100));
  AVDSlice back = MakeSlice(kSliceReport, 30);
  b.SendData(&back);
  ASSERT_TRUE(ua.WaitFor(1));
  EXPECT_EQ(ua.got[0].nodeId, 22);

  // A stranger's valid data datagram is refused and does not move the peer.
  CP2PNetwork stranger;
  ASSERT_TRUE(stranger.StartUdpSocket(0));
  uint8_t buf[kRouteDatagramMax];
  size_t n = Route_EncodeDatagram(data, 99, 0, buf);
  SendRaw(stranger, b.GetLocalPort(), buf, n);
  AVDSlice check = MakeSlice(kSlicePeerCheck, 0);
  n = Route_EncodeDatagram(check, 99, 0, buf);
  SendRaw(stranger, b.GetLocalPort(), buf, n);
  ASSERT_TRUE(WaitUntil([&] { return b.GetStats().foreign_source == 3; }));
  EXPECT_EQ(ntohs(b.GetPeerIP().sin_port), a.GetLocalPort());

  // Junk is counted, never delivered.
  uint8_t junk[40] = {1, 2, 3};
  SendRaw(stranger, b.GetLocalPort(), junk, sizeof(junk));
  SendRaw(stranger, b.GetLocalPort(), junk, 5);
  ASSERT_TRUE(WaitUntil([&] {
    RouteStats st = b.GetStats();
    return st.bad_crc == 1 && st.bad_length == 1;
  }));
  // So are a wrong code byte and a type that nothing sends, even when the CRC holds.
  n = Route_EncodeDatagram(data, 11, 0, buf);
  std::vector<uint8_t> badCode(buf, buf + n);
  badCode[15] = 0x40;
  Recrc(badCode);
  SendRaw(stranger, b.GetLocalPort(), badCode.data(), badCode.size());
  AVDSlice t7 = MakeSlice(7, 0);
  n = Route_EncodeDatagram(t7, 11, 0, buf);
  SendRaw(stranger, b.GetLocalPort(), buf, n);
  ASSERT_TRUE(WaitUntil([&] {
    RouteStats st = b.GetStats();
    return st.bad_code == 1 && st.bad_type == 1;
  }));
  EXPECT_EQ(ub.Count(), 2u);

  // A peer-check from the peer reaches no one.
  n = Route_EncodeDatagram(check, 11, 0, buf);
  a.SendData(&check);
  a.SendData(&data);
  ASSERT_TRUE(ub.WaitFor(3));
  EXPECT_EQ(ub.got[2].type, kSliceData);
  EXPECT_EQ(ub.Count(), 3u);

  // Stop, reset and start again: the route works once more.
  b.StopRouter();
  b.Reset();
  ASSERT_TRUE(b.Start());
  a.AddPeerNodes(1, "127.0.0.1", b.GetLocalPort());
  a.SendData(&data);
  // b's port may differ after the restart: a's probe re-teaches b the peer.
  ASSERT_TRUE(ub.WaitFor(4));
}

// A hand-shake datagram (command 0 or 1) as a peer's route or core sends it.
size_t HandshakeDatagram(uint8_t command, uint8_t* buf) {
  AVDSlice hs = MakeSlice(kSliceHandshake, 8, 0);
  hs.pipeFlags = command;
  return Route_EncodeDatagram(hs, 5, 1, buf);
}

TEST(Route, HandshakeOnlyFromTheNamedPeer) {
  CP2PNetwork sender;
  ASSERT_TRUE(sender.StartUdpSocket(0));
  const unsigned short from = sender.FetchUdpLocalPort();
  const unsigned short otherPort = from == 65535 ? from - 1 : from + 1;
  const struct {
    const char* ip;  // null: nothing named
    unsigned short port;
    bool named;
    bool accepted;
  } cases[] = {
      {nullptr, 0, false, true},        // nothing named: the first hand-shake names the peer
      {"127.0.0.1", from, true, true},  // host and port named
      {"127.0.0.1", 0, true, true},     // only the host named
      {"127.0.0.1", otherPort, true, false},
      {"127.0.0.2", 0, true, false},
      {"127.0.0.2", from, true, false},
      {"peer.example", 0, false, true},  // not an address: refused by the call, nothing changes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ip ? c.ip : "(none)");
    SCOPED_TRACE(c.port);
    SliceSink sink;
    CP2PRoute r;
    r.InitUDP(0);
    r.SetCallbackForUpperLayer(&sink, &SliceSink::On);
    if (c.ip) {
      EXPECT_EQ(r.SetExpectedPeer(c.ip, c.port), c.named);
    }
    ASSERT_TRUE(r.Start());
    uint8_t buf[kRouteDatagramMax];
    const size_t n = HandshakeDatagram(1, buf);
    SendRaw(sender, r.GetLocalPort(), buf, n);
    if (c.accepted) {
      ASSERT_TRUE(sink.WaitFor(1));
      EXPECT_EQ(ntohs(r.GetPeerIP().sin_port), from);
      EXPECT_TRUE(r.IsEstablished());
      EXPECT_EQ(r.GetStats().handshake_refused, 0u);
    } else {
      ASSERT_TRUE(WaitUntil([&] { return r.GetStats().handshake_refused == 1; }));
      EXPECT_EQ(sink.Count(), 0u);
      EXPECT_FALSE(r.IsEstablished());
      EXPECT_EQ(r.GetStats().peer_changes, 0u);
      // Nothing from the refused address passes afterwards either.
      AVDSlice data = MakeSlice(kSliceData, 20);
      const size_t d = Route_EncodeDatagram(data, 5, 0, buf);
      SendRaw(sender, r.GetLocalPort(), buf, d);
      ASSERT_TRUE(WaitUntil([&] { return r.GetStats().foreign_source == 1; }));
      EXPECT_EQ(sink.Count(), 0u);
    }
    r.StopRouter();
  }
}

TEST(Route, EstablishedSessionNeverMoves) {
  SliceSink sink;
  CP2PRoute server;
  server.InitUDP(0);
  server.SetCallbackForUpperLayer(&sink, &SliceSink::On);
  // As the server binds a member: by host only, the port comes with the first hand-shake.
  ASSERT_TRUE(server.SetExpectedPeer("127.0.0.1", 0));
  ASSERT_TRUE(server.Start());
  SliceSink memberSink, strangerSink;
  CP2PRoute member, stranger;
  for (auto* x : {&member, &stranger}) {
    x->InitUDP(0);
    x->setConsult(false);
  }
  member.SetCallbackForUpperLayer(&memberSink, &SliceSink::On);
  stranger.SetCallbackForUpperLayer(&strangerSink, &SliceSink::On);
  ASSERT_TRUE(member.Start());
  ASSERT_TRUE(stranger.Start());
  member.AddPeerNodes(1, "127.0.0.1", server.GetLocalPort());
  stranger.AddPeerNodes(1, "127.0.0.1", server.GetLocalPort());

  uint8_t buf[kRouteDatagramMax];
  CP2PNetwork raw;  // the member's own socket cannot forge; the stranger sends raw as well
  ASSERT_TRUE(raw.StartUdpSocket(0));
  AVDSlice probe = MakeSlice(kSliceHandshake, 8, 0);
  probe.pipeFlags = 0;
  member.SendData(&probe);
  ASSERT_TRUE(sink.WaitFor(1));
  ASSERT_TRUE(server.IsEstablished());
  EXPECT_EQ(ntohs(server.GetPeerIP().sin_port), member.GetLocalPort());

  // Hand-shakes (request and answer) from another port of the same host are refused for good.
  stranger.SendData(&probe);
  SendRaw(raw, server.GetLocalPort(), buf, HandshakeDatagram(1, buf));
  SendRaw(raw, server.GetLocalPort(), buf, HandshakeDatagram(0, buf));
  ASSERT_TRUE(WaitUntil([&] { return server.GetStats().handshake_refused == 3; }));
  EXPECT_EQ(ntohs(server.GetPeerIP().sin_port), member.GetLocalPort());
  EXPECT_EQ(server.GetStats().peer_changes, 1u);
  EXPECT_EQ(sink.Count(), 1u);

  // The server's traffic still goes to the member, and the member's data still passes.
  AVDSlice data = MakeSlice(kSliceData, 50);
  server.SendData(&data);
  ASSERT_TRUE(memberSink.WaitFor(1));
  EXPECT_EQ(memberSink.got[0].type, kSliceData);
  member.SendData(&data);
  ASSERT_TRUE(sink.WaitFor(2));
  // The stranger's data is not taken.
  stranger.SendData(&data);
  ASSERT_TRUE(WaitUntil([&] { return server.GetStats().foreign_source == 1; }));
  EXPECT_EQ(sink.Count(), 2u);
  EXPECT_EQ(strangerSink.Count(), 0u);
}

TEST(Route, ProbingStopsWhenTheConsultFlagIsCleared) {
  SliceSink sink;
  CP2PRoute a, b;
  a.InitUDP(0);
  b.InitUDP(0);
  b.SetCallbackForUpperLayer(&sink, &SliceSink::On);
  b.setConsult(false);
  a.SetProbePeriodMs(5);
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  EXPECT_TRUE(a.GetConsult());
  a.AddPeerNodes(1, "127.0.0.1", b.GetLocalPort());
  a.AddRecvFromNodes("127.0.0.1", b.GetLocalPort());
  ASSERT_TRUE(sink.WaitFor(3));  // a probe every period
  {
    std::lock_guard<std::mutex> lock(sink.m);
    EXPECT_EQ(sink.CountLocked(kSliceHandshake), sink.got.size());
  }
  a.setConsult(false);
  EXPECT_FALSE(a.GetConsult());
  // The probe thread keeps turning but sends nothing more (one probe may have been under way).
  const uint64_t turns = a.GetStats().probe_wakeups;
  ASSERT_TRUE(WaitUntil([&] { return a.GetStats().probe_wakeups >= turns + 2; }));
  const uint64_t sent = a.GetStats().probes_sent;
  ASSERT_TRUE(WaitUntil([&] { return a.GetStats().probe_wakeups >= turns + 6; }));
  EXPECT_EQ(a.GetStats().probes_sent, sent);
}

}  // namespace
