// A network (RTSP) camera from the list the user keeps in the network camera dialog.
//
// Two uses:
//  - list reader (no owner): GetCameraCount / GetName for camera menus and buttons. The count is
//    the one "Settings.ini" held when the object was made; names are read from the file each time.
//  - connection (with an owner): Connect(index, w, h) opens saved camera `index` on receiver
//    channel `index`; every picture (I420, w x h x 3 / 2 bytes) then reaches the owner on the
//    receiver's own thread until Disconnect(index) returns. Delete the object only after that.
//
// Wiring for the camera presenter (the owner):
//   auto* cam = new NetCamera(&pipeline);                  // CameraPipeline::PresentNetFrame
//   // or: new NetCamera([this](const unsigned char* d, int len, int w, int h) { ... });
//   int w = 0, h = 0;
//   if (cam->Connect(index, w, h)) { pipeline.SetNetSourceOpen(true); ... }
//   ...
//   cam->Disconnect(index); delete cam;
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class CameraPipeline;
class SettingsModel;

class NetCamera {
 public:
  // Receives each picture: bytes, length, width, height (on the receiver's thread).
  using FrameCallback = std::function<void(const unsigned char* data, int len, int width, int height)>;

  explicit NetCamera(CameraPipeline* pOwner = nullptr);
  explicit NetCamera(FrameCallback onFrame);
  ~NetCamera();
  NetCamera(const NetCamera&) = delete;
  NetCamera& operator=(const NetCamera&) = delete;

  int GetCameraCount() const;
  QString GetName(int i);
  bool Connect(int index, int& width, int& height);
  bool Disconnect(int channel);
  void OnFrame(char* data, int len, int width, int height);

  static void OnRtspFrame(int channel, char* data, int len, int width, int height, long user);

  // An item "address|remark" split at every "|", empty parts kept: {address, remark}. An item
  // without "|" is all address and an empty remark.
  static QStringList SplitItem(const QString& item);

  QString GetAddress() const { return m_strAddress; }
  QString GetConnectedName() const { return m_strName; }

 private:
  std::shared_ptr<SettingsModel> m_pSettings;
  QString m_strAddress;
  QString m_strName;
  CameraPipeline* m_pOwner = nullptr;
  FrameCallback m_onFrame;
};
