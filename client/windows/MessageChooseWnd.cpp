/*
 * Builds and runs a box with two checkable options, each a picture button with a caption. Clicks
 * on the options are copied into two flags that the caller reads after the run, while the setters
 * change the picture, caption or enabled state beforehand. The constructor starts a three-second
 * timer that hides the box, so a caller that wants to wait for an answer stops it first. Closing
 * the box does not reset the flags, so the result of the run has to be looked at before them.
 */
#include "MessageChooseWnd.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "MessageBoxForm.h"
#include "PlainText.h"

using corvane::ui::Css;
using corvane::ui::ScreenScale;

namespace {
// An option's caption, enabled (black) or not (grey).
QString OptionLabelStyle(const ScreenScale& s, const char* colour) {
  return Css("QLabel").Font(s.FontX(18)).Add("font-weight:400;").Color(colour);
}
}  // namespace

MessageChooseWnd::MessageChooseWnd(QWidget* parent)
    : QDialog(parent), m_scale(ScreenScale::Primary(ScreenScale::kHorizontal)) {
  const ScreenScale& s = m_scale;
  // Heights and vertical positions go through the horizontal scale as well, so the box keeps its
  // 500 x 310 proportions on a screen of another shape.
  auto geo = [&s](QWidget* w, int x, int y, int width, int height) {
    w->setGeometry(s.X(x), s.X(y), s.X(width), s.X(height));
  };
  setObjectName("MessageChooseWnd");
  setWindowTitle(QString());
  verticalLayout = new QVBoxLayout(this);
  verticalLayout->setObjectName("verticalLayout");
  verticalLayout->setSpacing(5);
  widget = new QWidget(this);
  widget->setObjectName("widget");
  verticalLayout->addWidget(widget);
  frame = new QFrame(widget);
  frame->setObjectName("frame");
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setFrameShadow(QFrame::Raised);
  // With the layout margins of 10 on each side, the 480 x 290 frame fills the 500 x 310 box.
  geo(frame, 0, 0, 480, 290);

  label_tip = new QLabel(QString::fromUtf8("开启浏览器观看"), frame);
  label_tip->setObjectName("label_tip");
  geo(label_tip, 105, 65, 320, 90);
  widget_2 = new QWidget(frame);
  widget_2->setObjectName("widget_2");
  geo(widget_2, 0, 40, 480, 32);
  label_2 = new QLabel(QString::fromUtf8("信息提示"), widget_2);
  label_2->setObjectName("label_2");
  geo(label_2, 30, 0, 311, 31);
  label_3 = new QLabel(widget_2);
  label_3->setObjectName("label_3");
  geo(label_3, 0, 4, 4, 24);
  // Created after `widget_2`, whose strip starts at 40 while this button reaches down to 45, so
  // the button lies on top where they overlap.
  pushButton_close = new QPushButton(frame);
  pushButton_close->setObjectName("pushButton_close");
  geo(pushButton_close, 430, 5, 40, 40);
  label_tip_2 = new QLabel(QString::fromUtf8("开启云端录像"), frame);
  label_tip_2->setObjectName("label_tip_2");
  geo(label_tip_2, 105, 130, 320, 90);
  pushButton_comfirm = new QPushButton(QString::fromUtf8("确定"), frame);
  pushButton_comfirm->setObjectName("pushButton_comfirm");
  geo(pushButton_comfirm, 180, 230, 120, 40);
  // The option buttons are created after the captions because they lie inside the captions' area:
  // the button spans 150 to 178 and the caption 105 to 425. Created earlier, they would be covered
  // by the labels and miss clicks. Vertically the first button is centred at 114 and its caption
  // at 110, the second at 174 and 175.
  pushButton_ok = new QPushButton(frame);
  pushButton_ok->setObjectName("pushButton_ok");
  geo(pushButton_ok, 150, 100, 28, 28);
  pushButton_ok_2 = new QPushButton(frame);
  pushButton_ok_2->setObjectName("pushButton_ok_2");
  geo(pushButton_ok_2, 150, 160, 28, 28);

  corvane::ui::ApplyBoxWindowLook(this);
  resize(s.X(500), s.X(310));

  for (QLabel* l : {label_tip, label_tip_2}) {
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    l->setStyleSheet(OptionLabelStyle(s, "rgba(0, 0, 0, 1)"));
  }
  label_2->setStyleSheet(Css("QLabel")
                             .Add("font-family:'SimHei';")
                             .FontSize(s.FontX(22))
                             .Add("font-weight:400;")
                             .Color("rgba(72, 72, 72, 1)"));
  label_3->setStyleSheet("QLabel{background-color:#cc0000;}");
  pushButton_close->setIcon(QIcon(":/Login/UI/UIImages/login/close.png"));
  pushButton_close->setIconSize(QSize(s.X(30), s.X(30)));
  pushButton_comfirm->setMinimumSize(0, 0);
  pushButton_comfirm->setMaximumSize(s.X(120), s.X(40));
  pushButton_comfirm->setStyleSheet(Css("QPushButton")
                                        .Font(s.FontX(20))
                                        .Background("rgba(42,62,134,1)")
                                        .Add("font-weight:400;")
                                        .Color("rgba(255, 255, 255, 0.5)"));
  // One icon holds both pictures, and the checked state of the button selects which one is drawn,
  // so no code has to swap them.
  QIcon check;
  check.addFile(":/Login/UI/UIImages/login/Choose_check_fail.png", QSize(), QIcon::Normal, QIcon::Off);
  check.addFile(":/Login/UI/UIImages/login/Choose_check_true.png", QSize(), QIcon::Normal, QIcon::On);
  for (QPushButton* b : {pushButton_ok, pushButton_ok_2}) {
    b->setCheckable(true);
    b->setChecked(false);
    b->setIcon(check);
    b->setIconSize(QSize(s.X(22), s.X(22)));
  }

  corvane::ui::AddDropShadow(widget, this, QColor("#444444"), 10);
  verticalLayout->setContentsMargins(s.X(10), s.X(10), s.X(10), s.X(10));

  m_pAutoClose = corvane::ui::MakeSingleShot(this);
  // Hiding ends the modal loop without setting a result, so the run returns the 0 that exec
  // started with.
  connect(m_pAutoClose, &QTimer::timeout, this, [this] { hide(); });
  // The flags follow clicked, which setChecked does not emit; ticks set from code therefore leave
  // them alone.
  connect(pushButton_ok, &QPushButton::clicked, this, &MessageChooseWnd::SetPushFlash);
  connect(pushButton_ok_2, &QPushButton::clicked, this, &MessageChooseWnd::SetPrivacyPerm);
  connect(pushButton_comfirm, &QPushButton::clicked, this, &QDialog::accept);
  connect(pushButton_close, &QPushButton::clicked, this, &MessageChooseWnd::onClose);
  StartTimer();
  // Radii scale like the font sizes (6 design units).
  widget->setStyleSheet(QString("QWidget{ background-color:#FFFFFF;border-radius:%1px}").arg(s.FontX(6)));
  setStyleSheet(QString("QWidget{ background-color:#ffffff;  border-radius:%1px}").arg(s.FontX(6)));
}

MessageChooseWnd::~MessageChooseWnd() = default;

// Calling this again restarts the three seconds.
void MessageChooseWnd::StartTimer() {
  m_pAutoClose->start(3000);
}
void MessageChooseWnd::StopTimer() {
  m_pAutoClose->stop();
}

// The arguments are ignored, `nTimeout` included; the timer started by StartTimer is the one that
// can end the run unattended.
int MessageChooseWnd::ShowMessage(const QString&, const QString&, const QString&, int) {
  // The height was scaled horizontally, so the top edge is worked out here from that same scale. A
  // screen height of 1080 and a scaled box height of 310 give 540 - 155 = 385.
  move(m_scale.CentreX(500), static_cast<int>(m_scale.screenHeight() / 2 - m_scale.Xf(310) / 2.0f));
  return exec();
}

void MessageChooseWnd::onClose() {
  reject();
}
// By the time clicked arrives the button has already toggled, so isChecked gives the new state.
void MessageChooseWnd::SetPushFlash() {
  m_bPushFlash = pushButton_ok->isChecked();
}
void MessageChooseWnd::SetPrivacyPerm() {
  m_bPrivacyPerm = pushButton_ok_2->isChecked();
}

// Shared by both options. A disabled button takes no clicks, so its tick and its flag keep the
// values they had; set them separately if they should change with it.
void MessageChooseWnd::SetOptionEnabled(QPushButton* button, QLabel* label, bool bEnabled) {
  button->setStyleSheet(Css("QPushButton")
                            .Font(m_scale.FontX(20))
                            .Background("rgba(255,255,255,1)")
                            .Add(QString("border:1px solid ") + (bEnabled ? "rgb(42,62,134)" : "grey") +
                                 ";font-weight:400;")
                            .Color(bEnabled ? "rgba(42,62,134, 0.5)" : "grey"));
  if (bEnabled) {
    button->setEnabled(true);
  } else {
    button->setEnabled(false);
    label->setStyleSheet(OptionLabelStyle(m_scale, "grey"));
  }
}

void MessageChooseWnd::SetPushFlashEnabled(bool bEnabled) {
  SetOptionEnabled(pushButton_ok, label_tip, bEnabled);
}
void MessageChooseWnd::SetPrivacyPermEnabled(bool bEnabled) {
  SetOptionEnabled(pushButton_ok_2, label_tip_2, bEnabled);
}
void MessageChooseWnd::SetPushFlashTip(const QString& strTip) {
  corvane::SetPlainText(label_tip, strTip);
}
void MessageChooseWnd::SetPrivacyPermTip(const QString& strTip) {
  corvane::SetPlainText(label_tip_2, strTip);
}
// Changes the picture alone. Use SetPushFlashFlag with the same value, or IsPushFlash will report
// the earlier choice until the user clicks.
void MessageChooseWnd::SetPushFlashChecked(bool bChecked) {
  pushButton_ok->setChecked(bChecked);
}
// As with the other option, the flag behind IsPrivacyPerm has to be set with SetPrivacyPermFlag.
void MessageChooseWnd::SetPrivacyPermChecked(bool bChecked) {
  pushButton_ok_2->setChecked(bChecked);
}
