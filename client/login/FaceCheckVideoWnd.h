// Face sign-in: the first local camera's picture, cut to a mirrored square, is shown live and
// every few seconds one picture (240 x 240 JPEG) goes to the face-authorisation service. When the
// service recognises the user the window hides, stops the camera and emits FaceCheckResult.
//
// Owners keep one window (their child), connect FaceCheckResult (and CloseWnd), show() it and then
// invoke the slot "onInitCamera" by name.
//
// Threads: the camera's capture thread hands pictures over through two semaphore pairs and never
// waits (a two-slot preview ring and a one-slot check mailbox); the preview thread draws through a
// blocking queued call to the render widget; the check thread sends the requests with a network
// manager of its own and reports success through the queued GetUserToken signal.
//
// Service address: "FaceAuth/url" in "UserInfo.ini" (an https base address ending in "/"), else
// the meeting host's own address; device number: "FaceAuth/deviceNo" (12 digits), default
// "736482594358".
#pragma once

#include <QMutex>
#include <QNetworkReply>
#include <QSemaphore>
#include <QSslConfiguration>
#include <QString>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "BaseWnd.h"

class QFrame;
class QHBoxLayout;
class QLabel;
class QNetworkAccessManager;
class QPushButton;
class QVBoxLayout;
class Lensor;
class JpegCodec;
class SDLRenderWnd;

struct Ui_FaceCheckVideoWnd {
  QFrame* frame = nullptr;
  QVBoxLayout* verticalLayout = nullptr;
  QFrame* frame_title = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QLabel* label_title = nullptr;
  QPushButton* pushButton_close = nullptr;
  QFrame* frame_3 = nullptr;

  void setupUi(QWidget* FaceCheckVideoWnd);
};

struct FaceFrameSlot {
  uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
};

// The live picture: a frameless top-level window over the face window's video area.
class FaceVideoWnd : public QWidget {
  Q_OBJECT
 public:
  explicit FaceVideoWnd(QWidget* parent = nullptr);
  // From a worker thread only: returns after the GUI thread has drawn the picture.
  void ShowFrame(const unsigned char* data, int width, int height);
  SDLRenderWnd* Render() const { return m_pRender; }
  int FramesShown() const { return m_nTotalFrames.load(); }

 private:
  SDLRenderWnd* m_pRender = nullptr;
  QHBoxLayout* m_pLayout = nullptr;
  int m_nFrames = 0;
  qint64 m_lastLogMs = 0;
  std::atomic<int> m_nTotalFrames{0};
};

class FaceCheckVideoWnd : public BaseWnd {
  Q_OBJECT
 public:
  static constexpr int kPreviewSide = 480;
  static constexpr int kCheckSide = 240;
  static constexpr int kCheckPauseMs = 3000;
  static constexpr const char* kDefaultDeviceNo = "736482594358";

  explicit FaceCheckVideoWnd(QWidget* parent = nullptr);
  ~FaceCheckVideoWnd() override;

  // One check of a width x height I420 picture (the check thread calls it; tests may too, from a
  // thread of their own). Returns when the reply has been handled.
  void SendFaceImage(const unsigned char* data, int width, int height);

  // The camera's frame callback (capture thread).
  void OnCameraFrame(unsigned char* data, int length);

  // Service address and device number, normally read from "UserInfo.ini" by onInitCamera.
  void SetService(const QUrl& base, const QString& deviceNo, const QSslConfiguration& ssl);
  QUrl ServiceUrl() const;
  // Pause between checks (tests shorten it).
  void SetCheckPauseMs(int ms) { m_nCheckPauseMs = ms; }

  FaceVideoWnd* FaceVideo() const { return m_pFaceVideo; }
  bool IsCameraRunning() const { return m_bRunning.load(); }
  bool IsFaceOk() const { return m_bFaceOk.load(); }
  int RequestsSent() const { return m_nRequests.load(); }
  // The JPEG bytes of the last request (tests).
  QByteArray LastJpeg() const;
  Ui_FaceCheckVideoWnd& Form() { return ui; }

  // The "faceImgBase" value: Base64 of the JPEG, then every byte other than RFC 3986's unreserved
  // characters written as %XX.
  static QByteArray EncodeImageField(const QByteArray& jpeg);

 signals:
  void FaceCheckResult(bool bResult, QString strUserID, QString strToken, int iType);
  void CloseWnd();
  void GetUserToken(QString id, QString token);

 public slots:
  void onInitCamera();
  void onCloseClicked(bool bChecked = false);
  void onSendFaceOk(QString userId, QString token);
  void NetworkReplyError(QNetworkReply::NetworkError error);

 private:
  void LoadService();
  bool StopCamera();
  void PreviewLoop();
  void CheckLoop();

  Ui_FaceCheckVideoWnd ui;
  struct Size {
    int width;
    int height;
  };
  Size m_captureSizes[1] = {{640, 480}};
  Lensor* m_pCamera = nullptr;
  std::vector<uint8_t> m_previewBuffers[2];
  FaceFrameSlot m_previewSlots[2];
  QSemaphore m_semPreviewFree{2};
  QSemaphore m_semPreviewUsed{0};
  int m_nPreviewWrite = 0;
  int m_nPreviewRead = 0;
  QSemaphore m_semCheckFree{1};
  QSemaphore m_semCheckUsed{0};
  std::vector<uint8_t> m_checkBuffer;
  FaceFrameSlot m_checkSlot;
  std::vector<uint8_t> m_frameI420;
  std::vector<uint8_t> m_rowBuffer;
  std::vector<uint8_t> m_scaledI420;
  std::atomic<int> m_nCamWidth{-1};
  std::atomic<int> m_nCamHeight{-1};
  std::atomic<bool> m_bRunning{false};
  FaceVideoWnd* m_pFaceVideo = nullptr;
  int m_nPreviewWidth = kPreviewSide;
  int m_nPreviewHeight = kPreviewSide;
  int m_nCheckWidth = kCheckSide;
  int m_nCheckHeight = kCheckSide;
  std::vector<uint8_t> m_cropI420;
  QNetworkAccessManager* m_pNetManager = nullptr;  // the check thread's
  QNetworkReply* m_pReply = nullptr;
  QMutex m_replyLock;  // m_pReply is read by the destructor on the GUI thread
  std::unique_ptr<JpegCodec> m_pJpeg;
  std::atomic<bool> m_bFaceOk{false};

  mutable QMutex m_serviceLock;
  QUrl m_serviceBase;
  QString m_strDeviceNo = kDefaultDeviceNo;
  QSslConfiguration m_ssl;
  QByteArray m_lastJpeg;
  std::atomic<int> m_nRequests{0};
  std::atomic<int> m_nCheckPauseMs{kCheckPauseMs};

  std::atomic<bool> m_bQuit{false};
  QThread* m_pPreviewThread = nullptr;
  QThread* m_pCheckThread = nullptr;
};
