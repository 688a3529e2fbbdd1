#include "WaitWnd.h"

#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

using corvane::ui::Css;
using corvane::ui::ScreenScale;

WaitWnd::WaitWnd(QWidget* parent) : UserDialog(parent), m_scale(ScreenScale::Primary(ScreenScale::kLarger)) {
  const ScreenScale& s = m_scale;
  auto geo = [&s](QWidget* w, int x, int y, int width, int height) {
    w->setGeometry(s.X(x), s.Y(y), s.X(width), s.Y(height));
  };
  setObjectName("WaitWnd");
  setWindowTitle("PropertysWnd");
  frame = new QFrame(this);
  frame->setObjectName("frame");
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setFrameShadow(QFrame::Raised);
  widget = new QWidget(frame);
  widget->setObjectName("widget");
  pushButton_comeback = new QPushButton(QString::fromUtf8("返回"), widget);
  pushButton_comeback->setObjectName("pushButton_comeback");
  pushButton_exit = new QPushButton(QString::fromUtf8("退出"), widget);
  pushButton_exit->setObjectName("pushButton_exit");
  widget_2 = new QWidget(frame);
  widget_2->setObjectName("widget_2");
  label = new QLabel(widget_2);
  label->setObjectName("label");
  label_meetingcode = new QLabel(widget_2);
  label_meetingcode->setObjectName("label_meetingcode");
  label_timer = new QLabel("test", widget_2);
  label_timer->setObjectName("label_timer");
  label_tip = new QLabel(widget_2);
  label_tip->setObjectName("label_tip");
  m_pTimer = new QTimer(this);
  m_nElapsed = 0;

  resize(s.X(201), s.Y(131));
  geo(frame, 0, 0, 201, 131);
  geo(widget, 0, 90, 201, 41);
  geo(pushButton_comeback, 40, 10, 50, 23);
  pushButton_comeback->hide();
  geo(pushButton_exit, 75, 10, 50, 23);
  geo(widget_2, 0, 0, 201, 91);
  geo(label, 0, 0, 201, 91);
  geo(label_meetingcode, 10, 5, 100, 16);
  geo(label_timer, 0, 60, 100, 14);
  geo(label_tip, 0, 30, 100, 14);

  setStyleSheet(
      "QPushButton#pushButton_comeback, QPushButton#pushButton_exit{background-color:#1E476A;color:#ffffff;}"
      "QPushButton#pushButton_comeback:hover, QPushButton#pushButton_exit:hover{background-color:#3169f0;}");
  const QString buttonStyle = Css("QPushButton").Font(s.FontX(16)).Add("border-radius:8px;").Color("#FFFFFF");
  pushButton_comeback->setStyleSheet(buttonStyle);
  pushButton_exit->setStyleSheet(buttonStyle);
  label_meetingcode->setStyleSheet(
      "QLabel{font-family:'Noto Sans CJK SC Regular';font-size:16px;color: rgba(255,255,255, 1);}");
  label_tip->setStyleSheet("color:rgb(255,255,255);font-size:14px;");
  label_timer->setStyleSheet("color:rgb(255,255,255);font-size:14px;");
  label_tip->setText(QString::fromUtf8("尚未开启"));
  label_tip->setAlignment(Qt::AlignCenter);
  label_timer->setAlignment(Qt::AlignCenter);
  LayOutTexts();
  QPixmap picture(":/Login/UI/UIImages/login/five.png");
  label->setPixmap(picture.scaled(s.X(201), s.Y(91), Qt::KeepAspectRatio, Qt::FastTransformation));
  label->setScaledContents(true);
  label->setAlignment(Qt::AlignCenter);

  move(s.screenWidth() - width() - 10, s.screenHeight() - height() - 10);
  setWindowOpacity(0.99);

  connect(m_pTimer, &QTimer::timeout, this, &WaitWnd::timerUpdate);
  connect(pushButton_comeback, &QPushButton::clicked, this, &WaitWnd::onComeBackClicked);
  connect(pushButton_exit, &QPushButton::clicked, this, &WaitWnd::onExitClicked);
  m_pTimer->start(1000);
}

WaitWnd::~WaitWnd() = default;

// The design places the three lines for a 1920 x 1080 screen and the text sizes do not scale, so
// on smaller screens the scaled boxes would clip them, and the time grows wider than its box from
// 0:59:59 on. Each box is made at least as tall as its font's line and as wide as its longest
// text, and a line that would run into the one above moves down, spreading the three evenly
// over the upper area when they do not fit at their design places.
void WaitWnd::LayOutTexts() {
  const ScreenScale& s = m_scale;
  for (QLabel* l : {label_meetingcode, label_tip, label_timer})
    l->ensurePolished();
  const int areaWidth = widget_2->width(), areaHeight = widget_2->height();
  const int margin = s.X(10);

  // The code from its design place to the right margin.
  const int codeX = s.X(10);
  const int codeHeight = std::max(s.Y(16), label_meetingcode->fontMetrics().height());

  // The notice and the time share one column so that they stay centred on each other; it holds
  // a wait of up to 99:59:59 and widens on a later tick if the time ever outgrows it.
  const int tipHeight = std::max(s.Y(14), label_tip->fontMetrics().height());
  const int timerHeight = std::max(s.Y(14), label_timer->fontMetrics().height());

  int y1 = s.Y(5), y2 = s.Y(30), y3 = s.Y(60);
  y2 = std::max(y2, y1 + codeHeight);
  y3 = std::max(y3, y2 + tipHeight);
  if (y3 + timerHeight > areaHeight) {
    const int gap = std::max(0, (areaHeight - codeHeight - tipHeight - timerHeight) / 4);
    y1 = gap;
    y2 = y1 + codeHeight + gap;
    y3 = y2 + tipHeight + gap;
  }
  label_meetingcode->setGeometry(codeX, y1, std::max(s.X(100), areaWidth - codeX - margin), codeHeight);
  label_tip->setGeometry(0, y2, s.X(100), tipHeight);
  label_timer->setGeometry(0, y3, s.X(100), timerHeight);
  FitTimeColumn(QString::fromUtf8("等待时间:") + FormatElapsed(99 * 3600 + 59 * 60 + 59));
}

void WaitWnd::FitTimeColumn(const QString& text) {
  const int needed = label_timer->fontMetrics().horizontalAdvance(text) + 4;
  if (needed <= label_timer->width()) return;
  const int width = std::min(needed, widget_2->width());
  label_tip->resize(width, label_tip->height());
  label_timer->resize(width, label_timer->height());
}

void WaitWnd::SetConnecting(const QString& strCode) {
  SetZovavirCode(strCode);
  // Nothing else is on the screen yet: in its middle, not in the corner.
  move((m_scale.screenWidth() - width()) / 2, (m_scale.screenHeight() - height()) / 2);
  label_tip->setText(QString::fromUtf8("正在连接"));
  // Shown at once, not from the first tick: the user sees which meeting is being connected.
  label_meetingcode->setText(m_strZovavirCode);
  label_timer->setText(QString::fromUtf8("等待时间:") + FormatElapsed(0));
}

void WaitWnd::SetZovavirCode(const QString& strCode) {
  label_tip->setText(QString::fromUtf8("尚未开启"));
  move(m_scale.screenWidth() - width() - 10, m_scale.screenHeight() - height() - 10);
  m_strZovavirCode = strCode;
  // Each wait counts from its own start, not from when the window was built: the count and the
  // tick start again, and a time left from an earlier wait is not shown for the new one.
  if (m_nElapsed > 0) label_timer->setText(QString::fromUtf8("等待时间:") + FormatElapsed(0));
  m_nElapsed = 0;
  m_pTimer->start(1000);
}

QString WaitWnd::FormatElapsed(int nSeconds) {
  const int hours = nSeconds / 3600;
  const int rest = nSeconds - 3600 * hours;
  const int minutes = rest / 60;
  const int seconds = rest - 60 * minutes;
  return QString("%1:%2:%3").arg(hours).arg(minutes).arg(seconds);
}

void WaitWnd::timerUpdate() {
  ++m_nElapsed;
  const QString text = QString::fromUtf8("等待时间:") + FormatElapsed(m_nElapsed);
  FitTimeColumn(text);
  label_timer->setText(text);
  label_meetingcode->setText(m_strZovavirCode);
}

void WaitWnd::onExitClicked() {
  emit exit();
}
void WaitWnd::onComeBackClicked() {
  emit comeback();
}
