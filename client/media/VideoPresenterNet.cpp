// The network camera as the meeting's video source: opening, switching and closing. Openings and
// closings run one after another on the pipeline's opening worker, so a stream is never opened
// while another is being closed; the connection is deleted only after its disconnect returned.
#include <cstdio>

#include "GuiThread.h"
#include "NetCamera.h"
#include "VideoPresenter.h"
#include "VideoWnd.h"

using corvane::gui::RunOnGui;

bool VideoPresenter::InitCameraSelect(const QStringList&, int index) {
  if (index < 0) return false;
  if (index == m_nNetOpenIndex && m_nNetActive == 1 && m_bCameraOpen) return true;
  m_nSelectNetIndex = index;
  m_bCameraOpen = false;
  OpenNetCamera(index);
  return true;
}

void VideoPresenter::OpenNetCamera(int index) {
  m_pPipe->PostOpening([this, index]() {
    m_pPipe->SetNetOpening(true);  // pictures of the old or new source are dropped meanwhile
    if (index == m_nNetOpenIndex && m_bCameraOpen) {
      m_pPipe->SetNetOpening(false);
      m_bStartGuard = false;
      return;
    }
    if (!m_pPipe->StopLocalCamera(5000)) {  // the local camera did not stop: nothing else is opened
      m_pPipe->SetNetOpening(false);
      m_bStartGuard = false;
      return;
    }
    StopNetCamera();
    auto camera = std::make_unique<NetCamera>(m_pPipe.get());
    int width = 0, height = 0;
    const bool opened = camera->Connect(index, width, height);
    std::printf("VideoPresenter network camera %d opened=%d %dx%d\n", index, opened ? 1 : 0, width, height);
    if (opened) {
      {
        std::lock_guard<std::mutex> lock(m_netMutex);
        m_pNetCamera = std::move(camera);
        m_nNetOpenIndex = index;
      }
      m_bNetCameraOpen = true;
      m_nNetActive = 1;
      m_bCameraOpen = true;
      m_pPipe->SetNetSourceOpen(true);
      RunOnGui(this, [this]() {
        if (m_pWall) m_pWall->SetLocalShow(true);
      });
    } else {
      m_bCameraOpen = false;
      RunOnGui(this, [this]() { StartDummyBMPSync(); });
    }
    m_pPipe->SetNetOpening(false);
    m_bStartGuard = false;
  });
}

bool VideoPresenter::StopNetCamera() {
  std::unique_ptr<NetCamera> camera;
  int channel = -1;
  {
    std::lock_guard<std::mutex> lock(m_netMutex);
    camera = std::move(m_pNetCamera);
    channel = m_nNetOpenIndex.exchange(-1);
  }
  m_bNetCameraOpen = false;
  m_pPipe->SetNetSourceOpen(false);
  if (camera) camera->Disconnect(channel);  // no picture arrives once this returns
  return true;
}

void VideoPresenter::NetCameraStop() {
  // Closed on the opening worker, so that it never races with an opening under way.
  m_pPipe->PostOpening([this]() { StopNetCamera(); });
  m_bCameraOpen = false;
  if (m_seat->shown) StartDummyBMPSync();
}
