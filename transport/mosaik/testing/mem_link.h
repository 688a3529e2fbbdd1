// An in-memory link between two reliable slice transports, each with a frame composer, for tests
// and benchmarks. Each direction loses, duplicates and reorders slices with a seeded generator,
// and delivers them on its own thread. A reporter stands in for the rate controller: it carries
// each side's lists and highest delivered number to the other side (through the same lossy link)
// and announces an idle sender's highest number.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ferrit/AVDSlice.h"
#include "ferrit/DetList.h"
#include "ferrit/P2PTransport.h"
#include "mosaik/P2PCompose.h"

namespace memlink {

// Collects the frames handed to an application-layer callback, for tests.
struct FrameLog {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, unsigned short>> got;  // frame, sender node id

  static void OnFrame(void* ctx, const char* f, const unsigned int& len, const unsigned short& node) {
    auto* log = static_cast<FrameLog*>(ctx);
    std::lock_guard<std::mutex> lock(log->m);
    log->got.emplace_back(std::string(f, len), node);
    log->cv.notify_all();
  }
  bool WaitFor(size_t n, int seconds = 30) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return got.size() >= n; });
  }
  std::vector<std::pair<std::string, unsigned short>> Snapshot() {
    std::lock_guard<std::mutex> lock(m);
    return got;
  }
};

struct LinkParams {
  double loss = 0;     // probability that a slice or report is lost
  double burst = 0;    // above 1: losses come in runs of this mean length, the overall loss
                       // staying `loss` (two-state model)
  double dup = 0;      // probability that a slice arrives twice
  double reorder = 0;  // probability that a slice is held back behind a few later ones
  uint32_t seed = 1;
  uint32_t reportMs = 5;  // report period
};

struct Item {
  AVDSlice* slice = nullptr;
  bool report = false;
  DataNoMap drop, retx;
  uint32_t maxNo = 0;
};

// One direction of the link.
class Direction {
 public:
  Direction(const LinkParams& p, uint32_t seed, std::function<void(Item&)> deliver)
      : m_p(p), m_rng(seed), m_deliver(std::move(deliver)) {
    m_thread = std::thread([this] { Run(); });
  }
  ~Direction() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_exit = true;
    }
    m_cv.notify_one();
    m_thread.join();
    for (auto& it : m_queue)
      AVDSlice_Free(it.slice);
    for (auto& d : m_held)
      AVDSlice_Free(d.first.slice);
  }

  // Takes a copy of the slice (the sender keeps its own).
  void PushSlice(const AVDSlice* s, uint16_t length) {
    wireBytes += length;
    wireSlices++;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (dropFilter && dropFilter(*s)) return;
    if (Lost()) return;
    const int copies = Chance(m_p.dup) ? 2 : 1;
    for (int c = 0; c < copies; ++c) {
      Item it;
      it.slice = AVDSlice_Clone(*s);
      PushLocked(std::move(it));
    }
  }

  void PushReport(Item&& it) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Lost()) return;
    PushLocked(std::move(it));
  }

  // Changes the loss while traffic flows.
  void SetLoss(double loss, double burst) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_p.loss = loss;
    m_p.burst = burst;
    m_inBurst = false;
  }

  std::atomic<uint64_t> wireBytes{0};
  std::atomic<uint64_t> wireSlices{0};
  // Slices for which this returns true are lost (set before traffic starts).
  std::function<bool(const AVDSlice&)> dropFilter;

 private:
  bool Chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(m_rng) < p; }

  bool Lost() {
    if (m_p.burst <= 1 || m_p.loss <= 0 || m_p.loss >= 1) return Chance(m_p.loss);
    // Leaving the losing state at 1/burst per slice makes runs of that mean length; entering it
    // at q keeps the overall loss.
    const double r = 1.0 / m_p.burst;
    const double q = m_p.loss * r / (1.0 - m_p.loss);
    m_inBurst = m_inBurst ? !Chance(r) : Chance(q);
    return m_inBurst;
  }

  void PushLocked(Item&& it) {
    const bool wasEmpty = m_queue.empty();
    if (Chance(m_p.reorder)) {
      m_held.emplace_back(std::move(it), 1 + static_cast<int>(m_rng() % 6));
    } else {
      m_queue.push_back(std::move(it));
      for (auto d = m_held.begin(); d != m_held.end();) {
        if (--d->second <= 0) {
          m_queue.push_back(std::move(d->first));
          d = m_held.erase(d);
        } else {
          ++d;
        }
      }
    }
    if (wasEmpty && !m_queue.empty()) m_cv.notify_one();
  }

  void Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      if (m_queue.empty()) {
        if (m_exit) return;
        // An idle link lets held-back slices go.
        if (!m_cv.wait_for(lock, std::chrono::milliseconds(2),
                           [this] { return m_exit || !m_queue.empty(); })) {
          for (auto& d : m_held)
            m_queue.push_back(std::move(d.first));
          m_held.clear();
        }
        continue;
      }
      Item it = std::move(m_queue.front());
      m_queue.pop_front();
      lock.unlock();
      m_deliver(it);
      lock.lock();
    }
  }

  LinkParams m_p;
  std::mt19937 m_rng;
  std::function<void(Item&)> m_deliver;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<Item> m_queue;
  std::vector<std::pair<Item, int>> m_held;
  bool m_inBurst = false;
  bool m_exit = false;
  std::thread m_thread;
};

struct Endpoint {
  CP2PTransport transport;
  CP2PCompose compose;
  std::function<void(const char*, unsigned int, unsigned short)> onFrame;
  std::atomic<uint64_t> framesIn{0};
  std::atomic<uint64_t> bytesIn{0};

  static void OnFrame(void* ctx, const char* frame, const unsigned int& length, const unsigned short& node) {
    auto* e = static_cast<Endpoint*>(ctx);
    e->framesIn++;
    e->bytesIn += length;
    if (e->onFrame) e->onFrame(frame, length, node);
  }
};

// Two endpoints, A (node 1) and B (node 2), on one pipe joined by the lossy link.
class Pair {
 public:
  explicit Pair(const LinkParams& p, uint8_t pipe = 0) : m_p(p) {
    a.transport.SetMyNodeID(1);
    b.transport.SetMyNodeID(2);
    for (Endpoint* e : {&a, &b}) {
      e->transport.SetPipeId(pipe);
      e->compose.SetP2PTransport(&e->transport);
      e->compose.SetCallbackForAppLayer(e, &Endpoint::OnFrame);
    }
    ab.reset(new Direction(p, p.seed * 2 + 1, [this](Item& it) { Deliver(b, it); }));
    ba.reset(new Direction(p, p.seed * 2 + 2, [this](Item& it) { Deliver(a, it); }));
    a.transport.SetCallBackForSendToNet(ab.get(), &Pair::ToNet);
    b.transport.SetCallBackForSendToNet(ba.get(), &Pair::ToNet);
  }

  ~Pair() { Stop(); }

  void Start() {
    for (Endpoint* e : {&a, &b}) {
      e->transport.Start();
      e->compose.Start();
      AVDSlice hs{};
      hs.type = kSliceHandshake;
      hs.payloadLen = 8;
      e->transport.OnRecvData(hs);  // the handshake stays ours
    }
    m_reporterExit = false;
    m_reporter = std::thread([this] { Report(); });
  }

  void Stop() {
    if (m_reporter.joinable()) {
      {
        std::lock_guard<std::mutex> lock(m_repMutex);
        m_reporterExit = true;
      }
      m_repCv.notify_one();
      m_reporter.join();
    }
    a.compose.Stop();
    b.compose.Stop();
    a.transport.Stop();
    b.transport.Stop();
  }

  // Prints both sides' state: for diagnosing a stalled transfer.
  void Dump() {
    for (Endpoint* e : {&a, &b}) {
      DataNoMap drop, retx;
      e->transport.GetDataDropList(drop);
      e->transport.GetDataRetransmitList(retx);
      CP2PTransportStats st;
      e->transport.GetStats(st);
      fprintf(
          stderr,
          "%c: frames in %lu, delivered up to %u, held %u, send max %u, sent %lu, resent %lu, requests %lu, "
          "drop list %zu (first %u:%u), retransmit list %zu (first %u:%u)\n",
          e == &a ? 'A' : 'B', (unsigned long)e->framesIn.load(), e->transport.GetRecvMaxDataNo(),
          e->transport.GetHeldSliceCount(), e->transport.GetSendMaxDataNo(), (unsigned long)st.slicesSent,
          (unsigned long)st.slicesRetransmitted, (unsigned long)st.requestsSent, drop.size(),
          drop.empty() ? 0 : drop.begin()->first, drop.empty() ? 0 : drop.begin()->second, retx.size(),
          retx.empty() ? 0 : retx.begin()->first, retx.empty() ? 0 : retx.begin()->second);
    }
  }

  Endpoint a, b;
  std::unique_ptr<Direction> ab, ba;

 private:
  static void ToNet(void* ctx, AVDSlice* slice, uint16_t length, bool) {
    static_cast<Direction*>(ctx)->PushSlice(slice, length);
  }

  static void Deliver(Endpoint& to, Item& it) {
    if (it.report) {
      to.transport.OnRecvDetMsg(it.drop, it.retx, it.maxNo);
      return;
    }
    AVDSlice* s = it.slice;
    const uint8_t t = s->type;
    to.transport.OnRecvData(*s);
    if (!(t == kSliceData || t == kSliceRetransmitRequest || t == kSliceRetransmitNotice ||
          t == kSliceRetransmitData || t == kSliceMaxDataNo))
      AVDSlice_Free(s);
  }

  void ReportOne(Endpoint& from, Direction& dir) {
    Item it;
    it.report = true;
    from.transport.GetDataDropList(it.drop);
    from.transport.GetDataRetransmitList(it.retx);
    it.maxNo = from.transport.GetRecvMaxDataNo();
    dir.PushReport(std::move(it));
    // An idle sender announces its highest number once it has stayed idle for a whole period,
    // as the rate controller does at the end of a stream.
    const uint32_t maxSent = from.transport.GetSendMaxDataNo();
    uint32_t& last = &from == &a ? m_lastMaxA : m_lastMaxB;
    const bool stalled = maxSent != 0 && maxSent == last;
    last = maxSent;
    if (stalled) {
      AVDSlice s{};
      s.type = kSliceMaxDataNo;
      DetList_PutU16(s.payload, 0);
      DetList_PutU32(s.payload + 2, maxSent);
      s.payloadLen = 6;
      dir.PushSlice(&s, 20);
    }
  }

  void Report() {
    std::unique_lock<std::mutex> lock(m_repMutex);
    while (!m_reporterExit) {
      m_repCv.wait_for(lock, std::chrono::milliseconds(m_p.reportMs));
      if (m_reporterExit) break;
      lock.unlock();
      ReportOne(a, *ab);
      ReportOne(b, *ba);
      lock.lock();
    }
  }

  LinkParams m_p;
  uint32_t m_lastMaxA = 0, m_lastMaxB = 0;  // reporter thread only
  std::mutex m_repMutex;
  std::condition_variable m_repCv;
  bool m_reporterExit = false;
  std::thread m_reporter;
};

}  // namespace memlink
