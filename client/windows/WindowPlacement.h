// Placing the program's own pop-up windows: centred on the window they belong to, and raised when
// shown (without a window manager a newly mapped window keeps its old place in the stacking
// order, so a modal dialog made before its owner could open behind it).
#pragma once

class QWidget;

namespace corvane::ui {

// Centres the top-level `window` on the frame of `over`'s top-level window; without one, on the
// primary screen's available area.
void CentreOn(QWidget* window, const QWidget* over);

// Puts a shown window above the program's other windows and gives it the keyboard.
void BringToFront(QWidget* window);

}  // namespace corvane::ui
