/*
 * Turns the participant panel's signals into calls on the hub and puts refusals back on the
 * panel's buttons. The constructor does the wiring, so control then runs from a panel signal
 * through a slot to m_pHub. Panel and hub may each be null: whatever needs one tests for it first.
 */
#include "MainPresenter.h"

#include <QMetaObject>
#include <cstdio>

#include "GuiThread.h"
#include "LoginPresenter.h"
#include "MainModel.h"
#include "MainWnd.h"
#include "MessageTipWnd.h"
#include "PresenterInterfaces.h"
#include "SoftSettingsWnd.h"
#include "TvpAdapter.h"

MainPresenter::MainPresenter(MainWnd* window, FuncInterface* hub, QObject* parent)
    : QObject(parent), m_pHub(hub), m_pWnd(window) {
  // The dialog and the model are made before the null check on window because onMenuTriggered uses
  // both untested.
  m_pSettingsWnd = new SoftSettingsWnd(window);
  m_pModel = std::make_shared<MainModel>();
  m_pSettingsWnd->SetAutoLaunch(m_pModel->GetAutoLanch());
  m_pSettingsWnd->SetAutoLogin(m_pModel->GetAutoLogin());
  m_pSettingsWnd->SetRenfal(m_pModel->GetRenfal());
  if (!window) return;
  connect(window, &MainWnd::videoVisible, this, &MainPresenter::onVideoVisible);
  connect(window, &MainWnd::handupActive, this, &MainPresenter::onHandupActive);
  connect(window, &MainWnd::desktopActive, this, &MainPresenter::onDesktopActive);
  connect(window, &MainWnd::SpeeddesktopActive, this, &MainPresenter::onSpeedDesktopActive);
  // The flag is dropped: true and false both clear the drawing.
  connect(window, &MainWnd::SpeeddesktopActive_CleanWB, this, [this](bool) { onDrawClearAll(); });
  connect(window, &MainWnd::drawActive, this, &MainPresenter::onDrawActive);
  connect(window, &MainWnd::drawClearAll, this, &MainPresenter::onDrawClearAll);
  // With this as context object, Qt drops the connection when the presenter is destroyed, so the
  // lambda cannot run afterwards.
  connect(window, &MainWnd::revokeDesktop, this, [this]() {
    if (m_pHub) m_pHub->RevokeDesktopAccess();
  });
  connect(window, &MainWnd::revokeExpandVedio, this, [this]() {
    if (m_pHub) m_pHub->ExpandAccess();
  });
  connect(window, &MainWnd::closeWindow, this, &MainPresenter::onExit);
  connect(window, &MainWnd::menuTriggered, this, &MainPresenter::onMenuTriggered);
  connect(window, &MainWnd::MicMainWnd, this, &MainPresenter::onMicMainWnd);
}

MainPresenter::~MainPresenter() = default;

void MainPresenter::onVideoVisible(bool value) {
  if (m_pHub) m_pHub->VideoVisible(value);
}

void MainPresenter::onHandupActive(bool value) {
  if (m_pHub) m_pHub->ConnectVideo(value);
}

void MainPresenter::onDesktopActive(bool b) {
  if (!m_pWnd) return;
  m_pWnd->SetDesktopActive(b);
  // The panel has already switched by now; when the hub returns false, the button is unchecked
  // again.
  if (m_pHub && !m_pHub->DesktopActive(b)) m_pWnd->SetDesktopChecked(false);
  if (!b) QMetaObject::invokeMethod(m_pWnd, "SetDrawChecked", Q_ARG(bool, false));
}

// Differs from onDesktopActive in asking the hub through DesktopChecked and, on stopping, in also
// calling the panel's draw and clear handlers.
void MainPresenter::onSpeedDesktopActive(bool b) {
  if (!m_pWnd) return;
  m_pWnd->SetDesktopActive(b);
  if (m_pHub && !m_pHub->DesktopChecked(b)) m_pWnd->SetDesktopChecked(false);
  if (!b) {
    QMetaObject::invokeMethod(m_pWnd, "SetDrawChecked", Q_ARG(bool, false));
    m_pWnd->onDrawClicked(0);
    m_pWnd->onDrawClearClicked(0);
  }
}

void MainPresenter::onDrawActive(int mode) {
  if (m_pHub) m_pHub->SetDrawMode(mode);
}

void MainPresenter::onDrawClear() {
  if (m_pHub) m_pHub->SelectDrawTool();
}

void MainPresenter::onDrawClearAll() {
  if (m_pHub) m_pHub->DrawClearAll();
}

void MainPresenter::onMenuTriggered(int index) {
  if (index == 1) {
    // Any result but 1 leaves the stored options as they were.
    if (m_pSettingsWnd->exec() == 1) {
      m_pModel->SetAutoLanch(m_pSettingsWnd->IsAutoLaunch());
      m_pModel->SetAutoLogin(m_pSettingsWnd->IsAutoLogin());
      m_pModel->SetRenfal(m_pSettingsWnd->IsRenfal());
    }
  } else if (index == 3) {
    emit gotoBackground();
  }
}

void MainPresenter::onExit() {
  int result = 0;
  if (m_ask) {
    result = m_ask();
  } else {
    MessageTipWnd box(nullptr);
    box.StopTimer();
    result = box.ShowMessage(QString::fromUtf8("会议正在进行中，确认要退出吗?"), QString(),
                             QString::fromUtf8("确定"), QString::fromUtf8("取消"), false, 0, false);
  }
  // Only the answer 1 leaves: a 0 or 2, from the box or from m_ask, keeps the meeting running.
  if (result == 1 && m_pHub) m_pHub->ExitZovavir();
}

void MainPresenter::onMicMainWnd() {
  if (!m_pWnd) return;
  const bool on = m_pWnd->IsMyMicChecked();
  std::shared_ptr<TvpAdapter> adapter = m_pWnd->GetTvpAdapter();
  std::shared_ptr<LoginPresenter> login = m_pWnd->GetLoginPresenter();
  if (!adapter) return;
  adapter->SetMicroCapture(on);
  // Without a log-in presenter the adapter's own number identifies the user.
  adapter->SendMicCmd(login ? login->GetNumber().toStdString() : adapter->GetOwnNumber(), on);
}

void MainPresenter::InitStatus(bool admin) {
  // Runs at once on the panel's thread; from another thread it is queued with a copy of admin, so
  // the panel may change after this returns.
  if (m_pWnd) QMetaObject::invokeMethod(m_pWnd, "InitStatus", Qt::AutoConnection, Q_ARG(bool, admin));
}

void MainPresenter::SetLocalName(QString name) {
  if (!m_pWnd) return;
  // Panel pointer and name are captured by value, so the closure needs neither this call's locals
  // nor the presenter.
  corvane::gui::RunOnGui(m_pWnd, [w = m_pWnd, name]() { w->SetMoreWndUserId(name); });
}
