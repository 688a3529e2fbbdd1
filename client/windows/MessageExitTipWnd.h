// The box that asks whether the program shall end: a message, an accept, a reject and a close
// button. result() is 1 after the accept button or the `nTimeout` time-out, 0 otherwise. It is a
// question, so the 3000 ms auto-accept never runs while it is shown.
#pragma once

#include "MessageBoxForm.h"

class MessageExitTipWnd : public corvane::ui::MessageBoxBase {
  Q_OBJECT
 public:
  explicit MessageExitTipWnd(QWidget* parent = nullptr);
  ~MessageExitTipWnd() override;

  Q_INVOKABLE int ShowMessage(const QString& strText, const QString& strAccept, const QString& strReject,
                              int nTimeout = 0);
};
