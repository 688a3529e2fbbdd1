// The box that asks whether the program shall end: a message, an accept, a reject and a close
// button. result() is 1 after the accept button or the `nTimeout` time-out, 0 otherwise. It is a
// question, so the 3000 ms auto-accept never runs while it is shown.
#pragma once

#include <QDialog>

#include "MessageBoxForm.h"
#include "ScreenScale.h"

class QTimer;

class MessageExitTipWnd : public QDialog {
  Q_OBJECT
 public:
  explicit MessageExitTipWnd(QWidget* parent = nullptr);
  ~MessageExitTipWnd() override;

  Q_INVOKABLE void ShowMessage(const QString& strText, const QString& strAccept, const QString& strReject,
                               int nTimeout = 0);

  void StartTimer();
  void StopTimer();

  const corvane::ui::MessageBoxForm& form() const { return m_ui; }

 private:
  corvane::ui::MessageBoxForm m_ui;
  QTimer* m_pAutoAccept = nullptr;
  QTimer* m_pTimeout = nullptr;
  corvane::ui::ScreenScale m_scale;
};
