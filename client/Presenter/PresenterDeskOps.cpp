// Desktop sharing in the hub: the viewer and the desktop presenter, the desk send gate, the
// reports of the desk receive thread, the panel's and tool bar's desk operations, and the
// desktop-share right handed out by the host.
#include <QCursor>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "DesktopPresenter.h"
#include "DesktopWnd.h"
#include "DrawingSettingsPresenters.h"
#include "GuiThread.h"
#include "ListModel.h"
#include "ListPresenter.h"
#include "LoginModel.h"
#include "LoginPresenter.h"
#include "MainWnd.h"
#include "MeetingCodes.h"
#include "MessageThread.h"
#include "MessageZovavirCodeWnd.h"
#include "Presenter.h"
#include "PropertysWnd.h"
#include "ScreenScale.h"
#include "SettingsModel.h"
#include "SharesWnd.h"
#include "ToolsWnd.h"
#include "TvpAdapter.h"
#include "VideoPresenter.h"
#include "VideoWnd.h"
#include "WhiteBoardWnd.h"

using corvane::gui::RunOnGui;
using corvane::hub::DeskHolder;
using corvane::hub::DeskRight;
using namespace corvane::meeting;

// ---- Creation and wiring ------------------------------------------------------------------

void Presenter::CreateDeskWindows() {
  // The remote-desktop viewer, hidden until a share arrives.
  m_pDesktopWnd = new DesktopWnd(nullptr);
  // The annotation surface, a window of the viewer so that it lies over it.
  m_pWhiteBoardWnd = new WhiteBoardWnd(m_pDesktopWnd);
  // The desktop presenter, which decodes into the viewer and draws the peers' strokes on the
  // surface.
  auto desk = std::make_shared<DesktopPresenter>(m_pDesktopWnd, m_pWhiteBoardWnd,
                                                 static_cast<DesktopInterface*>(this));
  desk->ShareDeskRight(m_deskRight);
  std::atomic_store(&m_pDesktopPresenter, desk);
  m_pDesktopWnd->hide();
}

void Presenter::WireDeskWindows() {
  m_pDesktopWnd->SetMainWnd(m_pMainWnd);
  m_pDesktopWnd->SetTvpAdapter(m_pTvpAdapter);
  // The wall and the panel stay above the black background whenever it is shown; the bars and
  // panels above the viewer whenever it comes to the front.
  if (m_pScreenBgWnd) m_pScreenBgWnd->installEventFilter(this);
  m_pDesktopWnd->installEventFilter(this);
  // The on-off panel switches the viewer too, and follows the share.
  if (m_pZovavirCodeWnd) {
    m_pZovavirCodeWnd->SetDesktopWnd(m_pDesktopWnd);
    // The strokes over a remote desktop go and come with it.
    m_pZovavirCodeWnd->SetWhiteBoardWnd(m_pWhiteBoardWnd);
    m_pDesktopPresenter->SetZovavirCodeWnd(m_pZovavirCodeWnd);
  }
  if (m_pListPresenter) m_pListPresenter->SetDesktopPresenter(m_pDesktopPresenter);
  if (m_pMainWnd) {
    std::weak_ptr<DesktopPresenter> desk = m_pDesktopPresenter;
    m_pMainWnd->SetDeskOwnerSource([desk]() {
      auto d = desk.lock();
      return d && d->IsOwner();
    });
    // The panel's desktop button.
    if (auto* button = m_pMainWnd->findChild<QPushButton*>("pushButton_desktop"))
      QObject::connect(button, &QPushButton::clicked, m_pMainWnd, &MainWnd::onDesktopClicked);
  }
}

void Presenter::MoveWall(bool maximised, int delay) {
  RunOnGui(this, [this, maximised, delay]() {
    if (!m_pVideoPresenter) return;
    if (VideoTimerSource* timers = m_pVideoPresenter->Timers())
      timers->Stop(maximised ? VideoTimerSource::OriPosition : VideoTimerSource::MaxPosition);
    m_pVideoPresenter->SetFullScreenFlag(maximised);
    emit m_pVideoPresenter->ChangVideoCount(delay, m_nVideoCount, maximised, true);
  });
}

void Presenter::RepeatCursorForNewcomer() {
  // Called on the router thread (a member joined).
  RunOnGui(this, [this]() {
    auto desk = m_pDesktopPresenter;
    if (!desk || !desk->IsOwner() || !desk->IsActive()) return;
    const QPoint pos = QCursor::pos();
    desk->onTimerSendCursorPos(pos.x(), pos.y());
    desk->RestartCursorTimers();
  });
}

// ---- DesktopInterface ---------------------------------------------------------------------

bool Presenter::SendDeskData(int type, const uint8_t* data, int length) {
  auto desk = std::atomic_load(&m_pDesktopPresenter);
  if (!DeskRight::PictureMayLeave(m_bVideoAssigned, desk && desk->IsActive(), length)) return true;
  bool taken = true;
  if (length > 0 && data != nullptr && m_pTvpAdapter) taken = m_pTvpAdapter->SendDeskData(type, data, length);
  if (type == DESK_BPG_RES && length == 4 && desk) {
    // After every full refresh the peers get the drawing settings, the canvas and the strokes.
    SettingsModel settings;
    desk->SendDrawKeyDataQueued(settings.GetDrawPenWidth(), settings.GetDrawPenColorIndex(),
                                settings.GetDrawEraserWidth());
  }
  return taken;
}

void Presenter::UpdateDeskActive(bool active) {
  std::printf("go into UpdateDeskActive = %d \n", active ? 1 : 0);
  m_bDeskActive = active;
  if (active) {
    if (m_pDesktopWnd) m_pDesktopWnd->SetVisibleQueued(true);
  } else {
    RunOnGui(this, [this]() { QTimer::singleShot(1000, this, &Presenter::setDeskWndVisible); });
  }
  if (m_pMainWnd)
    QMetaObject::invokeMethod(m_pMainWnd, "SetDesktopChecked", Qt::AutoConnection, Q_ARG(bool, active));
  const int mediaType = m_pLoginPresenter->GetLoginModel()->GetZovavirInfo().mediaType;
  if (mediaType == kAudioMeeting) {
    RunOnGui(this, [this, active]() {
      if (m_pVideoPresenter) m_pVideoPresenter->SetAudioWndVisible(!active);
    });
    SetDeskButtonEnable(active);
    return;
  }
  const bool full = m_pVideoPresenter && m_pVideoPresenter->GetFullScreenFlag();
  auto desk = std::atomic_load(&m_pDesktopPresenter);
  const bool owner = desk && desk->IsOwner();
  if (active) {
    // A viewer can switch the remote desktop off and on from the on-off panel.
    SetDeskButtonEnable(true);
    if (!full) {
      std::printf("PresenterDeskOps.cpp UpdateDeskActive() FullScreenFlag = false,not emit OriPosition\n");
      return;
    }
    std::printf("PresenterDeskOps.cpp UpdateDeskActive() emit OriPosition\n");
    MoveWall(false, 500);
    return;
  }
  std::printf("PresenterDeskOps.cpp UpdateDeskActive() SetDeskButtonEnable(false)\n");
  SetDeskButtonEnable(false);
  if (full) {
    std::printf(
        owner ? "PresenterDeskOps.cpp UpdateDeskActive() FullScreenFlag = true;not emit MaxPosition\n"
              : "PresenterDeskOps.cpp UpdateDeskActive() FullScreenFlag = true,not emit MaxPosition[1]\n");
    return;
  }
  std::printf(owner ? "PresenterDeskOps.cpp UpdateDeskActive() emit MaxPosition[0]\n"
                    : "PresenterDeskOps.cpp UpdateDeskActive() emit MaxPosition[1]\n");
  MoveWall(true, 50);
}

void Presenter::setDeskWndVisible() {
  CORVANE_GUI_ONLY();
  // A share that came back within the second keeps the viewer.
  if (m_pDesktopWnd) m_pDesktopWnd->SetVisibleQueued(m_bDeskActive);
}

void Presenter::SetDeskButtonEnable(bool enable) {
  if (m_pZovavirCodeWnd)
    QMetaObject::invokeMethod(m_pZovavirCodeWnd, "SetDeskButtonEnable", Qt::AutoConnection,
                              Q_ARG(bool, enable));
}

void Presenter::UpdatePenWidth(int width) {
  RunOnGui(this, [this, width]() {
    if (m_pPropertysPresenter) m_pPropertysPresenter->ShowPenWidth(width);
  });
}

void Presenter::UpdatePenColor(int colorIndex) {
  RunOnGui(this, [this, colorIndex]() {
    if (m_pPropertysPresenter) m_pPropertysPresenter->ApplyPenColor(colorIndex);
  });
}

void Presenter::UpdateEraserWidth(int width) {
  RunOnGui(this, [this, width]() {
    if (m_pPropertysPresenter) m_pPropertysPresenter->ShowEraserWidth(width);
  });
}

// ---- Desktop operations of the panel and the tool bar (GUI thread) ------------------------

bool Presenter::DesktopActive(bool start) {
  auto desk = m_pDesktopPresenter;
  if (!desk) return true;
  // The desk is never open to everybody: whoever can press this button shares.
  if (start) {
    const int mediaType = m_pLoginPresenter->GetLoginModel()->GetZovavirInfo().mediaType;
    SettingsModel settings;
    bool h264 = settings.GetCaptureMode();
    if (mediaType == kAudioMeeting) {
      if (m_pLoginPresenter->GetLoginModel()->GetLiveChoice()) {
        // Live push wants the smooth (H.264) mode: the share panel shows it.
        ShowShareMode(true);
        h264 = true;
      }
      if (m_pVideoPresenter) m_pVideoPresenter->SetAudioWndVisible(false);
    } else if (mediaType == kShareMeeting) {
      ShowShareMode(false);
      h264 = false;
    }
    desk->SetVistrelMode(h264);
    desk->StartCapture();
    std::printf("PresenterDeskOps.cpp DesktopActive() emit OriPosition\n");
    MoveWall(false, 500);
  } else {
    std::printf("PresenterDeskOps.cpp DesktopActive() emit MaxPosition\n");
    desk->StopCapture(false);
    MoveWall(true, 500);
    if (m_pTvpAdapter) m_pTvpAdapter->SetSysCapture(false);
    if (m_pVideoPresenter) m_pVideoPresenter->SetAudioWndVisible(true);
  }
  return true;
}

void Presenter::ShowShareMode(bool h264) {
  if (!m_pSharesWnd) return;
  const Ui_SharesWnd ui = m_pSharesWnd->GetUi();
  if (!ui.pushButton_videomode || !ui.label || !ui.label_2) return;
  const QString px = corvane::ui::ScreenScale::Num(static_cast<float>(18 * m_pSharesWnd->GetScaleX()));
  // The mode button's caption follows its state.
  m_pSharesWnd->SetDesktopSyncMode(h264);
  if (h264) {
    ui.label->setStyleSheet(
        QString("QLabel{font-family:'Microsoft YaHei';font-size:%1px;color: grey;}").arg(px));
    ui.label_2->setStyleSheet(
        QString("QLabel{font-family:'Microsoft YaHei';font-size:%1px;color:#1e476a ;}").arg(px));
  } else {
    ui.label->setStyleSheet(
        QString("QLabel{font-family:'Microsoft YaHei';font-size:%1px;color: #1e476a;}").arg(px));
    ui.label_2->setStyleSheet(
        QString("QLabel{font-family:'Microsoft YaHei';font-size:%1px;color: grey;}").arg(px));
  }
}

void Presenter::SpeedDesktopActiveByShareRoom(bool on) {
  CORVANE_GUI_ONLY();
  auto desk = m_pDesktopPresenter;
  if (!desk || !m_pMainWnd || !desk->IsOwner() || desk->IsActive() == on) return;
  // As a click on the panel's desktop button: the share, its panel and both buttons follow.
  std::printf("PresenterDeskOps.cpp SpeedDesktopActiveByShareRoom(%d)\n", on ? 1 : 0);
  m_pMainWnd->onDesktopClicked(on);
}

void Presenter::ShareRoomHostShares() {
  CORVANE_GUI_ONLY();
  // Both must hold, in whichever order they come: the seat, and the connection that makes the
  // host the desktop owner.
  if (!DeskRight::SharesAtOnce(m_bCompere, m_bVideoSeat, m_bInRoom, IsShareMeeting())) return;
  SpeedDesktopActiveByShareRoom(true);
}

bool Presenter::DesktopChecked(bool on) {
  auto desk = m_pDesktopPresenter;
  if (!desk) return true;
  desk->StopSync();
  if (desk->IsOwner()) {
    if (on) {
      SettingsModel settings;
      desk->SetVistrelMode(settings.GetCaptureMode());
      desk->StartCapture();
    } else {
      desk->StopCapture(false);
    }
  } else {
    if (m_pDesktopWnd) m_pDesktopWnd->SetVisibleQueued(on);
    if (m_pMainWnd) m_pMainWnd->SetDesktopChecked(on);
  }
  return true;
}

void Presenter::SetDrawMode(int mode) {
  if (m_pDesktopPresenter) m_pDesktopPresenter->SetDrawMode(mode);
}

bool Presenter::SelectDrawTool() {
  if (m_pDesktopPresenter) m_pDesktopPresenter->SelectEraser();
  return true;
}

bool Presenter::DrawClearAll() {
  return DrawClearAllConfirmed();
}

void Presenter::RevokeDesktopAccess() {
  if (m_pTvpAdapter) m_pTvpAdapter->SetSysCapture(false);
  if (m_pToolsWnd) m_pToolsWnd->SetDesktopChecked(false);
  if (m_pMainWnd) {
    m_pMainWnd->UpdateDesktopsVisible(true);
    m_pMainWnd->SetDesktopChecked(false);
  }
  // The right goes back to the host itself (a share of the host's own stops first).
  SendDeskAssign(RoomIdOf(m_pLoginPresenter->GetNumber()).toStdString());
  if (m_pDesktopPresenter) m_pDesktopPresenter->SetOwnerAndStop(true);
  if (m_pListPresenter) m_pListPresenter->SetDeskAccess(m_pLoginPresenter->GetNumber());
  if (m_pVideoPresenter && m_pVideoPresenter->GetFullScreenFlag()) {
    std::printf("PresenterDeskOps.cpp RevokeDesktopAccess() VideoPresenter = true,not emit MaxPosition\n");
  } else {
    std::printf("PresenterDeskOps.cpp RevokeDesktopAccess() emit MaxPosition\n");
    MoveWall(true, 500);
  }
}

void Presenter::SendDeskAssign(std::string number) {
  auto desk = m_pDesktopPresenter;
  if (desk && desk->IsOwner()) {
    desk->SetOwnerAndStop(false);
    if (m_pToolsWnd) m_pToolsWnd->SetDesktopEnabled(false);
    if (m_pMainWnd) {
      m_pMainWnd->UpdateDesktopsVisible(false);
      m_pMainWnd->SetDesktopChecked(false);
    }
    if (m_pTvpAdapter) m_pTvpAdapter->SetSysCapture(false);
    if (m_pToolsWnd) m_pToolsWnd->SetDesktopEnabled(false);
    if (m_pSharesWnd) ShowShareTools(false);
    if (m_pPropertysWnd) m_pPropertysWnd->hide();
  }
  if (m_pTvpAdapter) m_pTvpAdapter->SendDeskAssign(number);
}

// ---- The desktop-share right and the sender's network orders (router thread) -------------

void Presenter::AssignDeskAccessNotify(std::string holder) {
  const std::string own = m_pLoginPresenter ? RoomIdOf(m_pLoginPresenter->GetNumber()).toStdString() : "";
  // Told here, on the router thread, so that a new sharer's first key picture is not missed.
  m_deskRight->Told(holder, own);
  // Everything below touches windows and the sender: one piece of work on the GUI thread, in the
  // order the notices came.
  RunOnGui(this, [this, holder, own]() {
    auto desk = m_pDesktopPresenter;
    const QString qholder = QString::fromStdString(holder);
    const corvane::hub::DeskNotice notice = m_deskRight->Take(holder, own);
    if (notice.holder == DeskHolder::Everybody) {
      if (m_pToolsWnd) {
        m_pToolsWnd->SetDesktopEnabled(m_bVideoSeat);
        m_pToolsWnd->SetDesktopChecked(false);
      }
      if (m_pMainWnd) m_pMainWnd->GetUi().pushButton_desktop->hide();
      UpdateDeskActive(false);
      if (m_pToolsWnd) m_pToolsWnd->UpdateSharesWnd();
      if (desk) desk->SetOwner(notice.owner);
      if (m_pListPresenter) m_pListPresenter->SetDeskAccess(qholder);
      return;
    }
    if (notice.repeat) {
      if (m_pListPresenter) m_pListPresenter->SetDeskAccess(qholder);
      return;
    }
    const bool mine = notice.holder == DeskHolder::Self;
    if (mine && m_pMainWnd) m_pMainWnd->UpdateDesktopsVisible(true);
    if (mine && m_pToolsWnd) {
      m_pToolsWnd->SetDesktopEnabled(true);
      // A right the host handed out (or the host's own) makes the tool bar's button share at
      // once; a right taken with the button itself starts the share it was taken for.
      const int state = m_pToolsWnd->GetDesktopState();
      if (m_bCompere || state == 1 || state == 2)
        m_pToolsWnd->SetDesktopState(3);
      else
        m_pToolsWnd->UpdateSharesWnd();
    }
    if (mine && desk) desk->SetOwner(notice.owner);
    // While a member asks the host for the desktop, the request stays possible whoever
    // holds it.
    const bool asking =
        m_pToolsWnd && (m_pToolsWnd->GetDesktopState() == 1 || m_pToolsWnd->GetDesktopState() == 2);
    if (m_bCompere) {
      // The host's own right: the on-off panel has no remote desktop to switch.
      if (mine) SetDeskButtonEnable(false);
      if (!mine) {
        if (m_pToolsWnd) m_pToolsWnd->SetDesktopEnabled(false);
        if (desk) {
          desk->SetOwner(notice.owner);
          desk->StopCapture(true);
        }
        UpdateDeskActive(false);
      }
    } else if (mine) {
      if (desk) desk->SetOwner(notice.owner);
      if (m_pTvpAdapter) m_pTvpAdapter->SetSysCapture(false);
      if (m_pDesktopWnd) m_pDesktopWnd->SetVisibleQueued(false);
    } else if (desk && notice.wasOwner) {
      const bool sharing = desk->IsActive();
      desk->SetOwnerAndStop(notice.owner);
      // The share and its tools go; the tool bar offers to ask for the desktop again.
      if (m_pSharesWnd) ShowShareTools(false);
      if (m_pPropertysWnd) m_pPropertysWnd->hide();
      if (m_pToolsWnd) {
        m_pToolsWnd->SetDesktopChecked(false);
        m_pToolsWnd->SetDesktopApplyState(1);
      }
      if (m_pMainWnd) m_pMainWnd->UpdateDesktopsVisible(false);
      if (m_pTvpAdapter) m_pTvpAdapter->SetSysCapture(false);
      if (m_pMainWnd) m_pMainWnd->SetDesktopChecked(false);
      // A member that still holds its seat may ask for the desktop again (nothing else would ever
      // enable the button while the seat lasts).
      if (m_pToolsWnd) m_pToolsWnd->SetDesktopEnabled(m_bVideoSeat);
      // A share that was running ends as if stopped with the button: the wall fills the screen again.
      std::printf("PresenterDeskOps.cpp AssignDeskAccessNotify() emit MaxPosition[2]\n");
      if (sharing) MoveWall(true, 500);
    } else if (m_pToolsWnd && !asking) {
      m_pToolsWnd->SetDesktopEnabled(false);
    }
    if (m_pListPresenter) m_pListPresenter->SetDeskAccess(qholder);
  });
}

void Presenter::OnDeskStopPoorNetwork(int state) {
  RunOnGui(this, [this, state]() {
    auto desk = m_pDesktopPresenter;
    if (!desk || !desk->OnDeskEncCtrl(state)) return;
    std::printf("/////////////////////////// Desk Stop\n");
    // Sharing stops as if the user had clicked the desktop button.
    if (m_pMainWnd) {
      m_pMainWnd->SetDesktopChecked(false);
      m_pMainWnd->onDesktopClicked(false);
    }
    if (m_pMessageThread)
      m_pMessageThread->ShowMessage(QString::fromUtf8("网络质量太差暂时无法使用桌面展示功能，已退出会议"),
                                    QString::fromUtf8("网络太差提示"), QString::fromUtf8("确定"), nullptr,
                                    QString::fromUtf8("取消"), nullptr, true, 0);
  });
}

void Presenter::DeskQualityAdjust(int qp) {
  RunOnGui(this, [this, qp]() {
    if (m_pDesktopPresenter) m_pDesktopPresenter->SetQp(qp);
  });
}

void Presenter::PushDeskData(int type, const uint8_t* data, int length) {
  auto desk = std::atomic_load(&m_pDesktopPresenter);
  if (desk) desk->PushDeskData(type, data, length);
}
