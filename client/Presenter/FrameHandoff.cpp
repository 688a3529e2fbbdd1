/*
 * Passes pictures from a producer that must not wait to a consumer that may block while
 * presenting. Two semaphores count the free and the filled slots, so the producer and the consumer
 * never work on the same slot, and each slot's lock covers the repeat thread's extra read. Layout,
 * local picture and speakers are kept apart from the slots, each under its own lock, and are
 * merged into a picture only just before it is shown. Stop raises the quit flag, wakes both
 * threads and joins them.
 */
#include "FrameHandoff.h"

#include <pthread.h>

#include <QImage>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "FrameHelpers.h"

namespace {

// Sizes must be even because I420 stores colour at half the width and height; width * height * 3 /
// 2 is then exact. The upper limits keep a picture within kSlotBytes.
bool FitsSlot(int width, int height) {
  return width > 0 && height > 0 && (width % 2) == 0 && (height % 2) == 0 &&
         width <= FrameHandoff::kMaxWidth && height <= FrameHandoff::kMaxHeight;
}

// A w x h rectangle at (x, y) that I420Paste may write into a W x H picture.
bool InsidePicture(int x, int y, int w, int h, int W, int H) {
  // An odd position or size would fall between two colour samples. The sums are compared with the
  // picture size, so a rectangle may touch the right or bottom edge but not cross it.
  return w > 0 && h > 0 && x >= 0 && y >= 0 && x + w <= W && y + h <= H && (x % 2) == 0 && (y % 2) == 0 &&
         (w % 2) == 0 && (h % 2) == 0;
}

// Copies the bytes because a field in a record need not be aligned for a uint16_t read. The value
// is taken in the machine's byte order.
uint16_t ReadU16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

}  // namespace

// All five picture buffers get their full size once, about 15.5 MB together, so that taking a
// picture over later needs no allocation.
FrameHandoff::FrameHandoff() {
  for (auto& slot : m_frameRing)
    slot.data.resize(kSlotBytes);
  m_localFrame.data.resize(kSlotBytes);
  m_ownTile.scaled.resize(kSlotBytes);
  m_repeatBuffer.resize(kSlotBytes);
}

FrameHandoff::~FrameHandoff() {
  Stop();
}

int FrameHandoff::IconSizeFor(int tileWidth) {
  // The limits belong to the smaller icon: 480 gives 16, 481 and 1280 give 24, 1281 gives 32.
  if (tileWidth > 1280) return 32;
  if (tileWidth <= 480) return 16;
  return 24;
}

void FrameHandoff::StartConsumer() {
  std::lock_guard<std::mutex> lock(m_threadMutex);
  // The quit flag is never cleared, so a handoff that was stopped cannot be started again.
  if (m_consumer.joinable() || m_bQuit) return;
  m_consumer = std::thread([this] {
    pthread_setname_np(pthread_self(), "frame-consumer");
    ConsumerLoop();
  });
}

void FrameHandoff::Stop() {
  {
    // The flag is set under the mutex the repeat thread waits with, so its wake-up cannot fall
    // between its test and its sleep. It also keeps Push from starting the repeat thread
    // afterwards.
    std::lock_guard<std::mutex> lock(m_threadMutex);
    m_bQuit = true;
  }
  m_quitCv.notify_all();
  m_usedSlots.release();  // wakes the consumer
  // Joined without the mutex, which the repeat thread needs to leave its wait. A second call, such
  // as the destructor's after an explicit Stop, finds nothing left to join.
  if (m_consumer.joinable()) m_consumer.join();
  if (m_repeat.joinable()) m_repeat.join();
}

// ---- producer ---------------------------------------------------------------------------------

bool FrameHandoff::Push(const uint8_t* data, int width, int height, const void* layout) {
  // Taken before the picture is checked, so a new layout counts even when its picture is dropped.
  if (layout != nullptr) TakeLayout(layout);
  if (data == nullptr || !FitsSlot(width, height)) {
    ++m_nDropped;
    return false;
  }
  // Both numbers share one atomic value, so a reader cannot get the width of one picture with the
  // height of another. 1280 x 720 is stored as 1280 << 16 | 720. It is set even if the picture is
  // dropped for want of a slot.
  m_nPictureSize = width << 16 | height;
  if (!m_freeSlots.tryAcquire(1)) {  // both slots wait: the newest picture is lost
    ++m_nDropped;
    return false;
  }
  FrameSlot& slot = m_frameRing[m_nWriteIndex];
  {
    // Only the repeat thread can hold this lock, and only for a copy.
    QMutexLocker locker(&slot.lock);
    slot.width = width;
    slot.height = height;
    std::memcpy(slot.data.data(), data, static_cast<size_t>(width) * height * 3 / 2);
  }
  m_nWriteIndex = (m_nWriteIndex + 1) % 2;
  // Released only after the copy is complete; the consumer may take the slot from this moment on.
  m_usedSlots.release();
  {
    std::lock_guard<std::mutex> lock(m_newFrameMutex);
    m_bNewFrame = true;
  }
  // The exchange lets just one call start the thread, and only once a first picture has been
  // stored.
  if (!m_bRepeatStarted.exchange(true)) {
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (!m_bQuit)
      m_repeat = std::thread([this] {
        pthread_setname_np(pthread_self(), "frame-repeat");
        RepeatLoop();
      });
  }
  return true;
}

void FrameHandoff::TakeLayout(const void* layout) {
  if (layout == nullptr) return;
  const auto* rec = static_cast<const uint8_t*>(layout);
  const uint16_t own = ReadU16(rec);
  const int count = rec[2];
  const int mode = rec[3];
  // Both locks are held so that the own tile and the tile table change together. Code that needs
  // both must take them in this order to avoid a deadlock.
  QMutexLocker ownLock(&m_ownTile.lock);
  QMutexLocker layoutLock(&m_layoutMutex);
  // Cleared first: if the new layout has no own tile, the zero size makes PasteLocal do nothing.
  m_ownTile.x = m_ownTile.y = m_ownTile.width = m_ownTile.height = 0;
  m_nTileCount = count < kMaxTiles ? count : kMaxTiles;
  m_nLayoutMode = mode;
  m_ownRouteId = own;
  bool showLast = false;
  for (int i = 0; i < m_nTileCount; ++i) {
    // Entries follow the 4-byte head, so entry 2 starts at 4 + 2 * 28 = 60. Only the first ten
    // bytes of each are read.
    const uint8_t* e = rec + 4 + i * kEntryBytes;
    Tile t;
    t.routeId = ReadU16(e);
    t.width = ReadU16(e + 2);
    t.height = ReadU16(e + 4);
    t.x = ReadU16(e + 6);
    t.y = ReadU16(e + 8);
    if (t.routeId == own) {
      m_ownTile.x = t.x;
      m_ownTile.y = t.y;
      m_ownTile.width = t.width;
      m_ownTile.height = t.height;
      showLast = true;
    }
    m_tiles[i] = t;
  }
  m_bShowLast = showLast;
}

void FrameHandoff::StoreLocalFrame(const uint8_t* data, int length, int width, int height) {
  // FitsSlot comes first and bounds the product, so the length test cannot overflow. A 640 x 360
  // picture must have 345,600 bytes.
  if (data == nullptr || !FitsSlot(width, height) || length != width * height * 3 / 2) return;
  QMutexLocker locker(&m_localFrame.lock);
  std::memcpy(m_localFrame.data.data(), data, static_cast<size_t>(length));
  m_localFrame.width = width;
  m_localFrame.height = height;
}

void FrameHandoff::SetSpeakers(const uint8_t* data, int length) {
  // Ten bytes are the count, one skipped byte and four ids of two bytes each. The count is stored
  // as received, so readers must limit it to four.
  if (data == nullptr || length < 10) return;
  std::lock_guard<std::mutex> lock(m_speakerMutex);
  m_speakerCount = data[0];
  for (int i = 0; i < 4; ++i)
    m_speakers[i] = ReadU16(data + 2 + 2 * i);
}

std::vector<uint16_t> FrameHandoff::Speakers() {
  std::lock_guard<std::mutex> lock(m_speakerMutex);
  return std::vector<uint16_t>(m_speakers, m_speakers + (m_speakerCount < 4 ? m_speakerCount : 4));
}

bool FrameHandoff::LoadSpeakerIcons(const QString& folder) {
  bool ok = true;
  // One failed icon does not stop the others. An icon left empty is skipped later by
  // PasteSpeakers.
  auto load = [&](const char* name, int size, std::vector<uint8_t>* out) {
    QImage image(folder + "/" + name);
    if (image.isNull()) {
      ok = false;
      return;
    }
    // Transparent pixels become the tile's black.
    QImage flat(image.size(), QImage::Format_ARGB32);
    flat.fill(Qt::black);
    {
      QImage src = image.convertToFormat(QImage::Format_ARGB32);
      for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x) {
          const QRgb p = src.pixel(x, y);
          const int a = qAlpha(p);
          // Each colour is weighted by its alpha, which mixes it with black: red 200 at alpha 128
          // becomes 200 * 128 / 255 = 100.
          flat.setPixel(x, y, qRgb(qRed(p) * a / 255, qGreen(p) * a / 255, qBlue(p) * a / 255));
        }
    }
    QImage bgr = flat.scaled(size, size).convertToFormat(QImage::Format_BGR888);
    out->assign(static_cast<size_t>(size) * size * 3 / 2, 0);
    if (BitmapToI420(bgr.constBits(), size, size, bgr.bytesPerLine(), out->data()) != 1) {
      out->clear();
      ok = false;
    }
  };
  load("speak16.png", 16, &m_icon16);
  load("speak24.png", 24, &m_icon24);
  load("speak32.png", 32, &m_icon32);
  return ok;
}

// ---- layout queries ---------------------------------------------------------------------------

int FrameHandoff::LayoutMode() {
  QMutexLocker lock(&m_layoutMutex);
  return m_nLayoutMode;
}

uint16_t FrameHandoff::OwnRouteId() {
  QMutexLocker lock(&m_layoutMutex);
  return m_ownRouteId;
}

int FrameHandoff::TileAt(int x, int y, uint16_t* routeId) {
  QMutexLocker lock(&m_layoutMutex);
  for (int i = 0; i < m_nTileCount; ++i) {
    const Tile& t = m_tiles[i];
    // The right and bottom edges are excluded, so a tile at x 0 with width 640 ends at 639 and x
    // 640 belongs to its neighbour.
    if (t.x <= x && x < t.x + t.width && t.y <= y && y < t.y + t.height) {
      if (routeId) *routeId = t.routeId;
      return i;
    }
  }
  return -1;
}

std::vector<FrameHandoff::Tile> FrameHandoff::Tiles() {
  QMutexLocker lock(&m_layoutMutex);
  return std::vector<Tile>(m_tiles, m_tiles + m_nTileCount);
}

// ---- pasting ----------------------------------------------------------------------------------

void FrameHandoff::PasteLocal(uint8_t* picture, int width, int height) {
  // Held to the end because the consumer and repeat threads share the scaled buffer. The local
  // picture's lock is held only while scaling, so the camera threads can store the next picture
  // during the paste.
  QMutexLocker ownLock(&m_ownTile.lock);
  const int x = m_ownTile.x, y = m_ownTile.y, w = m_ownTile.width, h = m_ownTile.height;
  if (w <= 0 || h <= 0) return;
  if (!InsidePicture(x, y, w, h, width, height)) return;
  {
    QMutexLocker localLock(&m_localFrame.lock);
    if (m_localFrame.width <= 0 || m_localFrame.height <= 0) return;  // no local picture yet
    // Kept in proportion, as the server places every member's picture in its tile.
    if (I420ScaleFitTo(m_localFrame.data.data(), m_localFrame.width, m_localFrame.height, m_ownTile.scaled.data(),
                       w, h) != 0)
      return;
  }
  I420Paste(picture, width, height, m_ownTile.scaled.data(), w, h, x, y);
}

void FrameHandoff::PasteSpeakers(uint8_t* picture, int width, int height) {
  uint8_t count;
  uint16_t speakers[4];
  {
    // Copied out so that the speaker lock is not held during the pasting.
    std::lock_guard<std::mutex> lock(m_speakerMutex);
    count = m_speakerCount < 4 ? m_speakerCount : 4;
    std::memcpy(speakers, m_speakers, sizeof(speakers));
  }
  if (count == 0) return;
  QMutexLocker lock(&m_layoutMutex);
  int given = 0;
  for (int i = 0; i < m_nTileCount && given < count; ++i) {
    const Tile& t = m_tiles[i];
    bool speaking = false;
    for (int k = 0; k < count; ++k)
      speaking = speaking || t.routeId == speakers[k];
    if (!speaking) continue;
    // Counts every matching tile, even one that gets no icon, so the search can end once as many
    // tiles as speakers were found.
    ++given;
    const int size = IconSizeFor(t.width);
    const std::vector<uint8_t>& icon = size == 32 ? m_icon32 : (size == 16 ? m_icon16 : m_icon24);
    // The icon's corner lies 40 pixels in from the tile's right and bottom edges. A 640 x 360 tile
    // at (640, 0) gets its 24-pixel icon at (1240, 320), which leaves 16 pixels on both sides.
    const int x = t.x + t.width - 40, y = t.y + t.height - 40;
    // A tile too small for the icon's place gets none.
    if (icon.empty() || t.width < 40 || t.height < 40 || !InsidePicture(x, y, size, size, width, height))
      continue;
    I420Paste(picture, width, height, icon.data(), size, size, x, y);
  }
}

// ---- worker threads ---------------------------------------------------------------------------

void FrameHandoff::ConsumerLoop() {
  for (;;) {
    m_usedSlots.acquire();
    // Checked before a slot is touched, because Stop releases the semaphore without filling one.
    // Pictures still waiting are then not shown.
    if (m_bQuit) return;
    const int index = m_nReadIndex;
    FrameSlot& slot = m_frameRing[index];
    {
      QMutexLocker locker(&slot.lock);
      if (SeatHeld()) {
        PasteLocal(slot.data.data(), slot.width, slot.height);
      } else if (m_bShowLast) {
        if (m_scheduleShowLast) m_scheduleShowLast();
        PasteLocal(slot.data.data(), slot.width, slot.height);
      }
      PasteSpeakers(slot.data.data(), slot.width, slot.height);
      if (m_present) m_present(slot.data.data(), slot.width, slot.height);
    }
    ++m_nPresented;
    m_bAnyPresented = true;
    // Moved on before the slot is given back. The repeat thread finds the last presented slot from
    // this index.
    m_nReadIndex = (index + 1) % 2;
    m_freeSlots.release();
  }
}

void FrameHandoff::RepeatLoop() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_threadMutex);
      // Serves as both timer and exit: a timeout goes on with the loop, the quit flag ends it at
      // once.
      if (m_quitCv.wait_for(lock, std::chrono::milliseconds(m_nRepeatMs), [this] { return m_bQuit.load(); }))
        return;
    }
    {
      std::lock_guard<std::mutex> lock(m_newFrameMutex);
      // Each new picture cancels one repeat. With ticks at 80, 160 and 240 ms, a picture at 90
      // makes the tick at 160 skip, and the one at 240 may repeat it.
      const bool fresh = m_bNewFrame;
      m_bNewFrame = false;
      if (fresh) continue;
    }
    if (!SeatHeld() || !m_bAnyPresented) continue;
    FrameSlot& slot = m_frameRing[(m_nReadIndex + 1) % 2];  // the one presented last
    int width, height;
    {
      QMutexLocker locker(&slot.lock);
      width = slot.width;
      height = slot.height;
      // A slot that was never filled has size zero. The index can still point to one for a moment
      // after the very first picture is presented.
      if (width <= 0 || height <= 0) continue;
      // Works on a copy so that the slot is not locked while the present function blocks, which
      // would hold up Push.
      std::memcpy(m_repeatBuffer.data(), slot.data.data(), static_cast<size_t>(width) * height * 3 / 2);
    }
    PasteLocal(m_repeatBuffer.data(), width, height);
    if (m_present) m_present(m_repeatBuffer.data(), width, height);
    ++m_nRepeated;
  }
}
