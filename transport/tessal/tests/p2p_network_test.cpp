/*
 * Exercises CP2PNetwork over loopback, together with the impairment settings that drop and delay
 * its outgoing datagrams. The receiving socket's callback stores each datagram in a Sink under its
 * mutex, and the test thread blocks on the Sink until the expected total has arrived. The loss
 * tests send numbered texts and check what arrived against the sender's own drop count. The last
 * test needs no sockets and checks only how impairment text is parsed.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "CP2PNetwork.h"

namespace {

struct Sink {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> got;
  sockaddr_in from{};

  static void OnEvent(int event, void* ctx, const char* data, int len, sockaddr_in* sender) {
    auto* s = static_cast<Sink*>(ctx);
    std::lock_guard<std::mutex> lock(s->m);
    // Copies exactly len bytes, so the text needs no terminator and the buffer need not outlive
    // the call.
    s->got.emplace_back(data, static_cast<size_t>(len));
    s->from = *sender;
    s->cv.notify_all();
  }
  // n is the total since the Sink was made, not the number of new arrivals, so datagrams that came
  // before the call count too. False when ms runs out first.
  bool WaitFor(size_t n, int ms = 5000) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return got.size() >= n; });
  }
};

sockaddr_in Loopback(unsigned short port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Two sockets on loopback, the sending one impaired, the receiving one collecting.
struct ImpairedPair {
  CP2PNetwork a, b;
  Sink sink;
  sockaddr_in to{};

  // Port 0 lets the system choose, so the target address can be filled in only after b has
  // started.
  bool Open(const TessalImpairment& imp) {
    b.SetCallbackForUpperLayer(&Sink::OnEvent, &sink);
    a.SetImpairment(imp);
    if (!a.StartUdpSocket(0) || !b.StartUdpSocket(0)) return false;
    to = Loopback(b.FetchUdpLocalPort());
    return true;
  }
  // Sends the decimal text of i.
  void SendNumber(int i) {
    std::string s = std::to_string(i);
    const unsigned int len = static_cast<unsigned int>(s.size());
    a.SendUData(reinterpret_cast<sockaddr*>(&to), &s[0], len);
  }
};

TEST(Tessal, DeliversDatagramsWithSenderAddress) {
  CP2PNetwork a, b;
  Sink sink;
  b.SetCallbackForUpperLayer(&Sink::OnEvent, &sink);
  ASSERT_TRUE(a.StartUdpSocket(0));
  ASSERT_TRUE(b.StartUdpSocket(0));
  ASSERT_NE(b.FetchUdpLocalPort(), 0);
  sockaddr_in to = Loopback(b.FetchUdpLocalPort());
  char msg[] = "hello";
  const unsigned int len = 5;
  ASSERT_TRUE(a.SendUData(reinterpret_cast<sockaddr*>(&to), msg, len));
  ASSERT_TRUE(sink.WaitFor(1));
  EXPECT_EQ(sink.got[0], "hello");
  EXPECT_EQ(ntohs(sink.from.sin_port), a.FetchUdpLocalPort());
  b.ReleaseUdpSocket();
  b.ReleaseUdpSocket();  // a second release is harmless
  EXPECT_EQ(b.FetchUdpLocalPort(), 0);
}

TEST(Tessal, SeededLossAndDelayRepeat) {
  TessalImpairment imp;
  imp.loss_percent = 30;
  imp.delay_ms = 5;
  imp.seed = 42;
  std::vector<std::vector<std::string>> runs;
  for (int run = 0; run < 2; ++run) {
    ImpairedPair p;
    ASSERT_TRUE(p.Open(imp));
    CP2PNetwork& a = p.a;
    Sink& sink = p.sink;
    for (int i = 0; i < 200; ++i)
      p.SendNumber(i);
    const TessalStats st = a.GetStats();
    // With 60 drops the test waits for 140 datagrams. This needs each drop to be counted by the
    // time its send returns, although delivery itself comes later.
    const size_t expect = 200 - st.dropped_impair;
    ASSERT_TRUE(sink.WaitFor(expect));
    // 30 % of 200 is 60; the bounds leave 30 either way.
    EXPECT_GT(st.dropped_impair, 30u);
    EXPECT_LT(st.dropped_impair, 90u);
    runs.push_back(sink.got);
  }
  // Compares arrival order as well as content.
  EXPECT_EQ(runs[0], runs[1]);  // same seed, same losses
}

TEST(Tessal, BurstLossKeepsTheRateAndLosesInRuns) {
  TessalImpairment imp;
  imp.loss_percent = 5;
  imp.burst_len = 10;
  imp.seed = 3;
  ImpairedPair p;
  ASSERT_TRUE(p.Open(imp));
  CP2PNetwork& a = p.a;
  Sink& sink = p.sink;
  const int total = 8000;
  // After number 99, with 10 dropped so far, the wait is for 90 received in total.
  for (int i = 0; i < total; ++i) {
    p.SendNumber(i);
    if (i % 100 == 99)  // never more in flight than the receiving socket holds
      ASSERT_TRUE(sink.WaitFor(i + 1 - a.GetStats().dropped_impair));
  }
  // Runs of consecutive missing numbers.
  std::vector<bool> seen(total, false);
  {
    std::lock_guard<std::mutex> lock(sink.m);
    for (const std::string& s : sink.got)
      seen[std::stoi(s)] = true;
  }
  int lost = 0, runs = 0;
  for (int i = 0; i < total; ++i)
    if (!seen[i]) {
      lost++;
      // A run begins at a missing number whose predecessor arrived: 3, 4, 5 and 9 missing make
      // four lost in two runs, mean 2.
      if (i == 0 || seen[i - 1]) runs++;
    }
  // Equal only if nothing was lost outside the impairment.
  EXPECT_EQ(static_cast<uint64_t>(lost), a.GetStats().dropped_impair);
  EXPECT_GT(lost, total * 2 / 100) << "overall loss near 5 %";
  EXPECT_LT(lost, total * 9 / 100) << "overall loss near 5 %";
  ASSERT_GT(runs, 0);
  const double mean = static_cast<double>(lost) / runs;
  // Independent losses at 5 % would average barely more than 1 per run, so this bound proves the
  // bursts.
  EXPECT_GT(mean, 5.0) << lost << " lost in " << runs << " runs";
  EXPECT_LT(mean, 20.0) << lost << " lost in " << runs << " runs";
}

TEST(Tessal, ParsesImpairmentText) {
  struct Case {
    const char* text;
    bool ok;
    double loss;
    uint32_t delay;
  } cases[] = {
      {"loss=5,delay=20,jitter=2,reorder=1,rate=4000,seed=7", true, 5, 20},
      {"loss=5,burst=10", true, 5, 0},
      {"", true, 0, 0},
      {"loss=101", false, 0, 0},
      {"loss=-1", false, 0, 0},
      {"delay=abc", false, 0, 0},
      {"bogus=1", false, 0, 0},
      {"loss", false, 0, 0},
  };
  for (const Case& c : cases) {
    // Fresh for each case: the rejected rows expect 0 in both fields, so a refused value such as
    // 101 must not be left behind.
    TessalImpairment imp;
    EXPECT_EQ(Tessal_ParseImpairment(c.text, &imp), c.ok) << c.text;
    EXPECT_EQ(imp.loss_percent, c.loss) << c.text;
    EXPECT_EQ(imp.delay_ms, c.delay) << c.text;
  }
}

}  // namespace
