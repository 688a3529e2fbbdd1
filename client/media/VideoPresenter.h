// VideoPresenter: the presenter of the local camera and of the video wall's place on the screen.
//
// It owns the camera pipeline (local camera, synthetic where none is attached, or the placeholder
// picture while the camera is off) and hands its pictures to the hub (VideoInterface) and the
// SDK. Requests that arrive on the SDK's threads become GUI work through one pattern: a signal
// with a delay in milliseconds reaches a slot that starts a timer; the timer's slot stops it and
// does the work (seat, camera stop, placeholder start, layout and wall position changes).
//
// Threads: the object lives on the GUI thread; signals may be emitted anywhere (queued delivery).
// SetSendVideoSize runs on the SDK's message thread; PresentRemoteFrame on the hub's frame threads.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "CameraPipeline.h"
#include "CurSpeakerInfo.h"
#include "MeetingCodes.h"
#include "SeatState.h"

class AudioWnd;
class NetCamera;
class ScreenBgWnd;
class TvpAdapter;
class VideoInterface;
class VideoWnd;

// The screens the placement works with (taken from the desktop unless a test gives them).
struct VideoScreens {
  int count = 1;
  QRect first;    // the first screen's geometry
  QSize desktop;  // the whole desktop's size (for the scale)
  static VideoScreens Primary();
};

// The deferred actions' timers. The default runs QTimers on the GUI thread; tests give their own
// and fire the timers by hand.
class VideoTimerSource {
 public:
  enum Id {
    MaxPosition,
    OriPosition,
    LocalMaxPosition,
    LocalMinPosition,
    ReCameraInit,
    ChangVCount,
    ChangLocal,
    CheckGetDeskRec,
    Assign,
    CameraStop,
    DummyBMP,
    VideoVisible,
    VideoOpacity,
    kCount
  };
  virtual ~VideoTimerSource() = default;
  virtual void Start(int id, int ms) = 0;
  virtual void Stop(int id) = 0;
  virtual bool IsActive(int id) = 0;
  std::function<void(int)> onTimeout;  // set by the presenter
};

class VideoPresenter : public QObject, private CameraFrameSink {
  Q_OBJECT
 public:
  VideoPresenter(VideoInterface* video, QObject* parent = nullptr,
                 const VideoScreens& screens = VideoScreens::Primary(),
                 std::unique_ptr<VideoTimerSource> timers = nullptr);
  ~VideoPresenter() override;

  // Wiring.
  void SetVideoWindow(VideoWnd* wall);
  void SetBackgroundWnd(ScreenBgWnd* bg) { m_pBackground = bg; }
  void SetTvpAdapter(std::shared_ptr<TvpAdapter> adapter);
  // The meeting's media type (a corvane::meeting::MeetingKind); a video meeting when not given.
  void SetMediaTypeQuery(std::function<int()> fn) { m_mediaType = std::move(fn); }
  void SetZovavirCodeWnd(QObject* wnd) { m_pZovavirCodeWnd = wnd; }
  // The meeting's theme for the audio-only view; empty when not given.
  void SetThemeQuery(std::function<QString()> fn) { m_theme = std::move(fn); }
  // Builds a new audio-only view (the previous one goes) fed by AddMember, DelMember and
  // updateSpeakerIcon, and hides the background window.
  void InitAudioWnd(ScreenBgWnd* bg);
  AudioWnd* GetAudioWnd() const;

  // Camera.
  bool LensorStart();
  void LensorStop();
  void StartDummyBMPSync();
  void StopDummyBMPSync();
  // Switches to local camera `index` (the camera popup's choice); the name is not used.
  bool InitCamera(const QString& name, int index);
  void SetSendVideoSize(const void* record, int length);
  void SetLocalName(const QString& name);
  QString LocalName() const { return m_localName; }
  CameraPipeline& Pipeline() { return *m_pPipe; }

  // The tool bar's camera controls: which local and which network camera is chosen, whether a
  // camera is open, and the network camera as the source (both opening and closing run on the
  // pipeline's opening worker, never on the GUI thread).
  bool IsCameraOpen() const { return m_bCameraOpen; }
  int GetSelectIndex() const { return m_nSelectIndex; }
  int GetSelectNetIndex() const { return m_nSelectNetIndex; }
  void SetSelectNetIndex(int index) { m_nSelectNetIndex = index; }
  void ClearStartFlag() { m_bStartGuard = false; }
  // The saved network camera `index` becomes the source (the camera list's choice); switching to
  // the camera already open does nothing. A camera that does not connect leaves the placeholder.
  // The device list is not used.
  bool InitCameraSelect(const QStringList& devices, int index);
  // Closes the network stream; with a seat the placeholder follows.
  void NetCameraStop();
  // Disconnects the open stream and deletes the connection (opening worker or GUI thread).
  bool StopNetCamera();
  bool IsNetCameraOpen() const { return m_bNetCameraOpen; }
  // 1 while a network camera is the chosen source, 0 for a local camera.
  int IsNetCameraActive() const { return m_nNetActive; }
  // The network camera whose stream is open; -1 when none.
  int GetNetOpenIndex() const { return m_nNetOpenIndex; }
  // Saved network cameras when the presenter was made.
  int NetCameraCount() const { return m_nNetCount; }
  int CameraTotal() const { return m_nCameraTotal; }
  bool IsAssigned() const { return m_seat->shown; }

  // Seat, counts and flags.
  // The seat, in the SeatState the hub shares (ShareSeat, right after construction); the wall
  // given to SetVideoWindow reads the same one.
  void ShareSeat(corvane::hub::SeatStatePtr seat);
  void SetAssignFlag(bool assigned) { m_seat->shown = assigned; }
  void SetAssign(bool assigned);
  void SetVideoCount(int count, bool localShow);
  int GetVideoCount() const { return m_nVideoCount; }
  void SetLocalVideoWin(bool a, bool b, bool apply);
  void SetLocalShow(bool show);
  void SetFullScreenFlag(bool full);
  bool GetFullScreenFlag() const { return m_bFullScreen; }
  void SetHostFlag(bool host) { m_bHost = host; }
  int SetAudioWndVisible(bool on);
  void SetVideoWindowOpacity(double opacity);
  void SetVideoWindowOpaque(bool on);
  void SetGetDeskRecFlag(bool) {}

  // The wall.
  void PresentRemoteFrame(const unsigned char* data, int width, int height);
  int TrimVideoWindows(int count);
  void ClearVideoWindow(int id);
  void SetVideoVisible(int id, bool visible);

  // Placement tables (one screen): the maximised rectangle for n videos with fit unit u, and the
  // nudge factor of the first of the two geometry settings; the normal (small) rectangle.
  static QRect MaxRect(int n, double unit, double* nudge);
  static QRect OriRect(int n, const QRect& screen, double scaleX, double scaleY, double unit);

  VideoTimerSource* Timers() { return m_pTimers.get(); }

  // Cameras coming and going. The presenter watches the camera library's device events from the
  // moment the wall is handed over and raises the wall's new_insert_capture / re_insert_capture
  // on the GUI thread. The prompt asks the user (text, accept text, reject text) and answers true
  // when accepted; the default is the program's modal message box.
  using DevicePrompt = std::function<bool(const QString& text, const QString& accept, const QString& reject)>;
  void SetDevicePrompt(DevicePrompt prompt) { m_prompt = std::move(prompt); }
  bool NoCameraFlag() const { return m_bNoCamera; }
  bool CameraOpenFlag() const { return m_bCameraOpen; }

 signals:
  void DummyBMP();
  void OriPosition(int ms);
  void MaxPosition(int ms);
  void AssignSignal(int ms);
  void CameraStopSianal(int ms);
  void DummyBMPSianal(int ms);
  void emitSetVideoVislble(int ms);
  void LocalMinPosition(int ms);
  void LocalMaxPosition(int ms);
  void ChangVideoCount(int ms, int count, bool fullScreen, bool localShow);
  void ChangeLocalVideo(int ms, bool local, bool admin);
  void CameraInitFlag(int index, QString name, bool flag);
  // The audio-only view's feed (emitted on the SDK's event thread in audio-only meetings; the view
  // gets its own copies of the avatar address and the record).
  void AddMember(bool bDefaultPhoto, QByteArray avatar, QString strNumber, QString strName, ushort usRouteID,
                 bool bIsAdmin, bool bCanDrop);
  void DelMember(QString strNumber);
  void updateSpeakerIcon(CurSpeakerIdInfo_S speakerInfo);

 public slots:
  void onStartMaxTime(int ms) { m_pTimers->Start(VideoTimerSource::MaxPosition, ms); }
  void onStartOriTime(int ms) { m_pTimers->Start(VideoTimerSource::OriPosition, ms); }
  void onStartLocalMaxTime(int ms) { m_pTimers->Start(VideoTimerSource::LocalMaxPosition, ms); }
  void onStartLocalMinTime(int ms) { m_pTimers->Start(VideoTimerSource::LocalMinPosition, ms); }
  void onTimerReCameraInit(int index, QString name, bool flag);
  void onDynamicLayout(int ms, int count, bool fullScreen, bool localShow);
  void onChangeLocalVideo(int ms, bool local, bool admin);
  void onStartAssignSignalTime(int ms) { m_pTimers->Start(VideoTimerSource::Assign, ms); }
  void onStartCameraStopTime(int ms) { m_pTimers->Start(VideoTimerSource::CameraStop, ms); }
  void onStartDummyBMPTime(int ms) { m_pTimers->Start(VideoTimerSource::DummyBMP, ms); }
  void onSetVideoVislbleTime(int ms) { m_pTimers->Start(VideoTimerSource::VideoVisible, ms); }
  void onStartDummyBMPSync() { StartDummyBMPSync(); }

  void onTimerSetVideoMaxPosition();
  void onTimerSetVideoOriPosition();
  void onTimerSetVideoLocalMaxPosition();
  void onTimerSetVideoLocalMinPosition();
  void ReInitCamera();
  // The wall's device signals.
  void onNewInsertCapture();
  void onReInsertCapture();

 private:
  // CameraFrameSink.
  void StoreLocalFrame(const unsigned char* data, int length, int width, int height) override;
  void SendVideoFrame(const unsigned char* data, int length, int flag) override;
  void UpdatePreviewFrame(const unsigned char* data, int length) override;
  void ChangeYuvSize(const ChangYuvSizeRecord& record) override;
  void MjpegDecodeGaveUp(int selectIndex) override;

  void OnTimeout(int id);
  int MediaType() const { return m_mediaType ? m_mediaType() : corvane::meeting::kVideoMeeting; }
  void ShowBackground(bool show);
  void OpenSelected();
  void OpenNetCamera(int index);

  VideoInterface* m_pVideo;
  std::unique_ptr<CameraPipeline> m_pPipe;
  std::unique_ptr<VideoTimerSource> m_pTimers;
  QPointer<VideoWnd> m_pWall;
  std::atomic<VideoWnd*> m_pFrameWall{nullptr};  // the wall as the frame threads see it
  QPointer<ScreenBgWnd> m_pBackground;
  QPointer<QObject> m_pZovavirCodeWnd;
  QPointer<AudioWnd> m_pAudioWnd;
  std::function<QString()> m_theme;
  std::shared_ptr<TvpAdapter> m_pTvpAdapter;
  std::function<int()> m_mediaType;

  VideoScreens m_screens;
  double m_dUnit = 0;
  double m_dScaleX = 1, m_dScaleY = 1;

  int m_nVideoCount = 0;
  int m_nLastLayoutCount = -1;
  std::atomic<bool> m_bFullScreen{true};
  bool m_bLocalShow = false;
  bool m_bHost = false;
  bool m_bFirstLayout = true;
  corvane::hub::SeatStatePtr m_seat = std::make_shared<corvane::hub::SeatState>();
  std::atomic<bool> m_bStartGuard{false};
  std::atomic<bool> m_bCameraOpen{false};
  std::atomic<int> m_nSelectIndex{-1};
  std::atomic<int> m_nSelectNetIndex{-1};
  std::atomic<bool> m_bNetCameraOpen{false};
  int m_nCameraTotal = 0;
  QStringList m_names;
  QString m_localName;
  // Network cameras: the connection is made, closed and deleted on the pipeline's worker (and by
  // StopNetCamera under m_netMutex).
  std::mutex m_netMutex;
  std::unique_ptr<NetCamera> m_pNetCamera;
  std::atomic<int> m_nNetOpenIndex{-1};
  std::atomic<int> m_nNetActive{0};
  int m_nNetCount = 0;
  bool m_bPlaceholderSending = false;
  std::atomic<bool> m_bNoCamera{false};
  DevicePrompt m_prompt;
  std::unique_ptr<LensorDeviceMonitor> m_pDeviceMonitor;
};
