// Desktop sharing inside one process: the viewer's cursor, the sender's sizes and ring, and the
// desktop presenter on both sides (a fake hub, a fake whiteboard and a synthetic screen).
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <functional>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "DeskMessages.h"
#include "DesktopPresenter.h"
#include "DesktopSync.h"
#include "DesktopWnd.h"

namespace {

// Runs the event loop until pred holds or ms pass.
template <typename Pred>
bool WaitFor(Pred pred, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QTest::qWait(2);
  }
  return true;
}

std::vector<uint8_t> Grey(int w, int h, uint8_t y) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3 / 2, 128);
  std::fill(p.begin(), p.begin() + static_cast<size_t>(w) * h, y);
  return p;
}

}  // namespace

// ---- Viewer -------------------------------------------------------------------------------

TEST(DesktopWnd, CursorIsClampedIntoThePicture) {
  DesktopWnd wnd(nullptr);
  std::vector<uint8_t> pic = Grey(1920, 1080, 100);
  wnd.OverlayMouse(1900, 1070, 1920, 1080, pic.data());
  // The tip (white) lands at (1887, 1047); the cell beside it in row 1 is black.
  EXPECT_EQ(pic[1047 * 1920 + 1887], 240);
  EXPECT_EQ(pic[1048 * 1920 + 1888], 16);
  EXPECT_EQ(pic[1047 * 1920 + 1886], 100);
  // Chroma under the arrow is neutral.
  EXPECT_EQ(pic[1920 * 1080 + (1048 / 2) * 960 + 1888 / 2], 128);
  // A negative position goes to the far edge instead of writing before the picture.
  std::vector<uint8_t> small = Grey(64, 48, 100);
  wnd.OverlayMouse(-3, -3, 64, 48, small.data());
  EXPECT_EQ(small[(48 - 33) * 64 + (64 - 33)], 240);
  // Too small to hold the arrow: left alone.
  std::vector<uint8_t> tiny = Grey(16, 16, 100);
  wnd.OverlayMouse(0, 0, 16, 16, tiny.data());
  EXPECT_EQ(tiny, Grey(16, 16, 100));
}

TEST(DesktopWnd, OverlayModeAndCursorUpdates) {
  DesktopWnd wnd(nullptr);
  wnd.SetOverlayCursor(true);
  // A cursor before the first picture is only stored.
  wnd.UpdateCursorPos(40, 50);
  int w = 0, h = 0;
  EXPECT_TRUE(wnd.LastPresented(&w, &h).empty());
  std::vector<uint8_t> pic = Grey(320, 240, 100);
  wnd.ShowDesktop(pic.data(), 320, 240);
  EXPECT_EQ(wnd.GetImageWidth(), 320);
  std::vector<uint8_t> shown = wnd.LastPresented(&w, &h);
  ASSERT_EQ(w, 320);
  EXPECT_EQ(shown[50 * 320 + 40], 240);
  // Moving the cursor presents the clean picture with the arrow elsewhere.
  wnd.UpdateCursorPos(100, 10);
  shown = wnd.LastPresented(&w, &h);
  EXPECT_EQ(shown[50 * 320 + 40], 100);
  EXPECT_EQ(shown[10 * 320 + 100], 240);
  // H.264 mode: pictures go out as they are, the buffers and the position are reset.
  wnd.SetOverlayCursor(false);
  wnd.ShowDesktop(pic.data(), 320, 240);
  EXPECT_EQ(wnd.CursorPos(), QPoint(0, 0));
  shown = wnd.LastPresented(&w, &h);
  EXPECT_EQ(shown, pic);
  wnd.UpdateCursorPos(5, 5);
  EXPECT_EQ(wnd.LastPresented(&w, &h), pic);
}

// ---- Sender -------------------------------------------------------------------------------

TEST(DesktopSync, CaptureSizes) {
  struct Row {
    QSize screen, h264, tile;
  } rows[] = {
      {{1366, 768}, {1368, 768}, {1368, 768}},
      {{1920, 1080}, {1536, 864}, {1920, 1080}},
      {{1600, 1200}, {1536, 864}, {1600, 1200}},
  };
  for (const Row& r : rows) {
    const QRect screen(QPoint(0, 0), r.screen);
    EXPECT_EQ(RoundUpTo4(H264CaptureRect(screen)).size(), r.h264);
    EXPECT_EQ(RoundUpTo4(screen).size(), r.tile);
  }
}

namespace {
HBITMAP MakeBitmap(int w, int h, uint8_t value) {
  auto* b = new VistrelBitmap;
  b->width = w;
  b->height = h;
  b->stride = w * 4;
  b->bits.reset(new uint8_t[static_cast<size_t>(w) * h * 4]);
  std::memset(b->bits.get(), value, static_cast<size_t>(w) * h * 4);
  return b;
}
}  // namespace

TEST(DesktopSync, RingKeepsTheNewest) {
  BitmapRing ring;
  HBITMAP out = nullptr;
  uint32_t tick = 0;
  EXPECT_FALSE(ring.Pop(&out, &tick));
  // Three grabs before the encoder comes: only the newest is handed out; the older ones never
  // follow it (time never goes backwards at the encoder).
  ring.Push(MakeBitmap(4, 4, 1), 10);
  ring.Push(MakeBitmap(4, 4, 2), 20);
  ring.Push(MakeBitmap(4, 4, 3), 30);
  ASSERT_TRUE(ring.Pop(&out, &tick));
  EXPECT_EQ(tick, 30u);
  VistrelDeleteBitmap(out);
  EXPECT_FALSE(ring.Pop(&out, &tick));
  // Grabs and takes interleaved, with either slot the newest: always the last grab, once.
  for (uint32_t t = 40; t < 50; ++t) {
    ring.Push(MakeBitmap(4, 4, 5), t);
    if (t % 3 == 0) ring.Push(MakeBitmap(4, 4, 6), t + 100);
    ASSERT_TRUE(ring.Pop(&out, &tick)) << t;
    EXPECT_EQ(tick, t % 3 == 0 ? t + 100 : t);
    VistrelDeleteBitmap(out);
    EXPECT_FALSE(ring.Pop(&out, &tick)) << t;
  }
  ring.Push(MakeBitmap(4, 4, 4), 0);  // a tick of 0 still counts as a bitmap
  ring.Empty();
  EXPECT_FALSE(ring.Pop(&out, &tick));
}

namespace {
// A screen that takes the size the sender asks for.
class SizedCapturer : public VistrelInterface {
 public:
  void StartCapture(int width, int height, int) override {
    std::lock_guard<std::mutex> l(m_lock);
    m_w = width;
    m_h = height;
  }
  void StopCapture() override {}
  void SetFilter(std::list<HWND>) override {}

 protected:
  std::mutex m_lock;
  int m_w = 0, m_h = 0;
};

// A screen of a fixed picture (BGRX), with a counter of grabs.
class FakeCapturer : public SizedCapturer {
 public:
  explicit FakeCapturer(QImage picture) : m_picture(std::move(picture)) {}
  bool Capture(HBITMAP* bitmap, int* tick) override {
    std::lock_guard<std::mutex> l(m_lock);
    if (m_w <= 0) return false;
    const QImage scaled = m_picture.scaled(m_w, m_h).convertToFormat(QImage::Format_RGB32);
    auto* b = new VistrelBitmap;
    b->width = m_w;
    b->height = m_h;
    b->stride = m_w * 4;
    b->bits.reset(new uint8_t[static_cast<size_t>(m_w) * m_h * 4]);
    for (int y = 0; y < m_h; ++y)
      std::memcpy(b->bits.get() + y * m_w * 4, scaled.constScanLine(y), m_w * 4);
    *bitmap = b;
    *tick = ++m_grabs;
    return true;
  }
  void SetDrawCursor(bool draw) override { m_drawCursor = draw; }
  bool DrawCursor() const { return m_drawCursor; }

 private:
  QImage m_picture;
  int m_grabs = 0;
};
}  // namespace

TEST(DesktopSync, ModesAndControls) {
  auto cap = std::make_shared<FakeCapturer>(QImage(64, 64, QImage::Format_RGB32));
  DesktopSync sync(QRect(0, 0, 1366, 768), QRect(0, 0, 1366, 768), nullptr, cap);
  sync.Start();  // mode 0: nothing starts
  EXPECT_FALSE(sync.isRunning());
  EXPECT_TRUE(sync.SetSyncMode(2, false));
  EXPECT_FALSE(sync.SetSyncMode(2, false));
  EXPECT_TRUE(sync.SetSyncMode(2, true));
  EXPECT_EQ(sync.TileSize(), QSize(1368, 768));
  EXPECT_FALSE(cap->DrawCursor());
  EXPECT_TRUE(sync.CursorTimersActive());
  EXPECT_TRUE(sync.SetSyncMode(1, false));
  EXPECT_TRUE(cap->DrawCursor());
  EXPECT_EQ(sync.H264Size(), QSize(1368, 768));
}

namespace {
// A screen whose picture changes on every grab (or never), noting when each grab was asked for.
class TimedCapturer : public SizedCapturer {
 public:
  explicit TimedCapturer(bool changing) : m_changing(changing) { m_clock.start(); }
  bool Capture(HBITMAP* bitmap, int* tick) override {
    std::lock_guard<std::mutex> l(m_lock);
    if (m_w <= 0) return false;
    m_times.push_back(m_clock.elapsed());
    const uint8_t value = m_changing ? static_cast<uint8_t>(40 * m_times.size()) : 90;
    *bitmap = MakeBitmap(m_w, m_h, value);
    *tick = static_cast<int>(m_times.size());
    return true;
  }
  void SetDrawCursor(bool) override {}
  std::vector<qint64> Times() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_times;
  }

 private:
  QElapsedTimer m_clock;
  const bool m_changing;
  std::vector<qint64> m_times;
};

struct RecordCount {
  std::atomic<int> records{0};
  static void Count(unsigned char*, unsigned, bool, bool, bool, bool, void* user) {
    ++static_cast<RecordCount*>(user)->records;
  }
};
}  // namespace

// Tile mode backs off: after a grab that sent records the sender waits a second period before
// the next grab; a grab that sent nothing does not stop the sender from grabbing on.
TEST(DesktopSync, TileModeBacksOffAfterAGrabThatSentRecords) {
  for (const bool changing : {true, false}) {
    SCOPED_TRACE(changing ? "changing screen" : "still screen");
    auto cap = std::make_shared<TimedCapturer>(changing);
    DesktopSync sync(QRect(0, 0, 64, 48), QRect(0, 0, 64, 48), nullptr, cap);
    RecordCount count;
    ASSERT_TRUE(sync.SetSyncMode(2, false));
    sync.SetSendCallback(&RecordCount::Count, &count);
    sync.Start();
    ASSERT_EQ(sync.Period(), 200);
    ASSERT_TRUE(WaitFor([&] { return sync.EncodedCount() >= 4; }, 20000)) << sync.EncodedCount();
    sync.Stop();
    EXPECT_GT(count.records.load(), 0);  // the first grab is a full refresh
    const std::vector<qint64> times = cap->Times();
    ASSERT_GE(times.size(), 4u);
    if (changing) {
      // Every grab sent records, so every next grab came two periods later or more (a lower
      // bound: a busy machine only makes the gaps longer).
      for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], 2 * 200 - 2) << "grab " << i << " of " << times.size();
    }
  }
}

namespace {
// A screen that runs `onGrab` on the sender's thread at every grab, before taking the picture.
class HookedCapturer : public SizedCapturer {
 public:
  bool Capture(HBITMAP* bitmap, int* tick) override {
    if (onGrab) onGrab();
    std::lock_guard<std::mutex> l(m_lock);
    if (m_w <= 0) return false;
    *bitmap = MakeBitmap(m_w, m_h, static_cast<uint8_t>(40 * ++m_grabs));
    *tick = m_grabs;
    return true;
  }
  void SetDrawCursor(bool) override {}
  std::function<void()> onGrab;  // set before the sender starts

 private:
  int m_grabs = 0;
};
}  // namespace

// In tile mode the encoder's control 2 ends the rest that a grab asks for (the sender marks the
// rest as it grabs): the next grab then follows one period later instead of two. Other controls
// leave it.
TEST(DesktopSync, EncoderControlTwoEndsTheTileRest) {
  const struct {
    int state;
    bool restAfter;
  } rows[] = {{0, true}, {1, true}, {2, false}, {3, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.state);
    auto cap = std::make_shared<HookedCapturer>();
    DesktopSync sync(QRect(0, 0, 64, 48), QRect(0, 0, 64, 48), nullptr, cap);
    std::atomic<int> before{-1}, after{-1};
    cap->onGrab = [&] {
      if (after >= 0) return;
      before = sync.IsRest();
      sync.OnDeskEncCtrl(row.state);
      after = sync.IsRest();
    };
    ASSERT_TRUE(sync.SetSyncMode(2, false));
    sync.Start();
    ASSERT_TRUE(WaitFor([&] { return after.load() >= 0; }, 10000));
    sync.Stop();
    EXPECT_EQ(before.load(), 1) << "the grab was not marked as asking for a rest";
    EXPECT_EQ(after.load(), row.restAfter ? 1 : 0);
  }
}

// While the desk flow is closed (state 0) the tile sender grabs nothing: its pictures are never
// dropped on the way, so grabbing on would only queue screens that the next one supersedes. It
// grabs again once the flow opens (1) or asks to go on (2).
TEST(DesktopSync, AClosedDeskFlowHoldsTileGrabsUntilItOpens) {
  for (const int opening : {1, 2}) {
    SCOPED_TRACE(opening);
    auto cap = std::make_shared<TimedCapturer>(true);
    DesktopSync sync(QRect(0, 0, 64, 48), QRect(0, 0, 64, 48), nullptr, cap);
    RecordCount count;
    ASSERT_TRUE(sync.SetSyncMode(2, false));
    sync.SetSendCallback(&RecordCount::Count, &count);
    sync.Start();
    ASSERT_TRUE(WaitFor([&] { return cap->Times().size() >= 1; }, 10000)) << "no first grab";
    sync.OnDeskEncCtrl(0);
    EXPECT_TRUE(sync.IsHeld());
    const size_t held = cap->Times().size();
    // Six periods: a grab already under way may still finish, none other starts.
    QTest::qWait(1200);
    EXPECT_LE(cap->Times().size(), held + 1) << "grabs went on while the desk flow was closed";
    sync.OnDeskEncCtrl(opening);
    EXPECT_FALSE(sync.IsHeld());
    EXPECT_TRUE(WaitFor([&] { return cap->Times().size() >= held + 2; }, 10000)) << "no grab after the flow opened";
    sync.Stop();
  }
}

namespace {
struct KeyRecords {
  std::mutex m;
  std::string kinds;  // 'K' key frame, 'f' other frame, in sending order
  static void Note(unsigned char*, unsigned, bool isFrame, bool, bool key, bool, void* user) {
    auto* k = static_cast<KeyRecords*>(user);
    if (!isFrame) return;
    std::lock_guard<std::mutex> l(k->m);
    k->kinds += key ? 'K' : 'f';
  }
  std::string Kinds() {
    std::lock_guard<std::mutex> l(m);
    return kinds;
  }
};
}  // namespace

// In H.264 mode state 2 means that the desk pipe dropped pictures that had waited too long: the
// viewers go on from a key frame, made with the next picture.
TEST(DesktopSync, H264KeyFrameFollowsStateTwo) {
  auto cap = std::make_shared<FakeCapturer>(QImage(64, 64, QImage::Format_RGB32));
  DesktopSync sync(QRect(0, 0, 320, 240), QRect(0, 0, 320, 240), nullptr, cap);
  KeyRecords records;
  ASSERT_TRUE(sync.SetSyncMode(1, false));
  sync.SetSendCallback(&KeyRecords::Note, &records);
  sync.Start();
  ASSERT_TRUE(WaitFor([&] { return records.Kinds().size() >= 3; }, 20000)) << records.Kinds();
  sync.OnDeskEncCtrl(2);
  const size_t asked = records.Kinds().size();
  ASSERT_TRUE(WaitFor([&] { return records.Kinds().size() >= asked + 2; }, 20000)) << records.Kinds();
  sync.Stop();
  const std::string after = records.Kinds().substr(asked);
  // The picture being coded when it was asked may still come out as it was.
  EXPECT_NE(after.substr(0, 2).find('K'), std::string::npos) << records.Kinds();
}

// The H.264 mode's capture thread grabs on a 55 ms cadence on an absolute schedule: grab n of the
// schedule is never taken before 55 x n ms, and a late one is followed by the next one due
// without a wait.
TEST(DesktopSync, H264GrabsFollowAFiftyFiveMillisecondCadence) {
  const struct {
    int count;
    int32_t elapsed;
    int delay;
  } rows[] = {{1, 0, 55}, {1, 54, 1}, {1, 55, 0}, {3, 100, 65}, {4, 219, 1}, {2, 300, 0}, {1, -1, 0}};
  for (const auto& row : rows)
    EXPECT_EQ(CaptureThead::GrabDelayMs(row.count, row.elapsed), row.delay)
        << "grab " << row.count << " at " << row.elapsed << " ms";

  auto cap = std::make_shared<TimedCapturer>(true);
  cap->StartCapture(64, 48, 60);
  CaptureThead thread(cap, nullptr);
  thread.m_nInterval = 0;
  thread.Start();
  ASSERT_TRUE(WaitFor([&] { return thread.m_nGrabbed.load() >= 8; }, 10000));
  thread.Stop();
  thread.wait();
  const std::vector<qint64> times = cap->Times();
  ASSERT_GE(times.size(), 8u);
  // The schedule starts as the first grab is done, so the second follows at once. A lower bound
  // (a busy machine only makes grabs later); 2 ms for the rounding of two clocks.
  for (size_t n = 2; n < times.size(); ++n)
    EXPECT_GE(times[n] - times[1], static_cast<qint64>(55 * (n - 1)) - 2) << "grab " << n;
}

// ---- Presenter ----------------------------------------------------------------------------

namespace {

struct Sent {
  int type;
  std::vector<uint8_t> bytes;
};

// The hub's side: records what the presenter sends and reports; can loop sent messages into a
// receiving presenter (with the hub's gate: state messages always, the rest while active).
class FakeHub : public DesktopInterface {
 public:
  bool SendDeskData(int type, const uint8_t* data, int length) override {
    std::lock_guard<std::mutex> l(lock);
    if (refuse && refuse(type)) {
      sent.push_back({-type, {}});  // noted as refused
      return false;
    }
    sent.push_back({type, std::vector<uint8_t>(data, data + std::max(0, length))});
    if (sender && length != 1 && !sender->IsActive()) return true;
    if (length > 0 && receiver) receiver->PushDeskData(type, data, length);
    if (type == DESK_BPG_RES && length == 4 && sender) sender->SendDrawKeyDataQueued(10, 3, 14);
    return true;
  }
  void UpdateDeskActive(bool active) override {
    std::lock_guard<std::mutex> l(lock);
    reports.push_back(active ? "active" : "inactive");
  }
  void UpdatePenWidth(int w) override { Report("pen " + std::to_string(w)); }
  void UpdatePenColor(int c) override { Report("color " + std::to_string(c)); }
  void UpdateEraserWidth(int w) override { Report("eraser " + std::to_string(w)); }
  void Report(const std::string& s) {
    std::lock_guard<std::mutex> l(lock);
    reports.push_back(s);
  }
  std::vector<Sent> Take() {
    std::lock_guard<std::mutex> l(lock);
    return sent;
  }
  std::vector<std::string> Reports() {
    std::lock_guard<std::mutex> l(lock);
    return reports;
  }
  std::mutex lock;
  std::vector<Sent> sent;
  std::vector<std::string> reports;
  DesktopPresenter* sender = nullptr;
  DesktopPresenter* receiver = nullptr;
  std::function<bool(int type)> refuse;  // the call SDK refuses the messages it picks
};

}  // namespace

// The whiteboard as the presenter sees it: the same method names and signals.
class FakeBoard : public QWidget {
  Q_OBJECT
 public:
  FakeBoard() : canvas(16, 8, QImage::Format_RGBA8888) { canvas.fill(QColor(255, 255, 255, 0)); }
  Q_INVOKABLE void SetDrawMode(int m) { Log("mode " + std::to_string(m)); }
  Q_INVOKABLE void SetEraserMode() { Log("eraser-mode"); }
  Q_INVOKABLE void SetMidButtonClear(bool) {}
  Q_INVOKABLE void SetPenColor(QColor c) { Log("colour " + c.name().toStdString()); }
  Q_INVOKABLE void SetPenWidth(int w) { Log("penwidth " + std::to_string(w)); }
  Q_INVOKABLE void SetEraserWidth(int) {}
  Q_INVOKABLE void ClearCanvas() { Log("clear"); }
  Q_INVOKABLE QImage GrabCanvas() {
    std::lock_guard<std::mutex> l(lock);
    return canvas;
  }
  Q_INVOKABLE void SetCanvasImage(QImage image) {
    Log("canvas " + std::to_string(image.width()) + "x" + std::to_string(image.height()));
  }
  Q_INVOKABLE void DrawRemoteSegment(const std::vector<QPoint>& p, bool pen, bool newLine) {
    std::string s = std::string(pen ? "pen" : "eraser") + (newLine ? "+new" : "");
    for (const QPoint& q : p)
      s += " " + std::to_string(q.x()) + "," + std::to_string(q.y());
    Log(s);
  }
  void Log(const std::string& s) {
    std::lock_guard<std::mutex> l(lock);
    log.push_back(s);
  }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> l(lock);
    return log;
  }
 signals:
  void besselPoints(std::vector<QPoint> points, bool isPen, bool newLine);
  void clearAll();

 public:
  std::mutex lock;
  std::vector<std::string> log;
  QImage canvas;
};

namespace {

bool Contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

struct Receiver {
  FakeHub hub;
  DesktopWnd wnd{nullptr};
  FakeBoard board;
  std::atomic<uint32_t> now{100000};
  std::unique_ptr<DesktopPresenter> desk;
  Receiver() {
    desk = std::make_unique<DesktopPresenter>(
        &wnd, &board, &hub, nullptr, std::make_shared<FakeCapturer>(QImage(8, 8, QImage::Format_RGB32)));
    desk->SetTickSource([this] { return now.load(); });
  }
  void Push(int type, const std::vector<uint8_t>& b) {
    desk->PushDeskData(type, b.data(), static_cast<int>(b.size()));
  }
  bool Drain(int count) {
    return WaitFor([&] { return desk->HandledCount() >= count; });
  }
};

}  // namespace

TEST(DesktopPresenter, StateMessagesAndTheGap) {
  Receiver r;
  r.Push(DESK_BPG_RES, {0x80, 0x07, 0x38, 0x04});  // resolution: no state change
  r.Push(DESK_BPG_RES, {1});
  ASSERT_TRUE(r.Drain(2));
  EXPECT_EQ(r.hub.Reports(), (std::vector<std::string>{"active"}));
  EXPECT_EQ(r.desk->RemoteCanvasSize(), QSize(1920, 1080));
  // A size no screen has is dropped in both modes: the last good one stays.
  r.Push(DESK_BPG_RES, {0x00, 0x20, 0x00, 0x20});   // 8192 x 8192
  r.Push(DESK_H264_RES, {0x01, 0x1E, 0x38, 0x04});  // 7681 x 1080
  ASSERT_TRUE(r.Drain(4));
  EXPECT_EQ(r.desk->RemoteCanvasSize(), QSize(1920, 1080));
  EXPECT_TRUE(r.desk->IsActive());
  r.now += 499;
  r.Push(DESK_H264_RES, {0});     // too close: dropped
  r.Push(DESK_H264_RES, {0, 0});  // neither length: nothing
  ASSERT_TRUE(r.Drain(6));
  EXPECT_TRUE(r.desk->IsActive());
  r.now += 1;
  r.Push(DESK_H264_RES, {0});
  ASSERT_TRUE(r.Drain(7));
  EXPECT_FALSE(r.desk->IsActive());
  EXPECT_EQ(r.hub.Reports(), (std::vector<std::string>{"active", "inactive"}));
  // The viewer was given a black picture of the local screen.
  ASSERT_TRUE(WaitFor([&] { return r.wnd.GetImageWidth() > 0; }));
  int w = 0, h = 0;
  const std::vector<uint8_t> shown = r.wnd.LastPresented(&w, &h);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0], 16);
  EXPECT_EQ(shown[static_cast<size_t>(w) * h], 128);
  EXPECT_TRUE(Contains(r.board.Log(), "clear"));
}

TEST(DesktopPresenter, DrawStreamReachesTheWhiteboard) {
  Receiver r;
  // Scale: no picture yet, so the sharer's size from its resolution record.
  const int sw = r.wnd.GetScreenWidth(), sh = r.wnd.GetScreenHeight();
  r.Push(DESK_BPG_RES, {0x00, 0x05, 0x00, 0x04});  // 1280 x 1024
  r.Push(DESK_DRAW, {0xAA, 0x83, 0xCE, 0x20, 0x01, 0x2C, 0x00, 0x02, 0x00, 0x05, 0x00, 0x06});
  r.Push(DESK_DRAW, {0x00, 0x07, 0x00, 0x08});
  r.Push(DESK_DRAW, {0x60});
  r.Push(DESK_DRAW, {});           // empty: dropped with a log line
  r.Push(DESK_CURSOR, {1, 2, 3});  // wrong length: dropped
  r.Push(7, {1, 2, 3, 4});         // not a desk type: ignored
  ASSERT_TRUE(r.Drain(7));
  const std::vector<std::string> reports = r.hub.Reports();
  EXPECT_EQ(reports, (std::vector<std::string>{"pen 10", "color 3", "eraser 14"}));
  auto sx = [&](int x) { return std::to_string(x * sw / 1280); };
  auto sy = [&](int y) { return std::to_string(y * sh / 1024); };
  const std::string want =
      "pen+new " + sx(300) + "," + sy(2) + " " + sx(5) + "," + sy(6) + " " + sx(7) + "," + sy(8);
  const std::vector<std::string> log = r.board.Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], want);
  EXPECT_EQ(log.back(), "clear");
  // The sharer's pen reaches the surface before the stroke drawn with it.
  const auto at = [&](const std::string& s) { return std::find(log.begin(), log.end(), s) - log.begin(); };
  EXPECT_LT(at("penwidth 10"), at(want));
  EXPECT_LT(at("colour #ffffff"), at(want));

  // A canvas of the sharer's size is accepted; another size is not.
  QImage canvas(1280, 1024, QImage::Format_RGBA8888);
  canvas.fill(QColor(255, 255, 255, 0));
  const QByteArray packed = deskmsg::EncodeCanvas(canvas);
  r.Push(DESK_CANVAS, std::vector<uint8_t>(packed.begin(), packed.end()));
  QImage other(64, 64, QImage::Format_RGBA8888);
  other.fill(Qt::red);
  const QByteArray packed2 = deskmsg::EncodeCanvas(other);
  r.Push(DESK_CANVAS, std::vector<uint8_t>(packed2.begin(), packed2.end()));
  ASSERT_TRUE(r.Drain(9));
  int canvases = 0;
  for (const std::string& s : r.board.Log())
    canvases += s.rfind("canvas", 0) == 0;
  EXPECT_EQ(canvases, 1);
  EXPECT_TRUE(Contains(r.board.Log(), "canvas 1280x1024"));
}

// While the local member holds the desktop right the host handed out, nobody else may share: no
// desk message opens the viewer. Once the right is another's (or nobody's) a share opens it.
TEST(DesktopPresenter, WhileTheRightIsOursNoOtherShareOpensTheViewer) {
  Receiver r;
  r.desk->SetHoldsDeskRight(true);
  const struct {
    int type;
    std::vector<uint8_t> bytes;
  } attempts[] = {{DESK_H264_KEY, {0, 0, 0, 1, 0x67}},
                  {DESK_H264_FRAME, {0, 0, 0, 1, 0x41}},
                  {DESK_BPG_TILE, {1, 2, 3, 4}},
                  {DESK_BPG_END, {1, 2, 3, 4}},
                  {DESK_H264_RES, {1}},
                  {DESK_BPG_RES, {1}}};
  int n = 0;
  for (const auto& a : attempts) {
    r.Push(a.type, a.bytes);
    ASSERT_TRUE(r.Drain(++n));
    EXPECT_FALSE(r.desk->IsActive()) << "type " << a.type;
  }
  EXPECT_TRUE(r.hub.Reports().empty());
  r.desk->SetHoldsDeskRight(false);
  r.Push(DESK_BPG_RES, {1});
  ASSERT_TRUE(r.Drain(++n));
  EXPECT_EQ(r.hub.Reports(), (std::vector<std::string>{"active"}));
}

// A new share starts on an empty (black) viewer, whatever opens it: nothing of an earlier
// share's picture shows until the new one's first picture, not even with the cursor moving.
TEST(DesktopPresenter, ANewShareStartsOnAnEmptyViewer) {
  const struct {
    const char* what;
    int type;
    std::vector<uint8_t> bytes;
  } openers[] = {{"share-on, tile", DESK_BPG_RES, {1}},
                 {"share-on, H.264", DESK_H264_RES, {1}},
                 {"H.264 picture without a share-on", DESK_H264_KEY, {0, 0, 0, 1, 0x67}}};
  for (const auto& o : openers) {
    SCOPED_TRACE(o.what);
    Receiver r;
    r.wnd.SetOverlayCursor(true);
    const std::vector<uint8_t> earlier = Grey(320, 240, 200);
    r.wnd.ShowDesktop(const_cast<uint8_t*>(earlier.data()), 320, 240);
    ASSERT_FALSE(r.wnd.IsEmpty());
    r.Push(o.type, o.bytes);
    ASSERT_TRUE(r.Drain(1));
    ASSERT_TRUE(WaitFor([&] { return r.desk->IsActive() && r.wnd.IsEmpty(); }));
    int w = 0, h = 0;
    const std::vector<uint8_t> shown = r.wnd.LastPresented(&w, &h);
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(std::all_of(shown.begin(), shown.begin() + w * h, [](uint8_t y) { return y == 16; }));
    if (o.type != DESK_H264_KEY) {
      r.wnd.UpdateCursorPos(10, 10);
      EXPECT_EQ(r.wnd.LastPresented(&w, &h), shown);
    }
  }
}

TEST(DesktopPresenter, OwnerIgnoresItsOwnH264Frames) {
  Receiver r;
  r.desk->SetOwner(true);
  r.Push(DESK_H264_KEY, {0, 0, 0, 1, 0x67});
  ASSERT_TRUE(r.Drain(1));
  EXPECT_TRUE(r.hub.Reports().empty());
  EXPECT_FALSE(r.desk->IsActive());
}

namespace {
double PsnrY(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int h) {
  double se = 0;
  for (int i = 0; i < w * h; ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    se += d * d;
  }
  const double mse = se / (w * h);
  return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// A picture with text-like detail: stripes, blocks and a gradient.
QImage TestScreen(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int v = ((x / 16 + y / 16) % 2) ? 220 : 40;
      img.setPixel(x, y, qRgb(v, (x * 255) / w, (y * 255) / h));
    }
  return img;
}

std::vector<uint8_t> ToY(const QImage& img) {
  std::vector<uint8_t> y(static_cast<size_t>(img.width()) * img.height());
  for (int r = 0; r < img.height(); ++r)
    for (int c = 0; c < img.width(); ++c) {
      const QRgb p = img.pixel(c, r);
      y[r * img.width() + c] = static_cast<uint8_t>(
          std::lround(16 + (65.738 * qRed(p) + 129.057 * qGreen(p) + 25.064 * qBlue(p)) / 256));
    }
  return y;
}
}  // namespace

// The first seconds of a remote share: a cursor that comes while other desk items still wait is
// dropped, one that comes alone is shown; once 10 s have passed, every cursor is shown.
TEST(DesktopPresenter, WarmUpDropsCursorsBehindAQueue) {
  Receiver r;
  auto cursor = [](int x, int y) {
    return std::vector<uint8_t>{static_cast<uint8_t>(x), 0, static_cast<uint8_t>(y), 0};
  };
  auto burst = [&](int x, int y) {
    // A cursor with items queued behind it (of a kind the viewer ignores).
    r.Push(DESK_CURSOR, cursor(x, y));
    for (int i = 0; i < 5; ++i)
      r.Push(99, {1});
  };
  // The receive thread rests 500 ms before its first item: the whole burst is queued by then.
  burst(10, 10);
  ASSERT_TRUE(r.Drain(6));
  QTest::qWait(50);
  EXPECT_EQ(r.wnd.CursorPos(), QPoint(0, 0)) << "a cursor behind a queue was shown during the warm-up";
  r.Push(DESK_CURSOR, cursor(20, 20));
  ASSERT_TRUE(r.Drain(7));
  EXPECT_TRUE(WaitFor([&] { return r.wnd.CursorPos() == QPoint(20, 20); }));
  r.now += 10001;
  burst(30, 30);
  ASSERT_TRUE(r.Drain(13));
  EXPECT_TRUE(WaitFor([&] { return r.wnd.CursorPos() == QPoint(30, 30); }));
  burst(40, 40);
  ASSERT_TRUE(r.Drain(19));
  EXPECT_TRUE(WaitFor([&] { return r.wnd.CursorPos() == QPoint(40, 40); }));
}

// The 500 ms cursor repeat of a tile share goes out only when no picture record went out since the
// last repeat; an H.264 share sends no cursor at all.
TEST(DesktopPresenter, CursorRepeatOnlyAfterAQuietPeriod) {
  const QImage picture(64, 64, QImage::Format_RGB32);
  for (const bool h264 : {false, true}) {
    SCOPED_TRACE(h264 ? "h264" : "tile");
    FakeHub hub;
    FakeBoard board;
    DesktopPresenter sender(nullptr, &board, &hub, nullptr, std::make_shared<FakeCapturer>(picture));
    sender.SetVistrelMode(h264);
    auto cursors = [&] {
      int n = 0;
      for (const Sent& s : hub.Take())
        n += s.type == DESK_CURSOR;
      return n;
    };
    sender.onTimerSendCursorPosA(5, 6);
    EXPECT_EQ(cursors(), h264 ? 0 : 1);
    unsigned char record[8] = {};
    DesktopPresenter::DeskDataCallback(record, sizeof record, true, !h264, false, true, &hub);
    sender.onTimerSendCursorPosA(5, 6);  // a record went out meanwhile: no repeat
    EXPECT_EQ(cursors(), h264 ? 0 : 1);
    sender.onTimerSendCursorPosA(5, 6);
    EXPECT_EQ(cursors(), h264 ? 0 : 2);
  }
}

// A share stopped and started again within the second: the stop notices end with the restart; at
// most one more "off" follows the restart's "on" (the viewers drop it: it comes within 500 ms).
TEST(DesktopPresenter, StopNoticesEndWithARestart) {
  const QImage picture(64, 64, QImage::Format_RGB32);
  FakeHub hub;
  FakeBoard board;
  DesktopPresenter sender(nullptr, &board, &hub, nullptr, std::make_shared<FakeCapturer>(picture));
  sender.SetOwner(true);
  sender.SetVistrelMode(false);
  sender.StartCapture();
  sender.StopCapture(false);
  sender.StartCapture();
  // Whatever the notice thread still sends, it has sent by the time it ended.
  ASSERT_TRUE(WaitFor([&] {
    int offs = 0;
    for (const Sent& s : hub.Take())
      offs += s.type == DESK_BPG_RES && s.bytes == std::vector<uint8_t>{0};
    return offs >= 1;
  }));
  QTest::qWait(1200);
  int ons = 0, offsAfterRestart = 0;
  for (const Sent& s : hub.Take()) {
    if (s.type != DESK_BPG_RES || s.bytes.size() != 1) continue;
    if (s.bytes[0] != 0)
      ++ons;
    else if (ons == 2)
      ++offsAfterRestart;
  }
  EXPECT_EQ(ons, 2);
  EXPECT_LE(offsAfterRestart, 1);
  EXPECT_TRUE(sender.IsActive());
  sender.StopCapture(false);
}

// A share loops from a sending presenter through the hub's gate into a receiving one: the viewer
// shows the sender's screen, in both modes; stopping tells the peers up to five times.
TEST(DesktopPresenter, ShareLoopsIntoTheViewerInBothModes) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QImage picture = TestScreen(screen.width(), screen.height());
  for (const bool h264 : {false, true}) {
    SCOPED_TRACE(h264 ? "h264" : "tile");
    FakeHub hub;
    DesktopWnd viewer(nullptr);
    FakeBoard recvBoard;
    DesktopPresenter receiver(&viewer, &recvBoard, &hub, nullptr, std::make_shared<FakeCapturer>(picture));
    FakeBoard sendBoard;
    DesktopPresenter sender(nullptr, &sendBoard, &hub, nullptr, std::make_shared<FakeCapturer>(picture));
    hub.sender = &sender;
    hub.receiver = &receiver;
    sender.SetOwner(true);
    sender.SetVistrelMode(h264);
    sender.StartCapture();
    ASSERT_TRUE(WaitFor([&] { return viewer.GetImageWidth() > 0; }, 15000));
    int w = 0, h = 0;
    ASSERT_TRUE(WaitFor([&] { return !viewer.LastPresented(&w, &h).empty(); }));
    const std::vector<uint8_t> shown = viewer.LastPresented(&w, &h);
    const QImage expect = picture.scaled(w, h);
    EXPECT_GT(PsnrY(shown, ToY(expect), w, h), 30.0);
    EXPECT_EQ(viewer.IsOverlayCursor(), !h264);
    if (!h264) {
      // The settings message and the canvas follow the full refresh; an empty stroke log is not
      // forwarded.
      ASSERT_TRUE(WaitFor([&] {
        for (const Sent& s : hub.Take())
          if (s.type == DESK_CANVAS) return true;
        return false;
      }));
      bool settings = false;
      for (const Sent& s : hub.Take())
        settings |= s.type == DESK_DRAW && s.bytes == std::vector<uint8_t>{0xAA, 0x83, 0xCE};
      EXPECT_TRUE(settings);
      // A stroke goes out at once and into the log.
      emit sendBoard.besselPoints({{1, 2}, {3, 4}, {5, 6}}, true, true);
      EXPECT_EQ(sender.StrokeLog().size(), 13u);
      EXPECT_EQ(hub.Take().back().bytes, deskmsg::EncodeSegment({{1, 2}, {3, 4}, {5, 6}}, true, true));
    }
    sender.StopCapture(false);
    ASSERT_TRUE(WaitFor([&] {
      int offs = 0;
      for (const Sent& s : hub.Take())
        offs += s.bytes.size() == 1 && s.bytes[0] == 0 && (s.type == 20 || s.type == 32);
      return offs == 5;
    }));
  }
}

// A picture the call SDK refuses is mended at once: in H.264 mode the next picture is a key
// frame (the SDK refuses the rest of the chain until one comes); in tile mode a full update
// follows, even on a still screen that would otherwise send nothing more.
TEST(DesktopPresenter, ARefusedPictureIsFollowedByAKeyFrameOrAFullUpdate) {
  const struct {
    bool h264;
    int refusedType;  // the first message of this type is refused
    int mendType;     // wanted as the next picture record after it
  } rows[] = {{true, DESK_H264_FRAME, DESK_H264_KEY}, {false, DESK_BPG_END, DESK_BPG_RES}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.h264 ? "h264" : "tile");
    FakeHub hub;
    bool refusedOnce = false;
    hub.refuse = [&](int type) {
      if (refusedOnce || type != row.refusedType) return false;
      return refusedOnce = true;
    };
    FakeBoard board;
    DesktopPresenter sender(nullptr, &board, &hub, nullptr,
                            std::make_shared<FakeCapturer>(TestScreen(640, 360)));
    hub.sender = &sender;
    sender.SetOwner(true);
    sender.SetVistrelMode(row.h264);
    sender.StartCapture();
    // The first picture record of the refused kind's family after the refusal.
    auto mended = [&](int* next) {
      bool after = false;
      for (const Sent& s : hub.Take()) {
        if (s.type == -row.refusedType) {
          after = true;
        } else if (after && (s.type == DESK_H264_FRAME || s.type == DESK_H264_KEY ||
                             (s.type == DESK_BPG_RES && s.bytes.size() == 4) || s.type == DESK_BPG_TILE ||
                             s.type == DESK_BPG_END)) {
          *next = s.type;
          return true;
        }
      }
      return false;
    };
    int next = -1;
    const bool seen = WaitFor([&] { return mended(&next); }, 20000);
    sender.StopCapture(false);
    ASSERT_TRUE(refusedOnce) << "no picture of type " << row.refusedType << " was sent";
    ASSERT_TRUE(seen) << "no picture followed the refused one within 20 s";
    EXPECT_EQ(next, row.mendType);
  }
}

TEST(DesktopPresenter, PoorNetworkStopsOnlyAnH264ShareOnStateZero) {
  const struct {
    bool h264;
    int state;
    bool stop;
  } rows[] = {{true, 0, true},   {true, 1, false},  {true, 2, false},
              {false, 0, false}, {false, 1, false}, {false, 2, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.h264 ? "h264" : "tile") + " state " + std::to_string(row.state));
    FakeHub hub;
    FakeBoard board;
    DesktopPresenter sender(nullptr, &board, &hub, nullptr,
                            std::make_shared<FakeCapturer>(QImage(8, 8, QImage::Format_RGB32)));
    sender.SetOwner(true);
    sender.SetVistrelMode(row.h264);
    EXPECT_EQ(sender.OnDeskEncCtrl(row.state), row.stop);
  }
}

#include "desktop_test.moc"
