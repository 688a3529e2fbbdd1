/*
 * Draws the style sheet's box through the style, because a QWidget subclass does not paint it by
 * itself.
 */
#include "QPlainWidget.h"

#include <QPainter>
#include <QStyleOption>

QPlainWidget::QPlainWidget(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {
  setWindowOpacity(0.99);
}

QPlainWidget::~QPlainWidget() = default;

void QPlainWidget::paintEvent(QPaintEvent*) {
  QStyleOption option;
  option.initFrom(this);
  QPainter painter(this);
  style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
