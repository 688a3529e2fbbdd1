// The hub's part for the meeting tool bar and the two window presenters: their creation and
// wiring, the FuncInterface requests of the panel and the bar, and what the bar shows when the
// room's answers arrive. Everything here runs on the GUI thread; the SDK handlers post to it.
#include <QMetaObject>
#include <QPushButton>
#include <cstdio>

#include "DesktopPresenter.h"
#include "DeviceWatcher.h"
#include "GuiThread.h"
#include "ListModel.h"
#include "ListPresenter.h"
#include "LoginModel.h"
#include "LoginPresenter.h"
#include "MainPresenter.h"
#include "MainWnd.h"
#include "MeetingCodes.h"
#include "MessageTipWnd.h"
#include "Presenter.h"
#include "SettingsModel.h"
#include "ToolsPresenter.h"
#include "ToolsWnd.h"
#include "TvpAdapter.h"
#include "VideoPresenter.h"
#include "VideoWnd.h"

using namespace corvane::meeting;

// ---- Creation and wiring ------------------------------------------------------------------

void Presenter::CreateToolWindows() {
  // The tool bar, a window of the video wall so that it stays above it.
  m_pToolsWnd = new ToolsWnd(m_pVideoWnd);
  m_pToolsWnd->hide();
  // The participant panel's and the tool bar's presenters, both asking the hub as FuncInterface.
  m_pMainPresenter = std::make_shared<MainPresenter>(m_pMainWnd, static_cast<FuncInterface*>(this));
  m_pToolsPresenter =
      std::make_shared<ToolsPresenter>(m_pToolsWnd, m_pVideoWnd, static_cast<FuncInterface*>(this));
  // Cameras and sound endpoints coming and going reach the bar.
  m_pDeviceWatcher = std::make_unique<DeviceWatcher>();
  QObject::connect(m_pDeviceWatcher.get(), &DeviceWatcher::deviceChanged, m_pToolsWnd,
                   &ToolsWnd::onDeviceChange);
}

void Presenter::WireToolWindows() {
  if (!m_pToolsWnd) return;
  // The bar's presenter learns the windows it opens, shows or closes and the dialog thread.
  m_pToolsPresenter->SetMainWnd(m_pMainWnd);
  m_pToolsPresenter->SetLoginWnd(m_pLoginWnd);
  m_pToolsPresenter->SetVideoPresenter(m_pVideoPresenter);
  m_pToolsPresenter->SetChooseWnd(m_pChooseWnd);
  m_pToolsPresenter->SetMessageThread(m_pMessageThread);
  // The bar learns its companion windows (the participant panel stays hidden until the bar opens
  // it).
  m_pToolsWnd->SetVideoPresenter(m_pVideoPresenter);
  m_pToolsWnd->SetMainWnd(m_pMainWnd);
  m_pToolsWnd->SetSelectCameraWnd(m_pSelectCameraWnd);
  m_pToolsWnd->SetMoreWnd(m_pMoreWnd);
  // The panel learns the bar (its request badge, its desktop button).
  if (m_pMainWnd) m_pMainWnd->SetToolsWnd(m_pToolsWnd);
  // The bar asks the call adapter for the seat and the desktop right.
  m_pToolsWnd->SetTvpAdapter(m_pTvpAdapter);
  auto login = m_pLoginPresenter;
  m_pToolsWnd->SetZovavirTitleSource(
      [login]() { return login ? login->GetLoginModel()->GetZovavirInfo().title : QString(); });
}

void Presenter::DestroyToolWindows() {
  m_pDeviceWatcher.reset();
  m_pToolsPresenter.reset();
  m_pMainPresenter.reset();
  delete m_pToolsWnd;
  m_pToolsWnd = nullptr;
}

// ---- FuncInterface ----------------------------------------------------------------------------

void Presenter::VideoVisible(bool visible) {
  if (m_pMainWnd) {
    auto* tip = new VideoTipWnd(m_pMainWnd, visible);
    tip->show();
  }
  if (m_pVideoWnd) m_pVideoWnd->setVisible(visible);
  if (!m_pVideoPresenter) return;
  // While the local user shares (or holds the share), the wall stays aside in its small place;
  // otherwise it goes to its full size.
  auto desk = m_pDesktopPresenter;
  if (desk && (desk->IsOwner() || desk->IsSending())) {
    std::printf("PresenterTools.cpp VideoVisible() emit OriPosition\n");
    MoveWall(false, 500);
  } else {
    std::printf("PresenterTools.cpp VideoVisible() emit MaxPosition\n");
    MoveWall(true, 500);
  }
}

void Presenter::ConnectVideo(bool request) {
  const QString own = m_pLoginPresenter->GetNumber();
  if (!m_pTvpAdapter) return;
  // The own link counts as granted once the room gave the seat; the connection itself does not
  // grant it. (Not m_bVideoAssigned: a video room's connection reports every member's own link as
  // granted, and an own audio meeting's host may send from the start, without a seat to hang up.)
  if (m_bVideoSeat) {
    // Hanging up the own video link: a share of the own desktop stops, the right stays and the
    // tool bar's desktop button with it.
    if (auto desk = m_pDesktopPresenter; desk && desk->IsOwner()) {
      desk->SetOwnerAndStop(true);
      if (m_pMainWnd) m_pMainWnd->SetToolsDesktopEnabled(true);
    }
    m_pTvpAdapter->SendVideoRevoke(RoomIdOf(own).toStdString());
    return;
  }
  if (!m_pLoginPresenter->IsCompere()) {
    m_pTvpAdapter->SendHandUpCmd(own.toStdString(), request ? kHandRaised : kHandLowered);
    return;
  }
  if (m_pListPresenter &&
      m_pListPresenter->GetListModel()->CurVideoItemCount() >= ListModel::kMaxVideoLinks) {
    MessageTipWnd box(m_pMainWnd);
    box.StopTimer();
    box.ShowMessage(QString::fromUtf8("视频连线已达最大上限，请先回收一路再与该成员连线"), QString(),
                    QString::fromUtf8("确认"), QString::fromUtf8("取消"), true, 0, false);
    return;
  }
  m_pTvpAdapter->SendVideoAccess(own.toStdString());
}

void Presenter::ExpandAccess() {
  const QString own = m_pLoginPresenter->GetNumber();
  SendVideoAccessEx(RoomIdOf(own).toStdString(), true);
  if (m_pListPresenter) m_pListPresenter->SetExpandAccess(own);
}

// ---- What the bar shows when the room answers ---------------------------------------------

bool Presenter::ToolsConnectionUp(bool host, int mediaType) {
  CORVANE_GUI_ONLY();
  if (!m_pToolsWnd) return false;
  if (m_pMainPresenter) m_pMainPresenter->InitStatus(host);
  m_pToolsWnd->SetMediaType(mediaType);
  m_pToolsWnd->SetHideDelay(5000);
  m_pToolsWnd->DisplayApplySpeech(true);
  if (m_pToolsPresenter) m_pToolsPresenter->ShowZovavirCode(RoomIdOf(m_strZovavirCode));
  // A seat given before the connection was reported is shown now, with the meeting's kind known.
  if (m_bVideoSeat) ToolsSeatChanged(true);
  if (mediaType == kVideoMeeting) {
    // A video meeting starts with the wall in front: the panel waits for the participants button.
    if (m_pMainWnd) m_pMainWnd->hide();
  } else if (m_pMainWnd) {
    m_pToolsWnd->GetUi().pushBotton_Participant->setChecked(true);
    QMetaObject::invokeMethod(m_pToolsWnd, "onParticipantClicked", Qt::QueuedConnection);
  }
  return true;
}

void Presenter::ToolsOwnAccess(bool granted) {
  CORVANE_GUI_ONLY();
  if (!m_pToolsWnd) return;
  SettingsModel settings;
  const bool autoCamera = settings.GetStudentAutoCamera();
  // The camera: a member whose camera button is on opens the camera with the floor only when the
  // "StudentAutoCamera" setting says so; otherwise the floor sends the placeholder picture until
  // the member turns the camera on. Losing the floor closes the camera.
  VideoPresenter* video = m_pVideoPresenter;
  if (m_pToolsWnd->IsVideoChecked() && autoCamera) {
    std::printf("go Presenter.cpp AssignAccessFeedback()\n");
    if (video) granted ? static_cast<void>(video->LensorStart()) : video->LensorStop();
    granted ? m_pToolsWnd->RefreshCameraButton() : m_pToolsWnd->LockVideoButton();
  } else {
    granted && autoCamera ? m_pToolsWnd->RefreshCameraButton() : m_pToolsWnd->ResetVideoButton();
    if (video) granted ? video->StartDummyBMPSync() : video->LensorStop();
  }
  if (granted) {
    m_pToolsWnd->SetDesktopEnabled(true);
    m_pToolsWnd->SetDesktopApplyState(1);
    m_pToolsWnd->UpdateMicStatus(true);
  } else {
    // Without the floor no request is pending: the button offers one, whether the microphone was
    // muted or not when the floor went.
    m_pToolsWnd->SetMicChecked(true);
    m_pToolsWnd->DisplayApplySpeech(true);
    std::printf("Presenter::AssignAccessFeedback SetDeskTopEnable(false)\n");
    m_pToolsWnd->SetDesktopEnabled(false);
    m_pToolsWnd->UpdateMicStatus(true);
    m_pToolsWnd->SetDesktopState(0);
  }
}

void Presenter::ToolsOwnAccessTaken() {
  CORVANE_GUI_ONLY();
  if (!m_pToolsWnd) return;
  m_pToolsWnd->SetDesktopEnabled(false);
  m_pToolsWnd->SetVideoNoDevice();
  m_pToolsWnd->DisplayApplySpeech(true);
}

bool Presenter::ToolsMicOrder(bool on) {
  CORVANE_GUI_ONLY();
  // The capture follows the order itself: a mute order never switches a microphone on, whatever
  // the bar's button held before.
  if (m_pToolsWnd) m_pToolsWnd->UpdateMicStatus(on);
  return on;
}

void Presenter::ToolsSeatChanged(bool assigned) {
  CORVANE_GUI_ONLY();
  if (!m_pToolsWnd) return;
  // The meeting's kind as the connection reported it (an own meeting has no meeting record).
  const int mediaType = m_pToolsWnd->GetMediaType();
  // The devices follow the link: with it the camera and microphone buttons from what is there and
  // the microphone captured, without it nothing captured.
  if (m_pMainWnd) m_pMainWnd->UpdateDeviceButtons(assigned);
  m_pToolsWnd->SetCameraSwitchVisible(assigned);
  std::string holder;
  {
    std::lock_guard<std::mutex> lock(m_deskHolderLock);
    holder = m_strDeskHolder;
  }
  if (assigned && (holder.empty() || holder == kAllMembers)) {
    m_pToolsWnd->SetDesktopEnabled(true);
    m_pToolsWnd->SetDesktopChecked(false);
  }
  if (assigned && m_bCompere && mediaType == kAudioMeeting) m_pToolsWnd->SetVideoNoDevice();
}
