// The meeting's video and the room's views in the hub. The video: the video presenter, the wall
// with its black background, the camera popup, and the hand-off of the SDK's composite pictures to
// the wall (the frame threads never wait for the GUI thread). The room's views: the audio-only view,
// the video and desktop on-off panel and the request notice. Creation, wiring and the views run on
// the GUI thread; the SDK and frame-thread entries (VideoConnectionUp, UpdateVideoCount, the dummy
// camera, ...) are called on the SDK's threads and hand their window work to the GUI
// thread.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "ApplyInfoWnd.h"
#include "AudioWnd.h"
#include "CurSpeakerInfo.h"
#include "FrameHandoff.h"
#include "GuiThread.h"
#include "ListModel.h"
#include "ListPresenter.h"
#include "LoginModel.h"
#include "LoginPresenter.h"
#include "MainWnd.h"
#include "MeetingCodes.h"
#include "MessageZovavirCodeWnd.h"
#include "MoreWnd.h"
#include "Presenter.h"
#include "PresenterInternal.h"
#include "SelectCameraWnd.h"
#include "SettingsModel.h"
#include "SharesWnd.h"
#include "ToolsPresenter.h"
#include "ToolsWnd.h"
#include "TvpAdapter.h"
#include "VideoPresenter.h"
#include "VideoWnd.h"
#include "WhiteBoardWnd.h"

using corvane::gui::PostToGui;
using corvane::gui::RunOnGui;
using namespace corvane::meeting;

// ---- The meeting's video ------------------------------------------------------------------
// The video presenter, the wall with its black background, the camera popup, and the hand-off of
// the SDK's composite pictures to the wall. SDK-thread entries post their window work to the GUI
// thread; the frame path never waits for the GUI thread on an SDK thread.

void Presenter::CreateVideoWindows() {
  m_pFrameHandoff = std::make_unique<FrameHandoff>();
  m_pFrameHandoff->LoadSpeakerIcons(QCoreApplication::applicationDirPath());
  // The black background, a window of the annotation surface, and the wall, a window of the
  // background. Hiding a window leaves its child windows on screen, so each still shows and hides
  // by itself; the relation keeps each above its parent and ends them with the viewer.
  m_pScreenBgWnd = new ScreenBgWnd(m_pWhiteBoardWnd);
  m_pVideoWnd = new VideoWnd(m_pScreenBgWnd);
  m_pVideoPresenter = new VideoPresenter(static_cast<VideoInterface*>(this), nullptr);
  m_pVideoPresenter->ShareSeat(m_seat);
  m_pSelectCameraWnd = new SelectCameraWnd(nullptr);
  m_pSelectCameraWnd->hide();
  // The consumer runs from now until the end of the run.
  m_pFrameHandoff->SetPresent([this](const uint8_t* data, int width, int height) {
    if (m_pVideoPresenter) m_pVideoPresenter->PresentRemoteFrame(data, width, height);
  });
  m_pFrameHandoff->SetSeatQuery([this]() { return m_bVideoSeat.load(); });
  // Called on the consumer thread.
  m_pFrameHandoff->SetShowLastScheduler([this]() {
    RunOnGui(this, [this]() { QTimer::singleShot(2000, this, &Presenter::set_ShowLastFalse); });
  });
  m_pFrameHandoff->StartConsumer();
}

void Presenter::WireVideoWindows() {
  m_pVideoWnd->SetPresenter(static_cast<VideoInterface*>(this));
  m_pVideoWnd->SetScreenBgWnd(m_pScreenBgWnd);
  m_pVideoPresenter->SetBackgroundWnd(m_pScreenBgWnd);
  m_pVideoPresenter->SetVideoWindow(m_pVideoWnd);
  m_pVideoPresenter->SetTvpAdapter(m_pTvpAdapter);
  auto login = m_pLoginPresenter;
  m_pVideoPresenter->SetMediaTypeQuery(
      [login]() { return login ? login->GetLoginModel()->GetZovavirInfo().mediaType : kVideoMeeting; });
  // Hidden until the meeting's first layout.
  m_pScreenBgWnd->hide();
  m_pVideoWnd->hide();
}

Presenter::ConnectionPlan Presenter::PlanConnection(int mediaType, bool host, int layoutState,
                                                    bool fullScreen, bool deskActive, bool lockBoard) {
  ConnectionPlan plan;
  const bool freshLayout = layoutState == 0;
  // An audio room's host owns the desktop share (its system sound goes out only while it owns
  // it), a member does not; a share room's host owns and shares it.
  plan.deskOwnerIsHost = corvane::hub::DeskRight::OwnerFromConnection(mediaType, host).has_value();
  switch (mediaType) {
    case kAudioMeeting:
      // An audio room: a member's wall goes to full size.
      if (!host && freshLayout) plan.wall = ConnectionPlan::MaxNow;
      break;
    case kShareMeeting:
      if (host) {
        // The share room's host shares: the wall stands aside, the share panel comes at once
        // unless the board is locked.
        plan.smallWallFirst = true;
        plan.wall = ConnectionPlan::OriNow;
        plan.showSharePanel = !lockBoard;
      } else if (freshLayout) {
        plan.wall = deskActive ? ConnectionPlan::OriNow : ConnectionPlan::MaxNow;
      }
      break;
    default:
      // A video room: only the host opens its camera here (a member's opens with its seat). The
      // wall gets its first layout for everybody: the host's wall is shown by nothing else.
      plan.openCamera = host;
      if (freshLayout) plan.wall = fullScreen ? ConnectionPlan::MaxSlide : ConnectionPlan::OriSlide;
      break;
  }
  return plan;
}

void Presenter::VideoConnectionUp(RoomKind kind) {
  RunOnGui(this, [this, kind]() {
    if (!m_pVideoPresenter) return;
    const bool host = m_pLoginPresenter->IsCompere();
    m_pVideoPresenter->SetHostFlag(host);
    QString name = GuestName(m_pLoginPresenter->GetZovavirUserName(), m_pLoginPresenter->GetNumber());
    if (!name.isEmpty()) m_pVideoPresenter->SetLocalName(name);
    // Until the room orders a size, pictures go out at the size the SDK's encoder was set up with.
    if (!m_pVideoPresenter->Pipeline().HasSendVideoSize())
      m_pVideoPresenter->Pipeline().SetSendVideoSize(TvpAdapter::kSendWidth, TvpAdapter::kSendHeight);
    const ConnectionPlan plan = PlanConnection(MediaTypeOf(kind), host, m_pTvpAdapter->GetVideoLayoutState(),
                                               m_pVideoPresenter->GetFullScreenFlag(), m_bDeskActive,
                                               SettingsModel().GetTeacherLockWhiteBoard());
    if (plan.openCamera) {
      if (!m_bVideoSeat || m_pTvpAdapter->GetCameraCount() != 0) {
        if (!m_pVideoPresenter->LensorStart()) m_pVideoPresenter->StartDummyBMPSync();
      } else {
        m_pVideoPresenter->LensorStop();
      }
    }
    switch (plan.wall) {
      case ConnectionPlan::Keep:
        break;
      case ConnectionPlan::MaxNow:
        std::printf(kind == RoomKind::Audio
                        ? "PresenterVideo.cpp VideoConnectionUp() audio room: MaxPosition\n"
                        : "PresenterVideo.cpp VideoConnectionUp() share room: MaxPosition\n");
        m_pVideoPresenter->SetFullScreenFlag(true);
        m_pVideoPresenter->onTimerSetVideoMaxPosition();
        break;
      case ConnectionPlan::OriNow:
        m_pVideoPresenter->SetFullScreenFlag(false);
        m_pVideoPresenter->onTimerSetVideoOriPosition();
        break;
      case ConnectionPlan::MaxSlide:
        std::printf("PresenterVideo.cpp VideoConnectionUp() video room: MaxPosition\n");
        m_pVideoPresenter->SetFullScreenFlag(true);
        emit m_pVideoPresenter->ChangVideoCount(500, m_nVideoCount, true, true);
        break;
      case ConnectionPlan::OriSlide:
        std::printf("PresenterVideo.cpp VideoConnectionUp() video room: OriPosition\n");
        m_pVideoPresenter->SetFullScreenFlag(false);
        emit m_pVideoPresenter->ChangVideoCount(500, m_nVideoCount, false, true);
        break;
    }
    if (plan.showSharePanel && m_pSharesWnd) {
      QMetaObject::invokeMethod(m_pSharesWnd, "show", Qt::AutoConnection);
      m_pSharesWnd->setWindowOpacity(0.99);
    }
  });
}

void Presenter::OnVideoFrame(const uint8_t* data, int width, int height, const void* layout) {
  if (m_pFrameHandoff) m_pFrameHandoff->Push(data, width, height, layout);
}

void Presenter::StoreLocalFrame(const uint8_t* data, int length, int width, int height) {
  if (m_pFrameHandoff) m_pFrameHandoff->StoreLocalFrame(data, length, width, height);
}

void Presenter::SendVideoFrame(const uint8_t* frame, int length, bool dummy) {
  if (!m_bVideoAssigned || !m_pTvpAdapter) return;
  m_pTvpAdapter->SendVideoFrame(frame, length, dummy);
}

void Presenter::set_ShowLastFalse() {
  if (m_pFrameHandoff) m_pFrameHandoff->ClearShowLast();
}

void Presenter::UpdateVideoCount(int count, bool flag) {
  m_nVideoCount = count;
  // Called after every composite picture: only a change reaches the GUI thread.
  if (m_nReportedVideoCount.exchange(count) == count) return;
  RunOnGui(this, [this, count, flag]() {
    if (!m_pVideoPresenter) return;
    m_pVideoPresenter->SetGetDeskRecFlag(true);
    m_pVideoPresenter->SetVideoCount(count, flag);
    m_pVideoPresenter->SetVideoVisible(0, count != 0);
  });
}

void Presenter::StartDummyCamera() {
  std::printf("PresenterVideo.cpp StartDummyCamera()\n");
  RunOnGui(this, [this]() {
    if (m_pVideoPresenter) m_pVideoPresenter->StartDummyBMPSync();
  });
}

void Presenter::StopDummyCamera() {
  RunOnGui(this, [this]() {
    if (m_pVideoPresenter) m_pVideoPresenter->StopDummyBMPSync();
  });
}

bool Presenter::GetLeftPressFlag() {
  return m_pVideoWnd && m_pVideoWnd->GetLeftPressFlag();
}

bool Presenter::GetSizeChangWinFlag() {
  return m_pVideoWnd && m_pVideoWnd->GetSizeChangWinFlag();
}

void Presenter::StopCamera() {
  if (!m_bInRoom) return;
  RunOnGui(this, [this]() {
    if (m_pVideoPresenter) m_pVideoPresenter->LensorStop();
  });
}

void Presenter::SetFullScreenFlag(bool full) {
  if (!m_bInRoom) return;
  RunOnGui(this, [this, full]() {
    if (m_pVideoPresenter) m_pVideoPresenter->SetFullScreenFlag(full);
  });
}

void Presenter::UpdateCurSpeaker(const uint8_t* data, int length) {
  if (data == nullptr || length < 10) return;
  if (m_pFrameHandoff) m_pFrameHandoff->SetSpeakers(data, length);
  CurSpeakerIdInfo_S speakers;
  if (IsAudioMeeting() && m_pVideoPresenter && CurSpeakerIdInfo_S::FromBytes(data, length, &speakers))
    emit m_pVideoPresenter->updateSpeakerIcon(speakers);
}

void Presenter::SetRemoteVideoSize(const void* record, int length) {
  if (record != nullptr && m_pVideoPresenter) m_pVideoPresenter->SetSendVideoSize(record, length);
}

void Presenter::SendVideoSizeRequest(int x, int y) {
  if (!m_bCompere) return;
  // The wall gives the point in a picture 1920 x 1080; the tiles are in the composite's pixels.
  int width = 0, height = 0;
  m_pFrameHandoff->PictureSize(&width, &height);
  if (width <= 0 || height <= 0) return;
  char number[12] = {};
  const int index = VideoTileAt(x * width / 1920, y * height / 1080, number);
  if (index < 0) return;
  uint8_t request[24] = {};
  std::memcpy(request, number, 11);
  const int mode = m_pFrameHandoff->LayoutMode();
  // Layout mode 1 shows the first tile enlarged: a double click on it restores the layout.
  request[20] = mode == 1 ? (index != 0 ? 1 : 0) : 1;
  TVP_SEND_Msg(emMsgType_SetVideoSize, request, sizeof(request));
}

int Presenter::VideoTileAt(int x, int y, char* number) {
  if (!m_pFrameHandoff) return -1;
  uint16_t routeId = 0;
  const int index = m_pFrameHandoff->TileAt(x, y, &routeId);
  if (index < 0 || number == nullptr) return index;
  QString num;
  if (routeId == m_pLoginPresenter->GetRouteId())
    num = m_pLoginPresenter->GetNumber();
  else if (m_pListPresenter)  // another member: the participant list knows its number
    num = m_pListPresenter->GetListModel()->GetNumById(routeId);
  const QByteArray bytes = num.left(11).toLatin1();
  std::memcpy(number, bytes.constData(), static_cast<size_t>(bytes.size()));
  return index;
}

void Presenter::SetAudioWndVisible(bool on) {
  if (m_pVideoPresenter) m_pVideoPresenter->SetAudioWndVisible(on);
}

// ---- The room's views -----------------------------------------------------------------------
// The audio-only view (built by the video presenter in the background window's place), the video
// and desktop on-off panel and the request notice.

void Presenter::CreateRoomViews() {
  m_pApplyInfoWnd = new ApplyInfoWnd(m_pToolsWnd);
  m_pApplyInfoWnd->hide();
  m_pZovavirCodeWnd = new MessageZovavirCodeWnd(m_pVideoWnd);
  QMetaObject::invokeMethod(m_pZovavirCodeWnd, "SetVedioButtonEnable", Qt::AutoConnection,
                            Q_ARG(bool, false));
  QMetaObject::invokeMethod(m_pZovavirCodeWnd, "SetDeskButtonEnable", Qt::AutoConnection, Q_ARG(bool, false));
}

void Presenter::WireRoomViews() {
  // The audio-only view takes the background window's place.
  m_pVideoPresenter->InitAudioWnd(m_pScreenBgWnd);
  auto login = m_pLoginPresenter;
  m_pVideoPresenter->SetThemeQuery([login]() {
    if (!login) return QString();
    const QString title = login->GetLoginModel()->GetZovavirInfo().title;
    return title.isEmpty() ? login->GetLoginModel()->GetTheme() : title;
  });
  // The panels stay above the wall and the audio-only view.
  if (AudioWnd* view = m_pVideoPresenter->GetAudioWnd())
    view->installEventFilter(new corvane::hub::ShowWatcher(view, [this]() { RaiseRoomPanels(); }));
  m_pVideoWnd->installEventFilter(
      new corvane::hub::ShowWatcher(m_pVideoWnd, [this]() { RaiseRoomPanels(); }));
  // The on-off panel switches the wall and its background window; the desktop viewer and the
  // annotation surface join it where they are made.
  m_pVideoPresenter->SetZovavirCodeWnd(m_pZovavirCodeWnd);
  m_pZovavirCodeWnd->SetVideoWnd(m_pVideoWnd);
  m_pZovavirCodeWnd->SetScreenBgWnd(m_pScreenBgWnd);
  // The request notice and the on-off panel are placed and fed by the tool bar.
  if (m_pToolsWnd) {
    m_pToolsWnd->SetApplyInfoWnd(m_pApplyInfoWnd);
    m_pToolsWnd->SetMessageZovavirCodeWnd(m_pZovavirCodeWnd);
  }
  if (m_pToolsPresenter) m_pToolsPresenter->SetZovavirCodeWnd(m_pZovavirCodeWnd);
}

bool Presenter::IsAudioMeeting() const {
  return m_pLoginPresenter && m_pLoginPresenter->GetLoginModel()->GetZovavirInfo().mediaType == kAudioMeeting;
}

bool Presenter::IsShareMeeting() const {
  // The meeting record's kind, or for an own meeting (no record) the kind the connection reported.
  if (m_pLoginPresenter && m_pLoginPresenter->GetLoginModel()->GetZovavirInfo().mediaType == kShareMeeting)
    return true;
  return m_pToolsWnd && m_pToolsWnd->GetMediaType() == kShareMeeting;
}

void Presenter::RoomViewsConnectionUp(RoomKind kind) {
  RunOnGui(this, [this, kind]() {
    if (kind == RoomKind::Audio && m_pVideoPresenter) m_pVideoPresenter->SetAudioWndVisible(true);
    RaiseRoomPanels();
    if (m_pZovavirCodeWnd) m_pZovavirCodeWnd->StartHideTimer(5000);
  });
}

void Presenter::RaiseRoomPanels() {
  CORVANE_GUI_ONLY();
  for (QWidget* above : {static_cast<QWidget*>(m_pMainWnd), static_cast<QWidget*>(m_pMoreWnd),
                         static_cast<QWidget*>(m_pZovavirCodeWnd), static_cast<QWidget*>(m_pApplyInfoWnd)})
    if (above && above->isVisible()) above->raise();
}
