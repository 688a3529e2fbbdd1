/*
 * Positions and raises top-level windows through Qt's geometry and stacking calls; both functions
 * do nothing for a null window.
 */
#include "WindowPlacement.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

namespace corvane::ui {

void CentreOn(QWidget* window, const QWidget* over) {
  if (window == nullptr) return;
  QRect area;
  // When `over` lies inside `window` itself, centring on it would leave the window where it is, so
  // the screen is used.
  if (over != nullptr && over->window() != window) {
    area = over->window()->frameGeometry();
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    area = screen->availableGeometry();
  }
  if (!area.isValid()) return;
  const QSize size = window->frameGeometry().size();
  window->move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
}

void BringToFront(QWidget* window) {
  if (window == nullptr || !window->isVisible()) return;
  window->raise();
  window->activateWindow();
}

}  // namespace corvane::ui
