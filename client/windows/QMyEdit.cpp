/*
 * Reports a left press before the line edit handles it, and a focus change only after the base
 * class has dealt with it.
 */
#include "QMyEdit.h"

#include <QMouseEvent>

QMyEdit::QMyEdit(QWidget* parent) : QLineEdit(parent) {}

void QMyEdit::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit LineEditClicked();
  QLineEdit::mousePressEvent(event);
}

void QMyEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  emit focussed(true);
}

void QMyEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  emit focussed(false);
}
