// The tool bar's microphone button, which is the speech-request button while the user has no
// speaking right: its looks, its marker and the click lock after a request.
// GUI thread.
#include "ToolsWnd.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "GuiThread.h"
#include "MainWnd.h"
#include "TvpAdapter.h"

// ---- Microphone and speech request --------------------------------------------------------

void ToolsWnd::UpdateMicStatus(bool on) {
  CORVANE_GUI_ONLY();
  std::shared_ptr<TvpAdapter> adapter = m_pTvpAdapter;
  if (adapter && adapter->IsAssigned()) {
    m_pMicMarker->hide();
    m_pMicMarker->update();
    ui.label_3->setText(QString::fromUtf8("麦克风"));
    if (GetAudioInCount() > 0) {
      ui.pushButton_Mic->setEnabled(true);
      SetMicLook(on ? MicLook::On : MicLook::Muted);
      if (m_pMainWnd) m_pMainWnd->SetMicCapture(on);
    } else {
      SetMicLook(MicLook::NoDevice);
    }
    ui.pushButton_Mic->setChecked(on);
    return;
  }
  SetMicLook(ui.pushButton_Mic->isChecked() ? MicLook::RequestPossible : MicLook::RequestPending);
}

void ToolsWnd::onMicClicked() {
  const bool checked = ui.pushButton_Mic->isChecked();
  // The button does what it shows: the microphone while it shows a microphone, else the request.
  const bool microphone =
      m_micLook == MicLook::On || m_micLook == MicLook::Muted || m_micLook == MicLook::NoDevice;
  std::printf("ToolsWndSpeech.cpp microphone button %d (microphone %d)\n", checked ? 1 : 0,
              microphone ? 1 : 0);
  if (microphone) {
    SetMicLook(GetAudioInCount() > 0 ? (checked ? MicLook::On : MicLook::Muted) : MicLook::NoDevice);
    emit Mic();
    return;
  }
  const bool admin = IsAdmin();
  if (checked)
    SetMicLook(MicLook::RequestPossible);
  else if (!admin)
    SetMicLook(MicLook::RequestPending);
  if (m_pMainWnd) m_pMainWnd->SetHandupChecked(!checked);
  ui.pushButton_Mic->setEnabled(false);
  if (m_pMainWnd) QMetaObject::invokeMethod(m_pMainWnd, "SetHandupDisEnabled");
  if (m_pMainWnd) m_pMainWnd->EmitHandupActive(!checked);
  QTimer::singleShot(2000, this, &ToolsWnd::SetMicButtonEnabled);
  if (admin && m_pMainWnd) {
    QPointer<MainWnd> panel = m_pMainWnd;
    QTimer::singleShot(2000, this, [panel]() {
      if (panel) QMetaObject::invokeMethod(panel, "SetHandupEnabled");
    });
  }
}

void ToolsWnd::DisplayApplySpeech(bool possible) {
  CORVANE_GUI_ONLY();
  SetMicLook(possible ? MicLook::RequestPossible : MicLook::RequestPending);
}

void ToolsWnd::SetHandupState(bool raised) {
  // In the speech-request role a checked button means that no request is pending.
  ui.pushButton_Mic->setChecked(!raised);
  SetMicLook(raised ? MicLook::RequestPending : MicLook::RequestPossible);
}

void ToolsWnd::SetMicRequestMarker(int kind) {
  if (kind != 1 && kind != 2) return;
  ShowMarker(m_pMicMarker, kind == 2);
}

void ToolsWnd::SetMicButtonEnabled() {
  // The click lock ends; a button whose last capture device went meanwhile stays disabled.
  SetMicEnabled(!m_bNoCaptureDevice);
}

void ToolsWnd::SetMicEnabled(bool b) {
  ui.pushButton_Mic->setEnabled(b);
}

void ToolsWnd::SetMicChecked(bool b) {
  ui.pushButton_Mic->setChecked(b);
}

bool ToolsWnd::IsMicChecked() const {
  return ui.pushButton_Mic->isChecked();
}

void ToolsWnd::SetMicCaption(QString text) {
  ui.label_3->setText(text);
}

void ToolsWnd::SetMicIconSize(QSize size) {
  ui.pushButton_Mic->setIconSize(size);
}

void ToolsWnd::SetMicIcon(QIcon icon) {
  ui.pushButton_Mic->setIcon(icon);
}
