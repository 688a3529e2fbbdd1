// The hub's SettingsInterface: the drawing settings reach the annotation surface through the
// desktop presenter, which also tells the peers while a share runs.
#include <QColor>

#include "DesktopPresenter.h"
#include "DrawingSettingsPresenters.h"
#include "Presenter.h"
#include "TvpAdapter.h"

void Presenter::SetPenWidth(int width) {
  if (m_pDesktopPresenter) m_pDesktopPresenter->SetPenWidth(width);
}

void Presenter::SetEraserWidth(int width) {
  if (m_pDesktopPresenter) m_pDesktopPresenter->SetEraserWidth(width);
}

void Presenter::SetPenColor(std::string colorName) {
  const QColor color(QString::fromStdString(colorName));
  if (!color.isValid() || !m_pDesktopPresenter) return;
  const int index = m_pSettingsPresenter ? m_pSettingsPresenter->GetDrawPenColorIndex() : 0;
  m_pDesktopPresenter->SetPenColor(color, index);
}

void Presenter::SetDrawMidClear(bool on) {
  if (m_pDesktopPresenter) m_pDesktopPresenter->SetMidButtonClear(on);
}

bool Presenter::SetDesktopAudioCapture(bool on) {
  // Only the owner of the desktop share sends the system sound.
  if (!m_pDesktopPresenter || !m_pDesktopPresenter->IsOwner() || !m_pTvpAdapter) return false;
  return m_pTvpAdapter->SetSysCapture(on);
}
