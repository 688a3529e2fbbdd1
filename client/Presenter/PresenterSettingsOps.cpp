// The hub's SettingsInterface: the drawing settings reach the annotation surface.
#include <QColor>

#include "DrawingSettingsPresenters.h"
#include "Presenter.h"
#include "TvpAdapter.h"
#include "WhiteBoardWnd.h"

void Presenter::SetPenWidth(int width) {
  if (m_pWhiteBoardWnd) m_pWhiteBoardWnd->SetPenWidth(width);
}

void Presenter::SetEraserWidth(int width) {
  if (m_pWhiteBoardWnd) m_pWhiteBoardWnd->SetEraserWidth(width);
}

void Presenter::SetPenColor(std::string colorName) {
  const QColor color(QString::fromStdString(colorName));
  if (m_pWhiteBoardWnd && color.isValid()) m_pWhiteBoardWnd->SetPenColor(color);
}

void Presenter::SetDrawMidClear(bool on) {
  if (m_pWhiteBoardWnd) m_pWhiteBoardWnd->SetMidButtonClear(on);
}

bool Presenter::SetDesktopAudioCapture(bool on) {
  // Only the owner of the desktop share sends the system sound.
  (void)on;
  return false;
}
