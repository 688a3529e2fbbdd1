/*
 * Shows the I420 pictures of a shared desktop and, while the cursor overlay is on, paints an arrow
 * into a second copy of each picture. ShowDesktop keeps the clean picture beside the painted one,
 * so UpdateCursorPos can move the arrow between pictures by restoring the clean copy and painting
 * again. m_lock guards those buffers, the cursor position and the copy of the last presented
 * picture; Present and PresentEmpty expect their caller to hold it. A wish to be visible is stored
 * separately from the viewer's on-off switch, and a show request takes effect only while the
 * switch is on.
 */
#include "DesktopWnd.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopWidget>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <algorithm>
#include <cstring>

#include "GuiThread.h"
#include "MainWnd.h"
#include "SDLRenderWnd.h"

namespace {
// Rows of the arrow: W white, B black, '.' leaves the picture.
const char* const kMaskRows[32] = {
    "WW..............................", "WBBBW...........................",
    ".BBBBBBW........................", ".BBBBBBBBW......................",
    ".WBBBBBBBBBBW...................", "..BBBBBBBBBBBBWW................",
    "..BBWBBBBBBBBBBBBW..............", "..WBWWBBBBBBBBBBBBBBW...........",
    "...BBWWBBBBBBBBBBBBBBBW.........", "...WBWWWBBBBBBBBBBBBBBBBBW......",
    "....BBWWWBBBBBBBBBBBBBBBBBBBW...", "....BBWWWWBBBBBBBBBBBBBBBBBBBBW.",
    "....WBWWWWWBBBBBBBBBBBBBBBBBBBBB", ".....BBWWWWWBBBBBBBBBBBBBBBBBBW.",
    ".....BBWWWWWWBBBBBBBBBBBBBBW....", "......BWWWWWWWBBBBBBBBBBW.......",
    "......BBWWWWWWWBBBBBBW..........", "......WBWWWWWWWWBBBW............",
    ".......BBWWWWWWWBB..............", ".......BBWWWWWWWBW..............",
    ".......WBWWWWWWBB...............", "........BBWWWWWBW...............",
    "........WBWWWWWB................", ".........BBWWWBB................",
    ".........BBWWWBW................", ".........WBWWBB.................",
    "..........BBWBB.................", "..........BBWBW.................",
    "..........WBBB..................", "...........BBB..................",
    "...........WBW..................", "............B...................",
};

// The letters are turned into numeric cells once, so painting compares bytes instead of parsing
// rows for each picture.
struct MaskTable {
  uint8_t cells[32][32];
  MaskTable() {
    for (int i = 0; i < 32; ++i)
      for (int j = 0; j < 32; ++j)
        cells[i][j] = kMaskRows[i][j] == 'B' ? 0 : kMaskRows[i][j] == 'W' ? 1 : 2;
  }
};
// The table is built on the first call; C++ makes the initialization of a local static happen once
// even if several threads arrive together.
const MaskTable& Mask() {
  static const MaskTable table;
  return table;
}
}  // namespace

// Indexes outside 0..31 return 2, the same code as a cell that leaves the picture, so callers need
// no range check.
uint8_t DesktopWnd::CursorMaskCell(int row, int column) {
  return row >= 0 && row < 32 && column >= 0 && column < 32 ? Mask().cells[row][column] : 2;
}

DesktopWnd::DesktopWnd(QWidget* parent) : QScrollArea(parent) {
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowMaximizeButtonHint | Qt::WindowStaysOnTopHint);
  setWindowFlags(windowFlags() & ~Qt::WindowStaysOnTopHint);
  setAttribute(Qt::WA_PaintOnScreen);
  setWindowTitle(QString::fromUtf8("桌面共享"));
  setObjectName("DesktopWnd");
  m_pRender = new SDLRenderWnd(false, nullptr);
  m_pRender->setObjectName("DesktopRender");
  // The scroll area takes ownership of the renderer here, which is why it is created without a
  // parent and the destructor has nothing to delete.
  setWidget(m_pRender);
  // With the bars off and a resizable child, the renderer follows the viewport size instead of
  // being scrolled.
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry()
                                                        : QRect(0, 0, 1920, 1080);
  // The size is read once at construction; Escape, Tab and the opening geometry all work from
  // these stored values.
  m_nScreenWidth = screen.width();
  m_nScreenHeight = screen.height();
  setGeometry(screen);
  setStyleSheet("background-color:#000000;");
}

DesktopWnd::~DesktopWnd() = default;

// The wish is kept even when ApplyVisible refuses it, so a share that starts while the viewer is
// off appears once SetViewerOn(true) runs.
void DesktopWnd::SetVisibleQueued(bool visible) {
  m_bWantVisible = visible;
  corvane::gui::RunOnGui(this, [this, visible]() { ApplyVisible(visible); });
}

void DesktopWnd::SetViewerOn(bool on) {
  CORVANE_GUI_ONLY();
  m_bViewerOn = on;
  setWindowOpacity(on ? 0.99 : 0.0);
  // Without a compositing window manager a transparent window still shows: it goes instead.
  if (!on)
    hide();
  else if (m_bWantVisible)
    ApplyVisible(true);
}

void DesktopWnd::ApplyVisible(bool visible) {
  CORVANE_GUI_ONLY();
  // Only showing is refused while the viewer is off; a hide request still goes through.
  if (visible && !m_bViewerOn) return;
  // A share opens on the whole screen unless the user made the viewer smaller (Escape).
  if (visible && isHidden() && !m_bUserSized) setGeometry(0, 0, m_nScreenWidth, m_nScreenHeight);
  // This must be read before setVisible, which changes what isHidden returns.
  const bool mapping = visible && isHidden();
  setVisible(visible);
  // A window's pixels are undefined when it is mapped: an empty viewer draws its black picture
  // again once it shows, so that no earlier share's picture comes back with it.
  if (mapping && m_bEmpty) {
    std::lock_guard<std::mutex> lock(m_lock);
    PresentEmpty();
  }
  // A shown viewer comes to the front (the meeting's windows above it are raised after it), its own
  // windows (the annotation surface) above it.
  if (!visible) return;
  raise();
  for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (child->isWindow() && child->isVisible()) child->raise();
}

QPoint DesktopWnd::CursorPos() {
  std::lock_guard<std::mutex> lock(m_lock);
  return {m_nCursorX, m_nCursorY};
}

// The vector is copied while the lock is still held, so size and bytes belong to the same picture.
std::vector<uint8_t> DesktopWnd::LastPresented(int* width, int* height) {
  std::lock_guard<std::mutex> lock(m_lock);
  *width = m_nLastW;
  *height = m_nLastH;
  return m_lastPresented;
}

// Must be called with m_lock held: the mutex is not recursive, so taking it here would block. A
// repaint for a cursor move passes through here as well and raises the counter like a new picture.
void DesktopWnd::Present(const unsigned char* data, int width, int height) {
  const size_t size = static_cast<size_t>(width) * height * 3 / 2;
  m_lastPresented.assign(data, data + size);
  m_nLastW = width;
  m_nLastH = height;
  ++m_nPresented;
  if (m_pRender) m_pRender->PresentFrame(data, width, height);
}

void DesktopWnd::PresentEmpty() {
  // Small and black (Y 16, U and V 128): the renderer stretches it over the viewer.
  constexpr int kW = 64, kH = 36;
  static const std::vector<uint8_t> black = [] {
    // 64 x 36 gives 3456 bytes: the first 2304 are Y and become 16, the remaining 1152 are U and V
    // and stay 128.
    std::vector<uint8_t> p(kW * kH * 3 / 2, 128);
    std::fill(p.begin(), p.begin() + kW * kH, 16);
    return p;
  }();
  m_lastPresented = black;
  m_nLastW = kW;
  m_nLastH = kH;
  if (m_pRender) m_pRender->PresentFrame(black.data(), kW, kH);
}

void DesktopWnd::ShowDesktop(unsigned char* pYUV, int nWidth, int nHeight) {
  CORVANE_GUI_ONLY();
  // An unusable picture is dropped before any state changes, so the previous one stays on screen.
  if (pYUV == nullptr || nWidth <= 0 || nHeight <= 0) return;
  m_bEmpty = false;
  m_nImageWidth = nWidth;
  m_nImageHeight = nHeight;
  std::lock_guard<std::mutex> lock(m_lock);
  const size_t size = static_cast<size_t>(nWidth) * nHeight * 3 / 2;
  if (m_bOverlayCursor) {
    // Both buffers are resized together; UpdateCursorPos copies one over the other and relies on
    // their sizes being equal.
    if (nWidth != m_nBufWidth || nHeight != m_nBufHeight) {
      m_cleanPicture.assign(size, 0);
      m_cursorPicture.assign(size, 0);
      m_nBufWidth = nWidth;
      m_nBufHeight = nHeight;
    }
    std::memcpy(m_cleanPicture.data(), pYUV, size);
    std::memcpy(m_cursorPicture.data(), pYUV, size);
    // Uses the last stored position, so a cursor message that came before this picture is
    // honoured.
    OverlayMouse(m_nCursorX, m_nCursorY, nWidth, nHeight, m_cursorPicture.data());
    Present(m_cursorPicture.data(), nWidth, nHeight);
  } else {
    // The overlay was switched off: dropping the buffers frees their memory and makes later cursor
    // messages store the position without painting.
    if (!m_cleanPicture.empty() || !m_cursorPicture.empty()) {
      m_cleanPicture = {};
      m_cursorPicture = {};
      m_nBufWidth = m_nBufHeight = 0;
      m_nCursorX = m_nCursorY = 0;
    }
    Present(pYUV, nWidth, nHeight);
  }
}

void DesktopWnd::OverlayMouse(int mouseX, int mouseY, int desk_bg_w, int desk_bg_h, unsigned char* desk_buf) {
  const int W = desk_bg_w;
  const int H = desk_bg_h;
  // A picture smaller than the arrow cannot hold it.
  if (desk_buf == nullptr || W < 33 || H < 33) return;
  int x = mouseX;
  int y = mouseY;
  // Keep the whole arrow inside the picture; a position off the picture goes to the far edge.
  if (x < 0 || x + 32 >= W) x = W - 33;
  // Example for H = 1080: y = 1060 gives 1092, past the limit, so y becomes 1047 and the arrow
  // covers rows 1047 to 1078. A y of -5 ends at 1047 too.
  if (y < 0 || y + 32 >= H) y = H - 33;
  uint8_t* uPlane = desk_buf + static_cast<size_t>(W) * H;
  uint8_t* vPlane = uPlane + static_cast<size_t>(W) * H / 4;
  const MaskTable& mask = Mask();
  for (int i = 0; i < 32; ++i) {
    for (int j = 0; j < 32; ++j) {
      const uint8_t cell = mask.cells[i][j];
      if (cell == 2) continue;
      desk_buf[static_cast<size_t>(y + i) * W + x + j] = cell == 0 ? 16 : 240;
      // One chroma sample serves a 2 x 2 block. With W = 1920, row 101 and column 51 give 50 x
      // 1920 / 2 + 25 = 48025. Setting it to 128 removes the colour of the whole block, including
      // neighbours the arrow leaves alone.
      const size_t c = static_cast<size_t>((y + i) / 2 * W) / 2 + (x + j) / 2;
      uPlane[c] = 128;
      vPlane[c] = 128;
    }
  }
}

void DesktopWnd::UpdateCursorPos(int nPosX, int nPosY) {
  CORVANE_GUI_ONLY();
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_pRender && !m_cursorPicture.empty() && m_nBufWidth > 0) {
    // Copying the whole clean picture erases the arrow at its old place; without it each move
    // would leave a trail.
    std::memcpy(m_cursorPicture.data(), m_cleanPicture.data(), m_cleanPicture.size());
    OverlayMouse(nPosX, nPosY, m_nBufWidth, m_nBufHeight, m_cursorPicture.data());
    Present(m_cursorPicture.data(), m_nBufWidth, m_nBufHeight);
  }
  // Stored even when nothing was painted, for the next picture to use.
  m_nCursorX = nPosX;
  m_nCursorY = nPosY;
}

void DesktopWnd::Clear() {
  CORVANE_GUI_ONLY();
  std::lock_guard<std::mutex> lock(m_lock);
  // The cursor pictures belong to the share that went: a cursor move must not bring them back.
  m_cleanPicture = {};
  m_cursorPicture = {};
  m_nBufWidth = m_nBufHeight = 0;
  // Tells ApplyVisible to draw the black picture again when the window is next mapped.
  m_bEmpty = true;
  PresentEmpty();
}

void DesktopWnd::Resize(QRect rc) {
  CORVANE_GUI_ONLY();
  if (m_bWantVisible && m_bViewerOn && isHidden()) show();
  // The rectangle goes to the renderer inside the viewer; the window itself keeps its geometry.
  if (m_pRender) m_pRender->setGeometry(rc);
}

void DesktopWnd::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
}

// The main window is told before the base class handles the close.
void DesktopWnd::closeEvent(QCloseEvent* event) {
  if (m_pMainWnd) m_pMainWnd->onDesktopClicked(false);
  QScrollArea::closeEvent(event);
}

// Leaving the maximized, minimized or full-screen state gives half the screen in each direction,
// for example 960 x 540 on 1920 x 1080. The base class does not see that event.
void DesktopWnd::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange && windowState() == Qt::WindowNoState) {
    resize(m_nScreenWidth / 2, m_nScreenHeight / 2);
    return;
  }
  QScrollArea::changeEvent(event);
}

// On a 1920 x 1080 screen Escape gives 960 x 540 at (480, 270), which is centred, and Tab restores
// the full size. The m_bUserSized flag makes later shares keep the smaller window.
void DesktopWnd::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    m_bUserSized = true;
    resize(m_nScreenWidth / 2, m_nScreenHeight / 2);
    move(m_nScreenWidth / 4, m_nScreenHeight / 4);
  } else if (event->key() == Qt::Key_Tab) {
    m_bUserSized = false;
    resize(m_nScreenWidth, m_nScreenHeight);
    move(0, 0);
  }
  // Every key is accepted, handled or not, so that Qt does not pass it on to a parent widget.
  event->accept();
}

void DesktopWnd::keyReleaseEvent(QKeyEvent* event) {
  event->accept();
}
