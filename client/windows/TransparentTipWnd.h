// Base of the short notices over the meeting windows: a frameless panel on translucent black that
// closes and deletes itself 3000 ms after each time it is shown. Owners keep a QPointer to it.
#pragma once

#include "QPlainWidget.h"

class TransparentTipWnd : public QPlainWidget {
  Q_OBJECT
 public:
  explicit TransparentTipWnd(QWidget* parent = nullptr);
  ~TransparentTipWnd() override;

 protected:
  void showEvent(QShowEvent* event) override;

  int m_nCloseDelayMs = 3000;
};
