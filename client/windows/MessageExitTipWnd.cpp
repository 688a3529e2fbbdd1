#include "MessageExitTipWnd.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

using corvane::ui::ScreenScale;

MessageExitTipWnd::MessageExitTipWnd(QWidget* parent)
    : QDialog(parent), m_scale(ScreenScale::Primary(ScreenScale::kPerAxis)) {
  m_ui.Setup(this, "MessageExitTipWnd", QRect(50, 87, 360, 24), false, m_scale);
  corvane::ui::ApplyBoxWindowLook(this);
  m_ui.label_tip->setAlignment(Qt::AlignCenter);
  m_ui.pushButton_ok->setText(QString::fromUtf8("结束会议"));

  m_pAutoAccept = corvane::ui::MakeSingleShot(this);
  connect(m_pAutoAccept, &QTimer::timeout, this, [this] { accept(); });
  m_pTimeout = corvane::ui::MakeSingleShot(this);
  connect(m_pTimeout, &QTimer::timeout, this, [this] { accept(); });

  connect(m_ui.pushButton_ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(m_ui.pushButton_cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_ui.button_Close, &QPushButton::clicked, this, &QDialog::reject);
  StartTimer();
}

MessageExitTipWnd::~MessageExitTipWnd() = default;

void MessageExitTipWnd::StartTimer() {
  m_pAutoAccept->start(3000);
}

void MessageExitTipWnd::StopTimer() {
  m_pAutoAccept->stop();
}

void MessageExitTipWnd::ShowMessage(const QString& strText, const QString& strAccept,
                                    const QString& strReject, int nTimeout) {
  StopTimer();
  m_ui.label_tip->setText(strText);
  m_ui.pushButton_ok->setText(strAccept);
  m_ui.pushButton_cancel->setText(strReject);
  if (nTimeout > 0) m_pTimeout->start(nTimeout * 1000);
  move(m_scale.CentreX(460), m_scale.CentreY(280));
  exec();
  m_pTimeout->stop();
}
