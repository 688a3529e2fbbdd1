// Devices of the machine as the tool bar sees them: counting sound endpoints, the microphone and
// speaker switches (run on the AudioSwitcher's worker) and the debounced device-change report.
// GUI thread, except ReinitAudio, which runs on the switch worker.
#include "ToolsWnd.h"

#include <cstdio>

#include "AudioSwitcher.h"
#include "GuiThread.h"
#include "Lensor.h"
#include "MeetingCodes.h"
#include "NPushButtonExtend.h"
#include "NetCamera.h"
#include "TvpAdapter.h"
#include "VideoPresenter.h"
#include "VideoWnd.h"
#include "corvane/audio_devices.h"

using corvane::meeting::kVideoMeeting;

// ---- Device changes and sound endpoints ----------------------------------------------------

int ToolsWnd::GetAudioInCount() {
  return m_audioCounter ? m_audioCounter(true) : corvane::CountAudioEndpoints(true);
}

int ToolsWnd::GetAudioOutCount() {
  return m_audioCounter ? m_audioCounter(false) : corvane::CountAudioEndpoints(false);
}

void ToolsWnd::StartMicSwitch(int index, QString) {
  m_nMicSwitchIndex = index;
  m_pSwitcher->Start(true, index);
}

void ToolsWnd::StartSpeakerSwitch(int index, QString) {
  m_nSpeakerSwitchIndex = index;
  m_pSwitcher->Start(false, index);
}

bool ToolsWnd::ReinitAudio() {
  // Runs on the switch worker; the adapter is held for the call.
  std::shared_ptr<TvpAdapter> adapter = m_pTvpAdapter;
  if (!adapter) return false;
  adapter->InitAudio();
  return adapter->InitVoice();
}

void ToolsWnd::onDeviceChange() {
  CORVANE_GUI_ONLY();
  m_listCameraDevice.clear();
  const int L = LocalCameraCount();
  const int N = NetCameraCount();
  const int C = nCameraCountOld;
  if (L != C) {
    if (L < C && !(m_pVideoPresenter && m_pVideoPresenter->IsCameraOpen())) {
      if (C == 1 && m_bVideoOn) {
        OnCameraLost();
        RefreshCameraList(false);
      } else if (C > 1 && IsCurrentCameraGone()) {
        onVideoPressClicked(0, QString(), false);
        RefreshCameraList(false);
      } else if (C > 1) {
        RefreshCameraList(true);
      }
    }
    if (L < C) RefreshCameraList(true);
    emit CheckCamera();
    if (L + N > 1) {
      if (m_pCameraSwitchButton->isHidden() && m_nMediaType == kVideoMeeting) m_pCameraSwitchButton->show();
    } else if (!m_pCameraSwitchButton->isHidden()) {
      m_pCameraSwitchButton->hide();
    }
    if (L > C) RefreshCameraList(true);
    nCameraCountOld = L;
    if (m_pTvpAdapter) m_pTvpAdapter->SetCameraCount(L + N);
  }
  const int n = GetAudioInCount();
  if (n != IcountOld) {
    emit CheckAudioIn();
    IcountOld = n;
    UpdateMicStatus(n > 0);
  }
  const int m = GetAudioOutCount();
  if (m != OcountOld) {
    emit CheckAudioOut();
    OcountOld = m;
  }
  std::printf("ToolsWndDevices.cpp device change: cameras %d+%d microphones %d speakers %d\n", L, N, n, m);
  m_bNoCaptureDevice = n == 0;
  SetMicEnabled(n > 0);
}
