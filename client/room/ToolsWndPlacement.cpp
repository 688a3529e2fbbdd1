// Where the tool bar and its companions sit: sliding down out of the way and back, dragging by the
// background, and keeping the share panel, pen properties, participant panel, camera popup and
// request notice stacked above the bar.
// GUI thread.
#include "ToolsWnd.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>

#include "MainWnd.h"
#include "MoreWnd.h"
#include "SelectCameraWnd.h"
#include "ToolsWndPrivate.h"

using toolswnd_detail::Invoke;

// ---- Auto-hide, dragging and placement ----------------------------------------------------

void ToolsWnd::onHideClicked() {
  // A checked button pins the bar: leaveEvent and enterEvent then start no slide. Releasing the
  // pin slides the bar away at once, without waiting for the pointer to leave.
  if (!ui.pushBotton_Hide->isChecked()) onHideWnd();
}

void ToolsWnd::onHideWnd() {
  m_pHideAnimation->stop();
  m_pHideAnimation->setDuration(500);
  // Starting from the present position lets a slide that is interrupted halfway turn round without
  // a jump.
  m_pHideAnimation->setStartValue(pos());
  // A strip of eight scaled units stays on the screen, so the pointer can still reach the bar and
  // trigger enterEvent. On a screen 1080 high at a scale of 1, the bar's top stops at 1072.
  m_pHideAnimation->setEndValue(QPoint(x(), m_nScreenHeight - m_scale.X(8)));
  m_pHideAnimation->start();
  // These panels turn transparent instead of being hidden, so onShowAnimaFilish can bring them
  // back by opacity alone and need not remember which were open. The notice and the more window
  // below are truly hidden and do not return with the bar.
  for (QWidget* w : {m_pSharesWnd.data(), m_pPropertysWnd.data(), static_cast<QWidget*>(m_pMainWnd.data())})
    if (w) w->setWindowOpacity(0);
  if (m_pApplyInfoWnd) m_pApplyInfoWnd->hide();
  if (m_pMoreWnd) m_pMoreWnd->hide();
  Invoke(m_pZovavirCodeWnd, "SlideOut");
}

void ToolsWnd::leaveEvent(QEvent* event) {
  // An open participant panel or camera popup holds the bar in place. Moving the pointer from the
  // bar onto either one also leaves the bar, which would otherwise slide away beneath it.
  if (!ui.pushBotton_Hide->isChecked() && !ui.pushBotton_Participant->isChecked() &&
      !Visible(m_pSelectCameraWnd))
    onHideWnd();
  QPlainWidget::leaveEvent(event);
}

void ToolsWnd::enterEvent(QEvent* event) {
  if (ui.pushBotton_Hide->isChecked()) return;
  // Both animations are stopped so that no earlier slide keeps moving the bar against the new one.
  m_pHideAnimation->stop();
  m_pShowAnimation->stop();
  m_pShowAnimation->setDuration(500);
  m_pShowAnimation->setStartValue(pos());
  m_pShowAnimation->setEndValue(QPoint(x(), m_nScreenHeight - height()));
  m_pShowAnimation->start();
  Invoke(m_pZovavirCodeWnd, "SlideIn");
  QPlainWidget::enterEvent(event);
}

// Undoes the opacity 0 of onHideWnd and then stacks the panels again, since their places are
// worked out from the bar's present position.
void ToolsWnd::onShowAnimaFilish() {
  for (QWidget* w : {m_pSharesWnd.data(), m_pPropertysWnd.data(), static_cast<QWidget*>(m_pMainWnd.data())})
    if (w) w->setWindowOpacity(0.99);
  onShareWndMove();
}

// Keeps the dragged bar on the screen by checking one edge at a time, left and right first. With a
// screen 1920 wide and a bar of 600, a wanted x of 1400 gives 1320 and the present top; the
// vertical wish is ignored for that move. At the bottom a gap of five scaled units is kept.
QPoint ToolsWnd::DragTarget(QPoint p) const {
  const QRect frame = frameGeometry();
  const int W = width(), H = height();
  if (p.x() < 0) return QPoint(0, frame.top());
  if (p.x() > m_nScreenWidth - W) return QPoint(m_nScreenWidth - W, frame.top());
  if (p.y() < 0) return QPoint(frame.left(), 0);
  if (p.y() > m_nScreenHeight - H - m_scale.X(5))
    return QPoint(frame.left(), m_nScreenHeight - H - m_scale.X(5));
  return p;
}

bool ToolsWnd::eventFilter(QObject* obj, QEvent* event) {
  if (obj != ui.frame) return QPlainWidget::eventFilter(obj, event);
  if (event->type() == QEvent::MouseButtonPress) {
    auto* e = static_cast<QMouseEvent*>(event);
    // Remembers where inside the bar it was gripped. Without this offset the bar's corner would
    // jump to the pointer at the first move.
    if (e->button() == Qt::LeftButton) m_dragOffset = e->globalPos() - frameGeometry().topLeft();
  } else if (event->type() == QEvent::MouseMove) {
    auto* e = static_cast<QMouseEvent*>(event);
    if (e->buttons() & Qt::LeftButton) {
      move(DragTarget(e->globalPos() - m_dragOffset));
      // Read after the move, so the companions follow the bar's limited position and not the raw
      // pointer.
      const int X = x(), T = y(), W = width();
      const int hS = Height(m_pSharesWnd), hP = Height(m_pPropertysWnd);
      const int hA = Visible(m_pApplyInfoWnd) ? Height(m_pApplyInfoWnd) : 0;
      const bool desk = ui.pushButton_desktop->isChecked();
      // Tells whether the share panel's height is to be left free. During a desktop switch it is
      // reserved even while the button is disabled or the panel is not showing.
      const bool stacked =
          desk && ((ui.pushButton_desktop->isEnabled() && Visible(m_pSharesWnd)) || m_bDesktopSwitching);
      const int extraP = Visible(m_pPropertysWnd) ? hP : 0;
      // The request notice sits directly on the bar; everything else moves up by its height hA,
      // which is 0 while it is not visible. With T 1000, hS 60, hM 400, visible properties of 40,
      // no notice and a scale of 1, the stacked participant panel lands at 1000 - 60 - 400 - 4 -
      // 40 = 496.
      if (m_pApplyInfoWnd) m_pApplyInfoWnd->move(X, T - Height(m_pApplyInfoWnd));
      if (m_pSharesWnd) m_pSharesWnd->move(X, T - hS - m_scale.X(4) - hA);
      if (m_pMainWnd) {
        const int hM = m_pMainWnd->height();
        m_pMainWnd->move(X, (stacked ? T - hS - hM - m_scale.X(4) : T - hM - m_scale.X(2)) - extraP - hA);
      }
      if (m_pSelectCameraWnd) {
        const int hC = m_pSelectCameraWnd->height();
        m_pSelectCameraWnd->move(
            X, (stacked ? T - hS - hC - m_scale.X(4) : T - hC - m_scale.X(2)) - extraP - hA);
      }
      // The pen properties line up with the bar's right edge, while the other companions use its
      // left edge.
      if (m_pPropertysWnd)
        m_pPropertysWnd->move(X + W - m_pPropertysWnd->width(), T - hS - hP - m_scale.X(4) - hA);
    }
  }
  return false;
}

// Stacks the companions as the drag does, but leaves the notice and the camera popup where they
// are. Here the share panel must be visible to count, even during a desktop switch.
void ToolsWnd::onShareWndMove() {
  const int X = x(), T = y(), W = width();
  const int hS = Height(m_pSharesWnd), hP = Height(m_pPropertysWnd);
  const int hA = Visible(m_pApplyInfoWnd) ? Height(m_pApplyInfoWnd) : 0;
  if (m_pSharesWnd) m_pSharesWnd->move(X, T - hS - m_scale.X(4) - hA);
  if (m_pMainWnd) {
    const int hM = m_pMainWnd->height();
    const bool stacked = ui.pushButton_desktop->isChecked() && Visible(m_pSharesWnd) &&
                         (ui.pushButton_desktop->isEnabled() || m_bDesktopSwitching);
    int top = stacked ? T - hS - hM - m_scale.X(4) : T - hM - m_scale.X(2);
    if (Visible(m_pPropertysWnd)) top -= hP;
    m_pMainWnd->move(X, top - hA);
  }
  if (m_pPropertysWnd)
    m_pPropertysWnd->move(X + W - m_pPropertysWnd->width(), T - hS - hP - m_scale.X(4) - hA);
}

// Places the participant panel alone. The share panel and the pen properties add their heights
// only while the desktop button is checked; a visible notice counts in both cases.
void ToolsWnd::onMoveMainWnd() {
  if (!m_pMainWnd) return;
  const int X = x(), T = y(), hM = m_pMainWnd->height();
  int top;
  if (ui.pushButton_desktop->isChecked()) {
    top = T - hM - m_scale.X(4);
    if (ui.pushButton_desktop->isEnabled() && Visible(m_pSharesWnd)) top -= Height(m_pSharesWnd);
    if (Visible(m_pPropertysWnd)) top -= Height(m_pPropertysWnd);
  } else {
    top = T - hM - m_scale.X(2);
  }
  if (Visible(m_pApplyInfoWnd)) top -= Height(m_pApplyInfoWnd);
  m_pMainWnd->move(X, top);
}

void ToolsWnd::onMoveSelectCameraWnd() {
  if (!m_pSelectCameraWnd) return;
  const int X = x(), T = y(), hC = m_pSelectCameraWnd->height();
  int top;
  if (ui.pushButton_desktop->isChecked()) {
    top = T - Height(m_pSharesWnd) - hC - m_scale.X(4);
    if (Visible(m_pPropertysWnd)) top -= Height(m_pPropertysWnd);
  } else {
    top = T - hC - m_scale.X(2);
  }
  // Added last and outside the branch, because the notice lies between the bar and the popup
  // whether or not the desktop is shared.
  if (Visible(m_pApplyInfoWnd)) top -= Height(m_pApplyInfoWnd);
  m_pSelectCameraWnd->move(X, top);
}
