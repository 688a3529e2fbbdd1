/*
 * Builds the white panel of the modal message boxes and runs them with two timers. Setup creates
 * the widgets and their style sheets from design units, and MessageBoxBase then wires accept,
 * reject and the timers to them, so Setup has to come first in its constructor. The derived
 * classes connect the close button and start the auto-accept themselves, and RunCentred arms the
 * time-out for one modal run. The helpers for shadow, window look and timers also serve dialogs
 * that do not use the form.
 */
#include "MessageBoxForm.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace corvane::ui {

namespace {
QRect Scaled(const ScreenScale& s, int x, int y, int w, int h) {
  return QRect(s.X(x), s.Y(y), s.X(w), s.Y(h));
}
}  // namespace

// Static, so that a box can restyle its accept button later with another background and keep the
// font and text colour.
QString MessageBoxForm::OkStyle(const char* background, const ScreenScale& scale) {
  return Css("QPushButton")
      .Font(scale.FontX(16))
      .Background(QString::fromLatin1(background))
      .Add("border-radius:2px;font-weight:400;")
      .Color("rgba(255, 255, 255, 0.5)");
}

void MessageBoxForm::Setup(QDialog* box, const char* objectName, const QRect& tip, bool withTitle,
                           const ScreenScale& s) {
  if (box->objectName().isEmpty()) box->setObjectName(objectName);
  box->setWindowTitle(QString());
  box->resize(s.X(460), s.Y(280));

  verticalLayout = new QVBoxLayout(box);
  verticalLayout->setObjectName("verticalLayout");
  verticalLayout->setSpacing(6);
  verticalLayout->setContentsMargins(s.X(10), s.Y(10), s.X(10), s.Y(1));
  widget = new QWidget(box);
  widget->setObjectName("widget");
  widget->setStyleSheet("background-color:#FFFFFF");
  verticalLayout->addWidget(widget);

  label_tip = new QLabel(widget);
  label_tip->setObjectName("label_tip");
  // `tip` is in design units and is scaled here, so callers must not scale it beforehand.
  label_tip->setGeometry(Scaled(s, tip.x(), tip.y(), tip.width(), tip.height()));
  label_tip->setWordWrap(true);

  pushButton_ok = new QPushButton(widget);
  pushButton_ok->setObjectName("pushButton_ok");
  // The two buttons cover 20 to 210 and 230 to 420 of the 440 units inside the side margins, which
  // leaves a gap of 20 between them.
  pushButton_ok->setGeometry(Scaled(s, 230, 180, 190, 60));
  pushButton_ok->setStyleSheet(OkStyle("rgba(255,60,60,1)", s));

  pushButton_cancel = new QPushButton(widget);
  pushButton_cancel->setObjectName("pushButton_cancel");
  pushButton_cancel->setGeometry(Scaled(s, 20, 180, 190, 60));
  pushButton_cancel->setText(QString::fromUtf8("取消"));
  pushButton_cancel->setStyleSheet(Css("QPushButton")
                                       .Font(s.FontX(16))
                                       .Add("line-height:24px;border:1px solid rgba(8,20,30,1);border-radius:2px;")
                                       .Background("rgba(255, 255, 255, 1)")
                                       .Add("font-weight:400;")
                                       .Color("rgba(8, 20, 30, 0.5)"));

  widgetline = new QWidget(widget);
  widgetline->setObjectName("widgetline");
  widgetline->setGeometry(Scaled(s, 0, 0, 440, 64));
  // The sheet set on the box below reaches its descendants too; without this the strip would be
  // drawn with the box's grey border.
  widgetline->setStyleSheet("QWidget{ border:0px; }");

  button_Close = new QPushButton(widgetline);
  button_Close->setObjectName("button_Close");
  button_Close->setGeometry(Scaled(s, 396, 20, 24, 24));
  button_Close->setIcon(QIcon(":/main/UI/UIImages/VideoMenu/close.png"));
  button_Close->setIconSize(QSize(40, 40));
  button_Close->setAutoFillBackground(false);
  button_Close->setCheckable(false);
  for (QPushButton* b : {button_Close, pushButton_cancel, pushButton_ok}) {
    b->setMinimumSize(0, 0);
    b->setMaximumSize(s.X(30000), s.Y(30000));
  }

  // The labels' texts are dark on white; the sheets keep the declared look.
  const QString labelStyle =
      Css("QLabel").Font(s.FontX(18)).Add("border:0px;font-weight:400;").Color("rgba(8, 20, 30, 1)");
  label_tip->setStyleSheet(labelStyle);
  label_tip->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  // Without a title `label_title` stays null, so a box built that way must not touch it.
  if (withTitle) {
    label_title = new QLabel(widgetline);
    label_title->setObjectName("label_title");
    // Centred over the box as designed, but wide enough for the longest titles the client gives
    // ("进入房间失败提示", "音频设备初始化提示"): seven characters wide, they wrapped and were cut.
    label_title->setGeometry(Scaled(s, 60, 24, 320, 24));
    label_title->setAlignment(Qt::AlignCenter);
    label_title->setWordWrap(true);
    label_title->setStyleSheet(labelStyle);
  }

  box->setStyleSheet(QString("QWidget{ background-color:transparent; border:1px solid "
                             "rgba(203,203,203,1);border-radius:%1px}")
                         .arg(s.FontX(2)));
  AddDropShadow(widget, box, QColor("#444444"), 10);
}

// Installing an effect deletes the one `target` had before, so a second call replaces the shadow.
void AddDropShadow(QWidget* target, QObject* owner, const QColor& colour, qreal blurRadius) {
  auto* shadow = new QGraphicsDropShadowEffect(owner);
  shadow->setOffset(0, 0);
  shadow->setColor(colour);
  shadow->setBlurRadius(blurRadius);
  target->setGraphicsEffect(shadow);
}

// Call this before the box is shown: setWindowFlags replaces the earlier flags and hides a widget
// that is already visible.
void ApplyBoxWindowLook(QDialog* box) {
  box->setWindowOpacity(0.99);
  box->setAttribute(Qt::WA_TranslucentBackground);
  box->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
}

QTimer* MakeSingleShot(QDialog* box) {
  auto* timer = new QTimer(box);
  timer->setSingleShot(true);
  return timer;
}

MessageBoxBase::MessageBoxBase(QWidget* parent, const char* objectName, const QRect& tipGeometry,
                               bool withTitle, TimeoutEnds timeoutEnds)
    : QDialog(parent), m_scale(ScreenScale::Primary(ScreenScale::kPerAxis)) {
  m_ui.Setup(this, objectName, tipGeometry, withTitle, m_scale);
  ApplyBoxWindowLook(this);
  m_pAutoAccept = MakeSingleShot(this);
  connect(m_pAutoAccept, &QTimer::timeout, this, [this] { accept(); });
  m_pTimeout = MakeSingleShot(this);
  // The derived class decides what silence means: the time-out counts as a yes for kAccept and as
  // a no for kReject.
  if (timeoutEnds == TimeoutEnds::kAccept) {
    connect(m_pTimeout, &QTimer::timeout, this, [this] { accept(); });
  } else {
    connect(m_pTimeout, &QTimer::timeout, this, [this] { reject(); });
  }
  connect(m_ui.pushButton_ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(m_ui.pushButton_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Starting a running timer begins the 3000 ms again.
void MessageBoxBase::StartTimer() {
  m_pAutoAccept->start(3000);
}

void MessageBoxBase::StopTimer() {
  m_pAutoAccept->stop();
}

int MessageBoxBase::RunCentred(int nTimeout) {
  // The time-out is given in seconds, so 5 arms 5000 ms; zero or a negative value leaves the run
  // without one.
  if (nTimeout > 0) m_pTimeout->start(nTimeout * 1000);
  move(m_scale.CentreX(460), m_scale.CentreY(280));
  const int result = exec();
  // A box closed early by a button would otherwise keep its timer running into the next run and
  // end that one too soon.
  m_pTimeout->stop();
  return result;
}

}  // namespace corvane::ui
