// The tool bar's desktop button: sharing the own desktop with the share panel, or asking the room
// for the desktop right (and the request's caption and marker).
// GUI thread.
#include "ToolsWnd.h"

#include <QLabel>
#include <QMetaObject>
#include <QPushButton>

#include "GuiThread.h"
#include "MainWnd.h"
#include "MeetingCodes.h"
#include "SelectCameraWnd.h"
#include "ToolsWndPrivate.h"
#include "TvpAdapter.h"

using corvane::meeting::kAllMembers;
using corvane::meeting::RoomIdOf;
using toolswnd_detail::Invoke;
using toolswnd_detail::MenuFile;

// ---- Desktop button ---------------------------------------------------------------------------

void ToolsWnd::SetDesktopEnabled(bool b) {
  CORVANE_GUI_ONLY();
  ui.pushButton_desktop->setEnabled(b);
}

bool ToolsWnd::IsDesktopEnabled() const {
  return ui.pushButton_desktop->isEnabled();
}

void ToolsWnd::SetDesktopChecked(bool b) {
  CORVANE_GUI_ONLY();
  ui.pushButton_desktop->setChecked(b);
  ui.pushButton_desktop->setIcon(
      QIcon(Icon(MenuFile(b ? "icon_share_select.png" : "icon_share.png"), m_scale.X(30))));
}

bool ToolsWnd::IsDesktopChecked() const {
  return ui.pushButton_desktop->isChecked();
}

void ToolsWnd::SetDesktopIcon(QIcon icon) {
  ui.pushButton_desktop->setIcon(icon);
}

// The state has to be set first, because onDesktopClicked reads isChecked() to learn the
// direction. Setting it does not by itself emit clicked, hence the direct call.
void ToolsWnd::SetDesktopCheckedAndClick(bool b) {
  SetDesktopChecked(b);
  onDesktopClicked();
}

// Takes the marker away whatever the state, while SetDesktopApplyState puts it up. The caption
// changes for 1 and 3 only; state 2 is stored and keeps the caption shown before.
void ToolsWnd::SetDesktopState(int state) {
  CORVANE_GUI_ONLY();
  m_nDesktopState = state;
  m_pDesktopMarker->hide();
  m_pDesktopMarker->update();
  if (state == 3 || state == 1) ui.label_4->setText(DesktopStateCaption(state));
}

void ToolsWnd::SetDesktopApplyState(int state) {
  CORVANE_GUI_ONLY();
  m_nDesktopState = state;
  // Other states are stored, which already changes what the next click does, but the marker and
  // caption stay as they are.
  if (state != 1 && state != 2) return;
  ShowMarker(m_pDesktopMarker, state == 2);
  ui.label_4->setText(DesktopStateCaption(state));
}

// m_nDesktopState is looked at first: in states 1 and 2 a click only sends or withdraws the
// request and returns. In other states the checked state counts, either to share with the right in
// hand or to ask for that right.
void ToolsWnd::onDesktopClicked() {
  // Each click first switches the share panel's sound capture off, so sharing does not start with
  // the setting of an earlier round. The button is looked up by object name, and a panel without
  // it is passed over.
  if (m_pSharesWnd)
    if (auto* sound = m_pSharesWnd->findChild<QPushButton*>(QStringLiteral("pushButton_audio_capture_on")))
      QMetaObject::invokeMethod(sound, "setChecked", Q_ARG(bool, false));
  // The local copy keeps the adapter alive until the method ends, even if the member is replaced
  // during one of the calls.
  std::shared_ptr<TvpAdapter> adapter = m_pTvpAdapter;
  const std::string number = adapter ? adapter->GetOwnNumber() : std::string();
  // State 1 sends the request and moves to 2; a click in state 2 withdraws it and moves back to 1.
  // The state changes right after sending, without waiting for an answer.
  if (m_nDesktopState == 1) {
    if (adapter) adapter->SendDeskCmd(number, true);
    SetDesktopApplyState(2);
    return;
  }
  if (m_nDesktopState == 2) {
    if (adapter) adapter->SendDeskCmd(number, false);
    SetDesktopApplyState(1);
    return;
  }
  const bool checked = ui.pushButton_desktop->isChecked();
  ui.pushButton_desktop->setIcon(
      QIcon(Icon(MenuFile(checked ? "icon_share_select.png" : "icon_share.png"), m_scale.X(30))));
  if (adapter && adapter->IsDeskAssigned()) {
    if (checked) {
      // Hiding sets the opacity to 0, so it must be raised again before the panel can be seen. The
      // pen properties only get their opacity back here and are not shown.
      if (m_pPropertysWnd) m_pPropertysWnd->setWindowOpacity(0.99);
      if (m_pSharesWnd) {
        m_pSharesWnd->setWindowOpacity(0.99);
        m_pSharesWnd->show();
        m_pSharesWnd->move(x(), y() - m_pSharesWnd->height() - m_scale.X(5));
        Invoke(m_pSharesWnd, "InitStatus", Q_ARG(bool, IsAdmin()));
      }
    } else {
      for (QWidget* w : {m_pSharesWnd.data(), m_pPropertysWnd.data()})
        if (w) {
          w->hide();
          w->setWindowOpacity(0);
        }
    }
    // These two read the share panel's visibility to work out their height, so they must follow
    // the show or hide above.
    if (Visible(m_pMainWnd)) onMoveMainWnd();
    if (Visible(m_pSelectCameraWnd)) onMoveSelectCameraWnd();
    emit Desktop(checked);
    return;
  }
  // Without the desktop right the button asks the room for it (or gives it back). A running
  // capture is stopped by the desktop presenter when it learns the new holder.
  if (!adapter) return;
  if (checked)
    adapter->SendDeskAssign(RoomIdOf(QString::fromStdString(number)).toStdString());
  else
    adapter->SendDeskAssign(kAllMembers);
}

// Brings the panels in line with the present checked state without acting as a click: no request
// goes out and the icon is left alone. Desktop is emitted each time, even if nothing changed.
void ToolsWnd::UpdateSharesWnd() {
  CORVANE_GUI_ONLY();
  const bool checked = ui.pushButton_desktop->isChecked();
  if (checked) {
    if (m_pSharesWnd) {
      Invoke(m_pSharesWnd, "InitStatus", Q_ARG(bool, IsAdmin()));
      m_pSharesWnd->show();
      m_pSharesWnd->setWindowOpacity(0.99);
    }
    if (m_pPropertysWnd) m_pPropertysWnd->setWindowOpacity(0.99);
  } else {
    for (QWidget* w : {m_pSharesWnd.data(), m_pPropertysWnd.data()})
      if (w) {
        // Only the share panel is really hidden. The pen properties just turn transparent and
        // still count as visible where the placement code asks.
        if (w == m_pSharesWnd.data()) w->hide();
        w->setWindowOpacity(0);
      }
  }
  if (ui.pushBotton_Participant->isChecked() && m_pMainWnd) {
    // The participant panel goes above the share panel while sharing. With y() 1000, a share panel
    // of 60, a participant panel of 400 and a scale of 1, top is 536; without sharing it is 598.
    const int top = checked ? y() - Height(m_pSharesWnd) - m_pMainWnd->height() - m_scale.X(4)
                            : y() - m_pMainWnd->height() - m_scale.X(2);
    m_pMainWnd->move(x(), top);
  }
  emit Desktop(checked);
}
