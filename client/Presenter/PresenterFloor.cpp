// The floor in the hub: who asks for a video link, who grants it, and the seat that follows. A
// member's raised hand and microphone commands as the room relays them (MemberRaiseHands), the
// own request from the panel and the bar (ConnectVideo, ExpandAccess), the host's orders for
// another member's link and microphone (SendVideoAccess, SendVideoAccessEx, SendMicCmd), the
// room's answers (AssignAccessFeedback, UpdateConnectStatus, AssignVideoAccessNotify), the seat
// itself (SetVideoAssign, held in the one SeatState the adapter, the video presenter and the wall
// share) and what the tool bar shows for it (the Tools* hooks). The rules, who may ask and what
// holds a link, are decided here.
//
// Threads: the room's answers and MemberRaiseHands on the SDK's router thread (AssignAccessFeedback
// also on the protocol thread, for the own route when a video room's connection comes up, and on
// the GUI thread, for another member's granted link queued by AssignVideoAccessNotify once the
// list knows the member's route id); SetVideoAssign on whichever thread reports the seat; the
// requests, the orders and the Tools* hooks on the GUI thread. The SDK-thread entries touch no
// widget: they post that work to the GUI thread, the panel's through the list presenter.
#include <QMetaObject>
#include <cstdio>

#include "DesktopPresenter.h"
#include "GuiThread.h"
#include "ListModel.h"
#include "ListPresenter.h"
#include "LoginPresenter.h"
#include "MainWnd.h"
#include "MeetingCodes.h"
#include "MessageTipWnd.h"
#include "Presenter.h"
#include "SettingsModel.h"
#include "ToolsWnd.h"
#include "TvpAdapter.h"
#include "VideoPresenter.h"
#include "VideoWnd.h"

using corvane::gui::PostToGui;
using corvane::gui::RunOnGui;
using namespace corvane::meeting;

// ---- Asking: the own request, the host's orders (GUI thread) ------------------------------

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
  if (m_pListPresenter && m_pListPresenter->GetListModel()->LinksFull()) {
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

void Presenter::SendVideoAccess(std::string number, bool connect) {
  if (!m_pTvpAdapter) return;
  if (connect)
    m_pTvpAdapter->SendVideoAccess(number);
  else
    m_pTvpAdapter->SendVideoRevoke(number);
}

void Presenter::SendVideoAccessEx(std::string number, bool flag) {
  if (m_pTvpAdapter) m_pTvpAdapter->SendVideoAccessEx(number, flag);
}

void Presenter::SendMicCmd(std::string number, bool on) {
  if (m_pTvpAdapter) m_pTvpAdapter->SendMicCmd(number, on);
}

// ---- Members asking (router thread) ------------------------------------------------------

void Presenter::MemberRaiseHands(std::string number, int kind) {
  if (!m_pListPresenter) return;
  const std::string own = m_pLoginPresenter->GetNumber().toStdString();
  const QString num = QString::fromStdString(number);
  if (kind == kHandLowered || kind == kHandRaised) {
    m_pListPresenter->UpdateHandup(num, kind == kHandRaised);
  } else if (kind == kMicOn || kind == kMicOff) {
    const bool on = kind == kMicOn;
    if (number == own || number == kAllMembers) {
      // One piece on the GUI thread: the capture switch, the own row and the answer to everybody
      // all follow the microphone state the panel ends up with.
      const bool all = number != own;
      RunOnGui(this, [this, on, all, own]() {
        if (m_pMainWnd) m_pMainWnd->SetMicCapture(on);
        const bool mic = ToolsMicOrder(on);
        if (m_pTvpAdapter) m_pTvpAdapter->SetMicroCapture(mic);
        m_pListPresenter->UpdateMic(QString::fromStdString(own), mic);
        if (all && m_pTvpAdapter) m_pTvpAdapter->SendMicCmd(own, mic);
      });
    } else {
      m_pListPresenter->UpdateMic(num, on);
    }
  } else if (kind == kDeskRequestWithdrawn || kind == kDeskRequested) {
    if (number != own && m_bCompere) m_pListPresenter->UpdateDeskHandup(num, kind == kDeskRequested);
  }
}

// ---- The room's answers -------------------------------------------------------------------

void Presenter::AssignAccessFeedback(uint16_t routeId, bool granted, bool success) {
  const uint16_t own = m_pLoginPresenter->GetRouteId();
  const bool host = m_bCompere;
  if (success) {
    auto desk = std::atomic_load(&m_pDesktopPresenter);
    if (desk && desk->IsOwner()) {
      // The next desktop picture is a full one, for whoever's rights just changed. (Queued also
      // when the call comes on the GUI thread, as the own video link's answer does: the work
      // keeps its place after the panel's queued status update.)
      PostToGui(this, [desk]() { desk->ForceKeyFrame(); });
    }
    if (host && granted && (IsAudioMeeting() || IsShareMeeting())) {
      // An audio or share meeting's host sends no camera: its own link (or a link granted while
      // it has no route id yet) stops the camera and sends the placeholder picture instead. Both
      // cases at once do it twice.
      const int times = (routeId == own ? 1 : 0) + (own == 0xFFFF ? 1 : 0);
      for (int i = 0; i < times; ++i) {
        if (m_pVideoPresenter) {
          emit m_pVideoPresenter->CameraStopSianal(1000);
          emit m_pVideoPresenter->DummyBMPSianal(2000);
        }
        RunOnGui(this, [this]() {
          if (m_pToolsWnd) m_pToolsWnd->SetVideoChecked(false);
        });
      }
    }
    if (host && routeId == own && m_pMainWnd)
      QMetaObject::invokeMethod(m_pMainWnd, "UpdateConnectStatusTeacher", Qt::QueuedConnection,
                                Q_ARG(bool, granted), Q_ARG(unsigned short, routeId));
    if (!host && routeId == own) {
      if (m_pTvpAdapter) {
        m_pTvpAdapter->SetMicroCapture(granted);
        m_pTvpAdapter->SetAecMode(granted);
        m_pTvpAdapter->SetOnlineCapSys(granted);
      }
      if (m_pMainWnd)
        QMetaObject::invokeMethod(m_pMainWnd, "UpdateConnectStatus", Qt::QueuedConnection,
                                  Q_ARG(bool, granted));
      PostToGui(this, [this, granted]() { ToolsOwnAccess(granted); });
      // The name drawn on the outgoing pictures.
      const QString number = m_pLoginPresenter->GetNumber();
      const QString name = GuestName(m_pLoginPresenter->GetZovavirUserName(), number);
      if (m_strDisplayName.isEmpty()) m_strDisplayName = QString::fromUtf8("游客") + number.right(4);
      RunOnGui(this, [this, name]() {
        if (m_pVideoPresenter) m_pVideoPresenter->SetLocalName(name);
      });
      m_bVideoAssigned = granted;
    }
  }
  if (m_pListPresenter) m_pListPresenter->OnAccessFeedback(routeId, granted, success);
  if (host && m_pTvpAdapter) {
    const bool rows = m_pListPresenter && m_pListPresenter->GetListModel()->Count() > 0;
    m_pTvpAdapter->SetAecMode(rows && granted);
    m_pTvpAdapter->SetOnlineCapSys(rows && granted);
  }
}

void Presenter::UpdateConnectStatus(std::string target, std::string own, bool granted, bool success) {
  if (target == own) {
    if (m_bCompere && m_pMainWnd) {
      QMetaObject::invokeMethod(m_pMainWnd, "UpdateConnectStatusTeacher", Qt::QueuedConnection,
                                Q_ARG(bool, false), Q_ARG(unsigned short, m_pLoginPresenter->GetRouteId()));
      RunOnGui(this, [this]() { ToolsOwnAccessTaken(); });
    }
    return;
  }
  // The route id is looked up once the members reported before this message are in the list.
  const QString number = QString::fromStdString(target);
  RunOnGui(this, [this, number, granted, success]() {
    if (m_pListPresenter)
      m_pListPresenter->OnAccessFeedback(m_pListPresenter->GetListModel()->GetIdByNum(number), granted,
                                         success);
  });
}

void Presenter::AssignVideoAccessNotify(std::string number) {
  if (number == RoomIdOf(m_pLoginPresenter->GetNumber()).toStdString()) {
    // The own video link was granted: the seat follows, as a withdrawal of it clears the seat.
    SetVideoAssign(true);
    AssignAccessFeedback(m_pLoginPresenter->GetRouteId(), true, true);
    return;
  }
  // Another member's route id comes from the participant list, once the members reported before
  // this message are in it.
  const QString num = QString::fromStdString(number);
  RunOnGui(this, [this, num]() {
    if (m_pListPresenter) AssignAccessFeedback(m_pListPresenter->GetListModel()->GetIdByNum(num), true, true);
  });
}

// ---- The seat -------------------------------------------------------------------------------

void Presenter::SetVideoAssign(bool assigned) {
  if (assigned == m_bVideoSeat) return;
  m_bVideoAssigned = assigned;
  m_bVideoSeat = assigned;
  const bool inRoom = m_bInRoom;
  // Reported on the router thread (the own link's feedback, a link taken back, a re-sent member
  // list) and on the protocol thread (the connection coming up after the room answered for the own
  // route); the own leaving calls it on the GUI thread after clearing the seat, so it changes
  // nothing there. The window work is always queued.
  PostToGui(this, [this, assigned, inRoom]() {
    ToolsSeatChanged(assigned);
    if (m_pVideoPresenter) {
      if (inRoom) {
        m_pVideoPresenter->SetAssign(assigned);
      } else {
        m_pVideoPresenter->SetAssignFlag(assigned);
        emit m_pVideoPresenter->AssignSignal(1000);
      }
    }
    // A share room's host shares as soon as it has its seat (when connected already; else the
    // connection starts it).
    if (assigned) ShareRoomHostShares();
  });
  uint8_t line = assigned ? 1 : 0;
  if (m_pTvpAdapter) TVP_SEND_Msg(emMsgType_SetLineStatus, &line, 1);
}

// ---- What the bar shows for the floor (GUI thread) -----------------------------------------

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
  if (assigned && m_deskRight->OpenToSeated()) {
    m_pToolsWnd->SetDesktopEnabled(true);
    m_pToolsWnd->SetDesktopChecked(false);
  }
  if (assigned && m_bCompere && mediaType == kAudioMeeting) m_pToolsWnd->SetVideoNoDevice();
}
