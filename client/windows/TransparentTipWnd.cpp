/*
 * Each showing starts a one-shot timer that closes the panel. The panel is the timer's receiver,
 * so the call is dropped if it is destroyed sooner.
 */
#include "TransparentTipWnd.h"

#include <QPalette>
#include <QTimer>

TransparentTipWnd::TransparentTipWnd(QWidget* parent) : QPlainWidget(parent, Qt::FramelessWindowHint) {
  setAttribute(Qt::WA_DeleteOnClose);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(0, 0, 0, 204));
  setPalette(pal);
  setAutoFillBackground(true);
}

TransparentTipWnd::~TransparentTipWnd() = default;

void TransparentTipWnd::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  QTimer::singleShot(m_nCloseDelayMs, Qt::PreciseTimer, this, &QWidget::close);
}
