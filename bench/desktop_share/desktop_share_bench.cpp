// Share-to-view delay, bit rate and the sender's CPU for desktop sharing.
//
// The sending desktop presenter grabs a synthetic screen (a page of text that stays still, gets
// typed into, or scrolls); its desk messages go through an in-memory link into a receiving
// presenter whose viewer shows them. Every content change carries a frame number in a row of
// black and white blocks; the viewer's pictures are read back to find when each change was shown.
// A second pass without a receiver gives the sender's own CPU time.
//
// Usage: DISPLAY=:N desktop_share_bench [seconds per run, default 8]
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "DeskMessages.h"
#include "DesktopPresenter.h"
#include "DesktopWnd.h"
#include "corvane/tick.h"
#include "vistrel/vistrel.h"

namespace {

constexpr int kW = 1920, kH = 1080;
// Twelve blocks hold frame numbers 0 to 4095 in a strip 480 pixels wide and 40 high at the top
// left, above the page's first text line.
constexpr int kBits = 12, kBlock = 40;

enum class Scene { Still, Typing, Scrolling };
const char* Name(Scene s) {
  return s == Scene::Still ? "still text" : s == Scene::Typing ? "typing" : "scrolling";
}

// Scrolling is split into whole lines, which change the number printed in the text, and a
// remainder, which shifts the baselines. For scroll = 50 the first line has number 50 / 22 = 2 and
// sits at y = 120 - 6 = 114.
QImage Page(int scroll, int typed) {
  QImage img(kW, kH, QImage::Format_RGB32);
  img.fill(QColor(250, 250, 246));
  QPainter p(&img);
  QFont f("DejaVu Sans", 13);
  p.setFont(f);
  p.setPen(QColor(20, 20, 20));
  const QString line = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor %1";
  for (int i = 0; i < 60; ++i) {
    const int y = 120 + i * 22 - scroll % 22;
    p.drawText(60, y, line.arg(i + scroll / 22));
  }
  // The white strip covers the page text beneath it. The phrase has 20 characters, repeated 6
  // times, so the typed text stops growing at 120; after that only the stamp tells one frame from
  // the next.
  if (typed > 0) {
    p.fillRect(60, 1000, 1500, 30, QColor(255, 255, 255));
    p.drawText(64, 1022, QString("typing: ") + QString("the quick brown fox ").repeated(6).left(typed));
  }
  return img;
}

// The lowest bit is the leftmost block: n = 5 paints blocks 0 and 2 white. ReadStamp relies on the
// same order and block size.
void Stamp(QImage* img, int n) {
  for (int b = 0; b < kBits; ++b) {
    const QColor c = (n >> b) & 1 ? Qt::white : Qt::black;
    for (int y = 0; y < kBlock; ++y)
      for (int x = 0; x < kBlock; ++x)
        img->setPixelColor(b * kBlock + x, y, c);
  }
}

int ReadStamp(const std::vector<uint8_t>& y, int w, int h) {
  int n = 0;
  for (int b = 0; b < kBits; ++b) {
    // Samples the middle of each block, scaled to the viewer's picture size, to stay clear of
    // edges blurred by scaling or coding. In a 960x540 picture block 1 is read at x = 60 * 960 /
    // 1920 = 30, y = 10.
    const int sx = (b * kBlock + kBlock / 2) * w / kW, sy = (kBlock / 2) * h / kH;
    if (y[static_cast<size_t>(sy) * w + sx] > 128) n |= 1 << b;
  }
  return n;
}

// The screen: frame k is due at start + k x step; each frame is prepared beforehand (BGRX).
class SceneCapturer : public VistrelInterface {
 public:
  SceneCapturer(Scene scene, int frames, int stepMs) : m_step(stepMs) {
    for (int k = 0; k < frames; ++k) {
      QImage img = scene == Scene::Scrolling ? Page(k * 6, 0) : Page(0, scene == Scene::Typing ? k : 0);
      Stamp(&img, k);
      m_frames.push_back(img);
      // A still scene needs just frame 0, because Current() never goes past the last prepared
      // frame.
      if (scene == Scene::Still) break;
    }
  }
  // The screen stays on frame 0 for warm ms, then changes every step.
  void Begin(int warm) { m_start = corvane::TickMs() + static_cast<uint32_t>(warm); }
  uint32_t DueTick(int k) const { return m_start + static_cast<uint32_t>(k * m_step); }
  int Current() const {
    // The signed difference is negative until the warm-up ends, which keeps frame 0 on screen.
    // With a step of 150 ms, 400 ms after the start gives frame 2.
    const int32_t since = corvane::TickDiff(corvane::TickMs(), m_start);
    if (since < 0) return 0;
    const int k = since / m_step;
    return std::min<int>(k, static_cast<int>(m_frames.size()) - 1);
  }
  void StartCapture(int width, int height, int) override {
    std::lock_guard<std::mutex> l(m_lock);
    m_w = width;
    m_h = height;
    // The cached pictures have the old size, so a new capture size must discard them.
    m_scaled.clear();
  }
  void StopCapture() override {}
  bool Capture(HBITMAP* bitmap, int* tick) override {
    std::lock_guard<std::mutex> l(m_lock);
    if (m_w <= 0) return false;
    const int k = std::max(0, Current());
    // Each frame is scaled once per capture size and then reused, so repeated grabs of an
    // unchanged screen cost only the copy below.
    auto it = m_scaled.find(k);
    if (it == m_scaled.end())
      it = m_scaled
               .emplace(k, m_frames[k]
                               .scaled(m_w, m_h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                               .convertToFormat(QImage::Format_RGB32))
               .first;
    // Every grab hands out a newly allocated bitmap and keeps no pointer to it.
    auto* b = new VistrelBitmap;
    b->width = m_w;
    b->height = m_h;
    b->stride = m_w * 4;
    b->bits.reset(new uint8_t[static_cast<size_t>(m_w) * m_h * 4]);
    for (int y = 0; y < m_h; ++y)
      std::memcpy(b->bits.get() + y * m_w * 4, it->second.constScanLine(y), m_w * 4);
    *bitmap = b;
    *tick = static_cast<int>(corvane::TickMs());
    return true;
  }
  void SetDrawCursor(bool) override {}
  void SetFilter(std::list<HWND>) override {}

 private:
  std::vector<QImage> m_frames;
  std::map<int, QImage> m_scaled;
  std::mutex m_lock;
  int m_w = 0, m_h = 0;
  int m_step;
  uint32_t m_start = 0;
};

class Link : public DesktopInterface {
 public:
  bool SendDeskData(int type, const uint8_t* data, int length) override {
    // One-byte messages pass even while the sender is inactive; longer ones are dropped then, yet
    // still reported as sent. Dropped messages are not counted in bytes.
    if (length <= 0 || !sender || (length != 1 && !sender->IsActive())) return true;
    bytes += static_cast<uint64_t>(length);
    // Delivery is a direct call on the sending thread, with no queue or added delay. The bytes are
    // counted before it, so a run without a receiver measures the bit rate too.
    if (receiver) receiver->PushDeskData(type, data, length);
    return true;
  }
  void UpdateDeskActive(bool) override {}
  void UpdatePenWidth(int) override {}
  void UpdatePenColor(int) override {}
  void UpdateEraserWidth(int) override {}
  std::atomic<uint64_t> bytes{0};
  DesktopPresenter* sender = nullptr;
  DesktopPresenter* receiver = nullptr;
};

// User plus system time of the whole process, all threads included, so a run with a viewer counts
// both ends.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Pct(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Nearest rank: with 10 values, q = 0.5 picks index 5 and q = 0.95 picks index 9.
  return v[std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5))];
}

struct Result {
  double p50 = 0, p95 = 0, kbps = 0, cpu = 0;
  int shown = 0, frames = 0;
};

Result Run(Scene scene, bool h264, int seconds, bool withViewer) {
  const int step = scene == Scene::Scrolling ? 100 : 150;
  // One second less than the run, because the measured time opens with a second on frame 0. For 8
  // s at a step of 100 ms that makes 70 frames, the last due 10.9 s after Begin, before the loop
  // ends at 11 s.
  const int frames = (seconds - 1) * 1000 / step;
  auto cap = std::make_shared<SceneCapturer>(scene, frames, step);
  Link link;
  DesktopWnd viewer(nullptr);
  std::unique_ptr<DesktopPresenter> receiver;
  if (withViewer)
    receiver = std::make_unique<DesktopPresenter>(&viewer, nullptr, &link, nullptr,
                                                  std::make_shared<SceneCapturer>(Scene::Still, 1, 1000));
  // Declared after the link and the viewer, the presenters are destroyed before the objects they
  // point to.
  DesktopPresenter sender(nullptr, nullptr, &link, nullptr, cap);
  // Must be set before capture starts: the link discards everything while its sender is null.
  link.sender = &sender;
  link.receiver = receiver.get();
  sender.SetOwner(true);
  sender.SetVistrelMode(h264);
  // Three seconds to open the share and send the first full picture; then the screen changes.
  constexpr int kWarm = 3000;
  cap->Begin(kWarm + 1000);
  sender.StartCapture();
  QElapsedTimer wall;
  wall.start();
  std::map<int, uint32_t> shownAt;
  int seen = 0;
  uint64_t bytes0 = 0;
  double cpu0 = 0;
  bool measuring = false;
  while (wall.elapsed() < kWarm + seconds * 1000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    // The byte and CPU counters are read here for the first time, so that opening the share stays
    // out of both rates.
    if (!measuring && wall.elapsed() >= kWarm) {
      bytes0 = link.bytes;
      cpu0 = CpuSeconds();
      measuring = true;
    }
    if (!withViewer || viewer.PresentedCount() == seen) continue;
    seen = viewer.PresentedCount();
    int w = 0, h = 0;
    const std::vector<uint8_t> pic = viewer.LastPresented(&w, &h);
    if (pic.empty()) continue;
    const int n = ReadStamp(pic, w, h);
    // Keeps the first time a number is seen, since later pictures may repeat it. Numbers outside
    // the prepared frames are ignored.
    if (n < frames && !shownAt.count(n)) shownAt[n] = corvane::TickMs();
  }
  // The rates are divided by the time really measured, as the last pass of the loop may overrun.
  const double elapsed = wall.elapsed() / 1000.0 - kWarm / 1000.0;
  Result r;
  r.kbps = (link.bytes - bytes0) * 8.0 / 1000.0 / elapsed;
  r.cpu = (CpuSeconds() - cpu0) / elapsed * 100.0;
  sender.StopCapture(false);
  std::vector<double> delays;
  for (const auto& [n, at] : shownAt) {
    // It is shown during the warm-up, before its due tick, and would add a negative delay.
    if (n == 0) continue;  // the opening picture
    delays.push_back(corvane::TickDiff(at, cap->DueTick(n)));
  }
  r.p50 = Pct(delays, 0.5);
  r.p95 = Pct(delays, 0.95);
  // Frame 0 counts here although it has no delay, which matches the total in frames.
  r.shown = static_cast<int>(shownAt.size());
  r.frames = scene == Scene::Still ? 1 : frames;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // At least 3 s, which leaves 13 frames for typing; text that is not a number also ends up as 3.
  const int seconds = argc > 1 ? std::max(3, atoi(argv[1])) : 8;
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  std::printf("screen %dx%d, %d s per run\n", screen.width(), screen.height(), seconds);
  std::printf(
      "| mode | screen | changes shown | p50 ms | p95 ms | kbit/s | sender CPU %% of a core | CPU both ends "
      "%% |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  for (const bool h264 : {false, true}) {
    for (const Scene scene : {Scene::Still, Scene::Typing, Scene::Scrolling}) {
      const Result both = Run(scene, h264, seconds, true);
      // The bit rate and the sender's CPU come from this run, the delays and the CPU of both ends
      // from the one with a viewer.
      const Result alone = Run(scene, h264, seconds, false);
      if (scene == Scene::Still)
        std::printf("| %s | %s | - | - | - | %.0f | %.1f | %.1f |\n", h264 ? "H.264" : "tile", Name(scene),
                    alone.kbps, alone.cpu, both.cpu);
      else
        std::printf("| %s | %s | %d/%d | %.0f | %.0f | %.0f | %.1f | %.1f |\n", h264 ? "H.264" : "tile",
                    Name(scene), both.shown, both.frames, both.p50, both.p95, alone.kbps, alone.cpu,
                    both.cpu);
      // Shows each row as soon as its two runs end, even when the output goes to a file or pipe.
      std::fflush(stdout);
    }
  }
  return 0;
}
