// The tool bar's camera button, its switch arrow and the camera popup's list: turning the own
// camera on and off, choosing a local or a network camera, a camera that went away.
// GUI thread.
#include "ToolsWnd.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "GuiThread.h"
#include "Lensor.h"
#include "MainWnd.h"
#include "MeetingCodes.h"
#include "NPushButtonExtend.h"
#include "NetCamera.h"
#include "SelectCameraWnd.h"
#include "VideoPresenter.h"
#include "VideoWnd.h"

using corvane::meeting::kAudioMeeting;

// ---- Camera -----------------------------------------------------------------------------------

int ToolsWnd::LocalCameraCount() const {
  return static_cast<int>(CameraInfo::availableCameras().size());
}

int ToolsWnd::NetCameraCount() const {
  // Read afresh: the list may have changed in the network camera settings since the bar was made.
  return NetCamera().GetCameraCount();
}

void ToolsWnd::ClearCameraStartFlag() {
  if (m_pVideoPresenter) m_pVideoPresenter->ClearStartFlag();
}

// Moves the checked state and m_bVideoOn together, because the delayed Set_Video_Enabled chooses
// the look from m_bVideoOn alone. The look itself is not touched here, so callers set it
// separately.
void ToolsWnd::SetVideoChecked(bool b) {
  m_pVideoButton->setChecked(b);
  m_bVideoOn = b;
}

void ToolsWnd::SetVideoNoDevice() {
  CORVANE_GUI_ONLY();
  SetCameraLook(CameraLook::NoDevice);
}

// Derives the look from the devices present now and from m_bVideoOn, and changes neither the
// checked state nor m_bVideoOn. It can therefore be called again at any time without switching the
// camera.
void ToolsWnd::RefreshCameraButton() {
  CORVANE_GUI_ONLY();
  if (LocalCameraCount() + NetCameraCount() == 0)
    SetCameraLook(CameraLook::NoDevice);
  else
    SetCameraLook(m_bVideoOn ? CameraLook::On : CameraLook::Off);
}

// Forgets that the camera was on, unlike SetCameraEnabled(false), which leaves m_bVideoOn alone so
// that a later enable can bring the On look back.
void ToolsWnd::LockVideoButton() {
  SetCameraLook(CameraLook::Locked);
  m_pVideoButton->setChecked(false);
  m_bVideoOn = false;
}

void ToolsWnd::ResetVideoButton() {
  CORVANE_GUI_ONLY();
  if (LocalCameraCount() + NetCameraCount() > 0) {
    SetCameraLook(CameraLook::Off);
    SetVideoChecked(false);
  } else {
    SetCameraLook(CameraLook::NoDevice);
  }
}

// Locking also hides the switch arrow, but unlocking does not show it again; that takes
// SetCameraSwitchVisible(true), which counts the cameras first.
void ToolsWnd::SetCameraEnabled(bool b) {
  if (!b) {
    SetCameraLook(CameraLook::Locked);
    m_pCameraSwitchButton->hide();
    return;
  }
  SetCameraLook(m_bVideoOn ? CameraLook::On : CameraLook::Off);
}

void ToolsWnd::EnableMediaButtons(bool b) {
  SetDesktopEnabled(b);
  SetCameraEnabled(b);
}

void ToolsWnd::SetCameraSwitchVisible(bool b) {
  CORVANE_GUI_ONLY();
  if (!b) {
    m_pCameraSwitchButton->hide();
    return;
  }
  // The arrow is shown from two cameras on, local and network together: one of each is enough.
  // With fewer, a request to show leaves the arrow as it was.
  if (LocalCameraCount() + NetCameraCount() > 1) m_pCameraSwitchButton->show();
}

// Runs from the 500 ms timers and reads m_bVideoOn when the timer fires, not when it was started.
// A camera that failed to open in between therefore ends in the Off look.
void ToolsWnd::Set_Video_Enabled() {
  SetCameraLook(m_bVideoOn ? CameraLook::On : CameraLook::Off);
}

// Closes the switching-off phase. On the path through onVideoPressClicked(0) m_bVideoOn is still
// unchanged when the timer starts, so it has to be cleared here as well.
void ToolsWnd::Set_Video_Enabled_false() {
  SetCameraLook(LocalCameraCount() + NetCameraCount() > 0 ? CameraLook::Off : CameraLook::Locked);
  m_bVideoOn = false;
}

void ToolsWnd::SetSelectCameraWnd(SelectCameraWnd* wnd) {
  m_pSelectCameraWnd = wnd;
  if (!wnd) return;
  connect(wnd, &SelectCameraWnd::cameraClicked, this, &ToolsWnd::onCameraClick);
  // The pointer must be stored before this call, since RefreshCameraList returns without filling
  // anything while there is no popup. Nothing is selected yet, so the first row gets the check
  // mark.
  RefreshCameraList(false);
}

void ToolsWnd::onVideoLeftClicked() {
  if (m_nMediaType == kAudioMeeting) return;
  VideoPresenter* p = m_pVideoPresenter;
  // m_bVideoOn decides the direction, not the button's checked state, which a click may already
  // have flipped. m_nCameraKind then names the source to act on: 1 is the network camera, 0 the
  // local one.
  if (m_bVideoOn) {
    // The NoDevice look stands in while the camera is changing over; the timer below replaces it
    // after 500 ms.
    SetCameraLook(CameraLook::NoDevice);
    if (p) {
      if (m_nCameraKind == 1)
        p->NetCameraStop();
      else
        p->LensorStop();
    }
    QTimer::singleShot(500, this, &ToolsWnd::Set_Video_Enabled_false);
    m_pVideoButton->setChecked(false);
    m_bVideoOn = false;
    return;
  }
  if (p) p->StopDummyBMPSync();
  SetCameraLook(CameraLook::NoDevice);
  ClearCameraStartFlag();
  // A camera was chosen in the popup while the video was off. onCameraClick only noted the choice,
  // so it is opened now instead of restarting the previous camera.
  if (m_bCameraPending) {
    if (m_nCameraKind == 1)
      ReopenNetCamera();
    else
      ReopenLocalCamera();
    SetVideoChecked(true);
  } else if (m_nCameraKind == 1) {
    SetVideoChecked(ReopenNetCamera());
  } else {
    SetVideoChecked(p ? p->LensorStart() : false);
  }
  // Without any camera no timer is started, so the NoDevice look set above remains.
  if (LocalCameraCount() + NetCameraCount() == 0) {
    if (p) p->LensorStop();
  } else {
    QTimer::singleShot(500, this, &ToolsWnd::Set_Video_Enabled);
  }
}

// Index 0 means off and k + 1 means local camera k, so index 3 opens entry 2 of
// m_listCameraDevice. The off branch never reads that list, which lets onDeviceChange call it just
// after clearing the list.
void ToolsWnd::onVideoPressClicked(int index, QString, bool) {
  m_pVideoButton->setEnabled(false);
  if (index == 0) {
    QTimer::singleShot(500, this, &ToolsWnd::Set_Video_Enabled_false);
    // The presenter is not stopped in this branch; the change is only announced through the
    // signal.
    emit Camera();
    return;
  }
  QTimer::singleShot(500, this, &ToolsWnd::Set_Video_Enabled);
  VideoPresenter* p = m_pVideoPresenter;
  if (!p) return;
  p->StopDummyBMPSync();
  ClearCameraStartFlag();
  const int k = index - 1;
  const bool ok = p->InitCamera(m_listCameraDevice.value(k), k);
  if (ok) {
    m_pVideoButton->setIcon(QIcon(Icon(CameraLookIcon(CameraLook::On), m_scale.X(30))));
    m_cameraLook = CameraLook::On;
  }
  SetVideoChecked(ok);
}

void ToolsWnd::onSelectVideoClicked() {
  std::printf("ToolsWndCamera.cpp camera list asked (media type %d)\n", m_nMediaType);
  if (m_nMediaType == kAudioMeeting || !m_pSelectCameraWnd) return;
  if (m_pSelectCameraWnd->isVisible()) {
    m_pSelectCameraWnd->hide();
    return;
  }
  // The participant panel and the popup both stand at the bar's left edge just above it, so the
  // panel gives way and its button is unchecked to match.
  if (Visible(m_pMainWnd)) {
    m_pMainWnd->HideMoreWnd();
    m_pMainWnd->hide();
    ui.pushBotton_Participant->setChecked(false);
  }
  m_pSelectCameraWnd->show();
  m_pSelectCameraWnd->raise();
  // The popup's lower edge ends just above the bar. With y() 1000, a popup 200 high and a scale of
  // 1, top is 798; a visible share panel of 60 in between makes it 1000 - 60 - 200 - 4 = 736.
  int top = y() - m_pSelectCameraWnd->height() - m_scale.X(2);
  if (ui.pushButton_desktop->isChecked() && ui.pushButton_desktop->isEnabled() && Visible(m_pSharesWnd)) {
    top = y() - Height(m_pSharesWnd) - m_pSelectCameraWnd->height() - m_scale.X(4);
    if (Visible(m_pPropertysWnd)) top -= Height(m_pPropertysWnd);
  }
  m_pSelectCameraWnd->move(x(), top);
}

// With the video on, the chosen camera is opened at once; with it off, the choice is stored and
// m_bCameraPending makes the next onVideoLeftClicked open it. For network rows the index is
// shifted first: with two local rows, row 3 becomes network camera 1.
void ToolsWnd::onCameraClick(int index, bool network) {
  VideoPresenter* p = m_pVideoPresenter;
  if (network) {
    // The popup counts its rows from the first local camera; network cameras are numbered from
    // their own first entry.
    index = std::max(0, index - m_nLocalRows);
    if (m_bVideoOn) {
      if (p) {
        p->StopDummyBMPSync();
        p->SetSelectNetIndex(index);
        ClearCameraStartFlag();
        if (p->InitCameraSelect(m_listCameraDevice, index)) m_bCameraPending = false;
      }
    } else {
      m_bCameraPending = true;
      if (p) p->SetSelectNetIndex(index);
      ClearCameraStartFlag();
    }
    // The kind is set only at the end of either branch, because the local branch still needs the
    // previous value to know whether a network stream has to be stopped.
    m_nCameraKind = 1;
    return;
  }
  if (m_bVideoOn) {
    if (p) {
      // A network stream that ran gives way to the local camera.
      if (m_nCameraKind == 1) p->NetCameraStop();
      p->StopDummyBMPSync();
      ClearCameraStartFlag();
      if (p->InitCamera(m_listCameraDevice.value(index), index)) m_bCameraPending = false;
    }
  } else {
    m_bCameraPending = true;
    m_nPendingLocalIndex = index;
    ClearCameraStartFlag();
  }
  m_nCameraKind = 0;
}

void ToolsWnd::ReopenLocalCamera() {
  VideoPresenter* p = m_pVideoPresenter;
  if (!p) return;
  p->StopDummyBMPSync();
  // The row noted by onCameraClick wins. If none was ever noted, the presenter's own selection is
  // used, with a negative index raised to 0.
  const int index = m_nPendingLocalIndex >= 0 ? m_nPendingLocalIndex : std::max(0, p->GetSelectIndex());
  if (p->InitCamera(m_listCameraDevice.value(index), index)) m_bCameraPending = false;
}

// The network index comes from the presenter, where onCameraClick or OnCameraLost put it. The
// pending mark is cleared only on success, and the result becomes the button's checked state in
// onVideoLeftClicked.
bool ToolsWnd::ReopenNetCamera() {
  VideoPresenter* p = m_pVideoPresenter;
  if (!p) return false;
  p->StopDummyBMPSync();
  const bool ok = p->InitCameraSelect(m_listCameraDevice, p->GetSelectNetIndex());
  if (ok) m_bCameraPending = false;
  return ok;
}

void ToolsWnd::RefreshCameraList(bool keepSelection) {
  const auto cameras = CameraInfo::availableCameras();
  const int L = static_cast<int>(cameras.size());
  NetCamera net;
  const int N = net.GetCameraCount();
  if (!m_pSelectCameraWnd) return;
  // Must be read before ClearCameraItems empties the popup, or the selection could not be found
  // again.
  const QString current = keepSelection && L + N > 0 ? m_pSelectCameraWnd->GetCurrentName() : QString();
  m_pSelectCameraWnd->ClearCameraItems();
  if (L + N == 0) return;
  m_listCameraDevice.clear();
  m_listCameraName.clear();
  // Runs on through both loops, so network rows follow the local ones: with two of each, network
  // cameras 0 and 1 get rows 2 and 3. onCameraClick depends on this order when it subtracts
  // m_nLocalRows.
  int position = 0;
  bool found = false;
  m_nLocalRows = L;
  for (const auto& c : cameras) {
    const QString device = QString::fromUtf8(c.deviceName().c_str());
    const QString name = QString::fromUtf8(c.displayName().c_str());
    m_listCameraDevice << device;
    m_listCameraName << name;
    // Only the first match is selected, so two cameras with the same display name do not both get
    // the mark.
    const bool selected = keepSelection && !found && name == current;
    found |= selected;
    m_pSelectCameraWnd->AddCameraItem(device, name, position, false, selected);
    ++position;
  }
  for (int i = 0; i < N; ++i) {
    // Network rows carry their number as text in the name field, so the remembered selection is
    // compared with that number and not with GetName.
    const bool selected = keepSelection && !found && QString::number(i) == current;
    found |= selected;
    m_pSelectCameraWnd->AddCameraItem(net.GetName(i), QString::number(i), position, true, selected);
    ++position;
  }
  // At least one row exists here, because an empty list returned earlier. Without keepSelection
  // nothing matches and row 0 is always taken.
  if (!found) m_pSelectCameraWnd->SetItemChecked(0, true);
}

void ToolsWnd::ApplyConnectedDevices(bool videoMeeting) {
  if (LocalCameraCount() + NetCameraCount() == 0) {
    SetVideoChecked(false);
    SetCameraLook(CameraLook::NoDevice);
  } else {
    SetVideoChecked(videoMeeting);
    SetCameraLook(videoMeeting ? CameraLook::On : CameraLook::Off);
  }
  m_pMicMarker->hide();
  ui.label_3->setText(QString::fromUtf8("麦克风"));
  if (GetAudioInCount() > 0) {
    SetMicLook(MicLook::On);
    ui.pushButton_Mic->setChecked(true);
    ui.pushButton_Mic->setEnabled(true);
  } else {
    SetMicLook(MicLook::NoDevice);
    ui.pushButton_Mic->setChecked(false);
    ui.pushButton_Mic->setEnabled(false);
  }
}

// Compares display names, since indexes shift when a device is unplugged. It needs
// m_listCameraName as the last refresh left it, so it has to run before RefreshCameraList. No
// camera, no presenter or an index outside the list also counts as gone.
bool ToolsWnd::IsCurrentCameraGone() {
  const auto cameras = CameraInfo::availableCameras();
  if (cameras.empty()) return true;
  const int index = m_pVideoPresenter ? m_pVideoPresenter->GetSelectIndex() : -1;
  if (index < 0 || index >= m_listCameraName.size()) return true;
  QStringList present;
  for (const auto& c : cameras)
    present << QString::fromUtf8(c.displayName().c_str());
  return !present.contains(m_listCameraName.at(index));
}

void ToolsWnd::OnCameraLost() {
  if (m_nMediaType == kAudioMeeting) return;
  VideoPresenter* p = m_pVideoPresenter;
  if (m_bVideoOn && !(p && p->IsCameraOpen())) {
    SetCameraLook(CameraLook::NoDevice);
    if (p) p->LensorStop();
    QTimer::singleShot(500, this, &ToolsWnd::Set_Video_Enabled_false);
    if (NetCameraCount() == 0) {
      SetCameraLook(CameraLook::NoDevice);
      m_pVideoButton->setChecked(false);
      m_bVideoOn = false;
    } else {
      // Falls back to the first network camera without opening it. m_bVideoOn is cleared by the
      // timer started above, and the next click on the button then goes to ReopenNetCamera.
      if (p) p->SetSelectNetIndex(0);
      ClearCameraStartFlag();
      m_nCameraKind = 1;
    }
  }
  if (LocalCameraCount() + NetCameraCount() > 0)
    QTimer::singleShot(500, this, &ToolsWnd::Set_Video_Enabled);
  else
    SetCameraLook(CameraLook::NoDevice);
}
