// SDLRenderWnd: the widget that shows I420 pictures. Its native window is handed to SDL, whose
// renderer draws each picture stretched over the whole widget, with an optional 42 x 42 icon in
// the bottom-left corner. The renderer is SDL's accelerated one, except where the OpenGL driver
// draws on the CPU (an X server without a GPU): there SDL's software renderer shows the same
// picture for a fraction of the CPU. SDL_RENDER_DRIVER in the environment picks the driver itself.
//
// Threads: construct, destroy and call everything on the GUI thread. Other threads hand a picture
// over with
//   QMetaObject::invokeMethod(wnd, "PresentFrame", Qt::BlockingQueuedConnection,
//                             Q_ARG(const unsigned char*, data), Q_ARG(int, w), Q_ARG(int, h));
// which returns once the picture is on screen, so the caller's buffer needs no copy. Never do that
// from the GUI thread itself. SDLRenderWnd::RegisterMetaTypes() (also run by the constructor)
// makes the pointer type known to queued calls.
//
// Until the first picture (and again after Clear) Qt paints the widget, which draws nothing of
// its own, so the parent's background shows; after that Qt painting is off and SDL owns the pixels:
// whenever the X server exposes the window (mapped, or uncovered by a window above it) the last
// picture is drawn again, since nothing else would fill what the window uncovers.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QMetaType>
#include <QWidget>
#include <cstdint>
#include <vector>

struct SDL_Renderer;
struct SDL_Window;
struct SDL_Texture;

class SDLRenderWnd : public QWidget {
  Q_OBJECT

 public:
  // noVsync false asks for a renderer that presents in step with the display refresh.
  explicit SDLRenderWnd(bool noVsync = false, QWidget* parent = nullptr);
  ~SDLRenderWnd() override;

  // Clears the back buffer (without presenting), gives the widget back to Qt and repaints it.
  void Clear();
  // The icon drawn over every picture from the next one on; a null image removes it.
  void SetIconImage(const QImage& image);

  bool IsIdle() const { return m_bIdle; }
  bool HasRenderer() const { return m_pRenderer != nullptr; }
  // How many frame textures were made so far (one per change of picture size).
  int TextureCount() const { return m_nTextures; }
  // How many times an exposed window was drawn again with its last picture.
  int RedrawCount() const { return m_nRedraws; }

  static void RegisterMetaTypes();
  // Live windows; the SDL libraries run while it is above 0.
  static int InstanceCount();

 public slots:
  // Shows one I420 picture of width x height whose planes lie one after the other in data.
  void PresentFrame(const unsigned char* data, int width, int height);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Watches the native window's expose events (the window changes when the widget is re-parented).
  void WatchNativeWindow();
  // Draws the last picture again, when there is one and the window is on screen.
  void Redraw();
  void FollowWidgetSize();
  void DrawTexture();
  // Software renderer: the texture holds the picture already scaled to the widget and converted.
  void PrepareCpuTexture(int width, int height);
  void UploadCpuScaled(const unsigned char* data, int width, int height);

  SDL_Renderer* m_pRenderer = nullptr;
  SDL_Window* m_pWindow = nullptr;
  SDL_Texture* m_pTexture = nullptr;
  SDL_Texture* m_pIconTexture = nullptr;  // the icon, decoded at its first use
  bool m_bCpuScale = false;               // SDL's software renderer draws
  int m_nFrameW = 0, m_nFrameH = 0;       // software renderer: picture and texture sizes
  int m_nTexW = 0, m_nTexH = 0;
  std::vector<uint8_t> m_scaled;  // software renderer: the picture at the texture's size
  bool m_bIdle = true;
  QByteArray m_icon;
  int m_nTextures = 0;
  int m_nSizedW = -1;  // widget size last handed to SDL
  int m_nSizedH = -1;
  QObject* m_pWatched = nullptr;  // the native window whose expose events redraw
  int m_nRedraws = 0;
};

Q_DECLARE_METATYPE(const unsigned char*)
