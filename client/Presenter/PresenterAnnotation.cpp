// The hub's annotation windows: the drawing surface over a shared desktop, the share panel, the pen
// properties strip, and the four drawing settings presenters with their windows.
#include <QGuiApplication>
#include <QScreen>

#include "DrawClearTipWnd.h"
#include "DrawingSettingsPresenters.h"
#include "MainWnd.h"
#include "NewSettingWnd2.h"
#include "Presenter.h"
#include "PropertysWnd.h"
#include "SelectCameraWnd.h"
#include "SettingsWnd.h"
#include "SharesWnd.h"
#include "VideoWnd.h"
#include "WhiteBoardWnd.h"

void Presenter::CreateAnnotationWindows() {
  // 4: the drawing surface.
  m_pWhiteBoardWnd = new WhiteBoardWnd(nullptr);
  // 11, 12: the share panel and the pen properties strip.
  m_pSharesWnd = new SharesWnd(m_pVideoWnd);
  m_pPropertysWnd = new PropertysWnd(m_pVideoWnd);
  // 25, 27, 29, 30: the drawing settings presenters.
  auto* hub = static_cast<SettingsInterface*>(this);
  m_pSettingsPresenter = std::make_shared<SettingsPresenter>(m_pSettingsWnd, hub);
  m_pNewSettingsPresenter = std::make_shared<NewSettingsPresenter>(m_pNewSettingWnd, hub);
  m_pSharesPresenter = std::make_shared<SharesPresenter>(m_pSharesWnd, hub);
  m_pPropertysPresenter = std::make_shared<PropertysPresenter>(m_pPropertysWnd, hub);
  m_pWhiteBoardWnd->hide();
  m_pSharesWnd->hide();
}

void Presenter::WireAnnotationWindows() {
  // 6: the share presenter and the participant panel.
  m_pSharesPresenter->SetMainWnd(m_pMainWnd);
  // 8: the share panel's companions (the tool bar is handed over with the tool bar's wiring).
  m_pSharesWnd->SetSettingsWnd(m_pSettingsWnd);
  m_pSharesWnd->SetMainWnd(m_pMainWnd);
  m_pSharesWnd->SetSelectCameraWnd(m_pSelectCameraWnd);
  m_pSharesWnd->SetPropertysWnd(m_pPropertysWnd);
  m_pPropertysWnd->SetSettingsWnd(m_pSettingsWnd);
  m_pSharesPresenter->SetPropertysWnd(m_pPropertysWnd);
  // The surface covers the whole screen, its size rounded up to multiples of 4.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect r = screen->geometry();
    m_pWhiteBoardWnd->setGeometry(r.x(), r.y(), (r.width() + 3) / 4 * 4, (r.height() + 3) / 4 * 4);
  }
  // The share panel's mode and clear-all buttons drive the surface.
  QObject::connect(m_pSharesWnd, &SharesWnd::Mouse, m_pWhiteBoardWnd,
                   [this](int) { m_pWhiteBoardWnd->SetDrawMode(0); });
  QObject::connect(m_pSharesWnd, &SharesWnd::Draw, m_pWhiteBoardWnd,
                   [this](int) { m_pWhiteBoardWnd->SetDrawMode(1); });
  QObject::connect(m_pSharesWnd, &SharesWnd::Clear, m_pWhiteBoardWnd,
                   [this](int) { m_pWhiteBoardWnd->SetDrawMode(2); });
  QObject::connect(
      m_pSharesWnd, &SharesWnd::ClearAll, this, [this]() { DrawClearAllConfirmed(); }, Qt::QueuedConnection);
  m_pSharesPresenter->SetCleanWhiteBoard([this]() {
    if (m_pWhiteBoardWnd) m_pWhiteBoardWnd->ClearCanvas();
  });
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
  if (m_pWhiteBoardWnd && m_pWhiteBoardWnd->parent() == nullptr) delete m_pWhiteBoardWnd;
  m_pWhiteBoardWnd = nullptr;
}

bool Presenter::DrawClearAllConfirmed() {
  if (m_pSettingsPresenter && m_pSettingsPresenter->GetDrawClearConfirmActive()) {
    DrawClearTipWnd tip(m_pMainWnd);
    if (tip.exec() != QDialog::Accepted) return false;
  }
  if (m_pWhiteBoardWnd) m_pWhiteBoardWnd->ClearCanvas();
  return true;
}
