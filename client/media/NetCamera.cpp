/*
 * Links the saved camera list and the RTSP receiver to one consumer of pictures. Connect splits a
 * saved item into address and name and passes this object's address to the receiver as its user
 * value. Pictures come back through the static OnRtspFrame, which casts that value to the object
 * and calls OnFrame.
 */
#include "NetCamera.h"

#include "CameraPipeline.h"
#include "SettingsModel.h"
#include "Streamlet.h"

NetCamera::NetCamera(CameraPipeline* pOwner)
    : m_pSettings(std::make_shared<SettingsModel>()), m_pOwner(pOwner) {}

NetCamera::NetCamera(FrameCallback onFrame)
    : m_pSettings(std::make_shared<SettingsModel>()), m_onFrame(std::move(onFrame)) {}

NetCamera::~NetCamera() = default;

int NetCamera::GetCameraCount() const {
  return m_pSettings->GetCameraCount();
}

QStringList NetCamera::SplitItem(const QString& item) {
  QStringList parts = item.split('|', Qt::KeepEmptyParts);
  // Pads so that callers can read at(0) and at(1): "a" gives {"a", ""}, while "a|b|c" gives {"a",
  // "b"}.
  while (parts.size() < 2)
    parts.append(QString());
  return parts.mid(0, 2);
}

QString NetCamera::GetName(int i) {
  return SplitItem(m_pSettings->GetCameraItem(i)).at(1);
}

bool NetCamera::Connect(int index, int& width, int& height) {
  QStringList parts = SplitItem(m_pSettings->GetCameraItem(index));
  m_strAddress = parts.at(0);
  m_strName = parts.at(1);
  QByteArray url = m_strAddress.toUtf8();
  return rtsp_api_connectServer(url.constData(), index, &NetCamera::OnRtspFrame, width, height,
                                reinterpret_cast<long>(this)) == 0;
}

bool NetCamera::Disconnect(int channel) {
  rtsp_api_disConnect(channel);
  return true;
}

void NetCamera::OnFrame(char* data, int len, int width, int height) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  // The owner goes before the callback; with neither set, the picture is dropped.
  if (m_pOwner) {
    m_pOwner->PresentNetFrame(bytes, len, width, height);
  } else if (m_onFrame) {
    m_onFrame(bytes, len, width, height);
  }
}

void NetCamera::OnRtspFrame(int /*channel*/, char* data, int len, int width, int height, long user) {
  if (user == 0) return;
  reinterpret_cast<NetCamera*>(user)->OnFrame(data, len, width, height);
}
