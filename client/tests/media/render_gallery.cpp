// Shows an SDLRenderWnd with a test picture for a few seconds, for screenshots under Xvfb:
//   render_gallery [seconds] [widget width] [widget height]
#include <QApplication>
#include <QTimer>
#include <vector>

#include "SDLRenderWnd.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int seconds = argc > 1 ? atoi(argv[1]) : 5;
  const int ww = argc > 2 ? atoi(argv[2]) : 640, wh = argc > 3 ? atoi(argv[3]) : 360;
  QWidget parent;
  parent.setStyleSheet("background-color: #203040;");
  parent.setGeometry(40, 40, ww + 40, wh + 40);
  auto* wnd = new SDLRenderWnd(false, &parent);
  wnd->setGeometry(20, 20, ww, wh);
  QImage icon(42, 42, QImage::Format_RGB32);
  icon.fill(QColor(255, 200, 0));
  wnd->SetIconImage(icon);
  parent.show();
  const int w = 320, h = 180;
  std::vector<uint8_t> pic(w * h * 3 / 2);
  int frame = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    // Horizontal luma ramp with moving chroma bars.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        pic[y * w + x] = static_cast<uint8_t>(16 + x * 219 / w);
    for (int y = 0; y < h / 2; ++y)
      for (int x = 0; x < w / 2; ++x) {
        pic[w * h + y * (w / 2) + x] = static_cast<uint8_t>(((x + frame) / 20) % 2 ? 200 : 60);
        pic[w * h * 5 / 4 + y * (w / 2) + x] = static_cast<uint8_t>((y / 15) % 2 ? 200 : 60);
      }
    wnd->PresentFrame(pic.data(), w, h);
    ++frame;
  });
  timer.start(40);
  QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
  return app.exec();
}
