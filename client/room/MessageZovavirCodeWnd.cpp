/*
 * Builds a frameless, always-on-top panel, lays it out by hand at the screen's scale, and turns
 * button clicks into calls on the windows handed to it. The two click slots read the new check
 * state, change icon and tooltip, switch the matching window and hide m_pScreenBgWnd. The two
 * enable methods let outside code say whether there is anything to switch; m_bDeskOn and
 * m_bWidened carry the desktop state between those calls. Dragging happens in the event filter on
 * the text label, and both slides share one position animation.
 */
#include "MessageZovavirCodeWnd.h"

#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <cstdio>

#include "GuiThread.h"
#include "ScreenScale.h"
#include "VideoWnd.h"

using corvane::ui::Css;
using corvane::ui::ScreenScale;

// Pointer position relative to the panel's top left corner at the last left press. It is static,
// so instances share it.
QPoint MessageZovavirCodeWnd::s_dragOffset;

namespace {
const char kIconDir[] = ":/main/UI/UIImages/VideoMenu/";
}

// Creates the children in their starting state. The constructor then replaces the size set here
// and places the label, the line and both switch buttons at scaled positions. Both buttons start
// checked, which means switched on.
void Ui_MessageZovavirCodeWnd::setupUi(QWidget* wnd) {
  wnd->setObjectName(QStringLiteral("MessageZovavirCodeWnd"));
  wnd->setWindowTitle(QStringLiteral("MessageTipWnd"));
  wnd->resize(416, 44);
  label_tip = new QLabel(wnd);
  label_tip->setObjectName(QStringLiteral("label_tip"));
  label_tip->setAlignment(Qt::AlignCenter);
  label_tip->setWordWrap(true);
  line = new QFrame(wnd);
  line->setObjectName(QStringLiteral("line"));
  line->setFrameShape(QFrame::VLine);
  line->setFrameShadow(QFrame::Sunken);
  Button_Video = new QPushButton(wnd);
  Button_Video->setObjectName(QStringLiteral("Button_Video"));
  Button_Video->setCheckable(true);
  Button_Video->setChecked(true);
  Button_Video->setToolTip(QString::fromUtf8("关闭视频"));
  button_Desk = new QPushButton(wnd);
  button_Desk->setObjectName(QStringLiteral("button_Desk"));
  button_Desk->setCheckable(true);
  button_Desk->setChecked(true);
  button_Desk->setToolTip(QString::fromUtf8("关闭桌面"));
  pushBotton_Hide = new QPushButton(wnd);
  pushBotton_Hide->setObjectName(QStringLiteral("pushBotton_Hide"));
  pushBotton_Hide->setText(QStringLiteral("PushButton"));
  pushBotton_Hide->setGeometry(0, 10, 31, 23);
}

MessageZovavirCodeWnd::MessageZovavirCodeWnd(QWidget* parent, QSize screen)
    : QPlainWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  ui.setupUi(this);
  setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint);
  setAttribute(Qt::WA_TranslucentBackground);
  // QSize::isEmpty is true when either side is zero or less. If there is no primary screen either,
  // 1920 by 1080 keeps the scale and the drag limits usable.
  if (screen.isEmpty()) {
    const QScreen* primary = QGuiApplication::primaryScreen();
    screen = primary ? primary->geometry().size() : QSize(1920, 1080);
  }
  m_nScreenWidth = screen.width();
  m_nScreenHeight = screen.height();
  m_scale = ScreenScale(screen, ScreenScale::kLarger);
  const auto X = [this](double v) { return m_scale.X(v); };
  const auto Y = [this](double v) { return m_scale.Y(v); };

  m_pAnimation = new QPropertyAnimation(this, "pos", this);

  resize(X(416), Y(44));
  ui.label_tip->setGeometry(X(0), Y(0), X(300), Y(44));
  ui.line->setGeometry(X(300), Y(0), 1, Y(44));
  ui.Button_Video->setGeometry(X(330), Y(4), X(35), Y(35));
  ui.Button_Video->setIconSize(QSize(X(35), Y(35)));
  ui.button_Desk->setGeometry(X(385), Y(4), X(35), Y(35));
  ui.button_Desk->setIconSize(QSize(X(35), Y(35)));
  setStyleSheet(QStringLiteral("QWidget{ background-color:#FFFFFF;  border-radius:%1px}")
                    .arg(ScreenScale::Num(m_scale.Xf(8))));
  ui.label_tip->setStyleSheet(Css("QLabel").Font(QString::number(X(24))).Color("rgba(30, 71, 106, 1)"));
  ui.line->setStyleSheet(QStringLiteral("QFrame{border:1px solid #c8c8c8;background-color:#C2C2C2;}"));
  setWindowOpacity(0.99);
  // Centres the panel on the top edge: on a 1920 wide screen with a width of 416, x is 960 - 208 =
  // 752.
  move(m_nScreenWidth / 2 - width() / 2, 0);

  ui.label_tip->installEventFilter(this);
  ui.Button_Video->installEventFilter(this);
  ui.button_Desk->installEventFilter(this);
  connect(ui.Button_Video, SIGNAL(clicked()), this, SLOT(onVideoClicked()));
  connect(ui.button_Desk, SIGNAL(clicked()), this, SLOT(onDeskClicked()));
  connect(this, &MessageZovavirCodeWnd::TimerStart, this, &MessageZovavirCodeWnd::onTimerStart);
  ui.pushBotton_Hide->hide();
  // Stays hidden until SetDeskButtonEnable(true) shows it and widens the panel. At scale 1 it ends
  // at 385 + 35 = 420, past the base width of 416.
  ui.button_Desk->hide();
}

MessageZovavirCodeWnd::~MessageZovavirCodeWnd() = default;

void MessageZovavirCodeWnd::SetVideoWnd(VideoWnd* wnd) {
  m_pVideoWnd = wnd;
}

void MessageZovavirCodeWnd::SetScreenBgWnd(ScreenBgWnd* wnd) {
  m_pScreenBgWnd = wnd;
}

void MessageZovavirCodeWnd::SetIcon(QPushButton* button, const char* file) {
  const QPixmap picture =
      QPixmap(QString::fromLatin1(kIconDir) + QString::fromLatin1(file))
          .scaled(m_scale.X(35), m_scale.Y(35), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  button->setIcon(QIcon(picture));
  // The icon's file, for whoever asks what the button shows.
  button->setProperty("iconFile", QString::fromLatin1(file));
}

void MessageZovavirCodeWnd::StartHideTimer(int) {
  emit TimerStart();
}

void MessageZovavirCodeWnd::onVideoClicked() {
  // A checkable button flips before clicked() is emitted, so this is already the state the user
  // asked for.
  const bool on = ui.Button_Video->isChecked();
  if (on) {
    SetIcon(ui.Button_Video, "Vedio_on.png");
    ui.Button_Video->setToolTip(QString::fromUtf8("关闭视频"));
  } else {
    SetIcon(ui.Button_Video, "Vedio_off.png");
    ui.Button_Video->setToolTip(QString::fromUtf8("打开视频"));
  }
  if (m_pVideoWnd) m_pVideoWnd->setWindowOpacity(on ? 0.99 : 0.0);
  std::printf("MessageZovavirCodeWnd::onVideoClicked video on=%d\n", on ? 1 : 0);
  if (m_pScreenBgWnd) QMetaObject::invokeMethod(m_pScreenBgWnd, "hide");
  if (m_pVideoWnd) m_pVideoWnd->SetVideoOn(on);
}

void MessageZovavirCodeWnd::onDeskClicked() {
  if (ui.button_Desk->isChecked()) {
    SetIcon(ui.button_Desk, "Desk_on.png");
    ui.button_Desk->setToolTip(QString::fromUtf8("关闭桌面"));
    SetViewerOn(true);
    // Kept apart from the button's look, so that SetDeskButtonEnable can bring back the "on" icon
    // after the desktop has gone and come again.
    m_bDeskOn = true;
    if (m_pWhiteBoardWnd) m_pWhiteBoardWnd->show();
  } else {
    SetIcon(ui.button_Desk, "Desk_off.png");
    ui.button_Desk->setToolTip(QString::fromUtf8("打开桌面"));
    SetViewerOn(false);
    m_bDeskOn = false;
    if (m_pWhiteBoardWnd) m_pWhiteBoardWnd->hide();
  }
  ui.button_Desk->repaint();
  std::printf("MessageZovavirCodeWnd::onDeskClicked desk on=%d\n", m_bDeskOn ? 1 : 0);
  if (m_pScreenBgWnd) QMetaObject::invokeMethod(m_pScreenBgWnd, "hide");
}

void MessageZovavirCodeWnd::SetDeskButtonEnable(bool m_bEnable) {
  CORVANE_GUI_ONLY();
  ui.button_Desk->setEnabled(m_bEnable);
  ui.button_Desk->setVisible(m_bEnable);
  if (m_bEnable) {
    // The flag lets this be called repeatedly: without it each enable would widen the panel by
    // another 34 pixels. Moving both sides by 17 keeps the centre in place, for example x 752 and
    // width 416 become 735 and 450.
    if (!m_bWidened) {
      const QRect g = geometry();
      setGeometry(g.adjusted(-17, 0, 17, 0));
      m_bWidened = true;
    }
    if (m_bDeskOn) {
      SetIcon(ui.button_Desk, "Desk_on.png");
      ui.button_Desk->setToolTip(QString::fromUtf8("关闭桌面"));
      ui.button_Desk->repaint();
    }
    return;
  }
  if (m_bWidened) {
    const QRect g = geometry();
    setGeometry(g.adjusted(17, 0, -17, 0));
    m_bWidened = false;
  }
  std::printf("MessageZovavirCodeWnd::SetDeskButtonEnable =false \n");
  SetIcon(ui.button_Desk, "Desk_off.png");
  ui.button_Desk->setToolTip(QString::fromUtf8("暂无桌面"));
}

void MessageZovavirCodeWnd::SetVedioButtonEnable(bool m_bEnable) {
  CORVANE_GUI_ONLY();
  ui.Button_Video->setEnabled(m_bEnable);
  if (!m_bEnable) {
    SetIcon(ui.Button_Video, "Vedio_off.png");
    ui.Button_Video->setVisible(true);
    ui.Button_Video->setToolTip(QString::fromUtf8("暂无视频"));
    return;
  }
  SetIcon(ui.Button_Video, ui.Button_Video->isChecked() ? "Vedio_on.png" : "Vedio_off.png");
}

void MessageZovavirCodeWnd::ResetButtons() {
  SetIcon(ui.Button_Video, "Vedio_on.png");
  ui.Button_Video->setToolTip(QString::fromUtf8("关闭视频"));
  // setChecked does not emit clicked(), so onVideoClicked does not run and the video window has to
  // be told directly.
  ui.Button_Video->setChecked(true);
  if (m_pVideoWnd) m_pVideoWnd->SetVideoOn(true);
  SetIcon(ui.button_Desk, "Desk_off.png");
  ui.button_Desk->setToolTip(QString::fromUtf8("关闭桌面"));
  ui.button_Desk->setChecked(false);
  SetViewerOn(true);
  m_bDeskOn = true;
}

void MessageZovavirCodeWnd::SetViewerOn(bool on) {
  if (!m_pDesktopWnd) return;
  // The viewer makes itself transparent (and, where that cannot be seen, goes); any other window
  // only changes its opacity.
  if (!QMetaObject::invokeMethod(m_pDesktopWnd, "SetViewerOn", Q_ARG(bool, on)))
    m_pDesktopWnd->setWindowOpacity(on ? 0.99 : 0.0);
}

void MessageZovavirCodeWnd::SlideOut() {
  // A panel that has been dragged down from the top edge stays where it is.
  if (geometry().y() > 1) return;
  if (m_pAnimation->state() == QAbstractAnimation::Running) {
    // Already on its way out; a slide in still running (the pointer crossed the tool bar just
    // before it went) is turned round, or the panel would stay over the wall.
    if (m_pAnimation->endValue().toPoint().y() < 0) return;
    m_pAnimation->stop();
  }
  m_pAnimation->setDuration(500);
  m_pAnimation->setStartValue(pos());
  // With a height of 44 the end is y = -39, which leaves 5 pixels on screen. The direction test
  // above relies on this y being negative.
  m_pAnimation->setEndValue(QPoint(pos().x(), 5 - height()));
  m_pAnimation->start();
}

void MessageZovavirCodeWnd::SlideIn() {
  // start() does nothing on a running animation, so a slide out under way has to be stopped first.
  // There is no position test here: a panel dragged down the screen slides back to the top edge as
  // well.
  m_pAnimation->stop();
  m_pAnimation->setDuration(500);
  m_pAnimation->setStartValue(pos());
  m_pAnimation->setEndValue(QPoint(pos().x(), 0));
  m_pAnimation->start();
}

bool MessageZovavirCodeWnd::event(QEvent* e) {
  return QWidget::event(e);
}

bool MessageZovavirCodeWnd::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui.label_tip) {
    if (event->type() == QEvent::MouseButtonPress) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton) s_dragOffset = mouse->globalPos() - frameGeometry().topLeft();
    } else if (event->type() == QEvent::MouseMove) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->buttons() & Qt::LeftButton) {
        // Keeps the grabbed point under the pointer: pressed at (800, 20) with the panel at (752,
        // 0), the offset is (48, 20), so a pointer at (900, 120) gives (852, 100).
        const QPoint target = mouse->globalPos() - s_dragOffset;
        const QRect frame = frameGeometry();
        // The first limit that is broken decides, and the other coordinate keeps its present value
        // for that event. On a 1920 by 1080 screen a 416 wide panel stays within x 0 to 1504 and y
        // 0 to 980.
        if (target.x() < 0)
          move(0, frame.y());
        else if (target.x() > m_nScreenWidth - width())
          move(m_nScreenWidth - width(), frame.y());
        else if (target.y() < 0)
          move(frame.x(), 0);
        else if (target.y() > m_nScreenHeight - 100)
          move(frame.x(), m_nScreenHeight - 100);
        else
          move(target);
      }
    }
  }
  if ((watched == ui.label_tip || watched == ui.Button_Video || watched == ui.button_Desk) &&
      event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Swallowed so that Space cannot toggle a focused button and Tab cannot move the focus.
    if (key == Qt::Key_Tab || key == Qt::Key_Space) return true;
  }
  return QPlainWidget::eventFilter(watched, event);
}
