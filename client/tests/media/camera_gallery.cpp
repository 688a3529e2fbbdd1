// The synthetic camera through the camera pipeline into an SDLRenderWnd, for screenshots under
// Xvfb: camera_gallery [seconds] [name]. The preview picture (mirrored, with the name) is handed
// to the window the way the client does it: a blocking queued call from the capture thread.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdlib>

#include "CameraPipeline.h"
#include "SDLRenderWnd.h"

namespace {

class WindowSink : public CameraFrameSink {
 public:
  explicit WindowSink(SDLRenderWnd* wnd) : wnd_(wnd) {}
  void StoreLocalFrame(const unsigned char*, int, int w, int h) override {
    width_ = w;
    height_ = h;
  }
  void SendVideoFrame(const unsigned char*, int, int) override {}
  void UpdatePreviewFrame(const unsigned char* data, int) override {
    QMetaObject::invokeMethod(wnd_, "PresentFrame", Qt::BlockingQueuedConnection,
                              Q_ARG(const unsigned char*, data), Q_ARG(int, width_), Q_ARG(int, height_));
  }
  void ChangeYuvSize(const ChangYuvSizeRecord&) override {}

 private:
  SDLRenderWnd* wnd_;
  int width_ = 0, height_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  setenv("ZOVAVIR_TEST_CAMERA", "1", 0);
  QApplication app(argc, argv);
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 4;
  const QString name = argc > 2 ? QString::fromUtf8(argv[2]) : QString::fromUtf8("Li Lei 李雷");
  QWidget parent;
  parent.setStyleSheet("background-color: #203040;");
  parent.setGeometry(40, 40, 680, 400);
  auto* wnd = new SDLRenderWnd(false, &parent);
  wnd->setGeometry(20, 20, 640, 360);
  parent.show();

  WindowSink sink(wnd);
  CameraPipeline pipe(&sink);
  pipe.SetLocalName(name);
  pipe.SetSendVideoSize(640, 360);
  pipe.PostOpening([&] {
    auto cams = CameraInfo::availableCameras();
    if (cams.empty() || !pipe.OpenLocalCamera(cams[0], CameraOpenOptions()).opened) {
      pipe.BeginPlaceholder();
      pipe.StartPlaceholderSender();
    }
  });
  QTimer::singleShot(seconds * 1000, [&] {
    // Stop on the opening worker: the capture thread may be waiting for this (GUI) thread.
    // The placeholder too: its pictures also wait for this thread, which must keep running its
    // events until the sender has stopped (else the pipeline's end waits for it forever).
    pipe.PostOpening([&] {
      pipe.StopPlaceholder();
      pipe.StopLocalCamera(5000, 100);
    });
    QElapsedTimer t;
    t.start();
    while (!pipe.WaitOpeningsIdle(10) && t.elapsed() < 6000)
      QApplication::processEvents();
    app.quit();
  });
  return app.exec();
}
