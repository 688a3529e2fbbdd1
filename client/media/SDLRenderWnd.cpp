#include "SDLRenderWnd.h"

#include "libyuv.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <QBuffer>
#include <QDebug>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Shared by every window; touched only on the GUI thread.
int g_instances = 0;
// Whether this process's OpenGL driver was found to draw on the CPU (asked once, kept for the run).
bool g_glProbed = false;
bool g_softwareGl = false;
TTF_Font* g_font = nullptr;
bool g_fontFailureLogged = false;

// The font the renderer keeps open: a CJK font when there is one, else a plain sans font.
const char* const kFontPaths[] = {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
                                  "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};

void TakeLibraries() {
  if (g_instances++ > 0) return;
  // Only the parts the renderer needs: an audio back end that fails on a machine without sound
  // must not take the video down with it.
  if (QGuiApplication::platformName() == QLatin1String("xcb")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO) != 0) std::printf("SDL_Init failed: %s\n", SDL_GetError());
  TTF_Init();
  IMG_Init(IMG_INIT_PNG);
  g_font = nullptr;
  g_fontFailureLogged = false;
  for (const char* path : kFontPaths) {
    g_font = TTF_OpenFont(path, 14);
    if (g_font) break;
  }
}

void GiveBackLibraries() {
  if (--g_instances > 0) return;
  if (g_font) TTF_CloseFont(g_font);
  g_font = nullptr;
  SDL_Quit();
  TTF_Quit();
  IMG_Quit();
}

// The OpenGL renderer string when the renderer draws through an OpenGL driver that rasterises on
// the CPU; null for a GPU driver, any other renderer, or when SDL_RENDER_DRIVER picks the driver.
const char* SoftwareOpenGl(SDL_Renderer* renderer) {
  if (SDL_GetHint(SDL_HINT_RENDER_DRIVER)) return nullptr;
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name || std::strncmp(info.name, "opengl", 6) != 0)
    return nullptr;
  // SDL leaves the renderer's context current on this thread.
  using GetString = const unsigned char* (*)(unsigned int);
  auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (!getString) return nullptr;
  constexpr unsigned int kGlRenderer = 0x1F01;
  const char* name = reinterpret_cast<const char*>(getString(kGlRenderer));
  if (!name) return nullptr;
  for (const char* word : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
    if (std::strstr(name, word)) return name;
  return nullptr;
}

SDL_Renderer* CreateSoftwareRenderer(SDL_Window* window) {
  return SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
}

}  // namespace

void SDLRenderWnd::RegisterMetaTypes() {
  qRegisterMetaType<const unsigned char*>("const unsigned char*");
}

int SDLRenderWnd::InstanceCount() {
  return g_instances;
}

SDLRenderWnd::SDLRenderWnd(bool noVsync, QWidget* parent) : QWidget(parent) {
  RegisterMetaTypes();
  TakeLibraries();
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");
  SDL_SetHint("SDL_RENDER_DIRECT3D_THREADSAFE", "true");
  // Lets the OpenGL renderer draw into a window that SDL did not create.
  SDL_SetHint(SDL_HINT_VIDEO_FOREIGN_WINDOW_OPENGL, "1");
  // The software renderer's window surface goes to the X server through shared memory: left to
  // itself SDL hands that surface to an OpenGL texture on every present, the very cost the
  // software renderer is chosen to avoid (the variable in the environment still wins).
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // SDL draws into X11 windows; on any other Qt platform (offscreen tests) there is no window to
  // hand it, and the widget stays without a renderer.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) {
    std::printf("SDLRenderWnd: no X11 window on the %s platform\n",
                qPrintable(QGuiApplication::platformName()));
    return;
  }
  const WId id = winId();  // makes the widget native
  m_pWindow = SDL_CreateWindowFrom(reinterpret_cast<void*>(id));
  if (!m_pWindow) {
    std::printf("SDL_CreateWindowFrom failed: %s\n", SDL_GetError());
    return;
  }
  Uint32 flags = SDL_RENDERER_ACCELERATED;
  if (!noVsync) flags |= SDL_RENDERER_PRESENTVSYNC;
  m_pRenderer = g_softwareGl ? nullptr : SDL_CreateRenderer(m_pWindow, -1, flags);
  if (g_softwareGl) {
    m_pRenderer = CreateSoftwareRenderer(m_pWindow);
  } else if (!m_pRenderer) {
    // No accelerated driver (a machine without a GPU): the software renderer shows the same.
    std::printf("accelerated renderer failed (%s), using the software renderer\n", SDL_GetError());
    m_pRenderer = CreateSoftwareRenderer(m_pWindow);
  } else if (const char* rasteriser = g_glProbed ? nullptr : SoftwareOpenGl(m_pRenderer)) {
    // An OpenGL driver that rasterises on the CPU (an X server without a GPU) costs far more than
    // SDL's own software renderer for the same picture: a YUV shader run per window pixel on a
    // pool of threads, then a read-back for every present.
    std::printf("OpenGL renders in software (%s), using the software renderer\n", rasteriser);
    SDL_DestroyRenderer(m_pRenderer);
    m_pRenderer = CreateSoftwareRenderer(m_pWindow);
    g_softwareGl = true;
  }
  g_glProbed = true;
  WatchNativeWindow();
  SDL_RendererInfo info{};
  if (m_pRenderer && SDL_GetRendererInfo(m_pRenderer, &info) == 0) {
    std::printf("SDL renderer: %s\n", info.name);
    // SDL's software renderer converts and stretches with plain loops; libyuv does both in SIMD.
    m_bCpuScale = info.name && std::strcmp(info.name, "software") == 0;
  }
}

SDLRenderWnd::~SDLRenderWnd() {
  if (m_pIconTexture) SDL_DestroyTexture(m_pIconTexture);
  if (m_pTexture) SDL_DestroyTexture(m_pTexture);
  if (m_pRenderer) SDL_DestroyRenderer(m_pRenderer);
  if (m_pWindow) SDL_DestroyWindow(m_pWindow);
  m_pTexture = nullptr;
  m_pRenderer = nullptr;
  m_pWindow = nullptr;
  GiveBackLibraries();
}

void SDLRenderWnd::PresentFrame(const unsigned char* data, int width, int height) {
  if (updatesEnabled()) setUpdatesEnabled(false);
  WatchNativeWindow();
  // SDL watches the window too; drop what it queued so that nothing piles up.
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  if (!m_pRenderer) {
    std::printf("Render not Create\n");
  } else if (m_bCpuScale) {
    PrepareCpuTexture(width, height);
  } else {
    int tw = 0, th = 0;
    if (m_pTexture) SDL_QueryTexture(m_pTexture, nullptr, nullptr, &tw, &th);
    if (tw != width || th != height) {
      if (m_pTexture) SDL_DestroyTexture(m_pTexture);
      m_pTexture = nullptr;
      if (width > 0 && height > 0 && !(width & 1) && !(height & 1)) {
        m_pTexture =
            SDL_CreateTexture(m_pRenderer, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING, width, height);
        if (m_pTexture) ++m_nTextures;
      }
    }
  }
  if (m_pRenderer && !m_pTexture) std::printf("YUV Texture Create Failed\n");
  if (m_pRenderer && m_pTexture) {
    FollowWidgetSize();
    if (data && m_bCpuScale)
      UploadCpuScaled(data, width, height);
    else if (data)
      SDL_UpdateTexture(m_pTexture, nullptr, data, width);
    DrawTexture();
  }
  if (!g_font && !g_fontFailureLogged) {
    std::printf("Open System Font Failed\n");
    g_fontFailureLogged = true;
  }
  if (m_pRenderer) SDL_RenderPresent(m_pRenderer);
  m_bIdle = false;
}

void SDLRenderWnd::PrepareCpuTexture(int width, int height) {
  // The texture has the widget's size and the window's own pixel format, so that SDL's copy to
  // the window is a plain row copy; it is made again when the picture or the widget changes size.
  const int tw = std::max(1, this->width()), th = std::max(1, this->height());
  if (m_pTexture && width == m_nFrameW && height == m_nFrameH && tw == m_nTexW && th == m_nTexH) return;
  if (m_pTexture) SDL_DestroyTexture(m_pTexture);
  m_pTexture = nullptr;
  m_nFrameW = m_nFrameH = 0;
  if (width <= 0 || height <= 0 || (width & 1) || (height & 1)) return;
  m_pTexture = SDL_CreateTexture(m_pRenderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, tw, th);
  if (!m_pTexture) return;
  SDL_SetTextureBlendMode(m_pTexture, SDL_BLENDMODE_NONE);
  ++m_nTextures;
  m_nFrameW = width;
  m_nFrameH = height;
  m_nTexW = tw;
  m_nTexH = th;
}

void SDLRenderWnd::UploadCpuScaled(const unsigned char* data, int width, int height) {
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(m_pTexture, nullptr, &pixels, &pitch) != 0) return;
  const int tw = m_nTexW, th = m_nTexH;
  const uint8_t* y = data;
  const uint8_t* u = y + width * height;
  const uint8_t* v = u + (width / 2) * (height / 2);
  int ys = width, cs = width / 2;
  if (tw != width || th != height) {
    // Scaled in YUV first (linear filtering, as the OpenGL renderer samples), then converted once.
    const int cw = (tw + 1) / 2, ch = (th + 1) / 2;
    const size_t need = static_cast<size_t>(tw) * th + 2 * static_cast<size_t>(cw) * ch;
    if (m_scaled.size() < need) m_scaled.resize(need);
    uint8_t* sy = m_scaled.data();
    uint8_t* su = sy + static_cast<size_t>(tw) * th;
    uint8_t* sv = su + static_cast<size_t>(cw) * ch;
    libyuv::I420Scale(y, width, u, width / 2, v, width / 2, width, height, sy, tw, su, cw, sv, cw, tw, th,
                      libyuv::kFilterBilinear);
    y = sy, u = su, v = sv, ys = tw, cs = cw;
  }
  // The colour matrix SDL would pick for a YUV texture of the picture's size.
  auto* out = static_cast<uint8_t*>(pixels);
  switch (SDL_GetYUVConversionModeForResolution(width, height)) {
    case SDL_YUV_CONVERSION_JPEG:
      libyuv::J420ToARGB(y, ys, u, cs, v, cs, out, pitch, tw, th);
      break;
    case SDL_YUV_CONVERSION_BT709:
      libyuv::H420ToARGB(y, ys, u, cs, v, cs, out, pitch, tw, th);
      break;
    default:
      libyuv::I420ToARGB(y, ys, u, cs, v, cs, out, pitch, tw, th);
      break;
  }
  SDL_UnlockTexture(m_pTexture);
}

void SDLRenderWnd::DrawTexture() {
  // A texture of the target's own size covers every pixel: clearing first would change nothing.
  if (!m_bCpuScale || m_nTexW != width() || m_nTexH != height()) SDL_RenderClear(m_pRenderer);
  SDL_RenderCopy(m_pRenderer, m_pTexture, nullptr, nullptr);
  if (m_icon.isEmpty()) return;
  if (!m_pIconTexture) {
    // Decoded once per icon, not once per picture.
    SDL_RWops* rw = SDL_RWFromConstMem(m_icon.constData(), m_icon.size());
    SDL_Surface* surface = rw ? IMG_Load_RW(rw, 1) : nullptr;
    if (!surface) return;  // an icon that does not decode is skipped
    m_pIconTexture = SDL_CreateTextureFromSurface(m_pRenderer, surface);
    SDL_FreeSurface(surface);
    if (!m_pIconTexture) return;
  }
  SDL_Rect rect{6, height() - 42, 42, 42};
  SDL_RenderCopy(m_pRenderer, m_pIconTexture, nullptr, &rect);
}

void SDLRenderWnd::FollowWidgetSize() {
  // SDL learns the size of a window it did not create only at creation; keep it in step with Qt.
  if (!m_pWindow || (m_nSizedW == width() && m_nSizedH == height())) return;
  int w = 0, h = 0;
  SDL_GetWindowSize(m_pWindow, &w, &h);
  if (w != width() || h != height()) {
    SDL_SetWindowSize(m_pWindow, width(), height());
    // SDL treats the window as a top-level one and may move it while resizing: put it back where
    // Qt keeps it inside its parent.
    SDL_SetWindowPosition(m_pWindow, x(), y());
  }
  m_nSizedW = width();
  m_nSizedH = height();
  // Some OpenGL drivers (Mesa's software one among them) pick up the new drawable size only at
  // the next buffer swap: swap once so that the picture that follows fills the window.
  if (m_pRenderer) {
    SDL_RenderClear(m_pRenderer);
    SDL_RenderPresent(m_pRenderer);
  }
}

void SDLRenderWnd::Clear() {
  if (m_pRenderer) SDL_RenderClear(m_pRenderer);
  setUpdatesEnabled(true);
  update();
  m_bIdle = true;
}

void SDLRenderWnd::SetIconImage(const QImage& image) {
  if (m_pIconTexture) SDL_DestroyTexture(m_pIconTexture);
  m_pIconTexture = nullptr;
  m_icon.clear();
  if (image.isNull()) return;
  QBuffer buffer(&m_icon);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG", -1);
}

void SDLRenderWnd::paintEvent(QPaintEvent*) {
  qDebug() << "SDLRenderWnd::paintEvent" << width() << height();
}

void SDLRenderWnd::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (m_bIdle || !m_pRenderer) return;
  // Show the last picture again at the new size until the next one arrives.
  FollowWidgetSize();
  if (m_pTexture) DrawTexture();
  SDL_RenderPresent(m_pRenderer);
}

void SDLRenderWnd::WatchNativeWindow() {
  QWindow* window = windowHandle();
  if (!window || window == m_pWatched) return;
  if (m_pWatched) m_pWatched->removeEventFilter(this);
  window->installEventFilter(this);
  m_pWatched = window;
  // A window that goes away takes its filter with it; the next one is watched at the next picture.
  connect(window, &QObject::destroyed, this, [this, window]() {
    if (m_pWatched == window) m_pWatched = nullptr;
  });
}

bool SDLRenderWnd::eventFilter(QObject* watched, QEvent* event) {
  // An X window's pixels are undefined where it is mapped or uncovered: with Qt's painting off,
  // what was on screen before (another window's picture) would stay there until the next picture.
  if (watched == m_pWatched && event->type() == QEvent::Expose) Redraw();
  return QWidget::eventFilter(watched, event);
}

void SDLRenderWnd::Redraw() {
  if (m_bIdle || !m_pRenderer || !m_pTexture || !m_pWatched) return;
  if (!static_cast<QWindow*>(m_pWatched)->isExposed()) return;
  FollowWidgetSize();
  DrawTexture();
  SDL_RenderPresent(m_pRenderer);
  ++m_nRedraws;
}
