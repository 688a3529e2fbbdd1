// The hub's part for the meeting tool bar and the two window presenters: their creation and
// wiring, the FuncInterface requests of the panel and the bar (the floor's, ConnectVideo and
// ExpandAccess, are in PresenterFloor.cpp), and what the bar shows when the connection comes up.
// Everything here runs on the GUI thread; the SDK handlers post to it.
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
#include "Presenter.h"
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

// ---- What the bar shows when the connection comes up -----------------------------------------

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
