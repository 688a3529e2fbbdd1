/*
 * Runs the local camera of a meeting member and places the window that shows the videos. A seat
 * change enters through SetAssign, which starts or stops the camera; openings are posted to the
 * camera pipeline and report back to the GUI thread, while pictures return through the frame sink
 * methods. Count and layout changes travel as signals to onDynamicLayout, and timers then lead
 * through OnTimeout to the placement methods. The selected index, the camera-open flag and the
 * seat's shown flag are shared by the posted openings and the GUI side. ShareSeat must supply a
 * seat before the camera is started.
 */
#include "VideoPresenter.h"

#include <QDesktopWidget>
#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>
#include <QThread>
#include <algorithm>
#include <cstdio>

#include "AudioWnd.h"
#include "GuiThread.h"
#include "MeetingCodes.h"
#include "MessageTipWnd.h"
#include "NetCamera.h"
#include "PresenterInterfaces.h"
#include "TvpAdapter.h"
#include "VideoWnd.h"
#include "ostrel/tvp_api.h"

namespace {

// Keeps one repeating QTimer for each timer id. Because they repeat, whoever handles a timeout has
// to stop its timer; OnTimeout and the methods it calls do so.
class QtVideoTimers : public VideoTimerSource {
 public:
  explicit QtVideoTimers(QObject* owner) {
    for (int i = 0; i < kCount; ++i) {
      m_timers[i] = new QTimer(owner);
      QObject::connect(m_timers[i], &QTimer::timeout, owner, [this, i]() {
        // The callback is looked up at each timeout, so setting it to null silences all the timers
        // at once, as the destructor does.
        if (onTimeout) onTimeout(i);
      });
    }
  }
  // Starting a running timer restarts its delay, so a burst of requests ends in one timeout.
  // Negative delays become 0.
  void Start(int id, int ms) override { m_timers[id]->start(std::max(0, ms)); }
  void Stop(int id) override { m_timers[id]->stop(); }
  bool IsActive(int id) override { return m_timers[id]->isActive(); }

 private:
  QTimer* m_timers[kCount];
};

}  // namespace

using corvane::gui::RunOnGui;
using namespace corvane::meeting;

VideoScreens VideoScreens::Primary() {
  VideoScreens s;
  const auto screens = QGuiApplication::screens();
  s.count = screens.size();
  if (!screens.isEmpty()) {
    // first is the area the wall is placed in, while desktop spans all the screens: two 1920 x
    // 1080 screens side by side give 3840 x 1080.
    s.first = screens.first()->geometry();
    s.desktop = QGuiApplication::primaryScreen()->virtualSize();
  } else {
    // Without a screen the sizes fall back to 1920 x 1080 but count stays 0, which SetVideoWindow
    // treats as a case of its own.
    s.first = QRect(0, 0, 1920, 1080);
    s.desktop = QSize(1920, 1080);
  }
  return s;
}

VideoPresenter::VideoPresenter(VideoInterface* video, QObject* parent, const VideoScreens& screens,
                               std::unique_ptr<VideoTimerSource> timers)
    : QObject(parent), m_pVideo(video), m_screens(screens) {
  m_pPipe.reset(new CameraPipeline(static_cast<CameraFrameSink*>(this)));
  // The number of network cameras is read once here and reused by LensorStart, which lists only
  // the local cameras again.
  m_nNetCount = NetCamera().GetCameraCount();
  m_nCameraTotal = static_cast<int>(CameraInfo::availableCameras().size()) + m_nNetCount;

  std::printf("nScreenCount:%d\n", m_screens.count);
  // One unit is a sixteenth of the width or a ninth of the height, whichever is smaller, so 16 x 9
  // units fit the screen. For 1920 x 1200 it is min(120, 133.3) = 120.
  m_dUnit = std::min(m_screens.first.width() / 16.0, m_screens.first.height() / 9.0);

  m_pTimers = timers ? std::move(timers) : std::make_unique<QtVideoTimers>(this);
  m_pTimers->onTimeout = [this](int id) { OnTimeout(id); };

  // The presenter listens to its own signals so that they may be emitted from any thread: Qt
  // queues the slot to the presenter's thread when the emitter runs on another one.
  connect(this, &VideoPresenter::DummyBMP, this, &VideoPresenter::onStartDummyBMPSync);
  connect(this, &VideoPresenter::OriPosition, this, &VideoPresenter::onStartOriTime);
  connect(this, &VideoPresenter::MaxPosition, this, &VideoPresenter::onStartMaxTime);
  connect(this, &VideoPresenter::AssignSignal, this, &VideoPresenter::onStartAssignSignalTime);
  connect(this, &VideoPresenter::CameraStopSianal, this, &VideoPresenter::onStartCameraStopTime);
  connect(this, &VideoPresenter::DummyBMPSianal, this, &VideoPresenter::onStartDummyBMPTime);
  connect(this, &VideoPresenter::emitSetVideoVislble, this, &VideoPresenter::onSetVideoVislbleTime);
  connect(this, &VideoPresenter::LocalMinPosition, this, &VideoPresenter::onStartLocalMinTime);
  connect(this, &VideoPresenter::LocalMaxPosition, this, &VideoPresenter::onStartLocalMaxTime);
  connect(this, &VideoPresenter::ChangVideoCount, this, &VideoPresenter::onDynamicLayout);
  connect(this, &VideoPresenter::ChangeLocalVideo, this, &VideoPresenter::onChangeLocalVideo);
  connect(this, &VideoPresenter::CameraInitFlag, this, &VideoPresenter::onTimerReCameraInit);

  const QSize desk = m_screens.desktop.isEmpty() ? m_screens.first.size() : m_screens.desktop;
  m_dScaleX = desk.width() / 1920.0;
  m_dScaleY = desk.height() / 1080.0;
  // Both factors take the larger value, which keeps proportions. A 3840 x 1080 desktop gives 2.0
  // and 1.0, so both become 2.0.
  m_dScaleX = m_dScaleY = std::max(m_dScaleX, m_dScaleY);
  std::printf("VideoPresenter scalex=%f\n", m_dScaleX);
  std::printf("VideoPresenter scaley=%f\n", m_dScaleY);
}

VideoPresenter::~VideoPresenter() {
  m_pDeviceMonitor.reset();  // no device event after this
  // The audio window was created without a parent, so nothing else deletes it.
  delete m_pAudioWnd;
  m_pTimers->onTimeout = nullptr;
  // The network stream is closed before the pipeline it delivers to goes (after any opening).
  m_pPipe->PostOpening([this]() { StopNetCamera(); });
  // The wait is limited to 15 seconds. StopNetCamera is then called once more directly, before the
  // pipeline is destroyed.
  m_pPipe->WaitOpeningsIdle(15000);
  StopNetCamera();
  m_pPipe.reset();  // stops the placeholder, the openings and the camera before the sink goes
}

// ---- wiring -----------------------------------------------------------------------------------

void VideoPresenter::ShareSeat(corvane::hub::SeatStatePtr seat) {
  // The wall gets the same object, so both see one shown flag. It must not be null: SetAssign,
  // LensorStart and LensorStop read it without a test.
  m_seat = std::move(seat);
  if (m_pWall) m_pWall->ShareSeat(m_seat);
}

void VideoPresenter::SetVideoWindow(VideoWnd* wall) {
  // A null wall clears both pointers, which turns the layout calls and the remote pictures into
  // no-ops; a device monitor made earlier stays in place.
  m_pWall = wall;
  m_pFrameWall = wall;
  if (!wall) return;
  wall->ShareSeat(m_seat);
  wall->SetCameraCount(m_nCameraTotal);
  connect(wall, &VideoWnd::new_insert_capture, this, &VideoPresenter::onNewInsertCapture);
  connect(wall, &VideoWnd::re_insert_capture, this, &VideoPresenter::onReInsertCapture);
  // Device events come on the monitor's thread; the wall's signals are raised on the GUI thread.
  QPointer<VideoWnd> target = wall;
  // The callback holds a QPointer, not the wall itself, because the wall may be destroyed between
  // the device event and the moment the GUI thread handles it.
  m_pDeviceMonitor = std::make_unique<LensorDeviceMonitor>([target](bool added, const std::string& path) {
    std::printf("VideoPresenter camera %s %s\n", added ? "added" : "removed", path.c_str());
    RunOnGui(target.data(), [target, added]() {
      if (!target) return;
      if (added)
        emit target->new_insert_capture();
      else
        emit target->re_insert_capture();
    });
  });
  if (m_screens.count == 1) {
    wall->setGeometry(m_screens.first);
    wall->hide();
  } else if (m_screens.count >= 2) {
    // With several screens the wall fills the first one at a fixed size. It starts hidden, like on
    // a single screen, and the first layout shows it.
    wall->setGeometry(m_screens.first);
    wall->setFixedSize(m_screens.first.size());
    wall->hide();
    wall->SetPictureResizeMode(false);
  } else {
    std::printf("go into nScreenCount : 0\n");
  }
}

void VideoPresenter::SetTvpAdapter(std::shared_ptr<TvpAdapter> adapter) {
  m_pTvpAdapter = std::move(adapter);
  if (m_pTvpAdapter) m_pTvpAdapter->SetCameraCount(m_nCameraTotal);
}

// ---- camera -----------------------------------------------------------------------------------

bool VideoPresenter::LensorStart() {
  // The guard stays set while an opening posted by OpenSelected is pending, so a second call
  // returns at once instead of opening twice. Each early return below has to clear it, or later
  // starts would do nothing. A true result means that a source exists, not that it is open yet.
  if (m_bStartGuard.exchange(true)) return true;
  StopDummyBMPSync();
  const auto cameras = CameraInfo::availableCameras();
  const int localCount = static_cast<int>(cameras.size());
  m_nCameraTotal = localCount + m_nNetCount;
  std::printf("System Camera Device Total Number is %d\n", m_nCameraTotal);
  QStringList names;
  for (const auto& c : cameras)
    names << QString::fromLocal8Bit(c.deviceName().c_str());
  // The entry for no capture comes last, so the position of a local camera in the list equals its
  // index in availableCameras.
  names << CameraPipeline::NoCaptureEntry();
  // With no camera at all the placeholder takes over, and m_bNoCamera lets the next plug-in event
  // try again.
  if (m_nCameraTotal == 0) {
    m_bNoCamera = true;
    StartDummyBMPSync();
    m_bStartGuard = false;
    return false;
  }
  // The choice of the source.
  m_names = names;
  if (m_bCameraOpen) {
    m_bStartGuard = false;
    return true;
  }
  if (localCount == 0) {
    // Only network cameras: the first one is the source.
    m_nSelectNetIndex = 0;
    m_nNetActive = 1;
  } else {
    // An index left over from a longer camera list falls back to the first camera, for example
    // index 2 when two cameras remain.
    if (m_nSelectIndex < 0 || m_nSelectIndex >= localCount) m_nSelectIndex = 0;
    m_nNetActive = 0;
  }
  // Without a seat the source is only chosen. SetAssign(true) calls this method again in a video
  // meeting, and that call opens it.
  if (!m_seat->shown) {
    m_bStartGuard = false;
    return true;
  }
  std::printf("InitCamera SelectIndex:%d\n", m_nSelectIndex.load());
  if (m_nNetActive)
    OpenNetCamera(0);
  else
    OpenSelected();
  return true;
}

void VideoPresenter::OpenSelected() {
  // The index is copied so that a choice made while the opening waits does not change what this
  // opening does.
  const int index = m_nSelectIndex;
  m_pPipe->SetSelectIndex(index);
  m_pPipe->PostOpening([this, index]() {
    StopNetCamera();  // a network stream that was the source closes first
    m_pPipe->StopLocalCamera(5000);
    // The list is read again when the job runs, since cameras may have come or gone since it was
    // posted; the range test below covers an index that no longer exists.
    const auto cameras = CameraInfo::availableCameras();
    CameraOpenResult r;
    if (index >= 0 && index < static_cast<int>(cameras.size()))
      r = m_pPipe->OpenLocalCamera(cameras[index], {});
    if (r.opened) m_nNetActive = 0;
    // The seat may have been given up while the device was opening, so the flag is set only when
    // it is still held.
    m_bCameraOpen = r.opened && m_seat->shown;
    m_bStartGuard = false;
    std::printf("VideoPresenter camera %d opened=%d %dx%d\n", index, r.opened ? 1 : 0, r.width, r.height);
    if (!r.opened) {
      RunOnGui(this, [this]() { StartDummyBMPSync(); });
    } else {
      RunOnGui(this, [this]() {
        if (m_pWall) m_pWall->SetLocalShow(true);
      });
    }
  });
}

void VideoPresenter::LensorStop() {
  // Posted rather than run here, so that it takes its turn behind an opening already waiting. The
  // flag is cleared at once, without waiting for the device.
  m_pPipe->PostOpening([this]() { m_pPipe->StopLocalCamera(5000); });
  m_bCameraOpen = false;
  if (m_seat->shown) StartDummyBMPSync();
}

void VideoPresenter::StartDummyBMPSync() {
  std::printf("VideoPresenter StartDummyBMPSync\n");
  m_pPipe->BeginPlaceholder();
  // Only video and share meetings send the placeholder out; in other meetings it is just begun in
  // the pipeline.
  if (MediaType() == kVideoMeeting || MediaType() == kShareMeeting) m_pPipe->StartPlaceholderSender();
}

void VideoPresenter::StopDummyBMPSync() {
  m_pPipe->StopPlaceholder();
}

bool VideoPresenter::InitCamera(const QString&, int index) {
  // Choosing the camera already in use keeps it running. While a network camera is the source,
  // even the same index has to be opened.
  if (index == m_nSelectIndex && m_bCameraOpen && !m_nNetActive) return true;
  m_nSelectIndex = index;
  m_bCameraOpen = false;
  StopDummyBMPSync();
  OpenSelected();
  // True is returned before the outcome is known; a failed opening shows itself later by the
  // placeholder.
  return true;
}

void VideoPresenter::SetSendVideoSize(const void* record, int length) {
  m_pPipe->SetSendVideoSizeRecord(record, length);
}

void VideoPresenter::SetLocalName(const QString& name) {
  m_localName = name;
  m_pPipe->SetLocalName(name);
}

void VideoPresenter::onTimerReCameraInit(int index, QString, bool) {
  CORVANE_GUI_ONLY();
  std::printf("onTimerReCameraInit SelectIndex =%d \n", index);
  // The index is only logged: ReInitCamera reads the selected index when the 100 ms are over, so
  // the latest choice counts.
  m_pTimers->Start(VideoTimerSource::ReCameraInit, 100);
}

void VideoPresenter::ReInitCamera() {
  CORVANE_GUI_ONLY();
  m_pTimers->Stop(VideoTimerSource::ReCameraInit);
  const int index = m_nSelectIndex;
  // Every way the reopen ends without reopening lets local pictures through again.
  if (index < 0 || m_bCameraOpen) {
    m_pPipe->ClearMjpegGaveUp();
    return;
  }
  m_pPipe->PostOpening([this, index]() {
    const auto cameras = CameraInfo::availableCameras();
    if (index >= static_cast<int>(cameras.size())) {
      m_pPipe->ClearMjpegGaveUp();
      return;
    }
    const CameraOpenResult r = m_pPipe->ReopenUncompressed(cameras[index]);
    m_bCameraOpen = r.opened && m_seat->shown;
  });
}

void VideoPresenter::onNewInsertCapture() {
  CORVANE_GUI_ONLY();
  // A newly plugged camera is ignored unless none was available, so it never displaces the one in
  // use. If the start fails, the flag stays set for the next event.
  if (!m_bNoCamera) return;
  if (LensorStart()) m_bNoCamera = false;
}

void VideoPresenter::onReInsertCapture() {
  CORVANE_GUI_ONLY();
  // Set on every removal, even of a camera not in use. When the user ignores the question below it
  // stays true, so plugging a camera in later starts it without asking.
  m_bNoCamera = true;
  // The user is asked only when the camera taken away is the one the pipeline holds.
  if (!m_pPipe->HasCamera() || !m_pPipe->CameraLost()) return;
  // The open camera was taken away. It delivers nothing more: it is stopped (and the placeholder
  // sent while a seat is held), and the camera-open flag goes, so that a camera chosen again or
  // plugged back in is opened afresh.
  LensorStop();
  auto ask = [this](const QString& text, const QString& accept, const QString& reject) {
    // A prompt function, when set, answers in place of the message box.
    if (m_prompt) return m_prompt(text, accept, reject);
    MessageTipWnd box(nullptr);
    box.StopTimer();
    return box.ShowMessage(text, QString(), accept, reject, false, 0, false) == QDialog::Accepted;
  };
  if (!ask(QString::fromUtf8("当前采集设备已丢失，是否重新选择其它设备采集"),
           QString::fromUtf8("重新选择设备"), QString::fromUtf8("忽略")))
    return;
  // Repeats until a camera is found or the user ignores the message. LensorStart returns false
  // only when neither a local nor a network camera exists.
  for (;;) {
    if (LensorStart()) break;
    if (!ask(QString::fromUtf8("没有检测到可用的摄像头设备"), QString::fromUtf8("重试"),
             QString::fromUtf8("忽略"))) {
      m_bNoCamera = true;
      return;
    }
    m_bNoCamera = false;
  }
  m_bNoCamera = false;
}

// ---- CameraFrameSink --------------------------------------------------------------------------

void VideoPresenter::StoreLocalFrame(const unsigned char* data, int length, int width, int height) {
  if (m_pVideo) m_pVideo->StoreLocalFrame(data, length, width, height);
}

// Camera and placeholder pictures alike go out as pictures (flag 0): the others see the
// placeholder in this member's tile while the camera is off, never an empty place.
void VideoPresenter::SendVideoFrame(const unsigned char* data, int length, int) {
  if (m_pVideo) m_pVideo->SendVideoFrame(data, length, 0);
}

void VideoPresenter::UpdatePreviewFrame(const unsigned char* data, int length) {
  TVP_UpdateCameraPreViewFrame(data, length);
}

void VideoPresenter::ChangeYuvSize(const ChangYuvSizeRecord& record) {
  // The message call is given a local copy, so the caller's const record stays untouched.
  ChangYuvSizeRecord copy = record;
  TVP_SEND_Msg(emMsgType_ChangYuvSize, &copy, sizeof(copy));
}

void VideoPresenter::MjpegDecodeGaveUp(int selectIndex) {
  // Must be cleared before the signal: ReInitCamera does not reopen while the flag is true. The
  // signal starts its 100 ms timer, and the camera is then reopened uncompressed.
  m_bCameraOpen = false;
  emit CameraInitFlag(selectIndex, QString(), true);  // queued to the GUI thread
}

// ---- seat, counts, flags ----------------------------------------------------------------------

void VideoPresenter::SetAssign(bool assigned) {
  // Set first because LensorStart and LensorStop read it: the former opens a camera only with a
  // seat, the latter starts the placeholder only with one.
  m_seat->shown = assigned;
  if (assigned) {
    if (MediaType() == kVideoMeeting) {
      LensorStart();
    } else {
      // A seat outside a video meeting gets no camera. Since shown is already true, LensorStop
      // also starts the placeholder.
      LensorStop();
      m_bCameraOpen = false;
    }
  } else {
    if (m_bStartGuard) LensorStop();
    // Queued behind an opening still in progress, so that a camera opened late is stopped too.
    m_pPipe->PostOpening([this]() { m_pPipe->StopLocalCamera(5000); });
    StopDummyBMPSync();
    m_bCameraOpen = false;
  }
  if (m_pWall) m_pWall->SetAssign(assigned);
}

void VideoPresenter::SetVideoCount(int count, bool localShow) {
  // An unchanged count returns before localShow is looked at; SetLocalShow changes that flag on
  // its own.
  if (count == m_nVideoCount) return;
  m_nVideoCount = count;
  if (m_pZovavirCodeWnd)
    QMetaObject::invokeMethod(m_pZovavirCodeWnd, "SetVedioButtonEnable", Q_ARG(bool, count > 0));
  m_bLocalShow = localShow;
  if (m_pWall) m_pWall->SetLocalShowFlag(localShow);
  // The 3 is the delay in milliseconds: onDynamicLayout rebuilds the tiles after 3 + 50 = 53 ms.
  emit ChangVideoCount(3, count, m_bFullScreen, localShow);
}

void VideoPresenter::SetLocalVideoWin(bool a, bool b, bool apply) {
  // The local picture gets the wall only while no videos are counted. With 200 ms passed on, the
  // layout is cleared after 200 + 200 = 400 ms.
  if (apply && m_nVideoCount == 0 && !b) {
    std::printf("SetVideoCount() SetLocalVideoWin()[0]\n");
    emit ChangeLocalVideo(200, a, b);
  }
}

void VideoPresenter::SetLocalShow(bool show) {
  std::printf("VideoPresenter::SetLocalShow %d\n", show ? 1 : 0);
  m_bLocalShow = show;
  if (m_pWall) m_pWall->SetLocalShowFlag(show);
}

void VideoPresenter::SetFullScreenFlag(bool full) {
  m_bFullScreen = full;
  std::printf(full ? "VideoPresenter::SetFullScreenFlag == true\n"
                   : "VideoPresenter::SetFullScreenFlag == false\n");
  if (m_pWall) m_pWall->SetFullScreenFlag(full ? 1 : 0);
}

int VideoPresenter::SetAudioWndVisible(bool on) {
  // 0 means that this is not an audio meeting; 1 is returned otherwise, even when no audio window
  // exists yet.
  if (MediaType() != kAudioMeeting) return 0;
  if (!m_pAudioWnd) return 1;
  if (on && m_pWall && m_pWall->GetVideoOn()) {
    if (m_pZovavirCodeWnd)
      QMetaObject::invokeMethod(m_pZovavirCodeWnd, "SetVedioButtonEnable", Q_ARG(bool, true));
    const QString theme = m_theme ? m_theme() : QString();
    QPointer<AudioWnd> view = m_pAudioWnd;
    RunOnGui(view.data(), [view, theme]() {
      if (!view) return;
      view->onSaveTheme(theme);
      view->show();
    });
  } else {
    QPointer<AudioWnd> view = m_pAudioWnd;
    RunOnGui(view.data(), [view]() {
      if (view) view->hide();
    });
  }
  return 1;
}

void VideoPresenter::InitAudioWnd(ScreenBgWnd* bg) {
  CORVANE_GUI_ONLY();
  // Registered so that updateSpeakerIcon can carry this type through a queued connection.
  qRegisterMetaType<CurSpeakerIdInfo_S>("CurSpeakerIdInfo_S");
  if (m_pAudioWnd) m_pAudioWnd->deleteLater();
  m_pAudioWnd = new AudioWnd(nullptr);
  connect(this, &VideoPresenter::AddMember, m_pAudioWnd.data(), &AudioWnd::AddMember);
  connect(this, &VideoPresenter::DelMember, m_pAudioWnd.data(), &AudioWnd::DelMember);
  connect(this, &VideoPresenter::updateSpeakerIcon, m_pAudioWnd.data(), &AudioWnd::updateSpeakerIcon);
  if (bg) bg->hide();
}

AudioWnd* VideoPresenter::GetAudioWnd() const {
  return m_pAudioWnd;
}

void VideoPresenter::SetVideoWindowOpacity(double opacity) {
  if (m_pWall) m_pWall->setWindowOpacity(opacity);
}

void VideoPresenter::SetVideoWindowOpaque(bool on) {
  // The wall is made invisible by opacity 0 and not by hide(), so its shown state does not change.
  if (m_pWall) m_pWall->setWindowOpacity(on && m_pWall->GetVideoOn() ? 0.99 : 0.0);
}

void VideoPresenter::onDynamicLayout(int ms, int count, bool fullScreen, bool localShow) {
  CORVANE_GUI_ONLY();
  m_bLocalShow = localShow;
  if (fullScreen) {
    // The first layout uses a fixed 50 ms instead of the given delay.
    if (m_bFirstLayout) {
      m_bFirstLayout = false;
      emit MaxPosition(50);
    } else {
      std::printf("VideoPresenter::onDynamicLayout bFullScreen == true\n");
      emit MaxPosition(ms);
    }
  } else {
    if (m_bFirstLayout) {
      m_bFirstLayout = false;
      emit OriPosition(50);
    } else {
      std::printf("VideoPresenter::onDynamicLayout bFullScreen == false\n");
      emit OriPosition(ms);
    }
  }
  // The tiles are rebuilt only for a new count, 50 ms after the requested delay so that the wall
  // has its new place first. For the same count only the opacity is restored, and only if video is
  // on.
  if (count != m_nLastLayoutCount) {
    std::printf("VideoPresenter::onDynamicLayout ChangVCountTimer start; iCount== %d\n", count);
    m_pTimers->Start(VideoTimerSource::ChangVCount, ms + 50);
    m_nLastLayoutCount = count;
  } else {
    std::printf("VideoPresenter::onDynamicLayout ChangVCountTimer not start; iCount== %d\n", count);
    if (m_pWall && m_pWall->GetVideoOn()) m_pTimers->Start(VideoTimerSource::VideoOpacity, ms + 50);
  }
}

void VideoPresenter::onChangeLocalVideo(int ms, bool local, bool) {
  CORVANE_GUI_ONLY();
  if (local) emit LocalMaxPosition(ms);
  m_pTimers->Start(VideoTimerSource::ChangLocal, ms + 200);
}

void VideoPresenter::OnTimeout(int id) {
  CORVANE_GUI_ONLY();
  // These five handlers stop their own timers. The remaining ids are stopped below before their
  // action, so an action may start its timer again.
  switch (id) {
    case VideoTimerSource::MaxPosition:
      onTimerSetVideoMaxPosition();
      return;
    case VideoTimerSource::OriPosition:
      onTimerSetVideoOriPosition();
      return;
    case VideoTimerSource::LocalMaxPosition:
      onTimerSetVideoLocalMaxPosition();
      return;
    case VideoTimerSource::LocalMinPosition:
      onTimerSetVideoLocalMinPosition();
      return;
    case VideoTimerSource::ReCameraInit:
      ReInitCamera();
      return;
    default:
      break;
  }
  m_pTimers->Stop(id);
  switch (id) {
    case VideoTimerSource::ChangVCount:
      // The values are read now, not when the timer was started, so several quick changes end in
      // one layout with the latest state.
      if (m_pWall) m_pWall->DynamicLayout(m_nVideoCount, m_bFullScreen, m_bHost, m_bLocalShow);
      break;
    case VideoTimerSource::ChangLocal:
      if (m_pWall) m_pWall->ClearLayout();
      break;
    case VideoTimerSource::Assign:
      SetAssign(m_seat->shown);
      break;
    case VideoTimerSource::CameraStop:
      LensorStop();
      break;
    case VideoTimerSource::DummyBMP:
      StartDummyBMPSync();
      break;
    case VideoTimerSource::VideoVisible:
      if (m_pWall) m_pWall->show();
      break;
    case VideoTimerSource::VideoOpacity:
      if (m_pWall) m_pWall->setWindowOpacity(0.99);
      break;
    default:
      break;
  }
}

// ---- placement --------------------------------------------------------------------------------

QRect VideoPresenter::MaxRect(int n, double u, double* nudge) {
  // The nudge factor is height divided by width of the chosen area: 9 / 16 = 0.5625, 6 / 16 =
  // 0.375 for two videos and 8 / 16 = 0.5 for three. With a unit of 120, two videos get (0, 180)
  // and 1920 x 720, three get (0, 60) and 1920 x 960, both centred vertically.
  double f = 0.5625;
  QRect r;
  switch (n) {
    case 0:
      r = QRect(0, 0, 0, 0);
      break;
    case 2:
      r = QRect(0, static_cast<int>(1.5 * u), static_cast<int>(16 * u), static_cast<int>(6 * u));
      f = 0.375;
      break;
    case 3:
      r = QRect(0, static_cast<int>(0.5 * u), static_cast<int>(16 * u), static_cast<int>(8 * u));
      f = 0.5;
      break;
    default:  // 1, 4 and (left open) more: the whole 16:9 area
      r = QRect(0, 0, static_cast<int>(16 * u), static_cast<int>(9 * u));
      break;
  }
  if (nudge) *nudge = f;
  return r;
}

QRect VideoPresenter::OriRect(int n, const QRect& screen, double scaleX, double scaleY, double unit) {
  if (n <= 0) return QRect(0, 0, 0, 0);
  // A single video sits in the bottom right corner: at scale 1 on 1920 x 1080 it is 480 x 270 at
  // (1440, 810). The result is relative to the screen, so the caller adds the screen's origin.
  if (n == 1) {
    const int w = static_cast<int>(480 * scaleX), h = static_cast<int>(270 * scaleY);
    return QRect(screen.width() - w, screen.height() - h, w, h);
  }
  // Several videos in the normal layout: the maximised layout's rectangle.
  return MaxRect(n, unit, nullptr);
}

void VideoPresenter::ShowBackground(bool show) {
  if (!m_pBackground) return;
  QPointer<ScreenBgWnd> bg = m_pBackground;
  RunOnGui(bg.data(), [bg, show]() {
    if (!bg) return;
    if (show)
      bg->show();
    else
      bg->hide();
  });
}

void VideoPresenter::onTimerSetVideoMaxPosition() {
  CORVANE_GUI_ONLY();
  const int n = m_nVideoCount;
  std::printf("onTimerSetVideoMaxPosition VideoCount == %d\n", n);
  m_pTimers->Stop(VideoTimerSource::MaxPosition);
  if (!m_pWall) return;
  if (m_screens.count >= 2) {
    // Without videos the wall shrinks to nothing at the screen's corner and the background goes
    // with it.
    if (n == 0) {
      m_pWall->setGeometry(QRect(m_screens.first.topLeft(), QSize(0, 0)));
      ShowBackground(false);
      m_pWall->update();
      m_pWall->DynamicLayout(0, true, m_bHost, false);
    } else {
      if (n == 1) {
        m_pWall->setGeometry(m_screens.first.x(), m_screens.first.y(), static_cast<int>(16 * m_dUnit),
                             static_cast<int>(9 * m_dUnit));
        ShowBackground(true);
      } else {
        m_pWall->move(m_screens.first.topLeft());
      }
      m_pWall->show();
      QPointer<VideoWnd> wall = m_pWall;
      QTimer::singleShot(100, this, [wall]() {  // a repaint once the window manager placed it
        if (wall) wall->repaint();
      });
    }
    if (m_pTvpAdapter) m_pTvpAdapter->SetVideoLayoutState(n);
    return;
  }
  double f = 0.5625;
  const QRect r = MaxRect(n, m_dUnit, &f).translated(m_screens.first.topLeft());
  if (n == 0) {
    m_pWall->DynamicLayout(0, true, m_bHost, false);
    ShowBackground(false);
  } else if (m_pWall->GetVideoOn()) {
    ShowBackground(true);
  }
  // The wall is first set to a slightly smaller rectangle, so that the second setGeometry is a
  // real change and causes a resize even if it already had this place. For a 16:9 area the left
  // edge moves by 6 and the top by 3.
  QRect nudged = r;
  nudged.setLeft(r.left() + 6);
  nudged.setTop(r.top() + static_cast<int>(6 * f));
  m_pWall->setGeometry(nudged);
  m_pWall->setGeometry(r);
  std::printf("go out SetVideoMaxPosition\n");
  if (m_pTvpAdapter) m_pTvpAdapter->SetVideoLayoutState(n);
  if (m_pWall->GetVideoOn()) {
    if (MediaType() != kAudioMeeting) ShowBackground(true);
  } else {
    ShowBackground(false);
  }
}

void VideoPresenter::onTimerSetVideoOriPosition() {
  CORVANE_GUI_ONLY();
  const int n = m_nVideoCount;
  ShowBackground(false);
  m_pTimers->Stop(VideoTimerSource::OriPosition);
  if (!m_pWall) return;
  // Several screens have no separate normal layout; the wall is placed as in the maximised one.
  if (m_screens.count >= 2) {
    onTimerSetVideoMaxPosition();
    return;
  }
  // A wall that has been moved keeps its position and height, and only the width is recomputed.
  // Equal scales make the ratio 16 / 9, so a height of 500 gives a width of 888. A single video is
  // no taller than 9 units, and the width never exceeds the screen's.
  if (m_pWall->GetMovedFlag()) {
    const double ratio = m_dScaleY * 16 / (9 * m_dScaleX);
    int h = m_pWall->height();
    if (n == 1) h = std::min(h, static_cast<int>(9 * m_dUnit));
    const int w = std::min(static_cast<int>(h * ratio), m_screens.first.width());
    m_pWall->setGeometry(m_pWall->x(), m_pWall->y(), static_cast<int>(m_pWall->height() * ratio),
                         m_pWall->height());
    m_pWall->resize(w, h);
    m_pWall->show();
  } else {
    const QRect r =
        OriRect(n, m_screens.first, m_dScaleX, m_dScaleY, m_dUnit).translated(m_screens.first.topLeft());
    m_pWall->setGeometry(r);
    m_pWall->resize(r.size());
    m_pWall->show();
  }
  if (m_pTvpAdapter) m_pTvpAdapter->SetVideoLayoutState(n);
  m_pWall->SetChangWinFlag(false);
}

void VideoPresenter::onTimerSetVideoLocalMaxPosition() {
  CORVANE_GUI_ONLY();
  m_pTimers->Stop(VideoTimerSource::LocalMaxPosition);
  if (!m_pWall) return;
  // Shifted right by two units: with a unit of 120 the wall is 1920 x 1080 at (240, 0).
  m_pWall->setGeometry(static_cast<int>(2 * m_dUnit), 0, static_cast<int>(16 * m_dUnit),
                       static_cast<int>(9 * m_dUnit));
  m_pWall->update();
  std::printf("go out TimerSetVideoLocalMaxPosition\n");
}

void VideoPresenter::onTimerSetVideoLocalMinPosition() {
  CORVANE_GUI_ONLY();
  m_pTimers->Stop(VideoTimerSource::LocalMinPosition);
  if (!m_pWall) return;
  m_pWall->setGeometry(0, 0, 0, 0);
  m_pWall->update();
}

// ---- the wall ---------------------------------------------------------------------------------

void VideoPresenter::PresentRemoteFrame(const unsigned char* data, int width, int height) {
  // Loaded once, so both calls below reach the same wall even if SetVideoWindow changes the
  // pointer in between. Pictures are dropped while there is none.
  VideoWnd* wall = m_pFrameWall.load();
  if (!wall) return;
  wall->SetShowFlag(0, true);
  wall->ShowRemoteVideo(data, width, height, 0);
}

int VideoPresenter::TrimVideoWindows(int count) {
  // Remembers the last count across calls, for all presenters together. Going from 4 to 2 clears
  // windows 2 and 3; a higher count clears nothing.
  static int previous = 0;
  if (count < previous && m_pWall)
    for (int i = count; i < previous; ++i)
      m_pWall->ClearVideoWindow(i);
  previous = count;
  return count;
}

void VideoPresenter::ClearVideoWindow(int id) {
  if (m_pWall) m_pWall->ClearVideoWindow(id);
}

void VideoPresenter::SetVideoVisible(int id, bool visible) {
  if (m_pWall) m_pWall->SetVideoVisible(id, visible);
}
