// FrameHandoff: how the hub takes the SDK's composite pictures over and presents them in the wall.
//
// The SDK's video thread hands each composite picture to Push, which never waits: it copies the
// picture into one of two slots (or drops it when both wait to be shown). A consumer thread takes
// each stored picture, pastes the local camera picture into the local member's own tile and the
// speaker icons into the tiles of those speaking, and presents it. A repeat thread presents the
// last picture again, with the current local picture, when no new one came for 80 ms and the user
// holds a video seat, so that the own tile keeps moving.
//
// Threads: Push and TakeLayout on the SDK's video thread; StoreLocalFrame on the camera threads;
// the present function on the consumer and repeat threads (it may block until the picture is on
// screen, but must return once the wall is told to stop presenting); everything else anywhere.
// Stop joins both threads: make the present function return first (VideoWnd::AbortFrames).
#pragma once

#include <QMutex>
#include <QSemaphore>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class FrameHandoff {
 public:
  static constexpr int kMaxWidth = 1920;
  static constexpr int kMaxHeight = 1080;
  static constexpr int kSlotBytes = kMaxWidth * kMaxHeight * 3 / 2;  // 3,110,400
  static constexpr int kMaxTiles = 36;
  static constexpr int kRepeatMs = 80;
  static constexpr int kEntryBytes = 28;

  struct Tile {
    uint16_t routeId = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t x = 0;
    uint16_t y = 0;
  };

  using PresentFn = std::function<void(const uint8_t* data, int width, int height)>;

  FrameHandoff();
  ~FrameHandoff();
  FrameHandoff(const FrameHandoff&) = delete;
  FrameHandoff& operator=(const FrameHandoff&) = delete;

  // Wiring, before StartConsumer.
  void SetPresent(PresentFn fn) { m_present = std::move(fn); }
  // Whether the local user holds a video seat (read on the worker threads).
  void SetSeatQuery(std::function<bool()> fn) { m_seat = std::move(fn); }
  // Called on the consumer thread when a picture is shown because the layout holds the own tile;
  // the hub clears the flag 2 s later (ClearShowLast).
  void SetShowLastScheduler(std::function<void()> fn) { m_scheduleShowLast = std::move(fn); }
  void SetRepeatPeriodMs(int ms) { m_nRepeatMs = ms; }

  // Starts the consumer thread; only the first call does anything.
  void StartConsumer();
  // Ends both threads (for the end of the program and for tests).
  void Stop();

  // Producer. layout: the SDK's zone record or null. False when the picture was dropped (both
  // slots full, or a size that does not fit a slot).
  bool Push(const uint8_t* data, int width, int height, const void* layout);
  // Takes a zone record over: u16 own route id @0, u8 tile count @2, u8 layout mode @3, then
  // 28-byte entries {u16 route id, width, height, x, y}. At most 36 tiles enter the table.
  void TakeLayout(const void* layout);
  // The local camera picture (mirrored). Pictures above 1920 x 1080 or of a wrong length are dropped.
  void StoreLocalFrame(const uint8_t* data, int length, int width, int height);
  // Speaker record: count @0, four u16 route ids @2..9.
  void SetSpeakers(const uint8_t* data, int length);
  // Loads "speak16.png", "speak24.png" and "speak32.png" from the folder; false when one is missing.
  bool LoadSpeakerIcons(const QString& folder);

  void ClearShowLast() { m_bShowLast = false; }
  bool ShowLast() const { return m_bShowLast; }

  // Layout queries (GUI thread).
  int LayoutMode();
  uint16_t OwnRouteId();
  // Index of the first tile that holds (x, y); its route id in *routeId. -1 when none.
  int TileAt(int x, int y, uint16_t* routeId);
  std::vector<Tile> Tiles();
  // Size of the last composite picture pushed (0 x 0 before the first).
  void PictureSize(int* width, int* height) const {
    const int v = m_nPictureSize;
    *width = v >> 16;
    *height = v & 0xFFFF;
  }

  // Counters for tests and logs.
  int Presented() const { return m_nPresented; }
  int Repeated() const { return m_nRepeated; }
  int Dropped() const { return m_nDropped; }
  // The route ids whose tiles get the speaker icon (at most four).
  std::vector<uint16_t> Speakers();

  // Which icon a tile of this width gets: 16, 24 or 32 pixels.
  static int IconSizeFor(int tileWidth);

 private:
  struct FrameSlot {
    std::vector<uint8_t> data;
    int width = 0;
    int height = 0;
    QMutex lock;
  };

  void ConsumerLoop();
  void RepeatLoop();
  void PasteLocal(uint8_t* picture, int width, int height);
  void PasteSpeakers(uint8_t* picture, int width, int height);
  bool SeatHeld() const { return m_seat && m_seat(); }

  FrameSlot m_frameRing[2];
  QSemaphore m_freeSlots{2};
  QSemaphore m_usedSlots{0};
  int m_nWriteIndex = 0;             // producer only
  std::atomic<int> m_nReadIndex{0};  // consumer writes, repeat reads
  std::atomic<bool> m_bAnyPresented{false};

  std::mutex m_newFrameMutex;
  bool m_bNewFrame = false;

  FrameSlot m_localFrame;
  struct OwnTile {
    int x = 0, y = 0, width = 0, height = 0;
    QMutex lock;
    std::vector<uint8_t> scaled;
  } m_ownTile;

  QMutex m_layoutMutex;
  int m_nTileCount = 0;
  Tile m_tiles[kMaxTiles];
  int m_nLayoutMode = 0;
  uint16_t m_ownRouteId = 0;
  std::atomic<bool> m_bShowLast{false};
  std::atomic<int> m_nPictureSize{0};  // width << 16 | height

  std::mutex m_speakerMutex;
  uint8_t m_speakerCount = 0;
  uint16_t m_speakers[4] = {};
  std::vector<uint8_t> m_icon16, m_icon24, m_icon32;

  std::vector<uint8_t> m_repeatBuffer;  // the repeat thread's own copy of the last picture

  PresentFn m_present;
  std::function<bool()> m_seat;
  std::function<void()> m_scheduleShowLast;
  int m_nRepeatMs = kRepeatMs;

  std::atomic<bool> m_bQuit{false};
  std::mutex m_threadMutex;
  std::condition_variable m_quitCv;
  std::thread m_consumer;
  std::thread m_repeat;
  std::atomic<bool> m_bRepeatStarted{false};

  std::atomic<int> m_nPresented{0};
  std::atomic<int> m_nRepeated{0};
  std::atomic<int> m_nDropped{0};
};
