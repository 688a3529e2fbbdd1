// The client's modal message box: a title, a message, an accept and a reject button (or one wide
// accept button) and an optional close button.
//
// Use: construct, StopTimer (else the box accepts itself 3000 ms after construction), ShowMessage,
// then read result(): 1 accepted, 0 otherwise. A box that asks a question (two buttons) never
// accepts itself: ShowMessage stops the auto-accept first.
#pragma once

#include "MessageBoxForm.h"

class MessageTipWnd : public corvane::ui::MessageBoxBase {
  Q_OBJECT
 public:
  explicit MessageTipWnd(QWidget* parent = nullptr);
  ~MessageTipWnd() override;

  // Runs the box modally and returns its result (1 accepted, 0 otherwise). `nTimeout` > 0 rejects it after
  // that many seconds; the time-out ends with the run it was armed for.
  Q_INVOKABLE int ShowMessage(const QString& strText, const QString& strTitleText, const QString& strAccept,
                              const QString& strReject, bool m_bSingle = false, int nTimeout = 0,
                              bool bShowClose = false);

 private:
  QRect m_okDefault;
  QString m_okDefaultStyle;
};
