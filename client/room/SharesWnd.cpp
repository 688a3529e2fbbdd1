/*
 * Drives a floating annotation bar: it builds the widgets in code, turns button clicks into
 * signals, and keeps companion windows stacked above itself. Mode clicks pass through one button
 * group into onPenModeChanged, which shows or hides the pen strip first and emits the mode signal
 * afterwards. The event filter handles dragging and swallows two keys, while event() slides the
 * bar in and out at the top of the screen. Companion windows are plain pointers that are never
 * deleted here, so they must stay alive while set. The scale has to be computed before the
 * widgets, and the widgets before the group and filters.
 */
#include "SharesWnd.h"

#include <QButtonGroup>
#include <QDrag>
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>

#include "MainWnd.h"
#include "PropertysWnd.h"
#include "ScreenScale.h"

using corvane::ui::Css;
using corvane::ui::ScreenScale;

namespace {

// Windows before 8.1 start in the high-definition mode; this system never runs on them.
constexpr bool kOldWindows = false;

// Captions of the sync-mode button: the first for checked, the second for unchecked. They are
// decoded with fromUtf8, so this source must stay saved as UTF-8.
const char* const kSmooth = "流畅";
const char* const kHd = "HD超清";

// Wraps the resource path in double quotes for use inside url(...) in a style sheet, because some
// file names contain a space, as "eraser _no.png" does. Code that needs a bare path, such as
// QIcon::addFile, cannot use the result.
QString Image(const char* name) {
  return QString("\":/Settings/UI/UIImages/VideoMenu/%1\"").arg(QString::fromUtf8(name));
}

// The offset of a drag on the frame, shared by all panels (there is only one).
QPoint g_dragOffset;

}  // namespace

SharesWnd::SharesWnd(QWidget* parent) : QPlainWidget(parent, Qt::Tool | Qt::FramelessWindowHint) {
  // Replaces the flags given to the base class, so the frameless and tool flags must be repeated
  // here along with stay-on-top.
  setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowOpacity(0.99);
  setMouseTracking(true);
  setAcceptDrops(true);
  // Must come before SetupUi, which takes its sizes from m_scale. The screen size read here also
  // limits dragging later.
  m_scale = ScreenScale::Primary(ScreenScale::kLarger);
  m_nScreenWidth = m_scale.screenWidth();
  m_nScreenHeight = m_scale.screenHeight();
  SetupUi();

  // One animation serves both slides, in and out. It belongs to this window, and event() starts it
  // only while it is stopped.
  m_pAnimation = new QPropertyAnimation(this, "pos", this);
  m_pAnimation->setDuration(100);
  m_pModeGroup = new QButtonGroup(this);
  m_pModeGroup->setExclusive(true);
  // The ids 0, 1 and 2 are the values onPenModeChanged switches on, so both places must change
  // together.
  m_pModeGroup->addButton(ui.pushButton_mouse, 0);
  m_pModeGroup->addButton(ui.pushButton_draw, 1);
  m_pModeGroup->addButton(ui.pushButton_clear, 2);
  // idClicked follows clicks, not setChecked, so checking a mode button from code changes its look
  // without changing the strip or emitting a mode signal.
  connect(m_pModeGroup, &QButtonGroup::idClicked, this, &SharesWnd::onPenModeChanged);
  // Connected to pressed, so the clearing is requested as the button goes down, without waiting
  // for the release.
  connect(ui.pushButton_eraserall, &QPushButton::pressed, this, &SharesWnd::onClearAllPenClicked);
  connect(ui.pushButton_videomode, &QPushButton::clicked, this, &SharesWnd::onDesktopSyncModeChanged);
  connect(ui.pushButton_audio_capture_on, &QPushButton::clicked, this,
          &SharesWnd::onDesktopAudioCaptureChecked);
  connect(ui.pushButton_property, &QPushButton::clicked, this, &SharesWnd::onPropertyClicked);
  // The casts give the braced list a single element type. The filter goes on last, when the widget
  // pointers it compares against are set.
  for (QObject* watched :
       {static_cast<QObject*>(ui.frame), static_cast<QObject*>(ui.pushButton_mouse),
        static_cast<QObject*>(ui.pushButton_draw), static_cast<QObject*>(ui.pushButton_clear),
        static_cast<QObject*>(ui.pushButton_eraserall), static_cast<QObject*>(ui.pushButton_videomode),
        static_cast<QObject*>(ui.pushButton_audio_capture_on), static_cast<QObject*>(ui.pushButton_property),
        static_cast<QObject*>(this)})
    watched->installEventFilter(this);
}

// The child widgets, the button group and the animation are deleted by Qt through their parent.
SharesWnd::~SharesWnd() = default;

void SharesWnd::SetupUi() {
  const ScreenScale& s = m_scale;
  setObjectName("SharesWnd");
  setWindowTitle("SharesWnd");
  resize(s.X(550), s.Y(50));
  setStyleSheet("QWidget{ background-color:#FFFFFF;  border-radius:0px}");

  ui.frame = new QFrame(this);
  ui.frame->setObjectName("frame");
  ui.frame->setFrameShape(QFrame::StyledPanel);
  ui.frame->setFrameShadow(QFrame::Raised);
  ui.frame->setGeometry(0, 0, s.X(550), s.Y(50));

  // Builds one button at design position x, scaled. A checkable button shows its second image
  // while checked, a plain one only while pressed. At 44 units wide and 50 apart, neighbours leave
  // a gap of 6.
  auto modeButton = [&](const char* name, const char* tip, const char* off, const char* on, int x,
                        bool checkable) {
    auto* button = new QPushButton(ui.frame);
    button->setObjectName(name);
    button->setCheckable(checkable);
    button->setToolTip(QString::fromUtf8(tip));
    button->setGeometry(s.X(x), s.Y(7), s.X(44), s.Y(38));
    button->setFocusPolicy(Qt::NoFocus);
    const char* state = checkable ? "checked" : "pressed";
    button->setStyleSheet(QString("QPushButton{border-image:url(%1);border-radius:0px;}"
                                  "QPushButton:%3{border-image:url(%2);border-radius:0px;"
                                  "background-color:rgb(30,71,106);}")
                              .arg(Image(off), Image(on), state));
    return button;
  };
  ui.pushButton_mouse = modeButton("pushButton_mouse", "桌面共享", "mouse_off.png", "mouse_on.png", 50, true);
  // Mouse mode is the starting choice. Nothing is connected yet, so no mode signal goes out.
  ui.pushButton_mouse->setChecked(true);
  ui.pushButton_draw = modeButton("pushButton_draw", "画笔", "pen_no.png", "pen_on.png", 100, true);
  ui.pushButton_clear = modeButton("pushButton_clear", "板擦", "eraser _no.png", "eraser _on.png", 150, true);
  ui.pushButton_eraserall =
      modeButton("pushButton_eraserall", "白板清空", "eraserall_no.png", "eraserall_on.png", 200, false);

  const QString labelStyle = Css("QLabel").Font(s.X(20)).Color("#1e476a");
  ui.label = new QLabel(QString::fromUtf8("超清"), ui.frame);
  ui.label->setObjectName("label");
  ui.label->setStyleSheet(labelStyle);
  ui.label->hide();
  ui.label_2 = new QLabel(QString::fromUtf8(kSmooth), ui.frame);
  ui.label_2->setObjectName("label_2");
  ui.label_2->setStyleSheet(labelStyle);
  ui.label_2->hide();

  ui.pushButton_videomode = new QPushButton(ui.frame);
  ui.pushButton_videomode->setObjectName("pushButton_videomode");
  ui.pushButton_videomode->setCheckable(true);
  ui.pushButton_videomode->setToolTip(QString::fromUtf8("桌面模式"));
  ui.pushButton_videomode->setGeometry(s.X(326), s.Y(11), s.X(70), s.Y(28));
  ui.pushButton_videomode->setFocusPolicy(Qt::NoFocus);
  ui.pushButton_videomode->setStyleSheet(VideoModeStyle("#1e476a", "#1e476a", ScreenScale::Num(s.Xf(2))));
  // kOldWindows is false, so the button starts checked with the smooth caption.
  SetDesktopSyncMode(!kOldWindows);

  ui.pushButton_audio_capture_on = new QPushButton(ui.frame);
  ui.pushButton_audio_capture_on->setObjectName("pushButton_audio_capture_on");
  ui.pushButton_audio_capture_on->setCheckable(true);
  ui.pushButton_audio_capture_on->setToolTip(QString::fromUtf8("共享桌面音频"));
  ui.pushButton_audio_capture_on->setGeometry(s.X(516), s.Y(15), s.X(20), s.Y(20));
  ui.pushButton_audio_capture_on->setFocusPolicy(Qt::NoFocus);
  ui.pushButton_audio_capture_on->setStyleSheet(QString("QPushButton{border-image:url(%1);}"
                                                        "QPushButton:checked{border-image:url(%2);}")
                                                    .arg(Image("selected_no.png"), Image("selected.png")));
  // The caption is a separate label with no click handling, so just the 20 by 20 box beside it
  // toggles the sound.
  ui.label_3 = new QLabel(QString::fromUtf8("共享桌面音频"), ui.frame);
  ui.label_3->setObjectName("label_3");
  ui.label_3->setGeometry(s.X(414), s.Y(14), s.X(100), s.Y(22));
  ui.label_3->setStyleSheet(Css("QLabel").Font(s.X(16)).Color("#1e476a"));

  ui.line = new QFrame(ui.frame);
  ui.line->setObjectName("line");
  ui.line->setFrameShape(QFrame::VLine);
  ui.line->setFrameShadow(QFrame::Sunken);
  ui.line->setGeometry(s.X(280), s.Y(14), 1, s.Y(30));
  ui.line->setStyleSheet("QFrame{border:1px solid grey;background-color:#C8C8C8;}");

  ui.pushButton_property = new QPushButton(ui.frame);
  ui.pushButton_property->setObjectName("pushButton_property");
  ui.pushButton_property->setCheckable(true);
  ui.pushButton_property->setFixedSize(s.X(34), s.Y(34));
  QIcon icon;
  icon.addFile(":/Settings/UI/UIImages/VideoMenu/property _no.png", QSize(), QIcon::Normal, QIcon::Off);
  icon.addFile(":/Settings/UI/UIImages/VideoMenu/property _on.png", QSize(), QIcon::Normal, QIcon::On);
  ui.pushButton_property->setIcon(icon);
  ui.pushButton_property->hide();
}

QString SharesWnd::VideoModeStyle(const char* colour, const char* borderColour, const QString& radius) const {
  Css css("QPushButton");
  css.Color(colour)
      .Font(m_scale.FontX(14))
      .Add("border:" + ScreenScale::Num(m_scale.Xf(1)) + "px solid grey;");
  // Must follow the border shorthand: the later declaration wins and recolours it. Placed before,
  // it would be reset to grey.
  if (borderColour != nullptr) css.Add(QStringLiteral("border-color:") + borderColour + ";");
  return css.Add("border-radius:" + radius + "px;");
}

// ---- Companions --------------------------------------------------------------------------

void SharesWnd::SetToolsWnd(QWidget* toolsWnd) {
  m_pToolsWnd = toolsWnd;
  if (toolsWnd == nullptr) return;
  const QRect tools = toolsWnd->geometry();
  // With the tool bar at y 900 and this bar 50 high, the bar lands at y 848. The position is taken
  // once per call, and geometry() gives screen coordinates only if the tool bar is a top-level
  // window.
  move(tools.x(), tools.y() - height() - 2);
}

void SharesWnd::SetPropertysWnd(PropertysWnd* wnd) {
  m_pPropertysWnd = wnd;
  if (wnd == nullptr) return;
  // On the same thread the call runs at once, so the strip goes through its show handling and is
  // then hidden again, ending up invisible.
  QMetaObject::invokeMethod(wnd, "show", Qt::AutoConnection);
  wnd->hide();
}

// ---- Modes -------------------------------------------------------------------------------

void SharesWnd::onClearAllPenClicked() {
  emit ClearAll();
}

// The id is the mode and the strip kind is one less: pen is mode 1 and kind 0, eraser is mode 2
// and kind 1. Clicking the mode already chosen emits its signal again, while a strip already
// showing that kind stays as it is.
void SharesWnd::onPenModeChanged(int id) {
  switch (id) {
    case 0:
      HidePropertys();
      emit Mouse(0);
      break;
    case 1:
      ShowPropertys(0);
      emit Draw(1);
      break;
    case 2:
      ShowPropertys(1);
      emit Clear(2);
      break;
    default:
      break;
  }
}

void SharesWnd::ShowPropertys(int kind) {
  QPushButton* button = kind == 0 ? ui.pushButton_draw : ui.pushButton_clear;
  if (!button->isChecked() || m_pPropertysWnd == nullptr) return;
  const QPoint top = geometry().topLeft();
  // The strip applies its kind when shown, so a visible strip of the other kind is hidden first.
  // The panels drop onto the bar, and the code below raises them again.
  if (m_pPropertysWnd->isVisible() && m_pPropertysWnd->GetTab() != kind) {
    m_pPropertysWnd->hide();
    if (m_pMainWnd) m_pMainWnd->move(top.x(), top.y() - m_pMainWnd->height());
    if (m_pSelectCameraWnd) m_pSelectCameraWnd->move(top.x(), top.y() - m_pSelectCameraWnd->height());
  }
  if (m_pPropertysWnd->isVisible()) return;
  m_pPropertysWnd->SetTab(kind);
  m_pPropertysWnd->show();
  // Read after showing, so a resize made during the show counts. With the bar at y 800, a strip 60
  // high goes to 740 and a panel 300 high above it to 440.
  const int h = m_pPropertysWnd->height();
  m_pPropertysWnd->move(top.x(), top.y() - h);
  if (m_pMainWnd) m_pMainWnd->move(top.x(), top.y() - h - m_pMainWnd->height());
  if (m_pSelectCameraWnd) m_pSelectCameraWnd->move(top.x(), top.y() - h - m_pSelectCameraWnd->height());
}

void SharesWnd::HidePropertys() {
  // Leaving early when the strip is already hidden keeps the panels where they are instead of
  // snapping them back to the bar.
  if (m_pPropertysWnd == nullptr || !m_pPropertysWnd->isVisible()) return;
  m_pPropertysWnd->hide();
  const QPoint top = geometry().topLeft();
  if (m_pMainWnd) m_pMainWnd->move(top.x(), top.y() - m_pMainWnd->height());
  if (m_pSelectCameraWnd) m_pSelectCameraWnd->move(top.x(), top.y() - m_pSelectCameraWnd->height());
}

// Follows the button's checked state and shows whichever kind was last set on the strip.
void SharesWnd::onPropertyClicked() {
  if (m_pPropertysWnd == nullptr) return;
  if (ui.pushButton_property->isChecked()) {
    m_pPropertysWnd->show();
    m_pPropertysWnd->move(geometry().left(), geometry().top() - m_pPropertysWnd->height());
  } else {
    m_pPropertysWnd->hide();
  }
}

// ---- Sync mode and sound -----------------------------------------------------------------

void SharesWnd::onDesktopSyncModeChanged(bool checked) {
  // The grey look stays until the switch is enabled again (after a restart of the share).
  ui.pushButton_videomode->setStyleSheet(VideoModeStyle("grey", nullptr, "0"));
  // Brings the button in line when this slot is called from elsewhere. setChecked does not emit
  // clicked, so the slot is not entered again.
  ui.pushButton_videomode->setChecked(checked);
  ui.pushButton_videomode->setText(QString::fromUtf8(checked ? kSmooth : kHd));
  emit desktopSyncModeChanged_CleanWB(checked);
  // The clean-up signal goes out at once and the mode change 100 ms later, giving receivers of the
  // first time to act. Passing this as context drops the call if the bar is destroyed meanwhile.
  QTimer::singleShot(100, this, &SharesWnd::DesktopSyncModeChanged);
}

void SharesWnd::DesktopSyncModeChanged() {
  // Reads the button when the timer fires, not the value clicked. Switching on at 0 ms and off at
  // 60 ms sends false twice, at about 100 and 160 ms.
  emit desktopSyncModeChanged(ui.pushButton_videomode->isChecked());
}

void SharesWnd::onDesktopAudioCaptureChecked(bool checked) {
  ui.pushButton_audio_capture_on->setChecked(checked);
  emit desktopAudioCaptureChecked(checked);
}

void SharesWnd::SetDesktopSyncMode(bool smooth) {
  // Silent because the handler listens to clicked, which setChecked does not emit.
  ui.pushButton_videomode->setChecked(smooth);
  ui.pushButton_videomode->setText(QString::fromUtf8(smooth ? kSmooth : kHd));
}

void SharesWnd::SetAudioCaptureChecked(bool checked) {
  ui.pushButton_audio_capture_on->setChecked(checked);
}

void SharesWnd::UpdateSyncModeLabels() {
  const QString active = Css("QLabel").Font(m_scale.X(18)).Color("#1e476a");
  const QString grey = Css("QLabel").Font(m_scale.X(18)).Color("grey");
  // Checked means smooth, so label_2 gets the active colour and label turns grey; unchecked swaps
  // them.
  const bool checked = ui.pushButton_videomode->isChecked();
  ui.label->setStyleSheet(checked ? grey : active);
  ui.label_2->setStyleSheet(checked ? active : grey);
}

void SharesWnd::Set_clear_speed_Enabled() {
  // Also ends the grey look left by onDesktopSyncModeChanged. The corners become square here,
  // unlike the rounded ones set in SetupUi.
  ui.pushButton_videomode->setStyleSheet(VideoModeStyle("#1e476a", "#1e476a", "0"));
  ui.pushButton_videomode->setEnabled(true);
}

void SharesWnd::Set_clear_speed_Disabled() {
  ui.pushButton_videomode->setStyleSheet(VideoModeStyle("grey", "grey", "0"));
  ui.pushButton_videomode->setEnabled(false);
}

void SharesWnd::RestartDesktopShare() {
  // The search goes by object name through all descendants, so renaming that button in the tool
  // bar would make this method do nothing.
  auto* desktop = m_pToolsWnd ? m_pToolsWnd->findChild<QPushButton*>("pushButton_desktop") : nullptr;
  if (desktop == nullptr || !desktop->isChecked()) return;
  Set_clear_speed_Disabled();
  // The switch comes back after a fixed 2.5 seconds, whether or not the share has restarted by
  // then.
  QTimer::singleShot(2500, this, &SharesWnd::Set_clear_speed_Enabled);
  // The hook takes precedence. Without it, the cast yields null for an unset panel or one of
  // another class, and then no restart is requested although the switch is still disabled for the
  // interval.
  if (m_restartHook)
    m_restartHook();
  else if (auto* main = qobject_cast<MainWnd*>(m_pMainWnd))
    main->emitSpeeddesktopActive();
}

void SharesWnd::InitStatus(bool host) {
  m_bHost = host;
  UpdateDesktopsVisible(host);
}

// ---- Dragging and the top edge -----------------------------------------------------------

bool SharesWnd::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // Keeps the distance from the window corner to the cursor: a press at (510, 820) on a bar at
      // (500, 800) stores (10, 20), and each move subtracts it so the bar does not jump.
      if (watched == ui.frame && mouse->button() == Qt::LeftButton)
        g_dragOffset = mouse->globalPos() - frameGeometry().topLeft();
      break;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // Move events carry the held buttons in buttons(); button() reports none for them.
      if (!(mouse->buttons() & Qt::LeftButton)) break;
      if (watched == ui.frame) {
        const QPoint to = mouse->globalPos() - g_dragOffset;
        // Past one edge, the bar is pinned there and the other coordinate keeps its present value
        // for that event. On a 1920 by 1080 screen with a bar 550 wide, x stays within 0 to 1370
        // and y within 0 to 980.
        if (to.x() < 0)
          move(0, y());
        else if (to.x() > m_nScreenWidth - width())
          move(m_nScreenWidth - width(), y());
        else if (to.y() < 0)
          move(x(), 0);
        else if (to.y() > m_nScreenHeight - 100)
          move(x(), m_nScreenHeight - 100);
        else
          move(to);
      } else if (watched == ui.pushButton_mouse) {
        // Dragging the mouse-mode button starts a drag and drop carrying the "Desktop" format. The
        // drag takes ownership of the mime data, and Qt deletes the drag object itself.
        auto* drag = new QDrag(ui.pushButton_mouse);
        auto* mime = new QMimeData();
        mime->setData("Desktop", QByteArray("Desktop"));
        drag->setMimeData(mime);
        const QPixmap pixmap =
            ui.pushButton_mouse->icon().pixmap(ui.pushButton_mouse->size(), QIcon::Normal, QIcon::Off);
        drag->setPixmap(pixmap);
        drag->setHotSpot(QPoint(pixmap.width() / 2, pixmap.height() / 2));
        drag->exec(Qt::MoveAction);
      }
      break;
    }
    case QEvent::KeyPress: {
      const int key = static_cast<QKeyEvent*>(event)->key();
      // Swallowed so that Tab does not move the focus and Space does not press a button.
      if (key == Qt::Key_Tab || key == Qt::Key_Space) return true;
      break;
    }
    default:
      break;
  }
  return QPlainWidget::eventFilter(watched, event);
}

bool SharesWnd::event(QEvent* event) {
  // The null check covers events that arrive during construction, before the animation exists.
  // Requiring Stopped keeps a running slide from being restarted halfway.
  if (m_pAnimation && m_pAnimation->state() == QAbstractAnimation::Stopped) {
    // A negative y means the bar is tucked under the top edge; the pointer touching its visible
    // part brings it down to y 30.
    if (event->type() == QEvent::Enter && y() < 0) {
      m_pAnimation->setStartValue(pos());
      m_pAnimation->setEndValue(QPoint(x(), 30));
      m_pAnimation->start();
    } else if (event->type() == QEvent::Leave) {
      // The area runs from the screen top to the bar's lower edge at rest, so a pointer in the gap
      // above the bar does not hide it. A bar resting lower than y 30 is left alone.
      const QRect area(x(), 0, width(), height() + 30);
      if (!area.contains(QCursor::pos()) && y() <= 30) {
        m_pAnimation->setStartValue(pos());
        // Leaves 30 pixels showing to be pointed at: a bar 50 high stops at y -20.
        m_pAnimation->setEndValue(QPoint(x(), 30 - height()));
        m_pAnimation->start();
      }
    }
  }
  return QPlainWidget::event(event);
}
