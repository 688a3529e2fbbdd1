#include "CameraPipeline.h"

#include <QTextCodec>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "FrameHelpers.h"
#include "WaitingPicture.h"
#include "corvane/picture_fit.h"
#include "corvane/tick.h"
#include "libyuv.h"

namespace {

constexpr int kMaxWidth = 1920;
constexpr int kMaxHeight = 1080;
constexpr int kOddLength = 960 * 576 * 2;
constexpr int kMaxNetSide = 8192;  // larger network pictures are refused

void FillBlack(std::vector<uint8_t>& picture, int w, int h) {
  std::fill(picture.begin(), picture.begin() + w * h, 0);
  std::fill(picture.begin() + w * h, picture.end(), 128);
}

// The name as GB2312/GB18030 bytes, cut to at most 99 bytes at a character boundary.
QByteArray OverlayBytes(const QString& name) {
  if (name.isEmpty() || name.startsWith(QLatin1Char('@'))) return QByteArray();
  QTextCodec* codec = QTextCodec::codecForName("GB18030");
  QByteArray bytes = codec ? codec->fromUnicode(name) : name.toLatin1();
  int keep = 0;
  for (int i = 0; i < bytes.size();) {
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    int n = 1;
    if (b >= 0x81) {
      n = 2;
      if (i + 1 < bytes.size()) {
        const uint8_t second = static_cast<uint8_t>(bytes[i + 1]);
        if (second >= 0x30 && second <= 0x39) n = 4;
      }
    }
    if (i + n > 99 || i + n > bytes.size()) break;
    i += n;
    keep = i;
  }
  bytes.truncate(keep);
  return bytes;
}

bool ValidSize(int w, int h) {
  return w > 0 && h > 0 && !(w & 1) && !(h & 1) && w <= kMaxWidth && h <= kMaxHeight;
}

}  // namespace

constexpr int CameraPipeline::kLadder[4][2];

QString CameraPipeline::NoCaptureEntry() {
  return QString::fromUtf8("暂不采集");
}

QStringList CameraPipeline::CameraNames() {
  QStringList names;
  for (const CameraInfo& c : CameraInfo::availableCameras())
    names << QString::fromStdString(c.deviceName());
  names << NoCaptureEntry();
  return names;
}

CameraPipeline::CameraPipeline(CameraFrameSink* sink)
    : m_pSink(sink),
      m_frame(I420Size(kMaxWidth, kMaxHeight)),
      m_wide(I420Size(1068, 600)),
      m_narrow(I420Size(854, 480)),
      m_odd(I420Size(960, 576)) {
  FillBlack(m_wide, 1068, 600);
  FillBlack(m_narrow, 854, 480);
  m_openThread = std::thread([this] {
    std::unique_lock<std::mutex> lock(m_openMutex);
    for (;;) {
      m_openCv.wait(lock, [this] { return m_bOpenQuit || !m_openings.empty(); });
      if (m_openings.empty()) return;
      std::function<void()> fn = std::move(m_openings.front());
      m_openings.pop_front();
      m_bOpenBusy = true;
      lock.unlock();
      fn();
      lock.lock();
      m_bOpenBusy = false;
      m_openCv.notify_all();
    }
  });
}

CameraPipeline::~CameraPipeline() {
  {
    std::lock_guard<std::mutex> lock(m_phMutex);
    m_bPhQuit = true;
    m_bPhRun = false;
  }
  m_phCv.notify_all();
  if (m_phThread.joinable()) m_phThread.join();
  {
    std::lock_guard<std::mutex> lock(m_openMutex);
    m_bOpenQuit = true;
  }
  m_openCv.notify_all();
  if (m_openThread.joinable()) m_openThread.join();
  // The camera's destructor stops its capture thread before the buffers go.
  std::unique_ptr<Lensor> camera;
  {
    std::lock_guard<std::mutex> lock(m_cameraMutex);
    camera = std::move(m_pCamera);
  }
  camera.reset();
}

bool CameraPipeline::SetSendVideoSize(int width, int height) {
  if (!ValidSize(width, height)) {
    std::printf("SetSendVideoSize: refused %dx%d\n", width, height);
    return false;
  }
  std::lock_guard<std::mutex> frame(m_frameMutex);
  m_bSetVideoSize = true;
  {
    std::lock_guard<std::mutex> size(m_sizeMutex);
    m_nSendWidth = width;
    m_nSendHeight = height;
  }
  if (m_pSink) m_pSink->ChangeYuvSize(ChangYuvSizeRecord{width, height, 0});
  m_send.assign(I420Size(width, height), 0);
  m_mirror.assign(I420Size(width, height), 0);
  return true;
}

bool CameraPipeline::SetSendVideoSizeRecord(const void* record, int length) {
  if (!record || length < 20) return false;
  int32_t w, h;
  std::memcpy(&w, static_cast<const uint8_t*>(record) + 12, 4);
  std::memcpy(&h, static_cast<const uint8_t*>(record) + 16, 4);
  return SetSendVideoSize(w, h);
}

void CameraPipeline::SendVideoSize(int* width, int* height) const {
  std::lock_guard<std::mutex> size(m_sizeMutex);
  if (width) *width = m_nSendWidth;
  if (height) *height = m_nSendHeight;
}

void CameraPipeline::SetLocalName(const QString& name) {
  std::lock_guard<std::mutex> lock(m_nameMutex);
  m_name = name;
  m_nameBytes = OverlayBytes(name);
}

bool CameraPipeline::HasCamera() const {
  std::lock_guard<std::mutex> lock(m_cameraMutex);
  return m_pCamera != nullptr;
}

bool CameraPipeline::CameraLost() {
  std::lock_guard<std::mutex> lock(m_cameraMutex);
  return m_pCamera && m_pCamera->ProcessEvent();
}

void CameraPipeline::CaptureSize(int* width, int* height) const {
  std::lock_guard<std::mutex> lock(m_cameraMutex);
  if (width) *width = m_nCaptureWidth;
  if (height) *height = m_nCaptureHeight;
}

void CameraPipeline::PresentFrame(unsigned char* data, int length, unsigned long fourcc) {
  if (m_bVideoInitFlag) {
    std::printf("PresentFrame drop: m_bVideoInitFlag\n");
    ++m_nDroppedWhileOpening;
    return;
  }
  if (!HasCamera()) {
    std::printf("PresentFrame drop: no camera object\n");
    return;
  }
  if (m_bMJPGToI420Flag) {
    std::printf("PresentFrame drop: m_bMJPGToI420Flag\n");
    return;
  }
  if (m_bPlaceholder) return;
  if (!m_bSetVideoSize) {
    std::printf("PresentFrame drop: m_bSetVideoSize\n");
    return;
  }
  if (!data || length <= 0) return;
  const uint32_t tick = corvane::TickMs();
  if (m_nLastTick != 0 && corvane::TickDiff(tick, m_nLastTick) > 1000)
    std::printf("xxxxxxxxxxxxxxxxxxxxxxx PresentFrame gap=%d\n",
                static_cast<int>(corvane::TickDiff(tick, m_nLastTick.load())));

  std::lock_guard<std::mutex> frame(m_frameMutex);
  int W, H;
  CaptureSize(&W, &H);
  uint8_t* y = m_frame.data();
  uint8_t* u = y + W * H;
  uint8_t* v = u + W * H / 4;
  const bool jpeg = fourcc == kLensorFourccMjpeg;
  if (!jpeg && length == W * H * 3) {
    // 24-bit B, G, R with the rows bottom-up: read from the last row upwards.
    libyuv::RGB24ToI420(data + (H - 1) * W * 3, -W * 3, y, W, u, W / 2, v, W / 2, W, H);
  } else if (!jpeg && length == W * H * 2) {
    libyuv::YUY2ToI420(data, W * 2, y, W, u, W / 2, v, W / 2, W, H);
  } else if (!jpeg && length == W * H * 3 / 2) {
    std::memcpy(y, data, length);
  } else if (!jpeg && length == kOddLength) {
    libyuv::YUY2ToI420(data, 960 * 2, m_odd.data(), 960, m_odd.data() + 960 * 576, 480,
                       m_odd.data() + 960 * 576 * 5 / 4, 480, 960, 576);
    const int size[2] = {960, 576};
    const int rect[4] = {(960 - W) / 2, (576 - H) / 2, W, H};
    I420Crop(m_odd.data(), size, rect, y);  // a refused rectangle keeps the previous picture
  } else {
    int yuvSize = 0, subsampling = -1;
    const int result = m_jpeg.DecodeToI420(data, length, y, &yuvSize, &subsampling, W, H);
    if (result >= 0) {
      m_nMjpegFailures = 0;
      m_bFirstMjpeg = false;
    } else {
      std::printf("MJPGToI420 fail result:%d\n", result);
      std::printf("SelectIndex:%d\n", m_nSelectIndex.load());
      if (m_bFirstMjpeg) {
        if (m_nMjpegFailures++ == 5) {
          m_bMJPGToI420Flag = true;
          if (m_pSink) m_pSink->MjpegDecodeGaveUp(m_nSelectIndex);
        }
        return;
      }
      // After a good picture, a bad one is replaced by the last good one.
    }
  }
  Deliver(W, H, true);
  m_nLastTick = tick;
}

void CameraPipeline::PresentNetFrame(const unsigned char* data, int length, int width, int height) {
  if (m_bNetOpening) {
    std::printf("PresentNetFrame drop: network opening\n");
    return;
  }
  if (!m_bNetSourceOpen) {
    std::printf("PresentNetFrame drop: no network source\n");
    return;
  }
  if (m_bPlaceholder) return;
  if (!m_bSetVideoSize) {
    std::printf("PresentNetFrame drop: m_bSetVideoSize\n");
    return;
  }
  // Only whole, even-sized I420 pictures.
  if (!data || width <= 0 || height <= 0 || (width & 1) || (height & 1) || width > kMaxNetSide ||
      height > kMaxNetSide || length != I420Size(width, height))
    return;
  const uint32_t tick = corvane::TickMs();
  if (m_nLastTick != 0 && corvane::TickDiff(tick, m_nLastTick) > 1000)
    std::printf("xxxxxxxxxxxxxxxxxxxxxxx PresentFrame gap=%d\n",
                static_cast<int>(corvane::TickDiff(tick, m_nLastTick.load())));
  std::lock_guard<std::mutex> frame(m_frameMutex);
  if (width <= kMaxWidth && height <= kMaxHeight) {
    std::memcpy(m_frame.data(), data, length);
    Deliver(width, height, false);
  } else {
    // A camera above 1920 x 1080 is brought down to fit it, keeping its proportions (the frame
    // buffer holds no more).
    const corvane::AspectRect fit = corvane::FitAspect(width, height, kMaxWidth, kMaxHeight);
    if (fit.width <= 0) return;
    if (!m_bLoggedNetScale.exchange(true))
      std::printf("PresentNetFrame: %dx%d scaled to %dx%d\n", width, height, fit.width, fit.height);
    I420ScaleTo(data, m_frame.data(), width, height, fit.width, fit.height);
    Deliver(fit.width, fit.height, false);
  }
  m_nLastTick = tick;
}

// With the frame lock held: m_frame holds an I420 picture of srcWidth x srcHeight.
void CameraPipeline::Deliver(int srcWidth, int srcHeight, bool mirror) {
  int w, h;
  {
    std::lock_guard<std::mutex> size(m_sizeMutex);
    w = m_nSendWidth;
    h = m_nSendHeight;
    // 4:3 pictures of the ladder are centred on 16:9 canvases whose side bars stay black.
    if (srcWidth == 800 && srcHeight == 600) {
      I420Paste(m_wide.data(), 1068, 600, m_frame.data(), 800, 600, 134, 0);
      I420ScaleTo(m_wide.data(), m_send.data(), 1068, 600, w, h);
    } else if (srcWidth == 640 && srcHeight == 480) {
      I420Paste(m_narrow.data(), 854, 480, m_frame.data(), 640, 480, 107, 0);
      I420ScaleTo(m_narrow.data(), m_send.data(), 854, 480, w, h);
    } else {
      I420ScaleTo(m_frame.data(), m_send.data(), srcWidth, srcHeight, w, h);
    }
  }
  const int length = I420Size(w, h);
  if (mirror) I420MirrorTo(m_send.data(), m_mirror.data(), w, h);
  DrawName(m_send.data(), w, h);
  if (mirror) DrawName(m_mirror.data(), w, h);
  if (!m_pSink) return;
  const uint8_t* shown = mirror ? m_mirror.data() : m_send.data();
  m_pSink->StoreLocalFrame(shown, length, w, h);
  m_pSink->SendVideoFrame(m_send.data(), length, 0);
  m_pSink->UpdatePreviewFrame(shown, length);
}

// The name stands near the top-left corner, white on a dark band, so that it reads on any picture
// (see NamePlaceFor for where no panel of the meeting window covers it).
void CameraPipeline::DrawName(uint8_t* picture, int w, int h) {
  QByteArray bytes;
  {
    std::lock_guard<std::mutex> lock(m_nameMutex);
    bytes = m_nameBytes;
  }
  if (bytes.isEmpty()) return;
  const NamePlace place = NamePlaceFor(bytes, w, h);
  if (place.width <= 0) return;
  I420ShadeRect(picture, w, h, place.x - kNamePad, place.y - kNamePad, place.width + 2 * kNamePad,
                24 + 2 * kNamePad);
  m_overlay.DrawLine(picture, w, h, place.x, place.y, bytes.constData(), static_cast<size_t>(bytes.size()),
                     255);
}

CameraPipeline::NamePlace CameraPipeline::NamePlaceFor(const QByteArray& bytes, int w, int h) {
  NamePlace p;
  int width = 0;
  for (int i = 0; i < bytes.size();) {
    const bool wide = static_cast<uint8_t>(bytes[i]) >= 0x80;
    width += wide ? 24 : 12;
    i += wide ? 2 : 1;
  }
  // The meeting's panels sit in the middle of the screen's top and bottom edges: the on-off panel
  // (44 of 1080 design pixels high) and the tool bar (76). In a wall of two rows a tile is half the
  // screen high, and the right-hand tiles begin at the screen's middle, so a corner name there
  // lies under a panel: the on-off panel covers up to 44 / 540 (8 %) of a top tile, the tool bar
  // 76 / 540 (14 %) of a bottom one. A tenth of the picture below the top edge is clear of both.
  p.x = kNameMargin;
  p.y = std::max(kNameMargin, h / kNameTopDivisor);
  p.width = std::min(width, w - 2 * kNameMargin);
  if (p.y + 24 + kNamePad > h || p.width <= 0) return NamePlace();
  return p;
}

CameraOpenResult CameraPipeline::OpenLocalCamera(const CameraInfo& info, const CameraOpenOptions& options) {
  CameraOpenResult result;
  if (HasCamera()) {
    std::printf("OpenLocalCamera: a camera is still open\n");
    return result;
  }
  m_bVideoInitFlag = true;
  m_nDroppedWhileOpening = 0;
  auto camera = std::make_unique<Lensor>(info);
  int accepted = -1;
  if (!options.secondPassOnly) {
    for (int i = 0; i < 4 && accepted < 0; ++i) {
      const int r = camera->SetViewFinderResolution(kLadder[i][0], kLadder[i][1], options.mjpeg);
      if (r == kLensorMjpeg || r == kLensorUncompressed) accepted = i, result.lensorResult = r;
    }
  }
  if (accepted < 0) {
    for (int i = 0; i < 4 && accepted < 0; ++i) {
      const int r = camera->SetViewFinderResolution(kLadder[i][0], kLadder[i][1], false);
      if (r == kLensorUncompressed) accepted = i, result.lensorResult = r, result.secondPass = true;
    }
  }
  if (accepted >= 0) {
    const int w = kLadder[accepted][0], h = kLadder[accepted][1];
    result.width = w;
    result.height = h;
    {
      std::lock_guard<std::mutex> frame(m_frameMutex);
      std::lock_guard<std::mutex> lock(m_cameraMutex);
      m_nCaptureWidth = w;
      m_nCaptureHeight = h;
      if (!options.keepFrameBuffer) std::fill(m_frame.begin(), m_frame.end(), 0);
    }
    if (result.secondPass && options.sizeMessageOnSecondPass && m_pSink)
      m_pSink->ChangeYuvSize(ChangYuvSizeRecord{w, h, 0});
    if (options.pauseBeforeStartMs > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(options.pauseBeforeStartMs));
    camera->PresentFrameNotify([this](unsigned char* data, int length, unsigned long fourcc) {
      PresentFrame(data, length, fourcc);
    });
    camera->BindEventNotifyWindow(options.eventWindow);
    Lensor* raw = camera.get();
    {
      std::lock_guard<std::mutex> lock(m_cameraMutex);
      m_pCamera = std::move(camera);
    }
    // A camera that does not start counts as not opened, so that the caller shows the placeholder.
    result.opened = raw->StartCapture();
    if (!result.opened) {
      std::printf("OpenLocalCamera: %s did not start\n", info.deviceName().c_str());
      std::lock_guard<std::mutex> lock(m_cameraMutex);
      m_pCamera.reset();  // never started, so nothing calls back
    }
  }
  m_bMJPGToI420Flag = false;
  m_bVideoInitFlag = false;
  return result;
}

bool CameraPipeline::StopLocalCamera(int timeoutMs, int pollMs) {
  Lensor* camera;
  {
    std::lock_guard<std::mutex> lock(m_cameraMutex);
    camera = m_pCamera.get();
  }
  if (!camera) return true;
  const uint64_t start = corvane::TickMs64();
  camera->StartStop();
  for (;;) {
    if (camera->Getstopflag()) {
      std::unique_ptr<Lensor> gone;
      {
        std::lock_guard<std::mutex> lock(m_cameraMutex);
        gone = std::move(m_pCamera);
      }
      return true;
    }
    if (corvane::TickMs64() - start > static_cast<uint64_t>(timeoutMs)) {
      std::printf("StopLocalCamera: no stop within %d ms\n", timeoutMs);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    camera->StartStop();
  }
}

CameraOpenResult CameraPipeline::ReopenUncompressed(const CameraInfo& info, long eventWindow,
                                                    int stopTimeoutMs) {
  // However the reopen ends, the gate of the MJPEG failures opens again: a camera that could not
  // be stopped goes on delivering (its pictures that still fail are dropped by the count).
  if (!StopLocalCamera(stopTimeoutMs, 100)) {
    m_bMJPGToI420Flag = false;
    return CameraOpenResult();
  }
  CameraOpenOptions options;
  options.secondPassOnly = true;
  options.keepFrameBuffer = true;
  options.pauseBeforeStartMs = 300;
  options.eventWindow = eventWindow;
  const CameraOpenResult r = OpenLocalCamera(info, options);
  m_bMJPGToI420Flag = false;
  return r;
}

void CameraPipeline::PostOpening(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(m_openMutex);
    if (m_bOpenQuit) return;
    m_openings.push_back(std::move(fn));
  }
  m_openCv.notify_all();
}

bool CameraPipeline::WaitOpeningsIdle(int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_openMutex);
  return m_openCv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return m_openings.empty() && !m_bOpenBusy; });
}

void CameraPipeline::BeginPlaceholder() {
  m_bPlaceholder = true;
}

void CameraPipeline::StartPlaceholderSender() {
  m_bPlaceholder = true;
  {
    std::lock_guard<std::mutex> lock(m_phMutex);
    if (m_bPhQuit) return;
    m_bPhRun = true;
    m_bPhWanted = true;
    if (!m_phThread.joinable()) m_phThread = std::thread([this] { PlaceholderLoop(); });
  }
  m_phCv.notify_all();
}

void CameraPipeline::StopPlaceholder() {
  m_bPlaceholder = false;
  m_bPhWanted = false;
  {
    std::lock_guard<std::mutex> lock(m_phMutex);
    m_bPhRun = false;
  }
  m_phCv.notify_all();
  // Let a placeholder picture that is being handed out right now go first, so that none follows
  // the camera's first picture.
  std::lock_guard<std::mutex> sending(m_phSendMutex);
}

void CameraPipeline::SetWaitingPicturePath(const QString& path) {
  std::lock_guard<std::mutex> lock(m_phBufferMutex);
  m_waitingPath = path;
}

// One thread for the pipeline's life: it sleeps while no placeholder is wanted, so starting and
// stopping in quick succession never loses a start.
void CameraPipeline::PlaceholderLoop() {
  std::unique_lock<std::mutex> lock(m_phMutex);
  for (;;) {
    m_phCv.wait(lock, [this] { return m_bPhQuit || m_bPhRun; });
    if (m_bPhQuit) return;
    lock.unlock();
    {
      std::lock_guard<std::mutex> sending(m_phSendMutex);
      if (m_bPhWanted) SendPlaceholderOnce();
    }
    lock.lock();
    m_phCv.wait_for(lock, std::chrono::milliseconds(m_nPlaceholderPeriodMs),
                    [this] { return m_bPhQuit || !m_bPhRun; });
  }
}

void CameraPipeline::SendPlaceholderOnce() {
  int w, h;
  SendVideoSize(&w, &h);
  if (!m_bSetVideoSize || w <= 0 || h <= 0) return;  // no size asked for yet: nothing to send
  if (m_pSink) m_pSink->ChangeYuvSize(ChangYuvSizeRecord{w, h, 0});
  std::lock_guard<std::mutex> lock(m_phBufferMutex);
  const int length = I420Size(w, h);
  if (static_cast<int>(m_placeholder.size()) != length) {
    // First picture at this size: black until the picture file is read.
    m_placeholder.assign(length, 0);
    FillBlack(m_placeholder, w, h);
  }
  // The picture is read afresh every time (a missing file keeps what the buffer held); the name
  // goes on it as on camera pictures.
  DrawWaitingPicture(m_waitingPath, QString(), 24, 255, 255, 255, 6, 4, w, h, m_placeholder.data(), length);
  DrawName(m_placeholder.data(), w, h);
  if (!m_pSink) return;
  m_pSink->SendVideoFrame(m_placeholder.data(), length, 0);
  m_pSink->UpdatePreviewFrame(m_placeholder.data(), length);
  m_pSink->StoreLocalFrame(m_placeholder.data(), length, w, h);
}
