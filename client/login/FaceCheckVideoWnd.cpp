/*
 * Runs a face sign-in window with one camera and two worker threads. onInitCamera starts the
 * camera; OnCameraFrame turns each frame into I420, cuts and mirrors the middle square and copies
 * it into a preview slot and a check slot when those are free. PreviewLoop has the GUI thread draw
 * the preview slots, while CheckLoop posts the check slot as a JPEG and emits GetUserToken when
 * the reply carries code 200. Every slot changes hands through a pair of semaphores, so no lock
 * guards the pixels. The service settings and the pending reply are shared under mutexes of their
 * own.
 */
#include "FaceCheckVideoWnd.h"

#include <libyuv.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>

#include "DataBaseInterface.h"
#include "GuiThread.h"
#include "FrameHelpers.h"
#include "JpegCodec.h"
#include "Lensor.h"
#include "MessageBoxForm.h"
#include "SDLRenderWnd.h"

namespace {
// I420 needs one byte of brightness per pixel and two colour planes of a quarter size, hence the
// factor 3 / 2: 1920 x 1080 gives 3110400 bytes, the 480 square 345600 and the 240 square 86400.
constexpr int kMaxFrameBytes = 1920 * 1080 * 3 / 2;
constexpr int kPreviewBytes = FaceCheckVideoWnd::kPreviewSide * FaceCheckVideoWnd::kPreviewSide * 3 / 2;
constexpr int kCheckBytes = FaceCheckVideoWnd::kCheckSide * FaceCheckVideoWnd::kCheckSide * 3 / 2;
constexpr int kJpegQuality = 50;
constexpr int kTjSamp420 = 2;
constexpr int kStopWaitMs = 1000;
}  // namespace

// The pixel sizes here are starting values: the FaceCheckVideoWnd constructor sets the window and
// the card again in scaled units. Each widget has a parent and is freed with the window.
void Ui_FaceCheckVideoWnd::setupUi(QWidget* w) {
  w->setObjectName("FaceCheckVideoWnd");
  w->setWindowTitle("FaceCheckVideoWnd");
  w->resize(400, 447);
  frame = new QFrame(w);
  frame->setObjectName("frame");
  frame->setGeometry(20, 20, 371, 411);
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setFrameShadow(QFrame::Raised);
  verticalLayout = new QVBoxLayout(frame);
  verticalLayout->setObjectName("verticalLayout");
  verticalLayout->setSpacing(6);
  verticalLayout->setContentsMargins(0, 0, 0, 0);
  frame_title = new QFrame(frame);
  frame_title->setObjectName("frame_title");
  frame_title->setFrameShape(QFrame::StyledPanel);
  frame_title->setFrameShadow(QFrame::Raised);
  horizontalLayout = new QHBoxLayout(frame_title);
  horizontalLayout->setObjectName("horizontalLayout");
  horizontalLayout->setSpacing(6);
  horizontalLayout->setContentsMargins(0, 0, 0, 0);
  label_title = new QLabel(frame_title);
  label_title->setObjectName("label_title");
  horizontalLayout->addWidget(label_title, 9);
  pushButton_close = new QPushButton(frame_title);
  pushButton_close->setObjectName("pushButton_close");
  horizontalLayout->addWidget(pushButton_close, 1);
  verticalLayout->addWidget(frame_title, 1);
  frame_3 = new QFrame(frame);
  frame_3->setObjectName("frame_3");
  frame_3->setFrameShape(QFrame::StyledPanel);
  frame_3->setFrameShadow(QFrame::Raised);
  verticalLayout->addWidget(frame_3, 8);
}

// ---------------------------------------------------------------------------------------------
FaceVideoWnd::FaceVideoWnd(QWidget* parent) : QWidget(parent) {
  m_pRender = new SDLRenderWnd(false, this);
  m_pRender->setAcceptDrops(true);
  m_pRender->setMouseTracking(true);
  m_pLayout = new QHBoxLayout(this);
  m_pLayout->setSpacing(0);
  m_pLayout->setContentsMargins(0, 0, 0, 0);
  m_pLayout->addWidget(m_pRender);
  // Qt::Window makes this a top-level window although it has a parent, so setGeometry takes screen
  // coordinates and the owner has to place it.
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::CustomizeWindowHint);
  setAttribute(Qt::WA_PaintOnScreen);
  setStyleSheet("QFrame{border 1px solid red;}");
}

// Passes the caller's pointer to the GUI thread and waits until PresentFrame has returned, so the
// buffer has to stay unchanged only for the length of the call. Called on the GUI thread it would
// wait for itself for ever.
void FaceVideoWnd::ShowFrame(const unsigned char* data, int width, int height) {
  QMetaObject::invokeMethod(m_pRender, "PresentFrame", Qt::BlockingQueuedConnection,
                            Q_ARG(const unsigned char*, data), Q_ARG(int, width), Q_ARG(int, height));
  m_nTotalFrames.fetch_add(1);
  ++m_nFrames;
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  if (m_lastLogMs == 0) m_lastLogMs = now;
  if (now - m_lastLogMs >= 30000) {
    std::printf("FaceVideoWnd ShowFrame frames:%d\n", m_nFrames);
    m_nFrames = 0;
    m_lastLogMs = now;
  }
}

// ---------------------------------------------------------------------------------------------
FaceCheckVideoWnd::FaceCheckVideoWnd(QWidget* parent) : BaseWnd(parent) {
  // 1. Buffers, allocated once.
  for (int i = 0; i < 2; ++i) {
    m_previewBuffers[i].assign(kMaxFrameBytes, 0);
    // The slots borrow the vectors' memory, so the vectors must not be resized while the threads
    // run.
    m_previewSlots[i].data = m_previewBuffers[i].data();
  }
  m_checkBuffer.assign(kPreviewBytes, 0);
  m_checkSlot.data = m_checkBuffer.data();
  m_rowBuffer.assign(1920 * 3, 0);
  m_scaledI420.assign(kCheckBytes, 0);
  m_cropI420.assign(kPreviewBytes, 0);

  // 2. Form and size.
  const corvane::ui::ScreenScale& s = m_scale;
  ui.setupUi(this);
  setAttribute(Qt::WA_ShowModal);
  resize(s.X(490), s.X(550));
  ui.frame->setGeometry(s.X(5), s.X(5), s.X(480), s.X(540));

  // 3. Title bar.
  ui.horizontalLayout->setContentsMargins(s.X(20), 0, 0, 0);
  ui.label_title->setStyleSheet(PlainLabelStyle(s.X(16), "#000000"));
  ui.label_title->setText(QString::fromUtf8("人脸识别入会中,请稍后"));
  ui.frame_title->setStyleSheet(TitleLineStyle());
  connect(ui.pushButton_close, &QPushButton::clicked, this, &FaceCheckVideoWnd::onCloseClicked);
  SetButtonIcon(ui.pushButton_close, ":/main/UI/UIImages/VideoMenu/close.png", s.X(48), s.X(48), s.X(16), s.X(16));
  // The card itself is white (the window is translucent around it).
  ui.frame->setStyleSheet("QFrame#frame{background-color:#ffffff;border:0px;}");
  ui.frame_3->setStyleSheet("QFrame#frame_3{background-color:#000000;border:0px;}");

  // 4. Preview window and JPEG encoder.
  m_pFaceVideo = new FaceVideoWnd(this);
  m_pJpeg = std::make_unique<JpegCodec>();

  // 5. Shadow.
  corvane::ui::AddDropShadow(ui.frame, this, Qt::gray, s.X(4));

  // 6. Success reaches the GUI thread through this signal.
  connect(this, &FaceCheckVideoWnd::GetUserToken, this, &FaceCheckVideoWnd::onSendFaceOk);

  LoadService();

  // 7. The two worker threads.
  m_pPreviewThread = QThread::create([this] { PreviewLoop(); });
  m_pCheckThread = QThread::create([this] { CheckLoop(); });
  // Started last, when the buffers, the preview window and both thread pointers exist. Each worker
  // blocks at once on its "used" semaphore until a frame comes.
  m_pPreviewThread->start();
  m_pCheckThread->start();
  hide();
}

// The order matters: the camera is stopped first, then m_bQuit is set, and only then are the
// workers woken, because they test the flag right after acquire. Both must have ended before the
// members and the child preview window they use go away.
FaceCheckVideoWnd::~FaceCheckVideoWnd() {
  StopCamera();
  // Wake both workers and wait for them. A preview picture may be waiting for this (GUI) thread
  // to draw it: deliver such calls while waiting.
  m_bQuit = true;
  {
    // A request in flight has no time limit of its own: end it on its thread.
    QMutexLocker lock(&m_replyLock);
    // Queued because the reply lives on the thread that posted it, where the local event loop in
    // SendFaceImage carries out the abort. The lock keeps that thread from deleting the reply
    // between the test and the call.
    if (m_pReply) QMetaObject::invokeMethod(m_pReply, &QNetworkReply::abort, Qt::QueuedConnection);
  }
  m_semPreviewUsed.release();
  m_semCheckUsed.release();
  // wait returns false after 20 ms if the thread still runs, and each round then delivers queued
  // calls. A plain wait() could leave this thread and a blocked ShowFrame waiting for each other.
  while (!m_pPreviewThread->wait(20))
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
  while (!m_pCheckThread->wait(20))
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
  delete m_pPreviewThread;
  delete m_pCheckThread;
  if (m_pCamera) {
    // The camera never confirmed its stop; its destructor waits for the capture thread.
    delete m_pCamera;
    m_pCamera = nullptr;
  }
}

void FaceCheckVideoWnd::LoadService() {
  QSettings info(DataBaseInterface::UserInfoPath(), QSettings::IniFormat);
  QString url = info.value("FaceAuth/url").toString().trimmed();
  QString device = info.value("FaceAuth/deviceNo", QString(kDefaultDeviceNo)).toString().trimmed();
  auto& db = DataBaseInterface::Instance();
  if (url.isEmpty()) url = db.BaseUrl();
  // resolved() replaces whatever follows the last slash of the base path: "/app" would lead to
  // "/user/faceSignInAuthorize", while "/app/" leads to "/app/user/faceSignInAuthorize".
  if (!url.endsWith('/')) url += '/';
  // The length test is needed for an empty value too, which would pass the loop below without a
  // single check.
  bool digits = device.size() == 12;
  for (QChar c : device)
    digits = digits && c.isDigit();
  if (!digits) {
    std::printf("FaceCheckVideoWnd: FaceAuth/deviceNo is not 12 digits; using the default\n");
    device = kDefaultDeviceNo;
  }
  SetService(QUrl(url), device, db.SslConfiguration());
}

// Swaps the three values in one step, so a request built on the check thread cannot mix old and
// new ones.
void FaceCheckVideoWnd::SetService(const QUrl& base, const QString& deviceNo, const QSslConfiguration& ssl) {
  QMutexLocker lock(&m_serviceLock);
  m_serviceBase = base;
  m_strDeviceNo = deviceNo;
  m_ssl = ssl;
}

QUrl FaceCheckVideoWnd::ServiceUrl() const {
  QMutexLocker lock(&m_serviceLock);
  return m_serviceBase.resolved(QUrl("user/faceSignInAuthorize"));
}

QByteArray FaceCheckVideoWnd::LastJpeg() const {
  QMutexLocker lock(&m_serviceLock);
  return m_lastJpeg;
}

// Begins a new sign-in round. With no camera, or no capture size accepted, the preview window
// still appears, but m_bRunning stays false and no frame is taken.
void FaceCheckVideoWnd::onInitCamera() {
  CORVANE_GUI_ONLY();
  // SendFaceImage returns at once while this flag is set, so a round that follows a success needs
  // it cleared.
  m_bFaceOk = false;
  m_nCamWidth = -1;
  m_nCamHeight = -1;
  m_bRunning = false;
  LoadService();
  // A camera left from an earlier sign-in that never confirmed its stop is released first (its
  // destructor waits for the capture thread), so two cameras never feed this window.
  if (m_pCamera && !StopCamera()) {
    delete m_pCamera;
    m_pCamera = nullptr;
  }

  std::vector<CameraInfo> cameras = CameraInfo::availableCameras();
  if (!cameras.empty()) {
    std::vector<CameraInfo> again = CameraInfo::availableCameras();
    if (!again.empty()) {
      CameraInfo first = again[0];
      m_pCamera = new Lensor(first);
      for (const Size& size : m_captureSizes) {
        int answer = m_pCamera->SetViewFinderResolution(size.width, size.height, false);
        if (answer != 1 && answer != 2) continue;
        // The size and the frame buffer must be ready before StartCapture, since the callback
        // reads both on the capture thread. A 640 x 480 frame takes 460800 bytes.
        m_nCamWidth = size.width;
        m_nCamHeight = size.height;
        m_frameI420.clear();
        m_frameI420.resize(static_cast<size_t>(size.width) * size.height * 3 / 2);
        m_pCamera->PresentFrameNotify(
            [this](unsigned char* data, int length, unsigned long) { OnCameraFrame(data, length); });
        m_pCamera->StartCapture();
        m_bRunning = true;
        break;
      }
    }
  }

  // The window stands over the middle of its owner; the preview lies over the video area, in
  // screen coordinates.
  if (QWidget* owner = parentWidget()) {
    const QRect o = owner->window()->geometry();
    move(o.center() - QPoint(width() / 2, height() / 2));
  }
  const QRect g = geometry();
  const QRect f = ui.frame_3->geometry();
  // frame_3's position is relative to the card, which sits 5 px inside the window at scale 1. The
  // left edge adds those 5 px; the top leaves them out and the height adds them, so the preview
  // starts 5 px above frame_3 and ends level with its bottom.
  m_pFaceVideo->setGeometry(g.x() + f.x() + 5, g.y() + f.y(), f.width(), f.height() + 5);
  m_pFaceVideo->show();
}

// Tells the pixel format by the byte count alone. For 640 x 480, 921600 bytes are RGB24, 614400
// are YUY2 and 460800 are I420 already.
void FaceCheckVideoWnd::OnCameraFrame(unsigned char* data, int length) {
  if (!m_bRunning.load()) return;
  const int w = m_nCamWidth.load(), h = m_nCamHeight.load();
  if (w <= 0 || h <= 0 || w > 1920 || h > 1080 || !data) return;
  uint8_t* y = m_frameI420.data();
  // The planes lie one after another: for 640 x 480, y starts at 0, u at 307200 and v at 384000,
  // and v ends at 460800.
  uint8_t* u = y + w * h;
  uint8_t* v = y + w * h * 5 / 4;
  if (length == w * h * 3) {
    // Bottom row first: flip in place, then convert.
    const int stride = w * 3;
    for (int i = 0; i < h / 2; ++i) {
      uint8_t* a = data + i * stride;
      uint8_t* b = data + (h - 1 - i) * stride;
      std::memcpy(m_rowBuffer.data(), a, stride);
      std::memcpy(a, b, stride);
      std::memcpy(b, m_rowBuffer.data(), stride);
    }
    libyuv::RGB24ToI420(data, stride, y, w, u, w / 2, v, w / 2, w, h);
  } else if (length == w * h * 2) {
    libyuv::YUY2ToI420(data, w * 2, y, w, u, w / 2, v, w / 2, w, h);
  } else if (length == w * h * 3 / 2) {
    std::memcpy(y, data, static_cast<size_t>(length));
  }

  // The centred square, mirrored, over the start of the frame buffer.
  const int size[2] = {w, h};
  // For 640 x 480 the rectangle starts at (80, 0) and measures 480 x 480. A new entry in
  // m_captureSizes must be at least that large in both directions.
  const int rect[4] = {(w - m_nPreviewWidth) / 2, (h - m_nPreviewHeight) / 2, m_nPreviewWidth,
                       m_nPreviewHeight};
  I420Crop(m_frameI420.data(), size, rect, m_cropI420.data());
  I420MirrorTo(m_cropI420.data(), m_frameI420.data(), m_nPreviewWidth, m_nPreviewHeight);

  // tryAcquire does not wait: with both slots still taken, this frame is left out of the preview
  // and the capture thread goes on. The "used" permit is released after the copy, so the reader
  // cannot meet a half-written slot.
  if (m_semPreviewFree.tryAcquire(1)) {
    FaceFrameSlot& slot = m_previewSlots[m_nPreviewWrite];
    slot.width = m_nPreviewWidth;
    slot.height = m_nPreviewHeight;
    std::memcpy(slot.data, m_frameI420.data(), kPreviewBytes);
    m_nPreviewWrite = (m_nPreviewWrite + 1) % 2;
    m_semPreviewUsed.release();
  }
  if (m_semCheckFree.tryAcquire(1)) {
    m_checkSlot.width = m_nPreviewWidth;
    m_checkSlot.height = m_nPreviewHeight;
    std::memcpy(m_checkSlot.data, m_frameI420.data(), kPreviewBytes);
    m_semCheckUsed.release();
  }
}

void FaceCheckVideoWnd::PreviewLoop() {
  for (;;) {
    m_semPreviewUsed.acquire();
    if (m_bQuit.load()) return;
    const FaceFrameSlot& slot = m_previewSlots[m_nPreviewRead];
    // The slot is given back only after this call, because the GUI thread gets a pointer into the
    // slot and not a copy.
    m_pFaceVideo->ShowFrame(slot.data, slot.width, slot.height);
    m_nPreviewRead = (m_nPreviewRead + 1) % 2;
    m_semPreviewFree.release();
  }
}

void FaceCheckVideoWnd::CheckLoop() {
  for (;;) {
    m_semCheckUsed.acquire();
    if (m_bQuit.load()) break;
    SendFaceImage(m_checkSlot.data, m_checkSlot.width, m_checkSlot.height);
    // Given back before the pause, so the slot takes the next frame right away, and that picture
    // is the one sent when the pause ends.
    m_semCheckFree.release();
    // The pause, in short steps so that the window can go away meanwhile.
    for (int waited = 0; waited < m_nCheckPauseMs.load() && !m_bQuit.load(); waited += 50)
      QThread::msleep(50);
    if (m_bQuit.load()) break;
  }
  delete m_pNetManager;
  m_pNetManager = nullptr;
}

// Base64 may contain +, / and =, which have a meaning of their own in a form body; a bare + would
// be read as a space. The bytes FB FF become "+/8=" and then "%2B%2F8%3D".
QByteArray FaceCheckVideoWnd::EncodeImageField(const QByteArray& jpeg) {
  // QByteArray::toPercentEncoding leaves exactly RFC 3986's unreserved characters as they are.
  return jpeg.toBase64().toPercentEncoding();
}

void FaceCheckVideoWnd::SendFaceImage(const unsigned char* data, int width, int height) {
  if (m_bFaceOk.load()) return;
  if (!data || width <= 0 || height <= 0 || width > 1920 || height > 1080) return;

  QByteArray jpeg;
  if (I420ScaleTo(data, m_scaledI420.data(), width, height, m_nCheckWidth, m_nCheckHeight) == 0) {
    uint8_t* out = nullptr;
    unsigned long outSize = 0;
    // The picture stays empty unless scaling and encoding both succeed. QByteArray copies the
    // encoder's buffer, which can therefore be freed straight after.
    if (JpegCodec::EncodeI420ToJpeg(m_scaledI420.data(), kCheckBytes, m_nCheckWidth, m_nCheckHeight,
                                    kTjSamp420, &out, &outSize, kJpegQuality) == 0 &&
        out) {
      jpeg = QByteArray(reinterpret_cast<const char*>(out), static_cast<int>(outSize));
    }
    if (out) JpegCodec::FreeJpeg(out);
  }

  QUrl url;
  QString device;
  QSslConfiguration ssl;
  {
    // The lock is let go before the network is used, so SetService need not wait for a reply.
    // ServiceUrl() cannot be called here: it would lock this non-recursive mutex again and hang.
    QMutexLocker lock(&m_serviceLock);
    url = m_serviceBase.resolved(QUrl("user/faceSignInAuthorize"));
    device = m_strDeviceNo;
    ssl = m_ssl;
    m_lastJpeg = jpeg;
  }
  // The two-argument arg() fills both places in one pass, so sequences such as %2B inside the
  // encoded picture are not taken for placeholders.
  const QString body = QString("deviceNo=%1&faceImgBase=%2&fileEncryType=00")
                           .arg(device, QString::fromLatin1(EncodeImageField(jpeg)))
                           .trimmed();

  // The check thread keeps its manager; a call from any other thread uses one of its own.
  std::unique_ptr<QNetworkAccessManager> local;
  QNetworkAccessManager* manager = nullptr;
  if (QThread::currentThread() == m_pCheckThread) {
    if (!m_pNetManager) m_pNetManager = new QNetworkAccessManager();
    manager = m_pNetManager;
  } else {
    local = std::make_unique<QNetworkAccessManager>();
    manager = local.get();
  }
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded;charset=utf-8");
  if (url.scheme() == "https") request.setSslConfiguration(ssl);
  m_nRequests.fetch_add(1);
  {
    QMutexLocker lock(&m_replyLock);
    m_pReply = manager->post(request, body.toUtf8());
  }
  connect(m_pReply, &QNetworkReply::errorOccurred, this, &FaceCheckVideoWnd::NetworkReplyError);
  QEventLoop loop;
  connect(m_pReply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // A reply that has finished already would emit nothing more to end the loop, hence the test. An
  // abort from the destructor ends in finished as well.
  if (!m_pReply->isFinished() && !m_bQuit.load()) loop.exec();

  const QJsonDocument doc = QJsonDocument::fromJson(m_pReply->readAll());
  if (!doc.isEmpty() && doc.isObject()) {
    const QJsonObject o = doc.object();
    const QJsonValue code = o.value("code");
    // Only a JSON number counts: the string "200" gives 0 and is no success.
    const int nCode = code.isDouble() ? code.toInt() : 0;
    const QString token = o.value("token").toString();
    if (nCode == 200) {
      // Set here and not in the GUI slot, so CheckLoop stops sending even if the queued signal has
      // not been handled yet.
      m_bFaceOk = true;
      const QString id = o.value("data").toObject().value("weOpenId").toString();
      emit GetUserToken(id, token);
    }
  }
  // Done with on its own thread, outside its signals: deleted at once (this thread runs no event
  // loop between checks that would carry out a later deletion).
  QMutexLocker lock(&m_replyLock);
  delete m_pReply;
  m_pReply = nullptr;
}

// The result goes out before the camera is stopped, because StopCamera may block for about a
// second.
void FaceCheckVideoWnd::onSendFaceOk(QString userId, QString token) {
  CORVANE_GUI_ONLY();
  m_pFaceVideo->hide();
  setVisible(false);
  emit FaceCheckResult(true, userId, token, 2);
  StopCamera();
}

void FaceCheckVideoWnd::onCloseClicked(bool) {
  CORVANE_GUI_ONLY();
  StopCamera();
  m_pFaceVideo->hide();
  setVisible(false);
  emit CloseWnd();
}

void FaceCheckVideoWnd::NetworkReplyError(QNetworkReply::NetworkError) {}

// True means that a camera was there, confirmed its stop and was deleted. False means no camera,
// or no confirmation within about a second of polling every 100 ms; in that case m_pCamera stays
// set and onInitCamera or the destructor deletes it.
bool FaceCheckVideoWnd::StopCamera() {
  m_nCamWidth = -1;
  m_nCamHeight = -1;
  m_bRunning = false;
  if (!m_pCamera) return false;
  QElapsedTimer timer;
  timer.start();
  m_pCamera->StartStop();
  for (;;) {
    if (m_pCamera->Getstopflag()) {
      delete m_pCamera;
      m_pCamera = nullptr;
      return true;
    }
    if (timer.elapsed() > kStopWaitMs) return false;
    QThread::msleep(100);
    m_pCamera->StartStop();
  }
}
