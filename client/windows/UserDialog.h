// Base of the client's own dialogs: frameless, dragged with the left mouse button anywhere on its
// frame, deaf to the Escape key, announcing its showing and hiding, and hiding up to two popups of
// the derived window on any mouse press.
#pragma once

#include <QDialog>
#include <QPoint>

class UserDialog : public QDialog {
  Q_OBJECT
 public:
  explicit UserDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~UserDialog() override;

 signals:
  void visibleChanged(bool bVisible);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

  // Popups of the derived window (not owned), hidden on any press on the dialog.
  QWidget* m_pPopup1 = nullptr;
  QWidget* m_pPopup2 = nullptr;

 private:
  bool m_bDragging = false;
  QPoint m_dragOffset;
};
