// The hub's annotation windows: the drawing surface over a shared desktop, the share panel, the pen
// properties strip, and the four drawing settings presenters with their windows.
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <QPushButton>
#include "DesktopPresenter.h"
#include "DesktopWnd.h"
#include "DrawClearTipWnd.h"
#include "DrawingSettingsPresenters.h"
#include "MainWnd.h"
#include "NewSettingWnd2.h"
#include "Presenter.h"
#include "PresenterInternal.h"
#include "PropertysWnd.h"
#include "SelectCameraWnd.h"
#include "SharesWnd.h"
#include "ToolsPresenter.h"
#include "ToolsWnd.h"
#include "VideoWnd.h"
#include "WhiteBoardWnd.h"

void Presenter::CreateAnnotationWindows() {
  // The drawing surface already exists: it is made with the remote-desktop viewer, its parent.
  // The share panel and the pen properties strip, windows of the video wall.
  m_pSharesWnd = new SharesWnd(m_pVideoWnd);
  m_pPropertysWnd = new PropertysWnd(m_pVideoWnd);
  // The four drawing settings presenters, each asking the hub as SettingsInterface.
  auto* hub = static_cast<SettingsInterface*>(this);
  m_pSettingsPresenter = std::make_shared<SettingsPresenter>(m_pSettingsWnd, hub);
  // The meeting-settings presenter may exist already: the start-up makes it for the log-in window.
  if (!m_pNewSettingsPresenter)
    m_pNewSettingsPresenter = std::make_shared<NewSettingsPresenter>(m_pNewSettingWnd, hub);
  m_pSharesPresenter = std::make_shared<SharesPresenter>(m_pSharesWnd, hub);
  m_pPropertysPresenter = std::make_shared<PropertysPresenter>(m_pPropertysWnd, hub);
  m_pWhiteBoardWnd->hide();
  m_pSharesWnd->hide();
}

void Presenter::WireAnnotationWindows() {
  // The share presenter learns the participant panel.
  m_pSharesPresenter->SetMainWnd(m_pMainWnd);
  // The share panel and the properties strip learn their companions (the tool bar is handed over
  // below, when it exists).
  m_pSharesWnd->SetSettingsWnd(m_pSettingsWnd);
  m_pSharesWnd->SetMainWnd(m_pMainWnd);
  m_pSharesWnd->SetSelectCameraWnd(m_pSelectCameraWnd);
  m_pSharesWnd->SetPropertysWnd(m_pPropertysWnd);
  m_pPropertysWnd->SetSettingsWnd(m_pSettingsWnd);
  m_pSharesPresenter->SetPropertysWnd(m_pPropertysWnd);
  // The tool bar shows the share panel and the properties popup; the panel stands on the bar.
  if (m_pToolsWnd) {
    m_pToolsWnd->SetSharesWnd(m_pSharesWnd);
    m_pToolsWnd->SetPropertysWnd(m_pPropertysWnd);
    m_pSharesWnd->SetToolsWnd(m_pToolsWnd);
  }
  if (m_pToolsPresenter) m_pToolsPresenter->SetSharesWnd(m_pSharesWnd);
  // The surface learns the viewer it lies over.
  m_pWhiteBoardWnd->SetDesktopWnd(m_pDesktopWnd);
  // The share panel's mode and clear-all buttons drive the surface.
  QObject::connect(m_pSharesWnd, &SharesWnd::Mouse, m_pWhiteBoardWnd, [this](int) { SelectDrawMode(0); });
  QObject::connect(m_pSharesWnd, &SharesWnd::Draw, m_pWhiteBoardWnd, [this](int) { SelectDrawMode(1); });
  QObject::connect(m_pSharesWnd, &SharesWnd::Clear, m_pWhiteBoardWnd, [this](int) { SelectDrawMode(2); });
  QObject::connect(
      m_pSharesWnd, &SharesWnd::ClearAll, this, [this]() { DrawClearAll(); }, Qt::QueuedConnection);
  m_pSharesPresenter->SetCleanWhiteBoard([this]() {
    if (m_pDesktopPresenter) m_pDesktopPresenter->ClearAll();
  });
  m_pSharesPresenter->SetStopDesktopSync([this]() {
    if (m_pDesktopPresenter) m_pDesktopPresenter->StopSync();
  });
  for (QWidget* below : {static_cast<QWidget*>(m_pVideoWnd), static_cast<QWidget*>(m_pDesktopWnd)})
    if (below)
      below->installEventFilter(
          new corvane::hub::ShowWatcher(m_pSharesWnd, [this]() { RaiseAnnotationWindows(); }));
  // The participant panel's desktop button brings the share panel with the local share (the tool
  // bar does the same for its own desktop button).
  if (m_pMainWnd) {
    m_pMainWnd->SetSharesWnd(m_pSharesWnd);
    QObject::connect(m_pMainWnd, &MainWnd::desktopActive, m_pSharesWnd,
                     [this](bool on) { ShowShareTools(on); });
    // A change of the sync mode offers to start the drawing afresh: the panel's presenter asks
    // (when the confirmation is on) and clears once.
  }
}

void Presenter::SelectDrawMode(int mode) {
  SetDrawMode(mode);
  RaiseAnnotationWindows();
}

void Presenter::RaiseAnnotationWindows() {
  // While drawing, the surface lies over everything; the panel and the strip stay reachable above it
  // (over a remote desktop the viewer raises it).
  if (m_pWhiteBoardWnd->isVisible() && m_pWhiteBoardWnd->GetDrawMode() != 0) m_pWhiteBoardWnd->raise();
  if (m_pPropertysWnd->isVisible()) m_pPropertysWnd->raise();
  if (m_pSharesWnd->isVisible()) m_pSharesWnd->raise();
}

void Presenter::ShowShareTools(bool on) {
  if (on) {
    if (!m_pSharesWnd->HasToolsWnd()) {
      // No tool bar to stand on: the bottom centre of the screen.
      if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect r = screen->availableGeometry();
        m_pSharesWnd->move(r.x() + (r.width() - m_pSharesWnd->width()) / 2,
                           r.bottom() - m_pSharesWnd->height() - 90);
      }
    }
    // The tool bar makes its companions transparent while it is slid away: the panel that comes
    // with a share is seen at once.
    m_pSharesWnd->setWindowOpacity(0.99);
    m_pPropertysWnd->setWindowOpacity(0.99);
    m_pSharesWnd->show();
    m_pSharesWnd->raise();
    m_pWhiteBoardWnd->show();
    return;
  }
  // The share ended: back to the mouse, the strip goes.
  m_pSharesWnd->GetUi().pushButton_mouse->setChecked(true);
  m_pSharesWnd->onPenModeChanged(0);
  m_pSharesWnd->hide();
}

void Presenter::InitAnnotationWindows() {
  m_pSettingsPresenter->InitWindow();
  m_pSharesPresenter->InitWindow();
  m_pPropertysPresenter->InitWindow();
  m_pNewSettingsPresenter->InitWindow();
  m_pWhiteBoardWnd->show();
}

void Presenter::DestroyAnnotationWindows() {
  // The presenters go before their windows.
  m_pPropertysPresenter.reset();
  m_pSharesPresenter.reset();
  m_pNewSettingsPresenter.reset();
  m_pSettingsPresenter.reset();
  // The surface goes with its parent, the viewer.
}

bool Presenter::DrawClearAllConfirmed() {
  if (m_pSettingsPresenter && m_pSettingsPresenter->GetDrawClearConfirmActive()) {
    DrawClearTipWnd tip(m_pMainWnd);
    if (tip.exec() != QDialog::Accepted) return false;
  }
  // Every stroke goes, and the peers are told.
  if (m_pDesktopPresenter)
    m_pDesktopPresenter->ClearAll();
  else if (m_pWhiteBoardWnd)
    m_pWhiteBoardWnd->ClearCanvas();
  return true;
}
