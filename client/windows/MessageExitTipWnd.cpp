/*
 * Fills the shared form, without a title, with a question and the captions of its two buttons,
 * then runs it.
 */
#include "MessageExitTipWnd.h"
#include "PlainText.h"

#include <QLabel>
#include <QPushButton>

MessageExitTipWnd::MessageExitTipWnd(QWidget* parent)
    : MessageBoxBase(parent, "MessageExitTipWnd", QRect(50, 87, 360, 24), false, TimeoutEnds::kAccept) {
  m_ui.label_tip->setAlignment(Qt::AlignCenter);
  m_ui.pushButton_ok->setText(QString::fromUtf8("结束会议"));
  connect(m_ui.button_Close, &QPushButton::clicked, this, &QDialog::reject);
  StartTimer();
}

MessageExitTipWnd::~MessageExitTipWnd() = default;

int MessageExitTipWnd::ShowMessage(const QString& strText, const QString& strAccept, const QString& strReject,
                                   int nTimeout) {
  // The constructor armed the auto-accept, which would otherwise answer yes for a user who is
  // still reading.
  StopTimer();
  corvane::SetPlainText(m_ui.label_tip, strText);
  m_ui.pushButton_ok->setText(strAccept);
  m_ui.pushButton_cancel->setText(strReject);
  return RunCentred(nTimeout);
}
