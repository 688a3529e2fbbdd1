/*
 * Asks whether to upgrade and, on yes, hands over to a separate updater program. ShowMessage runs
 * the dialog and blocks until a button, Escape or the time-out ends it; Update runs inside that
 * loop. Once the updater has started, the dialog is accepted and the application is told to quit,
 * and ShowMessage still returns its result to the caller.
 */
#include "UpdateTipWnd.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "MessageTipWnd.h"
#include "ScreenScale.h"
#include "corvane/datadir.h"
#include "PlainText.h"

using corvane::ui::ScreenScale;

UpdateTipWnd::UpdateTipWnd(QWidget* parent) : QDialog(parent, Qt::ToolTip) {
  setObjectName("UpdateTipWnd");
  setWindowTitle("MessageTipWnd");
  resize(449, 204);
  verticalLayout = new QVBoxLayout(this);
  verticalLayout->setObjectName("verticalLayout");
  verticalLayout->setSpacing(0);
  label_tip = new QLabel(this);
  label_tip->setObjectName("label_tip");
  label_tip->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label_tip->setWordWrap(true);
  verticalLayout->addWidget(label_tip);
  horizontalLayout = new QHBoxLayout();
  horizontalLayout->setObjectName("horizontalLayout");
  horizontalLayout->setSpacing(8);
  verticalLayout->addLayout(horizontalLayout);
  pushButton_update = new QPushButton(QString::fromUtf8("升级"), this);
  pushButton_update->setObjectName("pushButton_update");
  pushButton_update->setLayoutDirection(Qt::LeftToRight);
  pushButton_cancel = new QPushButton(QString::fromUtf8("忽略"), this);
  pushButton_cancel->setObjectName("pushButton_cancel");
  horizontalLayout->addWidget(pushButton_update);
  horizontalLayout->addWidget(pushButton_cancel);
  setStyleSheet(
      "QWidget{background-color:#FFFFFF;font-size:12px;border-radius:20px;}"
      "QLabel#label_tip{color:#000000;}"
      "QPushButton#pushButton_update{background-color:#467cff;color:#ffffff;}"
      "QPushButton#pushButton_update:hover{background-color:#3169f0;}"
      "QPushButton#pushButton_cancel{background-color:#363a49;color:#ffffff;}"
      "QPushButton#pushButton_cancel:hover{background-color:#404454;}");

  setWindowOpacity(0.99);
  const ScreenScale s = ScreenScale::Primary(ScreenScale::kHorizontal);
  verticalLayout->setContentsMargins(s.X(36), s.X(38), s.X(36), 20);
  for (QPushButton* b : {pushButton_update, pushButton_cancel}) {
    b->setFixedSize(s.X(80), s.X(26));
    // Adds only font and alignment; the colours still come from the dialog's rules for the object
    // names.
    b->setStyleSheet("QPushButton{font-family:'Microsoft YaHei';text-align:center;font-size: 12px;}");
  }
  label_tip->setStyleSheet("QLabel{font-family:'Microsoft YaHei';font-size:20px;color: #000000;}");

  m_pCloseTimer = new QTimer(this);
  m_pCloseTimer->setSingleShot(true);
  connect(m_pCloseTimer, &QTimer::timeout, this, &QDialog::reject);
  connect(pushButton_update, &QPushButton::clicked, this, &UpdateTipWnd::Update);
  connect(pushButton_cancel, &QPushButton::clicked, this, &QDialog::reject);

  m_strUpdater = QString::fromStdString(corvane::ProgramDir()) + "/Renfal";
  // Kept in a member that Update calls last, and skips when it is empty.
  m_exit = [](int code) { QCoreApplication::exit(code); };
}

UpdateTipWnd::~UpdateTipWnd() = default;

// nTimeout is in seconds: 10 arms the timer for 10000 ms. The timer has to start before exec,
// which does not return until the dialog ends.
int UpdateTipWnd::ShowMessage(const QString& strText, int nTimeout) {
  // Only a real time-out arms the timer: a prompt without one stays until a button is pressed,
  // and a timed-out prompt ends rejected, so nothing is installed without the user.
  if (nTimeout > 0) m_pCloseTimer->start(nTimeout * 1000);
  corvane::SetPlainText(label_tip, strText);
  const int result = exec();
  // Without this a button press would leave the timer running, and it could reject a later run of
  // the same dialog.
  m_pCloseTimer->stop();
  return result;
}

void UpdateTipWnd::Update() {
  // Started by absolute path, detached (no pipes to a client that is about to end), in the
  // program folder; a failure is shown and the client keeps running.
  const QString program = QFileInfo(m_strUpdater).absoluteFilePath();
  const QString folder = QFileInfo(program).absolutePath();
  qint64 pid = 0;
  // The executable check comes first, so no launch is tried for a missing or non-executable file.
  // pid is used for the log line only.
  if (!QFileInfo(program).isExecutable() || !QProcess::startDetached(program, {}, folder, &pid)) {
    std::printf("UpdateTipWnd.cpp Update: cannot start %s\n", qPrintable(program));
    MessageTipWnd box(this);
    box.StopTimer();
    box.ShowMessage(QString::fromUtf8("无法启动升级程序"), QString::fromUtf8("提示"),
                    QString::fromUtf8("确定"), QString::fromUtf8("取消"), true);
    // Neither accept nor reject has been called, so the prompt stays open for another try; a
    // time-out armed by ShowMessage keeps counting.
    return;
  }
  std::printf("UpdateTipWnd.cpp Update: updater started (pid %lld)\n", static_cast<long long>(pid));
  std::fflush(stdout);
  // Directly connected listeners hear of the start before the dialog closes and the quit begins.
  // The default exit call only asks the event loops to end, so this function returns normally.
  emit updaterStarted();
  accept();
  if (m_exit) m_exit(0);
}
