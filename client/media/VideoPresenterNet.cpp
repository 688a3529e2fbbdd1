// The network camera as the meeting's video source, chosen from the tool bar.
#include <QMetaObject>
#include <cstdio>

#include "NetCamera.h"
#include "VideoPresenter.h"
#include "VideoWnd.h"

bool VideoPresenter::InitCameraSelect(const QStringList&, int index) {
  if (index < 0) return false;
  m_nSelectNetIndex = index;
  StopDummyBMPSync();
  m_pPipe->PostOpening([this, index]() {
    // One source at a time: the local camera and an earlier stream end first.
    m_pPipe->StopLocalCamera(5000);
    m_bCameraOpen = false;
    if (m_pNetCamera) {
      m_pPipe->SetNetSourceOpen(false);
      m_pNetCamera->Disconnect(index);
      m_pNetCamera.reset();
    }
    auto camera = std::make_shared<NetCamera>(m_pPipe.get());
    m_pPipe->SetNetOpening(true);
    int width = 0, height = 0;
    const bool ok = camera->Connect(index, width, height);
    m_pPipe->SetNetOpening(false);
    std::printf("VideoPresenter network camera %d opened=%d %dx%d\n", index, ok ? 1 : 0, width, height);
    if (ok) {
      m_pNetCamera = camera;
      m_pPipe->SetNetSourceOpen(true);
      m_bNetCameraOpen = true;
    } else {
      camera->Disconnect(index);
      m_bNetCameraOpen = false;
      QMetaObject::invokeMethod(
          this, [this]() { StartDummyBMPSync(); }, Qt::QueuedConnection);
    }
  });
  return true;
}

void VideoPresenter::NetCameraStop() {
  const int index = m_nSelectNetIndex;
  m_pPipe->PostOpening([this, index]() {
    m_pPipe->SetNetSourceOpen(false);
    if (m_pNetCamera) {
      m_pNetCamera->Disconnect(index);
      m_pNetCamera.reset();
    }
    m_bNetCameraOpen = false;
  });
  if (m_bAssigned) StartDummyBMPSync();
}
