#include "UserDialog.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

#include "WindowPlacement.h"

UserDialog::UserDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags | Qt::FramelessWindowHint) {}

UserDialog::~UserDialog() = default;

void UserDialog::mousePressEvent(QMouseEvent* event) {
  if (m_pPopup1) m_pPopup1->hide();
  if (m_pPopup2) m_pPopup2->hide();
  if (event->button() == Qt::LeftButton) {
    m_dragOffset = event->globalPos() - frameGeometry().topLeft();
    m_bDragging = true;
  }
}

void UserDialog::mouseMoveEvent(QMouseEvent* event) {
  if ((event->buttons() & Qt::LeftButton) && m_bDragging) move(event->globalPos() - m_dragOffset);
}

void UserDialog::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) m_bDragging = false;
}

void UserDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) return;  // swallowed: Escape neither rejects nor closes
  QDialog::keyPressEvent(event);
}

void UserDialog::showEvent(QShowEvent* event) {
  emit visibleChanged(true);
  QDialog::showEvent(event);
  if (isModal()) {
    // A modal dialog blocks every other window: it must never lie behind one of them. Raised as it
    // is mapped and once more after the mapping has been handled.
    raise();
    QTimer::singleShot(0, this, [this]() { corvane::ui::BringToFront(this); });
  }
}

void UserDialog::hideEvent(QHideEvent* event) {
  emit visibleChanged(false);
  QWidget::hideEvent(event);
}
