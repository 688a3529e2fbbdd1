// CameraPipeline: the local picture path of the meeting client.
//
// Every picture of the local camera (through Lensor) or of a network camera is brought to I420
// at the size the call SDK asked for, marked with the local user's name, and handed to the sink
// three ways: the mirrored picture to StoreLocalFrame (the user's own tile), the unmirrored one
// to SendVideoFrame (encoded and sent), the mirrored one to UpdatePreviewFrame (the SDK's
// preview). Network pictures are never mirrored. While no camera delivers, a placeholder
// ("Waiting.bmp" with the name) is sent five times a second instead.
//
// How the presenter uses it:
//   CameraPipeline pipe(&sink);                    // sink: VideoInterface + the SDK calls
//   pipe.SetLocalName(name);
//   pipe.SetSendVideoSize(w, h);                   // on emMsgType_SetVideoSize (or the record form)
//   pipe.PostOpening([&] {                         // openings run one after another on a worker
//     auto r = pipe.OpenLocalCamera(CameraInfo::availableCameras()[i], CameraOpenOptions());
//     if (!r.opened) { pipe.BeginPlaceholder(); pipe.StartPlaceholderSender(); }
//   });
//   ... pipe.StopLocalCamera(5000);                // the camera object is deleted only once stopped
//   NetCamera pictures: pipe.SetNetSourceOpen(true); then PresentNetFrame on the receiver thread.
//
// Threads: PresentFrame runs on the camera's capture thread, PresentNetFrame on the network
// receiver's, SetSendVideoSize on the SDK's message thread, the placeholder on its own thread, the
// openings on the opening worker. The sink is called from all of them (never two pictures at once
// from the camera paths; the placeholder may interleave, and camera pictures are dropped while it
// runs). The sink must copy what it keeps: the buffers are reused as soon as a call returns.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "JpegCodec.h"
#include "Lensor.h"
#include "TextOverlay.h"

// The record that tells the call SDK the size of the pictures it gets (message 63).
struct ChangYuvSizeRecord {
  int32_t width;
  int32_t height;
  int32_t zero;
};
static_assert(sizeof(ChangYuvSizeRecord) == 12, "message 63 carries 12 bytes");

class CameraFrameSink {
 public:
  virtual ~CameraFrameSink() = default;
  // VideoInterface::StoreLocalFrame: the picture pasted into the user's own tile.
  virtual void StoreLocalFrame(const unsigned char* data, int length, int width, int height) = 0;
  // VideoInterface::SendVideoFrame: the picture to encode and send; flag is 0.
  virtual void SendVideoFrame(const unsigned char* data, int length, int flag) = 0;
  // TVP_UpdateCameraPreViewFrame.
  virtual void UpdatePreviewFrame(const unsigned char* data, int length) = 0;
  // TVP_SEND_Msg(63, record, 12): the size of the pictures the client delivers from now on.
  virtual void ChangeYuvSize(const ChangYuvSizeRecord& record) = 0;
  // MJPEG decoding gave up (six failures before any success): reopen the camera without MJPEG
  // (ReopenUncompressed). Called on the capture thread; do the reopen elsewhere.
  virtual void MjpegDecodeGaveUp(int selectIndex) {}
};

// How a local camera is opened.
struct CameraOpenOptions {
  bool mjpeg = true;                     // ask for MJPEG in the first pass
  bool secondPassOnly = false;           // only the pass without MJPEG (the reopen after MJPEG failed)
  bool sizeMessageOnSecondPass = false;  // tell the SDK the size when the second pass accepts
  bool keepFrameBuffer = false;          // resize the frame buffer without emptying it
  int pauseBeforeStartMs = 0;            // wait after sizing, before pictures are registered
  long eventWindow = 0;                  // native window that device events concern
};

struct CameraOpenResult {
  bool opened = false;  // a size was accepted and the capture started
  int width = 0;        // the accepted ladder entry
  int height = 0;
  bool secondPass = false;
  int lensorResult = 0;  // what SetViewFinderResolution answered for the accepted entry
};

class CameraPipeline {
 public:
  explicit CameraPipeline(CameraFrameSink* sink);
  ~CameraPipeline();  // stops the placeholder, the opening worker and the camera
  CameraPipeline(const CameraPipeline&) = delete;
  CameraPipeline& operator=(const CameraPipeline&) = delete;

  // The capture sizes tried, in order.
  static constexpr int kLadder[4][2] = {{1920, 1080}, {1280, 720}, {800, 600}, {640, 480}};
  // The last entry of every camera list: "do not capture".
  static QString NoCaptureEntry();
  // Device names of the cameras attached now, then NoCaptureEntry().
  static QStringList CameraNames();

  // --- sizes and name ---
  // The size the SDK asked for. Sizes that are odd, not positive or above 1920 x 1080 are
  // refused (false, nothing changes). Confirms the size to the SDK through ChangeYuvSize.
  bool SetSendVideoSize(int width, int height);
  // The SDK's size record: width at byte 12, height at byte 16. A null or short record is ignored.
  bool SetSendVideoSizeRecord(const void* record, int length);
  bool HasSendVideoSize() const { return m_bSetVideoSize; }
  void SendVideoSize(int* width, int* height) const;
  void SetLocalName(const QString& name);
  void SetSelectIndex(int index) { m_nSelectIndex = index; }

  // --- frame entries ---
  // The local camera's frame callback (registered by OpenLocalCamera). fourcc as Lensor gives it.
  void PresentFrame(unsigned char* data, int length, unsigned long fourcc);
  // A network camera's I420 picture of width x height.
  void PresentNetFrame(const unsigned char* data, int length, int width, int height);

  // --- local camera ---
  // Opens the camera with the size ladder (see CameraOpenOptions). Fails when a camera object
  // still exists (stop it first). While it runs, local pictures are dropped.
  CameraOpenResult OpenLocalCamera(const CameraInfo& info, const CameraOpenOptions& options);
  // Stops the local camera: StartStop, then polls every pollMs until stopped or timeoutMs passed.
  // The camera object is deleted only once it has stopped; false (and the object kept) on a
  // time-out. True when there was no camera. Never call it on a thread the sink waits for (the GUI
  // thread, when the sink presents pictures with a blocking queued call): post it with PostOpening.
  bool StopLocalCamera(int timeoutMs = 5000, int pollMs = 100);
  // After MJPEG gave up: stop the camera (10 s at most) and open `info` again without MJPEG. Local
  // pictures are taken again afterwards, also when the camera did not stop or did not reopen.
  CameraOpenResult ReopenUncompressed(const CameraInfo& info, long eventWindow = 0,
                                      int stopTimeoutMs = 10000);
  bool HasCamera() const;
  // True when the open camera is the one a removal took away.
  bool CameraLost();
  void CaptureSize(int* width, int* height) const;
  bool MjpegGaveUp() const { return m_bMJPGToI420Flag; }
  // Pictures the camera delivered while the last open was still under way (dropped unseen).
  int DroppedWhileOpening() const { return m_nDroppedWhileOpening; }
  // The reopen after MJPEG gave up did not happen: local pictures are taken again.
  void ClearMjpegGaveUp() { m_bMJPGToI420Flag = false; }

  // Where the name goes on a w x h picture: the text's top-left corner and its width (the band
  // behind it reaches kNamePad further on every side). Width 0 when it does not fit.
  struct NamePlace {
    int x = 0, y = 0, width = 0;
  };
  static constexpr int kNameMargin = 8;
  static constexpr int kNamePad = 4;
  // The text's top edge lies a kNameTopDivisor-th of the picture height below the top.
  static constexpr int kNameTopDivisor = 10;
  static NamePlace NamePlaceFor(const QByteArray& overlayBytes, int w, int h);

  // Runs openings and closings one after another on a worker thread of their own.
  void PostOpening(std::function<void()> fn);
  // Waits until every posted opening has run; false after timeoutMs.
  bool WaitOpeningsIdle(int timeoutMs);

  // --- network source ---
  // A network stream is being opened: its pictures are dropped meanwhile.
  void SetNetOpening(bool opening) { m_bNetOpening = opening; }
  // A network connection exists (its pictures are taken).
  void SetNetSourceOpen(bool open) { m_bNetSourceOpen = open; }

  // --- placeholder ---
  // Marks the placeholder as running: camera pictures are dropped from now on.
  void BeginPlaceholder();
  // Starts sending the placeholder every 200 ms (video meetings only; the caller decides).
  void StartPlaceholderSender();
  // Stops the placeholder: camera pictures are taken again. Waits only for a placeholder picture
  // being handed out at that moment (never for the sender's 200 ms sleep).
  void StopPlaceholder();
  bool PlaceholderActive() const { return m_bPlaceholder; }
  // One placeholder picture now (what the sender does every 200 ms).
  void SendPlaceholderOnce();
  // The picture file; "Waiting.bmp" in the working folder by default.
  void SetWaitingPicturePath(const QString& path);
  void SetPlaceholderPeriodMs(int ms) { m_nPlaceholderPeriodMs = ms; }

 private:
  bool Gate(const char* source);
  void Deliver(int srcWidth, int srcHeight, bool mirror);
  void DrawName(uint8_t* picture, int w, int h);
  void PlaceholderLoop();

  CameraFrameSink* m_pSink;

  // Camera object and its size.
  std::unique_ptr<Lensor> m_pCamera;
  mutable std::mutex m_cameraMutex;  // guards m_pCamera's existence
  int m_nCaptureWidth = 1920;
  int m_nCaptureHeight = 1080;

  // Sizes.
  mutable std::mutex m_sizeMutex;  // send width and height
  int m_nSendWidth = 0;
  int m_nSendHeight = 0;
  std::atomic<bool> m_bSetVideoSize{false};

  // Buffers, all allocated once (or when the size changes).
  std::mutex m_frameMutex;        // one picture at a time; taken before m_sizeMutex
  std::vector<uint8_t> m_frame;   // camera picture, I420 at the capture size (room for 1920x1080)
  std::vector<uint8_t> m_send;    // scaled, unmirrored picture at the send size
  std::vector<uint8_t> m_mirror;  // mirrored picture at the send size
  std::vector<uint8_t> m_wide;    // 1068 x 600 black canvas for 800 x 600 pictures
  std::vector<uint8_t> m_narrow;  // 854 x 480 black canvas for 640 x 480 pictures
  std::vector<uint8_t> m_odd;     // 960 x 576 picture of the one odd camera format
  JpegCodec m_jpeg;
  TextOverlay m_overlay;

  // Name, as GB2312 bytes for the overlay (empty: nothing is drawn).
  std::mutex m_nameMutex;
  QString m_name;
  QByteArray m_nameBytes;

  // Flags read by the frame paths.
  std::atomic<bool> m_bVideoInitFlag{false};
  std::atomic<int> m_nDroppedWhileOpening{0};
  std::atomic<bool> m_bNetOpening{false};
  std::atomic<bool> m_bNetSourceOpen{false};
  std::atomic<bool> m_bMJPGToI420Flag{false};
  std::atomic<bool> m_bFirstMjpeg{true};
  std::atomic<bool> m_bPlaceholder{false};
  std::atomic<int> m_nSelectIndex{-1};
  int m_nMjpegFailures = 0;  // consecutive, capture thread only
  std::atomic<uint32_t> m_nLastTick{0};
  std::atomic<bool> m_bLoggedNetScale{false};

  // Opening worker.
  std::mutex m_openMutex;
  std::condition_variable m_openCv;
  std::deque<std::function<void()>> m_openings;
  bool m_bOpenBusy = false;
  bool m_bOpenQuit = false;
  std::thread m_openThread;

  // Placeholder sender.
  std::mutex m_phMutex;
  std::condition_variable m_phCv;
  bool m_bPhRun = false;
  bool m_bPhQuit = false;
  std::atomic<bool> m_bPhWanted{false};
  std::mutex m_phSendMutex;  // held by the sender while it hands a picture out
  std::thread m_phThread;
  std::mutex m_phBufferMutex;
  std::vector<uint8_t> m_placeholder;
  QString m_waitingPath = QStringLiteral("Waiting.bmp");
  int m_nPlaceholderPeriodMs = 200;
};
