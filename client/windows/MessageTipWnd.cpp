/*
 * Runs the shared form either as a question with two buttons or as a notice with one wide button.
 * The constructor remembers the accept button's look, and ShowMessage switches between the two
 * layouts before filling in the texts and starting the run.
 */
#include "MessageTipWnd.h"
#include "PlainText.h"

#include <QLabel>
#include <QPushButton>

MessageTipWnd::MessageTipWnd(QWidget* parent)
    : MessageBoxBase(parent, "MessageTipWnd", QRect(68, 87, 303, 72), true, TimeoutEnds::kReject) {
  // Taken after the base class has built the form, so the geometry is already in screen pixels and
  // is restored without scaling it again.
  m_okDefault = m_ui.pushButton_ok->geometry();
  m_okDefaultStyle = m_ui.pushButton_ok->styleSheet();
  connect(m_ui.button_Close, &QPushButton::clicked, this, &QWidget::close);
  StartTimer();
}

MessageTipWnd::~MessageTipWnd() = default;

int MessageTipWnd::ShowMessage(const QString& strText, const QString& strTitleText, const QString& strAccept,
                               const QString& strReject, bool m_bSingle, int nTimeout, bool bShowClose) {
  m_ui.button_Close->setVisible(bShowClose);
  if (m_bSingle) {
    // A width of 400 from 20 reaches 420, the span both buttons cover together.
    m_ui.pushButton_ok->setGeometry(m_scale.X(20), m_scale.Y(180), m_scale.X(400), m_scale.Y(60));
    m_ui.pushButton_ok->setStyleSheet(corvane::ui::MessageBoxForm::OkStyle("rgba(30,71,106,1)", m_scale));
    m_ui.pushButton_cancel->hide();
  } else {
    // A reused box that showed a notice asks its next question with both buttons again, and a
    // question is never answered by the auto-accept.
    m_ui.pushButton_ok->setGeometry(m_okDefault);
    m_ui.pushButton_ok->setStyleSheet(m_okDefaultStyle);
    m_ui.pushButton_cancel->show();
    StopTimer();
  }
  corvane::SetPlainText(m_ui.label_title, strTitleText);
  corvane::SetPlainText(m_ui.label_tip, strText);
  m_ui.pushButton_ok->setText(strAccept);
  m_ui.pushButton_cancel->setText(strReject);
  return RunCentred(nTimeout);
}
